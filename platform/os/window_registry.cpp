// The window registry: one small file per window, kept alive by an open-file-description lock.
// May contain: open/fcntl(F_OFD_*)/pwrite/ftruncate/unlink, directory listing.
#include "platform/os/window_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"

namespace vg::platform {
namespace {

// Publishes windows to other processes as small files, each locked by the process that added it.
// Adding creates, locks and fills a file, and the open descriptor then carries the lock until the
// entry is removed or the process ends. A listing opens each file afresh and probes that lock:
// held entries are parsed, unheld ones are deleted as leftovers. Readers take no lock, so they
// must cope with a file caught in the middle of a rewrite.
std::filesystem::path windowsFolder() {
  return runDir() / "windows";
}

// GUI programs of every user add windows: the folder is writable by all, sticky like /tmp.
bool ensureWindowsFolder() {
  const auto folder = windowsFolder();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    // The mode given at creation is cut by the umask, so the chmod after this call sets it in
    // full.
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 01777);
  }
  return std::filesystem::is_directory(folder, error);
}

bool oneLine(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

flock wholeFile(short type) {
  // Zero-filled because the F_OFD_ commands require l_pid to be 0; l_len 0 means up to the end of
  // the file, however it grows.
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool writeEntry(int fd, std::string_view className, std::string_view title) {
  const std::string content = std::string(className) + "\n" + std::string(title) + "\n";
  // A reader arriving between the truncation and the write finds an empty file and skips the entry
  // for that listing.
  if (::ftruncate(fd, 0) != 0) return false;
  return ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
}

// True while the process that added the entry holds it.
bool entryHeld(int fd) {
  flock probe = wholeFile(F_WRLCK);
  // When the probe itself fails the entry counts as held, so a live window's file is not deleted
  // on a mere error.
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

}  // namespace

Expected<RegisteredWindow> RegisteredWindow::add(std::string_view className,
                                                 std::string_view title) {
  if (!oneLine(className) || !oneLine(title)) return fail(err::kInvalidParameter);
  if (!ensureWindowsFolder()) return fail(err::kPathNotFound);
  static std::atomic<unsigned> sequence{0};
  RegisteredWindow window;
  // The process id and a counter keep names apart: process 1234 makes 1234.0, then 1234.1.
  // listWindows reads the id back from the part before the dot.
  window.m_file = windowsFolder() / (std::to_string(currentProcessId()) + "." +
                                     std::to_string(sequence.fetch_add(1)));
  // O_CLOEXEC matters for the lock too: a started program that inherited the descriptor would keep
  // the entry held after this process ended.
  window.m_fd = ::open(window.m_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (window.m_fd < 0) return fail(err::fromErrno(errno));
  ::fchmod(window.m_fd, 0644);
  flock lock = wholeFile(F_WRLCK);
  if (::fcntl(window.m_fd, F_OFD_SETLK, &lock) != 0 ||
      !writeEntry(window.m_fd, className, title)) {
    // Read errno before remove(), whose unlink and close may overwrite it. A short write sets no
    // errno, hence the fallback to kWriteFault.
    const DWORD code = err::fromErrno(errno);
    window.remove();
    return fail(code == err::kSuccess ? err::kWriteFault : code);
  }
  window.m_className = std::string(className);
  return window;
}

RegisteredWindow::RegisteredWindow(RegisteredWindow&& other) noexcept
    : m_fd(other.m_fd), m_file(std::move(other.m_file)), m_className(std::move(other.m_className)) {
  // The lock stays with the descriptor; -1 keeps the moved-from object from removing the entry.
  other.m_fd = -1;
}

RegisteredWindow& RegisteredWindow::operator=(RegisteredWindow&& other) noexcept {
  if (this != &other) {
    remove();
    m_fd = other.m_fd;
    m_file = std::move(other.m_file);
    m_className = std::move(other.m_className);
    other.m_fd = -1;
  }
  return *this;
}

RegisteredWindow::~RegisteredWindow() {
  remove();
}

void RegisteredWindow::remove() {
  // The file is unlinked before the close releases the lock, so a lister does not find this entry
  // unheld by name.
  if (m_fd < 0) return;
  ::unlink(m_file.c_str());
  ::close(m_fd);
  m_fd = -1;
}

Status RegisteredWindow::setTitle(std::string_view title) {
  if (m_fd < 0) return fail(err::kInvalidHandle);
  if (!oneLine(title)) return fail(err::kInvalidParameter);
  if (!writeEntry(m_fd, m_className, title)) return fail(err::kWriteFault);
  return {};
}

std::vector<WindowEntry> listWindows() {
  std::vector<WindowEntry> windows;
  std::error_code error;
  // With the error code overload a missing folder gives an empty listing.
  for (const auto& item : std::filesystem::directory_iterator(windowsFolder(), error)) {
    const auto name = item.path().filename().string();
    const auto dot = name.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (!entryHeld(fd)) {
      ::close(fd);
      ::unlink(item.path().c_str());  // its process ended (others' entries may refuse: fine)
      continue;
    }
    char buffer[2048];
    const ssize_t count = ::pread(fd, buffer, sizeof(buffer), 0);
    ::close(fd);
    if (count <= 0) continue;
    std::istringstream lines(std::string(buffer, static_cast<std::size_t>(count)));
    WindowEntry entry;
    // Both lines must end in a line break: reaching the end of the data while reading the title
    // means it may be cut off.
    if (!std::getline(lines, entry.className) || !std::getline(lines, entry.title) ||
        lines.eof())
      continue;  // half written: a title change in progress
    entry.processId = static_cast<DWORD>(std::strtoul(name.substr(0, dot).c_str(), nullptr, 10));
    windows.push_back(std::move(entry));
  }
  return windows;
}

std::optional<WindowEntry> findWindow(std::string_view className, std::string_view title) {
  for (auto& window : listWindows()) {
    // The comparison is exact, case included; with both arguments empty the first listed window is
    // returned.
    if ((className.empty() || window.className == className) &&
        (title.empty() || window.title == title))
      return std::move(window);
  }
  return std::nullopt;
}

}  // namespace vg::platform

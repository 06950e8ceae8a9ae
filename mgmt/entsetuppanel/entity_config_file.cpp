// Entity.cfg reads and safe rewrites. Linux calls: open, mkstemp, fsync, rename, OFD locks.
#include "mgmt/entsetuppanel/entity_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vg::mgmt::entsetup {

namespace {

// Calls `each(line)` for every line without its "\n" (a final line without one included).
template <typename Each>
void forEachLine(std::string_view content, Each each) {
  // A last line without "\n" ends at size(), so start becomes size() + 1 and the loop stops.
  // "a\n\nb" gives "a", "" and "b"; empty content gives no call at all.
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    each(content.substr(start, end - start));
    start = end + 1;
  }
}

// The size test must come first, as it makes line[key.size()] a valid index. Requiring '=' right
// after the key keeps "LOG" from matching "LOG_level=3".
bool startsWithKey(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=';
}

// One write may take only part of the text, so the loop drops what was taken and goes on. A signal
// before any byte was written is retried; a result of 0 counts as failure, which keeps the loop
// from spinning.
bool writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Holds an exclusive lock on "<path>.lock" (made 0600 beside the file) for its life.
class FileLock {
 public:
  // The lock sits on a file of its own because the rename in writeConfigValue puts a new inode
  // under the settings file's name, and a lock held on the old inode would no longer keep later
  // writers out.
  explicit FileLock(const std::string& path) {
    m_descriptor = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_descriptor < 0) return;
    // Zeroed fields make the lock cover the whole file (l_start and l_len 0) and leave l_pid 0,
    // which the OFD lock commands require.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    while (::fcntl(m_descriptor, F_OFD_SETLKW, &request) != 0) {
      if (errno != EINTR) {
        ::close(m_descriptor);
        m_descriptor = -1;
        return;
      }
    }
  }
  // Closing the only descriptor of this open file releases the OFD lock. The ".lock" file stays:
  // if it were removed, a waiting writer and a new one could lock two different files.
  ~FileLock() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return m_descriptor >= 0; }

 private:
  int m_descriptor = -1;
};

}  // namespace

std::optional<std::string> findConfigValue(std::string_view content, std::string_view key) {
  std::optional<std::string> found;
  forEachLine(content, [&](std::string_view line) {
    // Once a value is found the later lines are still visited but ignored, so the first of several
    // duplicates wins.
    if (found || !startsWithKey(line, key)) return;
    std::string_view value = line.substr(key.size() + 1);
    // Lines are split at "\n" only, so a file with "\r\n" ends would otherwise give values ending
    // in "\r".
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    found = std::string(value);
  });
  return found;
}

// Setting A to 5 in "A=1\n\nB=2" drops "A=1" and the empty line, keeps "B=2" and gives
// "B=2\nA=5\n". The length test also drops a line holding just "\r", a blank line in a "\r\n"
// file.
std::string withConfigValue(std::string_view content, std::string_view key, std::string_view value) {
  std::string result;
  result.reserve(content.size() + key.size() + value.size() + 2);
  forEachLine(content, [&](std::string_view line) {
    if (line.size() <= 1) return;
    if (line.size() >= key.size() + 1 && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return;
    result.append(line);
    result.push_back('\n');
  });
  result.append(key);
  result.push_back('=');
  result.append(value);
  result.push_back('\n');
  return result;
}

// `value` is assigned only on success, so a caller's default survives a -1.
int readConfigValue(const std::string& path, std::string_view key, std::string& value) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  std::ifstream file(path, std::ios::binary);
  if (!file) return -1;
  const std::string content{std::istreambuf_iterator<char>(file), {}};
  auto found = findConfigValue(content, key);
  if (!found) return -1;
  value = std::move(*found);
  return 0;
}

int writeConfigValue(const std::string& path, std::string_view key, std::string_view value) {
  // Refused before the lock is made: a folder's name would leave "<folder>.lock" beside it.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return -1;
  FileLock lock(path);
  if (!lock.held()) return -1;
  std::string content;
  mode_t mode = 0600;
  struct stat info {};
  // The file is examined again under the lock, since another writer may have replaced it while
  // this one waited. A missing file is fine and starts from empty content with mode 0600; any
  // other stat error gives up.
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return -1;
    mode = info.st_mode & 07777;
    std::ifstream file(path, std::ios::binary);
    if (!file) return -1;
    content.assign(std::istreambuf_iterator<char>(file), {});
  } else if (errno != ENOENT) {
    return -1;
  }
  const std::string updated = withConfigValue(content, key, value);
  // A private temporary name beside the file (same file system, so the rename is atomic).
  std::string temporary = path + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return -1;
  // mkstemp makes the file 0600, so the old mode is put back before the rename. The fsync also
  // comes first, so the final name does not come to point at data that has not reached the disk.
  const bool written = writeAll(descriptor, updated) && ::fchmod(descriptor, mode) == 0 &&
                       ::fsync(descriptor) == 0;
  // Closed on its own line so that the descriptor is released even when a step above failed.
  const bool closed = ::close(descriptor) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return -1;
  }
  return 0;
}

}  // namespace vg::mgmt::entsetup

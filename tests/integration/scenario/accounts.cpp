// The run's account files: private copies for its administrator, and the machine's watched.
#include "tests/integration/scenario/accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "testing/run_program.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The whole file `name` below the folder `folder` (a descriptor); false when unreadable.
bool readAt(int folder, const char* name, std::string& text) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[8192];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return got == 0;
}

// The lines of an account file by their first field, the account's name.
std::map<std::string, std::string> entriesByName(const std::string& text) {
  std::map<std::string, std::string> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    entries.emplace(line.substr(0, line.find(':')), line);
  }
  return entries;
}

// The nth field (from 0) of an account file's line.
std::string field(const std::string& line, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = line.find(':', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return line.substr(start, line.find(':', start) - start);
}

// The password's yescrypt hash with a fresh salt from the system's randomness; empty when the
// library cannot make one.
std::string hashPassword(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  if (::crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof(salt)) == nullptr) return {};
  // Its working area holds the password: zeroed before it is given back.
  auto work = std::make_unique<crypt_data>();
  const char* hashed = ::crypt_rn(password.c_str(), salt, work.get(), sizeof(crypt_data));
  std::string hash = hashed != nullptr && hashed[0] != '*' ? hashed : "";
  ::explicit_bzero(work.get(), sizeof(crypt_data));
  return hash;
}

// The mount points below `folder` in this process's mount namespace, outermost first, none below
// another of them.
std::vector<fs::path> mountPointsBelow(const fs::path& folder) {
  std::ifstream table("/proc/self/mountinfo");
  std::set<std::string> points;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    // Spaces and the like come as octal escapes.
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    if (decoded.starts_with(folder.string() + "/")) points.insert(decoded);
  }
  std::vector<fs::path> outermost;
  for (const auto& point : points) {
    if (!outermost.empty() && point.starts_with(outermost.back().string() + "/")) continue;
    outermost.emplace_back(point);
  }
  return outermost;
}

}  // namespace

MachineAccounts::MachineAccounts(const fs::path& folder) {
  // A detached copy of the folder's mount without the mounts on it or below it: the run's copy
  // mounted over the folder does not hide the machine's files from it.
  m_folder = ::open_tree(AT_FDCWD, folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
  if (m_folder < 0) {
    m_error = systemError("the machine's account files (" + folder.string() + ")");
    return;
  }
  m_administrators = administrators(m_error);
}

MachineAccounts::~MachineAccounts() {
  if (m_folder >= 0) ::close(m_folder);
}

std::map<std::string, std::string> MachineAccounts::administrators(std::string& error) const {
  std::string users;
  std::string shadow;
  if (!readAt(m_folder, "passwd", users) || !readAt(m_folder, "shadow", shadow)) {
    error = systemError("the machine's passwd or shadow cannot be read");
    return {};
  }
  const auto shadowEntries = entriesByName(shadow);
  std::map<std::string, std::string> watched;
  for (const auto& [name, line] : entriesByName(users)) {
    if (field(line, 2) != "0" && !name.starts_with(kRunAccountPrefix)) continue;
    const auto secret = shadowEntries.find(name);
    watched.emplace(name, line + "\n" + (secret == shadowEntries.end() ? "" : secret->second));
  }
  for (const auto& [name, line] : shadowEntries)
    if (name.starts_with(kRunAccountPrefix) && !watched.contains(name)) watched.emplace(name, line);
  return watched;
}

std::string MachineAccounts::changes() const {
  if (!m_error.empty()) return m_error;
  std::string error;
  const auto now = administrators(error);
  if (!error.empty()) return error;
  std::string added;
  std::string removed;
  std::string changed;
  for (const auto& [name, entries] : now) {
    const auto was = m_administrators.find(name);
    if (was == m_administrators.end()) added += " " + name;
    else if (was->second != entries) changed += " " + name;
  }
  for (const auto& [name, entries] : m_administrators)
    if (!now.contains(name)) removed += " " + name;
  if (added.empty() && removed.empty() && changed.empty()) return {};
  return "the machine's account files (passwd, shadow) changed:" +
         (added.empty() ? "" : " added" + added + ";") +
         (removed.empty() ? "" : " removed" + removed + ";") +
         (changed.empty() ? "" : " changed" + changed + ";");
}

std::string addRunAdministrator(const fs::path& folder, const std::string& name,
                                const std::string& password, const fs::path& home,
                                const fs::path& etc) {
  if (name.empty() || name.find_first_of(":\n") != std::string::npos ||
      home.string().find_first_of(":\n") != std::string::npos)
    return "no account name or home folder for an account file: " + name;
  const std::string hash = hashPassword(password);
  if (hash.empty()) return "the password could not be hashed";
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return "the folder of the run's configuration: " + made.message();
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64m") != 0)
    return systemError("the tmpfs of the run's configuration");
  // The whole folder, owners and modes kept; the files mounted below it are read through.
  const fs::path copy = folder / "etc";
  if (const auto copied = testing::runProgram("/bin/cp", {"-a", "--", etc.string(), copy.string()});
      copied.exitCode != 0)
    return "copying " + etc.string() + ": " + copied.err;
  const long today = static_cast<long>(std::time(nullptr) / (24 * 60 * 60));
  // Root's group is the account's: the group files need no line of it.
  const std::pair<const char*, std::string> added[] = {
      {"passwd", name + ":x:0:0:Vigilor scenario administrator:" + home.string() + ":/bin/sh"},
      {"shadow", name + ":" + hash + ":" + std::to_string(today) + ":0:99999:7:::"},
  };
  for (const auto& [file, line] : added) {
    std::string text;
    if (!readAt(AT_FDCWD, (copy / file).c_str(), text)) return systemError((etc / file).string());
    if (entriesByName(text).contains(name)) return (etc / file).string() + " has " + name + " already";
    const int fd = ::open((copy / file).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string appended = (text.empty() || text.back() == '\n' ? "" : "\n") + line + "\n";
    const bool written =
        fd >= 0 && ::write(fd, appended.data(), appended.size()) == static_cast<ssize_t>(appended.size());
    if (fd >= 0) ::close(fd);
    if (!written) return systemError("the run's " + (etc / file).string());
  }
  // The mounts below the folder (the run's hosts file) go on over the copy.
  std::vector<std::pair<fs::path, int>> below;
  for (const auto& point : mountPointsBelow(etc)) {
    const int tree = ::open_tree(AT_FDCWD, point.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree < 0) {
      for (const auto& [path, fd] : below) ::close(fd);
      return systemError("the mount on " + point.string());
    }
    below.emplace_back(point, tree);
  }
  std::string failed;
  if (::mount(copy.c_str(), etc.c_str(), nullptr, MS_BIND, nullptr) != 0)
    failed = systemError("mounting the run's " + etc.string());
  for (const auto& [path, fd] : below) {
    if (failed.empty() && ::move_mount(fd, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
      failed = systemError("the mount on " + path.string());
    ::close(fd);
  }
  return failed;
}

}  // namespace vg::scenario

// The configuration file lock on an owner-only lock file. Linux calls: open, fcntl (OFD locks).
#include "mgmt/cfgapi/cfg_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "mgmt/cfgapi/cfg_codes.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::mgmt::cfg {

namespace {

// Turns a file path into a lock file name and holds an exclusive kernel lock on that file.
// lockObjectName makes the name; acquire opens the file, tries the lock once and then polls until
// the deadline. The open descriptor stands for the held lock: m_descriptor is set only after
// success, and release or the destructor unlocks and closes it.
constexpr std::size_t kLongestName = 200;
// 16 hash digits, "_" and 180 kept bytes make 197, which stays within the limit of 200.
constexpr std::size_t kKeptTail = 180;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The zeroed request has start 0 and length 0, which covers the whole file; OFD locks also need
// l_pid to be 0. Returns 0 or errno, and repeats only after a signal.
int tryLock(int descriptor) {
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(descriptor, F_OFD_SETLK, &request) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::string lockObjectName(std::string_view path) {
  std::string name = platform::toUpperAscii(path);
  for (char& c : name) {
    if (c == '\\' || c == '/') c = '_';
  }
  if (name.empty()) name = "_";
  if (name.size() > kLongestName) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(name)));
    name = std::string(hash) + "_" + name.substr(name.size() - kKeptTail);
  }
  // "." and ".." name folders and could not be opened as a lock file.
  if (name == "." || name == "..") name += "_";
  return name;
}

CfgFileLock::~CfgFileLock() { release(); }

int CfgFileLock::acquire(std::string_view name, unsigned timeoutMs) {
  // A lock already held is dropped first, even if taking the new one then fails.
  release();
  const std::filesystem::path folder = platform::runDir() / "khvcfg";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  const std::filesystem::path file = folder / std::string(name);
  // O_NOFOLLOW refuses a symbolic link at this name, and O_CLOEXEC keeps a program started by exec
  // from inheriting the lock.
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return kLockFailed;
  platform::Clock& clock = platform::clock();
  const platform::MonoTime deadline = clock.deadlineAfter(timeoutMs);
  int error = tryLock(descriptor);
  if (error == EAGAIN || error == EACCES) {
    // The kernel has no timed wait for these locks: look again at short intervals.
    auto pause = std::chrono::microseconds(200);
    const bool taken = clock.waitUntil(deadline, [&](platform::Nanos budget) {
      // Pauses grow from 200 over 400, 800 and 1600 to 2000 microseconds, and none exceeds the
      // budget passed in.
      std::this_thread::sleep_for(std::min<platform::Nanos>(budget, pause));
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
      error = tryLock(descriptor);
      return error == 0 || (error != EAGAIN && error != EACCES);
    });
    if (!taken && error == 0) error = EAGAIN;  // the deadline passed before a look
  }
  if (error != 0) {
    ::close(descriptor);
    return kLockFailed;
  }
  m_descriptor = descriptor;
  return kOk;
}

int CfgFileLock::release() {
  if (m_descriptor < 0) return kOk;
  struct flock request {};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  const bool unlocked = ::fcntl(m_descriptor, F_OFD_SETLK, &request) == 0;
  const bool closed = ::close(m_descriptor) == 0;
  m_descriptor = -1;
  return unlocked && closed ? kOk : kUnlockFailed;
}

}  // namespace vg::mgmt::cfg

// The cross-process lock of one configuration file, named after the file's path.
#pragma once

#include <string>
#include <string_view>

namespace vg::mgmt::cfg {

// The lock's name for a file path: every "\" and "/" becomes "_", letters are upper-cased, so
// the name is one valid file name component. A name longer than 200 bytes keeps its last 180
// bytes behind a hash of the whole.
std::string lockObjectName(std::string_view path);

// An exclusive lock held by this object. The lock is a kernel lock (OFD) on the file
// <root>/run/khvcfg/<name> (folder 0700, file 0600: only the owner may open it), so a holder
// that dies releases it, and two holders in one process exclude each other like two processes.
class CfgFileLock {
 public:
  CfgFileLock() = default;
  ~CfgFileLock();
  CfgFileLock(const CfgFileLock&) = delete;
  CfgFileLock& operator=(const CfgFileLock&) = delete;

  // Takes the lock of `name`, waiting at most `timeoutMs` on the platform clock. 0, or
  // kLockFailed (the lock file cannot be made or opened, or the wait timed out).
  int acquire(std::string_view name, unsigned timeoutMs = 60000);
  // Gives the lock back: 0, or kUnlockFailed (the descriptor is closed either way).
  int release();
  bool held() const { return m_descriptor >= 0; }

 private:
  int m_descriptor = -1;
};

}  // namespace vg::mgmt::cfg

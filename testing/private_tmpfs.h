// A tmpfs mounted for one test (root only). Real-time watchers mark whole mounts: a folder watched
// on a private tmpfs keeps the watcher away from every other file of the machine, and a file on
// one is out of reach of other tests' watchers (whose opens of it would, say, break a lease).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vg::testing {

class PrivateTmpfs {
 public:
  explicit PrivateTmpfs(const std::filesystem::path& where, const char* options = "size=64m,mode=0755")
      : m_path(where) {
    std::error_code ignored;
    std::filesystem::create_directories(m_path, ignored);
    if (::mount("vigilor-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
      m_error = std::strerror(errno);
  }
  ~PrivateTmpfs() {
    if (m_error.empty()) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  // Empty once mounted; otherwise why the mount was refused.
  const std::string& error() const { return m_error; }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  std::string m_error;
};

}  // namespace vg::testing

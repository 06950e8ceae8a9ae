// Temporary host roots for tests.
#include "testing/host_root.h"

#include <unistd.h>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vg::testing {

TempHostRoot::TempHostRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vigilor-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  if (const char* old = std::getenv("VIGILOR_ROOT")) {
    m_hadPrevious = true;
    m_previous = old;
  }
  ::setenv("VIGILOR_ROOT", m_path.c_str(), 1);
}

TempHostRoot::~TempHostRoot() {
  if (m_hadPrevious) {
    ::setenv("VIGILOR_ROOT", m_previous.c_str(), 1);
  } else {
    ::unsetenv("VIGILOR_ROOT");
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path buildBinDir() {
  if (const char* bin = std::getenv("VG_BUILD_BIN")) return bin;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return std::filesystem::current_path();
  self[n] = '\0';
  return std::filesystem::path(self).parent_path();
}

}  // namespace vg::testing

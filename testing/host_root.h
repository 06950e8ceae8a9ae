// A temporary host root for one test: every state path of the system hangs off it.
#pragma once

#include <filesystem>
#include <string>

namespace vg::testing {

// Creates a fresh folder under the system's temporary folder and points VIGILOR_ROOT at it for
// this process (and the programs it starts). Removes it on destruction, restoring the old value.
class TempHostRoot {
 public:
  TempHostRoot();
  ~TempHostRoot();
  TempHostRoot(const TempHostRoot&) = delete;
  TempHostRoot& operator=(const TempHostRoot&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  // A copy of `file` that other users can read (and run, when it is a program): in the folder
  // "shared" of this root, which other users may pass through but not list. For programs a test
  // runs as another user: the checkout and the build may lie in a folder only its owner reaches.
  std::filesystem::path shareWithOtherUsers(const std::filesystem::path& file) const;

 private:
  std::filesystem::path m_path;
  std::string m_previous;
  bool m_hadPrevious = false;
};

// The folder holding the programs and libraries of the build (VG_BUILD_BIN, set by ctest).
std::filesystem::path buildBinDir();

}  // namespace vg::testing

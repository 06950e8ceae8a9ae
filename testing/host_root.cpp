// Temporary host roots for tests.
#include "testing/host_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "testing/build_program.h"

namespace vg::testing {

// Gives a test its own host root and finds or copies the programs it runs there. The constructor
// makes the folder and changes VIGILOR_ROOT for the whole process, and the destructor puts back
// the value it found, so nested roots must end in reverse order. The build's programs come from
// the folder that buildBinDir() names.
TempHostRoot::TempHostRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vigilor-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  if (const char* old = std::getenv("VIGILOR_ROOT")) {
    // Tells a variable that was set but empty from one that was not set, which the destructor has
    // to unset.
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
  // VG_KEEP_FAILED_ROOTS=1 keeps the root of a failed test (its logs and traces) for a look.
  const char* keep = std::getenv("VG_KEEP_FAILED_ROOTS");
  if (keep != nullptr && std::string_view(keep) == "1" && ::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept the failed test's root: %s\n", m_path.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempHostRoot::shareWithOtherUsers(const std::filesystem::path& file) const {
  namespace fs = std::filesystem;
  const fs::path folder = m_path / "shared";
  fs::create_directories(folder);
  // mkdtemp leaves the folder to its owner alone; execute permission without read lets others
  // reach "shared" by name.
  fs::permissions(m_path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = folder / file.filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  // The owner's execute bit decides for everyone: the copy ends up as 0755 for a program and 0644
  // for other files.
  const bool program = (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read |
                            (program ? fs::perms::owner_exec | fs::perms::group_exec |
                                           fs::perms::others_exec
                                     : fs::perms::none));
  return copy;
}

std::filesystem::path buildBinDir() {
  if (const char* bin = std::getenv("VG_BUILD_BIN")) return bin;
  char self[4096];
  // readlink adds no terminator, hence the byte kept free for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return std::filesystem::current_path();
  self[n] = '\0';
  return std::filesystem::path(self).parent_path();
}

std::filesystem::path installBuildProgram(const std::filesystem::path& bin, const std::string& name) {
  namespace fs = std::filesystem;
  fs::create_directories(bin);
  const fs::path program = bin / name;
  std::error_code linked;
  // A hard link cannot cross file systems; a copy then takes its place.
  fs::create_hard_link(buildBinDir() / name, program, linked);
  if (linked) fs::copy_file(buildBinDir() / name, program, fs::copy_options::overwrite_existing);
  const fs::path lib = bin.parent_path() / "lib";
  std::error_code ignored;
  // Looks at the link itself, so a dangling "lib" counts as present and is not created again,
  // which would throw.
  if (!fs::exists(fs::symlink_status(lib, ignored))) fs::create_symlink(buildBinDir(), lib);
  return program;
}

}  // namespace vg::testing

// Signed hot-fix sets for the tests: files written below a HotFix folder, listed with sha256sum
// and signed with a test publisher's key.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "infohub/hot_fix.h"
#include "testing/run_program.h"

namespace vg::infohub::testing {

inline void WriteHotFixFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Writes the manifest of every file below `folder` (but the description) and signs it.
inline void SignHotFixSet(const std::filesystem::path& folder,
                          const std::filesystem::path& privateKey) {
  std::string manifest;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = entry.path().lexically_relative(folder).generic_string();
    if (!IsHotFixSetFile(rel)) continue;
    const auto run = vg::testing::runProgram("sha256sum", {entry.path().string()});
    ASSERT_EQ(run.exitCode, 0);
    manifest += run.out.substr(0, 64) + "  " + rel + "\n";
  }
  WriteHotFixFile(folder / kHotFixManifestName, manifest);
  const auto signing = vg::testing::runProgram(
      "openssl", {"dgst", "-sha256", "-sign", privateKey.string(), "-out",
                  (folder / kHotFixSignatureName).string(), (folder / kHotFixManifestName).string()});
  ASSERT_EQ(signing.exitCode, 0) << signing.err;
}

}  // namespace vg::infohub::testing

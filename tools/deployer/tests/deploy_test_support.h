// What the deploy tool's tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/nvupdate/set_verification.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::deployer::testing_support {

// The services a deploy halts and starts again that the far-host tests run as stand-ins.
inline constexpr const char16_t* kRunningServices[] = {u"VGLRSVC", u"NVFILTER", u"QORBENT",
                                                       u"nvcomm"};

// A file's SHA-256 as the update set's manifest writes it (lower-case hexadecimal).
inline std::string hexSha(const std::filesystem::path& file) {
  return vg::testing::hexOf(*nvupdate::fileSha256(file));
}

// Info-ZIP's zip, run in `folder` over the given names.
inline ::testing::AssertionResult zipFolder(const std::filesystem::path& archive,
                                            const std::filesystem::path& folder,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> args{"-q", "-r", archive.string()};
  args.insert(args.end(), names.begin(), names.end());
  vg::testing::RunOptions options;
  options.workingDirectory = folder;
  const auto made = vg::testing::runProgram("/usr/bin/zip", args, options);
  if (made.exitCode != 0) return ::testing::AssertionFailure() << "zip: " << made.err;
  return ::testing::AssertionSuccess();
}

// An archive of the one file `name` holding `text`, written into the folder `work` first.
inline ::testing::AssertionResult zipOneFile(const std::filesystem::path& archive,
                                             const std::filesystem::path& work,
                                             const std::string& name, const std::string& text) {
  std::filesystem::create_directories(work);
  std::ofstream(work / name) << text;
  return zipFolder(archive, work, {name});
}

}  // namespace vg::deployer::testing_support

// Deleting a file that another process holds open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Proves that deletion is refused while a child process has the file open and succeeds once that
// child is gone. The child receives the file as its standard input, and the test closes its own
// descriptor, so the child is the remaining holder.
TEST(DeleteFileNotInUse, RefusedWhileAnotherProcessHoldsTheFile) {
  testing::TempHostRoot root;
  const auto file = root.path() / "VglrLog.cdx";
  std::ofstream(file) << "index";
  const std::u16string path = toUtf16(file.string());

  const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  StartOptions options;
  options.standardInput = held;  // the child holds the file from its start
  auto child = Process::start((testing::buildBinDir() / "vg_test_child").string(), {"sleep"},
                              options);
  ::close(held);
  ASSERT_TRUE(child);
  EXPECT_EQ(deleteFileNotInUse(path).code(), err::kSharingViolation);
  EXPECT_TRUE(std::filesystem::exists(file));

  ASSERT_TRUE(child->terminate(1));
  // Terminating only requests the end; waiting makes sure the child has exited and its descriptor
  // is closed before the next attempt.
  ASSERT_EQ(child->wait(kInfinite), 0u);
  EXPECT_TRUE(deleteFileNotInUse(path)) << "held by this process only: deleted";
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(deleteFileNotInUse(path).code(), err::kFileNotFound);
}

}  // namespace
}  // namespace vg::platform

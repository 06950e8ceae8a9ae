// The clean-file cache: what makes a remembered file count as unknown again.
#include <gtest/gtest.h>

#include <chrono>

#include "filterdriver/verdict_cache.h"

namespace vg::filterdriver {
namespace {

FileIdentity fileNumber(std::uint64_t inode) {
  FileIdentity file;
  file.device = 7;
  file.inode = inode;
  file.size = 100;
  file.modifiedSeconds = 1000;
  file.changedSeconds = 1000;
  return file;
}

TEST(VerdictCacheTest, ChangesAndReloadsMakeFilesUnknown) {
  VerdictCache cache;
  const FileIdentity file = fileNumber(1);
  cache.rememberClean(file, 5);
  EXPECT_TRUE(cache.isKnownClean(file, 5));

  struct Case {
    std::string what;
    FileIdentity file;
    std::uint64_t generation;
  };
  FileIdentity written = file;
  written.changedNanos = 1;
  FileIdentity grown = file;
  grown.size = 101;
  FileIdentity touched = file;
  touched.modifiedSeconds = 1001;
  FileIdentity otherDevice = file;
  otherDevice.device = 8;
  const Case cases[] = {
      {"content written", written, 5},
      {"size changed", grown, 5},
      {"modification time changed", touched, 5},
      {"same inode on another device", otherDevice, 5},
      {"patterns reloaded", file, 6},
  };
  for (const auto& c : cases) {
    cache.rememberClean(file, 5);
    EXPECT_FALSE(cache.isKnownClean(c.file, c.generation)) << c.what;
  }

  // A file changed just now may change again within the same tick of its file system's clock.
  FileIdentity fresh = fileNumber(2);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  fresh.changedSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  fresh.changedNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
  cache.rememberClean(fresh, 5);
  EXPECT_FALSE(cache.isKnownClean(fresh, 5));
  VerdictCache unsettled(16, 0);
  unsettled.rememberClean(fresh, 5);
  EXPECT_TRUE(unsettled.isKnownClean(fresh, 5));
}

TEST(VerdictCacheTest, LeastRecentlyUsedLeavesFirst) {
  VerdictCache cache(2);
  cache.rememberClean(fileNumber(1), 1);
  cache.rememberClean(fileNumber(2), 1);
  EXPECT_TRUE(cache.isKnownClean(fileNumber(1), 1));  // 2 is now the oldest
  cache.rememberClean(fileNumber(3), 1);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.isKnownClean(fileNumber(1), 1));
  EXPECT_FALSE(cache.isKnownClean(fileNumber(2), 1));
  EXPECT_TRUE(cache.isKnownClean(fileNumber(3), 1));
}

}  // namespace
}  // namespace vg::filterdriver

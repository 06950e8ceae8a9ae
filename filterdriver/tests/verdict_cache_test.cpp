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

// A verdict is remembered with the limit its scan met; what a lookup gives back is always the verdict
// of the identity asked about. Two scans of one file can finish in either order: a scan of the
// file's earlier content that lands after the scan of its new content must not make the new
// content known (an invalidation racing a remember, in both orders).
TEST(VerdictCacheTest, LimitsAreRememberedAndAStaleVerdictNeverAnswersForNewContent) {
  VerdictCache cache;
  const FileIdentity before = fileNumber(1);
  FileIdentity after = before;
  after.changedNanos = 5;
  after.size = 4096;

  EXPECT_TRUE(cache.remember(before, 5, 9, ScanLimit::FileSize));
  EXPECT_EQ(cache.knownVerdict(before, 5, 9), ScanLimit::FileSize);
  EXPECT_FALSE(cache.isKnownClean(before, 5, 9)) << "a limit is no clean verdict";
  EXPECT_EQ(cache.knownVerdict(before, 5, 8), std::nullopt) << "other settings";

  struct Order {
    std::string what;
    ScanLimit newVerdict;
    ScanLimit staleVerdict;
  };
  const Order orders[] = {
      {"clean new content, stale limit", ScanLimit::None, ScanLimit::FileSize},
      {"limited new content, stale clean", ScanLimit::FileCount, ScanLimit::None},
  };
  for (const auto& order : orders) {
    cache.clear();
    // The newer scan lands first, then the older one: the file is unknown again, never answered
    // with the older content's verdict.
    cache.remember(after, 5, 9, order.newVerdict);
    cache.remember(before, 5, 9, order.staleVerdict);
    EXPECT_EQ(cache.knownVerdict(after, 5, 9), std::nullopt) << order.what;
    // In the other order the newer verdict stands.
    cache.remember(before, 5, 9, order.staleVerdict);
    cache.remember(after, 5, 9, order.newVerdict);
    EXPECT_EQ(cache.knownVerdict(after, 5, 9), order.newVerdict) << order.what;
    EXPECT_EQ(cache.knownVerdict(before, 5, 9), std::nullopt) << order.what;
  }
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

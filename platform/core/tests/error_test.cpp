// The errno tables, the thread's last error and the Expected type.
#include "platform/core/error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/expected.h"

namespace vg {
namespace {

// Checks that errno values turn into the right file and socket codes, that each thread keeps its
// own last error, and that Expected gives back either its value or its code. One table feeds both
// mappers because they differ on the same input: ETIMEDOUT becomes kWaitTimeout for files but
// kWsaTimedOut for sockets.
TEST(ErrorTest, MapsErrnoToFileAndSocketCodes) {
  struct Case {
    int errnoValue;
    DWORD file;
    DWORD socket;
  };
  const Case cases[] = {
      {0, 0, 0},
      {ENOENT, err::kFileNotFound, err::kWsaInvalid},
      {EACCES, err::kAccessDenied, err::kWsaAccess},
      {EEXIST, err::kAlreadyExists, err::kWsaInvalid},
      {ECONNRESET, err::kGenFailure, err::kWsaConnReset},
      {ETIMEDOUT, err::kWaitTimeout, err::kWsaTimedOut},
      {ECONNREFUSED, err::kConnectionRefused, err::kWsaConnRefused},
      {EADDRINUSE, err::kGenFailure, err::kWsaAddrInUse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err::fromErrno(c.errnoValue), c.file) << c.errnoValue;
    EXPECT_EQ(err::wsaFromErrno(c.errnoValue), c.socket) << c.errnoValue;
  }
}

TEST(ErrorTest, LastErrorIsPerThreadAndKeeperRestoresIt) {
  setLastError(err::kMoreData);
  // The new thread must start at 0 although this one has just stored kMoreData. Joining first
  // guarantees that its kAccessDenied has been set before the check below.
  std::thread([] {
    EXPECT_EQ(lastError(), 0u);
    setLastError(err::kAccessDenied);
  }).join();
  EXPECT_EQ(lastError(), err::kMoreData);
  {
    // The keeper restores kMoreData when this block ends.
    LastErrorKeeper keep;
    setLastError(err::kInvalidParameter);
  }
  EXPECT_EQ(lastError(), err::kMoreData);
}

TEST(ErrorTest, ExpectedCarriesValueOrCode) {
  Expected<int> good = 7;
  Expected<int> bad = fail(err::kInvalidParameter);
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_EQ(good.code(), 0u);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.code(), err::kInvalidParameter);
  EXPECT_EQ(bad.valueOr(3), 3);
  EXPECT_TRUE(Status::fromCode(0).ok());
  EXPECT_EQ(Status::fromCode(err::kMoreData).code(), err::kMoreData);
}

}  // namespace
}  // namespace vg

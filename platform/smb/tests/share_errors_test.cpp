// The SMB library's errno values as our codes: while connecting a share, and for file requests.
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/smb/detail/share_session.h"

namespace vg::platform::shares::detail {
namespace {

// Checks connectError and fileError side by side, one table row for each errno value. The pairs
// show why there are two functions: EACCES is a failed log-on while connecting but a denied access
// to a file later. No server is needed, since both functions only map numbers.
TEST(ShareErrorsTest, ConnectAndFileTables) {
  struct Case {
    int errnoValue;
    DWORD whileConnecting;
    DWORD forFiles;
  };
  const Case cases[] = {
      {EACCES, err::kLogonFailure, err::kAccessDenied},
      {EPERM, err::kLogonFailure, err::kAccessDenied},
      {ENOENT, err::kBadNetName, err::kFileNotFound},
      {ENOTDIR, err::kBadNetName, err::kPathNotFound},
      {ECONNREFUSED, err::kBadNetPath, err::kBadNetPath},
      {EHOSTUNREACH, err::kBadNetPath, err::kBadNetPath},
      {EINVAL, err::kBadNetPath, err::kInvalidParameter},  // a name that does not resolve
      {ETIMEDOUT, err::kBadNetPath, err::kNetNameDeleted},
      {ECONNRESET, err::kBadNetPath, err::kNetNameDeleted},
      {ECONNABORTED, err::kBadNetPath, err::kNetNameDeleted},
      {ENETRESET, err::kBadNetPath, err::kNetNameDeleted},
      {EEXIST, err::kBadNetPath, err::kFileExists},
      {ENOTEMPTY, err::kBadNetPath, err::kDirNotEmpty},
      {ENOSPC, err::kBadNetPath, err::kDiskFull},
      {EBUSY, err::kBadNetPath, err::kSharingViolation},
      {ENOMEM, err::kNotEnoughMemory, err::kNotEnoughMemory},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row; the printed
  // errno value tells which row it was.
  for (const Case& c : cases) {
    EXPECT_EQ(connectError(c.errnoValue), c.whileConnecting) << c.errnoValue;
    EXPECT_EQ(fileError(c.errnoValue), c.forFiles) << c.errnoValue;
  }
}

}  // namespace
}  // namespace vg::platform::shares::detail

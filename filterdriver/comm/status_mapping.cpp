// errno → NT status, one table.
#include "filterdriver/comm/status_mapping.h"

#include <cerrno>

#include "filterdriver/comm/comm_protocol.h"
#include "platform/core/error.h"

namespace vg::filterdriver::comm {
namespace {

// Turns two kinds of error number, errno values and the platform's error codes, into NT status
// words through two constant tables. A lookup walks its table from the top and returns the status
// of the first row that matches. The two number spaces overlap, so a value must go to the function
// of its own kind: 14 gives kStatusNoMemory as a platform error, but as an errno (EFAULT on Linux)
// it has no row and gives kStatusUnsuccessful.
struct ErrnoStatus {
  int error;
  DWORD status;
};

// Several errno values share one status, so a status cannot be turned back into its errno: EACCES,
// EPERM and EROFS all give kStatusAccessDenied. On Linux EAGAIN has the value of EWOULDBLOCK and
// so gives kStatusSharingViolation too.
constexpr ErrnoStatus kErrnoTable[] = {
    {0, kStatusSuccess},
    {ENOENT, kStatusObjectNameNotFound},
    {ENOTDIR, kStatusObjectPathNotFound},
    {EEXIST, kStatusObjectNameCollision},
    {EACCES, kStatusAccessDenied},
    {EPERM, kStatusAccessDenied},
    {EROFS, kStatusAccessDenied},
    {EISDIR, kStatusFileIsADirectory},
    {ENOTEMPTY, kStatusDirectoryNotEmpty},
    {EBADF, kStatusInvalidHandle},
    {EINVAL, kStatusInvalidParameter},
    {ENAMETOOLONG, kStatusNameTooLong},
    {ENOSPC, kStatusDiskFull},
    {EDQUOT, kStatusDiskFull},
    {ENOMEM, kStatusNoMemory},
    {EMFILE, kStatusInsufficientResources},
    {ENFILE, kStatusInsufficientResources},
    {EIO, kStatusIoDeviceError},
    {ELOOP, kStatusObjectNameInvalid},
    {EWOULDBLOCK, kStatusSharingViolation},
    {ETXTBSY, kStatusSharingViolation},
    {EBUSY, kStatusSharingViolation},
    {ENXIO, kStatusDeviceNotReady},
    {ENODEV, kStatusDeviceNotReady},
    {EOPNOTSUPP, kStatusNotSupported},
    {ENOTTY, kStatusInvalidDeviceRequest},
    {ESRCH, kStatusInvalidParameter},
};

struct ErrorStatus {
  DWORD error;
  DWORD status;
};

constexpr ErrorStatus kErrorTable[] = {
    {err::kSuccess, kStatusSuccess},
    {err::kFileNotFound, kStatusObjectNameNotFound},
    {err::kPathNotFound, kStatusObjectPathNotFound},
    {err::kAccessDenied, kStatusAccessDenied},
    {err::kInvalidHandle, kStatusInvalidHandle},
    {err::kInvalidParameter, kStatusInvalidParameter},
    {err::kMoreData, kStatusBufferOverflow},
    {err::kNoMoreItems, kStatusNoMoreEntries},
    {1018, kStatusKeyDeleted},
    {8, kStatusNoMemory},
    {14, kStatusNoMemory},
};

}  // namespace

DWORD statusFromError(DWORD error) {
  for (const auto& entry : kErrorTable) {
    if (entry.error == error) return entry.status;
  }
  return kStatusUnsuccessful;
}

DWORD statusFromErrno(int error) {
  for (const auto& entry : kErrnoTable) {
    if (entry.error == error) return entry.status;
  }
  return kStatusUnsuccessful;
}

}  // namespace vg::filterdriver::comm

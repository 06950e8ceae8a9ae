// errno → NT status, one table.
#include "filterdriver/comm/status_mapping.h"

#include <cerrno>

#include "filterdriver/comm/comm_protocol.h"

namespace vg::filterdriver::comm {
namespace {

struct ErrnoStatus {
  int error;
  DWORD status;
};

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

}  // namespace

DWORD statusFromErrno(int error) {
  for (const auto& entry : kErrnoTable) {
    if (entry.error == error) return entry.status;
  }
  return kStatusUnsuccessful;
}

}  // namespace vg::filterdriver::comm

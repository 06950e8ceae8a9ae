// The errno mapping tables and the thread's last error.
#include "platform/core/error.h"

#include <cerrno>

#include <netdb.h>

namespace vg::err {
namespace {

// Translates errno values and host-lookup results into the 32-bit codes callers expect, and holds
// each thread's last error. Three constant tables pair a system number with its code, and one
// search serves them all, with a fallback for numbers that are not listed. The same errno can give
// different codes, such as EBADF with kInvalidHandle for files and kWsaBadFile for sockets, so
// callers must pick the function that fits the operation. Mapping does not set the last error;
// that takes a separate setLastError call.
struct ErrnoMapping {
  int errnoValue;
  DWORD code;
};

// Several values share one code, so a code cannot be turned back into its errno: ENOSPC, EDQUOT
// and EFBIG all become kDiskFull. EINTR has no entry and falls back to kGenFailure.
constexpr ErrnoMapping kFileErrors[] = {
    {0, kSuccess},
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kWriteProtect},
    {EBADF, kInvalidHandle},
    {ENOMEM, kNotEnoughMemory},
    {EEXIST, kAlreadyExists},
    {EINVAL, kInvalidParameter},
    {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},
    {EFBIG, kDiskFull},
    {ENAMETOOLONG, kFilenameExcedRange},
    {ENOTEMPTY, kDirNotEmpty},
    {EISDIR, kDirectory},
    {EBUSY, kBusy},
    {ETXTBSY, kSharingViolation},
    {EAGAIN, kLockViolation},
    {EPIPE, kBrokenPipe},
    {EIO, kGenFailure},
    {ENOSYS, kCallNotImplemented},
    {EOPNOTSUPP, kNotSupported},
    {ETIMEDOUT, kWaitTimeout},
    {ECANCELED, kOperationAborted},
    {ELOOP, kCannotMake},
    {EXDEV, kNotSupported},
    {ESRCH, kInvalidHandle},
    {ECHILD, kInvalidHandle},
    {EFAULT, kInvalidAddress},
    {EOVERFLOW, kArithmeticOverflow},
    {ERANGE, kInsufficientBuffer},
    {EILSEQ, kNoUnicodeTranslation},
    {ECONNREFUSED, kConnectionRefused},
    {ENOEXEC, kBadExeFormat},
};

// EAGAIN covers EWOULDBLOCK too, which is the same number on Linux.
constexpr ErrnoMapping kSocketErrors[] = {
    {0, kSuccess},
    {EINTR, kWsaInterrupted},
    {EBADF, kWsaBadFile},
    {EACCES, kWsaAccess},
    {EPERM, kWsaAccess},
    {EFAULT, kWsaFault},
    {EINVAL, kWsaInvalid},
    {EMFILE, kWsaTooManyOpen},
    {ENFILE, kWsaTooManyOpen},
    {EAGAIN, kWsaWouldBlock},
    {EINPROGRESS, kWsaInProgress},
    {EALREADY, kWsaAlready},
    {ENOTSOCK, kWsaNotSocket},
    {EDESTADDRREQ, kWsaDestAddrRequired},
    {EMSGSIZE, kWsaMessageSize},
    {EPROTOTYPE, kWsaProtoType},
    {ENOPROTOOPT, kWsaNoProtoOpt},
    {EPROTONOSUPPORT, kWsaProtoNotSupported},
    {EOPNOTSUPP, kWsaOpNotSupported},
    {EAFNOSUPPORT, kWsaAfNotSupported},
    {EADDRINUSE, kWsaAddrInUse},
    {EADDRNOTAVAIL, kWsaAddrNotAvail},
    {ENETDOWN, kWsaNetDown},
    {ENETUNREACH, kWsaNetUnreach},
    {ENETRESET, kWsaNetReset},
    {ECONNABORTED, kWsaConnAborted},
    {ECONNRESET, kWsaConnReset},
    {EPIPE, kWsaConnReset},
    {ENOBUFS, kWsaNoBufs},
    {ENOMEM, kWsaNoBufs},
    {EISCONN, kWsaIsConn},
    {ENOTCONN, kWsaNotConn},
    {ESHUTDOWN, kWsaShutdown},
    {ETIMEDOUT, kWsaTimedOut},
    {ECONNREFUSED, kWsaConnRefused},
    {EHOSTDOWN, kWsaHostDown},
    {EHOSTUNREACH, kWsaHostUnreach},
};

constexpr ErrnoMapping kLookupErrors[] = {
    {0, kSuccess},
    {EAI_NONAME, kWsaHostNotFound},
    {EAI_NODATA, kWsaNoData},
    {EAI_ADDRFAMILY, kWsaNoData},
    {EAI_AGAIN, kWsaTryAgain},
    {EAI_FAIL, kWsaNoRecovery},
    {EAI_MEMORY, kWsaNoBufs},
    {EAI_FAMILY, kWsaAfNotSupported},
    {EAI_SOCKTYPE, kWsaProtoNotSupported},
    {EAI_SERVICE, kWsaTypeNotFound},
    {EAI_BADFLAGS, kWsaInvalid},
    {EAI_OVERFLOW, kWsaFault},
};

template <std::size_t N>
DWORD lookup(const ErrnoMapping (&table)[N], int errnoValue, DWORD fallback) {
  // The first match wins, so a second entry for the same number would have no effect.
  for (const auto& entry : table) {
    if (entry.errnoValue == errnoValue) return entry.code;
  }
  return fallback;
}

}  // namespace

DWORD fromErrno(int errnoValue) {
  return lookup(kFileErrors, errnoValue, kGenFailure);
}

DWORD wsaFromErrno(int errnoValue) {
  return lookup(kSocketErrors, errnoValue, kWsaInvalid);
}

DWORD wsaFromLookupError(int lookupError, int errnoValue) {
  // EAI_SYSTEM only says that the reason is in errno, so the caller must save errno before another
  // call changes it.
  if (lookupError == EAI_SYSTEM) return wsaFromErrno(errnoValue);
  return lookup(kLookupErrors, lookupError, kWsaNoRecovery);
}

}  // namespace vg::err

namespace vg {
namespace {
// Each thread starts at 0, which is kSuccess.
thread_local DWORD t_lastError = 0;
}

DWORD lastError() {
  return t_lastError;
}
void setLastError(DWORD code) {
  t_lastError = code;
}

}  // namespace vg

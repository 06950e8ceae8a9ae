// The share layer's library contexts and error tables.
// Linux implementation: libsmbclient (context API, one context per server).
#include "platform/smb/detail/share_session.h"

#include <libsmbclient.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::platform::shares::detail {
namespace {

// Builds, owns and frees one library context per Session, and turns the library's errno values
// into our codes. make applies the settings and the log-on callback, then initialises the context;
// the library calls back authenticate, which finds the Session through the context's user data.
// That pointer is not counted, so the context must not outlive the Session. libraryLock hands out
// one mutex for the whole process, which the destructor holds while it frees the context.
constexpr int kDefaultTimeoutSeconds = 30;

// The size counts the terminating NUL: a buffer of 4 takes "abcdef" as "abc". Longer text is cut
// without a report.
void copyInto(char* buffer, int size, const std::string& text) {
  if (buffer == nullptr || size <= 0) return;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
}

// The bytes are overwritten before clear, which sets the size to zero but leaves the characters in
// memory. A plain memset could be optimised away here, explicit_bzero is not.
void wipe(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

std::mutex& libraryLock() {
  static std::mutex lock;
  return lock;
}

void Session::authenticate(SMBCCTX* context, const char*, const char*, char* workgroup,
                           int workgroupSize, char* user, int userSize, char* password,
                           int passwordSize) {
  const auto* session = static_cast<const Session*>(smbc_getOptionUserData(context));
  if (session == nullptr) return;
  // An empty workgroup leaves the library's own value in the buffer; user and password are written
  // even when empty.
  if (!session->m_workgroup.empty()) copyInto(workgroup, workgroupSize, session->m_workgroup);
  copyInto(user, userSize, session->m_user);
  copyInto(password, passwordSize, session->m_password);
}

std::shared_ptr<Session> Session::make(std::u16string_view server, std::string workgroup,
                                       std::string user, std::string password) {
  std::shared_ptr<Session> session(new Session());
  session->m_server = std::u16string(server);
  session->m_workgroup = std::move(workgroup);
  session->m_user = std::move(user);
  session->m_password = std::move(password);

  const auto settings = productConfigFile();
  const int seconds = ini::readInt(settings, "Shares", "Timeout", kDefaultTimeoutSeconds);
  const std::string clientConfiguration =
      ini::readString(settings, "Shares", "ClientConfiguration", "");
  const int port = ini::readInt(settings, "SharePorts", toUtf8(server), 0);

  SMBCCTX* context = smbc_new_context();
  if (context == nullptr) return nullptr;
  if (!clientConfiguration.empty()) (void)smbc_setConfiguration(context, clientConfiguration.c_str());
  // Set before the context is initialised, so that authenticate finds its session from the first
  // call on.
  smbc_setOptionUserData(context, session.get());
  smbc_setFunctionAuthDataWithContext(context, &Session::authenticate);
  // Only the credentials given: no Kerberos ticket of the process, no anonymous fall-back.
  smbc_setOptionUseKerberos(context, 0);
  smbc_setOptionFallbackAfterKerberos(context, 1);
  smbc_setOptionNoAutoAnonymousLogin(context, 1);
  // Zero or a negative setting falls back to the default. The library takes milliseconds: 30 gives
  // 30000.
  session->m_timeoutMs = static_cast<DWORD>(seconds > 0 ? seconds : kDefaultTimeoutSeconds) * 1000;
  smbc_setTimeout(context, static_cast<int>(session->m_timeoutMs));
  // The range is checked before the cast to 16 bits, where 65537 would become port 1. Without a
  // usable setting the library keeps its default port.
  if (port > 0 && port < 65536) {
    session->m_port = static_cast<std::uint16_t>(port);
    smbc_setPort(context, session->m_port);
  }
  if (smbc_init_context(context) == nullptr) {
    // Freeing the context may change errno, so the error of the initialisation is kept for the
    // caller. m_context is still null here, so the destructor does not free the context a second
    // time.
    const int error = errno;
    smbc_free_context(context, 1);
    errno = error;
    return nullptr;
  }
  session->m_context = context;
  return session;
}

// The mutex is not recursive: a thread that holds libraryLock must not drop the last reference to
// a session with a context, or it deadlocks. The 1 makes the library close files and connections
// that are still open.
Session::~Session() {
  if (m_context != nullptr) {
    std::lock_guard lock(libraryLock());
    smbc_free_context(m_context, 1);
  }
  wipe(m_password);
}

// Case counts in the password only: "SALES" and "sales" are the same workgroup.
bool Session::sameCredentials(std::string_view workgroup, std::string_view user,
                              std::string_view password) const {
  return equalsNoCase(workgroup, m_workgroup) && equalsNoCase(user, m_user) &&
         password == m_password;
}

// For errors of the connecting step, where ENOENT means that the share is missing; fileError reads
// the same value as a missing file.
DWORD connectError(int errnoValue) {
  switch (errnoValue) {
    case EACCES:
    case EPERM:
      return err::kLogonFailure;
    case ENOENT:
    case ENODEV:
    case ENOTDIR:
      return err::kBadNetName;
    case ENOMEM:
      return err::kNotEnoughMemory;
    default:
      // Refused, reset, timed out, unreachable, a name that does not resolve (EINVAL) …
      return err::kBadNetPath;
  }
}

// A connection that breaks during a request, EIO and a timeout included, gives kNetNameDeleted;
// one that cannot be made gives kBadNetPath. Values not listed go through the general errno
// mapping.
DWORD fileError(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return err::kFileNotFound;
    case ENOTDIR: return err::kPathNotFound;
    case EEXIST: return err::kFileExists;
    case EACCES:
    case EPERM:
    case EISDIR: return err::kAccessDenied;
    case ENOTEMPTY: return err::kDirNotEmpty;
    case EBUSY: return err::kSharingViolation;
    case ENOSPC:
    case EDQUOT: return err::kDiskFull;
    case ENOMEM: return err::kNotEnoughMemory;
    case EINVAL: return err::kInvalidParameter;
    case ENAMETOOLONG: return err::kFilenameExcedRange;
    case EBADF: return err::kInvalidHandle;
    case EXDEV: return err::kNotSameDevice;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH: return err::kBadNetPath;
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case ENETDOWN:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
    case EIO: return err::kNetNameDeleted;
    default: return err::fromErrno(errnoValue);
  }
}

}  // namespace vg::platform::shares::detail

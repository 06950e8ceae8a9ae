// The process's table of share connections.
// Linux implementation: libsmbclient (a share's tree connection is checked with a stat of its
// root).
#include "platform/smb/share_connections.h"

#include <libsmbclient.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <strings.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"
#include "platform/smb/detail/share_session.h"
#include "platform/smb/share_path.h"

namespace vg::platform::shares {
namespace {

// The library's buffers for the user and the password hold 256 bytes with the terminator.
constexpr std::size_t kMaxCredentialBytes = 255;
constexpr std::uint16_t kDefaultPort = 445;

// An entry stays in the table only while at least one share in `uses` has a count above zero.
// Files still open on the server hold the session too, so it can outlive the entry.
struct ServerEntry {
  std::shared_ptr<detail::Session> session;
  std::map<std::u16string, int> uses;  // share (lower case) -> uses
};

// `lock` guards the whole map. Where both locks are needed, it is taken before the library's lock,
// so code holding the library's lock must not come here.
struct Table {
  std::mutex lock;
  std::map<std::u16string, ServerEntry> servers;  // server (lower case) -> its connections
};

Table& table() {
  static Table instance;
  return instance;
}

// Refuses a NUL, which would cut the text short as a C string, and unpaired surrogates, which have
// no UTF-8 form. The pair D83D DE00 passes; D83D alone, or DE00 first, does not.
bool wellFormed(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// "domain\name" and "name@domain" give the domain as the workgroup.
bool splitUser(std::u16string_view text, std::string& workgroup, std::string& user) {
  if (!wellFormed(text)) return false;
  std::u16string_view domain;
  std::u16string_view name = text;
  // A backslash wins over "@": "dom\a@b" gives domain "dom" and name "a@b". Without one the last
  // "@" divides, so "a@b@c" gives name "a@b" and domain "c".
  if (const std::size_t slash = text.find(u'\\'); slash != std::u16string_view::npos) {
    domain = text.substr(0, slash);
    name = text.substr(slash + 1);
  } else if (const std::size_t at = text.rfind(u'@'); at != std::u16string_view::npos) {
    domain = text.substr(at + 1);
    name = text.substr(0, at);
  }
  workgroup = toUtf8(domain);
  user = toUtf8(name);
  // The limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and are
  // refused. A second backslash, as in "a\b\c", leaves "b\c" as the name and is refused as well.
  return workgroup.size() <= kMaxCredentialBytes && user.size() <= kMaxCredentialBytes &&
         name.find(u'\\') == std::u16string_view::npos;
}

// Logs on and connects the share's tree (a stat of its root) with the session's credentials.
DWORD checkShare(detail::Session& session, const SharePath& path, bool newSession) {
  const bool ipc = equalsNoCase(path.share, u"IPC$");
  // The logon of an existing session was checked when it was made, and every server has IPC$.
  if (ipc && !newSession) return err::kSuccess;
  const auto url = toSmbUrl(path.root());
  if (!url) return err::kInvalidParameter;
  std::lock_guard lock(detail::libraryLock());
  SMBCCTX* context = session.context();
  struct stat info {};
  errno = 0;
  if (smbc_getFunctionStat(context)(context, url->c_str(), &info) == 0) return err::kSuccess;
  // Kept at once, because the conversion and the socket calls below may change errno.
  const int error = errno;
  // EACCES and EPERM are clear refusals and go straight to connectError; other errors on IPC$
  // leave it open whether the server answered.
  if (ipc && error != EACCES && error != EPERM) {
    // IPC$ holds no files: once the logon and the tree connection have succeeded, a look at its
    // root still fails, with an error that may also mean an unreachable server. A server that
    // accepts a connection has answered the logon.
    const std::uint16_t port = session.port() != 0 ? session.port() : kDefaultPort;
    return Socket::connectTo(toUtf8(path.server), port, session.timeoutMs()) ? err::kSuccess
                                                                             : err::kBadNetPath;
  }
  return detail::connectError(error);
}

DWORD connect(std::u16string_view remoteName, const Credentials* credentials,
              ConnectOptions options) {
  const auto path = parseSharePath(remoteName);
  // Only the share itself can be connected: "\\server\share\folder" has a rest and is refused.
  if (!path || !path->rest.empty()) return err::kInvalidParameter;
  if (options.netbiosServerName && !isNetbiosServerName(path->server)) {
    return err::kInvalidComputerName;
  }
  std::string workgroup;
  std::string user;
  std::string password;
  // Credentials are checked and converted before any lock is taken, so a malformed one costs other
  // threads no waiting.
  if (credentials != nullptr) {
    if (!wellFormed(credentials->password)) return err::kInvalidPassword;
    password = toUtf8(credentials->password);
    if (password.size() > kMaxCredentialBytes) return err::kInvalidPassword;
    if (!splitUser(credentials->user, workgroup, user)) return err::kInvalidParameter;
  }

  Table& connections = table();
  // Held through the logon and the share check, so two threads connecting to one server can't both
  // find it missing and make two sessions. The second waits, then finds the first one's entry.
  std::lock_guard lock(connections.lock);
  const std::u16string serverKey = toLower(path->server);
  const auto found = connections.servers.find(serverKey);
  std::shared_ptr<detail::Session> session;
  const bool newSession = found == connections.servers.end();
  if (!newSession) {
    session = found->second.session;
    // Null credentials accept whatever session the server has; given ones must match it, since a
    // server has one session in the table.
    if (credentials != nullptr && !session->sameCredentials(workgroup, user, password)) {
      return err::kSessionCredentialConflict;
    }
  } else {
    if (credentials == nullptr) return err::kLogonFailure;
    // Released at the end of this block, before checkShare takes the same lock itself.
    std::unique_lock library(detail::libraryLock());
    session = detail::Session::make(path->server, std::move(workgroup), std::move(user),
                                    std::move(password));
    if (!session) return detail::fileError(errno);
  }
  const DWORD checked = checkShare(*session, *path, newSession);
  // Nothing has been stored yet: a failed new session goes with the local pointer, and a failed
  // share on a connected server leaves its entry and counts as they were.
  if (checked != err::kSuccess) return checked;
  // Creates the entry for a new server or finds the existing one. A new share's count starts at 0,
  // so connecting "\\SRV\Data" twice leaves "data" at 2.
  ServerEntry& entry = connections.servers[serverKey];
  entry.session = session;
  ++entry.uses[toLower(path->share)];
  return err::kSuccess;
}

}  // namespace

namespace detail {

// Makes a session that is not entered in the table, so it counts as no connection and lasts as
// long as its holders keep it. `error` is written only when nullptr is returned.
std::shared_ptr<Session> sessionWith(std::u16string_view server, const Credentials& credentials,
                                     DWORD* error) {
  std::string workgroup;
  std::string user;
  if (!wellFormed(credentials.password)) {
    *error = err::kInvalidPassword;
    return nullptr;
  }
  std::string password = toUtf8(credentials.password);
  if (password.size() > kMaxCredentialBytes) {
    ::explicit_bzero(password.data(), password.size());
    *error = err::kInvalidPassword;
    return nullptr;
  }
  // Both `splitUser` and the length check above can fail with the converted password in memory, so
  // each of those exits overwrites it first.
  if (!splitUser(credentials.user, workgroup, user)) {
    ::explicit_bzero(password.data(), password.size());
    *error = err::kInvalidParameter;
    return nullptr;
  }
  std::lock_guard library(libraryLock());
  auto session = Session::make(server, std::move(workgroup), std::move(user), std::move(password));
  // errno is read while the library's lock is still held, before another thread's turn.
  if (!session) *error = fileError(errno);
  return session;
}

// Returns a shared reference, so a caller can go on using the session after cancelConnection has
// removed the entry. It adds no use, and gives nullptr for a server without a connection.
std::shared_ptr<Session> sessionFor(std::u16string_view server) {
  Table& connections = table();
  std::lock_guard lock(connections.lock);
  const auto found = connections.servers.find(toLower(server));
  return found == connections.servers.end() ? nullptr : found->second.session;
}

}  // namespace detail

DWORD addConnection(std::u16string_view remoteName, const Credentials* credentials,
                    ConnectOptions options) {
  const DWORD result = connect(remoteName, credentials, options);
  tracePrintf(kTraceComponentPlatform, result == err::kSuccess ? kTraceLevelInfo : kTraceLevelError,
              "shares: connect %s [%u]", remoteName, result);
  return result;
}

DWORD cancelConnection(std::u16string_view remoteName) {
  const auto path = parseSharePath(remoteName);
  // A malformed name can't be in the table, so it gets the same answer as an unknown one.
  if (!path || !path->rest.empty()) return err::kNotConnected;
  std::shared_ptr<detail::Session> ending;
  {
    Table& connections = table();
    std::lock_guard lock(connections.lock);
    const auto server = connections.servers.find(toLower(path->server));
    if (server == connections.servers.end()) return err::kNotConnected;
    const auto share = server->second.uses.find(toLower(path->share));
    if (share == server->second.uses.end()) return err::kNotConnected;
    // With "data" at 2, the first cancel leaves 1 and the second removes the share. The server
    // goes only when no other share of it is in use.
    if (--share->second == 0) server->second.uses.erase(share);
    if (server->second.uses.empty()) {
      // Moved out before the erase, which would otherwise drop the table's reference under the
      // lock.
      ending = std::move(server->second.session);
      connections.servers.erase(server);
    }
  }
  // The session ends (its context freed) outside the table's lock.
  ending.reset();
  return err::kSuccess;
}

ScopedConnection::ScopedConnection(std::u16string_view remoteName, const Credentials* credentials,
                                   ConnectOptions options)
    : m_remoteName(remoteName), m_result(addConnection(remoteName, credentials, options)) {}

ScopedConnection::~ScopedConnection() {
  // Only a success added a use to give back. After 1219 nothing was added, and a cancel here would
  // take a use from another holder.
  if (m_result == err::kSuccess) (void)cancelConnection(m_remoteName);
}

}  // namespace vg::platform::shares

// Inside the share layer: one library context per server, the lock every library call holds,
// and the error tables.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/types.h"
#include "platform/smb/share_connections.h"

struct _SMBCCTX;

namespace vg::platform::shares::detail {

// The library is not safe for calls from several threads at once, even on separate contexts:
// every call into it holds this lock.
std::mutex& libraryLock();

// One server's context: its connections and the credentials its authentication callback hands
// out (they never leave memory otherwise). Made and freed under libraryLock.
class Session {
 public:
  // Nothing when the library cannot make a context (errno set).
  static std::shared_ptr<Session> make(std::u16string_view server, std::string workgroup,
                                       std::string user, std::string password);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  _SMBCCTX* context() const { return m_context; }
  const std::u16string& server() const { return m_server; }
  // The server's port from the settings (0: the default) and the bound of each request.
  std::uint16_t port() const { return m_port; }
  DWORD timeoutMs() const { return m_timeoutMs; }
  bool sameCredentials(std::string_view workgroup, std::string_view user,
                       std::string_view password) const;
  const std::string& workgroup() const { return m_workgroup; }
  const std::string& user() const { return m_user; }
  const std::string& password() const { return m_password; }

 private:
  Session() = default;
  static void authenticate(_SMBCCTX* context, const char* server, const char* share,
                           char* workgroup, int workgroupSize, char* user, int userSize,
                           char* password, int passwordSize);
  _SMBCCTX* m_context = nullptr;
  std::u16string m_server;
  std::uint16_t m_port = 0;
  DWORD m_timeoutMs = 0;
  std::string m_workgroup;
  std::string m_user;
  std::string m_password;
};

// A session of its own for `server` with the credentials (checked for form as connections
// check them: 86 or 87 in *error), or nothing (the library's error in *error).
std::shared_ptr<Session> sessionWith(std::u16string_view server, const Credentials& credentials,
                                     DWORD* error);

// The session of the server a connection of this process holds; nothing when none.
std::shared_ptr<Session> sessionFor(std::u16string_view server);

// errno of a failed library call -> our code. While connecting (the share's tree connection
// and logon) and for every other operation.
DWORD connectError(int errnoValue);
DWORD fileError(int errnoValue);

}  // namespace vg::platform::shares::detail

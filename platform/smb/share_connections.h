// Connections of this process to other machines' shares ("\\server\share"), as network
// connections without a local device: one table for the process, one SMB session per server.
// File operations on share paths (share_files.h) go through the session of a connected server.
//
// Settings (product configuration file, read when a server's session is made):
//   [Shares] Timeout=<seconds>         bound of every connect and request (default 30)
//   [Shares] ClientConfiguration=<file> the SMB client's configuration (default: the system's)
//   [SharePorts] <server>=<port>       a server's TCP port (default 445)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::platform::shares {

// A user is "name", "domain\name" or "name@domain". The password is handed to the SMB library
// through its authentication callback only.
struct Credentials {
  std::u16string user;
  std::u16string password;
};

struct ConnectOptions {
  // Refuse server names of 16 characters or more, or beginning with "\", with 1210 before any
  // packet (callers whose names are NetBIOS computer names).
  bool netbiosServerName = false;
};

// Connects `remoteName` ("\\server\share"). With credentials, logs on with them; without
// (nullptr), with the current credentials: those of this process's connection to the same
// server. Each successful call adds one use of the connection, which cancelConnection takes
// away; the server's session ends with its last connection.
// Results: 0; 1219 a connection to the server with other credentials exists; 1326 the logon was
// refused (or no current credentials exist for the server); 67 no such share; 53 the server
// cannot be reached; 86 a password of a bad form (not UTF-16, a NUL, over 255 UTF-8 bytes); 87 a
// remote name that is not "\\server\share", or a user of a bad form; 1210 (see ConnectOptions).
// Checks of form come before any packet. Thread-safe; requests of every thread to every server
// take turns (the library allows one call at a time), each bounded by the time-out.
DWORD addConnection(std::u16string_view remoteName, const Credentials* credentials,
                    ConnectOptions options = {});

// Takes one use away from the connection: 0, or 2250 when `remoteName` is not connected. Files
// still open on the server keep its session until they are closed.
DWORD cancelConnection(std::u16string_view remoteName);

// A connection this object made, cancelled when the object goes, on every path. A connection
// that existed before (1219, or the caller's own earlier use) is left as it was.
class ScopedConnection {
 public:
  ScopedConnection(std::u16string_view remoteName, const Credentials* credentials,
                   ConnectOptions options = {});
  ~ScopedConnection();
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  // The result of addConnection.
  DWORD result() const { return m_result; }
  // Usable: made here, or 1219 (the existing connection serves).
  bool usable() const { return m_result == 0 || m_result == 1219; }

 private:
  std::u16string m_remoteName;
  DWORD m_result;
};

}  // namespace vg::platform::shares

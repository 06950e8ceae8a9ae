// One SSH session to another host's remote-administration subsystem, and SFTP on the same
// session for its files.
//
// Settings (product configuration file, read when a session is made):
//   [RemoteHosts] <computer name>=<address>[:<port>]  where a computer is reached (default: the
//                                                      name itself, port 22)
//   [Remote] Timeout=<seconds>                         bound of the connect and of every request
//                                                      (default 30)
// Host keys are checked against <root>/etc/ssh/known_hosts: an unknown or changed key is refused
// (5, its fingerprint traced) until `vgremote trust <host>` records it. The current credentials
// are the key pair <root>/etc/ssh/id_ed25519 (made at first use) for the account this process
// runs as.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct sftp_session_struct;

namespace vg::platform {
class FrameWriter;
}

namespace vg::platform::remote {

// An account for a password log-on: "name", "domain\name" or "name@domain" (the domain is
// dropped: accounts are the far host's own). The password is handed to libssh only.
struct Account {
  std::u16string user;
  std::u16string password;
};

// Where a computer name is reached: from [RemoteHosts], else the name on port 22.
struct HostAddress {
  std::string address;
  int port = 22;
};
HostAddress resolveHostAddress(std::u16string_view host);

std::filesystem::path knownHostsFile();
std::filesystem::path clientKeyFile();

// Records the host key `host` presents in the known-hosts file: 0, or 53 when it cannot be
// reached. `fingerprint` receives its SHA-256 fingerprint.
DWORD trustHost(std::u16string_view host, std::string& fingerprint);

class Session {
 public:
  // Connects and logs on: with `account` by password (then keyboard-interactive), without it
  // with the current credentials. Results: 53 the host cannot be reached, 5 its key is not
  // trusted, 1326 the log-on was refused, 86 a password of a bad form, 87 a user of a bad form,
  // 67 the host serves no remote administration.
  static Expected<std::shared_ptr<Session>> open(std::u16string_view host, const Account* account);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::u16string& host() const { return m_host; }
  // The account it logged on as (as given, or this process's for the current credentials).
  const std::u16string& user() const { return m_user; }
  bool withPassword() const { return m_withPassword; }

  // Sends a request and returns the reply's data after its result word: the result when it is
  // not 0, 64 when the session was lost (every later call then gives 64 too), 1460 when the
  // host did not answer in time. Thread-safe: requests take turns.
  Expected<std::vector<std::uint8_t>> call(const FrameWriter& request);

  // The SFTP session on this connection, opened at first use; use it under lock().
  Expected<sftp_session_struct*> sftp();
  std::mutex& lock() { return m_lock; }
  DWORD timeoutMs() const { return m_timeoutMs; }
  // Marks the session lost after a failed file transfer.
  void markLost() { m_lost = true; }

 private:
  Session() = default;
  Status sendAll(std::span<const std::uint8_t> bytes);
  Status receiveAll(std::uint8_t* into, std::size_t size);

  std::u16string m_host;
  std::u16string m_user;
  bool m_withPassword = false;
  DWORD m_timeoutMs = 30000;
  ssh_session_struct* m_session = nullptr;
  ssh_channel_struct* m_channel = nullptr;
  sftp_session_struct* m_sftp = nullptr;
  bool m_lost = false;
  std::mutex m_lock;
};

}  // namespace vg::platform::remote

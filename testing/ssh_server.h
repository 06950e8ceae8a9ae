// Debian's OpenSSH sshd as one host of a test: its own host key, configuration and authorised
// keys in a folder of the test, a free port on the loopback (or on a given address of the
// network it is started in), and the subsystem "vigilor-admin" running
// vgremote of the build on another host root (plus SFTP for files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_program.h"

namespace vg::testing {

// How sshd checks an account's password: itself (PAM off), or by keyboard-interactive questions
// that PAM (Debian's /etc/pam.d/sshd) asks.
enum class PasswordCheck { Direct, KeyboardInteractivePam };

class SshServer {
 public:
  // Starts sshd for the host root `hostRoot`, listening on `address` of the calling thread's
  // network. `administrators` names accounts of user id 0 (the host's administrators) that may
  // log on with their password, which sshd otherwise refuses to such accounts. Fails the calling
  // test when sshd does not listen.
  SshServer(const std::filesystem::path& folder, const std::filesystem::path& hostRoot,
            PasswordCheck check = PasswordCheck::Direct, std::string address = "127.0.0.1",
            const std::vector<std::string>& administrators = {});
  // Stops sshd (by its pid) and deletes the accounts it made.
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  bool started() const { return m_program.has_value() && m_program->started(); }
  std::uint16_t port() const { return m_port; }
  // The host key line "ssh-ed25519 AAAA…" as known-hosts files carry it.
  std::string hostKey() const;

  // Lets the holder of this public key ("ssh-ed25519 AAAA…") log on with it (as root).
  void authorise(const std::string& publicKey) const;
  // Makes an account that logs on with testing::kTestAccountPassword and runs vgremote.
  std::string makeAccount(const std::string& name);

  // Maps the computer name to this server's address and port in the product configuration file
  // of the current host root ([RemoteHosts]).
  void mapName(const std::string& computerName) const;

 private:
  std::filesystem::path m_folder;
  std::string m_address;
  std::uint16_t m_port = 0;
  std::vector<std::string> m_accounts;
  std::optional<ChildProgram> m_program;
};

// Gives the current host root its key pair for the current credentials (etc/ssh/id_ed25519),
// and returns the public key line.
std::string makeClientKey();

}  // namespace vg::testing

// Debian's smbd as the file server of one test: a private configuration, state, lock, cache and
// password database in a folder of the test, a free loopback port, one local account made for it,
// and smbclient as the independent client that reads back and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_program.h"
#include "testing/run_program.h"

namespace vg::testing {

// What a server serves beyond its writable shares.
struct SmbServerOptions {
  // Printer shares (printing goes nowhere): they are listed as printers.
  std::vector<std::string> printers;
  // Runs the RPC daemon beside smbd, so that clients can list the server's shares.
  bool shareListing = false;
};

// smbd starts its RPC helpers (samba-dcerpcd and its workers) on demand as daemons of their own:
// they outlive smbd. Ends those started for the configuration file `configuration` (found by it
// on their command lines: a test's own file, so no other test's helpers are touched), with the
// workers in their process group, and waits for them (bounded).
void endOnDemandRpcHelpers(const std::filesystem::path& configuration);

class SmbServer {
 public:
  static constexpr char kAddress[] = "127.0.0.1";
  static constexpr char16_t kServer[] = u"127.0.0.1";

  // Starts smbd with the writable shares `shares` (folders <folder>/shares/<name>) for a new
  // local account whose password is password(). Writes [SharePorts] and [Shares] into the
  // product configuration file of the current host root, so that the share layer reaches this
  // server (and its client keeps its state in the folder). Fails the calling test when smbd
  // does not listen.
  SmbServer(const std::filesystem::path& folder, const std::vector<std::string>& shares,
            const SmbServerOptions& options = {});
  // Stops smbd, waits for its connection processes and deletes the account.
  ~SmbServer();
  SmbServer(const SmbServer&) = delete;
  SmbServer& operator=(const SmbServer&) = delete;

  bool started() const { return m_program.has_value() && m_program->started(); }
  std::uint16_t port() const { return m_port; }
  const std::string& user() const { return m_user; }
  static std::string password() { return "Sm8-share!"; }
  std::filesystem::path shareFolder(const std::string& share) const;
  // "\\127.0.0.1\<share>[\<rest>]".
  std::u16string unc(const std::string& share, const std::string& rest = {}) const;

  // Runs smbclient's `commands` on the share as the account (its password in an authentication
  // file of the folder, never on a command line).
  ProgramRun client(const std::string& share, const std::string& commands,
                    const std::filesystem::path& workingDirectory = {}) const;

  // Runs smbclient's listing of the server's shares ("-L") as the account.
  ProgramRun listShares() const;

  // Kills smbd and every process it started at once: the shares disappear in mid-request.
  void kill();

 private:
  std::vector<int> processTree() const;
  static std::vector<int> processTree(int root);
  void stop();

  std::filesystem::path m_folder;
  std::uint16_t m_port = 0;
  std::string m_user;
  std::vector<std::string> m_accounts;
  std::optional<ChildProgram> m_program;
  std::optional<ChildProgram> m_rpc;
};

}  // namespace vg::testing

// Debian's OpenSSH sshd as one host of a test.
#include "testing/ssh_server.h"

#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

namespace vg::testing {
namespace {

// Runs a private sshd from a folder of the test, with its own host key, configuration and key
// list. The constructor writes these files, lets sshd check them and then starts it; a failure on
// the way is reported and leaves started() false. authorise() extends the key list sshd was
// pointed at, and mapName() publishes the address and port chosen by the constructor. Accounts
// from makeAccount() are kept in m_accounts until the destructor has stopped sshd and can delete
// them. makeClientKey() supplies the client's side, and its result is a line that authorise()
// accepts.
constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSshKeygen[] = "/usr/bin/ssh-keygen";

std::string readFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Finds processes through the numeric folders of /proc. The first number on the "Uid:" line of a
// status file is the real user id, and only that one is compared. A process that ends during the
// scan has no readable status and is passed over.
std::vector<int> processesOf(uid_t uid) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream fields(line.substr(4));
      uid_t real = 0;
      if (fields >> real && real == uid) found.push_back(std::stoi(name));
      break;
    }
  }
  return found;
}

}  // namespace

SshServer::SshServer(const std::filesystem::path& folder, const std::filesystem::path& hostRoot,
                     PasswordCheck check, std::string address,
                     const std::vector<std::string>& administrators)
    : m_folder(folder), m_address(std::move(address)) {
  namespace fs = std::filesystem;
  if (!fs::exists(kSshd) || !fs::exists(kSshKeygen)) {
    ADD_FAILURE() << kSshd << " is missing: run scripts/install-deps (openssh-server)";
    return;
  }
  fs::create_directories(folder);
  // The empty passphrase (-N "") lets sshd load the key without anyone to ask.
  const auto key = runProgram(
      kSshKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", (folder / "hostkey").string()});
  if (key.exitCode != 0) {
    ADD_FAILURE() << "ssh-keygen: " << key.err;
    return;
  }
  // sshd started by root needs its privilege separation folder, which only systemd makes.
  fs::create_directories("/run/sshd");
  ::chmod("/run/sshd", 0755);
  // Creates the list without any key. sshd reads it at each logon, so keys added later by
  // authorise() work without a restart.
  std::ofstream(folder / "authorized_keys").flush();
  // Accounts other than root reach the host root and the programs of the build.
  for (fs::path at = hostRoot; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
    // Stops below the temporary directory, whose own mode stays as it is: for /tmp/a/b only b and
    // a are changed. The added execute bits let other accounts pass through these folders but not
    // list them.
    if (at == fs::temp_directory_path()) break;
    fs::permissions(at, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
  m_port = freeTcpPort();
  const fs::path program = buildBinDir() / "vgremote";
  // sshd gives a subsystem a fresh environment, so VIGILOR_ROOT is set by /usr/bin/env within the
  // command itself. "StrictModes no" keeps sshd from refusing the key list because of the owner or
  // mode of the folders around it. Root may log on by key only, except for the accounts named in
  // the Match blocks.
  std::ostringstream configuration;
  configuration
      << "Port " << m_port << "\nListenAddress " << m_address << "\nHostKey "
      << (folder / "hostkey").string() << "\nPidFile none\n"
      << (check == PasswordCheck::Direct
              ? "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
              : "UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\n")
      << "PubkeyAuthentication yes\n"
         "PermitRootLogin prohibit-password\nStrictModes no\nAuthorizedKeysFile "
      << (folder / "authorized_keys").string()
      << "\nSubsystem vigilor-admin /usr/bin/env VIGILOR_ROOT=" << hostRoot.string() << " "
      << program.string() << "\nSubsystem sftp internal-sftp\n";
  // Last: a Match block holds every line after it.
  for (const auto& account : administrators)
    configuration << "Match User " << account << "\n  PermitRootLogin yes\n";
  std::ofstream(folder / "sshd_config") << configuration.str();
  // The test mode reports a bad configuration or host key in sshd's own words, where a failed
  // start would show only as a listener that never came up.
  const auto checked = runProgram(kSshd, {"-t", "-f", (folder / "sshd_config").string()});
  if (checked.exitCode != 0) {
    ADD_FAILURE() << "sshd -t: " << checked.err;
    return;
  }
  // With -D sshd stays in the foreground, so m_program holds the server itself and can stop it.
  m_program.emplace(kSshd,
                    std::vector<std::string>{"-D", "-e", "-f", (folder / "sshd_config").string()});
  if (!m_program->started() || !m_program->waitForTcpAddress(m_address, m_port, 30000)) {
    ADD_FAILURE() << "sshd did not listen on " << m_port;
    m_program.reset();
  }
}

SshServer::~SshServer() {
  // sshd goes first, so that no new session can start for an account while its processes are being
  // waited for.
  if (started()) (void)m_program->stop();
  m_program.reset();
  for (const auto& account : m_accounts) {
    // The account's session processes (its vgremote) end soon after sshd; the account is
    // deleted only once none of them runs as it.
    if (const passwd* entry = ::getpwnam(account.c_str()); entry != nullptr) {
      for (int pid : processesOf(entry->pw_uid)) {
        if (auto process = platform::Process::open(static_cast<platform::ProcessId>(pid))) {
          // Each process gets up to 10 seconds to end by itself before it is terminated.
          if (process->wait(10000) != 0) (void)process->terminate(1);
        }
      }
    }
    deleteLocalAccount(account);
  }
}

// Returns only the first two words of the line, leaving out the comment that ssh-keygen puts after
// the key.
std::string SshServer::hostKey() const {
  std::istringstream line(readFirstLine(m_folder / "hostkey.pub"));
  std::string type;
  std::string key;
  line >> type >> key;
  return type + " " + key;
}

void SshServer::authorise(const std::string& publicKey) const {
  std::ofstream(m_folder / "authorized_keys", std::ios::app) << publicKey << "\n";
}

std::string SshServer::makeAccount(const std::string& name) {
  const std::string account = makeLocalAccount(m_accounts, name);
  // sshd runs the subsystem through the account's shell.
  EXPECT_EQ(runProgram("/usr/sbin/usermod", {"-s", "/bin/sh", account}).exitCode, 0);
  return account;
}

void SshServer::mapName(const std::string& computerName) const {
  const auto settings = platform::productConfigFile();
  platform::ensureDirectory(settings.parent_path());
  ASSERT_TRUE(platform::ini::writeString(settings, "RemoteHosts", computerName,
                                         m_address + ":" + std::to_string(m_port)));
}

std::string makeClientKey() {
  const auto file = platform::configDir() / "ssh" / "id_ed25519";
  // An existing key pair is kept, so repeated calls under the same host root return the same line
  // and a key already passed to authorise() stays valid.
  if (!std::filesystem::exists(file)) {
    platform::ensureDirectory(file.parent_path());
    const auto made =
        runProgram(kSshKeygen, {"-q", "-t", "ed25519", "-N", "", "-f", file.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
  }
  std::istringstream line(readFirstLine(file.string() + ".pub"));
  std::string type;
  std::string key;
  line >> type >> key;
  return type + " " + key;
}

}  // namespace vg::testing

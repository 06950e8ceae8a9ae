// Debian's smbd as the file server of one test.
#include "testing/smb_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "testing/logon_accounts.h"

namespace vg::testing {
namespace {

constexpr char kSmbd[] = "/usr/sbin/smbd";
constexpr char kSmbClient[] = "/usr/bin/smbclient";
constexpr char kSmbPasswd[] = "/usr/bin/smbpasswd";
constexpr char kRpcDaemon[] = "/usr/libexec/samba/samba-dcerpcd";

void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Takes the parent from /proc/<pid>/stat, or returns -1 when the process is gone and the line is
// empty.
int parentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold spaces or ")", so the fields are
  // counted from the last one. "812 (smbd) S 790" leaves "S 790", and the parent is 790.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}

// The program's arguments as its command line gives them; empty for a process gone meanwhile.
std::vector<std::string> argumentsOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  // The kernel separates the arguments with NUL bytes, so each one is read up to the next NUL.
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// A snapshot: a listed process may end before the caller looks at it. Entries of /proc that are
// not plain numbers are no processes.
std::vector<int> runningProcesses() {
  std::vector<int> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

// The settings both smbd and the clients of the test read: everything the suite keeps lives in
// the folder.
std::string privateDirectories(const std::filesystem::path& folder) {
  // Called with the server's folder and again with its "client" subfolder, so server and clients
  // share no state files.
  const std::string state = (folder / "state").string();
  return "lock directory = " + state + "/lock\nstate directory = " + state +
         "/state\ncache directory = " + state + "/cache\nprivate dir = " + state +
         "/private\npid directory = " + state + "/pid\nncalrpc dir = " + state +
         "/ncalrpc\nbinddns dir = " + state + "/binddns\n";
}

}  // namespace

// Recognises the helpers by the exact configuration argument, so those of a server with another
// folder are left alone. All are signalled first and waited for afterwards, so they shut down side
// by side.
void endOnDemandRpcHelpers(const std::filesystem::path& configuration) {
  const std::string wanted = "--configfile=" + configuration.string();
  std::vector<int> helpers;
  for (int pid : runningProcesses()) {
    const auto arguments = argumentsOf(pid);
    if (std::find(arguments.begin(), arguments.end(), wanted) != arguments.end()) {
      helpers.push_back(pid);
    }
  }
  // samba-dcerpcd leads the group of its workers; a worker whose leader is gone is ended alone.
  for (int pid : helpers) {
    // A process whose group id is its own id leads the group, and the negative id signals every
    // member.
    if (::getpgid(pid) == pid) {
      ::kill(-pid, SIGTERM);
    } else {
      ::kill(pid, SIGTERM);
    }
  }
  for (int pid : helpers) {
    if (auto process = platform::Process::open(static_cast<platform::ProcessId>(pid))) {
      // A helper still running after ten seconds is terminated; one that can no longer be opened
      // is passed over.
      if (process->wait(10000) != 0) (void)process->terminate(1);
    }
  }
}

// Prepares folders, account, configuration and password before it starts a daemon, as each step
// uses the ones before. A failed step fails the test and returns with m_program empty; the
// destructor still runs and removes the account.
SmbServer::SmbServer(const std::filesystem::path& folder, const std::vector<std::string>& shares,
                     const SmbServerOptions& options)
    : m_folder(folder) {
  namespace fs = std::filesystem;
  if (!fs::exists(kSmbd) || !fs::exists(kSmbClient)) {
    ADD_FAILURE() << kSmbd << " or " << kSmbClient
                  << " is missing: run scripts/install-deps (samba, smbclient)";
    return;
  }
  for (const char* sub : {"state/lock", "state/state", "state/cache", "state/private",
                          "state/pid", "state/ncalrpc", "state/binddns", "log", "client"}) {
    fs::create_directories(folder / sub);
  }
  // The process id in the name keeps test programs that run at the same time from sharing an
  // account.
  m_user = makeLocalAccount(m_accounts, "vgsmb" + std::to_string(::getpid()));
  // The account reaches its shares: every folder above them is traversable.
  for (fs::path at = folder; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
    // The walk stops at the temporary folder, whose own permissions are not this test's to change.
    // Below it only the execute bits are added, which let the account pass through without
    // listing.
    if (at == fs::temp_directory_path() || at == "/tmp") break;
    fs::permissions(at, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
  // Chosen before the configuration is written, because smb.conf, the product's settings and the
  // smbclient calls all need the same number.
  m_port = freeTcpPort();
  std::string configuration =
      "[global]\nserver role = standalone server\nsmb ports = " + std::to_string(m_port) +
      "\ninterfaces = 127.0.0.1\nbind interfaces only = yes\ndisable netbios = yes\n" +
      privateDirectories(folder) + "log file = " + (folder / "log/smbd.log").string() +
      "\npassdb backend = tdbsam:" + (folder / "state/private/passdb.tdb").string() +
      "\nload printers = no\nprintcap name = /dev/null\ndisable spoolss = yes\n"
      "map to guest = never\nusershare path =\n";
  // smbd then starts no RPC helpers itself; samba-dcerpcd is started further down in their place
  // and has to be listening first.
  if (options.shareListing) configuration += "rpc start on demand helpers = no\n";
  for (const std::string& share : shares) {
    const fs::path path = shareFolder(share);
    fs::create_directories(path);
    ::chown(path.c_str(), 0, 0);
    // The folder belongs to root while the sessions act as the test account, so writing needs the
    // permissions open to everyone.
    fs::permissions(path, fs::perms::all);
    configuration += "[" + share + "]\npath = " + path.string() + "\nread only = no\n";
  }
  for (const std::string& printer : options.printers) {
    const fs::path spool = folder / "spool" / printer;
    fs::create_directories(spool);
    fs::permissions(spool, fs::perms::all);
    // Each print, queue and removal command is /bin/true, so jobs are accepted and nothing is
    // printed.
    configuration += "[" + printer + "]\npath = " + spool.string() +
                     "\nprintable = yes\nprinting = bsd\nprint command = /bin/true %s\n"
                     "lpq command = /bin/true\nlprm command = /bin/true\n";
  }
  writeFile(folder / "smb.conf", configuration);
  // The clients (smbclient and the share layer) keep their caches in the folder too.
  writeFile(folder / "client/smb.conf",
            "[global]\n" + privateDirectories(folder / "client") +
                "client min protocol = SMB2\n");
  for (const char* sub : {"state/lock", "state/state", "state/cache", "state/private", "state/pid",
                          "state/ncalrpc", "state/binddns"}) {
    fs::create_directories(folder / "client" / sub);
  }
  // smbclient reads this file through -A, which keeps the password off its command line.
  writeFile(folder / "client/auth", "username = " + m_user + "\npassword = " + password() + "\n");
  fs::permissions(folder / "client/auth", fs::perms::owner_read | fs::perms::owner_write);

  RunOptions secret;
  // With -s, smbpasswd takes the new password from standard input and expects it twice.
  secret.input = password() + "\n" + password() + "\n";
  const auto added = runProgram(kSmbPasswd, {"-c", (folder / "smb.conf").string(), "-s", "-a", m_user},
                                secret);
  if (added.exitCode != 0) {
    ADD_FAILURE() << "smbpasswd: " << added.err;
    return;
  }
  // Tells the share layer under test which port belongs to kAddress and which client configuration
  // to read. Both go to the file that productConfigFile() names at this moment.
  const auto settings = platform::productConfigFile();
  platform::ensureDirectory(settings.parent_path());
  (void)platform::ini::writeString(settings, "SharePorts", kAddress, std::to_string(m_port));
  (void)platform::ini::writeString(settings, "Shares", "ClientConfiguration",
                                   (folder / "client/smb.conf").string());
  (void)platform::ini::writeString(settings, "Shares", "Timeout", "10");

  if (options.shareListing) {
    if (!fs::exists(kRpcDaemon)) {
      ADD_FAILURE() << kRpcDaemon << " is missing: run scripts/install-deps (samba)";
      return;
    }
    m_rpc.emplace(kRpcDaemon, std::vector<std::string>{"--libexec-rpcds", "-F", "-s",
                                                       (folder / "smb.conf").string(),
                                                       "--debug-stdout", "-d1"});
    // Waits for the srvsvc socket, the service that answers share listings; smbd is started only
    // once it is there.
    if (!m_rpc->started() ||
        !m_rpc->waitForLocalSocket(folder / "state/ncalrpc/np/srvsvc", 30000)) {
      ADD_FAILURE() << "the RPC daemon did not listen";
      m_rpc.reset();
      return;
    }
  }
  m_program.emplace(kSmbd, std::vector<std::string>{"-F", "-s", (folder / "smb.conf").string(),
                                                    "--debug-stdout", "-d1"});
  // Returning only when the port answers lets a test connect at once, without retries of its own.
  if (!m_program->started() || !m_program->waitForTcpPort(m_port, 30000)) {
    ADD_FAILURE() << "smbd did not listen (log " << (folder / "log/smbd.log") << ")";
    m_program.reset();
  }
}

// The servers stop first, because their connection processes may still run as the accounts being
// deleted.
SmbServer::~SmbServer() {
  stop();
  for (const auto& account : m_accounts) deleteLocalAccount(account);
}

std::filesystem::path SmbServer::shareFolder(const std::string& share) const {
  return m_folder / "shares" / share;
}

// Share "docs" with rest "a.txt" gives the server name, then \docs\a.txt. The rest is appended as
// it stands, so deeper paths must already use backslashes.
std::u16string SmbServer::unc(const std::string& share, const std::string& rest) const {
  std::u16string path = u"\\\\" + std::u16string(kServer) + u"\\" + platform::toUtf16(share);
  if (!rest.empty()) path += u"\\" + platform::toUtf16(rest);
  return path;
}

// Runs the smbclient commands in the given folder, so relative local names in "get" and "put"
// refer to it. A failed command shows in the result and does not fail the test here.
ProgramRun SmbServer::client(const std::string& share, const std::string& commands,
                             const std::filesystem::path& workingDirectory) const {
  RunOptions options;
  options.workingDirectory = workingDirectory;
  return runProgram(kSmbClient,
                    {"//" + std::string(kAddress) + "/" + share, "-p", std::to_string(m_port), "-A",
                     (m_folder / "client/auth").string(), "-s",
                     (m_folder / "client/smb.conf").string(), "-c", commands},
                    options);
}

ProgramRun SmbServer::listShares() const {
  return runProgram(kSmbClient, {"-L", kAddress, "-p", std::to_string(m_port), "-A",
                                 (m_folder / "client/auth").string(), "-s",
                                 (m_folder / "client/smb.conf").string()});
}

std::vector<int> SmbServer::processTree() const {
  if (!started()) return {};
  // process() is not callable on a const object; only the id is read, so nothing changes.
  return processTree(static_cast<int>(const_cast<ChildProgram&>(*m_program).process().id()));
}

// Repeats passes over /proc until one adds nothing. With root 100, its child 200 and that one's
// child 150, visited in rising order, the first pass adds 200, the second 150 and the third ends
// the search.
std::vector<int> SmbServer::processTree(int root) {
  std::vector<int> tree{root};
  // Parents come before their children in the list: look again until nothing is added.
  for (bool added = true; added;) {
    added = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
      if (std::find(tree.begin(), tree.end(), parentOf(pid)) != tree.end()) {
        tree.push_back(pid);
        added = true;
      }
    }
  }
  return tree;
}

void SmbServer::kill() {
  if (!started()) return;
  // Collected before any signal: once a parent dies, its children are given a new parent and could
  // no longer be traced to the server.
  const auto tree = processTree();
  // A process enters the list only after its parent, so going backwards kills children before
  // parents and the server itself last.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, SIGKILL);
  (void)m_program->process().wait(30000);
  m_program.reset();
  // Returns only after waiting for the other processes too, up to 30 seconds each. The RPC daemon
  // in m_rpc is not touched here; stop() ends it.
  for (int pid : tree) {
    if (auto process = platform::Process::open(static_cast<platform::ProcessId>(pid))) {
      (void)process->wait(30000);
    }
  }
}

void SmbServer::stop() {
  if (m_rpc && m_rpc->started()) {
    // The workers are listed while their leader still runs, since afterwards they could not be
    // found through it.
    const auto tree = processTree(static_cast<int>(m_rpc->process().id()));
    (void)m_rpc->stop();
    m_rpc.reset();
    for (int pid : tree) {
      if (auto process = platform::Process::open(static_cast<platform::ProcessId>(pid))) {
        if (process->wait(10000) != 0) (void)process->terminate(1);
      }
    }
  }
  // Lets the destructor call stop() again after a test has already stopped or killed the server.
  if (!started()) return;
  // Taken before the server ends, for the same reason as in kill().
  const auto tree = processTree();
  (void)m_program->stop();
  m_program.reset();
  // Connection processes end on their own soon after their parent; the account is deleted only
  // once none of them runs as it.
  for (int pid : tree) {
    if (auto process = platform::Process::open(static_cast<platform::ProcessId>(pid))) {
      if (process->wait(10000) != 0) (void)process->terminate(1);
    }
  }
  // Helpers that smbd started on demand are looked up by their command line, so they are found
  // even when they are not in its process tree.
  endOnDemandRpcHelpers(m_folder / "smb.conf");
}

}  // namespace vg::testing

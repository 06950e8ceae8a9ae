// A scan server moved from one information server to another, each on a computer of its own: two
// network namespaces joined by one veth pair. The first holds the installed scan service and the
// information server it is a member of; the second another information server, whose key the
// first reads with an account through the second computer's sshd. After the move the second
// server's store lists the scan server, the first one's no longer, and the scan server's on-line
// report at its next start goes to the second. The move of the other-OS form, which carries no
// key, is refused by the scan server.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "nodelink/records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "protocol/browse_records.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "protocol/remote_operation_records.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/poll.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "testing/ssh_server.h"
#include "tests/integration/installed_scan_service.h"
#include "tests/integration/scan_server_membership.h"

// As in the other remote-administration tests: the leak check's tracer has crashed once on a
// program that logs on through PAM; the other checks stay on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace vg {
namespace {

namespace fs = std::filesystem;
using infohub::testing::ConsolePeer;
using infohub::testing::RawClient;
using nodelink::structServerName;

constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kNewComputer[] = "vgnewis";
constexpr int kConsolePort = 5005;
constexpr char kStoreKey[] =
    "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\InformationServer";

structServerName Record(const std::string& name) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  return record;
}

std::vector<BYTE> BytesOf(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(bytes, bytes + size);
}

std::string FileTail(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.substr(text.size() > 15000 ? text.size() - 15000 : 0);
}

// Names as the second computer looks them up: its own and the first computer's ("ip netns exec"
// lays the namespace's /etc/netns/<name>/hosts over /etc/hosts); the folder goes with the test.
class NamespaceHosts {
 public:
  NamespaceHosts(const std::string& netns, const std::string& lines)
      : m_folder(fs::path("/etc/netns") / netns), m_madeParent(!fs::exists("/etc/netns")) {
    fs::create_directories(m_folder);
    std::ofstream(m_folder / "hosts") << "127.0.0.1 localhost\n" << lines;
  }
  ~NamespaceHosts() {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
    if (m_madeParent) fs::remove("/etc/netns", ignored);
  }
  NamespaceHosts(const NamespaceHosts&) = delete;
  NamespaceHosts& operator=(const NamespaceHosts&) = delete;

 private:
  fs::path m_folder;
  bool m_madeParent;
};

// A console of one information server: registered, with a connection of its own for requests.
struct Console {
  Console(const fs::path& folder, const std::string& name)
      : peer(folder, kConsolePort, name), client(kConsolePort) {}
  // The servers of a domain as the store lists them.
  std::vector<std::string> ServersIn(const std::string& domain) {
    structServerName record = Record(domain);
    record.dwServerCount = 8;
    const auto reply = client.Exchange(infohub::testing::Package(
        protocol::CMD_GET_ALL_SERVERNAME, BytesOf(&record, sizeof(record)), peer.Port()));
    std::vector<std::string> names;
    // A domain the store does not hold lists nothing.
    if (!reply || infohub::testing::HeaderOf(*reply).Result != 0) return names;
    const DWORD count = infohub::testing::HeaderOf(*reply).Count;
    for (DWORD i = 0; i < count && 28 + (i + 1) * sizeof(structServerName) <= reply->size(); ++i)
      names.emplace_back(reinterpret_cast<const char*>(reply->data() + 28 + i * 56));
    return names;
  }
  ConsolePeer peer;
  RawClient client;
};

class InfoHubNamespaceMoveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    ASSERT_EQ(m_net.error(), "");
    ASSERT_EQ(m_inFirst.error(), "");
    m_newAddress = m_net.subnet() + ".2";
    m_computer = rpc::detail::localComputerName();
    ASSERT_FALSE(m_computer.empty());
    // Both computers: fixed ports (each network is their own), every trace line.
    for (const fs::path& config :
         {platform::productConfigFile(), m_newRoot / "etc" / "vigilor.ini"}) {
      ASSERT_TRUE(platform::ensureDirectory(config.parent_path()));
      for (const auto& [section, key, value] :
           std::vector<std::tuple<const char*, const char*, std::string>>{
               {"NodeLink", "FirstConsolePort", std::to_string(kConsolePort)},
               {"NodeLink", "BroadcastAddress", m_net.subnet() + ".255"},
               {"Trace", "Mask", "0xFFFFFFFF"},
               {"Trace", "Level", "2"}}) {
        ASSERT_TRUE(platform::ini::writeString(config, section, key, value));
      }
    }
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home->setString(std::u16string_view(u"HomeDirectory"),
                                platform::toUtf16(m_service.home().string())));
  }
  void TearDown() override {
    (void)m_service.stopAndRemove();
    m_firstHub.reset();
    m_newHub.reset();
  }

  // The first computer: the scan service installed, a member of the information server beside
  // it, both running.
  void StartFirstComputer() {
    ASSERT_EQ(m_service.install(), "");
    ASSERT_NO_FATAL_FAILURE(testing::makeLocalScanServerMember(m_computer));
    // Installed beside the scan service, as a computer holding both has them.
    m_firstHub = std::make_unique<testing::ChildProgram>(
        testing::installBuildProgram(m_service.home(), "InfoHub").string(),
        std::vector<std::string>{"-debug"});
    ASSERT_TRUE(m_firstHub->waitForTcpPort(kConsolePort, 60000)) << Traces();
    ASSERT_EQ(m_service.start(), "") << Traces();
  }

  // The second computer under a name of its own, its information server and its sshd; the first
  // computer reaches the sshd under that name and trusts its key.
  void StartNewComputer() {
    m_hosts.emplace(m_net.second(), m_newAddress + " " + kNewComputer + "\n" + m_net.subnet() +
                                        ".1 " + m_computer + "\n");
    // Its own copy of the program, outside its root (which the accounts may write to): its
    // program folder is this computer's, not the build folder.
    const std::string command =
        "hostname " + std::string(kNewComputer) + " && exec " +
        testing::installBuildProgram(m_root.path() / "newcomputer-program" / "bin", "InfoHub")
            .string() +
        " -debug";
    m_newHub = std::make_unique<testing::ChildProgram>(
        kIp,
        std::vector<std::string>{"netns", "exec", m_net.second(), "/usr/bin/unshare", "-u", "--",
                                 "/bin/sh", "-c", command},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", m_newRoot.string()}});
    ASSERT_TRUE(m_newHub->waitForTcpAddress(m_newAddress, kConsolePort, 60000)) << Traces();
    // The server made its key at its start.
    ASSERT_TRUE(testing::becomes([&] { return !NewServerKey().empty(); }, std::chrono::minutes(1)))
        << Traces();
    {
      const testing::NamedNetwork second(m_net.second());
      ASSERT_EQ(second.error(), "");
      m_ssh.emplace(m_root.path() / "sshd", m_newRoot, testing::PasswordCheck::Direct,
                    m_newAddress);
    }
    ASSERT_TRUE(m_ssh->started());
    m_ssh->mapName(kNewComputer);
    m_account = m_ssh->makeAccount("vgnsmv" + std::to_string(::getpid()));
    // The far end reads the store as the account.
    ASSERT_EQ(testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_newRoot.string()}).exitCode, 0);
    const auto trusted = testing::runBuildProgram("vgremote", {"trust", kNewComputer});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
  }

  std::string NewServerKey() const {
    testing::RunOptions options;
    options.environment = {{"VIGILOR_ROOT", m_newRoot.string()}};
    const auto read = testing::runBuildProgram("vgreg", {"query", kStoreKey, "GUID"}, options);
    return read.exitCode == 0 ? read.out : std::string();
  }

  // A console of the new computer's information server (made in its network).
  std::unique_ptr<Console> NewComputerConsole(const std::string& name) {
    const testing::NamedNetwork second(m_net.second());
    EXPECT_EQ(second.error(), "");
    return std::make_unique<Console>(m_root.path(), name);
  }

  // The keyed move of the scan server in the first computer's "Default" domain: the new server
  // named and addressed, and the account that reads its key (no password: the move of the
  // other-OS form, with an IPX address of zeros).
  std::vector<BYTE> MoveRequest(const ConsolePeer& console,
                                const std::optional<std::string>& password) const {
    const structServerName domain = Record("Default");
    nodelink::structAgentAvailable newServer{};
    std::memcpy(newServer.szComputerName, kNewComputer, sizeof(kNewComputer) - 1);
    std::memcpy(newServer.szIPAddress, m_newAddress.data(), m_newAddress.size());
    std::vector<BYTE> payload = BytesOf(&domain, sizeof(domain));
    const std::vector<BYTE> named = BytesOf(&newServer, sizeof(newServer));
    payload.insert(payload.end(), named.begin(), named.end());
    if (!password) {
      payload.resize(payload.size() + 14, 0);
      return infohub::testing::ConsoleCommand(protocol::CMD_MOVE_NS_TO_ANOTHER_IS, console,
                                              {Record(m_computer)}, payload);
    }
    protocol::ServerLogonBlock logon{};
    const std::u16string user = platform::toUtf16(m_account);
    std::memcpy(logon.UserName, user.data(), user.size() * 2);
    WCHAR enciphered[common::kWideCryptTextSize] = {};
    EXPECT_GT(common::EncryptStringW(platform::toUtf16(*password).c_str(), enciphered), 0);
    std::memcpy(logon.Password, enciphered, sizeof(logon.Password) - sizeof(WCHAR));
    const std::vector<BYTE> block = BytesOf(&logon, sizeof(logon));
    payload.insert(payload.end(), block.begin(), block.end());
    return infohub::testing::ConsoleCommand(protocol::CMD_MOVE_NS_TO_ANOTHER_IS_EX, console,
                                            {Record(m_computer)}, payload);
  }

  // The first information server's own service account (0x1100B): the sshd's account.
  std::vector<BYTE> AccountRequest(const ConsolePeer& console, const std::string& password) const {
    protocol::ServiceAccountBlock block{};
    const std::u16string user = platform::toUtf16(m_account);
    std::memcpy(block.UserName, user.data(),
                std::min(user.size(), std::size(block.UserName) - 1) * sizeof(char16_t));
    WCHAR enciphered[common::kWideCryptTextSize] = {};
    EXPECT_GT(common::EncryptStringW(platform::toUtf16(password).c_str(), enciphered), 0);
    std::memcpy(block.Password, enciphered, sizeof(block.Password) - sizeof(WCHAR));
    return infohub::testing::ConsoleCommand(protocol::CMD_SET_IS_IMPERSONATE_USER, console,
                                            {Record(m_computer)}, BytesOf(&block, sizeof(block)));
  }

  std::string Traces() const {
    return "\n--- first computer ---\n" + FileTail(platform::logDir() / "trace.log") +
           "\n--- new computer ---\n" + FileTail(m_newRoot / "log" / "trace.log");
  }

  testing::TempHostRoot m_root;
  fs::path m_newRoot = m_root.path() / "newcomputer";
  testing::NamespacePair m_net{"vgnm"};
  // The test's own thread, and so every program it starts, is on the first computer.
  testing::NamedNetwork m_inFirst{m_net.first()};
  std::optional<NamespaceHosts> m_hosts;
  std::string m_newAddress;
  std::unique_ptr<testing::ChildProgram> m_newHub;
  std::optional<testing::SshServer> m_ssh;
  std::string m_account;
  testing::InstalledScanService m_service{m_root.path()};
  std::unique_ptr<testing::ChildProgram> m_firstHub;
  std::string m_computer;
};

TEST_F(InfoHubNamespaceMoveTest, AScanServerMovedToTheOtherInformationServerReportsThereOnly) {
  ASSERT_NO_FATAL_FAILURE(StartNewComputer());
  ASSERT_NO_FATAL_FAILURE(StartFirstComputer());

  Console requester(m_root.path(), "requester");
  ASSERT_EQ(requester.peer.Result(), 0u) << Traces();
  ConsolePeer watcher(m_root.path(), kConsolePort, "watcher");
  ASSERT_EQ(watcher.Result(), 0u);
  std::unique_ptr<Console> newConsole = NewComputerConsole("newconsole");
  ASSERT_EQ(newConsole->peer.Result(), 0u) << Traces();
  ASSERT_EQ(requester.ServersIn("Default"), std::vector<std::string>{m_computer});
  EXPECT_EQ(newConsole->ServersIn("Default"), std::vector<std::string>{});
  requester.client.SetReceiveWait(3 * 60 * 1000);

  // The first information server reaches other computers as its service account.
  const auto account =
      requester.client.Exchange(AccountRequest(requester.peer, testing::kTestAccountPassword));
  ASSERT_TRUE(account);
  ASSERT_EQ(infohub::testing::HeaderOf(*account).Result, 0u) << Traces();

  // The move of the other-OS form carries an IPX address where the scan server wants the new
  // server's key: refused by the scan server, which stays.
  const auto unkeyed = requester.client.Exchange(MoveRequest(requester.peer, std::nullopt));
  ASSERT_TRUE(unkeyed);
  EXPECT_EQ(infohub::testing::HeaderOf(*unkeyed).Result, err::kProductBadPairingKeyLength);
  EXPECT_EQ(requester.ServersIn("Default"), std::vector<std::string>{m_computer});

  // A wrong password reads no key: the scan server stays.
  const auto refused = requester.client.Exchange(MoveRequest(requester.peer, "wrong password"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(infohub::testing::HeaderOf(*refused).Result, err::kLogonFailure) << Traces();
  EXPECT_EQ(requester.ServersIn("Default"), std::vector<std::string>{m_computer});

  const auto moved =
      requester.client.Exchange(MoveRequest(requester.peer, testing::kTestAccountPassword));
  ASSERT_TRUE(moved);
  ASSERT_EQ(infohub::testing::HeaderOf(*moved).Result, 0u) << Traces();

  // The new server added it and told its console; the first one let it go and told the other
  // console.
  const DWORD twoRecords = 28 + 2 * sizeof(structServerName);
  const std::string added =
      newConsole->peer.WaitForEvent(protocol::CMD_EVENT_BACK_ADD_SERVER, twoRecords);
  EXPECT_TRUE(ConsolePeer::HasEvent(added, protocol::CMD_EVENT_BACK_ADD_SERVER, twoRecords))
      << added;
  const std::string deleted = watcher.WaitForEvent(protocol::CMD_EVENT_BACK_DELETE_SERVER, 140);
  EXPECT_TRUE(ConsolePeer::HasEvent(deleted, protocol::CMD_EVENT_BACK_DELETE_SERVER, 140))
      << deleted;
  EXPECT_EQ(newConsole->ServersIn("Default"), std::vector<std::string>{m_computer}) << Traces();
  EXPECT_TRUE(requester.ServersIn("Default").empty());

  // Started again, the scan server reports on-line to the new server.
  const auto stopped = testing::runBuildProgram("vgsc", {"stop", "VglrSvc"});
  ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
  ASSERT_TRUE(testing::becomes(
      [] {
        return testing::runBuildProgram("vgsc", {"query", "VglrSvc"}).out.find("STOPPED") !=
               std::string::npos;
      },
      std::chrono::minutes(2)));
  ASSERT_EQ(m_service.start(), "") << Traces();
  const DWORD oneRecord = 28 + sizeof(structServerName);
  const std::string online =
      newConsole->peer.WaitForEvent(protocol::CMD_EVENT_BACK_SERVER_ONLINE, oneRecord);
  EXPECT_TRUE(ConsolePeer::HasEvent(online, protocol::CMD_EVENT_BACK_SERVER_ONLINE, oneRecord))
      << online << Traces();
  EXPECT_TRUE(requester.ServersIn("Default").empty());
}

}  // namespace
}  // namespace vg

// The browse, move, backup-settings and program-folder commands: the network work thread over a
// scripted network and over a real smbd, and the move with a stand-in installer.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/recording_request.h"
#include "infohub/wnet_thread.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "platform/registry/local_registry.h"
#include "platform/registry/registry.h"
#include "testing/smb_server.h"

namespace vg::infohub {
namespace {

using namespace recording;
namespace cmd = protocol;
using platform::shares::NetworkEntry;

// A network of scripted levels.
class ScriptedNetwork final : public NetworkBrowser {
 public:
  // Notes the name asked for, hands over the scripted entries in order and returns the scripted
  // result. The entries are delivered even when the result is an error, and the kind of resource
  // asked for is ignored.
  DWORD Browse(DWORD, std::u16string_view name,
               const std::function<void(const NetworkEntry&)>& each) override {
    asked.push_back(std::u16string(name));
    for (const NetworkEntry& entry : entries) each(entry);
    return result;
  }
  std::vector<NetworkEntry> entries;
  DWORD result = 0;
  // Lets a test prove that a refused request did not reach the network at all.
  std::vector<std::u16string> asked;
};

// Accepts every connection and remembers them.
class AnyShares final : public ShareConnector {
 public:
  // Keeps "server\share as user" for comparison and leaves the password out, so a test has to
  // check that by another route.
  DWORD Connect(std::u16string_view server, std::u16string_view share, std::u16string_view user,
                std::u16string_view) override {
    connected.push_back(platform::toUtf8(server) + "\\" + platform::toUtf8(share) + " as " +
                        platform::toUtf8(user));
    return 0;
  }
  DWORD Cancel(std::u16string_view, std::u16string_view) override { return 0; }
  // Reports failure for any share. The moves below still succeed with this connector, so they do
  // not depend on a folder from it.
  Expected<std::u16string> Folder(std::u16string_view, std::u16string_view) override {
    return fail(err::kBadNetPath);
  }
  std::vector<std::string> connected;
};

// The work threads' services replaced for one test.
class ScopedServices {
 public:
  // Saves whatever is in force, which need not be the defaults: a second object in the same scope
  // saves the first one's services, and destruction in reverse order restores them step by step.
  // The services hold pointers and references to a test's locals, so declare this object after
  // them.
  explicit ScopedServices(const WNetServices& services) : m_saved(WNetDefaults()) {
    WNetDefaults() = services;
  }
  ~ScopedServices() { WNetDefaults() = m_saved; }

 private:
  WNetServices m_saved;
};

// The payload is an optional account block, the browse record and the number of entries wanted, in
// that order. Passing an account also changes the command to CMD_WNetEnumResource2, which tells
// the server to expect the block in front. `name` is copied without a length check and must fit
// into RemoteName's 256 characters.
std::vector<BYTE> BrowseRequest(const std::u16string& name, DWORD maxEntries,
                                DWORD netType = kNetTypeWindows,
                                const NetCredentialBlock* account = nullptr,
                                DWORD resourceType = 0) {
  NetBrowseRecord record{};
  record.NetType = netType;
  record.ResourceType = resourceType;
  std::memcpy(record.RemoteName, name.data(), name.size() * 2);
  std::vector<BYTE> payload;
  if (account != nullptr) payload = Bytes(account, sizeof(*account));
  payload = Join({payload, Bytes(&record, sizeof(record)), Word(maxEntries)});
  return testing::Package(account ? cmd::CMD_WNetEnumResource2 : cmd::CMD_WNetEnumResource,
                          payload, 4321);
}

// The user name travels as plain UTF-16 and the password in the encrypted form the server expects.
// The block starts zeroed, which ends a shorter name; both texts must fit their fields.
NetCredentialBlock Account(const std::string& user, const std::string& password) {
  NetCredentialBlock block{};
  const std::u16string wideUser = platform::toUtf16(user);
  std::memcpy(block.UserName, wideUser.data(), wideUser.size() * 2);
  const std::u16string plain = platform::toUtf16(password);
  (void)common::EncryptStringW(plain.c_str(), block.Password);
  return block;
}

// Takes the number of records from the size of the reply and not from the header's Count, since
// the two differ: a reply may carry 30 records while Count says 45. The reply must hold at least a
// header, or the unsigned subtraction wraps.
std::vector<NetBrowseRecord> Records(const Served& served) {
  std::vector<NetBrowseRecord> records((served.reply.size() - kHeader) / sizeof(NetBrowseRecord));
  std::memcpy(records.data(), served.reply.data() + kHeader, records.size() * sizeof(NetBrowseRecord));
  return records;
}

// Ends at the first zero character, or after all 256 when the name fills the field and has no
// terminator.
std::u16string Name(const NetBrowseRecord& record) {
  return std::u16string(record.RemoteName,
                        std::find(record.RemoteName, record.RemoteName + 256, u'\0'));
}

class NetworkCommandsTest : public ::testing::Test {
 protected:
  // The program folder, where a move writes its set of stores, is this test's own: without a
  // home directory it would be the build folder, which tests run side by side share.
  void SetUp() override {
    const std::filesystem::path home = m_root.path() / "home";
    std::filesystem::create_directories(home);
    auto key = OpenHomeKey();
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->setString(std::string_view("HomeDirectory"), home.string()).ok());
    // Proves that the home key took effect before a test writes or deletes anything in the program
    // folder.
    ASSERT_EQ(common_exports::ProgramFolder(), home);
  }

  // The one request object serves all packages of a test, so its `registered` and m_bStopService
  // values carry over from call to call. A test that needs them fresh makes a RecordingRequest of
  // its own.
  Served Serve(const std::vector<BYTE>& package) { return m_request.Serve(package); }

  // Built in this order and destroyed in reverse: the host root outlives everything that uses its
  // registry, and m_installed is undone before m_dataMan goes.
  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  RecordingRequest m_request;
};

TEST_F(NetworkCommandsTest, BrowseRepliesCarryMaxEntriesRecordsAndTheTotal) {
  ScriptedNetwork network;
  for (int i = 0; i < 45; ++i) {
    // The third number comes back as DisplayType. The running number at the end of the name lets
    // the test see which entry is the thirtieth.
    network.entries.push_back({1, 1, 3, u"\\\\HOST\\share" + platform::toUtf16(std::to_string(i))});
  }
  // No share connector is supplied: a browse without an account goes straight to the network.
  ScopedServices services(WNetServices{nullptr, &network, {}, {}});

  // 45 entries exist and 30 are wanted, so the reply holds the first 30, Count gives the full 45
  // and the result says that there is more. A caller can repeat the request with the total, as the
  // next one does.
  const Served first = Serve(BrowseRequest(u"\\\\HOST", 30));
  EXPECT_EQ(first.header().Command, cmd::CMD_WNetEnumResource);
  EXPECT_EQ(first.header().Result, err::kMoreData);
  EXPECT_EQ(first.header().Count, 45u);
  const auto records = Records(first);
  ASSERT_EQ(records.size(), 30u);
  EXPECT_EQ(Name(records[29]), u"\\\\HOST\\share29");
  EXPECT_EQ(records[0].NetType, kNetTypeWindows);
  EXPECT_EQ(records[0].DisplayType, 3u);

  // Asking for exactly the number that exists is a full success; err::kMoreData begins at one
  // fewer.
  const Served all = Serve(BrowseRequest(u"\\\\HOST", 45));
  EXPECT_EQ(all.header().Result, 0u);
  EXPECT_EQ(Records(all).size(), 45u);
  // The reply is sized by the number asked for and not by the number found: 50 records come back
  // for 45 entries.
  const Served roomy = Serve(BrowseRequest(u"\\\\HOST", 50));
  EXPECT_EQ(Records(roomy).size(), 50u) << "the entries after the last found stay zero";
  EXPECT_EQ(Name(Records(roomy)[45]), u"");
  EXPECT_EQ(network.asked.front(), u"\\\\HOST");
}

TEST_F(NetworkCommandsTest, BrowseRequestsThatCannotBeServed) {
  ScriptedNetwork network;
  ScopedServices services(WNetServices{nullptr, &network, {}, {}});
  std::vector<BYTE> shortRequest = BrowseRequest(u"x", 5);
  // Takes away half of the trailing four-byte entry count, so the package is complete but for its
  // last field.
  shortRequest.resize(shortRequest.size() - 2);
  const struct {
    const char* what;
    std::vector<BYTE> package;
    DWORD result;
  } cases[] = {
      {"no entries asked", BrowseRequest(u"x", 0), 0x2012040B},
      {"more than one reply holds", BrowseRequest(u"x", kMaxBrowseEntries + 1), 0x20120406},
      {"short", shortRequest, 0x20120401},
      {"another code of the group", testing::Package(0xB003, {}, 4321), 0x20120403},
      {"another code of the move group", testing::Package(0xC006, {}, 4321), 0x20120403},
  };
  for (const auto& c : cases) {
    const Served served = Serve(c.package);
    EXPECT_EQ(served.header().Result, c.result) << c.what;
    // A refusal is the bare header, with no records behind it.
    EXPECT_EQ(served.reply.size(), kHeader) << c.what;
  }
  // Must stay ahead of the requests below, which do reach the network: up to here each request was
  // turned away before browsing.
  EXPECT_TRUE(network.asked.empty());
  // The largest request that fits is answered in one package.
  const Served largest = Serve(BrowseRequest(u"x", kMaxBrowseEntries));
  // The scripted network is empty, yet the reply is at full size, because it has a record for each
  // entry asked for. That is why the limit is set on the request. 0x800000 bytes are 8 MiB.
  EXPECT_EQ(largest.header().Result, 0u);
  EXPECT_LE(largest.reply.size(), 0x800000u);

  network.result = err::kBadNetPath;
  // An error from the network is passed on unchanged in the header.
  EXPECT_EQ(Serve(BrowseRequest(u"\\\\gone", 5)).header().Result, err::kBadNetPath);

  // The same kind of request was served a moment ago, so the refusal comes from the registration
  // alone. It is the last step because m_request keeps the value.
  m_request.registered = false;
  EXPECT_EQ(Serve(BrowseRequest(u"x", 5)).header().Result, 0x20120407u);
}

TEST_F(NetworkCommandsTest, TheWorkgroupLevelListsTheDomainsOfTheScriptedNetwork) {
  // The network's top level needs NetBIOS browsing, which the loopback has not: a scripted one.
  ScriptedNetwork network;
  network.entries = {{0, 2, 1, u"WORKGROUP"}, {0, 2, 1, u"LAB"}};
  ScopedServices services(WNetServices{nullptr, &network, {}, {}});
  // An empty name asks for the top level of the network.
  const Served served = Serve(BrowseRequest(u"", 10));
  ASSERT_EQ(served.header().Count, 2u);
  EXPECT_EQ(Name(Records(served)[1]), u"LAB");
  EXPECT_EQ(Records(served)[1].DisplayType, 1u);
}

// No services are replaced here, so the requests run through the default connector and browser
// against a real server on the loopback address.
TEST_F(NetworkCommandsTest, AServerOfSmbdIsListedAfterItsAccountWasGiven) {
  std::vector<std::string> shares;
  // Names s100 to s144, 45 shares in all. With the printer the server has 46 resources, which is
  // the total expected below.
  for (int i = 0; i < 45; ++i) shares.push_back("s" + std::to_string(100 + i));
  vg::testing::SmbServer server(m_root.path() / "smb", shares, {{"laser"}, true});
  ASSERT_TRUE(server.started());
  const std::u16string name = u"\\\\127.0.0.1";

  EXPECT_EQ(Serve(BrowseRequest(name, 30)).header().Result, err::kLogonFailure)
      << "no account of its own reaches the server";
  // A wrong password must give the same result as no account, and it is tried before the right one
  // so that no earlier logon could help it.
  const NetCredentialBlock wrong = Account(server.user(), "not-the-password");
  EXPECT_EQ(Serve(BrowseRequest(name, 30, kNetTypeWindows, &wrong)).header().Result,
            err::kLogonFailure);

  const NetCredentialBlock good = Account(server.user(), vg::testing::SmbServer::password());
  const Served some = Serve(BrowseRequest(name, 30, kNetTypeWindows, &good));
  EXPECT_EQ(some.header().Command, cmd::CMD_WNetEnumResource2);
  EXPECT_EQ(some.header().Result, err::kMoreData);
  EXPECT_EQ(some.header().Count, 46u) << "45 shares and the printer";
  // 46 is the total that the shorter listing reported, so this request fits exactly and returns
  // the complete list.
  const Served all = Serve(BrowseRequest(name, 46, kNetTypeWindows, &good));
  ASSERT_EQ(all.header().Result, 0u);
  auto records = Records(all);
  ASSERT_EQ(records.size(), 46u);
  const auto printer = std::find_if(records.begin(), records.end(),
                                    [](const auto& r) { return Name(r) == u"\\\\127.0.0.1\\laser"; });
  ASSERT_NE(printer, records.end());
  // A printer carries resource type 2 and a file share type 1. The same two numbers select the
  // kind in the requests further down.
  EXPECT_EQ(printer->ResourceType, 2u);
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.ResourceType == 1 && r.DisplayType == 3; }),
            45);
  // Asked for one kind, the server lists its shares or its printer only.
  const Served disks = Serve(BrowseRequest(name, 30, kNetTypeWindows, &good, 1));
  EXPECT_EQ(disks.header().Result, err::kMoreData);
  EXPECT_EQ(disks.header().Count, 45u);
  const Served printers = Serve(BrowseRequest(name, 30, kNetTypeWindows, &good, 2));
  // One match among 30 wanted entries is a full success, and the single printer is the first
  // record.
  ASSERT_EQ(printers.header().Result, 0u);
  ASSERT_EQ(printers.header().Count, 1u);
  EXPECT_EQ(Name(Records(printers)[0]), u"\\\\127.0.0.1\\laser");
  // The connection made for the listing was cancelled: the next plain request is refused again.
  EXPECT_EQ(Serve(BrowseRequest(name, 30)).header().Result, err::kLogonFailure);
  // The other networks answer an empty list.
  const Served other = Serve(BrowseRequest(name, 5, kNetTypeNetWare, &good));
  // The account is valid here, so the empty list is due to the network type and is reported as a
  // success, not as an error.
  EXPECT_EQ(other.header().Result, 0u);
  EXPECT_EQ(other.header().Count, 0u);
}

TEST_F(NetworkCommandsTest, BackupSettingsAndTheProgramFolder) {
  const Served settings = Serve(testing::Package(cmd::CMD_GET_AGENT_BACKUP_INFO, {}, 4321));
  EXPECT_EQ(settings.header().Result, 120u) << "the store's result";
  // The settings block follows the header even though the result is not 0, so a client can read a
  // reply of fixed size in both cases.
  EXPECT_EQ(settings.reply.size(), kHeader + 1056);

  const Served folder = Serve(testing::Package(cmd::CMD_QUERY_AGENT_HOME_DIR, {}, 4321));
  ASSERT_EQ(folder.reply.size(), kHeader + 520u);
  EXPECT_EQ(folder.header().Result, 0u);
  // The folder field is 260 two-byte characters, 520 bytes, padded with zeros; the comparison
  // below cuts the text at the first zero.
  std::u16string text(260, u'\0');
  std::memcpy(text.data(), folder.reply.data() + kHeader, 520);
  EXPECT_EQ(platform::toUtf8(text.substr(0, text.find(u'\0'))),
            common_exports::ProgramFolder().string());
  // This command gets the same result as the unknown codes of the browse and move groups.
  EXPECT_EQ(Serve(testing::Package(cmd::CMD_PATTERN_DEPLOY_SUCCESS, {}, 4321)).header().Result,
            0x20120403u);
}

// Fills a zeroed block of fixed size at byte offsets. User name and password are two-byte text,
// with the password encrypted, while the target name is single-byte text. Fields that are not set
// stay zero, which also ends the shorter texts.
std::vector<BYTE> MoveRequest(const std::string& target) {
  std::vector<BYTE> move(kAgentMoveRequestSize, 0);
  // The drive letter reaches the installer as the start of the target folder, "D:".
  move[kMoveTargetDrive] = 'D';
  const std::u16string user = u"admin";
  std::memcpy(move.data() + kMoveUserName, user.data(), user.size() * 2);
  WCHAR password[kMovePasswordChars] = {};
  (void)common::EncryptStringW(u"secret", password);
  std::memcpy(move.data() + kMovePassword, password, sizeof(password));
  std::memcpy(move.data() + kMoveTarget, target.data(), target.size());
  return testing::Package(cmd::CMD_AGENT_MOVE, move, 4321);
}

TEST_F(NetworkCommandsTest, AMoveCopiesNothingWhileAnotherConsoleHoldsTheLock) {
  nodelink::structConsoleRegistration other{};
  std::strcpy(other.szComputerName, "OTHER");
  other.dwConsoleType = nodelink::kConsoleTypeInteractive;
  (void)common::EncryptStringW(u"console-pw", other.wszPassword);
  // The server's password is set to the very text the other console registers with, so that its
  // registration is accepted and it can take the lock.
  ASSERT_EQ(m_dataMan.SetAgentPassword(other.wszPassword), 0u);
  WCHAR name[64] = {};
  ASSERT_EQ(m_dataMan.Console().RegisterConsole(other, "10.0.0.9", name, 64), 0u);
  AnyShares shares;
  int setups = 0;
  // The comma expression counts the call and then returns 0, so a setup that ran by mistake would
  // look successful and be caught by the count.
  WNetServices fake{&shares, nullptr, [&](auto&&...) { return ++setups, DWORD{0}; }, {}};
  ScopedServices services(fake);
  const Served served = Serve(MoveRequest("TARGET"));
  // The lock is checked before the move touches the target: no share is connected, no installer
  // runs, and neither the moving flag nor the stop flag is left set.
  EXPECT_EQ(served.header().Result, err::kProductAgentLockRefused);
  EXPECT_EQ(setups, 0);
  EXPECT_TRUE(shares.connected.empty());
  EXPECT_FALSE(CRpcServerThread::s_agentMoving);
  EXPECT_EQ(m_request.m_bStopService, 0u);
}

TEST_F(NetworkCommandsTest, ASuccessfulMoveInstallsOnTheTargetAndLeavesTheStopFlag) {
  AnyShares shares;
  std::vector<std::pair<std::u16string, DWORD>> progress;
  std::vector<std::string> filesDuringSetup;
  std::u16string targetFolder;
  std::u16string password;
  WNetServices fake{
      &shares, nullptr,
      [&](const std::filesystem::path& folder, const std::string& target,
          const std::u16string& toFolder, const std::u16string&, const std::u16string& plain,
          DWORD, const RemoteSetupProgress& report) -> DWORD {
        // Runs while the installation is in progress, the one time at which the stores' files can
        // be seen: they are written before the installer is called and deleted after it returns.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string file = entry.path().filename().string();
          if (file.rfind("Initial", 0) == 0) filesDuringSetup.push_back(file);
        }
        EXPECT_EQ(target, "TARGET");
        targetFolder = toFolder;
        password = plain;
        // Both reports must come out of the progress callback in the same order, addressed to the
        // console whose callback port, 4321, was in the package.
        report(u"copying", 40);
        report(u"done", 100);
        return 0;
      },
      [&](const ConsoleRecord& console, std::u16string_view text, DWORD percent) {
        EXPECT_EQ(console.CallbackPort, 4321u);
        progress.emplace_back(std::u16string(text), percent);
      }};
  ScopedServices services(fake);
  const Served served = Serve(MoveRequest("TARGET"));
  EXPECT_EQ(served.header().Command, cmd::CMD_AGENT_MOVE);
  EXPECT_EQ(served.header().Result, 0u);
  EXPECT_EQ(m_request.m_bStopService, 1u) << "the uninstaller starts after the reply";
  EXPECT_TRUE(CRpcServerThread::s_agentMoving);
  // The flag is static and stays set after a successful move, because the service is about to
  // stop. It is cleared by hand so that the next move in this process starts clean.
  CRpcServerThread::s_agentMoving = false;
  EXPECT_EQ(filesDuringSetup.size(), 5u) << "the stores' set was there for the installer";
  for (const auto& entry : std::filesystem::directory_iterator(common_exports::ProgramFolder())) {
    EXPECT_NE(entry.path().filename().string().rfind("Initial", 0), 0u) << "deleted again";
  }
  // The package held the password encrypted; the installer receives it as plain text.
  EXPECT_EQ(password, u"secret");
  EXPECT_EQ(targetFolder.substr(0, 2), u"D:");
  ASSERT_EQ(shares.connected.size(), 1u);
  // One connection was made, to the target's IPC$ share, under the account from the request.
  EXPECT_EQ(shares.connected[0], "TARGET\\IPC$ as admin");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].second, 100u);

  // A failed installation clears the moving flag and leaves the service running.
  RecordingRequest again;
  // Copies the working services and replaces the installer alone, so the failure can have no other
  // cause. A fresh request object is used because m_request already has its stop flag set.
  WNetServices failing = fake;
  failing.remoteSetup = [](auto&&...) { return DWORD{1326}; };
  ScopedServices failed(failing);
  // The installer's code is returned to the console unchanged.
  EXPECT_EQ(again.Serve(MoveRequest("TARGET")).header().Result, 1326u);
  EXPECT_EQ(again.m_bStopService, 0u);
  EXPECT_FALSE(CRpcServerThread::s_agentMoving);
}

// The target's registry, reached through the remote key store (here a second store file): this
// server's name, port and password and the console that asked; the installation follows.
TEST_F(NetworkCommandsTest, AMoveWritesTheTargetsRegistryBeforeItsInstallation) {
  auto home = OpenHomeKey();
  ASSERT_TRUE(home.ok());
  auto agent = home->createSubkey(std::u16string_view(u"Agent"));
  ASSERT_TRUE(agent.ok());
  // This server's name and port, stored under its own Agent key, must reappear on the target as
  // DependAgentName and DependAgentPort.
  ASSERT_TRUE(agent->key.setString(std::u16string_view(u"AgentName"), u"IS-OLD").ok());
  ASSERT_TRUE(agent->key.setDword(std::u16string_view(u"LC"), 5007).ok());
  // The encrypted text itself is kept for the comparison further down: the target must receive
  // exactly these characters, not a new encryption of the password.
  WCHAR stored[common::kWideCryptTextSize] = {};
  ASSERT_NE(common::EncryptStringW(u"console-pw", stored), 0);
  ASSERT_EQ(m_dataMan.SetAgentPassword(stored), 0u);

  // A store file apart from this machine's registry, so a value found in it can only have been
  // written through the remote connection.
  auto target = std::make_shared<platform::LocalRegistry>(m_root.path() / "target.db");
  std::vector<std::u16string> asked;
  // The connector is set for the whole process. It hands out the second store for any host and
  // notes which hosts were asked for.
  platform::setRemoteRegistryConnector(
      [&](std::u16string_view host) -> Expected<std::shared_ptr<platform::RegistryBackend>> {
        asked.emplace_back(host);
        return std::shared_ptr<platform::RegistryBackend>(target);
      });
  AnyShares shares;
  bool installedAfter = false;
  // The same key path as on this server, with Agent below the home key, but looked up in the
  // target's store.
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\Agent";
  WNetServices fake{&shares, nullptr,
                    [&](auto&&...) {
                      // Opens the key from within the installer call, which proves the order: a
                      // key written after the installation would not be found yet.
                      installedAfter =
                          target->openKey(target->rootId(platform::RootKey::LocalMachine), path).ok();
                      return DWORD{0};
                    },
                    {}};
  ScopedServices services(fake);
  const Served served = Serve(MoveRequest("TARGET"));
  // Taken out as soon as the move is done, since the lambda refers to local variables of this test
  // and the connector would outlive them.
  platform::setRemoteRegistryConnector({});
  // Cleared ahead of the checks, because a failing ASSERT leaves the test at once and would pass
  // the flag on to the next one.
  CRpcServerThread::s_agentMoving = false;
  EXPECT_EQ(served.header().Result, 0u);
  EXPECT_EQ(asked, std::vector<std::u16string>{u"TARGET"});
  EXPECT_TRUE(installedAfter);
  // Read back through a connection to the same store.
  platform::setRemoteRegistryConnector(
      [&](std::u16string_view) -> Expected<std::shared_ptr<platform::RegistryBackend>> {
        return std::shared_ptr<platform::RegistryBackend>(target);
      });
  auto machine = platform::connectRegistry(u"TARGET", platform::RootKey::LocalMachine);
  ASSERT_TRUE(machine.ok());
  auto written = machine->openSubkey(std::u16string_view(path));
  // Reset before the assertion for the same reason: a return at that point would leave a connector
  // with dangling references.
  platform::setRemoteRegistryConnector({});
  ASSERT_TRUE(written.ok());
  // Each fallback differs from the value expected, so a missing value fails the comparison instead
  // of passing unnoticed.
  EXPECT_EQ(written->dwordValue(std::u16string_view(u"Initial")).valueOr(0), 1u);
  EXPECT_EQ(written->stringValue(std::u16string_view(u"DependAgentName")).valueOr(u""), u"IS-OLD");
  EXPECT_EQ(written->dwordValue(std::u16string_view(u"DependAgentPort")).valueOr(0), 5007u);
  EXPECT_EQ(written->stringValue(std::u16string_view(u"AgentPassword")).valueOr(u""),
            std::u16string(stored));
  EXPECT_TRUE(written->stringValue(std::u16string_view(u"Console")).ok());

  // A target whose registry cannot be reached is still installed.
  RecordingRequest again;
  int installs = 0;
  // No connector is set any more, so the registry of ELSEWHERE is out of reach. Writing it is a
  // help to the installation and not a condition: the setup still runs once and the move reports
  // success.
  WNetServices unreachable{&shares, nullptr, [&](auto&&...) { return ++installs, DWORD{0}; }, {}};
  ScopedServices second(unreachable);
  EXPECT_EQ(again.Serve(MoveRequest("ELSEWHERE")).header().Result, 0u);
  EXPECT_EQ(installs, 1);
  CRpcServerThread::s_agentMoving = false;
}

}  // namespace
}  // namespace vg::infohub

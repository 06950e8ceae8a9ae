// The information server's relay with real peers: scan servers (GdRpcSrv with the engine
// stand-in) in processes of their own on loopback addresses of their own, all on the scan-server
// port, the scan service installed on the test's host root for a task's real scan, and NodeLink
// consoles in processes of their own; the InfoHub library runs in the test.
#include <algorithm>
#include <future>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/update_command_line.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"

#include "infohub/console_context.h"
#include "infohub/common_exports.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manage.h"
#include "infohub/data/information_server_store.h"
#include "infohub/data/patch_wave_thread.h"
#include "infohub/data/tests/scheduled_duplication.h"
#include "infohub/hot_fix.h"
#include "infohub/info_hub.h"
#include "infohub/product_report.h"
#include "infohub/request_object.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/scan_fan_out.h"
#include "infohub/server_connection.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/hot_fix_support.h"
#include "infohub/tests/other_os_support.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/drives.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "platform/sync/named_objects.h"
#include "platform/rpc/runtime/transport.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/rpc_func_num.h"
#include "rpc/tests/rpc_test_support.h"
#include "tests/integration/installed_scan_service.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/code_signing.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace vg::infohub {
namespace {

using testing::ConsolePeer;

constexpr DWORD kGetRealTimeSettings = 0x30003;
constexpr DWORD kRealTimeRecordBytes = 1640;

structServerName Target(const std::string& name) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  record.ServerType = kServerTypeWindows;
  return record;
}

// A scan server in a process of its own, with a host root of its own, on `address`: the real
// one (GdRpcSrv with the engine stand-in), or the scripted one that only answers scan now. The
// real one reports to the information server of this test, which holds `agentKey`.
class ScanServer {
 public:
  ScanServer(const std::filesystem::path& root, const std::string& address, std::uint16_t port,
             const std::string& key, const std::string& agentKey, bool scripted = false,
             const std::string& hostName = "")
      : m_address(address), m_port(port) {
    std::filesystem::create_directories(root / "home");
    // The information server runs on this computer, so a scan server reaches it by this
    // computer's name on its local endpoint: the same one seen from the scan server's host root.
    // Its address (127.0.0.1) is another host's to a root that listens on an address of its own:
    // that is reached over TCP, at this information server's event-back port.
    const auto config =
        root / std::filesystem::relative(platform::productConfigFile(), platform::hostRoot());
    std::filesystem::create_directories(config.parent_path());
    EXPECT_TRUE(platform::ini::writeString(
        config, "RpcPorts", "3628",
        platform::ini::readString(platform::productConfigFile(), "RpcPorts", "3628", "")));
    const auto agentEndpoint =
        platform::rpc::localEndpointPath(platform::rpc::Protseq::Local, u"AgentRPC").value();
    const auto seenFromHost = root / std::filesystem::relative(agentEndpoint, platform::hostRoot());
    std::filesystem::create_directories(seenFromHost.parent_path());
    std::filesystem::create_symlink(agentEndpoint, seenFromHost);
    // The server's home (its log among others) lies in its own host root.
    const auto home =
        vg::testing::runBuildProgram("vgreg",
                                     {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion",
                                      "HomeDirectory", "REG_SZ", (root / "home").string()},
                                     {.environment = {{"VIGILOR_ROOT", root.string()}}});
    EXPECT_EQ(home.exitCode, 0) << home.err;
    std::vector<std::string> arguments{address, std::to_string(port), key};
    if (!scripted)
      arguments.insert(arguments.end(),
                       {(vg::testing::buildBinDir() / "engine-double" / "libEngCore.so").string(),
                        agentKey, "127.0.0.1"});
    const std::string program = scripted ? "vg_infohub_fake_scan_server" : "vg_infohub_scan_server";
    if (!hostName.empty()) {
      // A computer of its own: its host name (in a UTS namespace of its own) is the name under
      // which it reports to this information server, which it reaches over TCP.
      arguments.insert(arguments.begin(),
                       {"--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"", hostName,
                        (vg::testing::buildBinDir() / program).string()});
    }
    m_program = std::make_unique<vg::testing::ChildProgram>(
        hostName.empty() ? program : std::string("/usr/bin/unshare"), arguments,
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", root.string()}});
  }
  bool Ready() { return m_program->waitForTcpAddress(m_address, m_port); }
  void Stop() { (void)m_program->stop(); }

 private:
  std::string m_address;
  std::uint16_t m_port;
  std::unique_ptr<vg::testing::ChildProgram> m_program;
};

// A request object over a target list of the test's making.
class FanOutRequest : public CReqObject {
 public:
  FanOutRequest() : CReqObject(nodelink::kInvalidSocketHandle) { m_pReply = &m_reply; }
  void SetTargets(std::vector<structServerName> targets) { m_TargetServers = std::move(targets); }
  ReplyBuffer m_reply;
};

// This information server's event-back server, serving for the length of a test.
class ServingEventBack {
 public:
  ServingEventBack() : m_thread(ServiceStopEvent()), m_started(CRpcServerThread::RpcServerStart()) {}
  ~ServingEventBack() { (void)NvRpcServerStop(); }
  ServingEventBack(const ServingEventBack&) = delete;
  ServingEventBack& operator=(const ServingEventBack&) = delete;
  DWORD Started() const { return m_started; }

 private:
  CRpcServerThread m_thread;
  DWORD m_started;
};

class InfoHubRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint16_t port = vg::testing::freeTcpPort();
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                           std::to_string(port)));
    // The consoles' callback listeners start from a free port, away from other tests'.
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort",
                                           std::to_string(vg::testing::freeTcpPort())));
    // This information server's key and event-back port (served by the tests that need it).
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "3628",
                                           std::to_string(vg::testing::freeTcpPort())));
    ASSERT_TRUE(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                    .value()
                    .createSubkey("InformationServer")
                    .ok());
    auto agentKey = common_exports::GenerateKey();
    ASSERT_TRUE(agentKey.ok());
    ASSERT_EQ(common_exports::SetLocalISKey(*agentKey), 0u);
    CRpcServerThread::LoadLocalKey();
    const char* names[] = {"SCAN1", "SCAN2", "SCAN3", "SCRIPTED"};
    for (int i = 0; i < 4; ++i) {
      const std::string address = testing::UniqueLoopbackAddress();
      const std::string key = std::string(31, static_cast<char>('A' + i)) + "0";
      m_resolver.alias(names[i], address);
      m_addresses.push_back(address);
      StoreKey(names[i], key);
      // SCAN1 runs under this computer's host name (the tests that stand it for this computer
      // alias that name to it, with its key); SCAN2 and SCAN3 under names of their own, as on
      // computers of their own: a second server reporting under this computer's name would take
      // that name's key.
      m_servers.push_back(std::make_unique<ScanServer>(
          m_root.path() / ("host-" + std::string(names[i])), address, port, key, *agentKey,
          i == 3, i == 1 || i == 2 ? std::string(names[i]) : std::string()));
    }
    for (auto& server : m_servers) ASSERT_TRUE(server->Ready());
    ASSERT_EQ(m_dataMan.SetAgentPassword(u"secret"), 0u);
    ASSERT_EQ(m_hub.Start(vg::testing::freeTcpPort()), 0u);
    ServiceStopEvent()->reset();
  }
  void TearDown() override { m_hub.Stop(); }

  // The processor architecture this computer reports (the hot fix's 64-bit rule).
  static void SetArchitecture(const char* value) {
    auto environment = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"));
    ASSERT_TRUE(environment.ok());
    ASSERT_TRUE(environment->key.setString(std::string_view("PROCESSOR_ARCHITECTURE"), value).ok());
  }
  // Where this information server keeps a managed server's key.
  static void StoreKey(const std::string& server, const std::string& key) {
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey).value();
    auto entry = home.createSubkey("InformationServer\\DOMAIN1\\" + server + "-0").value();
    ASSERT_TRUE(entry.key.setString("NS_GUID", rpc::detail::encipherKeyText(key)));
  }

  // Waits until each of `names` has come on-line here (its identity stored with its entry). A
  // server serving its reports pairs with a fresh key when it comes on-line (within a few
  // seconds of the event-back server's start): no request of the test may be under way then.
  static void WaitUntilOnLine(const std::vector<std::string>& names) {
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey).value();
    for (const std::string& name : names) {
      EXPECT_TRUE(vg::testing::becomes(
          [&] {
            auto entry = home.openSubkey("InformationServer\\DOMAIN1\\" + name + "-0");
            return entry.ok() && entry->value(std::u16string_view(u"NS_ID")).ok();
          },
          std::chrono::minutes(3)))
          << name;
    }
  }

  // `to` is the same server as `from`, under another name: the key it paired with under `from`.
  static void ShareKey(const std::string& from, const std::string& to) {
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey).value();
    auto source = home.openSubkey("InformationServer\\DOMAIN1\\" + from + "-0");
    ASSERT_TRUE(source.ok());
    auto key = source->stringValue(std::string_view("NS_GUID"));
    ASSERT_TRUE(key.ok());
    auto target = home.createSubkey("InformationServer\\DOMAIN1\\" + to + "-0").value();
    ASSERT_TRUE(target.key.setString("NS_GUID", *key));
  }

  // This computer's name, resolved to `address` (the scan server standing for this computer's
  // own), whose key `key` this information server holds under that name too.
  std::string AliasThisComputer(const std::string& address, const std::string& key) {
    const std::string computer = platform::computerName().valueOr("");
    EXPECT_FALSE(computer.empty());
    m_resolver.alias(computer, address);
    StoreKey(computer, key);
    return computer;
  }
  // Installs and starts the scan service on the test's host root, listening on a loopback
  // address of its own beside the other scan servers (the same scan-server port): its address
  // ("" when it did not start).
  std::string StartInstalledService(vg::testing::InstalledScanService& service) {
    const std::string address = testing::UniqueLoopbackAddress();
    EXPECT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                           "ListenAddress", address));
    const std::string started = service.installAndStart();
    EXPECT_EQ(started, "");
    return started.empty() ? address : std::string();
  }
  // The information server's home (its "VglrShare" among others) in the test's root.
  std::filesystem::path UseInformationServerHome() {
    const auto home = m_root.path() / "is-home";
    std::filesystem::create_directories(home);
    EXPECT_TRUE(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                    .value()
                    .setString(std::string_view("HomeDirectory"), home.string())
                    .ok());
    return home;
  }
  // The test update set served by python's http.server: its address ("" when it did not start).
  std::string ServeUpdateSet() {
    const auto set = m_root.path() / "set";
    const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string url;
    m_web = vg::testing::serveOverHttp(set, url);
    return made.exitCode == 0 ? url : std::string();
  }

  std::shared_ptr<ConsoleContext> ContextOf(const ConsolePeer& console) {
    CConsoleInfo* info = nullptr;
    EXPECT_TRUE(m_dataMan.Console().FindConsoleInfo("127.0.0.1", console.Port(), &info));
    return info != nullptr ? info->Context() : nullptr;
  }

  vg::testing::TempHostRoot m_root;
  rpc::testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  std::vector<std::unique_ptr<ScanServer>> m_servers;
  std::vector<std::string> m_addresses;
  std::unique_ptr<vg::testing::ChildProgram> m_web;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  CInfoHub m_hub;
};

TEST_F(InfoHubRelayTest, AConsolesContextRelaysToScanServersOnOneConnectionEach) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  auto context = ContextOf(console);
  ASSERT_TRUE(context);

  std::shared_ptr<CConnectClient> before;
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"SCAN1", "SCAN2"}) {
      std::vector<BYTE> settings(kRealTimeRecordBytes);
      EXPECT_EQ(context->SendCommand(Target(name), kGetRealTimeSettings, settings.data(),
                                     kRealTimeRecordBytes),
                0u)
          << name;
    }
    std::shared_ptr<CConnectClient> cached;
    ASSERT_EQ(context->GetConnectClient("SCAN1", kServerTypeWindows, &cached), 0u);
    (void)context->DelConnectClient(cached, false);
    if (round == 0) before = cached;
    EXPECT_EQ(cached, before);
  }
  EXPECT_EQ(context->CachedCount(), 2u);

  // Opening a folder is refused (access denied): retried once on a fresh connection, and the
  // cached one is dropped.
  rpc::RPCPARAM_OS_CreateFile open{};
  std::memcpy(open.szFileName, u"/tmp", 10);
  open.dwDesiredAccess = 0x80000000u;
  open.dwCreationDisposition = 3;
  EXPECT_EQ(context->SendCommand(Target("SCAN1"), rpc::RPCFN_OS_CreateFile,
                                 reinterpret_cast<BYTE*>(&open), sizeof(open)),
            err::kAccessDenied);
  EXPECT_EQ(context->CachedCount(), 1u);

  // A server that stopped: the RPC error, and its connection is dropped.
  m_servers[1]->Stop();
  std::vector<BYTE> settings(kRealTimeRecordBytes);
  const DWORD stopped = context->SendCommand(Target("SCAN2"), kGetRealTimeSettings, settings.data(),
                                             kRealTimeRecordBytes);
  EXPECT_GE(stopped, 1700u) << stopped;
  EXPECT_LE(stopped, 1913u) << stopped;
  EXPECT_EQ(context->CachedCount(), 0u);
  EXPECT_EQ(context->SendCommand(Target("SCAN2"), kGetRealTimeSettings, settings.data(),
                                 kRealTimeRecordBytes),
            err::kRpcServerUnavailable);
}

TEST_F(InfoHubRelayTest, ScanNowOnThreeServersGivesThreeBlocksAndTheStoppedServersError) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  CConsoleInfo* info = nullptr;
  ASSERT_TRUE(m_dataMan.Console().FindConsoleInfo("127.0.0.1", console.Port(), &info));
  EXPECT_TRUE(HoldsPairingKey("SCAN1"));
  EXPECT_FALSE(HoldsPairingKey("SCAN9"));
  m_servers[2]->Stop();

  // The real scan server, the scripted one (another implementation of the same request), and
  // the one that stopped.
  FanOutRequest request;
  request.SetTargets({Target("SCAN1"), Target("SCRIPTED"), Target("SCAN3")});
  const structCommandHeader header{
      nodelink::CMD_CHECK_ID, protocol::CMD_PERFORM_SCAN_NOW, 0, 3, 0, console.Port(), 0};
  ASSERT_EQ(request.RunOnServers(header, *info), 0u);
  const auto& reply = request.m_reply.bytes;
  ASSERT_EQ(request.m_reply.length, 28u + 3 * 64);
  DWORD count = 0;
  std::memcpy(&count, reply.data() + 12, 4);
  EXPECT_EQ(count, 3u);
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = 28 + 64 * static_cast<std::size_t>(i);
    DWORD result = 0;
    DWORD handle = 0;
    std::memcpy(&result, reply.data() + at + 56, 4);
    std::memcpy(&handle, reply.data() + at + 60, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + at)),
              i == 1 ? std::string("SCRIPTED") : "SCAN" + std::to_string(i + 1));
    if (i < 2) {
      EXPECT_EQ(result, 0u) << i;
      EXPECT_NE(handle, 0u) << i;  // the new scan's handle
    } else {
      EXPECT_EQ(result, err::kRpcServerUnavailable);
    }
  }
}

// User information travels to the server through the console's session with the console's own
// code; the server records each request (the scripted server) and its answer comes back.
TEST_F(InfoHubRelayTest, UserInformationBlocksReachTheServerWithTheConsolesCodeAndComeBack) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  std::vector<BYTE> block(268);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i + 1);
  std::string blockHex;
  for (BYTE byte : block) blockHex += platform::formatNarrow("%02X", byte);
  for (DWORD code : {protocol::CMD_USER_INFO_OPEN, protocol::CMD_READ_USER_INFO}) {
    const auto reply = client.Exchange(ConsoleCommand(code, console, {Target("SCRIPTED")}, block));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(testing::HeaderOf(*reply).Result, 0u) << code;
    ASSERT_EQ(reply->size(), 28u + 268) << code;
    EXPECT_EQ((*reply)[28], 0xEE) << "the server's answer";
    EXPECT_EQ((*reply)[28 + 267], block[267]);
  }
  const auto opened = client.Exchange(
      ConsoleCommand(protocol::CMD_OPEN_USER_INFO, console, {Target("SCRIPTED")}, std::vector<BYTE>{7, 0, 0, 0}));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(testing::HeaderOf(*opened).Result, 0u);
  EXPECT_EQ(opened->size(), 28u);

  std::ifstream recorded(m_root.path() / "host-SCRIPTED" / "user_info.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(recorded, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "11111001 268 " + blockHex);
  EXPECT_EQ(lines[1], "11111003 268 " + blockHex);
  EXPECT_EQ(lines[2], "11111002 4 07000000");
}

TEST_F(InfoHubRelayTest, ABroadcastOfARequestReachesTheOtherConsolesButNotTheRequester) {
  ConsolePeer requester(m_root.path(), m_hub.Port(), "requester");
  ConsolePeer first(m_root.path(), m_hub.Port(), "first");
  ConsolePeer second(m_root.path(), m_hub.Port(), "second");
  for (const ConsolePeer* console : {&requester, &first, &second}) ASSERT_EQ(console->Result(), 0u);

  std::vector<BYTE> package(28 + 56, 0);
  std::memcpy(package.data() + 28, "DOMAIN2", 7);
  CReqObject request(nodelink::kInvalidSocketHandle);
  ASSERT_EQ(
      request.BroadcastInfo(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, "127.0.0.1", requester.Port(),
                            package.data(), static_cast<DWORD>(package.size())),
      1);
  using protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN;
  using protocol::CMD_EVENT_BACK_CREATE_DOMAIN;
  for (ConsolePeer* other : {&first, &second}) {
    EXPECT_TRUE(ConsolePeer::HasEvent(other->WaitForEvent(CMD_EVENT_BACK_CREATE_DOMAIN, 84),
                                      CMD_EVENT_BACK_CREATE_DOMAIN, 84));
  }
  // The shutdown goes to all, after the event above.
  m_hub.Stop();
  const std::string toRequester = requester.WaitForEvent(CMD_EVENT_BACK_AGENT_SHUTDOWN, 28);
  EXPECT_TRUE(ConsolePeer::HasEvent(toRequester, CMD_EVENT_BACK_AGENT_SHUTDOWN, 28));
  EXPECT_FALSE(ConsolePeer::HasEvent(toRequester, CMD_EVENT_BACK_CREATE_DOMAIN, 84));
}

std::vector<BYTE> Word(DWORD value) {
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

DWORD WordAt(const std::vector<BYTE>& bytes, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST_F(InfoHubRelayTest, AConsoleReadsAndWritesSettingsOfManyServersThroughTheInformationServer) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  const std::string otherOsAddress = testing::UniqueLoopbackAddress();
  m_resolver.alias("NWSRV", otherOsAddress);
  testing::FakeOtherOsServer otherOs(otherOsAddress, kOtherOsDefaultPort);
  ASSERT_TRUE(otherOs.Started());
  m_servers[2]->Stop();
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  auto exchange = [&](const std::vector<BYTE>& package) {
    auto reply = client.Exchange(package);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(std::vector<BYTE>(28, 0));
  };

  // Read once from the first target, written to three: the stopped one is the one failure.
  const auto settings = exchange(
      ConsoleCommand(protocol::CMD_GET_REALTIME_SCAN, console, {Target("SCAN1"), Target("SCAN2")}));
  ASSERT_EQ(settings.size(), 28u + kRealTimeRecordBytes);
  EXPECT_EQ(testing::HeaderOf(settings).Result, 0u);
  EXPECT_EQ(testing::HeaderOf(settings).Count, 1u);
  const std::vector<BYTE> record(settings.begin() + 28, settings.end());
  const auto set =
      exchange(ConsoleCommand(protocol::CMD_SET_REALTIME_SCAN, console,
                              {Target("SCAN1"), Target("SCAN3"), Target("SCAN2")}, record));
  ASSERT_EQ(set.size(), 28u + 56);
  EXPECT_EQ(testing::HeaderOf(set).Count, 1u);
  EXPECT_EQ(testing::HeaderOf(set).Result, err::kRpcServerUnavailable);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.data() + 28)), "SCAN3");
  EXPECT_EQ(WordAt(set, 28 + 52), err::kRpcServerUnavailable);

  // An other-OS server: the extended record is its 1640 bytes and 68 zero bytes; it has no
  // spyware threshold, so nothing is asked of it.
  structServerName nw = Target("NWSRV");
  nw.ServerType = kServerTypeOtherOsTcp;
  const auto extended = exchange(ConsoleCommand(protocol::CMD_GET_REALTIME_SCAN_EX, console, {nw}));
  ASSERT_EQ(extended.size(), 28u + 1708);
  EXPECT_EQ(testing::HeaderOf(extended).Result, 0u);
  EXPECT_EQ(WordAt(extended, 28), 0xC0DEu);  // the fake server's mark
  EXPECT_EQ(std::vector<BYTE>(extended.end() - 68, extended.end()), std::vector<BYTE>(68, 0));
  EXPECT_EQ(otherOs.Requests(0x30003), 1);
  const auto days =
      exchange(ConsoleCommand(protocol::CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS, console, {nw}));
  ASSERT_EQ(days.size(), 28u + 4);
  EXPECT_EQ(WordAt(days, 28), 7u);
  EXPECT_EQ(otherOs.Requests(0x30057), 0);

  // The information server itself, named in any letter case: answered here, not relayed.
  structServerName self = Target(platform::toLower(platform::computerName().valueOr("")));
  self.ServerType = kServerTypeInformationServer;
  const auto status =
      exchange(ConsoleCommand(protocol::CMD_GET_SERVER_STATUS_INFO, console, {self}));
  ASSERT_EQ(status.size(), 28u + 1368);
  EXPECT_EQ(testing::HeaderOf(status).Result, 0u);
  EXPECT_EQ(WordAt(status, 28 + 1168), 1200u);
  const auto pager =
      exchange(ConsoleCommand(protocol::CMD_GET_NOTIFY_PAGER_CONFIG, console, {self}));
  EXPECT_EQ(testing::HeaderOf(pager).Result, 120u);  // the profile store of this test's data

  // The event log of a scan server, and a log request with Count 3 and one record.
  std::vector<BYTE> query(160, 0);
  auto first = ConsoleCommand(protocol::CMD_GET_FIRST_EVENT_LOG, console, {Target("SCAN1")}, query);
  const DWORD three = 3;
  std::memcpy(first.data() + offsetof(structCommandHeader, Count), &three, 4);
  const auto events = exchange(first);
  EXPECT_EQ(events.size(), 28u + 160);
}

// Scan now from a console starts a scan on each server; each scan's progress comes back to that
// console through this information server's event-back server. The engine stand-in's scans make
// no progress of their own: ending them sends their last report.
TEST_F(InfoHubRelayTest, ScanNowFromAConsoleStartsAScanOnEachServerAndItsProgressReachesTheConsole) {
  ServingEventBack eventBack;
  ASSERT_EQ(eventBack.Started(), 0u);
  WaitUntilOnLine({"SCAN2", "SCAN3"});
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  const auto reply = client.Exchange(
      ConsoleCommand(protocol::CMD_PERFORM_SCAN_NOW, console, {Target("SCAN1"), Target("SCAN2")}));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 28u + 2 * 64);
  std::vector<DWORD> handles;
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = 28 + 64 * static_cast<std::size_t>(i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + at)),
              "SCAN" + std::to_string(i + 1));
    EXPECT_EQ(WordAt(*reply, at + 56), 0u) << i;
    handles.push_back(WordAt(*reply, at + 60));  // the new scan's handle
    ASSERT_NE(handles.back(), 0u) << i;
  }

  for (int i = 0; i < 2; ++i) {
    const auto ended = client.Exchange(ConsoleCommand(protocol::CMD_TERMINATE_SCAN_NOW, console,
                                                      {Target("SCAN" + std::to_string(i + 1))},
                                                      Word(handles[static_cast<std::size_t>(i)])));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(testing::HeaderOf(*ended).Result, 0u) << i;
  }
  // Each scan server reports under its computer's name: SCAN1 runs under this computer's.
  const std::string names[] = {platform::computerName().valueOr(""), "SCAN2"};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < handles.size(); ++i)
    expected.push_back("scan " + names[i] + " " + std::to_string(handles[i]));
  const auto reported = [&](const std::string& events) {
    std::size_t found = 0;
    for (const auto& line : vg::testing::outputLines(events))
      if (std::find(expected.begin(), expected.end(), line) != expected.end()) ++found;
    return found;
  };
  const std::string events = testing::WaitForFileText(
      m_root.path() / "console.events",
      [&](const std::string& text) { return reported(text) >= expected.size(); });
  EXPECT_EQ(reported(events), expected.size()) << events;
  EXPECT_TRUE(ConsolePeer::HasEvent(events, protocol::CMD_EVENT_BACK_SCAN_STATUS_UPDATE,
                                    28 + sizeof(protocol::EventScanStatusPayload)))
      << events;
}

TEST_F(InfoHubRelayTest, AConsolePagesAScanServersInfectionLogThirtyAtATime) {
  // 31 infections of the test file in the log of SCAN1's host.
  const auto host = m_root.path() / "host-SCAN1";
  const auto logged = vg::testing::runBuildProgram(
      "logstore_peer", {"infections", "31"}, {.environment = {{"VIGILOR_ROOT", host.string()}}});
  ASSERT_EQ(logged.exitCode, 0) << logged.err;
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());

  // The first infection, then pages of 30 until the log ends.
  std::vector<BYTE> query(752, 0);
  const DWORD to = 0x7FFFFFFF;
  const WORD allEvents = 0xFFFF;
  std::memcpy(query.data() + 12, &to, 4);
  std::memcpy(query.data() + 16, &allEvents, 2);
  const auto first = client.Exchange(
      ConsoleCommand(protocol::CMD_GET_FIRST_INFECTION_LOG, console, {Target("SCAN1")}, query));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 28u + 752);
  ASSERT_EQ(testing::HeaderOf(*first).Result, 0u);
  std::vector<std::string> paths{reinterpret_cast<const char*>(first->data() + 28 + 8 + 220)};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data() + 28 + 8 + 52)),
            "Eicar-Test-File");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data() + 28 + 8 + 10)), "root");
  for (int page = 0; page < 3; ++page) {
    const auto next = client.Exchange(ConsoleCommand(protocol::CMD_FIND_NEXT_30_INFECTIONLOG,
                                                     console, {Target("SCAN1")}, Word(0)));
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->size(), 28u + 22328);
    const DWORD count = WordAt(*next, 28 + 4);
    for (DWORD i = 0; i < count; ++i)
      paths.emplace_back(reinterpret_cast<const char*>(next->data() + 28 + 8 + i * 744 + 220));
    if (count < 30) break;
  }
  ASSERT_EQ(paths.size(), 31u);
  EXPECT_EQ(paths.front(), "/srv/share/eicar-0.com");
  EXPECT_EQ(paths.back(), "/srv/share/eicar-30.com");

  // The table as an independent dBASE reader sees it holds the same rows.
  std::filesystem::path table;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host))
    if (entry.path().filename() == "VglrLog.dbf") table = entry.path();
  ASSERT_FALSE(table.empty());
  const auto read = vg::testing::runPython(R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1'):
    if row['CA'] == 16:
        print(text(row['VN']), text(row['FP']))
)",
                                           {table.string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const auto lines = vg::testing::outputLines(read.out);
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines.back(), "Eicar-Test-File " + paths.back());
}

// A console keeps the tree with the scan service installed on this computer: it makes domains,
// adds the server by its pairing key, moves it, reads its information, gives it a task that scans
// a folder with the test virus and runs it, pages this server's own log and deletes the server,
// while another console sees every change and the requester none.
TEST_F(InfoHubRelayTest, AConsoleKeepsTheTreeAndRunsATaskWhileAnotherConsoleSeesEveryChange) {
  vg::testing::InstalledScanService service(m_root.path());
  const std::string serviceAddress = StartInstalledService(service);
  ASSERT_FALSE(serviceAddress.empty());
  m_resolver.alias("SCANREAL", serviceAddress);
  const auto serviceKey = rpc::detail::localNsKey();
  ASSERT_TRUE(serviceKey) << serviceKey.code();
  InformationServerStore tree(m_dataMan);
  ASSERT_TRUE(tree.InitRegistryKey(false));
  ASSERT_TRUE(m_dataMan.Tasks().InitTaskKey(false));
  // The server test pairs the servers as the information server's RPC server thread does.
  CRpcServerThread pairing(ServiceStopEvent());
  m_dataMan.SetInformationServer(&tree);
  m_dataMan.SetServerPairing(&pairing);
  struct Unset {
    testing::FakeDataManage& dataMan;
    ~Unset() {
      dataMan.SetServerPairing(nullptr);
      dataMan.SetInformationServer(nullptr);
    }
  } unset{m_dataMan};
  ConsolePeer requester(m_root.path(), m_hub.Port(), "requester");
  ConsolePeer watcher(m_root.path(), m_hub.Port(), "watcher");
  ASSERT_EQ(requester.Result(), 0u);
  ASSERT_EQ(watcher.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  auto exchange = [&](DWORD command, const std::vector<BYTE>& payload,
                      const std::vector<structServerName>& targets = {}) {
    auto reply = client.Exchange(ConsoleCommand(command, requester, targets, payload));
    EXPECT_TRUE(reply.has_value()) << command;
    return reply.value_or(std::vector<BYTE>(28, 0));
  };
  auto record = [](const std::string& name) {
    const structServerName made = Target(name);
    const auto* bytes = reinterpret_cast<const BYTE*>(&made);
    return std::vector<BYTE>(bytes, bytes + sizeof(made));
  };
  auto join = [](std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };

  for (const char* domain : {"SALES", "HR"}) {
    EXPECT_EQ(testing::HeaderOf(exchange(protocol::CMD_CREATE_DOMAIN, record(domain))).Result, 0u);
  }
  // The service by its pairing key, as the console sends it: enciphered.
  std::vector<BYTE> extended(640, 0);
  char keyText[common::kBareCryptTextSize] = {};
  ASSERT_TRUE(common::EncryptStringA(serviceKey->c_str(), keyText));
  std::memcpy(extended.data() + 512, keyText, std::min<std::size_t>(std::strlen(keyText), 127));
  EXPECT_EQ(testing::HeaderOf(exchange(protocol::CMD_ADD_SERVER_EX,
                                       join({record("SCANREAL"), record("SALES"), extended})))
                .Result,
            0u);
  std::vector<BYTE> pair(180, 0);
  std::memcpy(pair.data(), "SALES", 5);
  std::memcpy(pair.data() + 52, "HR", 2);
  EXPECT_EQ(testing::HeaderOf(exchange(protocol::CMD_MOVE_SERVER, join({record("SCANREAL"), pair})))
                .Result,
            0u);
  structServerName hr = Target("HR");
  hr.dwServerCount = 4;
  const auto servers = exchange(protocol::CMD_GET_ALL_SERVERNAME,
                                std::vector<BYTE>(reinterpret_cast<const BYTE*>(&hr),
                                                  reinterpret_cast<const BYTE*>(&hr) + 56));
  ASSERT_EQ(servers.size(), 28u + 4 * 56);
  EXPECT_EQ(testing::HeaderOf(servers).Count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(servers.data() + 28)), "SCANREAL");

  // The server's information in its current form, from the server itself.
  const auto information = exchange(protocol::CMD_GET_SERVER_INFO_EX, record("SCANREAL"));
  EXPECT_EQ(testing::HeaderOf(information).Result, 0u);
  EXPECT_EQ(information.size(), 28u + 840);

  // A task on the server that scans one folder (its subfolders too) and only logs what it finds,
  // run at once: one item per apply server with the server's answer.
  const auto share = m_root.path() / "share";
  std::filesystem::create_directories(share / "inner");
  const auto infected = share / "inner" / "eicar.com";
  std::ofstream(infected) << filterdriver::test::eicarText();
  std::ofstream(share / "clean.txt") << "clean\n";
  std::vector<BYTE> task(196, 0);
  const std::u16string taskName = u"SWEEP";
  std::memcpy(task.data(), taskName.data(), taskName.size() * 2);
  task[192] = 1;
  const auto created = exchange(protocol::CMD_NEW_TASK, task, {Target("SCANREAL")});
  EXPECT_EQ(testing::HeaderOf(created).Result, 0u);
  EXPECT_EQ(testing::HeaderOf(created).Count, 0u);
  engine::STRUCT_NewVirusScanDirectorEx settings{};
  settings.structActionInfo.dwActionForBoot = engine::kScanActionPass;
  settings.structActionInfo.dwActionForFile = engine::kScanActionPass;
  settings.structActionInfo.dwActionForMacro = engine::kScanActionPass;
  settings.bScanAllFileTypes = 1;
  settings.dwScanPriority = 1;
  std::vector<BYTE> folders(engine::targetFolderListLength(1), 0);
  auto* list = reinterpret_cast<engine::structTargetFolderList*>(folders.data());
  list->dwTotalLength = static_cast<DWORD>(folders.size());
  list->dwTotalTargetFolderItems = 1;
  const std::u16string folder = share.u16string();
  std::memcpy(list->items[0].wszFolder, folder.data(), folder.size() * 2);
  list->items[0].bIncludeSub = 1;
  const auto* settingsBytes = reinterpret_cast<const BYTE*>(&settings);
  const auto added = exchange(
      protocol::CMD_ADD_TASK_SCANNOW_ITEM,
      join({task, std::vector<BYTE>(settingsBytes, settingsBytes + sizeof(settings)), folders}));
  ASSERT_EQ(added.size(), 28u + 56);
  EXPECT_EQ(testing::HeaderOf(added).Count, 1u);
  EXPECT_EQ(WordAt(added, 28 + 52), 0u) << "the server did not take the scan item";
  const auto performed = exchange(protocol::CMD_PERFORM_TASK, task);
  ASSERT_EQ(performed.size(), 28u + 56);
  EXPECT_EQ(testing::HeaderOf(performed).Count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(performed.data() + 28)), "SCANREAL");
  EXPECT_EQ(WordAt(performed, 28 + 52), 0u) << "the server did not run the task";
  // The server logs the test virus where the task found it, as a dBASE reader sees its log.
  std::filesystem::path table;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(service.home()))
    if (entry.path().filename() == "VglrLog.dbf") table = entry.path();
  ASSERT_FALSE(table.empty());
  std::string found;
  const bool logged = vg::testing::becomes(
      [&] {
        const auto read = vg::testing::runPython(R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1'):
    if text(row['VN']):
        print(text(row['VN']), text(row['FP']))
)",
                                                 {table.string()});
        found = read.out + read.err;
        return read.out.find(infected.string()) != std::string::npos;
      },
      std::chrono::minutes(3));
  EXPECT_TRUE(logged) << found;
  // The test patterns name the test virus so.
  EXPECT_NE(found.find("Vigilor.Test.EICAR " + infected.string()), std::string::npos) << found;
  EXPECT_EQ(found.find("clean.txt"), std::string::npos) << found;

  // This server's own log comes a page at a time, whatever the log answers.
  EXPECT_EQ(exchange(protocol::CMD_GET_FIRST_AGENT_LOG, {}).size(), 28u + 13208);

  EXPECT_EQ(testing::HeaderOf(exchange(protocol::CMD_DELETE_SERVER, join({record("SCANREAL"), record("HR")})))
                .Result,
            0u);

  using namespace protocol;
  const std::pair<DWORD, DWORD> events[] = {{CMD_EVENT_BACK_CREATE_DOMAIN, 28 + 56},
                                            {CMD_EVENT_BACK_ADD_SERVER, 28 + 112 + 640},
                                            {CMD_EVENT_BACK_MOVE_SERVER, 28 + 56 + 180},
                                            {CMD_EVENT_BACK_DELETE_SERVER, 28 + 112}};
  std::string seen;
  for (const auto& [event, bytes] : events) {
    seen = watcher.WaitForEvent(event, bytes);
    EXPECT_TRUE(ConsolePeer::HasEvent(seen, event, bytes)) << event << "\n" << seen;
  }
  // The requester saw none of its own changes (the watcher's last event came after them all).
  std::string own;
  if (std::ifstream file(m_root.path() / "requester.events"); file) {
    own.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  for (const auto& [event, bytes] : events) {
    EXPECT_FALSE(ConsolePeer::HasEvent(own, event, bytes)) << event;
  }
}

// A scan server's updater, as the stand-in that writes down how it was started, in its home.
void InstallRecordingUpdater(const std::filesystem::path& home) {
  const std::filesystem::path bin = vg::testing::buildBinDir();
  for (const auto& file : common::kUpdateCopySet) {
    const std::string name = common::workFolderFileName(file);
    if (name != "GdUpdate" && std::filesystem::exists(bin / name))
      std::filesystem::create_symlink(bin / name, home / name);
  }
  std::filesystem::copy_file(bin / "vg_fake_updater", home / "GdUpdate");
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<BYTE> UpdateTargets(const std::vector<std::pair<structServerName, WORD>>& targets) {
  std::vector<BYTE> body;
  for (const auto& [server, bits] : targets) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&server);
    body.insert(body.end(), bytes, bytes + sizeof(server));
    body.push_back(static_cast<BYTE>(bits));
    body.push_back(static_cast<BYTE>(bits >> 8));
  }
  return body;
}

// Updates and rollbacks of scan servers from a console: each server's updater is started with
// the console's address and callback port; the reply lists the targets and ends the connection.
TEST_F(InfoHubRelayTest, AConsoleUpdatesAndRollsBackScanServersThroughTheInformationServer) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  const auto home1 = m_root.path() / "host-SCAN1" / "home";
  const auto home2 = m_root.path() / "host-SCAN2" / "home";
  InstallRecordingUpdater(home1);
  InstallRecordingUpdater(home2);
  const std::string endpoint = "|127.0.0.1|" + std::to_string(console.Port()) + "|";

  for (DWORD command : {protocol::CMD_PTWV_DO_UPDATE, protocol::CMD_PTWV_ROLLBACK}) {
    SCOPED_TRACE(command);
    testing::RawClient client(m_hub.Port());
    ASSERT_TRUE(client.connected());
    auto package = testing::Package(command,
                                    UpdateTargets({{Target("SCAN1"), 1}, {Target("SCAN2"), 1}}),
                                    console.Port(), 2);
    const auto reply = client.Exchange(package);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 28u + 2 * 56);
    EXPECT_EQ(testing::HeaderOf(*reply).Result, 0u);
    EXPECT_EQ(testing::HeaderOf(*reply).Count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 28)), "SCAN1");
    EXPECT_EQ(WordAt(*reply, 28 + 52), 0u);
    EXPECT_EQ(WordAt(*reply, 28 + 56 + 52), 0u);
    EXPECT_TRUE(client.ClosedWithoutReply());
  }
  for (const auto& home : {home1, home2}) {
    const std::string started = FileText(home / "fake-program.log");
    EXPECT_NE(started.find("|" + home.string() + endpoint), std::string::npos) << started;
    EXPECT_NE(started.find("Rollback|" + home.string() + endpoint.substr(0, endpoint.size() - 1) +
                           "\n"),
              std::string::npos)
        << started;
  }

  // The information server alone, its program to be updated, while another console holds the
  // exclusive lock: refused, and nothing is started.
  ASSERT_EQ(m_dataMan.Console().LockAgent("10.9.9.9"), 0u);
  structServerName self = Target("ISELF");
  self.ServerType = kServerTypeInformationServer;
  testing::RawClient client(m_hub.Port());
  const auto refused = client.Exchange(
      testing::Package(protocol::CMD_PTWV_DO_UPDATE, UpdateTargets({{self, 4}}), console.Port(), 1));
  ASSERT_TRUE(refused.has_value());
  ASSERT_EQ(refused->size(), 28u + 56);
  EXPECT_EQ(WordAt(*refused, 28 + 52), err::kProductAgentLockRefused);
  EXPECT_EQ(m_dataMan.PatchWaveStore().PendingBits(), 0);
  EXPECT_TRUE(client.ClosedWithoutReply());
  (void)m_dataMan.Console().UnlockAgent();

  // Component versions: the scan server's own, the information server's extended ones zero.
  testing::RawClient info(m_hub.Port());
  const auto product =
      info.Exchange(ConsoleCommand(protocol::CMD_PTWV_PRODUCT_INFO, console, {Target("SCAN1")}));
  ASSERT_TRUE(product.has_value());
  ASSERT_EQ(product->size(), 28u + 320);
  EXPECT_EQ(testing::HeaderOf(*product).Result, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(product->data() + 28 + 20)), "5.80.0.1200");
  const auto extended =
      info.Exchange(ConsoleCommand(protocol::CMD_PTWV_PRODUCT_INFOEX, console, {self}));
  ASSERT_TRUE(extended.has_value());
  EXPECT_EQ(testing::HeaderOf(*extended).Result, 0u);
  EXPECT_EQ(std::vector<BYTE>(extended->begin() + 28, extended->end()), std::vector<BYTE>(80, 0));
  const auto scanExtended =
      info.Exchange(ConsoleCommand(protocol::CMD_PTWV_PRODUCT_INFOEX, console, {Target("SCAN1")}));
  ASSERT_TRUE(scanExtended.has_value());
  EXPECT_EQ(testing::HeaderOf(*scanExtended).Result, 0u);
  EXPECT_EQ(scanExtended->size(), 28u + 80);
  // Rollback information through the scan server's companion.
  const auto rollback =
      info.Exchange(ConsoleCommand(protocol::CMD_PTWV_ROLLBACK_INFO, console, {Target("SCAN1")}));
  ASSERT_TRUE(rollback.has_value());
  EXPECT_EQ(rollback->size(), 28u + 320);
  std::vector<BYTE> direct(320);
  auto context = ContextOf(console);
  ASSERT_TRUE(context);
  EXPECT_EQ(testing::HeaderOf(*rollback).Result,
            context->SendCommand(Target("SCAN1"), 0xA000E, direct.data(), 320));
}

// A scan server's host as the update needs it: the publisher's key where the update library
// looks for it, the older pattern and the updater's files in its home (returned).
std::filesystem::path InstallUpdater(const std::filesystem::path& host) {
  const auto publisherKey = vg::testing::updateSetKeys().publicKey;
  const auto hostKey = host / std::filesystem::relative(publisherKey, platform::hostRoot());
  std::filesystem::create_directories(hostKey.parent_path());
  std::filesystem::copy_file(publisherKey, hostKey);
  const auto home = host / "home";
  std::filesystem::copy_file(filterdriver::test::testPatterns() / "qzx$pat.B23",
                             home / "qzx$pat.B23");
  const std::filesystem::path bin = vg::testing::buildBinDir();
  for (const auto& file : common::kUpdateCopySet) {
    const std::string name = common::workFolderFileName(file);
    if (std::filesystem::exists(bin / name)) std::filesystem::create_symlink(bin / name, home / name);
  }
  return home;
}

// How often a package of `command` and `bytes` came to a console so far.
std::size_t EventCount(const std::string& events, DWORD command, DWORD bytes) {
  const std::string line = std::to_string(command) + " " + std::to_string(bytes) + "\n";
  std::size_t count = 0;
  for (auto at = events.find(line); at != std::string::npos; at = events.find(line, at + 1))
    ++count;
  return count;
}

// An update of a scan server with its own updater: the updater takes the test update set from
// the information server's "VglrShare" (each file pushed over the scan server's RPC upload) and
// reports its progress and outcome, which reach the console that asked.
TEST_F(InfoHubRelayTest, AScanServersUpdaterTakesTheSetFromTheInformationServerAndTheConsoleHearsIt) {
  ServingEventBack eventBack;
  ASSERT_EQ(eventBack.Started(), 0u);
  // SCAN1 reports under this computer's name: here it stands for this computer, and keeps the
  // key it pairs with under that name under its own.
  const std::string computer = AliasThisComputer(m_addresses[0], std::string(31, 'A') + "0");
  WaitUntilOnLine({computer, "SCAN2", "SCAN3"});
  ShareKey(computer, "SCAN1");
  const auto isHome = UseInformationServerHome();
  const auto made =
      vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), isHome / "VglrShare");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto home = InstallUpdater(m_root.path() / "host-SCAN1");

  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  const auto reply = client.Exchange(testing::Package(
      protocol::CMD_PTWV_DO_UPDATE, UpdateTargets({{Target("SCAN1"), 1}}), console.Port(), 1));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 28u + 56);
  EXPECT_EQ(testing::HeaderOf(*reply).Count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 28)), "SCAN1");
  EXPECT_EQ(WordAt(*reply, 28 + 52), 0u);
  EXPECT_TRUE(client.ClosedWithoutReply());

  // Progress, then the outcome: each status record comes on a connection of its own.
  const std::string events = testing::WaitForFileText(
      m_root.path() / "console.events", [&](const std::string& text) {
        return EventCount(text, protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX, 516) >= 2 &&
               std::filesystem::exists(home / "qzx$pat.B24");
      });
  EXPECT_TRUE(std::filesystem::exists(home / "qzx$pat.B24")) << events;
  EXPECT_TRUE(std::filesystem::exists(home / "NvuRollback" / "qzx$pat.B23"));
  EXPECT_TRUE(ConsolePeer::HasEvent(events, protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX, 516))
      << events;
}

// The shared update folder's round: the due schedule duplicates the test update set from a web
// server into "VglrShare", a console's own duplication shows its progress, the information
// server's information gives the new pattern, and the information server's own update, named
// with a scan server's in one console command, runs once that server's update has ended:
// through the scan server of its own computer (SCAN1 stands for it), whose updater then takes
// the pattern too.
TEST_F(InfoHubRelayTest, TheShareIsDuplicatedOnScheduleAndTheInformationServerUpdatesAfterItsServer) {
  ServingEventBack eventBack;
  ASSERT_EQ(eventBack.Started(), 0u);
  const std::string computer = AliasThisComputer(m_addresses[0], std::string(31, 'A') + "0");
  WaitUntilOnLine({computer, "SCAN2", "SCAN3"});
  const auto share = UseInformationServerHome() / "VglrShare";
  const std::string url = ServeUpdateSet();
  ASSERT_FALSE(url.empty());

  // The schedule's pass at 7:15 starts the scheduled duplication from the stored source.
  ASSERT_TRUE(m_dataMan.Profiles().InitRegistryKey(false));
  ASSERT_EQ(testing::StoreHourlyDuplication(m_dataMan.Profile(), url, 15), 0u);
  auto stop = std::make_shared<platform::StopEvent>();
  struct StopScheduled {
    std::shared_ptr<platform::StopEvent> stop;
    ~StopScheduled() { stop->set(); }
  } stopScheduled{stop};
  testing::RunScheduledPass(stop, 7, 15);
  const auto duplicated = [&] {
    for (const auto& record : m_dataMan.Log().Records())
      if (record.dwCommand == protocol::CMD_PTWV_DUPLICATE) return true;
    return false;
  };
  ASSERT_TRUE(vg::testing::becomes(duplicated, std::chrono::minutes(3)));
  EXPECT_EQ(m_dataMan.Log().Records().back().dwResult, 0u);
  EXPECT_TRUE(std::filesystem::exists(share / "qzx$pat.B24"));
  EXPECT_TRUE(std::filesystem::exists(share / "server.ini.sig"));

  // A console's own duplication: its progress comes to that console.
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  std::vector<BYTE> request(kDuplicationRequestSize, 0);
  std::memcpy(request.data(), url.data(), url.size());
  std::memcpy(request.data() + kDuplicationPattern, Word(4).data(), 4);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  client.SetReceiveWait(180000);
  const auto asked =
      client.Exchange(ConsoleCommand(protocol::CMD_PTWV_DUPLICATE, console, {}, request));
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(testing::HeaderOf(*asked).Result, 0u);
  const std::string progress =
      console.WaitForEvent(protocol::CMD_EVENT_BACK_ACTIVE_DUPLICATE, 28 + 8);
  EXPECT_TRUE(ConsolePeer::HasEvent(progress, protocol::CMD_EVENT_BACK_ACTIVE_DUPLICATE, 28 + 8))
      << progress;

  // The information server's information: the folder's pattern and its file's time, from the
  // patch-information cache as the information server's data keeps it.
  m_dataMan.patchInfo = [this](std::span<PatchInfoEntry> entries) {
    return SharedFolderPatchInfo(m_dataMan.PatchWave(), entries);
  };
  const auto information = client.Exchange(ConsoleCommand(protocol::CMD_GET_IS_INFO, console, {}));
  ASSERT_TRUE(information.has_value());
  ASSERT_EQ(information->size(), 28u + 180);
  EXPECT_EQ(testing::HeaderOf(*information).Result, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(information->data() + 28)), "1.124.00");
  EXPECT_NE(WordAt(*information, 28 + 160), 0u);

  // SCAN2's pattern and this information server's: the second waits for the first. SCAN2's
  // updater reports under the server's own name.
  const auto named = vg::testing::runBuildProgram(
      "vgreg",
      {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService",
       "ComputerName", "REG_SZ", "SCAN2"},
      {.environment = {{"VIGILOR_ROOT", (m_root.path() / "host-SCAN2").string()}}});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  const auto localHome = InstallUpdater(m_root.path() / "host-SCAN1");
  const auto serverHome = InstallUpdater(m_root.path() / "host-SCAN2");
  structServerName self = Target(computer);
  self.ServerType = kServerTypeInformationServer;
  testing::RawClient updating(m_hub.Port());
  ASSERT_TRUE(updating.connected());
  const auto reply = updating.Exchange(testing::Package(
      protocol::CMD_PTWV_DO_UPDATE, UpdateTargets({{Target("SCAN2"), 1}, {self, 1}}),
      console.Port(), 2));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 28u + 2 * 56);
  EXPECT_EQ(WordAt(*reply, 28 + 52), 0u);
  EXPECT_EQ(WordAt(*reply, 28 + 56 + 52), 0u);
  EXPECT_TRUE(updating.ClosedWithoutReply());
  // The scan server's progress and outcome, then the information server's two notes.
  const std::string events = testing::WaitForFileText(
      m_root.path() / "console.events", [&](const std::string& text) {
        return EventCount(text, protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX, 516) >= 4 &&
               std::filesystem::exists(localHome / "qzx$pat.B24");
      });
  EXPECT_TRUE(std::filesystem::exists(serverHome / "qzx$pat.B24"));
  EXPECT_TRUE(std::filesystem::exists(localHome / "qzx$pat.B24")) << events;
  EXPECT_EQ(m_dataMan.PatchWaveStore().PendingBits(), 0);
  EXPECT_EQ(m_dataMan.PatchWaveStore().RunningCount(), 0);
}

// The scan service running on the information server's computer leaves the shared update
// folder out of its scans while a duplication fills it, and only then: the run is held at the
// duplication mutex (another process holds it) while the exclusion list is read.
TEST_F(InfoHubRelayTest, TheLocalScanServerExcludesTheSharedFolderDuringADuplicationOnly) {
  vg::testing::InstalledScanService service(m_root.path());
  const std::string serviceAddress = StartInstalledService(service);
  ASSERT_FALSE(serviceAddress.empty());
  const auto serviceKey = rpc::detail::localNsKey();
  ASSERT_TRUE(serviceKey) << serviceKey.code();
  const std::string computer = AliasThisComputer(serviceAddress, *serviceKey);
  const auto isHome = UseInformationServerHome();
  const std::string url = ServeUpdateSet();
  ASSERT_FALSE(url.empty());
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  auto context = ContextOf(console);
  ASSERT_TRUE(context);
  // The service's excluded folders, as a console reads them one by one (from 1).
  const auto excludesShare = [&] {
    for (DWORD index = 1; index <= 64; ++index) {
      std::vector<BYTE> item(4 + 528, 0);
      std::memcpy(item.data(), &index, 4);
      if (context->SendCommand(Target(computer), 0x30024, item.data(),
                               static_cast<DWORD>(item.size())) != 0)
        return false;
      std::u16string folder(264, u'\0');
      std::memcpy(folder.data(), item.data() + 4, 528);
      if (platform::toUtf8(folder.substr(0, folder.find(u'\0'))).find("VglrShare") !=
          std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_FALSE(excludesShare());

  auto mutex = platform::NamedMutex::create(kDuplicationMutexName);
  auto ready = platform::NamedEvent::create("RelayTestHolding", platform::ResetMode::Manual);
  ASSERT_TRUE(mutex && ready);
  auto holder = platform::Process::start((vg::testing::buildBinDir() / "vg_sync_child").string(),
                                         {"hold", kDuplicationMutexName, "RelayTestHolding"});
  ASSERT_TRUE(holder);
  ASSERT_EQ(platform::waitOne(*ready, 180000), platform::kWaitObject0);
  std::vector<BYTE> request(kDuplicationRequestSize, 0);
  std::memcpy(request.data(), url.data(), url.size());
  std::memcpy(request.data() + kDuplicationPattern, Word(4).data(), 4);
  const std::u16string consoleAddress = u"127.0.0.1";
  auto run = std::async(std::launch::async, [&] {
    return m_dataMan.PatchWave().Duplicate(request.data(), consoleAddress.c_str(), console.Port(),
                                           u"ADMIN");
  });
  const bool excludedDuringRun = vg::testing::becomes(excludesShare, std::chrono::minutes(3));
  // The holder ends without releasing: the run takes the abandoned mutex and goes on.
  ASSERT_TRUE(holder->terminate(9));
  ASSERT_EQ(holder->wait(180000), 0u);
  EXPECT_EQ(run.get(), 0u);
  EXPECT_TRUE(excludedDuringRun);
  EXPECT_TRUE(std::filesystem::exists(isHome / "VglrShare" / "qzx$pat.B24"));
  EXPECT_FALSE(excludesShare());
  EXPECT_EQ(service.stopAndRemove(), "");
}

// A console browses a scan server's folder and copies a file of it onto the information
// server's machine; the information server's own drives are listed without a connection.
TEST_F(InfoHubRelayTest, AConsoleListsAScanServersFolderAndCopiesAFileToTheInformationServer) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  const auto folder = m_root.path() / "browsed";
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "small.txt") << "small";
  const auto big = folder / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < 100; ++i) {
      for (std::size_t j = 0; j < chunk.size(); j += 4096) chunk[j] = static_cast<char>(i + j);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  auto exchange = [&](const std::vector<BYTE>& package) {
    auto reply = client.Exchange(package);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(std::vector<BYTE>(28, 0));
  };
  auto nameAt = [](const std::vector<BYTE>& reply) {
    std::u16string name(260, u'\0');
    std::memcpy(name.data(), reply.data() + 28 + 4 + 44, 520);
    return platform::toUtf8(name.substr(0, name.find(u'\0')));
  };
  auto walk = [&](DWORD first, DWORD next, DWORD close, std::size_t size) {
    std::vector<BYTE> block(size, 0);
    const std::u16string pattern = platform::toUtf16((folder / "*").string());
    std::memcpy(block.data() + 4, pattern.data(), pattern.size() * 2);
    auto reply = exchange(ConsoleCommand(first, console, {Target("SCAN1")}, block));
    std::set<std::string> names;
    EXPECT_EQ(testing::HeaderOf(reply).Result, 0u);
    EXPECT_EQ(reply.size(), 28 + size);
    std::vector<BYTE> handle(reply.begin() + 28, reply.end());
    while (testing::HeaderOf(reply).Result == 0 && names.size() < 10) {
      names.insert(nameAt(reply));
      reply = exchange(ConsoleCommand(next, console, {Target("SCAN1")}, handle));
    }
    EXPECT_EQ(testing::HeaderOf(reply).Result, err::kNoMoreFiles);
    EXPECT_EQ(testing::HeaderOf(exchange(ConsoleCommand(close, console, {Target("SCAN1")}, handle)))
                  .Result,
              0u);
    return names;
  };
  const std::set<std::string> expected{".", "..", "big.bin", "small.txt", "sub"};
  EXPECT_EQ(walk(protocol::CMD_FIND_FIRST_FILE, protocol::CMD_FIND_NEXT_FILE,
                 protocol::CMD_FIND_CLOSE, 596),
            expected);
  EXPECT_EQ(walk(protocol::CMD_FIND_FIRST_FILE_EX, protocol::CMD_FIND_NEXT_FILE_EX,
                 protocol::CMD_FIND_CLOSE_EX, 608),
            expected);

  // The copy's reply comes once the whole file is here.
  std::vector<BYTE> pair(1040, 0);
  const std::u16string source = platform::toUtf16(big.string());
  const std::u16string copied = platform::toUtf16((m_root.path() / "copied.bin").string());
  std::memcpy(pair.data(), source.data(), source.size() * 2);
  std::memcpy(pair.data() + 520, copied.data(), copied.size() * 2);
  client.SetReceiveWait(300000);
  const auto copy = exchange(ConsoleCommand(protocol::CMD_COPY_FILE, console, {Target("SCAN1")}, pair));
  client.SetReceiveWait(120000);
  EXPECT_EQ(testing::HeaderOf(copy).Result, 0u);
  EXPECT_EQ(copy.size(), 28u);
  const auto compared = vg::testing::runProgram(
      "/usr/bin/cmp", {big.string(), (m_root.path() / "copied.bin").string()});
  EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;

  // The scripts' console program does the same walk and copy.
  const auto listed = vg::testing::runBuildProgram(
      "infohub_console_command",
      {std::to_string(m_hub.Port()), "list", "SCAN1", (folder / "*").string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("entry small.txt\n"), std::string::npos) << listed.out;
  const auto small = m_root.path() / "small-copy.txt";
  const auto fetched = vg::testing::runBuildProgram(
      "infohub_console_command",
      {std::to_string(m_hub.Port()), "copy", "SCAN1", (folder / "small.txt").string(),
       small.string()});
  EXPECT_EQ(fetched.exitCode, 0) << fetched.out << fetched.err;
  EXPECT_EQ(FileText(small), "small");

  // The information server's own drives: answered here, the cache gains no connection.
  structServerName self = Target("ISELF");
  self.ServerType = kServerTypeInformationServer;
  auto context = ContextOf(console);
  ASSERT_TRUE(context);
  const std::size_t cached = context->CachedCount();
  const auto drives = exchange(ConsoleCommand(protocol::CMD_GET_DRIVE_LIST_NUM, console, {self}));
  EXPECT_EQ(testing::HeaderOf(drives).Result, 0u);
  EXPECT_EQ(testing::HeaderOf(drives).Count, platform::logicalDrives().size());
  EXPECT_EQ(context->CachedCount(), cached);
  EXPECT_EQ(testing::HeaderOf(exchange(ConsoleCommand(0xD01B, console, {Target("SCAN1")}))).Result,
            err::kProductUnrecognisedCommand);
}

// The store of managed servers, in the data manager for the length of a test.
class InstalledStore {
 public:
  explicit InstalledStore(testing::FakeDataManage& dataMan) : m_dataMan(dataMan), m_store(dataMan) {
    m_dataMan.SetInformationServer(&m_store);
  }
  ~InstalledStore() { m_dataMan.SetInformationServer(nullptr); }
  InstalledStore(const InstalledStore&) = delete;
  InstalledStore& operator=(const InstalledStore&) = delete;
  // The servers DOMAIN1 holds.
  std::set<std::string> Held() {
    DWORD count = 8;
    std::vector<structServerName> servers(count);
    structServerName domain{};
    std::memcpy(domain.szServerName, "DOMAIN1", 7);
    (void)m_store.GetAllServerInDomain(domain, servers.data(), &count);
    std::set<std::string> names;
    for (DWORD i = 0; i < count && i < servers.size(); ++i) names.insert(servers[i].szServerName);
    return names;
  }

 private:
  testing::FakeDataManage& m_dataMan;
  InformationServerStore m_store;
};

// An uninstallation: the scan server's uninstaller (a stand-in that ends the server) runs, the
// information server waits until the server stops answering, then drops it from its store and
// tells the other consoles.
TEST_F(InfoHubRelayTest, AnUninstalledScanServerLeavesTheStoreAndTheOtherConsolesHearIt) {
  InstalledStore store(m_dataMan);
  ConsolePeer requester(m_root.path(), m_hub.Port(), "requester");
  ConsolePeer other(m_root.path(), m_hub.Port(), "other");
  ASSERT_EQ(requester.Result(), 0u);
  ASSERT_EQ(other.Result(), 0u);
  const auto uninstaller = m_root.path() / "host-SCAN2" / "home" / "VgUninst";
  {
    std::ofstream script(uninstaller);
    script << "#!/bin/sh\nkill -TERM $PPID\n";
  }
  std::filesystem::permissions(uninstaller, std::filesystem::perms::owner_all);
  ASSERT_EQ(store.Held().count("SCAN2"), 1u);

  testing::RawClient client(m_hub.Port());
  client.SetReceiveWait(180000);
  structServerName domain{};
  std::memcpy(domain.szServerName, "DOMAIN1", 7);
  std::vector<BYTE> domainRecord(sizeof(domain));
  std::memcpy(domainRecord.data(), &domain, sizeof(domain));
  const auto reply = client.Exchange(
      ConsoleCommand(protocol::CMD_UNINSTALL_SERVER, requester, {Target("SCAN2")}, domainRecord));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(testing::HeaderOf(*reply).Result, 0u);
  EXPECT_EQ(store.Held().count("SCAN2"), 0u);
  EXPECT_EQ(store.Held().count("SCAN1"), 1u);
  const std::string events = other.WaitForEvent(protocol::CMD_EVENT_BACK_DELETE_SERVER, 140);
  EXPECT_TRUE(ConsolePeer::HasEvent(events, protocol::CMD_EVENT_BACK_DELETE_SERVER, 140)) << events;
}

// A move to another information server that cannot be made keeps the server here: the older
// record carries an IPX address where the scan server wants the new server's key (refused with
// 0x20120307), and the keyed record needs the new server's key read from its registry, which a
// computer that is not there cannot give (the reader's error).
TEST_F(InfoHubRelayTest, AMoveThatCannotBeMadeKeepsTheServerHere) {
  InstalledStore store(m_dataMan);
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  structServerName domain{};
  std::memcpy(domain.szServerName, "DOMAIN1", 7);
  ASSERT_EQ(store.Held().count("SCAN1"), 1u);
  nodelink::structAgentAvailable other{};
  std::memcpy(other.szComputerName, "OTHERIS", 7);
  std::memcpy(other.szIPAddress, "10.1.2.3", 8);
  std::vector<BYTE> move(sizeof(domain) + sizeof(other));
  std::memcpy(move.data(), &domain, sizeof(domain));
  std::memcpy(move.data() + sizeof(domain), &other, sizeof(other));
  const std::pair<DWORD, std::size_t> forms[] = {
      {protocol::CMD_MOVE_NS_TO_ANOTHER_IS, 14},
      {protocol::CMD_MOVE_NS_TO_ANOTHER_IS_EX, 640}};
  ASSERT_TRUE(common_exports::NSKeyFromIS("SCAN1").ok());
  const auto unreadable = common_exports::RemoteISKey("OTHERIS", u"admin", u"secret");
  ASSERT_FALSE(unreadable.ok());
  const DWORD expected[] = {err::kProductBadPairingKeyLength, unreadable.code()};
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    SCOPED_TRACE(forms[i].first);
    std::vector<BYTE> payload = move;
    payload.resize(move.size() + forms[i].second, 0);
    testing::RawClient client(m_hub.Port());
    ASSERT_TRUE(client.connected());
    const auto reply =
        client.Exchange(ConsoleCommand(forms[i].first, console, {Target("SCAN1")}, payload));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(testing::HeaderOf(*reply).Result, expected[i]);
    EXPECT_EQ(store.Held().count("SCAN1"), 1u);
  }
  // The scan server still reports to this information server: its settings are as they were.
  auto context = ContextOf(console);
  ASSERT_TRUE(context);
  std::vector<BYTE> settings(kRealTimeRecordBytes);
  EXPECT_EQ(context->SendCommand(Target("SCAN1"), kGetRealTimeSettings, settings.data(),
                                 kRealTimeRecordBytes),
            0u);
}

// The outbreak-prevention policy from a console reaches three scan servers: each one's home gets
// the file and applies it; an other-OS server has no default extension list.
TEST_F(InfoHubRelayTest, AnOutbreakPolicyReachesThreeScanServersThroughTheInformationServer) {
  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  // The information server's own files (the policy it sends) lie in its home.
  const auto home = UseInformationServerHome();
  const std::string policy = "[LDX]\nEnable=0\n[Ports]\nBlock=135\n";
  std::vector<BYTE> payload = Word(static_cast<DWORD>(policy.size()));
  payload.insert(payload.end(), policy.begin(), policy.end());
  testing::RawClient client(m_hub.Port());
  client.SetReceiveWait(180000);
  const auto reply = client.Exchange(ConsoleCommand(
      protocol::CMD_LDX_APPLY, console, {Target("SCAN1"), Target("SCAN2"), Target("SCAN3")},
      payload));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 28u + 3 * 56);
  EXPECT_EQ(testing::HeaderOf(*reply).Count, 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "SCAN" + std::to_string(i + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 28 + 56 * i)), name);
    EXPECT_EQ(FileText(m_root.path() / ("host-" + name) / "home" / "NvLdxNS.ini"), policy) << name;
  }
  // Each record holds the apply's result as the server gives it to anyone.
  auto context = ContextOf(console);
  ASSERT_TRUE(context);
  const DWORD applied = context->SendCommand(Target("SCAN1"), 0x50001, nullptr, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WordAt(*reply, 28 + 56 * i + 52), applied) << i;
  EXPECT_EQ(FileText(home / "NvLdx.ini"), policy);

  structServerName otherOs = Target("NWSRV");
  otherOs.ServerType = kServerTypeOtherOsTcp;
  const auto extensions = client.Exchange(
      ConsoleCommand(protocol::CMD_GET_ENGINE_DEFAULT_EXTLIST, console, {otherOs}, Word(256)));
  ASSERT_TRUE(extensions.has_value());
  EXPECT_EQ(testing::HeaderOf(*extensions).Result, err::kProductNotAvailable);
}

// A hot fix for a product version: real scan servers report "5.80.0.1200", so one made for
// 5.80 asks them, in the listed order, and one for 5.81 asks none of them.
TEST_F(InfoHubRelayTest, AHotFixAsksOnlyTheScanServersOfItsProductVersion) {
  InstalledStore store(m_dataMan);
  EXPECT_TRUE(CheckHotFixProgramVersion(Target("SCAN1"), 580));
  EXPECT_FALSE(CheckHotFixProgramVersion(Target("SCAN1"), 581));
  EXPECT_FALSE(CheckHotFixProgramVersion(Target("NOSUCH"), 580));

  SetArchitecture("x86");
  (void)UseInformationServerHome();
  // The hot fix's manifest lists no file: an empty, signed set.
  const auto folder = HotFixFolder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / kHotFixManifestName).flush();
  vg::testing::TestPublisher publisher(m_root.path() / "publisher", "Norvale Soft");
  publisher.install(m_root.path());
  const auto signing = vg::testing::runProgram(
      "openssl", {"dgst", "-sha256", "-sign", publisher.privateKey().string(), "-out",
                  (folder / kHotFixSignatureName).string(), (folder / kHotFixManifestName).string()});
  ASSERT_EQ(signing.exitCode, 0) << signing.err;

  auto stop = std::make_shared<platform::StopEvent>();
  CHotFixThread watcher(stop);
  const auto asked = [&](int version) {
    HotFixState().Reset();
    std::ofstream(GetHotFixIniPath(), std::ios::trunc)
        << "[COMMON]\nRead=0\nServer=SCAN2,SCAN1\n[NTProduct]\nVersion=" << version << "\n";
    const auto before = m_dataMan.Log().Records().size();
    EXPECT_EQ(watcher.StartHotFix(), 0u);
    std::vector<std::string> names;
    // Each asked server answers (no hot-fix installer lies on these hosts): its failure is
    // recorded under its name.
    const auto records = m_dataMan.Log().Records();
    for (std::size_t i = before; i < records.size(); ++i)
      names.push_back(ServerNameText(records[i].Server1));
    return names;
  };
  EXPECT_EQ(asked(581), std::vector<std::string>{});
  EXPECT_EQ(asked(580), (std::vector<std::string>{"SCAN2", "SCAN1"}));
  EXPECT_EQ(HotFixState().Counter(), 0);
}

// One product-information cycle over the three scan servers, an other-OS server's key and the
// scripted server (which does not give its information): the stand-in sender runs once for each
// scan server with PJXTMP beside it, which configparser reads with its three sections; the guid
// reported is the one kept in the server's key; a stop during the pause after the first sender
// ends the cycle at once and PJXTMP is gone.
TEST_F(InfoHubRelayTest, AProductInformationCycleReportsEachScanServerToTheSender) {
  const auto home = UseInformationServerHome();
  std::filesystem::create_directories(home / "PJX");
  std::filesystem::copy_file(vg::testing::buildBinDir() / "PJXSender", home / "PJX" / "PJXSender");
  ASSERT_TRUE(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                  .value()
                  .createSubkey("InformationServer\\DOMAIN1\\NWSRV-1")
                  .ok());
  platform::ScaledClock fast(10.0);  // the minute between servers in 6 s
  platform::ScopedClock clock(fast);
  auto stop = std::make_shared<platform::StopEvent>();
  CPJXThread report(stop, home, home / "PJX" / "PJX.ini");
  ASSERT_EQ(report.ConstructPaths(), 0u);
  ASSERT_EQ(report.GetAndSendPJXInfo(), 0u);
  EXPECT_EQ(report.SendersStarted(), 3u);
  const auto spool = m_root.path() / "spool" / "pjx";
  const auto read = vg::testing::runPython(
      "import configparser, glob, sys\n"
      "for path in sorted(glob.glob(sys.argv[1] + '/PJXTMP.*')):\n"
      "    c = configparser.ConfigParser(); c.optionxform = str; c.read(path)\n"
      "    n = c['NSInfo']\n"
      "    print(sorted(c.sections()), len(n), n['NSGuid'], n['ProductVersion'], n['OSArch'],\n"
      "          bool(n['PatternNumber']), c['ISInfo']['AgentName'])\n",
      {spool.string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  std::set<std::string> guids;
  for (const char* server : {"SCAN1", "SCAN2", "SCAN3"})
    guids.insert(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                     .value()
                     .openSubkey(std::string("InformationServer\\DOMAIN1\\") + server + "-0")
                     .value()
                     .stringValue(std::string_view("PJX_GUID"))
                     .valueOr(""));
  EXPECT_EQ(guids.size(), 3u);
  std::istringstream lines(read.out);
  std::string line;
  std::set<std::string> reported;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    std::printf("  PJXTMP %s\n", line.c_str());
    EXPECT_EQ(line.rfind("['ISInfo', 'NSInfo'] 12 ", 0), 0u) << line;
    std::istringstream words(line.substr(std::string("['ISInfo', 'NSInfo'] 12 ").size()));
    std::string guid, version, arch, pattern, name;
    words >> guid >> version >> arch >> pattern >> name;
    reported.insert(guid);
    EXPECT_EQ(pattern, "True") << line;
    EXPECT_EQ(name, platform::computerName().valueOr("").substr(0, 15));
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(reported, guids);
  std::ifstream senderSpool(spool / "PJXSender.spool");
  for (std::string entry; std::getline(senderSpool, entry);)
    std::printf("  PJXSender.spool: %s\n", entry.c_str());
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "spool" / "pjx" / "PJXTMP.4"));
  EXPECT_EQ(report.DeleteReportFile(), 0u);

  // The thread: one cycle at once (TestDurationInSecond 1), stopped during its first pause.
  ASSERT_TRUE(platform::ini::writeString(home / "PJX" / "PJX.ini", "PJXConfig",
                                         "TestDurationInSecond", "1"));
  CPJXThread running(stop, home, home / "PJX" / "PJX.ini");
  running.m_bAutoDelete = false;
  ASSERT_EQ(running.CreateThread(), 0u);
  ASSERT_TRUE(vg::testing::becomes([&] { return running.SendersStarted() == 1; },
                                   std::chrono::minutes(3)));
  stop->set();
  EXPECT_TRUE(running.Handle()->WaitFor(120000));
  EXPECT_EQ(running.SendersStarted(), 1u);
  EXPECT_EQ(running.Cycles(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home / "PJX" / "PJXTMP"));
}

// A signed hot-fix set reaches two scan servers: the watcher asks each in the description's order
// (RPCFN_DoHotFix), each scan server runs the installer stand-in through DUDU_HotFix, and the
// installer fetches the files through 0x1F0045; they arrive unchanged and the result log holds
// both servers' runs. An altered file stops the next run before any server is asked.
TEST_F(InfoHubRelayTest, ASignedHotFixReachesTwoScanServersWhichRunIt) {
  InstalledStore store(m_dataMan);
  ServingEventBack eventBack;
  ASSERT_EQ(eventBack.Started(), 0u);
  SetArchitecture("AMD64");
  (void)UseInformationServerHome();
  ASSERT_TRUE(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                  .value()
                  .createSubkey("InformationServer")
                  .value()
                  .key.setDword(std::string_view("WriteHotFixResult"), 1)
                  .ok());
  vg::testing::TestPublisher publisher(m_root.path() / "publisher", "Norvale Soft");
  publisher.install(m_root.path());
  const std::vector<std::string> names{"SCAN2", "SCAN1"};
  for (const std::string& name : names) {
    // The signed installer in the scan server's home, the libraries of its work folder beside.
    const auto host = m_root.path() / ("host-" + name);
    std::filesystem::copy_file(vg::testing::buildBinDir() / "GdHotFix", host / "home" / "GdHotFix");
    std::filesystem::copy_file(vg::testing::buildBinDir() / "EvtText2.mc", host / "home" / "EvtText2.mc");
    std::filesystem::create_directory_symlink(vg::testing::buildBinDir(), host / "lib");
    publisher.signDetached(host / "home" / "GdHotFix");
    publisher.install(host);
    const auto named = vg::testing::runBuildProgram(
        "vgreg",
        {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService", "ComputerName",
         "REG_SZ", name},
        {.environment = {{"VIGILOR_ROOT", host.string()}}});
    ASSERT_EQ(named.exitCode, 0) << named.err;
  }
  const auto folder = HotFixFolder();
  testing::WriteHotFixFile(folder / "NT" / "fix.dll", std::string(20000, 'x') + "fix");
  testing::WriteHotFixFile(folder / "NT" / "readme.txt", "hot fix 1\n");
  testing::WriteHotFixFile(GetHotFixIniPath(), "[COMMON]\nRead=0\nServer=SCAN2,SCAN1\n[NT]\nPath=NT\n");
  testing::SignHotFixSet(folder, publisher.privateKey());

  auto stop = std::make_shared<platform::StopEvent>();
  CHotFixThread watcher(stop);
  EXPECT_EQ(watcher.StartHotFix(), 0u);
  const auto sha256 = [](const std::filesystem::path& file) {
    return vg::testing::runProgram("sha256sum", {file.string()}).out.substr(0, 64);
  };
  for (const std::string& name : names) {
    const auto home = m_root.path() / ("host-" + name) / "home";
    for (const char* file : {"fix.dll", "readme.txt"}) {
      EXPECT_EQ(sha256(home / "VglrHotFix" / file), sha256(folder / "NT" / file)) << name << " " << file;
      std::printf("  %s received %s, sha256 %s as in HotFix\n", name.c_str(), file,
                  sha256(home / "VglrHotFix" / file).c_str());
    }
    std::ifstream log(home / "VglrHotFix.log");
    std::string installed((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(installed.find("fix.dll 20003\n"), std::string::npos) << name << ": " << installed;
    EXPECT_NE(installed.find("installed 2\n"), std::string::npos) << name << ": " << installed;
  }
  const auto resultLog = HotFixResultLogPath();
  for (const std::string& name : names)
    EXPECT_EQ(platform::ini::readString(resultLog, "RESULT", name, ""), "start hotfix process: success");
  std::ifstream result(resultLog);
  for (std::string line; std::getline(result, line);) std::printf("  HotFixResult.log: %s\n", line.c_str());

  // An altered file: the next run asks nobody.
  for (const std::string& name : names)
    std::filesystem::remove(m_root.path() / ("host-" + name) / "home" / "VglrHotFix.log");
  testing::WriteHotFixFile(folder / "NT" / "fix.dll", "altered");
  testing::WriteHotFixFile(GetHotFixIniPath(), "[COMMON]\nRead=0\nServer=SCAN2,SCAN1\n[NT]\nPath=NT\n");
  EXPECT_EQ(watcher.StartHotFix(), 0u);
  for (const std::string& name : names)
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / ("host-" + name) / "home" / "VglrHotFix.log"));
  const auto records = m_dataMan.Log().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().dwResult, kHotFixNotSigned);
}

}  // namespace
}  // namespace vg::infohub

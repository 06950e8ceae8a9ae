// The information server as a service on a temporary host root, installed and controlled with
// its own verbs through the service manager: a console finds it by broadcast and registers, a
// scan server of the same host reports on line, and the stop tells the consoles, also when one of
// them no longer answers.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "filterdriver/testing/test_files.h"
#include "infohub/common_exports.h"
#include "infohub/data/nvu_loader.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/discovery_support.h"
#include "nodelink/discovery.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/service/service_manager.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/smb_server.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace vg {
namespace {

using testing::becomes;

using infohub::testing::ConsolePeer;

class InfoHubServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_bin);
    std::error_code linked;
    std::filesystem::create_hard_link(testing::buildBinDir() / "InfoHub", m_program, linked);
    if (linked) std::filesystem::copy_file(testing::buildBinDir() / "InfoHub", m_program);
    std::filesystem::create_symlink(testing::buildBinDir(), m_root.path() / "lib");
    std::filesystem::create_symlink(testing::buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    std::filesystem::copy_file(testing::buildBinDir() / "EvtText2.mc", m_bin / "EvtText2.mc");
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    m_discoveryBase = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(m_discoveryBase, 0);
    m_scanPort = testing::freeTcpPort();
    m_agentPort = testing::freeTcpPort();
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstDiscoveryPort", std::to_string(m_discoveryBase)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             // A console port of its own: the standard ones are for the tests that hold the
             // "console_ports" lock (the agent's plug-in searches them).
             {"NodeLink", "FirstConsolePort", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(m_agentPort)},
             // Every component's progress lines, shown when the test fails.
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(config, section, key, value));
    }
  }
  void TearDown() override {
    if (m_scanServer) (void)m_scanServer->stop();
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
  }

  int Run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    testing::RunOptions options;
    options.input = input;
    return testing::runProgram(m_program, arguments, options).exitCode;
  }
  DWORD State() {
    auto manager = platform::ServiceManager::open();
    if (!manager) return 0;
    auto service = manager->openService(u"InfoHub");
    if (!service) return 0;
    auto status = service->queryStatus();
    return status ? status->currentState : 0;
  }

  // The scan service's RPC side on this host, already a member of the information server: the
  // store holds it with its key, and it knows the information server's key and name (set up
  // before the information server reads its store).
  // Fills the information server's shared update folder as its duplication does: the update
  // loader binds the update library from the server's library folder and copies the test update
  // set from a share (smbd), then again from a web server (python's http.server); the folder's
  // set then answers for itself.
  void DuplicateUpdateSet(const std::filesystem::path& share) {
    namespace nvu = infohub::nvu;
    const auto set = m_root.path() / "update-set";
    const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    testing::SmbServer smb(m_root.path() / "smb", {"updates"});
    ASSERT_TRUE(smb.started());
    for (const char* name : {"qzx$pat.B24", "server.ini", "server.ini.sig"})
      std::filesystem::copy_file(set / name, smb.shareFolder("updates") / name);
    const auto port = testing::freeTcpPort();
    testing::ChildProgram web(testing::kPython, {"-m", "http.server", "--bind", "127.0.0.1",
                                                 "--directory", set.string(),
                                                 std::to_string(port)});
    ASSERT_TRUE(web.waitForTcpPort(port));

    ASSERT_EQ(nvu::NvuLoadLibrary((m_root.path() / "lib").c_str()), 1);
    const std::string home = share.parent_path().string();
    const std::string folder = share.string();
    (void)nvu::NvuSetPropertyEx("PatchWavePath", home.c_str(), 0);
    nvupdate::NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
    const std::string unc = platform::toUtf8(smb.unc("updates"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const std::string password = testing::SmbServer::password();
    for (const auto& [from, options] :
         {std::pair{unc, DWORD{0x482}}, std::pair{url, DWORD{0x482 | nvupdate::kDuplicateNoCache}}}) {
      nvupdate::NvuUpdateItem item{};
      item.klass = nvupdate::kClassPattern;
      item.type = 4;
      nvupdate::setTarget(item, &target);
      nvupdate::NvuSourceInfo source{};
      source.folder = from.c_str();
      source.user = smb.user().c_str();
      source.password = password.c_str();
      const auto context = nvu::NvuCreateContext(0);
      EXPECT_EQ(nvu::NvuDuplicateEx(&item, 1, &source, options, nullptr, nullptr, context, 0), 0u)
          << from;
      nvu::NvuReleaseContext(context);
    }
    nvupdate::NvuUpdateItem asked{};
    asked.klass = nvupdate::kClassPattern;
    asked.type = 4;
    asked.action = nvupdate::kActionLeave;
    nvupdate::NvuSourceInfo source{};
    source.folder = folder.c_str();
    EXPECT_EQ(nvu::NvuGetUpdateInfo(&asked, 1, &source, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(asked.result.version, 112400u);
    nvu::NvuFreeLibrary();
  }
  void PrepareScanServer() {
    const std::string computer = rpc::detail::localComputerName();
    ASSERT_FALSE(computer.empty());
    auto serverKey = rpc::detail::generateKeyText();
    ASSERT_TRUE(serverKey.ok());
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
    ASSERT_TRUE(home.ok());
    auto entry = home->createSubkey("InformationServer\\Default\\" + computer + "-0");
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(entry->key.setString("NS_GUID", rpc::detail::encipherKeyText(*serverKey)));
    auto isKey = infohub::common_exports::LocalISKey();
    ASSERT_TRUE(isKey.ok());
    const auto setGuid =
        vg::testing::libraryExport<DWORD (*)(const char*)>("GdCommon", "DUDU_SetAgentGUID");
    const auto setName =
        vg::testing::libraryExport<DWORD (*)(const WCHAR*)>("GdCommon", "DUDU_SetAgentName");
    const auto setAddress =
        vg::testing::libraryExport<DWORD (*)(const WCHAR*)>("GdCommon", "DUDU_SetAgentAddress");
    ASSERT_TRUE(setGuid && setName && setAddress);
    ASSERT_EQ(setGuid(isKey->c_str()), 0u);
    ASSERT_EQ(setName(platform::toUtf16(computer).c_str()), 0u);
    ASSERT_EQ(setAddress(u"127.0.0.1"), 0u);
    m_scanKey = *serverKey;
  }
  void StartScanServer() {
    m_scanServer = std::make_unique<testing::ChildProgram>(
        "vg_infohub_scan_server",
        std::vector<std::string>{"0.0.0.0", std::to_string(m_scanPort), m_scanKey,
                                 (testing::buildBinDir() / "engine-double" / "libEngCore.so").string()});
    ASSERT_TRUE(m_scanServer->waitForTcpAddress("127.0.0.1", m_scanPort));
  }


  // The process running the installed program (0 when none).
  int ServicePid() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
      if (error || exe != m_program) continue;
      // Not the verbs' processes: the service has no arguments. A process that ended meanwhile
      // fails the read (the stream notes it, where reading through its buffer would throw).
      std::ifstream arguments(entry.path() / "cmdline");
      std::string program;
      if (!std::getline(arguments, program, '\0')) continue;
      if (arguments.peek() != std::ifstream::traits_type::eof() || arguments.bad()) continue;
      // Nor the crash handler's restart helper before it has replaced its image: a copy of the
      // crashed service, same program and no arguments, whose parent is not the supervisor.
      if (ParentProgram(entry.path()).filename() != "vgsvcd") continue;
      return std::stoi(name);
    }
    return 0;
  }

  // The program of a process's parent (empty when either is gone).
  static std::filesystem::path ParentProgram(const std::filesystem::path& process) {
    std::ifstream status(process / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) != 0) continue;
      std::error_code error;
      const std::string parent = "/proc/" + std::to_string(std::atoi(line.c_str() + 5));
      return std::filesystem::read_symlink(parent + "/exe", error);
    }
    return {};
  }

  // The end of the programs' trace file.
  std::string TraceTail() {
    std::ifstream file(platform::logDir() / "trace.log");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return "\n--- trace ---\n" + text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_bin = m_root.path() / "bin";
  std::filesystem::path m_program = m_bin / "InfoHub";
  int m_discoveryBase = 0;
  std::uint16_t m_scanPort = 0;
  std::uint16_t m_agentPort = 0;
  std::string m_scanKey;
  std::unique_ptr<testing::ChildProgram> m_scanServer;
};

TEST_F(InfoHubServiceTest, InstalledFoundByBroadcastToldOfItsServersAndStopped) {
  ASSERT_EQ(Run({"--set-password"}, "secret\n"), 0);
  // The key stays across starts, so that the scan server set up below can use it.
  auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
  ASSERT_TRUE(home.ok());
  ASSERT_TRUE(home->createSubkey("InformationServer").value().key.setDword("GUIDSwitch", 1));
  auto isKey = rpc::detail::generateKeyText();
  ASSERT_TRUE(isKey.ok());
  // A key whose text begins like an enciphered block (its count digit and length) reaches the
  // scan server as any other.
  isKey->replace(0, 3, "41D");
  ASSERT_EQ(infohub::common_exports::SetLocalISKey(*isKey), 0u);
  PrepareScanServer();

  ASSERT_EQ(Run({"-INSTALL"}), 0);
  ASSERT_EQ(Run({"-install"}), 0) << "installed again: nothing to do";
  ASSERT_EQ(Run({"-start"}), 0);
  EXPECT_EQ(State(), platform::kServiceRunning);

  // A console finds the server by broadcast and registers at the port it announces.
  const DWORD port = infohub::testing::FindThisHostByBroadcast(std::chrono::seconds(60));
  ASSERT_NE(port, 0u);
  ConsolePeer console(m_root.path(), static_cast<int>(port), "console");
  ASSERT_EQ(console.Result(), 0u);

  // The scan server proves its membership, exchanges its key and reports on line.
  StartScanServer();
  const std::string events = console.WaitForEvent(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 84);
  EXPECT_TRUE(ConsolePeer::HasEvent(events, protocol::CMD_EVENT_BACK_SERVER_ONLINE, 84))
      << events << TraceTail();
  auto stored = home->openSubkey("InformationServer\\Default\\" + rpc::detail::localComputerName() + "-0");
  ASSERT_TRUE(stored.ok()) << "the server stays in the store";
  // Its key exchange replaced the key the store held for it, and it has its identity.
  auto nsKey = stored->stringValue(std::string_view("NS_GUID"));
  ASSERT_TRUE(nsKey.ok());
  EXPECT_NE(rpc::detail::decipherKeyText(*nsKey), m_scanKey);
  EXPECT_TRUE(rpc::detail::isValidKeyText(rpc::detail::decipherKeyText(*nsKey)));
  EXPECT_TRUE(becomes([&] { return stored->value(std::u16string_view(u"NS_ID")).ok(); },
                      std::chrono::seconds(20)));

  // An independent DCE/RPC client's reports: malformed, unpacked or acting for another are refused.
  const auto results = m_root.path() / "eventback.txt";
  const auto key = rpc::detail::keyBytes(*isKey);
  const auto peer = testing::runProgram(
      testing::kPython, {VG_RPC_PEER_SCRIPT, "eventback", std::to_string(m_agentPort),
                         testing::hexOf(key), results.string()});
  ASSERT_EQ(peer.exitCode, 0) << peer.err;
  std::ifstream resultFile(results);
  const std::string answers((std::istreambuf_iterator<char>(resultFile)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(answers,
            "test-rpc 0\nunknown-code 120\nexchange-plain 87\nexchange-other-name 5\n"
            "push-outside 5\ngarbage 87\nshort-online 87\n");

  // A crash of the running service starts it again, and the new process reports the crash.
  const int crashed = ServicePid();
  ASSERT_GT(crashed, 0);
  ASSERT_EQ(::kill(crashed, SIGSEGV), 0);
  ASSERT_TRUE(becomes(
      [&] {
        const int pid = ServicePid();
        return pid > 0 && pid != crashed && State() == platform::kServiceRunning;
      },
      std::chrono::seconds(60)))
      << TraceTail();
  auto crashEvents = platform::readEvents();
  ASSERT_TRUE(crashEvents.ok());
  const bool reported = std::any_of(crashEvents->begin(), crashEvents->end(), [](const auto& event) {
    return event.eventId == 0x4004C351 && !event.strings.empty() &&
           event.strings[0].rfind(u"Code(b), Addr(", 0) == 0;
  });
  EXPECT_TRUE(reported);

  // The stop tells the consoles registered with the new process.
  const DWORD newPort = infohub::testing::FindThisHostByBroadcast(std::chrono::seconds(60));
  ASSERT_NE(newPort, 0u);
  ConsolePeer again(m_root.path(), static_cast<int>(newPort), "again");
  ASSERT_EQ(again.Result(), 0u);
  ASSERT_EQ(Run({"-stop"}), 0);
  EXPECT_EQ(State(), platform::kServiceStopped);
  EXPECT_TRUE(ConsolePeer::HasEvent(again.WaitForEvent(protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, 28),
                                    protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, 28));
  EXPECT_EQ(Run({"-stop"}), 0) << "not running: nothing to do";
  EXPECT_EQ(Run({"-remove"}), 0);
  EXPECT_EQ(State(), 0u);
  EXPECT_EQ(Run({"something", "else"}), 0);
}

// A console whose address stops answering (its frames go to a neighbour that is not there) costs
// the stop no more than the connect time-out, and the console that answers still hears the stop.
// Everything runs in a network of its own.
TEST_F(InfoHubServiceTest, AStopEndsSoonWhenAConsoleNoLongerAnswers) {
  vg::testing::PrivateNetwork network;
  ASSERT_TRUE(network.error().empty()) << network.error();
  const auto ip = [](const std::vector<std::string>& arguments) {
    const auto run = testing::runProgram("/usr/sbin/ip", arguments);
    return run.exitCode == 0 ? std::string() : run.err;
  };
  // 10.77.0.0/24 leads into a link whose other end takes every frame and answers none.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"link", "add", "vgbh0", "type", "veth", "peer", "name", "vgbh1"},
           {"addr", "add", "10.77.0.1/24", "dev", "vgbh0"},
           {"link", "set", "vgbh0", "up"},
           {"link", "set", "vgbh1", "up"},
           {"addr", "add", "10.77.0.3/32", "dev", "lo"}}) {
    ASSERT_EQ(ip(arguments), "");
  }
  ASSERT_EQ(Run({"--set-password"}, "secret\n"), 0);
  ASSERT_EQ(Run({"-install"}), 0);
  // A connect time-out well under the bound below, so that what a loaded machine adds (the stop
  // program's start, the wait for the stopped state) does not decide the outcome; without a
  // bounded connect the stop would wait for the system's own connect retries (six SYN retries:
  // over two minutes).
  auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
  ASSERT_TRUE(home.ok());
  ASSERT_TRUE(
      home->createSubkey("InformationServer").value().key.setDword("ConsoleConnectTimeout", 2000));
  ASSERT_EQ(Run({"-start"}), 0);
  const DWORD port = infohub::testing::FindThisHostByBroadcast(std::chrono::seconds(60));
  ASSERT_NE(port, 0u);
  ConsolePeer live(m_root.path(), static_cast<int>(port), "live");
  ASSERT_EQ(live.Result(), 0u);
  {
    // A console registers from 10.77.0.3; then that address leaves this host, and what is sent
    // to it goes to a neighbour that is not there.
    infohub::testing::RawClient gone(static_cast<int>(port), "10.77.0.3");
    ASSERT_TRUE(gone.connected());
    const auto registration =
        infohub::testing::Registration("GONE", 4100, nodelink::kConsoleTypeProgram, u"secret");
    const auto reply = gone.Exchange(
        infohub::testing::PackageOf(protocol::CMD_REGISTER_CONSOLE, registration, 4100));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(infohub::testing::HeaderOf(*reply).Result, 0u);
  }
  ASSERT_EQ(ip({"addr", "del", "10.77.0.3/32", "dev", "lo"}), "");
  ASSERT_EQ(ip({"neigh", "replace", "10.77.0.3", "lladdr", "02:00:00:00:00:01", "dev", "vgbh0",
                "nud", "permanent"}),
            "");

  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"-stop"}), 0) << TraceTail();
  // Half the system's retries: a machine under load (a stop took 15 s beside a parallel suite)
  // stays well inside it, a stop that waited for the retries does not.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60)) << TraceTail();
  EXPECT_EQ(State(), platform::kServiceStopped);
  EXPECT_TRUE(ConsolePeer::HasEvent(live.WaitForEvent(protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, 28),
                                    protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, 28));
  // The console that no longer answers was tried, and given up on after the connect time-out.
  EXPECT_NE(TraceTail().find("CBroadcastThread Send [10.77.0.3] Failed [10060]"), std::string::npos)
      << TraceTail();
  EXPECT_EQ(Run({"-remove"}), 0);
}

// One pattern update of a scan server from this information server: the updater asks for the
// update set's files (0x1F0042), which the information server pushes from its "VglrShare" over the
// scan server's RPC upload; the console that asked hears the progress and outcome (0x8017) and
// every console the new versions (0x8016).
TEST_F(InfoHubServiceTest, AScanServerUpdatesItsPatternFromTheInformationServersShare) {
  ASSERT_EQ(Run({"--set-password"}, "secret\n"), 0);
  auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
  ASSERT_TRUE(home.ok());
  ASSERT_TRUE(home->createSubkey("InformationServer").value().key.setDword("GUIDSwitch", 1));
  ASSERT_EQ(infohub::common_exports::SetLocalISKey(rpc::detail::generateKeyText().value()), 0u);
  PrepareScanServer();
  ASSERT_EQ(Run({"-install"}), 0);
  ASSERT_EQ(Run({"-start"}), 0);
  const DWORD port = infohub::testing::FindThisHostByBroadcast(std::chrono::seconds(60));
  ASSERT_NE(port, 0u);
  ConsolePeer console(m_root.path(), static_cast<int>(port), "console");
  ASSERT_EQ(console.Result(), 0u);
  StartScanServer();
  const std::string online = console.WaitForEvent(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 84);
  ASSERT_TRUE(ConsolePeer::HasEvent(online, protocol::CMD_EVENT_BACK_SERVER_ONLINE, 84))
      << TraceTail();

  // The information server's share holds the test update set; the scan server's pattern folder
  // the older pattern, and its work folder the updater with its libraries.
  const std::filesystem::path share =
      std::filesystem::path(infohub::common_exports::HomeDirectory()) / "VglrShare";
  DuplicateUpdateSet(share);
  if (HasFatalFailure()) return;
  const auto patterns = m_root.path() / "scan-home";
  const auto work = patterns / "PT_Wv-Rb.tmp";
  std::filesystem::create_directories(work);
  std::filesystem::copy_file(filterdriver::test::testPatterns() / "qzx$pat.B23",
                             patterns / "qzx$pat.B23");
  std::filesystem::copy_file(testing::buildBinDir() / "GdUpdate", work / "GdUpdate");
  for (const auto& entry : std::filesystem::directory_iterator(testing::buildBinDir())) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".so") || name.ends_with(".mc"))
      std::filesystem::create_symlink(entry.path(), work / name);
  }
  const auto run = testing::runProgram(
      work / "GdUpdate", {"Update|112345|9.800.1001|327760|256|" + patterns.string() +
                          "|127.0.0.1|" + std::to_string(console.Port()) + "|0|0|0|1300|1005"});
  ASSERT_EQ(run.exitCode, 0) << TraceTail();
  EXPECT_TRUE(std::filesystem::exists(patterns / "qzx$pat.B24")) << TraceTail();
  EXPECT_TRUE(std::filesystem::exists(patterns / "NvuRollback" / "qzx$pat.B23"));
  // Packages: the 28-byte header, then the 488-byte status record (progress 4 and 5, then the
  // outcome), and the server block with the eight version words.
  // Each package comes on a connection of its own: wait until all four are written down.
  const std::string status =
      std::to_string(protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX) + " 516\n";
  std::string events;
  const auto statusCount = [&] {
    std::size_t count = 0;
    for (auto at = events.find(status); at != std::string::npos; at = events.find(status, at + 1))
      ++count;
    return count;
  };
  EXPECT_TRUE(becomes(
      [&] {
        events = console.WaitForEvent(protocol::CMD_EVENT_BACK_VERSION_UPDATEEX, 116);
        return statusCount() == 3;
      },
      std::chrono::seconds(20)))
      << events;
  EXPECT_TRUE(ConsolePeer::HasEvent(events, protocol::CMD_EVENT_BACK_VERSION_UPDATEEX, 116))
      << events;
  ASSERT_EQ(Run({"-stop"}), 0);
  EXPECT_EQ(Run({"-remove"}), 0);
}

}  // namespace
}  // namespace vg

// The second-generation agent (OVAgent as the service "VigilorOVAgent", the agent SDK and the
// product library) beside the information server installed on the same host root, whose store
// holds two domains with three scan servers (the scan-server program on loopback addresses of
// their own): the fake management server's registration request walks the product, each domain
// and its servers in order; the information server's restart announces it to the library's event
// listener, which reports the product on line again; the agent started again reuses every GUID.
// The server's entity commands reach the scan servers through the library and the information
// server (real-time scanning switched and a scan now, read back from the server's engine) and come
// back as tracking-ID logs. Started with its product file asking for a refresh, the library fills
// it from the running information server; one command of each processor kind and an unknown one
// get their results and tracking-ID logs, and the status logs the library sends read back through
// the fake server's decoder. The test runs in a network of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "common/home_key_path.h"
#include "infohub/tests/other_os_support.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "testing/free_port.h"
#include "testing/poll.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "tests/integration/installed_infohub.h"
#include "tests/integration/prodlib_agent_run.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

using Walked = agent2::testing::RecordedEntity;
using agent2::testing::recordedEntities;
using integration::resultOf;
using integration::trackingLog;

// The entity status updates (GUID, status) in the server's records, in order.
std::vector<std::pair<std::string, int>> statusUpdates(const std::string& records) {
  std::vector<std::pair<std::string, int>> updates;
  const std::regex update(
      R"x("kind": "2", "sub": "16"\}, "items": \[\[1001, \d+, "([^"]*)"\], \[11, \d+, 8001\], )x"
      R"x(\[12, \d+, "ALL"\], \[2036, \d+, (-?\d+)\]\])x");
  for (auto it = std::sregex_iterator(records.begin(), records.end(), update);
       it != std::sregex_iterator(); ++it)
    updates.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
  return updates;
}

class ProdLibTreeAgentTest : public testing::InstalledInfoHubTest {
 protected:
  void SetUp() override {
    // The agent registers with the first information server that answers on the console ports
    // 5005-5014 of this computer: another test's there would take its commands.
    ASSERT_TRUE(m_network.error().empty()) << m_network.error();
    ASSERT_NO_FATAL_FAILURE(InstalledInfoHubTest::SetUp());
    // The scan servers' RPC port, as the information server reaches them.
    // The programs' progress lines, shown when a test fails.
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "Trace", "Mask",
                                           "0xFFFFFFFF"));
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "Trace", "Level", "2"));
    const std::uint16_t scanPort = vg::testing::freeTcpPort();
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                           std::to_string(scanPort)));
    // Two domains, three scan servers: each server is named by its loopback address (the
    // information server finds it by that name) and paired under a key of its own.
    const std::vector<std::string> domains = {"Alpha", "Alpha", "Beta"};
    for (std::size_t i = 0; i < domains.size(); ++i) {
      const std::string address = infohub::testing::UniqueLoopbackAddress();
      const std::string key = std::string(31, static_cast<char>('K' + i)) + "0";
      auto entry = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                 platform::toUtf8(common::kHomeKeyPath) +
                                                     "\\InformationServer\\" + domains[i] + "\\" +
                                                     address + "-0");
      ASSERT_TRUE(entry);
      ASSERT_TRUE(
          entry->key.setString(std::string_view("NS_GUID"), rpc::detail::encipherKeyText(key)));
      const fs::path root = m_root.path() / ("scan-" + std::to_string(i));
      fs::create_directories(root / "home");
      const auto homeSet = vg::testing::runBuildProgram(
          "vgreg",
          {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion", "HomeDirectory", "REG_SZ",
           (root / "home").string()},
          {.environment = {{"VIGILOR_ROOT", root.string()}}});
      ASSERT_EQ(homeSet.exitCode, 0) << homeSet.err;
      m_scanServers.push_back(std::make_unique<vg::testing::ChildProgram>(
          "vg_infohub_scan_server",
          std::vector<std::string>{
              address, std::to_string(scanPort), key,
              (vg::testing::buildBinDir() / "engine-double" / "libEngCore.so").string()},
          std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", root.string()}}));
      ASSERT_TRUE(m_scanServers.back()->waitForTcpAddress(address, scanPort)) << address;
      m_servers.push_back(address);
    }
  }
  void TearDown() override {
    if (HasFailure()) {
      std::ifstream log(m_folder / "DebugLog" / "ProdLib.log");
      std::printf("--- agent log ---\n%s\n",
                  std::string(std::istreambuf_iterator<char>(log), {}).c_str());
      for (const auto& root : {m_root.path(), m_root.path() / "scan-0"}) {
        std::ifstream trace(root / "log" / "trace.log");
        const std::string text(std::istreambuf_iterator<char>(trace), {});
        std::printf("--- %s ---\n%s\n", (root / "log" / "trace.log").c_str(),
                    text.substr(text.size() > 80000 ? text.size() - 80000 : 0).c_str());
      }
      std::ifstream services(platform::logDir() / "vgsvcd.log");
      std::printf("--- service supervisor log ---\n%s\n",
                  std::string(std::istreambuf_iterator<char>(services), {}).c_str());
    }
    for (auto& server : m_scanServers) (void)server->stop();
    InstalledInfoHubTest::TearDown();
  }

  vg::testing::ProgramRun vgsc(const std::vector<std::string>& args) {
    return vg::testing::runBuildProgram("vgsc", args);
  }
  bool serviceIs(const char* state) {
    return vg::testing::becomes(
        [&] {
          return vgsc({"query", "VigilorOVAgent"}).out.find(state) != std::string::npos;
        },
        std::chrono::seconds(60));
  }
  // Starts the agent service (its `round`th start) and, once the product library is active, asks
  // for the registration; returns when the whole walk was answered.
  void startAndWalk(agent2::testing::FakeOvServer& server, int round) {
    const auto started = vgsc({"start", "VigilorOVAgent"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    ASSERT_TRUE(server.waitFor("/state", round)) << server.records();
    const int before = server.count("/result");
    server.queueCommand(2001);
    ASSERT_TRUE(server.waitFor("/result", before + 6)) << server.records();
  }

  // Installs the information server and the agent (its folder in the product's home, which the
  // information server sets at its start) for the fake server.
  void installAgent(agent2::testing::FakeOvServer& server) {
    ASSERT_NO_FATAL_FAILURE(InstallAndStart());
    std::string home;
    ASSERT_TRUE(vg::testing::becomes(
        [&] {
          auto key =
              platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath);
          if (!key) return false;
          auto value = key->stringValue(std::string_view("HomeDirectory"));
          if (!value || value->empty()) return false;
          home = *value;
          return true;
        },
        std::chrono::seconds(60)));
    m_folder = fs::path(home) / "OVAgent";
    fs::create_directories(m_folder);
    ASSERT_TRUE(server.started());
    agent2::testing::writeAgentIni(m_folder, server.port());
    std::ofstream(m_folder / "Product.ini")
        << "[Product_Info]\nProductVersion=5.80\nComputerName=ISHOST\nProductID=53\n"
        << "[Debug]\nFile_Name=" << (m_folder / "DebugLog" / "ProdLib.log").string() << "\n";
    const auto installed = vg::testing::runBuildProgram("OVAgent", {"-install"});
    ASSERT_NE(installed.out.find("result = 0"), std::string::npos) << installed.out;
  }
  // Stops and removes the agent service and the information server.
  void removeAll() {
    ASSERT_EQ(vgsc({"stop", "VigilorOVAgent"}).exitCode, 0);
    ASSERT_TRUE(serviceIs("STOPPED"));
    EXPECT_EQ(vgsc({"delete", "VigilorOVAgent"}).exitCode, 0);
    EXPECT_EQ(Run({"-stop"}), 0);
    EXPECT_EQ(Run({"-remove"}), 0);
  }
  // Everything the test starts (the servers, the agent, the fake management server) runs in a
  // network of its own, which no other information server listens on.
  vg::testing::PrivateNetwork m_network;
  // The scan server's engine, asked directly over its RPC with the key the information server
  // keeps for it: the real-time switch of its settings, the number of manual scans it runs (-1
  // when it could not be asked).
  static int realtimeSwitch(const std::string& address) {
    std::vector<BYTE> record(kRealtimeRecordBytes);
    if (!askScanServer(address, kGetRealtimeSettings, record)) return -1;
    DWORD enabled = 0;
    std::memcpy(&enabled, record.data() + kRealtimeSwitchOffset, sizeof enabled);
    return static_cast<int>(enabled);
  }
  static int manualScans(const std::string& address) {
    std::vector<BYTE> handles(8 + 8 * 8);
    const DWORD capacity = 8;
    std::memcpy(handles.data(), &capacity, sizeof capacity);
    if (!askScanServer(address, kManualScanHandles, handles)) return -1;
    DWORD count = 0;
    std::memcpy(&count, handles.data(), sizeof count);
    return static_cast<int>(count);
  }
  static bool askScanServer(const std::string& address, DWORD code, std::vector<BYTE>& block) {
    CGdRpcClient client;
    if (client.CreateBinding(address.c_str(), 0, 1) != 0) return false;
    const DWORD result = client.IO(code, block.data(), static_cast<DWORD>(block.size()));
    (void)client.BindingFree();
    return result == 0;
  }
  static constexpr DWORD kGetRealtimeSettings = 0x3004F;
  static constexpr DWORD kManualScanHandles = 0x30015;
  static constexpr std::size_t kRealtimeRecordBytes = 1708;
  static constexpr std::size_t kRealtimeSwitchOffset = 1612;

  // A section of an INI file as Python's configparser reads it: "key=value;…" sorted.
  std::string section(const std::filesystem::path& file, const std::string& name) {
    return vg::testing::iniSectionByPython(file, name);
  }
  fs::path m_folder;
  std::vector<std::string> m_servers;
  std::vector<std::unique_ptr<vg::testing::ChildProgram>> m_scanServers;
};

TEST_F(ProdLibTreeAgentTest, RegistersTheTreeInOrderAndAgainUnderTheSameGuids) {
  agent2::testing::FakeOvServer server;
  ASSERT_NO_FATAL_FAILURE(installAgent(server));
  ASSERT_NO_FATAL_FAILURE(startAndWalk(server, 1));
  const std::vector<Walked> first = recordedEntities(server.records());
  ASSERT_EQ(first.size(), 6u) << server.records();
  // Product, then each domain followed by its servers, each under its parent's GUID.
  const std::string agentGuid =
      platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "");
  ASSERT_EQ(agentGuid.size(), 36u);
  const std::vector<std::pair<std::string, std::string>> order = {
      {"", "1"},           {"Alpha", "3"}, {m_servers[0], "2"},
      {m_servers[1], "2"}, {"Beta", "3"},  {m_servers[2], "2"}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].name, order[i].first);
    EXPECT_EQ(first[i].kind, order[i].second);
    EXPECT_EQ(first[i].guid.size(), 36u);
  }
  EXPECT_EQ(first[0].guid, agentGuid);
  EXPECT_EQ(first[0].parent, "000000000000-00000000-0000-0000-0000");
  for (const std::size_t domain : {1u, 4u}) EXPECT_EQ(first[domain].parent, agentGuid);
  for (const std::size_t at : {2u, 3u}) EXPECT_EQ(first[at].parent, first[1].guid);
  EXPECT_EQ(first[5].parent, first[4].guid);

  // The information server restarted: at its start it announces itself to the consoles it
  // saved at its stop, the library among them, which registers again and reports the product on
  // line.
  const auto online = [&] {
    for (const auto& [guid, status] : statusUpdates(server.records()))
      if (guid == first[0].guid && status == 100) return true;
    return false;
  };
  EXPECT_FALSE(online());
  ASSERT_EQ(Run({"-stop"}), 0);
  ASSERT_EQ(Run({"-start"}), 0);
  EXPECT_TRUE(vg::testing::becomes(online, std::chrono::seconds(60))) << server.records();

  // Stopped (it logs off) and started again: a new process, the same GUIDs for every entity.
  ASSERT_EQ(vgsc({"stop", "VigilorOVAgent"}).exitCode, 0);
  ASSERT_TRUE(serviceIs("STOPPED"));
  EXPECT_EQ(server.count("/logoff"), 1);
  ASSERT_NO_FATAL_FAILURE(startAndWalk(server, 2));
  const std::vector<Walked> both = recordedEntities(server.records());
  ASSERT_EQ(both.size(), 12u) << server.records();
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(both[6 + i].guid, first[i].guid);
    EXPECT_EQ(both[6 + i].parent, first[i].parent);
    EXPECT_EQ(both[6 + i].name, first[i].name);
  }
  EXPECT_EQ(server.count("/register"), 1);
  EXPECT_EQ(server.count("/logon"), 2);
  ASSERT_EQ(vgsc({"stop", "VigilorOVAgent"}).exitCode, 0);
  ASSERT_TRUE(serviceIs("STOPPED"));
  EXPECT_EQ(server.count("/logoff"), 2);
  EXPECT_EQ(vgsc({"delete", "VigilorOVAgent"}).exitCode, 0);
  EXPECT_EQ(Run({"-stop"}), 0);
  EXPECT_EQ(Run({"-remove"}), 0);
}

TEST_F(ProdLibTreeAgentTest, EntityCommandsFromTheServerComeBackAsTrackingLogs) {
  agent2::testing::FakeOvServer server;
  ASSERT_NO_FATAL_FAILURE(installAgent(server));
  ASSERT_NO_FATAL_FAILURE(startAndWalk(server, 1));
  const std::vector<Walked> tree = recordedEntities(server.records());
  ASSERT_EQ(tree.size(), 6u) << server.records();
  const std::string first = tree[2].guid;  // the first scan server of Alpha
  ASSERT_EQ(tree[2].name, m_servers[0]);
  const auto queue = [&](int command, const std::string& guid, const std::string& id) {
    server.queueCommand(command, "[[1001, 2, \"" + guid + "\"], [12, 2, \"" + id +
                                     "\"], [1005, 2, \"param\"]]");
  };

  const std::pair<std::string, std::string> requested{
      "1", "The command from the OV server has been received by the Information Server, and the "
           "Normal Servers have been requested to perform the command."};

  // Real-time scanning on, off and on again through the agent, the library and the information
  // server, read back from the scan server's engine setting once the outcome came back (the
  // engine stand-in starts with it off).
  ASSERT_EQ(realtimeSwitch(m_servers[0]), 0);
  for (const auto& [command, id, expected] :
       std::vector<std::tuple<int, std::string, int>>{
           {1005, "T-on", 1}, {1007, "T-off", 0}, {1005, "T-on-again", 1}}) {
    SCOPED_TRACE(id);
    queue(command, first, id);
    EXPECT_EQ(trackingLog(server, id), requested);
    EXPECT_EQ(realtimeSwitch(m_servers[0]), expected);
  }
  // A scan now: the scan server's engine runs a manual scan.
  ASSERT_EQ(manualScans(m_servers[0]), 0);
  queue(1001, first, "T-scan");
  EXPECT_EQ(trackingLog(server, "T-scan"), requested);
  EXPECT_EQ(manualScans(m_servers[0]), 1);
  // The other servers were not touched.
  EXPECT_EQ(realtimeSwitch(m_servers[1]), 0);
  EXPECT_EQ(manualScans(m_servers[1]), 0);

  // A GUID no entity bears: reported as not found; an outbreak command answers for itself.
  queue(1001, "99999999-9999-4999-8999-999999999999", "T-none");
  EXPECT_EQ(trackingLog(server, "T-none"),
            std::pair(std::string("2"),
                      std::string("Find entity by GUID failed, please view the Vigilor system log "
                                  "for detailed information.")));
  queue(1009, first, "T-block");
  EXPECT_EQ(trackingLog(server, "T-block"), std::pair(std::string("1"), std::string("Finish")));
  ASSERT_NO_FATAL_FAILURE(removeAll());
}

TEST_F(ProdLibTreeAgentTest, InsideTheAgentTheProductFileIsRefreshedAndEachCommandKindAnswered) {
  agent2::testing::FakeOvServer server;
  ASSERT_NO_FATAL_FAILURE(installAgent(server));
  ASSERT_TRUE(platform::ini::writeString(m_folder / "Product.ini", "Product_Info", "UpdateInfo",
                                         "1"));
  std::ofstream(m_folder / "libProdLib.so.ver") << "[Version]\nFileVersion=5.80.0.1200\n";
  auto tuning = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR");
  ASSERT_TRUE(tuning);
  ASSERT_TRUE(tuning->key.setDword(std::string_view("StatusLogInterval"), 60));
  ASSERT_NO_FATAL_FAILURE(startAndWalk(server, 1));
  const std::vector<Walked> tree = recordedEntities(server.records());
  ASSERT_EQ(tree.size(), 6u) << server.records();
  // (The walk itself is the agent-level command 2001, answered 3003 until its last entity.)

  // The product's facts came from the running information server at the library's start.
  const std::string facts = section(m_folder / "Product.ini", "Product_Info");
  for (const char* key : {"UpdateInfo=0", "ProductLanguageCode=0x", "ProductBuildNumber=",
                          "TimeZone=", "TimeSaving=", "OSName=", "OSVersion=", "OSLanguage=0x",
                          "OSCountryCode=", "ProductVersion=5.80"})
    EXPECT_NE(facts.find(key), std::string::npos) << key << " in " << facts;
  EXPECT_NE(section(m_folder / "Agent.ini", "Common").find("Agent_BuildNumber=1200;"),
            std::string::npos);
  EXPECT_EQ(platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Version", ""),
            "5.80.1200");

  // An unknown ID: handled (0) with no tracking-ID log.
  server.queueCommand(1200, R"([[12, 2, "T-unknown"]])");
  EXPECT_EQ(resultOf(server, 1200), "0");
  // An entity command for a scan server: carried out by the entity, "Finish".
  server.queueCommand(1009, "[[1001, 2, \"" + tree[2].guid + R"("], [12, 2, "T-block"]])");
  EXPECT_EQ(trackingLog(server, "T-block"), std::pair(std::string("1"), std::string("Finish")));
  EXPECT_EQ(resultOf(server, 1009), "0");
  // A data command: the blob lands in the agent's folder byte for byte.
  const std::string blob = "[Config]\r\nLevel=3\r\n";
  std::string hex;
  for (const unsigned char c : blob) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  server.queueCommand(2107, "[[1001, 2, \"" + tree[0].guid +
                                R"("], [12, 2, "T-data"], [1135, 4, 1], [1136, 3, ")" + hex +
                                "\"]]");
  EXPECT_EQ(trackingLog(server, "T-data"), std::pair(std::string("1"), std::string("Finish")));
  EXPECT_EQ(resultOf(server, 2107), "0");
  std::ifstream written(m_folder / "outConfig.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), blob);

  // The status-log round (its shortest interval, 60 s, counted from the library's start): the
  // information server's status log (entity type 4 in item 2055) and its scan servers', which the
  // fake server's decoder reads in the message layouts.
  ASSERT_TRUE(vg::testing::becomes(
      [&] { return server.records().find("[2055, 5, 4]") != std::string::npos; },
      std::chrono::seconds(150)))
      << server.records();
  const fs::path records = m_root.path() / "records.json";
  std::ofstream(records) << server.records();
  const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
  const auto decoded =
      vg::testing::runProgram(vg::testing::kPython, {script.string(), "records", records.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.out << decoded.err;
  EXPECT_NE(decoded.out.find("status log (1701) entity 4 of "), std::string::npos) << decoded.out;

  ASSERT_NO_FATAL_FAILURE(removeAll());
  EXPECT_EQ(server.records().find(R"([2055, 2, "T-unknown"])"), std::string::npos);
}

}  // namespace
}  // namespace vg

// The scan views against the information server program and the scan service on one temporary
// host: a real-time Apply reaches the engine's settings store, and Scan Now over a folder that
// holds the test virus is followed by the monitor to "completed" with one detection.
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/channel/command_channel.h"
#include "console/events/event_router.h"
#include "console/frame/panes.h"
#include "console/logon/registration.h"
#include "console/settings/realtime_scan_view.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tests/scan_test_support.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/driver_service.h"
#include "filterdriver/testing/test_files.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

constexpr char kPassword[] = "hub-s3cret";
constexpr int kRealtimeView = 9;
constexpr int kScanNowView = 2;

// An export of the common library, which the scan service and the information server share.
template <typename Function>
Function commonExport(const char* name) {
  auto module = platform::loadModule("GdCommon");
  if (!module) return nullptr;
  auto symbol = platform::moduleSymbol(*module, name);
  return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
}

std::string newKey() {
  char key[64] = {};
  const auto generate = commonExport<DWORD (*)(char*)>("DUDU_GenareteGUID");
  return generate && generate(key) == 1 ? std::string(key) : std::string();
}

platform::RegistryKey homeSubkey(std::u16string_view subkey) {
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\" + std::u16string(subkey);
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
  EXPECT_TRUE(created) << platform::toUtf8(path);
  return created ? std::move(created->key) : platform::RegistryKey();
}

// The information server and a scan service of its domain on this host, installed as an
// installation lays them out; the console registered with the information server.
class ScanViewsOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_computer = platform::computerName().valueOr("");
    ASSERT_FALSE(m_computer.empty());
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    const auto config = platform::productConfigFile();
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstCallbackPort", std::to_string(vg::testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(vg::testing::freeTcpPort())},
             {"RpcPorts", "5168", std::to_string(vg::testing::freeTcpPort())},
             // The programs' progress lines, shown when a test fails.
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(config, section, key, value));
    }
    PrepareKeys();
    InstallScanService();
    StartInformationServer();
    StartScanService();
    Register();
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    if (m_router) {
      EventRouter::setInstance(nullptr);
      (void)DUDU_StopListenThread();
      m_router.reset();
    }
    if (m_serviceStarted)
      (void)vg::testing::runProgram(vg::testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"});
    if (m_hub) (void)m_hub->stop();
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
  }

  // Both sides know each other's keys before either starts: the scan service is a member of
  // the information server's domain, and the information server keeps its key.
  void PrepareKeys() {
    const std::string isKey = newKey();
    const std::string serverKey = newKey();
    ASSERT_FALSE(isKey.empty());
    ASSERT_FALSE(serverKey.empty());
    ASSERT_TRUE(homeSubkey(u"InformationServer").setDword(u"GUIDSwitch", 1));
    const auto setKey = [](const char* name, const std::string& key) {
      const auto set = commonExport<DWORD (*)(const char*)>(name);
      return set && set(key.c_str()) == 0;
    };
    ASSERT_TRUE(setKey("DUDU_SetLocalISKey", isKey));
    ASSERT_TRUE(setKey("DUDU_SetLocalNSKey", serverKey));
    ASSERT_TRUE(setKey("DUDU_SetAgentGUID", isKey));
    const auto setName = commonExport<DWORD (*)(const WCHAR*)>("DUDU_SetAgentName");
    const auto setAddress = commonExport<DWORD (*)(const WCHAR*)>("DUDU_SetAgentAddress");
    ASSERT_TRUE(setName && setAddress);
    ASSERT_EQ(setName(platform::toUtf16(m_computer).c_str()), 0u);
    ASSERT_EQ(setAddress(u"127.0.0.1"), 0u);
    char block[common::kBareCryptTextSize] = {};
    ASSERT_NE(common::EncryptStringA(serverKey.c_str(), block), 0);
    ASSERT_TRUE(homeSubkey(u"InformationServer\\Default\\" + platform::toUtf16(m_computer) + u"-0")
                    .setString(u"NS_GUID", platform::toUtf16(block)));
    // The console's log-on password, as the information server keeps it.
    char16_t crypt[common::kWideCryptTextSize] = {};
    const std::u16string plain(kPassword, kPassword + sizeof(kPassword) - 1);
    ASSERT_NE(common::EncryptStringW(plain.c_str(), crypt), 0);
    ASSERT_TRUE(homeSubkey(u"Agent").setString(u"AgentPassword", crypt));
  }

  // The scan service in <root>/bin (its home) with the engine's patterns, the libraries in
  // <root>/lib, and the driver stand-in watching a folder of its own.
  void InstallScanService() {
    const auto bin = m_root.path() / "bin";
    std::filesystem::create_directories(bin);
    std::error_code linked;
    std::filesystem::create_hard_link(vg::testing::buildBinDir() / "VglrSvc", bin / "VglrSvc",
                                      linked);
    if (linked) std::filesystem::copy_file(vg::testing::buildBinDir() / "VglrSvc", bin / "VglrSvc");
    std::filesystem::create_symlink(vg::testing::buildBinDir() / "vgsvcd", bin / "vgsvcd");
    std::filesystem::create_symlink(vg::testing::buildBinDir(), m_root.path() / "lib");
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(filterdriver::test::testPatterns() / name, bin / name);
    const auto watched = m_root.path() / "watched";
    std::filesystem::create_directories(watched);
    ASSERT_TRUE(filterdriver::installFilterDriverService({"--watch", watched.string()},
                                                         vg::testing::buildBinDir() / "vgfilterd"));
    ASSERT_EQ(vg::testing::runProgram(bin / "VglrSvc", {"/i"}).exitCode, 0);
  }

  void StartInformationServer() {
    m_hub = std::make_unique<vg::testing::ChildProgram>("InfoHub", std::vector<std::string>{"-debug"});
    ASSERT_TRUE(m_hub->started());
    auto agent = homeSubkey(u"Agent");
    ASSERT_TRUE(processUntil(
        [&] {
          auto value = agent.dwordValue(u"LC");
          if (value) m_hubPort = *value;
          return m_hubPort != 0;
        },
        30000));
    ASSERT_TRUE(m_hub->waitForTcpPort(static_cast<std::uint16_t>(m_hubPort)));
  }

  void StartScanService() {
    ASSERT_EQ(vg::testing::runProgram(vg::testing::buildBinDir() / "vgsc", {"start", "VglrSvc"})
                  .exitCode,
              0);
    m_serviceStarted = true;
    auto manager = platform::ServiceManager::open();
    ASSERT_TRUE(manager);
    auto service = manager->openService(u"VglrSvc");
    ASSERT_TRUE(service);
    const auto state = [&] {
      auto status = service->queryStatus();
      return status ? status->currentState : 0;
    };
    ASSERT_TRUE(processUntil([&] { return state() != platform::kServiceStartPending; }, 120000));
    ASSERT_EQ(state(), platform::kServiceRunning);
  }

  // The console's callback listener and its registration, as its log-on makes them; then the
  // shared connection and a tree holding this host's scan server.
  void Register() {
    m_router = std::make_unique<EventRouter>(m_state, m_bus);
    EventRouter::setInstance(m_router.get());
    ASSERT_GT(DUDU_CreateListenThread(ConsoleEventCallback), 0);
    const InformationServer server{"IS-HUB", "is-hub", "127.0.0.1", m_hubPort};
    std::u16string reply;
    ASSERT_EQ(nodeLinkRegistration()(server, encipherPassword(platform::toUtf16(kPassword)), &reply,
                                     10000),
              0u);
    connectTo("127.0.0.1", m_hubPort);
    openTree({m_computer});
    select({m_computer.c_str()});
  }

  static std::string Describe(const ScanMonitorRow& row) {
    return "state " + std::to_string(static_cast<int>(row.state)) + " image " +
           std::to_string(row.image) + " progress " + std::to_string(row.progress) + " scanned " +
           std::to_string(row.scanned) + "/" + std::to_string(row.total) + " viruses " +
           std::to_string(row.viruses) + " handle " + std::to_string(row.handle);
  }
  // The ends of the programs' trace file and of the services' output.
  static std::string TraceTail() {
    std::string tails;
    for (const char* name : {"trace.log", "vgsvcd.log"}) {
      std::ifstream file(platform::logDir() / name);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      tails += "\n--- " + std::string(name) + " ---\n" +
               text.substr(text.size() > 60000 ? text.size() - 60000 : 0);
    }
    return tails;
  }

  std::string m_computer;
  std::unique_ptr<vg::testing::ChildProgram> m_hub;
  DWORD m_hubPort = 0;
  bool m_serviceStarted = false;
  std::unique_ptr<EventRouter> m_router;
};

TEST_F(ScanViewsOnInfoHubTest, ARealtimeApplyIsStoredByTheScanServersEngine) {
  m_window->ShowListView(kRealtimeView, 4);
  auto& view = *static_cast<CVGRealtimeScan*>(m_window->rightPane()->view(kRealtimeView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  auto* apply = control<QPushButton>(&view, 1);
  ASSERT_FALSE(apply->isEnabled()) << "the record was read";
  // Outgoing files only.
  control<QRadioButton>(&view, 1082)->click();
  ASSERT_TRUE(apply->isEnabled());
  apply->click();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();

  auto engine = homeSubkey(u"Engine");
  std::vector<BYTE> stored(sizeof(engine::STRUCT_RealTimeConfigInfo));
  DWORD size = static_cast<DWORD>(stored.size());
  DWORD type = 0;
  ASSERT_TRUE(engine.queryValue(u"RealTimeScanCfg", &type, stored.data(), &size));
  ASSERT_EQ(size, stored.size());
  engine::STRUCT_RealTimeConfigInfo record{};
  std::memcpy(&record, stored.data(), sizeof(record));
  EXPECT_EQ(record.dwScanDirection, 2u);
}

TEST_F(ScanViewsOnInfoHubTest, ScanNowOverTheTestVirusIsFollowedToCompletedWithOneDetection) {
  // The folder to scan, out of the real-time watch: one clean file and the test virus.
  const auto folder = m_root.path() / "scan-me";
  std::filesystem::create_directories(folder);
  filterdriver::test::writeFile(folder / "clean.txt", "nothing to see");
  filterdriver::test::writeFile(folder / "eicar.com", filterdriver::test::eicarText());
  std::vector<BYTE> list(engine::targetFolderListLength(1), 0);
  auto* targets = reinterpret_cast<engine::structTargetFolderList*>(list.data());
  targets->dwTotalLength = static_cast<DWORD>(list.size());
  targets->dwTotalTargetFolderItems = 1;
  const std::u16string path = platform::toUtf16(folder.string());
  std::memcpy(targets->items[0].wszFolder, path.data(), path.size() * 2);
  targets->items[0].bIncludeSub = 1;
  // The server's target folders: the list's size, a word not used, then the list.
  const DWORD prefix[2] = {static_cast<DWORD>(list.size()), 0};
  const auto server = testing::serverRecord(m_computer);
  DWORD replyCount = 0;
  DWORD result = 0;
  ASSERT_TRUE(IOCommand(protocol::CMD_SET_SCAN_NOW_DIRECTORY, nullptr, 1, &replyCount,
                        {&server, sizeof(server)}, {prefix, sizeof(prefix)},
                        {list.data(), static_cast<DWORD>(list.size())}, {}, {}, &result, 0, 0, 0))
      << result;

  m_window->ShowListView(kScanNowView, 1);
  auto& view = *static_cast<CVGScanNow*>(m_window->rightPane()->view(kScanNowView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  control<QRadioButton>(&view, 1010)->click();  // the selected folders
  control<QPushButton>(&view, 1)->click();      // Scan Now
  ASSERT_EQ(view.monitors().size(), 1u) << m_prompts.texts().join(u'\n').toStdString();
  CScanNowMonitorDlg* monitor = view.monitors().front();
  ASSERT_EQ(monitor->model().rows().size(), 1u);
  ASSERT_TRUE(processUntil(
      [&] { return monitor->model().rows()[0].state == ScanMonitorState::Ended; }, 120000))
      << Describe(monitor->model().rows()[0]) << TraceTail();
  const ScanMonitorRow row = monitor->model().rows()[0];
  EXPECT_EQ(row.image, kMonitorImageCompleted);
  EXPECT_EQ(row.progress, 100);
  EXPECT_EQ(row.viruses, 1u) << Describe(row) << TraceTail();
  EXPECT_EQ(row.scanned, 2u);
  EXPECT_TRUE(control<QPushButton>(monitor, IDOK)->isEnabled());
}

}  // namespace
}  // namespace vg::console

// The updater on an installed scan server: run from its work folder with good and bad command
// lines, and its events in the service's log through the logging channel, straight through the
// log keeper without the service, and parked while the service is down.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/gdcommon/gdcommon.h"
#include "engine/iot/iot.h"
#include "filterdriver/driver_service.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/private_tmpfs.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/fake_information_server.h"
#include "updater/companion_link.h"
#include "updater/status_records.h"

namespace vg {
namespace {

using testing::becomes;

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr char kInformationServerKey[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

template <typename Record>
Record as(const std::vector<BYTE>& plain) {
  Record record{};
  EXPECT_EQ(plain.size(), sizeof record);
  std::memcpy(&record, plain.data(), std::min(plain.size(), sizeof record));
  return record;
}

// The managing information server's event-back endpoint ("AgentRPC" on this host), replying
// with each request as its dispatcher does; a file request (0x1F0042) is served from its
// "VglrShare" folder (3 when the share lacks the file), as the information server pushes files.
class FakeInformationServer : public rpc::testing_support::FakeInformationServer {
 public:
  explicit FakeInformationServer(std::filesystem::path share)
      : rpc::testing_support::FakeInformationServer(kInformationServerKey),
        m_share(std::move(share)) {
    echoReplies();
    handle(updater::kRequestCopyXWSrc,
           [this](const std::vector<BYTE>& plain) { return push(plain); });
  }
  // The requests of a code, in order.
  std::vector<std::vector<BYTE>> requests(DWORD code) {
    std::vector<std::vector<BYTE>> found;
    for (const auto& request : rpc::testing_support::FakeInformationServer::requests())
      if (request.code == code) found.push_back(request.plain);
    return found;
  }

 private:
  DWORD push(const std::vector<BYTE>& plain) {
    const auto record = as<updater::CopyXWSrcRequest>(plain);
    const auto text = [](const char16_t* field) {
      return platform::toUtf8(std::u16string(field, std::char_traits<char16_t>::length(field)));
    };
    std::error_code error;
    std::filesystem::copy_file(m_share / text(record.source), text(record.destination),
                               std::filesystem::copy_options::overwrite_existing, error);
    return error ? err::kPathNotFound : 0;
  }

  std::filesystem::path m_share;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scan server: the service program in <root>/bin (its folder is the home), the build's
    // libraries and programs in <root>/lib.
    std::filesystem::create_directories(m_bin);
    link(testing::buildBinDir() / "VglrSvc", m_bin / "VglrSvc");
    std::filesystem::create_symlink(testing::buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    std::filesystem::create_symlink(testing::buildBinDir(), m_root.path() / "lib");
    ASSERT_TRUE(m_watched.error().empty()) << "mounting a tmpfs was refused: " << m_watched.error();
    for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
      std::filesystem::copy_file(filterdriver::test::testPatterns() / name, m_bin / name);
    }
    // The work folder as the launcher leaves it: the updater and the libraries it runs with.
    std::filesystem::create_directories(m_work);
    link(testing::buildBinDir() / "GdUpdate", m_work / "GdUpdate");
    link(testing::buildBinDir() / "GdUpdate_32", m_work / "GdUpdate_32");
    for (const auto& entry : std::filesystem::directory_iterator(testing::buildBinDir())) {
      const auto name = entry.path().filename().string();
      if (name.ends_with(".so") || name.ends_with(".mc")) {
        std::filesystem::create_symlink(entry.path(), m_work / name);
      }
    }
  }
  void TearDown() override { EXPECT_TRUE(platform::shutdownServiceSupervisor()); }

  static void link(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A hard link, so that the program's own folder is the one it was put in.
    std::error_code linked;
    std::filesystem::create_hard_link(from, to, linked);
    if (linked) std::filesystem::copy_file(from, to);
  }
  void install() {
    ASSERT_TRUE(filterdriver::installFilterDriverService(
        {"--watch", (m_root.path() / "watched").string()}, testing::buildBinDir() / "vgfilterd"));
    ASSERT_EQ(testing::runProgram(m_bin / "VglrSvc", {"/i"}).exitCode, 0);
  }
  DWORD state() {
    auto service = platform::ServiceManager::open().value().openService(u"VglrSvc");
    if (!service) return 0;
    auto status = service->queryStatus();
    return status ? status->currentState : 0;
  }
  void startService() {
    ASSERT_EQ(testing::runBuildProgram("vgsc", {"start", "VglrSvc"}).exitCode, 0);
    ASSERT_TRUE(becomes([&] { return state() != platform::kServiceStartPending; },
                        std::chrono::seconds(120)));
    ASSERT_EQ(state(), platform::kServiceRunning);
  }
  void stopService() {
    ASSERT_EQ(testing::runBuildProgram("vgsc", {"stop", "VglrSvc"}).exitCode, 0);
    ASSERT_TRUE(becomes([&] { return state() == platform::kServiceStopped; },
                        std::chrono::seconds(120)));
  }
  // The updater's event rows of the service's log as dbfread reads them: "<event>|<file name>".
  std::vector<std::string> updaterRows() {
    const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    if row['CA'] == 3:
        print('%X|%s' % (row['EV'], text(row['FP'])))
)";
    const auto read =
        testing::runPython(script, {(m_bin / "VglrLog" / "VglrLog.dbf").string()});
    EXPECT_EQ(read.exitCode, 0) << "dbfread failed (python3-dbfread installed?)\n" << read.err;
    return testing::outputLines(read.out);
  }

  // This scan server managed by the fake information server, which holds the script's update set
  // (incremental: a merge onto 1.123.45 only).
  void pairWithInformationServer(bool incremental = false) {
    auto rpcKey = rpc::detail::openHomeKey(rpc::detail::kHomeKeyRpc).value();
    ASSERT_TRUE(rpcKey.setString("AgentGUID",
                                 rpc::detail::encipherKeyText(kInformationServerKey)));
    ASSERT_TRUE(rpcKey.setString(std::u16string_view(u"AgentName"), u"127.0.0.1"));
    // Signed with this host's update-set key, which the updater's library finds by default.
    const auto made = testing::makeUpdateSet(
        filterdriver::test::testPatterns(), m_share,
        incremental ? testing::UpdateSetKind::Incremental : testing::UpdateSetKind::Full);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  testing::ProgramRun runUpdater(const std::string& line, const std::string& log) {
    testing::RunOptions options;
    options.environment = {{"VG_TRACE_FLAGS", "2"}, {"VG_TRACE_MASK", "0x70"},
                           {"VG_TRACE_LEVEL", "2"}, {"VG_TRACE_FILE", log}};
    return testing::runProgram(m_work / "GdUpdate", {line}, options);
  }
  std::string updateLine(DWORD installedPattern) {
    return "Update|" + std::to_string(installedPattern) + "|9.800.1001|327760|256|" +
           m_bin.string() + "|127.0.0.1|7|0|0|0|1300|1005";
  }
  std::vector<std::string> homePatterns() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_bin)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("qzx$pat.", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempHostRoot m_root;
  // The watched folder on a tmpfs of its own: the watcher marks the whole mount of its folder.
  testing::PrivateTmpfs m_watched{m_root.path() / "watched"};
  std::filesystem::path m_share = m_root.path() / "is-home" / "VglrShare";
  std::filesystem::path m_bin = m_root.path() / "bin";
  std::filesystem::path m_work = m_bin / "PT_Wv-Rb.tmp";
};

TEST_F(UpdaterTest, RunsFromItsWorkFolderAndEndsWithTheRunsResult) {
  std::filesystem::create_directories(platform::configDir());
  std::ofstream(platform::configDir() / "NvRpc.ini") << "[DefaultProtocol]\nX=2\n";
  const std::string good =
      "Update|123456|9.800.1001|327760|1|" + m_bin.string() + "|127.0.0.1|7|0|0|0|1300|1005";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // No information server is recorded: the preparation cannot reach one (1168).
      {{good, "-N:note", "-T:tag"}, 255,
       {"GdUpdate.exe " + good + " -N:note -T:tag", "GdUpdate.exe: use old Vglr log",
        "Update progress Begin!", "Error In PreUpdate Progress[1168]",
        "GdUpdate.exe End = 1168"}},
      {{"rollback|" + m_bin.string() + "|127.0.0.1|7"}, 255,
       {"RollBack progress Begin!", "Error In PreRollBack Progress[1168]",
        "GdUpdate.exe End = 1168"}},
      {{"update|1|2.3|4|5|/h|1.2.3.4|7|8|9|10|11"}, 87,
       {"Invalid update parameter [12]", "GdUpdate.exe End = 87"}},
      {{}, 87, {"NO CMD Type", "GdUpdate.exe End = 87"}},
      {{"Update|1|2.3|4|5|/h|" + std::string(16, '1') + "|7|8|9|10|11|12"}, 87,
       {"Fail to convert Console Address", "GdUpdate.exe End = 87"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string log = "gdupdate-" + std::to_string(n++) + ".log";
    testing::RunOptions options;
    options.environment = {{"VG_TRACE_FLAGS", "2"}, {"VG_TRACE_MASK", "0x70"},
                           {"VG_TRACE_LEVEL", "2"}, {"VG_TRACE_FILE", log}};
    const auto run = testing::runProgram(m_work / "GdUpdate", c.arguments, options);
    EXPECT_EQ(run.exitCode, c.status) << log << run.err;
    const std::string traced = fileText(platform::logDir() / log);
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = traced.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << traced;
      if (at == std::string::npos) break;
    }
  }
  EXPECT_EQ(fileText(m_work / "NvRpc.ini"), "[DefaultProtocol]\nX=2\n")
      << "the RPC client's settings copied into the work folder";
}

TEST_F(UpdaterTest, EventsReachTheLogThroughEveryPath) {
  install();
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(u"HomeDirectory", platform::toUtf16(m_bin.string())));
  const auto events = testing::buildBinDir() / "vg_updater_events";

  // No service: straight through the log keeper.
  auto direct = testing::runProgram(events, {"write"});
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_EQ(direct.out, "down\n");

  // Through the service's channel.
  startService();
  auto channel = testing::runProgram(events, {"write"});
  ASSERT_EQ(channel.exitCode, 0) << channel.err;
  EXPECT_EQ(channel.out, "up\n");

  // The channel was there when the writer looked, and is gone when it writes: parked.
  auto ready = platform::NamedEvent::create("UpdaterTestReady", platform::ResetMode::Manual);
  auto go = platform::NamedEvent::create("UpdaterTestGo", platform::ResetMode::Manual);
  ASSERT_TRUE(ready && go);
  auto parking = platform::Process::start(events.string(), {"wait", "UpdaterTestReady", "UpdaterTestGo"});
  ASSERT_TRUE(parking);
  ASSERT_EQ(platform::waitOne(*ready, 60000), platform::kWaitObject0);
  stopService();
  ASSERT_TRUE(go->set());
  ASSERT_EQ(parking->wait(60000), 0u);
  EXPECT_EQ(parking->exitCode().value(), 0u);
  const auto parked = testing::runBuildProgram(
      "vgreg", {"query", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine"});
  for (const char* name : {"GdAddRecrodLog ", "GdAddRecrodLog-1 ", "GdAddRecrodLog-4 "}) {
    EXPECT_NE(parked.out.find(name), std::string::npos) << name << "\n" << parked.out;
  }
  EXPECT_EQ(parked.out.find("GdAddRecrodLog-5"), std::string::npos) << parked.out;

  // The next start replays them in order.
  startService();
  stopService();
  const auto replayed = testing::runBuildProgram(
      "vgreg", {"query", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine"});
  EXPECT_EQ(replayed.out.find("GdAddRecrodLog"), std::string::npos) << replayed.out;
  ASSERT_EQ(testing::runProgram(m_bin / "VglrSvc", {"/u"}).exitCode, 0);

  const std::vector<std::string> five = {"4B|", "4C|5", "50|1.234.00", "51|9.800-1001",
                                         "52|" + std::string(259, '7')};
  std::vector<std::string> expected;
  for (int path = 0; path < 3; ++path) expected.insert(expected.end(), five.begin(), five.end());
  EXPECT_EQ(updaterRows(), expected) << "direct, channel, parked: each series whole and in order";
}

// In this process, or through the companion (the scan service's "UseCompanion" setting), whose
// file requests reach the information server through the updater.
class UpdaterPathTest : public UpdaterTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(u"HomeDirectory", platform::toUtf16(m_bin.string())));
    auto service = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->key.setDword(u"UseCompanion", GetParam() ? 1 : 0));
  }
};
INSTANTIATE_TEST_SUITE_P(InProcessAndCompanion, UpdaterPathTest, ::testing::Bool());

TEST_P(UpdaterPathTest, UpdatesThePatternFromItsInformationServerAndRollsItBack) {
  const bool throughCompanion = GetParam();
  pairWithInformationServer();
  FakeInformationServer is(m_share);
  const auto updated = runUpdater(updateLine(112345), "update.log");
  ASSERT_EQ(updated.exitCode, 0) << fileText(platform::logDir() / "update.log");
  EXPECT_EQ(homePatterns(), (std::vector<std::string>{"qzx$pat.B24"}));
  EXPECT_TRUE(std::filesystem::exists(m_bin / "NvuRollback" / "qzx$pat.B23"));

  // The manifest, its signature, the pattern.
  const auto files = is.requests(updater::kRequestCopyXWSrc);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(std::u16string(as<updater::CopyXWSrcRequest>(files[1]).source), u"server.ini.sig");
  EXPECT_EQ(std::u16string(as<updater::CopyXWSrcRequest>(files[2]).source),
            u"qzx$pat.B24");
  // Progress while it ran (the console's port is not 0), then the outcome and the versions.
  const auto status = is.requests(updater::kRequestPatchWaveEx);
  ASSERT_GE(status.size(), 2u);
  const auto progress = as<updater::UpdateBackEvEx>(status.front());
  EXPECT_EQ(progress.callbackCode, 4u);
  EXPECT_EQ(progress.result, updater::kResultRunning);
  const auto outcome = as<updater::UpdateBackEvEx>(status.back());
  EXPECT_EQ(outcome.result, 0u);
  EXPECT_EQ(outcome.results.virusPattern, 112400u);
  EXPECT_EQ(outcome.consolePort, 7u);
  const auto reports = is.requests(updater::kRequestVersionUpdateEx);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(as<updater::VersionUpdateExReport>(reports[0]).virusPattern,
            112400u);

  // The last update brought the pattern: a rollback brings the older one back.
  auto engine = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->key.dwordValue(u"PatternUpdateTime")) << "the update's time is kept";
  ASSERT_TRUE(engine->key.setDword(u"LastUpdateHistory", 1));
  EXPECT_EQ(fileText(platform::logDir() / "update.log").find("32-bit companion") != std::string::npos,
            throughCompanion);
  // What a rollback would restore, asked of the companion as the RPC service asks it.
  const auto info = updater::askRollbackInfo(m_work / "GdUpdate_32", m_bin.string(), 1);
  EXPECT_EQ(info.status, 0u);
  EXPECT_EQ(info.pattern, 112345u);
  const auto rolled = runUpdater("Rollback|" + m_bin.string() + "|127.0.0.1|7", "rollback.log");
  ASSERT_EQ(rolled.exitCode, 0) << fileText(platform::logDir() / "rollback.log");
  EXPECT_EQ(homePatterns(), (std::vector<std::string>{"qzx$pat.B23"}));
  const auto rollback = is.requests(updater::kRequestPatchWave);
  ASSERT_EQ(rollback.size(), 1u);
  const auto back = as<updater::RollBackBackEv>(rollback[0]);
  EXPECT_EQ(back.result, 0u);
  EXPECT_EQ(back.results.pattern, 112345u);
  ASSERT_EQ(is.requests(updater::kRequestVersionUpdate).size(), 1u);
}

// An update library that does not load into the updater: the run goes to the companion of the
// home folder's work folder, whose library loads.
TEST_F(UpdaterTest, AnUpdateLibraryThatDoesNotLoadHereRunsInTheCompanion) {
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(u"HomeDirectory", platform::toUtf16(m_bin.string())));
  const auto elsewhere = m_root.path() / "updater-work";
  std::filesystem::create_directories(elsewhere);
  link(testing::buildBinDir() / "GdUpdate", elsewhere / "GdUpdate");
  for (const auto& entry : std::filesystem::directory_iterator(m_work)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".so") && name != "libNvUpdate.so")
      std::filesystem::create_symlink(std::filesystem::read_symlink(entry.path()), elsewhere / name);
  }
  std::ofstream(elsewhere / "libNvUpdate.so") << "not a library for this process\n";
  pairWithInformationServer();
  FakeInformationServer is(m_share);
  testing::RunOptions options;
  options.environment = {{"VG_TRACE_FLAGS", "2"}, {"VG_TRACE_MASK", "0x70"},
                         {"VG_TRACE_LEVEL", "2"}, {"VG_TRACE_FILE", "elsewhere.log"}};
  const auto updated = testing::runProgram(elsewhere / "GdUpdate", {updateLine(112345)}, options);
  const std::string traced = fileText(platform::logDir() / "elsewhere.log");
  ASSERT_EQ(updated.exitCode, 0) << traced;
  EXPECT_NE(traced.find("32-bit companion"), std::string::npos) << traced;
  EXPECT_EQ(homePatterns(), (std::vector<std::string>{"qzx$pat.B24"}));
  EXPECT_EQ(as<updater::UpdateBackEvEx>(is.requests(updater::kRequestPatchWaveEx).back())
                .results.virusPattern,
            112400u);
}

TEST_P(UpdaterPathTest, AMergeTheInstalledPatternCannotTakeRunsOnceMoreWhole) {
  pairWithInformationServer(/*incremental=*/true);
  FakeInformationServer is(m_share);
  const auto updated = runUpdater(updateLine(112300), "merge.log");
  const std::string traced = fileText(platform::logDir() / "merge.log");
  ASSERT_EQ(updated.exitCode, 0) << traced;
  EXPECT_NE(traced.find("doUpdate Merge Pattern!"), std::string::npos) << traced;
  EXPECT_EQ(homePatterns(), (std::vector<std::string>{"qzx$pat.B24"}));
  // server.ini and its signatures twice (the second manifest reset to a whole pattern, which the
  // publisher signed as well), then the pattern.
  EXPECT_EQ(is.requests(updater::kRequestCopyXWSrc).size(), 5u);
  const auto outcome = is.requests(updater::kRequestPatchWaveEx).back();
  EXPECT_EQ(as<updater::UpdateBackEvEx>(outcome).results.virusPattern,
            112400u);
}

TEST_F(UpdaterTest, AFileTheInformationServerLacksFailsTheUpdateWithItsEvent) {
  install();
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(u"HomeDirectory", platform::toUtf16(m_bin.string())));
  pairWithInformationServer();
  std::filesystem::remove(m_share / "qzx$pat.B24");
  FakeInformationServer is(m_share);
  const auto updated = runUpdater(updateLine(112345), "missing.log");
  // The run's own result is the pattern reload's, which a failed update does not get to.
  EXPECT_EQ(updated.exitCode, 0) << fileText(platform::logDir() / "missing.log");
  EXPECT_EQ(homePatterns(), (std::vector<std::string>{"qzx$pat.B23"}));
  const auto outcome = is.requests(updater::kRequestPatchWaveEx).back();
  EXPECT_EQ(as<updater::UpdateBackEvEx>(outcome).result, 3u);
  EXPECT_TRUE(is.requests(updater::kRequestVersionUpdateEx).empty());
  ASSERT_EQ(testing::runProgram(m_bin / "VglrSvc", {"/u"}).exitCode, 0);
  EXPECT_EQ(updaterRows(), std::vector<std::string>{"4B|"});
}

}  // namespace
}  // namespace vg

namespace vg {
namespace {

// A running scan server: the driver stand-in under the service manager (its requests logged)
// and the scan service holding the pattern mutex.
TEST_F(UpdaterTest, ARunningScanServerUsesTheNewPatternAtOnce) {
  const auto requestLog = m_root.path() / "driver requests.log";
  ASSERT_TRUE(filterdriver::installFilterDriverService(
      {"--watch", (m_root.path() / "watched").string(), "--request-log", requestLog.string()},
      testing::buildBinDir() / "vgfilterd"));
  ASSERT_EQ(testing::runProgram(m_bin / "VglrSvc", {"/i"}).exitCode, 0);
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(u"HomeDirectory", platform::toUtf16(m_bin.string())));
  pairWithInformationServer();
  FakeInformationServer is(m_share);
  startService();

  const auto updated = runUpdater(updateLine(112345), "reload.log");
  const std::string traced = fileText(platform::logDir() / "reload.log");
  ASSERT_EQ(updated.exitCode, 0) << traced;
  const std::string newFile = (m_bin / "qzx$pat.B24").string();
  EXPECT_NE(fileText(requestLog).find("\"" + newFile + "\""), std::string::npos)
      << "the driver loaded the new file\n" << fileText(requestLog);
  EXPECT_NE(traced.find("DUDU_WriteLastUpdateHistory=0x00000001"), std::string::npos) << traced;
  EXPECT_NE(traced.find("Launch RSX after update!"), std::string::npos) << traced;
  // The signature only the new pattern has is found by the running driver.
  std::filesystem::create_directories(m_root.path() / "files");
  const auto sample = m_root.path() / "files" / "new.txt";
  std::ofstream(sample) << "VIGILOR-NEW-PATTERN-TEST-STRING\n";
  ASSERT_TRUE(engine::IOT_InitializeDeviceAndScanEngine(m_bin.u16string().c_str(), nullptr,
                                                         nullptr, 4));
  const engine::IotContext context = engine::IOT_InitializeManualScanContext(nullptr, nullptr);
  ASSERT_NE(context, engine::kIotInvalidContext);
  EXPECT_GT(engine::IOT_ScanAFile(context, sample.u16string().c_str(), -1), 0);
  EXPECT_TRUE(engine::IOT_DeInitializeManualScanContext(context));
  EXPECT_TRUE(engine::IOT_DeInitializeDeviceAndScanEngine());

  // Without the scan service (no pattern mutex) the reload cannot load: 7, and the history and
  // the cleanup tool still follow. The service says it stopped before its process has ended; the
  // mutex goes with the process.
  stopService();
  ASSERT_TRUE(becomes([] { return !platform::NamedMutex::open(engine::kPatternOperationMutex); },
                      std::chrono::seconds(60)));
  (void)testing::runBuildProgram("vgsc", {"start", "RiRARaz"});
  auto engineKey = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine");
  ASSERT_TRUE(engineKey);
  const auto rollBack = [&](const std::string& log) {
    EXPECT_TRUE(engineKey->key.setDword(u"LastUpdateHistory", 1));
    EXPECT_EQ(runUpdater("Rollback|" + m_bin.string() + "|127.0.0.1|7", log).exitCode, 0);
    EXPECT_TRUE(engineKey->key.deleteValue(u"LastUpdateHistory"));
  };
  rollBack("back1.log");
  const auto noMutex = runUpdater(updateLine(112345), "nomutex.log");
  const std::string noMutexTrace = fileText(platform::logDir() / "nomutex.log");
  EXPECT_EQ(noMutex.exitCode, 7) << noMutexTrace;
  EXPECT_NE(noMutexTrace.find("Mutex for pattern operation does not exist!"), std::string::npos);
  EXPECT_NE(noMutexTrace.find("Launch RSX after update!"), std::string::npos);
  EXPECT_EQ(engineKey->key.dwordValue(u"LastUpdateHistory").valueOr(0), 1u);

  // A process killed while holding the mutex leaves it abandoned: 7 as well.
  rollBack("back2.log");
  auto mutex = platform::NamedMutex::create("NameOfMutexForPatternOperation");
  auto ready = platform::NamedEvent::create("UpdaterTestHolding", platform::ResetMode::Manual);
  ASSERT_TRUE(mutex && ready);
  auto holder = platform::Process::start(
      (testing::buildBinDir() / "vg_sync_child").string(),
      {"hold", "NameOfMutexForPatternOperation", "UpdaterTestHolding"});
  ASSERT_TRUE(holder);
  ASSERT_EQ(platform::waitOne(*ready, 60000), platform::kWaitObject0);
  ASSERT_TRUE(holder->terminate(9));
  ASSERT_EQ(holder->wait(60000), 0u);
  const auto abandoned = runUpdater(updateLine(112345), "abandoned.log");
  const std::string abandonedTrace = fileText(platform::logDir() / "abandoned.log");
  EXPECT_EQ(abandoned.exitCode, 7) << abandonedTrace;
  EXPECT_NE(abandonedTrace.find("Wait for mutex failed(abandoned)"), std::string::npos)
      << abandonedTrace;
  ASSERT_EQ(testing::runProgram(m_bin / "VglrSvc", {"/u"}).exitCode, 0);
}

}  // namespace
}  // namespace vg

// The scan service installed on a temporary host root as an installation lays it out, started
// and stopped through the service manager: its RPC server answers an independent client and its
// logging channel carries another process's event into the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "common/system_language.h"
#include "filterdriver/driver_service.h"
#include "filterdriver/testing/test_files.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/service/command_line.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/restore/restore_handoff.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/file_text.h"
#include "testing/poll.h"
#include "testing/private_tmpfs.h"
#include "testing/run_program.h"
#include "vglrsvc/logging/log_channel_writer.h"

namespace vg {
namespace {

using platform::ServiceManager;
using testing::becomes;
using testing::hexOf;



class ScanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation: the service program in <root>/bin (its folder is the product's home),
    // the libraries and the other programs in <root>/lib.
    std::filesystem::create_directories(m_bin);
    std::error_code linked;
    std::filesystem::create_hard_link(testing::buildBinDir() / "VglrSvc", m_program, linked);
    if (linked) std::filesystem::copy_file(testing::buildBinDir() / "VglrSvc", m_program);
    // The tray program beside it.
    std::filesystem::create_symlink(testing::buildBinDir() / "TrayWatch", m_bin / "TrayWatch");
    std::filesystem::create_symlink(testing::buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    ASSERT_TRUE(m_watchedMount.error().empty())
        << "mounting a tmpfs was refused: " << m_watchedMount.error();
    // The engine's patterns in the home.
    for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
      std::filesystem::copy_file(filterdriver::test::testPatterns() / name, m_bin / name);
    }
    m_port = rpc::testing_support::mapPort(5168);
  }
  // <root>/lib: the build's libraries and programs, all of them or all but `left out`.
  void installLibraries(const std::string& leftOut = {}) {
    if (leftOut.empty()) {
      std::filesystem::create_symlink(testing::buildBinDir(), m_root.path() / "lib");
      return;
    }
    std::filesystem::create_directories(m_root.path() / "lib");
    for (const auto& entry : std::filesystem::directory_iterator(testing::buildBinDir())) {
      if (entry.path().filename() == leftOut) continue;
      std::filesystem::create_symlink(entry.path(), m_root.path() / "lib" / entry.path().filename());
    }
  }
  void TearDown() override {
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
    if (m_zoneSet) {
      if (m_oldZone) ::setenv("TZ", m_oldZone->c_str(), 1);
      else ::unsetenv("TZ");
    }
  }
  // The service computes in this zone (TZ, put back after the test).
  void useZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) m_oldZone = old;
    m_zoneSet = true;
    ::setenv("TZ", (std::string(":") + zone).c_str(), 1);
  }
  // Every event of the service's log, oldest first, read through the log keeper (empty when it
  // cannot be read).
  std::vector<LogEventRecordEx> loggedEvents() {
    std::vector<LogEventRecordEx> events;
    auto keeper = platform::loadModule("LogKeeper");
    EXPECT_TRUE(keeper) << keeper.code();
    if (!keeper) return events;
    auto findFirst = reinterpret_cast<decltype(&LM_FindFirstEventRecord)>(
        platform::moduleSymbol(*keeper, "LM_FindFirstEventRecord").value());
    auto findNext = reinterpret_cast<decltype(&LM_FindNextEventRecord)>(
        platform::moduleSymbol(*keeper, "LM_FindNextEventRecord").value());
    auto close = reinterpret_cast<decltype(&LM_CloseFindLog)>(
        platform::moduleSymbol(*keeper, "LM_CloseFindLog").value());
    LogEventRecordEx record{};
    if (LmSearchHandle search = findFirst(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0)) {
      do events.push_back(record);
      while (findNext(search, &record) == 0);
      close(&search);
    }
    (void)platform::freeModule(*keeper);
    return events;
  }
  // The first infection row of the service's log; nothing when there is none.
  std::optional<LogInfectionRecord> firstInfection() {
    auto keeper = platform::loadModule("LogKeeper");
    EXPECT_TRUE(keeper) << keeper.code();
    if (!keeper) return std::nullopt;
    auto findInfection = reinterpret_cast<decltype(&LM_FindFirstInfectionLog)>(
        platform::moduleSymbol(*keeper, "LM_FindFirstInfectionLog").value());
    auto close = reinterpret_cast<decltype(&LM_CloseFindLog)>(
        platform::moduleSymbol(*keeper, "LM_CloseFindLog").value());
    LogInfectionRecord infection{};
    setLastError(0);
    LmSearchHandle search = findInfection(&infection, 0, 0x7FFFFFFF, 0xFFFF, 0);
    const bool found = search != nullptr && lastError() == 0;
    if (search != nullptr) close(&search);
    (void)platform::freeModule(*keeper);
    if (!found) return std::nullopt;
    return infection;
  }
  // Installs the libraries, the driver stand-in and the service, and starts it: m_service runs.
  void installAndStart() {
    installLibraries();
    ASSERT_TRUE(filterdriver::installFilterDriverService({"--watch", m_watched.string()},
                                                         testing::buildBinDir() / "vgfilterd"));
    ASSERT_EQ(run(m_program, {"/i"}), 0);
    auto manager = ServiceManager::open();
    ASSERT_TRUE(manager);
    m_service = manager->openService(u"VglrSvc").value();
    ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"start", "VglrSvc"}), 0);
    ASSERT_TRUE(becomes([&] { return state(*m_service) != platform::kServiceStartPending; },
                        std::chrono::seconds(120)));
    ASSERT_EQ(state(*m_service), platform::kServiceRunning);
  }

  int run(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const auto result = testing::runProgram(program, arguments);
    EXPECT_EQ(result.err, "") << program;
    return result.exitCode;
  }
  DWORD state(const platform::Service& service) {
    auto status = service.queryStatus();
    return status ? status->currentState : 0;
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_bin = m_root.path() / "bin";
  std::filesystem::path m_program = m_bin / "VglrSvc";
  // The watched folder on a tmpfs of its own: the watcher marks the whole mount of its folder.
  testing::PrivateTmpfs m_watchedMount{m_root.path() / "watched"};
  std::filesystem::path m_watched = m_watchedMount.path();
  std::uint16_t m_port = 0;
  std::optional<platform::Service> m_service;
  std::optional<std::string> m_oldZone;
  bool m_zoneSet = false;
};

TEST_F(ScanServiceTest, InstalledStartedServingAndStoppedThroughTheServiceManager) {
  installLibraries();
  // The driver stand-in installed first with the folder it watches; the installation keeps it.
  ASSERT_TRUE(filterdriver::installFilterDriverService({"--watch", m_watched.string()},
                                                       testing::buildBinDir() / "vgfilterd"));
  ASSERT_EQ(run(m_program, {"/i"}), 0);
  auto manager = ServiceManager::open();
  ASSERT_TRUE(manager);
  auto service = manager->openService(u"VglrSvc");
  ASSERT_TRUE(service);
  auto config = service->queryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->displayName, u"Norvale Vigilor");
  EXPECT_EQ(config->loadOrderGroup, u"Extended Base");
  EXPECT_EQ(config->startType, platform::kServiceAutoStart);
  EXPECT_EQ(config->dependencies, std::vector<std::u16string>{u"RIRARAZ"});
  EXPECT_EQ(platform::detail::splitCommandLine(config->binaryPathName),
            std::vector<std::string>{m_program.string()});
  for (const char16_t* driver : {u"QorbeNT", u"nvpreflt", u"RiRARaz"}) {
    auto driverConfig = manager->openService(driver).value().queryConfig();
    ASSERT_TRUE(driverConfig) << platform::toUtf8(driver);
    EXPECT_EQ(driverConfig->serviceType, platform::kServiceKernelDriver);
    EXPECT_EQ(driverConfig->loadOrderGroup, u"FSFilter Anti-Virus");
  }
  // The system language an information server compares before it moves here, from the locale.
  auto international = platform::RegistryKey::open(
      platform::RootKey::Users, std::u16string_view(u".Default\\Control Panel\\International"));
  ASSERT_TRUE(international);
  EXPECT_EQ(international->stringValue(std::u16string_view(u"sLanguage")).valueOr(u""),
            common::systemLanguageOfLocale(common::hostMessagesLocale()));
  EXPECT_EQ(run(m_program, {"/i"}), 0) << "installed again: nothing to do";

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"start", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*service) != platform::kServiceStartPending; },
                      std::chrono::seconds(120)));
  ASSERT_EQ(state(*service), platform::kServiceRunning)
      << "exit codes " << service->queryStatus()->win32ExitCode << "/"
      << service->queryStatus()->serviceSpecificExitCode;
  EXPECT_EQ(state(manager->openService(u"RiRARaz").value()), platform::kServiceRunning)
      << "the driver started first";

  // The RPC server inside the service answers an independent DCE/RPC client.
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText) << "the server made its key";
  const auto key = rpc::detail::keyBytes(*keyText);
  const auto resultFile = m_root.path() / "call.txt";
  const auto peer = testing::runProgram(
      testing::kPython,
      {VG_RPC_PEER_SCRIPT, "call", std::to_string(m_port), hexOf(key), resultFile.string()});
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  std::stringstream results;
  results << std::ifstream(resultFile).rdbuf();
  EXPECT_EQ(results.str().substr(0, 7), "ping 0\n");

  // Real-time scanning runs: the test virus written into the watched folder is taken away.
  const auto eicar = m_watched / "eicar.com";
  filterdriver::test::writeFile(eicar, filterdriver::test::eicarText());
  EXPECT_TRUE(becomes([&] { return !std::filesystem::exists(eicar); }, std::chrono::seconds(60)))
      << "the infected file is acted on";

  // Another process's event through the logging channel.
  vglrsvc::LogChannelWriter writer;
  writer.write({.eventId = 0xC002000E, .fileName = u"sent through the channel"});

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  EXPECT_EQ(service->queryStatus()->win32ExitCode, 0u);

  ASSERT_EQ(run(m_program, {"/u"}), 0);
  for (const char16_t* name : {u"VglrSvc", u"RiRARaz", u"nvpreflt", u"QorbeNT"}) {
    EXPECT_EQ(manager->openService(name).code(), err::kServiceDoesNotExist)
        << platform::toUtf8(name);
  }

  // The service's log lies in its home, the program folder.
  auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->stringValue(u"HomeDirectory").value(), platform::toUtf16(m_bin.string()));
  const auto events = loggedEvents();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const LogEventRecordEx& event) {
    return std::string(event.message).find("sent through the channel") != std::string::npos;
  })) << "the channel's event is in the service's log";
  const auto infection = firstInfection();
  ASSERT_TRUE(infection) << "an infection row";
  EXPECT_NE(std::string(infection->virusName).find("EICAR"), std::string::npos)
      << infection->virusName;
}

// The filer bridge inside the service: started after its wait with two filers configured (this
// host and a documentation address), serving impacket's calls, and ended with the service.
TEST_F(ScanServiceTest, TheFilerBridgeStartsAfterItsWaitServesFilersAndEndsWithTheService) {
  const auto filerPort = rpc::testing_support::mapPort(5172);
  const auto config = platform::productConfigFile();
  ASSERT_TRUE(platform::ini::writeString(config, "Trace", "Mask", "0x804"));
  ASSERT_TRUE(platform::ini::writeString(config, "Trace", "Level", "2"));
  auto filers = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine\\Filers");
  ASSERT_TRUE(filers);
  ASSERT_TRUE(filers->key.setDword(u"InitWaitTime", 10));
  ASSERT_TRUE(filers->key.createSubkey(u"localhost"));
  ASSERT_TRUE(filers->key.createSubkey(u"192.0.2.1"));
  // Filers given by address keep it as their key (no reverse lookup of the documentation address).
  std::ofstream(m_bin / "DisableConvertIpWhenAddFiler.ini", std::ios::binary).write("1\0", 2);
  installAndStart();

  const auto trace = m_root.path() / "log" / "trace.log";
  const auto traced = [&] {
    std::stringstream text;
    text << std::ifstream(trace).rdbuf();
    return text.str();
  };
  const std::string counts = "The number of scan threads for 7mode is ";
  ASSERT_TRUE(becomes([&] { return traced().find(counts) != std::string::npos; },
                      std::chrono::seconds(60)))
      << "the bridge started after its wait";
  int sevenMode = 0, clusterMode = 0;
  {
    const std::string text = traced();
    ASSERT_EQ(std::sscanf(text.c_str() + text.find(counts) + counts.size(), "%d, for cMode is %d",
                          &sevenMode, &clusterMode),
              2);
  }
  EXPECT_GE(sevenMode, 4);
  EXPECT_GE(clusterMode, 4);

  const auto resultFile = m_root.path() / "filer-scan.txt";
  const auto peer = testing::runProgram(
      testing::kPython,
      {VG_RPC_PEER_SCRIPT, "filer-scan", std::to_string(filerPort), resultFile.string()});
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  std::stringstream results;
  results << std::ifstream(resultFile).rdbuf();
  const std::string path =
      "070000001000000000000000100000002f0076006f006c002f0076006f006c0030002f0061002e0064006f0063000000";
  EXPECT_EQ(results.str(),
            "stub2 \nreply2 00000000\n"
            "stub0 " + path + "\nreply0 00000000\n"
            // The request waits in the queue (no 7-Mode filer registered): it is known.
            "stub3 " + path + "\nreply3 0100000000000000\n"
            "stub4 0c000000000000000c0000006d00610069006e00740065006e0061006e00630065000000\n"
            "reply4 00000000\n"
            "stub1 \nreply1 00000000\n"
            "malformed rpc_x_bad_stub_data\n"
            "opnum fault\n"
            "stranger 2 00000000\n");
  EXPECT_TRUE(becomes(
      [&] {
        const std::string text = traced();
        return text.find("Receive VS_ScannerStatus() from filer [localhost]") != std::string::npos &&
               text.find("!!! VS_ScannerStatus() from filer [127.0.0.5] failed! Cannot find "
                         "filer name!") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << traced();

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)))
      << traced().substr(traced().size() > 6000 ? traced().size() - 6000 : 0);
  const std::string text = traced();
  std::size_t joined = 0;
  for (std::size_t at = text.find("==> Wait for thread succeeded"); at != std::string::npos;
       at = text.find("==> Wait for thread succeeded", at + 1))
    ++joined;
  EXPECT_EQ(joined, static_cast<std::size_t>(sevenMode + clusterMode + 3));
  EXPECT_EQ(text.find("==> Wait for thread failed"), std::string::npos);
  EXPECT_EQ(text.find("a thread did not end"), std::string::npos);
}

TEST_F(ScanServiceTest, ALibraryThatDoesNotLoadStopsTheStartWithItsCode) {
  installLibraries("libRPE.so");
  ASSERT_TRUE(filterdriver::installFilterDriverService({"--watch", m_watched.string()},
                                                       testing::buildBinDir() / "vgfilterd"));
  ASSERT_EQ(run(m_program, {"/s"}), 0) << "the start request is taken";
  auto manager = ServiceManager::open();
  ASSERT_TRUE(manager);
  auto service = manager->openService(u"VglrSvc").value();
  ASSERT_TRUE(becomes([&] { return state(service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  const auto status = service.queryStatus().value();
  EXPECT_EQ(status.win32ExitCode, err::kServiceSpecificError);
  EXPECT_EQ(status.serviceSpecificExitCode, err::kModNotFound) << "the cleanup engine is missing";
  ASSERT_EQ(run(m_program, {"/u"}), 0);
}

// An administrator's actions through a running service: an infection caught in real time (action:
// pass) renamed by an RPC client giving its record key, the row showing the new path; and a task
// with a monthly day-31 schedule created and read back over RPC.
TEST_F(ScanServiceTest, AnInfectedFileIsRenamedByItsRecordKeyAndTasksAreKeptOverRpc) {
  constexpr char kZone[] = "Europe/Berlin";
  useZone(kZone);
  ASSERT_NO_FATAL_FAILURE(installAndStart());
  auto& service = *m_service;
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  const std::string key = hexOf(rpc::detail::keyBytes(*keyText));
  auto peer = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {VG_ENGINE_TASK_PEER_SCRIPT});
    const auto result = testing::runProgram(testing::kPython, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::stringstream lines;
    lines << std::ifstream(arguments.back()).rdbuf();
    return lines.str();
  };
  peer({"pass", std::to_string(m_port), key});

  // Caught in real time and left where it is.
  const auto eicar = m_watched / "eicar.com";
  filterdriver::test::writeFile(eicar, filterdriver::test::eicarText());
  auto keeper = platform::loadModule("LogKeeper");
  ASSERT_TRUE(keeper) << keeper.code();
  auto findInfection = reinterpret_cast<decltype(&LM_FindFirstInfectionLog)>(
      platform::moduleSymbol(*keeper, "LM_FindFirstInfectionLog").value());
  auto close = reinterpret_cast<decltype(&LM_CloseFindLog)>(
      platform::moduleSymbol(*keeper, "LM_CloseFindLog").value());
  LogInfectionRecord infection{};
  ASSERT_TRUE(becomes(
      [&] {
        setLastError(0);
        LmSearchHandle search = findInfection(&infection, 0, 0x7FFFFFFF, 0xFFFF, 0);
        const bool found = search != nullptr && lastError() == 0;
        if (search != nullptr) close(&search);
        return found;
      },
      std::chrono::seconds(60)))
      << "the infection is logged";
  ASSERT_TRUE(std::filesystem::exists(eicar)) << "action: pass";
  EXPECT_EQ(std::string(infection.filePath), eicar.string());

  const auto actionResults = (m_root.path() / "action.txt").string();
  const std::string answer =
      peer({"action", std::to_string(m_port), key, eicar.string(),
            std::to_string(infection.recordKey), (m_bin / "VglrLog" / "VglrLog.dbf").string(),
            actionResults});
  const auto renamed = m_watched / "eicar.VIR";
  EXPECT_EQ(answer, "action 0 " + renamed.string() + "\nrow 200 4 4 " + renamed.string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(renamed));
  EXPECT_FALSE(std::filesystem::exists(eicar));
  (void)platform::freeModule(*keeper);

  // Tasks: the engine's scheduler runs, so setting a schedule succeeds and wakes it.
  const std::string tasks =
      peer({"tasks", std::to_string(m_port), key, kZone, (m_root.path() / "tasks.txt").string()});
  EXPECT_EQ(tasks.substr(0, tasks.find("next ")),
            "new 0\ncount 0 1\nlist 0 same\nschedule 0\nschedule-back 0 same\n");
  EXPECT_EQ(tasks.substr(tasks.find("next "), 12), "next 0 rule ") << tasks;
  EXPECT_EQ(tasks.substr(tasks.find("purge ")),
            "purge 0\npurge-back 0 same\nitem-type 0 8\ndelete-other-owner 5\ndelete 0\n");

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  ASSERT_EQ(run(m_program, {"/u"}), 0);
}

// The unattended road: a task made over RPC exports the log and then scans a folder holding the
// test virus at its scheduled minute; consoles see it in the working-task list while it scans;
// stopping the service unloads the engine, whose last event is its unload.
TEST_F(ScanServiceTest, AScheduledTaskExportsTheLogThenScansAndTheStopUnloadsTheEngine) {
  constexpr char kZone[] = "Europe/Berlin";
  useZone(kZone);
  const auto share = m_root.path() / "share";
  for (int i = 0; i < 2000; ++i) {
    const auto folder = share / ("d" + std::to_string(i % 20));
    std::filesystem::create_directories(folder);
    filterdriver::test::writeFile(folder / ("f" + std::to_string(i) + ".txt"), "clean\n");
  }
  filterdriver::test::writeFile(share / "d7" / "eicar.com", filterdriver::test::eicarText());
  ASSERT_NO_FATAL_FAILURE(installAndStart());
  auto& service = *m_service;
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  const auto resultFile = m_root.path() / "scheduled.txt";
  const auto peer = testing::runProgram(
      testing::kPython,
      {VG_ENGINE_TASK_PEER_SCRIPT, "scheduled", std::to_string(m_port),
       hexOf(rpc::detail::keyBytes(*keyText)), kZone, share.string(), resultFile.string()});
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  std::stringstream lines;
  lines << std::ifstream(resultFile).rdbuf();
  const std::string results = lines.str();
  EXPECT_EQ(results.substr(0, results.find("listed ")),
            "new 0\nexport-item 0\nscan-item 0\nschedule 0\ndue-in-time 1\n");
  EXPECT_NE(results.find("listed ") , std::string::npos);
  EXPECT_EQ(results.substr(results.find("scan-listed ")),
            "scan-listed 1\nstarted-when-due 1\nended 1\n")
      << results;

  // The export, written before the scan, is a CSV file that Python reads.
  const auto exported = m_bin / "nightly.csv";
  ASSERT_TRUE(std::filesystem::exists(exported));
  const auto csv = testing::runPython(
      "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
      "print(rows[0][4], len(rows) > 1)\n",
      {exported.string()});
  EXPECT_EQ(csv.out, "Event ID True\n") << csv.err;

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  ASSERT_EQ(run(m_program, {"/u"}), 0);

  // The log: the engine's start, the run's events in order, the scan's infection, the unload last
  // of the engine's events.
  const std::vector<WORD> wanted = {0x4A, 0x12D, 0x137, 0x10, 0x12, 0x131, 0x12E, 0x33};
  std::vector<WORD> order;
  for (const auto& event : loggedEvents())
    if (std::find(wanted.begin(), wanted.end(), event.event.eventCode) != wanted.end())
      order.push_back(event.event.eventCode);
  EXPECT_EQ(order, wanted);
  const auto infection = firstInfection();
  ASSERT_TRUE(infection) << "the scan's infection row";
  EXPECT_NE(std::string(infection->filePath).find("eicar.com"), std::string::npos);
}

// The service started under a clock set to 31 January 23:50 (libfaketime preloaded into the
// service program alone): a monthly day-31 schedule set then runs next on 3 March.
TEST_F(ScanServiceTest, AMonthlyDay31ScheduleSetOn31JanuaryRunsOn3March) {
  constexpr char kLibFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  ASSERT_TRUE(std::filesystem::exists(kLibFaketime)) << "faketime is not installed";
  constexpr char kZone[] = "Europe/Berlin";
  const char* oldZone = ::getenv("TZ");
  const std::string savedZone = oldZone ? oldZone : "";
  ::setenv("TZ", (std::string(":") + kZone).c_str(), 1);
  installLibraries();
  ASSERT_TRUE(filterdriver::installFilterDriverService({"--watch", m_watched.string()},
                                                       testing::buildBinDir() / "vgfilterd"));
  ASSERT_EQ(run(m_program, {"/i"}), 0);
  auto manager = ServiceManager::open();
  ASSERT_TRUE(manager);
  auto service = manager->openService(u"VglrSvc").value();
  // env replaces itself with the program (the same process, as the service manager expects).
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = ::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
  platform::ServiceConfigChange change;
  change.binaryPathName = platform::toUtf16(
      "/usr/bin/env LD_PRELOAD=" + std::string(kLibFaketime) +
      " \"FAKETIME=@2027-01-31 23:50:00\" FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS=" + asan +
      " \"" + m_program.string() + "\"");
  ASSERT_TRUE(service.changeConfig(change));
  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"start", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(service) != platform::kServiceStartPending; },
                      std::chrono::seconds(120)));
  ASSERT_EQ(state(service), platform::kServiceRunning);
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  const auto resultFile = m_root.path() / "monthly.txt";
  const auto result = testing::runProgram(
      testing::kPython, {VG_ENGINE_TASK_PEER_SCRIPT, "monthly", std::to_string(m_port),
                         hexOf(rpc::detail::keyBytes(*keyText)), kZone, resultFile.string()});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  std::stringstream lines;
  lines << std::ifstream(resultFile).rdbuf();
  // The seconds are those of the moment the schedule was set.
  const std::string expected = "new 0\nnext 2027-03-03T08:00:";
  EXPECT_EQ(lines.str().substr(0, expected.size()), expected) << lines.str();

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  ASSERT_EQ(run(m_program, {"/u"}), 0);
  if (oldZone) ::setenv("TZ", savedZone.c_str(), 1);
  else ::unsetenv("TZ");
}

// The processes running the service's program.
std::vector<std::string> processesOf(const std::filesystem::path& program) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == program)
      found.push_back(entry.path().filename().string());
  }
  return found;
}

// Independent clients against the running service: every code of every group in every stub form,
// stubs whose own lengths lie and packets out of the protocol's order are answered or refused,
// never the end of the process that serves them.
TEST_F(ScanServiceTest, EveryRequestFormIsAnsweredAndTheServiceRunsOn) {
  ASSERT_NO_FATAL_FAILURE(installAndStart());
  const auto serving = processesOf(m_program);
  ASSERT_EQ(serving.size(), 1u);
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  const auto safe = m_root.path() / "safe";
  std::filesystem::create_directories(safe);
  const auto resultFile = m_root.path() / "stubs.txt";
  const auto peer = testing::runProgram(
      testing::kPython, {VG_RPC_PEER_SCRIPT, "stubs", "127.0.0.1", std::to_string(m_port),
                         hexOf(rpc::detail::keyBytes(*keyText)), safe.string(),
                         resultFile.string()});
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  std::ifstream in(resultFile);
  std::map<std::string, std::string> raw;
  std::string forms, answered, ping;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("forms ")) forms = line.substr(6);
    else if (line.starts_with("answered ")) answered = line.substr(9);
    else if (line.starts_with("ping ")) ping = line.substr(5);
    else if (line.starts_with("raw ")) raw[line.substr(4, line.find(' ', 4) - 4)] = line;
    else ADD_FAILURE() << line;  // a request without an answer
  }
  EXPECT_FALSE(forms.empty());
  EXPECT_EQ(answered, forms);
  EXPECT_EQ(ping, "0");
  // Each raw case is followed by a ping: "response" when the connection is still usable. A call
  // interrupted by a bind or a context change ends with its fault, never a new bind_ack.
  const std::map<std::string, std::string> outcomes = {
      {"bind-between-fragments", "ack fault closed"},
      {"alter-between-fragments", "ack fault closed"},
      {"fragment-of-another-call", "ack fault closed"},
      {"request-before-bind", "fault ack response"},
      {"fragment-length-below-header", "ack closed"},
      {"auth-beyond-fragment", "ack closed"},
      {"bind-without-contexts", "nak ack response"},
      {"unknown-packet-type", "ack closed"},
      {"opnum-out-of-range", "ack fault response"},
      {"unknown-context", "ack fault response"},
  };
  EXPECT_EQ(raw.size(), outcomes.size());
  for (const auto& [name, outcome] : outcomes)
    EXPECT_EQ(raw[name], "raw " + name + " " + outcome);
  EXPECT_EQ(processesOf(m_program), serving) << "the process that started serves on";

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  EXPECT_EQ(m_service->queryStatus()->win32ExitCode, 0u);
  ASSERT_EQ(run(m_program, {"/u"}), 0);
}

// A quarantined file of the installed service and a target the engine cannot move it to nor a
// copy write: a read-only file on another file system (the shared-memory one), removed at the end.
struct RestoreCase {
  explicit RestoreCase(const std::filesystem::path& home, const std::string& tag)
      : source(home / "Virus" / "report.doc"),
        folder("/dev/shm/vigilor-restore-" + std::to_string(::getpid()) + "-" + tag),
        target(folder / "report.doc") {
    std::filesystem::create_directories(source.parent_path());
    std::ofstream(source) << "the restored report";
    std::filesystem::create_directories(folder);
    std::ofstream(target) << "old";
    std::filesystem::permissions(target, std::filesystem::perms::owner_read);
  }
  ~RestoreCase() { std::filesystem::remove_all(folder); }
  bool onOtherFileSystems() const {
    struct stat from {}, to {};
    return ::stat(source.c_str(), &from) == 0 && ::stat(folder.c_str(), &to) == 0 &&
           from.st_dev != to.st_dev;
  }
  // The arguments of the RPC peer that sends 0x30048 for it and writes its status to `result`.
  std::vector<std::string> peerArguments(std::uint16_t port,
                                         const std::filesystem::path& result) const {
    std::vector<BYTE> request(1040);
    const std::u16string from = source.u16string();
    const std::u16string to = target.u16string();
    std::memcpy(request.data(), from.data(), from.size() * 2);
    std::memcpy(request.data() + 520, to.data(), to.size() * 2);
    const auto keyText = rpc::detail::localNsKey();
    EXPECT_TRUE(keyText);
    return {VG_RPC_PEER_SCRIPT, "packed", std::to_string(port),
            hexOf(rpc::detail::keyBytes(keyText.valueOr(""))), "0x30048", hexOf(request),
            "1040", result.string()};
  }

  std::filesystem::path source;
  std::filesystem::path folder;
  std::filesystem::path target;
};

std::string textOf(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

// The engine's move fails and a copy refuses the target, so the restore worker, a service
// installed beside the scan service, copies the file. The running service keeps its tray tip.
TEST_F(ScanServiceTest, AQuarantinedFileIsRestoredThroughTheRestoreWorker) {
  ASSERT_NO_FATAL_FAILURE(installAndStart());
  std::error_code error;
  std::filesystem::create_hard_link(testing::buildBinDir() / "VgRestoreFile",
                                    m_bin / "VgRestoreFile", error);
  if (error) std::filesystem::copy_file(testing::buildBinDir() / "VgRestoreFile",
                                        m_bin / "VgRestoreFile");
  ASSERT_EQ(run(m_bin / "VgRestoreFile", {"/i"}), 0);
  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"start", "VgRestoreFile"}), 0);
  auto worker = ServiceManager::open()->openService(u"VgRestoreFile").value();
  ASSERT_TRUE(becomes([&] { return state(worker) == platform::kServiceRunning; },
                      std::chrono::seconds(60)));

  const RestoreCase restore(m_bin, m_root.path().filename().string());
  ASSERT_TRUE(restore.onOtherFileSystems());
  const auto resultFile = m_root.path() / "move.txt";
  const auto peer = testing::runProgram(testing::kPython, restore.peerArguments(m_port, resultFile));
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  EXPECT_EQ(textOf(resultFile), "status 0\n");
  EXPECT_EQ(textOf(restore.target), "the restored report");
  EXPECT_FALSE(std::filesystem::exists(restore.source));
  EXPECT_FALSE(std::filesystem::exists(m_bin / "RestoreFile.Log"));

  // The tray program ran for the running service: without a desktop it keeps the tip file.
  const auto tip = m_root.path() / "run" / "tray" / "VglrSvc.tip";
  EXPECT_TRUE(textOf(tip).starts_with("Vigilor(5.80)\r\nPattern : ")) << textOf(tip);

  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VgRestoreFile"}), 0);
  ASSERT_TRUE(becomes([&] { return state(worker) == platform::kServiceStopped; },
                      std::chrono::seconds(60)));
  ASSERT_EQ(run(m_bin / "VgRestoreFile", {"/u"}), 0);
  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  EXPECT_FALSE(std::filesystem::exists(tip)) << "the icon goes with the service";
  ASSERT_EQ(run(m_program, {"/u"}), 0);
}

// A process of the scan service program of this host root.
struct ServiceProcess {
  platform::ProcessId id = 0;
  platform::ProcessId parent = 0;
  std::string words;  // its command line, words joined by blanks
  bool startedBySupervisor = false;  // its parent is the service supervisor (vgsvcd)
};

// The processes of the scan service program of this host root. Other tests' services may run the
// same program file.
std::vector<ServiceProcess> serviceProcesses(const std::filesystem::path& program,
                                             const std::filesystem::path& root) {
  const std::string ownRoot = "VIGILOR_ROOT=" + root.string() + '\0';
  std::vector<ServiceProcess> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (unreadable || !std::filesystem::equivalent(exe, program, unreadable)) continue;
    // The process may end while it is looked at: its files then read empty.
    const std::string variables = '\0' + testing::fileText(entry.path() / "environ");
    if (variables.find('\0' + ownRoot) == std::string::npos) continue;
    ServiceProcess process;
    process.id = static_cast<platform::ProcessId>(std::stoul(name));
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, the last ")" ends it.
    const std::string stat = testing::fileText(entry.path() / "stat");
    if (const auto close = stat.rfind(')'); close != std::string::npos) {
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      rest >> state >> process.parent;
    }
    std::error_code parentGone;
    process.startedBySupervisor =
        std::filesystem::read_symlink("/proc/" + std::to_string(process.parent) + "/exe",
                                      parentGone)
            .filename() == "vgsvcd";
    process.words = testing::fileText(entry.path() / "cmdline");
    std::replace(process.words.begin(), process.words.end(), '\0', ' ');
    found.push_back(std::move(process));
  }
  return found;
}

// The id of the one running process of the scan service program of this root; 0 when none or
// more than one run. A restarter (the program started with "-crash") counts only when asked;
// otherwise only a process the service supervisor started counts: the restarter a crashing
// service forks is a copy of it until it has started its own program, and once the crashed
// parent is gone nothing else tells the copy from the service. A child the program has forked
// and not yet replaced by the program it starts is a copy of it, not another process of the
// program: it does not count.
platform::ProcessId runningService(const std::filesystem::path& program,
                                   const std::filesystem::path& root,
                                   bool countRestarters = false) {
  const auto processes = serviceProcesses(program, root);
  platform::ProcessId found = 0;
  for (const auto& process : processes) {
    if (!countRestarters && (process.words.find("-crash ") != std::string::npos ||
                             !process.startedBySupervisor))
      continue;
    if (std::any_of(processes.begin(), processes.end(),
                    [&](const ServiceProcess& other) { return other.id == process.parent; }))
      continue;
    if (found != 0) return 0;
    found = process.id;
  }
  return found;
}

// For a failure: the program's processes and the ends of the service manager's and the
// programs' logs.
std::string serviceDiagnosis(const std::filesystem::path& program,
                             const std::filesystem::path& root) {
  std::string text = "\nprocesses:";
  for (const auto& process : serviceProcesses(program, root))
    text += "\n  " + std::to_string(process.id) + " (parent " + std::to_string(process.parent) +
            "): " + process.words;
  for (const char* name : {"vgsvcd.log", "trace.log"}) {
    const std::string log = testing::fileText(root / "log" / name);
    const std::size_t kept = 12000;
    text += std::string("\n--- ") + name + ":\n" +
            log.substr(log.size() > kept ? log.size() - kept : 0);
  }
  return text;
}

std::string utf16File(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return platform::toUtf8(text);
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_F(ScanServiceTest, ACrashLeavesAReportAndTheServiceComesBackUnlessSwitchedOff) {
  // The service manager's and the service's traces, shown when the service does not come back.
  const auto config = platform::productConfigFile();
  ASSERT_TRUE(platform::ini::writeString(config, "Trace", "Mask", "0x80000400"));
  ASSERT_TRUE(platform::ini::writeString(config, "Trace", "Level", "2"));
  installAndStart();
  // Central management's feed of the log over RPC (impacket): the first record, then 38.
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  const auto feedFile = m_root.path() / "feed.txt";
  const auto fed = testing::runProgram(
      testing::kPython, {VG_RPC_PEER_SCRIPT, "feed", "127.0.0.1", std::to_string(m_port),
                         hexOf(rpc::detail::keyBytes(*keyText)), feedFile.string()});
  ASSERT_EQ(fed.exitCode, 0) << fed.out << fed.err;
  std::stringstream feed;
  feed << std::ifstream(feedFile).rdbuf();
  EXPECT_TRUE(feed.str().starts_with("first ")) << feed.str();
  EXPECT_NE(feed.str().find("\nend 38 after "), std::string::npos) << feed.str();

  const auto report = m_root.path() / "log" / "CriticalError.log";
  auto crashEvents = [&] {
    const auto events = loggedEvents();
    return std::count_if(events.begin(), events.end(), [](const LogEventRecordEx& event) {
      return event.event.eventCode == 201 && event.event.level == 300;
    });
  };

  // A fault and an abort: each leaves its report and its event, and the service runs again.
  int crashes = 0;
  for (const auto& [signal, code] : {std::pair{SIGABRT, "40000015"}, std::pair{SIGSEGV, "C0000005"}}) {
    const platform::ProcessId crashed = runningService(m_program, m_root.path());
    ASSERT_NE(crashed, 0u) << serviceDiagnosis(m_program, m_root.path());
    ASSERT_EQ(::kill(static_cast<pid_t>(crashed), signal), 0);
    ++crashes;
    ASSERT_TRUE(becomes(
        [&] {
          const platform::ProcessId now = runningService(m_program, m_root.path());
          return now != 0 && now != crashed && state(*m_service) == platform::kServiceRunning;
        },
        std::chrono::seconds(120)))
        << "the service runs again after signal " << signal
        << serviceDiagnosis(m_program, m_root.path());
    const std::string text = utf16File(report);
    EXPECT_EQ(countOf(text, "Exception Trapper Application exception occurred at : "),
              static_cast<std::size_t>(crashes));
    EXPECT_NE(text.find(std::string("Exception Code: \t") + code + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE(becomes([&] { return crashEvents() == crashes; }, std::chrono::seconds(30)));
  }

  // Switched off: the report is written, nothing is logged and the service stays stopped.
  auto key = platform::RegistryKey::open(
      platform::RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->dwordValue(u"SetUnhandledExceptionFilter").value(), 1u) << "written at start";
  ASSERT_TRUE(key->setDword(u"SetUnhandledExceptionFilter", 0));
  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  ASSERT_EQ(run(testing::buildBinDir() / "vgsc", {"start", "VglrSvc"}), 0);
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceRunning; },
                      std::chrono::seconds(120)));
  const platform::ProcessId last = runningService(m_program, m_root.path());
  ASSERT_NE(last, 0u) << serviceDiagnosis(m_program, m_root.path());
  ASSERT_EQ(::kill(static_cast<pid_t>(last), SIGBUS), 0);
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceStopped; },
                      std::chrono::seconds(120)));
  // No restarter was started: it would run this program until the service ran again.
  EXPECT_EQ(runningService(m_program, m_root.path(), true), 0u);
  EXPECT_FALSE(platform::isProcessAlive(last));
  const std::string text = utf16File(report);
  EXPECT_EQ(countOf(text, "Exception Trapper Application exception occurred at : "), 3u);
  EXPECT_NE(text.find("Exception Code: \tC0000006\n"), std::string::npos);
  EXPECT_EQ(crashEvents(), crashes);
  ASSERT_EQ(run(m_program, {"/u"}), 0);
}

// A crash while the service stops: a restore request held by a worker that never answers keeps
// the RPC server's stop waiting (calls that run finish first), after the stopping flag is set
// (the unloading thread has turned the filter driver's debug log off). The crash leaves its
// report and its event, and the service is not started again.
TEST_F(ScanServiceTest, ACrashWhileStoppingIsReportedAndLoggedWithoutARestart) {
  ASSERT_NO_FATAL_FAILURE(installAndStart());
  auto request = platform::NamedEvent::create(rpc::kRestoreRequestEvent, platform::ResetMode::Auto);
  auto end = platform::NamedEvent::create(rpc::kRestoreEndEvent, platform::ResetMode::Auto);
  ASSERT_TRUE(request && end);
  const RestoreCase restore(m_bin, m_root.path().filename().string());
  ASSERT_TRUE(restore.onOtherFileSystems());
  const platform::ProcessId service = runningService(m_program, m_root.path());
  ASSERT_NE(service, 0u) << serviceDiagnosis(m_program, m_root.path());
  auto held = platform::Process::start(testing::kPython,
                                       restore.peerArguments(m_port, m_root.path() / "move.txt"));
  ASSERT_TRUE(held);
  ASSERT_EQ(platform::waitOne(*request, 60000), platform::kWaitObject0) << "the hand-off";

  auto parameters = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\NvFilter\\Parameters");
  ASSERT_TRUE(parameters);
  ASSERT_TRUE(parameters->key.setDword(u"DebugLogFlags", 7));
  auto stopping = platform::Process::start((testing::buildBinDir() / "vgsc").string(),
                                           {"stop", "VglrSvc"});
  ASSERT_TRUE(stopping);
  ASSERT_TRUE(becomes([&] { return parameters->key.dwordValue(u"DebugLogFlags").valueOr(7) == 0; },
                      std::chrono::seconds(60)));
  ASSERT_TRUE(platform::isProcessAlive(service)) << "held in the stop";
  ASSERT_EQ(::kill(static_cast<pid_t>(service), SIGSEGV), 0);

  const auto report = m_root.path() / "log" / "CriticalError.log";
  const auto crashEvents = [&] {
    const auto events = loggedEvents();
    return std::count_if(events.begin(), events.end(), [](const LogEventRecordEx& event) {
      return event.event.eventCode == 201 && event.event.level == 300;
    });
  };
  ASSERT_TRUE(becomes([&] { return crashEvents() == 1; }, std::chrono::seconds(60)));
  // The restarter logged the crash and ended; it would have started the service before that.
  ASSERT_TRUE(becomes([&] { return runningService(m_program, m_root.path(), true) == 0; },
                      std::chrono::seconds(60)));
  ASSERT_TRUE(becomes([&] { return state(*m_service) == platform::kServiceStopped; },
                      std::chrono::seconds(60)));
  EXPECT_EQ(countOf(utf16File(report), "Exception Trapper Application exception occurred at : "),
            1u);
  EXPECT_NE(utf16File(report).find("Exception Code: \tC0000005\n"), std::string::npos);
  // The held request never gets its answer, and impacket's client does not end by itself once
  // its connection dropped: it is ended here.
  (void)held->terminate(1);
  (void)held->wait(kInfinite);
  EXPECT_EQ(stopping->wait(60000), 0u);
  ASSERT_EQ(run(m_program, {"/u"}), 0);
}

}  // namespace
}  // namespace vg

// The agent program as a process: settings written back, logs in place, the plug-in's calls in
// order, one instance per working folder, and the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "testing/child_program.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tests/integration/settings_lines.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

using integration::linesOf;
using integration::settingsOf;

// Seconds of the start-up log's time stamp on the first line containing `text`; -1 when none.
double stampOf(const std::vector<std::string>& lines, const std::string& text) {
  static const std::regex stamp(R"(^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) )");
  for (const std::string& line : lines) {
    std::smatch match;
    if (line.find(text) == std::string::npos || !std::regex_search(line, match, stamp)) continue;
    std::tm local{};
    local.tm_year = std::stoi(match[1]) - 1900;
    local.tm_mon = std::stoi(match[2]) - 1;
    local.tm_mday = std::stoi(match[3]);
    local.tm_hour = std::stoi(match[4]);
    local.tm_min = std::stoi(match[5]);
    local.tm_sec = std::stoi(match[6]);
    return static_cast<double>(::timegm(&local)) + std::stoi(match[7]) / 1000.0;
  }
  return -1;
}

class EntMainProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path khv = m_root.path() / "KHV";
    fs::create_directories(khv);
    ASSERT_EQ(mgmt::KHV_setCfgDir(khv.c_str()), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("InnerPort", "5678"), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("HostID", "dm-host:8080"), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("MaxSecurity", "3"), 0);
    fs::create_directories(m_root.path() / "log");
    std::ofstream(m_root.path() / "log" / "EntMain.log");  // switches the start-up log on
    std::ofstream(m_serviceDown) << "";
  }

  // A working folder holding Entity.cfg with `lines`.
  fs::path workingFolder(const std::string& name, const std::string& lines) {
    const fs::path folder = m_root.path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "Entity.cfg") << lines;
    return folder;
  }

  std::vector<std::pair<std::string, std::string>> environment(const fs::path& record) const {
    const fs::path bin = testing::buildBinDir();
    return {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
            {"VG_BQX_COMMON_PATH", (bin / "libFakeBqxCommon.so").string()},
            {"VG_BQX_ENTITY_PATH", (bin / "libFakeBqxEntity.so").string()},
            {"VG_STUB_SERVICE_DOWN", m_serviceDown.string()},
            {"VG_STUB_RECORD", record.string()}};
  }

  std::vector<std::string> startupLog() const {
    return linesOf(m_root.path() / "log" / "EntMain.log");
  }

  testing::TempHostRoot m_root;
  // While this file exists the product's service is down: the agent logs on and ends in order.
  fs::path m_serviceDown = m_root.path() / "service-down";
};

TEST_F(EntMainProcess, RunsInOrderAndWritesTheSettingsBack) {
  const fs::path work =
      workingFolder("work",
                    "# agent settings\nDM_Activate=!CRYPT!ABC\nLOG_level=0\nENTITY_queue_delay=2\n"
                    "ENTITY_retry_hour=30\nENTITY_max_num_of_concurrent_cmd=\n"
                    "ENTITY_max_num_of_cmd_queue=5\n");
  std::ofstream(work / "STOP_Entity.cmd") << "left from an earlier run";
  const fs::path record = m_root.path() / "calls.txt";
  testing::RunOptions options;
  options.environment = environment(record);
  const auto run = testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const auto settings = settingsOf(work / "Entity.cfg");
  EXPECT_EQ(settings.at("ENTITY_queue_delay"), "1");
  EXPECT_EQ(settings.at("ENTITY_retry_hour"), "8");
  EXPECT_EQ(settings.at("ENTITY_monitor_delay"), "3");
  EXPECT_EQ(settings.at("ENTITY_max_num_of_concurrent_cmd"), "25");
  EXPECT_EQ(settings.at("ENTITY_max_num_of_cmd_queue"), "5");
  EXPECT_EQ(settings.at("ENTITY_list_of_support_cmd_queue"), "1101;1103;1104;1105");
  EXPECT_EQ(settings.at("ENTITY_try_websrv_timeout"), "900");
  EXPECT_GT(std::stoi(settings.at("ENTITY_pid")), 0);
  EXPECT_EQ(linesOf(work / "Entity.cfg").front(), "# agent settings");
  EXPECT_FALSE(fs::exists(work / "STOP_Entity.cmd"));
  EXPECT_FALSE(fs::exists(work / "EN_Status.run"));

  // First start: a new GUID registered (the registration logs on and sets the heartbeat mode),
  // the product's service found down and reported inactive, the entity logged off before the
  // router is disconnected.
  // The forced status logs run on threads of their own: counted apart.
  std::vector<std::string> calls = linesOf(record);
  const auto statusLogs = std::erase(calls, std::string("EN_generateStatusLog"));
  EXPECT_EQ(statusLogs, 2u);  // after the registration and after the start
  ASSERT_GE(calls.size(), 4u);
  const std::string guid = calls[3].substr(calls[3].find(' ') + 1);
  ASSERT_EQ(guid.size(), 32u) << calls[3];
  const std::vector<std::string> expected = {
      "MR_setMaxSecurity 3", "EN_processAttach", "MR_connect 127.0.0.1:5678",
      "KHV_EN_registerEntity " + guid, "KHV_EN_logonEntity " + guid + " CERT-FAKE",
      "MR_EN_setHeartbeatMode 1", "EN_processAttachAfterLogon", "EN_getProductServiceStatus",
      "MR_getDMToken dm-host:8080",
      // DM_SET_ENTITY_DATA_REQUEST: one entity, its GUID, status 101
      "MR_request directory-module 667 1 1 2 60 0000400000000001" + guid + "00000065",
      "EN_processDetachBeforeLogoff", "EN_processDetachBeforeLogoff", "KHV_EN_logoffEntity " + guid,
      "EN_processDetach", "MR_disconnect"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(settings.at("ENTITY_certificate"), "CERT-FAKE");
  EXPECT_EQ(settings.at("PRODUCT_VER"), "5.80");
  EXPECT_EQ(settings.at("PRODUCT_MENU_VER"), "2.0");
  EXPECT_EQ(settings.at("ENTITY_guid").size(), 36u);

  // DebugLogPath is not set: the debug log is in the working folder, at the level of LOG_level.
  const std::string debug = testing::fileText(work / "Agent_debug.log");
  EXPECT_NE(debug.find("Get HostID=dm-host:8080"), std::string::npos) << debug;
  EXPECT_NE(debug.find("[Before product api:EN_processAttach]"), std::string::npos);
  EXPECT_NE(debug.find("Support command QUEUE!!!"), std::string::npos);
  EXPECT_NE(debug.find("[login token='***(len="), std::string::npos);  // the utility library ran
  EXPECT_NE(debug.find("Called EN_unlockStartProcessFile to release lock file."),
            std::string::npos);

  const auto lines = startupLog();
  EXPECT_GE(stampOf(lines, "Working Path = '" + work.string() + "'"), 0);
  EXPECT_GE(stampOf(lines, "EN_lockStartProcessFile() Success!"), 0);
  EXPECT_GE(stampOf(lines, "EntMain Exit code=0"), 0);
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// The agent with its product running, on a clock 1000 times faster: the next start logs on, the
// control files steer it, and a stop ends it in order.
TEST_F(EntMainProcess, ControlFilesSteerTheRunningAgent) {
  const fs::path work = workingFolder("work", "DM_Activate=x\nLOG_level=2\n");
  const fs::path record = m_root.path() / "calls.txt";
  {
    testing::RunOptions options;
    options.environment = environment(m_root.path() / "first.txt");
    ASSERT_EQ(testing::runBuildProgram("vg_entmain_fast_clock", {"-r=" + work.string()}, options)
                  .exitCode,
              0);
  }
  const std::string guid = settingsOf(work / "Entity.cfg").at("ENTITY_guid");
  fs::remove(m_serviceDown);
  testing::ChildProgram agent("vg_entmain_fast_clock", {"-r=" + work.string()},
                              environment(record));
  ASSERT_TRUE(agent.started());
  const auto calls = [&] { return linesOf(record); };
  ASSERT_TRUE(agent.waitFor([&] { return countOf(calls(), "EN_initialProduct") == 1; }, 60000));
  // The next start logs on with the stored GUID and certificate and does not register.
  EXPECT_EQ(countOf(calls(), "KHV_EN_logonEntity"), 1u);
  EXPECT_EQ(countOf(calls(), "KHV_EN_registerEntity"), 0u);

  // Debug and fatal levels dropped together: the debug level first, the fatal one a pass later.
  std::ofstream(work / "LOG_DEBUG_Entity.cmd") << "";
  std::ofstream(work / "LOG_FATAL_Entity.cmd") << "";
  ASSERT_TRUE(agent.waitFor([&] { return !fs::exists(work / "LOG_DEBUG_Entity.cmd"); }, 60000));
  ASSERT_TRUE(agent.waitFor([&] { return !fs::exists(work / "LOG_FATAL_Entity.cmd"); }, 60000));

  // A stop file of another user and a level file that is a link are ignored; the unregistration
  // is carried out (the same pass looked at both) and the agent stays.
  const fs::path elsewhere = m_root.path() / "elsewhere";
  std::ofstream(elsewhere) << "";
  fs::create_symlink(elsewhere, work / "LOG_INFO_Entity.cmd");
  // The foreign stop file is owned by the other user before it appears: the agent's next pass
  // must never see it as ours.
  const fs::path foreign = m_root.path() / "STOP_Entity.cmd";
  std::ofstream(foreign) << "";
  ASSERT_EQ(::chown(foreign.c_str(), ::geteuid() + 4242, ::getegid()), 0);
  fs::rename(foreign, work / "STOP_Entity.cmd");
  std::ofstream(work / "UNREG_Entity.cmd") << "";
  ASSERT_TRUE(agent.waitFor([&] { return !fs::exists(work / "UNREG_Entity.cmd"); }, 60000));
  EXPECT_TRUE(fs::is_symlink(work / "LOG_INFO_Entity.cmd"));
  EXPECT_TRUE(fs::exists(work / "STOP_Entity.cmd"));
  EXPECT_TRUE(agent.process().running());
  EXPECT_EQ(countOf(calls(), "EN_unRegisterProduct"), 1u);
  EXPECT_EQ(countOf(calls(), "EN_stopProduct"), 1u);
  EXPECT_GE(countOf(calls(), "KHV_EN_unregisterEntity"), 1u);

  // A stop file ends the run in order.
  fs::remove(work / "STOP_Entity.cmd");
  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent.process().wait(60000), 0u);
  EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);
  EXPECT_FALSE(fs::exists(work / "STOP_Entity.cmd"));
  const std::vector<std::string> all = calls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "EN_processDetach");
  EXPECT_EQ(all.back(), "MR_disconnect");
  EXPECT_EQ(countOf(
                all, "KHV_EN_logoffEntity " +
                         [&] {
                           std::string hex = guid;
                           hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
                           for (char& c : hex) c = static_cast<char>(std::tolower(c));
                           return hex;
                         }()),
            1u);
}

// The periodic token check, on the fast clock with one hour between checks: a purged entity
// (-533, which the send-log library turns into -2207) registers again on the same connection; any
// other failure reconnects to the router first.
TEST_F(EntMainProcess, TheTokenCheckRegistersAgainOrReconnectsFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers;
    int code;
    bool reconnects;
  };
  const Case cases[] = {
      {"purged", {{"VG_FAKE_TOKEN", "ov-token"}, {"VG_FAKE_QUERY_RESULT", "-533"}}, -2207, false},
      {"no token", {}, -101, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = workingFolder("work" + std::to_string(run),
                                        "DM_Activate=x\nLOG_level=0\nENTITY_retry_hour=1\n");
    std::ofstream(m_serviceDown) << "";
    {
      testing::RunOptions options;
      options.environment = environment(m_root.path() / ("first" + std::to_string(run) + ".txt"));
      ASSERT_EQ(testing::runBuildProgram("vg_entmain_fast_clock", {"-r=" + work.string()}, options)
                    .exitCode,
                0);
    }
    fs::remove(m_serviceDown);
    const fs::path record = m_root.path() / ("calls" + std::to_string(run++) + ".txt");
    auto env = environment(record);
    env.insert(env.end(), c.answers.begin(), c.answers.end());
    testing::ChildProgram agent("vg_entmain_fast_clock", {"-r=" + work.string()}, env);
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.waitFor(
        [&] { return countOf(linesOf(record), "KHV_EN_registerEntity") == 1; }, 60000));
    std::ofstream(work / "STOP_Entity.cmd") << "";
    ASSERT_EQ(agent.process().wait(60000), 0u);
    EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);

    // From the product's start to the registration: the token queried by the utility library
    // and by the send-log library, then the reconnect when there is one.
    std::vector<std::string> calls = linesOf(record);
    std::erase(calls, std::string("EN_generateStatusLog"));
    std::erase(calls, std::string("EN_getProductServiceStatus"));
    const auto started = std::find(calls.begin(), calls.end(), "EN_initialProduct");
    const auto registered = std::find_if(calls.begin(), calls.end(), [](const std::string& line) {
      return line.rfind("KHV_EN_registerEntity", 0) == 0;
    });
    ASSERT_LT(started, registered);
    std::vector<std::string> between(started + 1, registered);
    std::vector<std::string> expected = {"MR_queryToken dm-host:8080 SLF_PRODUCT_KZDQ 90",
                                         "MR_queryToken dm-host:8080 SLF_PRODUCT_KZDQ 90"};
    if (c.reconnects)
      expected.insert(expected.end(), {"MR_disconnect", "MR_connect 127.0.0.1:5678"});
    EXPECT_EQ(between, expected);
    const std::string debug = testing::fileText(work / "Agent_debug.log");
    EXPECT_NE(debug.find("retryBQXConnection: call-in [" + std::to_string(c.code) + "]"),
              std::string::npos);
    EXPECT_EQ(
        debug.find("retryBQXConnection: Re-connect[MR_connect()] error [0]") != std::string::npos,
        c.reconnects);
    EXPECT_NE(debug.find("retryBQXConnection: call-out [0]"), std::string::npos);
  }
}

// The product's service stopping ends the agent in order: the product is stopped and reported
// inactive, the entity logs off and the program exits with 0.
TEST_F(EntMainProcess, TheProductServiceStoppingEndsTheAgent) {
  const fs::path work = workingFolder("work", "DM_Activate=x\nLOG_level=1\n");
  const fs::path record = m_root.path() / "calls.txt";
  fs::remove(m_serviceDown);
  testing::ChildProgram agent("vg_entmain_fast_clock", {"-r=" + work.string()},
                              environment(record));
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(
      agent.waitFor([&] { return countOf(linesOf(record), "EN_initialProduct") == 1; }, 60000));
  std::ofstream(m_serviceDown) << "";
  ASSERT_EQ(agent.process().wait(60000), 0u);
  EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);
  const std::vector<std::string> calls = linesOf(record);
  EXPECT_EQ(countOf(calls, "EN_stopProduct"), 1u);
  EXPECT_EQ(countOf(calls, "KHV_EN_logoffEntity"), 1u);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls.back(), "MR_disconnect");
  EXPECT_NE(testing::fileText(work / "Agent_debug.log").find("Product Service stopped"), std::string::npos);
}

// The logon of a known entity and what each answer leads to (the product's service is down, so
// each run ends in order after its logon or registration).
TEST_F(EntMainProcess, LogonAnswersLeadToRegistrationOrFailure) {
  constexpr const char* kGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";
  const std::string kGuidHex = "0a0b0c0d0e0f112233445566778899aa";
  const std::string known = std::string("DM_Activate=x\nENTITY_guid=") + kGuid +
                            "\nENTITY_certificate=CERT-OLD\nPRODUCT_VER=5.80\n"
                            "PRODUCT_MENU_VER=2.0\nPRODUCT_LANGUAGE=SLF_LANGUAGE_UNKNOWN\n";
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::pair<std::string, std::string>> answers;
    int exitCode;
    bool registers;  // a registration follows
    bool sameGuid;   // under the stored GUID
  };
  const std::string upgraded =
      known.substr(0, known.find("PRODUCT_VER=")) +
      "PRODUCT_VER=5.70\nPRODUCT_MENU_VER=2.0\nPRODUCT_LANGUAGE=SLF_LANGUAGE_UNKNOWN\n";
  const std::string badGuid =
      "DM_Activate=x\nENTITY_guid=12345\nENTITY_certificate=C\n"
      "PRODUCT_VER=5.80\nPRODUCT_MENU_VER=2.0\nPRODUCT_LANGUAGE=SLF_LANGUAGE_UNKNOWN\n";
  const Case cases[] = {
      {"logged on", known, {}, 0, false, true},
      {"illegal GUID", known, {{"VG_FAKE_LOGON_RETURN", "-112"}}, 0, true, false},
      {"illegal parameter", known, {{"VG_FAKE_LOGON_RETURN", "-101"}}, 0, true, false},
      {"purged", known, {{"VG_FAKE_LOGON_RESULT", "-298"}}, 0, true, true},
      {"agent purged", known, {{"VG_FAKE_LOGON_RESULT", "-299"}}, 0, true, true},
      {"wrong certificate", known, {{"VG_FAKE_LOGON_RESULT", "-531"}}, 0, true, true},
      {"product upgraded", upgraded, {}, 0, true, true},
      {"GUID text 12345", badGuid, {}, 0, true, false},
      {"heartbeat refused", known, {{"VG_FAKE_HEARTBEAT", "-1"}}, 255, false, true},
      {"other failure", known, {{"VG_FAKE_LOGON_RESULT", "-526"}}, 255, false, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = workingFolder("work" + std::to_string(run), c.settings);
    const fs::path record = m_root.path() / ("calls" + std::to_string(run++) + ".txt");
    testing::RunOptions options;
    options.environment = environment(record);
    for (const auto& answer : c.answers) options.environment.push_back(answer);
    const auto result =
        testing::runBuildProgram("vg_entmain_fast_clock", {"-r=" + work.string()}, options);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const std::vector<std::string> calls = linesOf(record);
    const bool logsOn = c.settings == known;
    EXPECT_EQ(countOf(calls, "KHV_EN_logonEntity " + kGuidHex + " CERT-OLD"), logsOn ? 1u : 0u);
    EXPECT_EQ(countOf(calls, "KHV_EN_registerEntity"), c.registers ? 1u : 0u);
    if (c.registers) {
      EXPECT_EQ(countOf(calls, "KHV_EN_registerEntity " + kGuidHex), c.sameGuid ? 1u : 0u);
    }
    const auto settings = settingsOf(work / "Entity.cfg");
    if (c.registers) {
      EXPECT_EQ(settings.at("ENTITY_certificate"), "CERT-FAKE");
      EXPECT_EQ(settings.at("PRODUCT_VER"), "5.80");
      EXPECT_EQ(settings.at("ENTITY_guid") == kGuid, c.sameGuid);
    }
  }
}

TEST_F(EntMainProcess, OneInstancePerWorkingFolder) {
  const fs::path work = workingFolder("work", "DM_Activate=x\n");
  const fs::path other = workingFolder("other", "DM_Activate=x\n");
  const fs::path hold = m_root.path() / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  const fs::path firstRecord = m_root.path() / "first.txt";
  auto firstEnvironment = environment(firstRecord);
  firstEnvironment.emplace_back("VG_STUB_HOLD", hold.string());
  testing::ChildProgram first("EntMain", {"-r=" + work.string()}, firstEnvironment);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitFor(
      [&] { return testing::fileText(firstRecord).find("EN_processAttach") != std::string::npos; }, 60000));

  // A second agent on the same folder gives way; one on another folder runs.
  testing::RunOptions options;
  options.environment = environment(m_root.path() / "second.txt");
  const auto second = testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_GE(stampOf(startupLog(), "Break! Only can launch single instance."), 0);
  EXPECT_FALSE(fs::exists(m_root.path() / "second.txt"));

  options.environment = environment(m_root.path() / "third.txt");
  const auto third = testing::runBuildProgram("EntMain", {"-r=" + other.string()}, options);
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_NE(testing::fileText(m_root.path() / "third.txt").find("EN_processAttach"), std::string::npos);

  const int release = ::open(hold.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(release, 0);
  ASSERT_EQ(::write(release, "x", 1), 1);
  ::close(release);
  ASSERT_EQ(first.process().wait(60000), 0u);
  EXPECT_EQ(first.process().exitCode().valueOr(1), 0u);
}

TEST_F(EntMainProcess, ALockFolderOpenToOthersIsARefusalNotASecondInstance) {
  const fs::path work = workingFolder("work", "DM_Activate=x\n");
  const fs::path locks = m_root.path() / "run" / "entmain";
  fs::create_directories(locks);
  fs::permissions(locks, fs::perms::all);
  testing::RunOptions options;
  options.environment = environment(m_root.path() / "calls.txt");
  const auto run = testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("EntMain: The lock folder " + locks.string()), std::string::npos)
      << run.err;
  EXPECT_LT(stampOf(startupLog(), "Only can launch single instance"), 0);
  EXPECT_FALSE(fs::exists(m_root.path() / "calls.txt"));  // the agent did not start
}

TEST_F(EntMainProcess, FailedRunsExitWith255AfterTheLoginRetryDelay) {
  // No Entity.cfg: the debug log goes to the current folder, the default delay of 20 s passes.
  const fs::path empty = m_root.path() / "empty";
  fs::create_directories(empty);
  testing::RunOptions options;
  options.environment = environment(m_root.path() / "calls.txt");
  auto run = testing::runBuildProgram("vg_entmain_fast_clock", {"-r=" + empty.string()}, options);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(testing::fileText(empty / "Agent_debug.log").find("Cannot load Agent conf. Stop execution."),
            std::string::npos);
  auto lines = startupLog();
  const double failed = stampOf(lines, "Cannot load Agent conf(");
  const double exited = stampOf(lines, "EntMain Exit code=-1");
  ASSERT_GE(failed, 0);
  // Time runs 1000 times faster: only the lower bound is the program's; any real delay of a loaded
  // machine adds seconds on top (which delay a setting gives is the rule table's test).
  EXPECT_GE(exited - failed, 20.0);

  // A plug-in that refuses the attach: the configured delay of 45 s passes.
  const fs::path work = workingFolder("work", "DM_Activate=x\nENTITY_login_retry_delay=45\n");
  fs::remove(m_root.path() / "log" / "EntMain.log");
  std::ofstream(m_root.path() / "log" / "EntMain.log");
  options.environment.emplace_back("VG_STUB_ATTACH_RESULT", "0");
  run = testing::runBuildProgram("vg_entmain_fast_clock", {"-r=" + work.string()}, options);
  EXPECT_EQ(run.exitCode, 255);
  lines = startupLog();
  const double ready = stampOf(lines, "[Ready to exit real_main()]");
  const double exitedAgain = stampOf(lines, "EntMain Exit code=-1");
  ASSERT_GE(ready, 0);
  EXPECT_GE(exitedAgain - ready, 45.0);
}

TEST_F(EntMainProcess, CommandLineAndLibraryFailuresExitWith1) {
  testing::RunOptions options;
  options.environment = environment(m_root.path() / "calls.txt");
  auto run = testing::runBuildProgram("EntMain", {"-h"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.rfind("\nUsage: EntMain [options].\n", 0), 0u) << run.out;
  run = testing::runBuildProgram("EntMain", {"-h", "-r=/tmp"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.rfind("Unknown option '-h'\n\nUsage:", 0), 0u) << run.out;

  const fs::path work = workingFolder("work", "DM_Activate=x\n");
  options.environment.emplace_back("VG_ENTPRODUCT_PATH",
                                   (testing::buildBinDir() / "libFakeBqxCommon.so").string());
  run = testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("has no export EN_initialProduct"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(work / "Agent_debug.log"));
}

}  // namespace
}  // namespace vg

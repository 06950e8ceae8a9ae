// The agent program against a running router and the test management server (bqx_sdk_peer ms):
// its entity registered on the first start and logged on at the next, a purged entity registered
// again, commands from the server answered through the router, and the control files' stop and
// unregistration. entutil_server_check.py decodes what the server received.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "tests/integration/agent_work_folder.h"
#include "tests/integration/bqx_fixture.h"
#include "tests/integration/router_chain.h"
#include "tests/integration/settings_lines.h"

namespace vg::mgmt {
namespace {

constexpr const char* kLogin = "dm-login-7Q";
constexpr int kPrivateType = 2201;  // the type the stub plug-in claims

using integration::linesOf;
using integration::settingsOf;

std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// The agent's libraries (the stub plug-in recording its calls into `record`).
std::vector<std::pair<std::string, std::string>> agentEnvironment(const fs::path& record,
                                                                  const fs::path& serviceDown) {
  const fs::path bin = testing::buildBinDir();
  return {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
          {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
          {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()},
          {"VG_STUB_SERVICE_DOWN", serviceDown.string()},
          {"VG_STUB_PRIVATE_TYPE", std::to_string(kPrivateType)},
          {"VG_STUB_RECORD", record.string()}};
}

struct EntMainRouterTest : ManagementServerTest {
  fs::path work = root.path() / "work";
  fs::path record = root.path() / "calls.txt";
  fs::path serviceDown = root.path() / "service-down";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startRouterAndServer());
    ASSERT_NO_FATAL_FAILURE(integration::writeEntityConfig(work, kLogin, 1));
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("--- plug-in calls ---\n%s--- agent debug log ---\n%s--- router info log ---\n%s",
                  readFile(record).c_str(), log("Agent_debug.log").c_str(),
                  log("BQX_info.log").c_str());
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return agentEnvironment(record, serviceDown);
  }
  // What the management server received, decoded; one line per request. The router's own
  // requests (its host's registration) and the directory module's token queries are left out.
  std::vector<std::string> received() {
    const auto run = testing::runProgram(testing::kPython,
                                         {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : testing::outputLines(run.out)) {
      if (line.rfind("other ", 0) == 0 && line != "other 224" && line != "other 226") continue;
      lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));  // kind and first field
    }
    return lines;
  }
  // One run of the agent with the product's service down: it logs on (or registers), reports
  // the product inactive, logs off and ends with 0.
  void runOnce() {
    std::ofstream(serviceDown) << "";
    testing::RunOptions options;
    options.environment = environment();
    const auto run = testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
};

TEST_F(EntMainRouterTest, RegistersLogsOnAndLogsOnAgainOrRegistersOncePurged) {
  ASSERT_NO_FATAL_FAILURE(runOnce());
  auto settings = settingsOf(work / "Entity.cfg");
  const std::string guid = settings["ENTITY_guid"];
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(settings["ENTITY_certificate"], "CERT");
  EXPECT_EQ(settings["PRODUCT_VER"], "5.80");
  const std::string hex = plainGuid(guid);
  // The registration logs on; the product is reported inactive; the entity logs off.
  const std::vector<std::string> first = {"register login=" + std::string(kLogin), "other 224",
                                          "status mask=0x4000", "other 226"};
  EXPECT_EQ(received(), first);
  const std::string fullRegistration = "guid=" + hex + " type=1";
  auto decoded = [&] {
    return testing::runProgram(testing::kPython,
                               {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"})
        .out;
  };
  EXPECT_NE(decoded().find(fullRegistration), std::string::npos) << decoded();
  EXPECT_NE(decoded().find("status mask=0x4000 guid=" + hex + " status=101"), std::string::npos);

  // The next start logs on with the stored GUID and certificate.
  ASSERT_NO_FATAL_FAILURE(runOnce());
  std::vector<std::string> expected = first;
  expected.insert(expected.end(), {"other 224", "status mask=0x4000", "other 226"});
  EXPECT_EQ(received(), expected);

  // The server has forgotten the entity: it is unregistered (with the management server and its
  // directory module alike) and registered again under its GUID.
  script({"once 224 225 i:-298 h:1 u:30 h:0 h:0 h:0 h:0 h:0 h:0"});
  ASSERT_NO_FATAL_FAILURE(runOnce());
  const std::string unregistration = "unregister login=" + std::string(kLogin);
  expected.insert(expected.end(), {"other 224", unregistration, unregistration,
                                   "register login=" + std::string(kLogin), "other 224",
                                   "status mask=0x4000", "other 226"});
  EXPECT_EQ(received(), expected);
  EXPECT_EQ(settingsOf(work / "Entity.cfg")["ENTITY_guid"], guid);
}

TEST_F(EntMainRouterTest, AnswersTheServersCommandsAndFollowsTheControlFiles) {
  testing::ChildProgram agent("EntMain", {"-r=" + work.string()}, environment());
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find("EN_initialProduct") != std::string::npos; }, 60000));
  // The agent's token, as the server saw it on the logon.
  std::string token;
  for (const std::string& line : linesOf(serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) token = line.substr(4);
  ASSERT_FALSE(token.empty());

  // A type nobody handles gets the unsupported reply (type 1, version 1, no body); the type the
  // plug-in claims is answered by it.
  {
    std::ofstream out(serverFile.string() + ".send.tmp");
    out << token << " 9999 0\n" << token << " " << kPrivateType << " 0 68656c6c6f\n";
  }
  fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  const fs::path answers = serverFile.string() + ".answers";
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == 2; }, 60000));
  const std::vector<std::string> expected = {
      "9999 1 1 ",
      std::to_string(kPrivateType) + " " + std::to_string(kPrivateType + 1) + " 1 68656c6c6f"};
  EXPECT_EQ(linesOf(answers), expected);

  // Unregistration: the plug-in is asked, the product stopped, the entity unregistered; the
  // file goes and the agent stays.
  std::ofstream(work / "UNREG_Entity.cmd") << "";
  ASSERT_TRUE(agent.waitFor([&] { return !fs::exists(work / "UNREG_Entity.cmd"); }, 60000));
  EXPECT_TRUE(agent.process().running());
  const auto afterUnregistration = received();
  EXPECT_NE(std::find(afterUnregistration.begin(), afterUnregistration.end(),
                      "unregister login=" + std::string(kLogin)),
            afterUnregistration.end());

  // A stop file ends the run in order: the receive loop notices within its 5 s receive.
  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent.process().wait(60000), 0u);
  EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);
  EXPECT_FALSE(fs::exists(work / "STOP_Entity.cmd"));
  const auto all = received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "register login=" + std::string(kLogin));
  EXPECT_EQ(all.back(), "other 226");  // logged off at the end
  const auto calls = linesOf(record);
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "EN_dealPrivateCommandMessage " + std::to_string(kPrivateType)),
            1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls.back(), "EN_processDetach");
}

std::string commandDocument(const std::string& type, const std::string& inside) {
  return "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' "
         "SrcID='server' DstType='SLF_PRODUCT_VIGILOR_NETAPP' "
         "DstID='0123456789AB-CDEF0123-4567-89AB-CDEF' Version='2.0'><MSG Type='" +
         type + "'>" + inside + "</MSG></Document>";
}

std::string parameter(const std::string& name, const std::string& value) {
  return "<P Name='" + name + "' Value='" + value + "'/>";
}

// The acknowledgement's body: product name, the agent's GUID and the reply document.
std::string acknowledgement(const std::string& replyName, const std::string& guid) {
  const std::string product = "SLF_PRODUCT_VIGILOR_NETAPP";
  const std::string document =
      "<?xml version='1.0' encoding='UTF-8'?>\n<Document SrcType='" + product + "' SrcID='" + guid +
      "' DstType='SLF_PRODUCT_KZDQ' DstID='000000000000-00000000-0000-0000-0000' "
      "Version='2.0'>\n<MSG Type='" +
      replyName + "'>\n<P Name='ReturnCode' Value='0'/>\n</MSG>\n</Document>\n";
  const std::string rest = product + '\0' + guid + '\0' + document + '\0';
  const auto total = static_cast<std::uint32_t>(4 + rest.size());
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  return hexOf(length + rest);
}

TEST_F(EntMainRouterTest, CarriesOutTheServersProductCommands) {
  const fs::path hold = root.path() / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  std::ofstream(work / "Entity.cfg", std::ios::app)
      << "ENTITY_max_num_of_cmd_queue=1\nENTITY_list_of_support_cmd_queue=1105\n"
         "ENTITY_queue_delay=3\n";
  auto variables = environment();
  variables.push_back({"VG_STUB_COMMAND_HOLD", hold.string()});
  variables.push_back({"VG_STUB_HOLD_EXPORT", "EN_upgradeProduct"});
  testing::ChildProgram agent("EntMain", {"-r=" + work.string()}, variables);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find("EN_initialProduct") != std::string::npos; }, 60000));
  std::string token;
  for (const std::string& line : linesOf(serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) token = line.substr(4);
  ASSERT_FALSE(token.empty());
  const std::string guid = settingsOf(work / "Entity.cfg")["ENTITY_guid"];
  const fs::path answers = serverFile.string() + ".answers";
  const auto send = [&](const std::vector<std::string>& lines) {
    {
      std::ofstream out(serverFile.string() + ".send.tmp");
      for (const std::string& line : lines) out << token << " " << line << "\n";
    }
    fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  };
  const std::string own =
      "<Group Type='SLF_PRODUCT_VIGILOR_NETAPP'>" + parameter("a", "1") + "</Group>";
  struct Command {
    int type;
    const char* request;
    const char* reply;
    std::string inside;
    std::string call;
  };
  const std::vector<Command> direct = {
      {1001, "EN_CMD_START_SCAN_NOW_REQUEST", "SC_CMD_START_SCAN_NOW_REPLY",
       parameter("ServerName", "srv-a") + parameter("WaitingTime", "2"),
       "EN_startScanNow 2 'srv-a' 'T1001' stored"},
      {1003, "EN_CMD_STOP_SCAN_NOW_REQUEST", "SC_CMD_STOP_SCAN_NOW_REPLY", "",
       "EN_stopScanNow 0 null 'T1003' stored"},
      {1005, "EN_CMD_START_REALTIME_SCAN_REQUEST", "SC_CMD_START_REALTIME_SCAN_REPLY", "",
       "EN_startRealtimeScan 0 'T1005' stored"},
      {1007, "EN_CMD_STOP_REALTIME_SCAN_REQUEST", "SC_CMD_STOP_REALTIME_SCAN_REPLY", "",
       "EN_stopRealtimeScan 0 'T1007' stored"},
      {1009, "EN_CMD_START_BLOCKING_NOW_REQUEST", "SC_CMD_START_BLOCKING_NOW_REPLY", own,
       "EN_setBlockConfPair 0 1 ['a'='1'] 'T1009' stored"},
      {1011, "EN_CMD_SCAN_NOW_CONFIGURATION_REQUEST", "SC_CMD_SCAN_NOW_CONFIGURATION_REPLY", own,
       "EN_setScanNowConfPair 0 1 ['a'='1'] 'T1011' stored"},
      {1013, "EN_CMD_REALTIME_SCAN_CONFIGURATION_REQUEST",
       "SC_CMD_REALTIME_SCAN_CONFIGURATION_REPLY", own,
       "EN_setRealTimeConfPair 0 1 ['a'='1'] 'T1013' stored"},
      // The server's router has one host: the addresses keep their server, written out whole.
      {1101, "MU_CMD_DEPLOY_AV_PATTERN_REQUEST", "SC_CMD_DEPLOY_AV_PATTERN_REPLY",
       parameter("PackageUrl", "http://srv:8080/pkg/p.zip") +
           parameter("BigPatternUrl", "http://srv:8080/big/b.zip") +
           parameter("SmallPatternUrl", "https://other/s.zip") + parameter("PatternNumber", "77"),
       "EN_updatePattern 0 '77' 'http://srv:8080/big/b.zip' 'https://srv:443/s.zip' "
       "'http://srv:8080/pkg/p.zip' 'T1101' stored"},
      {1103, "MU_CMD_DEPLOY_AV_ENGINE_REQUEST", "SC_CMD_DEPLOY_AV_ENGINE_REPLY",
       parameter("PackageUrl", "srv/e.zip") + "<Group Type='ScanEngineInfo'>" +
           parameter("ET_QORBE32_LINUX_X86", "8.1") + parameter("ET_RPS_NT", "1.0") + "</Group>",
       "EN_updateScanEngine 0 2 [131072:'8.1',16777216:'1.0'] 'http://srv:80/e.zip' 'T1103' "
       "stored"},
  };
  std::vector<std::string> lines, expectedAnswers, expectedCalls;
  for (const Command& c : direct) {
    const std::string tracking = "T" + std::to_string(c.type);
    lines.push_back(
        std::to_string(c.type) + " 0 " +
        commandBody(commandDocument(c.request, c.inside + parameter("ELF_TrackingID", tracking))));
    expectedAnswers.push_back(std::to_string(c.type) + " " + std::to_string(c.type + 1) + " 1 " +
                              acknowledgement(c.reply, guid));
    expectedCalls.push_back(c.call);
  }
  // A start message carrying a stop command: the format-error reply, no call.
  lines.push_back("1005 0 " + commandBody(commandDocument("EN_CMD_STOP_REALTIME_SCAN_REQUEST",
                                                          parameter("ELF_TrackingID", "W"))));
  expectedAnswers.push_back("1005 1 1 ");
  send(lines);
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == lines.size(); }, 60000));
  EXPECT_EQ(linesOf(answers), expectedAnswers);
  const auto commandCalls = [&] {
    std::vector<std::string> calls;
    for (const std::string& line : linesOf(record))
      if (line.rfind("EN_", 0) == 0 && line.find(" 'T") != std::string::npos) calls.push_back(line);
    std::sort(calls.begin(), calls.end());
    return calls;
  };
  ASSERT_TRUE(agent.waitFor([&] { return commandCalls().size() == direct.size(); }, 60000));
  std::sort(expectedCalls.begin(), expectedCalls.end());
  EXPECT_EQ(commandCalls(), expectedCalls);

  // Queued program updates: acknowledged at once, carried out by the observer with the address
  // as it came. While the first is held in the plug-in, the queue (capacity 1) takes two more and
  // the fourth gets no answer at all.
  const auto upgrade = [&](const std::string& tracking, const std::string& timeout) {
    return "1105 0 " +
           commandBody(commandDocument("MU_CMD_DEPLOY_PROGRAM_REQUEST",
                                       parameter("PackageUrl", "srv/u.zip") +
                                           parameter("ProgramVersion", "6.0") +
                                           parameter("ELF_TrackingID", tracking))) +
           " " + timeout;
  };
  const std::string upgradeAck =
      "1105 1106 1 " + acknowledgement("SC_CMD_DEPLOY_PROGRAM_REPLY", guid);
  send({upgrade("U1", "30")});
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == lines.size() + 1; }, 60000));
  const auto upgradeCall = [](const char* tracking) {
    return std::string("EN_upgradeProduct 0 '6.0' 'srv/u.zip' '") + tracking + "' stored";
  };
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find(upgradeCall("U1")) != std::string::npos; }, 60000));
  send({upgrade("U2", "30"), upgrade("U3", "30"), upgrade("U4", "3")});
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == lines.size() + 4; }, 60000));
  const std::vector<std::string> all = linesOf(answers);
  const std::vector<std::string> queued(all.begin() + static_cast<long>(lines.size()), all.end());
  EXPECT_EQ(queued,
            (std::vector<std::string>{upgradeAck, upgradeAck, upgradeAck, "1105 failed -100"}));
  {
    std::ofstream release(hold);
    release << "x";
  }
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find(upgradeCall("U3")) != std::string::npos; }, 60000));
  EXPECT_NE(readFile(record).find(upgradeCall("U2")), std::string::npos);
  EXPECT_EQ(readFile(record).find("'U4'"), std::string::npos);

  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent.process().wait(60000), 0u);
  EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);
}

// A data block's body: the length word counts the bytes after it.
std::string dataBody(const std::vector<std::string>& texts, const std::string& tail = "") {
  std::string rest;
  for (const std::string& text : texts) rest += text + '\0';
  rest += tail;
  const auto total = static_cast<std::uint32_t>(rest.size());
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  return hexOf(length + rest);
}

TEST_F(EntMainRouterTest, AnswersItsOwnRequestsAndFollowsTheHostIdChanges) {
  std::string settings = readFile(work / "Entity.cfg");
  settings.replace(settings.find("LOG_level=1"), 11, "LOG_level=0");
  std::ofstream(work / "Entity.cfg") << settings;
  testing::ChildProgram agent("EntMain", {"-r=" + work.string()}, environment());
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find("EN_initialProduct") != std::string::npos; }, 60000));
  std::string token;
  for (const std::string& line : linesOf(serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) token = line.substr(4);
  ASSERT_FALSE(token.empty());
  const fs::path answers = serverFile.string() + ".answers";
  const auto send = [&](const std::vector<std::string>& lines) {
    {
      std::ofstream out(serverFile.string() + ".send.tmp");
      for (const std::string& line : lines) out << line << "\n";
    }
    fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  };
  const std::string zero = "00000000";
  send(
      {token + " 2105 0 " + dataBody({"SLF_PRODUCT_KZDQ", "server", "<Get/>", "cfg"}),
       token + " 2107 0 " +
           dataBody({"SLF_PRODUCT_KZDQ", "server", "<Set/>", "cfg"}, std::string("\0\0\0\3xyz", 7)),
       token + " 2109 0 " + commandBody(commandDocument("EN_CMD_GENERIC_COMMAND_REQUEST", "")),
       token + " 2109 0 " + hexOf(std::string("\0\0\0\x0cT\0S\0", 8)),
       token + " 2111 0 " +
           commandBody(
               commandDocument("EN_CMD_START_BEACON_ALERT_REQUEST", parameter("WaitingTime", "1"))),
       token + " 2113 0 " + commandBody(commandDocument("EN_CMD_STOP_BEACON_ALERT_REQUEST", "")),
       token + " 677 2", token + " 6 2", token + " 4 2", token + " 677 0"});
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == 10; }, 120000));
  std::vector<std::string> kinds;
  for (const std::string& line : linesOf(answers))
    kinds.push_back(line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1)));
  EXPECT_EQ(kinds, (std::vector<std::string>{"2105 2106 1", "2107 2108 1", "2109 2110 1",
                                             "2109 1 1", "2111 2112 1", "2113 2114 1", "677 678 1",
                                             "6 7 1", "4 5 1", "677 8 1"}));
  for (std::size_t row : {6, 7, 8})
    EXPECT_EQ(linesOf(answers)[row].substr(row == 6 ? 10 : 6), zero);

  // The directory module tells the router that the server's host changed (308): the router
  // renames the host in the entity's record and asks the agent, which answers at once and
  // moves its management host; the token is fetched again after 30 s (the debug lines show it:
  // the last request left the debug level on).
  const std::string host = "host1:" + std::to_string(outerPort);
  const std::string routerToken = "01060900000000000000" + host;  // the router core (ids 0)
  send({"dm " + routerToken + " 308 5 " + hexOf(host + '\0' + "moved:8080" + '\0') + " 300"});
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == 11; }, 300000));
  EXPECT_EQ(linesOf(answers)[10], "308 309 1 " + zero);
  ASSERT_TRUE(agent.waitFor(
      [&] { return log("Agent_debug.log").find("DM host=moved:8080") != std::string::npos; },
      120000));
  const auto count = [&](const std::string& text) {
    const std::string all = log("Agent_debug.log");
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(agent.waitFor([&] { return count("change server hostid") == 1; }, 180000));
  // The server's own notice (376) moves it on.
  send({token + " 376 2 " + hexOf(std::string("moved:8080") + '\0' + "next:9090" + '\0') + " 3"});
  ASSERT_TRUE(agent.waitFor(
      [&] { return log("Agent_debug.log").find("DM host=next:9090") != std::string::npos; },
      120000));
  ASSERT_TRUE(agent.waitFor([&] { return count("change server hostid") == 2; }, 180000));
  EXPECT_NE(log("Agent_debug.log").find("EntUtil_queryNVOV"), std::string::npos);
  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent.process().wait(120000), 0u);
}

// The event-tracking logs the server received: their decoded bodies.
std::vector<std::string> trackingLogs(const fs::path& serverLog) {
  std::vector<std::string> logs;
  for (const std::string& line : linesOf(serverLog))
    if (line.rfind("1503 ", 0) == 0) {
      const std::string hex = line.substr(5);
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
      logs.push_back(bytes);
    }
  return logs;
}

// The file a "received <path>" line of the server names, once it is there.
std::string receivedPath(const fs::path& serverLog, std::size_t index) {
  std::size_t seen = 0;
  for (const std::string& line : linesOf(serverLog))
    if (line.rfind("received ", 0) == 0 && seen++ == index) return line.substr(9);
  return {};
}

// The agent at router A and the management server at router C, three hosts A > B > C: what they
// send each other is relayed by B.
struct EntMainThreeHostsTest : ::testing::Test {
  testing::TempHostRoot root;
  testing::RouterChain chain{root.path(), 3};
  std::unique_ptr<testing::ChildProgram> server;
  fs::path serverFile = root.path() / "server";
  fs::path work = root.path() / "work";
  fs::path record = root.path() / "calls.txt";

  void SetUp() override {
    // The agent takes its management host from the first public key A lists: C's.
    ASSERT_TRUE(chain.listKeyFirst(0, 2)) << chain.failure;
    ASSERT_TRUE(chain.start()) << chain.failure;
    const testing::ChainRouter& c = chain.routers[2];
    server = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer",
        std::vector<std::string>{std::to_string(c.innerPort), serverFile.string(), "ms"},
        c.environment());
    ASSERT_TRUE(server->waitFor([&] { return fs::exists(serverFile); }, 60000));
    ASSERT_NO_FATAL_FAILURE(integration::writeEntityConfig(work, kLogin, 1));
  }
  void TearDown() override {
    if (!HasFailure()) return;
    std::printf("--- plug-in calls ---\n%s--- agent debug log ---\n%s", readFile(record).c_str(),
                log("Agent_debug.log").c_str());
    for (const testing::ChainRouter& router : chain.routers)
      std::printf("--- %s info log ---\n%s--- %s warning log ---\n%s", router.name.c_str(),
                  router.log("BQX_info.log").c_str(), router.name.c_str(),
                  router.log("BQX_warning.log").c_str());
  }
  // The agent's logs lie in A's host root.
  std::string log(const char* name) { return chain.routers[0].log(name); }
  void script(const std::vector<std::string>& lines) {
    std::ofstream out(serverFile.string() + ".script");
    for (const std::string& line : lines) out << line << "\n";
  }
};

TEST_F(EntMainThreeHostsTest, UploadsTheProfileAndTheDebugLogToTheServerTwoRoutersAway) {
  // The agent runs from a folder of its own, where its profile package lies.
  const fs::path programs = root.path() / "agent-bin";
  fs::create_directories(programs);
  fs::copy_file(testing::buildBinDir() / "EntMain", programs / "EntMain");
  std::string package;
  for (int i = 0; i < 200000; ++i) package += static_cast<char>((i * 7919) % 251);
  std::ofstream(programs / "ProductUI.zip", std::ios::binary) << package;
  // At the debug level from the start, so that the transfer's outcome shows in the log.
  ASSERT_NO_FATAL_FAILURE(integration::writeEntityConfig(work, kLogin, 0));
  // The server answers the event-tracking logs.
  script({"1503 1504 " + logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "0") + " l:3"});
  auto variables = chain.routers[0].environment();
  const auto libraries = agentEnvironment(record, root.path() / "service-down");
  variables.insert(variables.end(), libraries.begin(), libraries.end());
  variables.push_back({"LD_LIBRARY_PATH", testing::buildBinDir().string()});
  testing::ChildProgram agent((programs / "EntMain").string(), {"-r=" + work.string()}, variables);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find("EN_initialProduct") != std::string::npos; }, 60000));
  std::string token;
  for (const std::string& line : linesOf(serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) token = line.substr(4);
  ASSERT_FALSE(token.empty());
  const fs::path serverLog = serverFile.string() + ".log";
  const fs::path answers = serverFile.string() + ".answers";
  const auto send = [&](const std::string& line) {
    {
      std::ofstream out(serverFile.string() + ".send.tmp");
      out << token << " " << line << "\n";
    }
    fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  };

  // The profile: acknowledged, the file arrives whole with its announcement, the agent hears
  // the transfer's success and reports the command's.
  send("1211 0 " + commandBody(commandDocument("EN_CMD_GET_PRODUCT_PROFILE_REQUEST",
                                               parameter("ELF_TrackingID", "P1"))));
  ASSERT_TRUE(agent.waitFor([&] { return !receivedPath(serverLog, 0).empty(); }, 120000));
  const fs::path profile = receivedPath(serverLog, 0);
  EXPECT_EQ(profile.filename().string().rfind("recvfile-", 0), 0u) << profile;
  EXPECT_EQ(readFile(profile), package);
  ASSERT_TRUE(agent.waitFor([&] { return !trackingLogs(serverLog).empty(); }, 120000));
  EXPECT_NE(trackingLogs(serverLog)[0].find("CTS_Success"), std::string::npos);
  EXPECT_NE(trackingLogs(serverLog)[0].find("EN_CMD_GET_PRODUCT_PROFILE_REQUEST"),
            std::string::npos);
  ASSERT_TRUE(agent.waitFor(
      [&] { return log("Agent_debug.log").find("file sent success") != std::string::npos; },
      120000));
  ASSERT_FALSE(linesOf(answers).empty());
  EXPECT_EQ(linesOf(answers)[0].rfind("1211 1212 1 ", 0), 0u);

  // A profile the router cannot read: the failure notice makes one resend, whose failure makes
  // none.
  fs::remove(programs / "ProductUI.zip");
  const auto count = [&](const std::string& text) {
    const std::string all = log("Agent_debug.log");
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  send("1211 0 " + commandBody(commandDocument("EN_CMD_GET_PRODUCT_PROFILE_REQUEST", "")));
  ASSERT_TRUE(agent.waitFor([&] { return count("no resend of") == 1; }, 120000));
  EXPECT_EQ(count("file sent error, try to resend"), 2u);
  EXPECT_EQ(count("sendProductProfile: EN_SEND_PROFILE_SUCCESS"), 3u);  // each offer was taken
  EXPECT_TRUE(receivedPath(serverLog, 1).empty());

  // The debug log: recorded at the debug level for a second, then sent as it stood when the
  // router took it; the logger goes on appending to the file (the transfer's own outcome is
  // logged after it), and what arrived is the file's beginning, unchanged.
  send("1053 0 " +
       commandBody(commandDocument("MU_CMD_GET_DEBUG_LOG_REQUEST", parameter("Duration", "1"))));
  ASSERT_TRUE(agent.waitFor([&] { return !receivedPath(serverLog, 1).empty(); }, 120000));
  ASSERT_TRUE(agent.waitFor([&] { return count("file sent success") == 2; }, 120000));
  const std::string sent = readFile(receivedPath(serverLog, 1));
  ASSERT_FALSE(sent.empty());
  const std::string logged = log("Agent_debug.log");
  EXPECT_GT(logged.size(), sent.size());
  EXPECT_EQ(logged.substr(0, sent.size()), sent);
  EXPECT_NE(sent.find("dealGetDebugFileRequest"), std::string::npos);
  // The third log: the refused profile's command was reported too.
  ASSERT_TRUE(agent.waitFor([&] { return trackingLogs(serverLog).size() == 3; }, 120000));
  EXPECT_NE(trackingLogs(serverLog)[2].find("MU_CMD_GET_DEBUG_LOG_REQUEST"), std::string::npos);

  // The server the agent found was C's, and B relayed between them.
  EXPECT_NE(log("Agent_debug.log").find("DM_host=" + chain.routers[2].hostId + "\n"),
            std::string::npos);
  EXPECT_NE(chain.routers[1].log("BQX_info.log").find("UNUSUAL: Send a relay message"),
            std::string::npos);

  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent.process().wait(60000), 0u);
}

}  // namespace
}  // namespace vg::mgmt

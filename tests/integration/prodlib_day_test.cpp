// A scripted day of the second-generation agent: the built agent SDK runs the built product
// library in this process against the fake management server, beside the information server
// program with two scan servers of its domain (the second on a host root of its own). The
// library's rounds (sync, log, status) come when the test advances the process clock. In order:
// the registration walk; a command of each kind for the entities and its tracking-ID log; a
// pattern deployment duplicated by the information server from python's http.server; an EICAR file
// found by a scan server coming in as a virus log; a status round; the second server moved to a
// new domain, the domain renamed and the server deleted through the console's channel, each
// mirrored after a sync round; and a clean stop. The test runs in a network of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/store_requests.h"
#include "filterdriver/testing/test_files.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "tests/integration/prodlib_agent_run.h"
#include "tests/integration/scan_server_checks.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

using agent2::testing::FakeOvServer;
using agent2::testing::RecordedEntity;
using agent2::testing::recordedEntities;
using integration::unregisteredIn;
using integration::resultOf;
using integration::trackingLog;
using Store = console::testing::StoreRequests;
using Outcome = std::pair<std::string, std::string>;

// The library's sync round comes every 180 s (the default interval), its log round every 60 s
// (the default) and its status round every 60 s (set below): one move of the clock past the
// longest starts each of them.
constexpr auto kRound = std::chrono::seconds(181);
constexpr auto kShortRound = std::chrono::seconds(61);

const Outcome kRequested{
    "1", "The command from the OV server has been received by the Information Server, and the "
         "Normal Servers have been requested to perform the command."};
const Outcome kFinish{"1", "Finish"};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// How many messages of `kind` (item 11) the records hold.
int messagesOf(const std::string& records, int kind) {
  const std::regex message("\\[11, \\d+, " + std::to_string(kind) + "\\]");
  return static_cast<int>(std::distance(
      std::sregex_iterator(records.begin(), records.end(), message), std::sregex_iterator()));
}

int threadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class ProdLibDayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library finds its information server among the console ports 5005-5014 of this
    // computer: another test's there would take its requests.
    ASSERT_TRUE(m_network.error().empty()) << m_network.error();
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->alsoSecondServer("prodlib-day");
    m_host->asPeerOnConsolePorts();
    // The library asks the service manager whether the information server runs.
    m_host->hubAsService();
    const std::string failed = m_host->start();
    ASSERT_TRUE(failed.empty()) << failed;
    // The library's progress lines in the programs' trace file, shown when the test fails.
    platform::reloadTraceSettings();
    // The status round at its shortest interval.
    auto tuning = platform::RegistryKey::create(
        platform::RootKey::LocalMachine, "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR");
    ASSERT_TRUE(tuning);
    ASSERT_TRUE(tuning->key.setDword(std::string_view("StatusLogInterval"), 60));
    ASSERT_NO_FATAL_FAILURE(m_agent.Prepare());
    ASSERT_TRUE(m_server.started());
  }
  void TearDown() override {
    m_agent.stop();
    if (HasFailure()) {
      m_agent.printLog();
      std::printf("--- management server's records ---\n%s\n", m_server.records().c_str());
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    }
    m_host.reset();
  }

  // Queues the entity command `command` for `guid` with the tracking ID `id` and more items.
  void queue(int command, const std::string& guid, const std::string& id,
             const std::string& more = R"(, [1005, 2, "param"])") {
    m_server.queueCommand(command,
                          "[[1001, 2, \"" + guid + "\"], [12, 2, \"" + id + "\"]" + more + "]");
  }
  // Moves the clock past a round and waits (bounded, real time) for `seen` in the records; up to
  // `rounds` times, for a step whose outcome may need the next round too.
  bool afterRounds(std::chrono::seconds round, int rounds,
                   const std::function<bool(const std::string&)>& seen,
                   std::chrono::seconds realLimit = std::chrono::seconds(60)) {
    for (int i = 0; i < rounds; ++i) {
      m_agent.clock().advance(round);
      if (vg::testing::becomes([&] { return seen(m_server.records()); }, realLimit)) return true;
    }
    return false;
  }
  // Waits for `seen` in the records while the clock moves a second at a time, each move after at
  // most two seconds of real time, for the library's short waits on the clock; up to a minute of
  // clock time, then (bounded, real time) without moving it.
  bool whileClockTicks(const std::function<bool(const std::string&)>& seen) {
    const auto now = [&] { return seen(m_server.records()); };
    for (int tick = 0; tick < 60; ++tick) {
      if (vg::testing::becomes(now, std::chrono::seconds(2))) return true;
      m_agent.clock().advance(std::chrono::seconds(1));
    }
    return vg::testing::becomes(now, std::chrono::seconds(60));
  }
  // How many lines of the library's debug log hold `text`.
  int logLines(const std::string& text) const {
    std::ifstream log(m_agent.log());
    int count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
  }
  // The process ID of the information server installed on this host root ("" when none runs).
  std::string hubProcess() const {
    const fs::path program = fs::weakly_canonical(m_host->home() / "InfoHub");
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
      if (!error && exe == program) return entry.path().filename().string();
    }
    return {};
  }
  // The decoder's reading of every status, virus and event message the server received.
  vg::testing::ProgramRun decodedMessages() {
    const fs::path records = m_root.path() / "records.json";
    std::ofstream(records) << m_server.records();
    const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
    return vg::testing::runProgram(vg::testing::kPython,
                                   {script.string(), "records", records.string()});
  }
  // The GUID of the entity of `kind` named `name` under `parent` the server received last ("").
  std::string entity(const std::string& name, const std::string& kind, const std::string& parent) {
    std::string guid;
    for (const RecordedEntity& each : recordedEntities(m_server.records()))
      if (lower(each.name) == lower(name) && each.kind == kind && each.parent == parent)
        guid = each.guid;
    return guid;
  }

  void registration();
  void commands();
  void deployment();
  void virusLog();
  void statusRound();
  void treeChanges();
  void cleanStop();

  vg::testing::PrivateNetwork m_network;
  vg::testing::TempHostRoot m_root;
  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  FakeOvServer m_server;
  integration::InProcessAgent m_agent{m_root.path() / "OVAgent"};
  int m_threadsBefore = 0;
  std::string m_agentGuid, m_defaultGuid, m_firstGuid, m_secondGuid;
};

// The management server's registration request walks the product, its domain and both servers.
void ProdLibDayTest::registration() {
  m_threadsBefore = threadsOfThisProcess();
  m_agent.start(m_server.port());
  ASSERT_TRUE(m_server.waitFor("/state")) << "the agent did not report its state";
  const int results = m_server.count("/result");
  m_server.queueCommand(2001);
  ASSERT_TRUE(m_server.waitFor("/result", results + 4)) << "the walk was not answered";
  const std::vector<RecordedEntity> walked = recordedEntities(m_server.records());
  ASSERT_EQ(walked.size(), 4u);
  m_agentGuid = m_agent.agentGuid();
  ASSERT_EQ(m_agentGuid.size(), 36u);
  EXPECT_EQ(walked[0].guid, m_agentGuid);
  EXPECT_EQ(walked[0].kind, "1");
  EXPECT_EQ(walked[0].parent, "000000000000-00000000-0000-0000-0000");
  EXPECT_EQ(walked[1].name, "Default");
  EXPECT_EQ(walked[1].kind, "3");
  EXPECT_EQ(walked[1].parent, m_agentGuid);
  m_defaultGuid = walked[1].guid;
  m_firstGuid = entity(m_host->computer(), "2", m_defaultGuid);
  m_secondGuid = entity(m_host->secondComputer(), "2", m_defaultGuid);
  ASSERT_EQ(m_firstGuid.size(), 36u) << m_host->computer() << " was not registered";
  ASSERT_EQ(m_secondGuid.size(), 36u) << m_host->secondComputer() << " was not registered";
  EXPECT_NE(m_firstGuid, m_secondGuid);
}

// Scan now and its stop, real-time scanning off and on (read back from the first server's engine setting), an
// outbreak command, and a data request and a data blob for the product: each reaches its entity,
// and its tracking-ID log carries the outcome.
void ProdLibDayTest::commands() {
  queue(1007, m_firstGuid, "T-off");
  EXPECT_EQ(trackingLog(m_server, "T-off"), kRequested);
  EXPECT_EQ(integration::storedRealtimeSwitch(), 0u);
  queue(1005, m_firstGuid, "T-on");
  EXPECT_EQ(trackingLog(m_server, "T-on"), kRequested);
  EXPECT_EQ(integration::storedRealtimeSwitch(), 1u);
  // A scan now, and its stop (the scan would walk this computer's disks).
  queue(1001, m_firstGuid, "T-scan");
  EXPECT_EQ(trackingLog(m_server, "T-scan"), kRequested);
  queue(1003, m_firstGuid, "T-stop");
  EXPECT_EQ(trackingLog(m_server, "T-stop"), kRequested);
  queue(1009, m_secondGuid, "T-outbreak");
  EXPECT_EQ(trackingLog(m_server, "T-outbreak"), kFinish);

  // The data request is answered with the placeholder blob (hex in the records).
  queue(2105, m_agentGuid, "T-get", ", [1135, 4, 1]");
  EXPECT_EQ(trackingLog(m_server, "T-get"), kFinish);
  EXPECT_TRUE(vg::testing::becomes(
      [&] {
        const std::string records = m_server.records();
        return messagesOf(records, 2106) == 1 &&
               records.find(R"([1136, 3, "6162636465666768696a6b6c6d6f6e707172737475767778797a"])") !=
                   std::string::npos;
      },
      std::chrono::seconds(60)))
      << "no data reply with the placeholder";
  // The data blob lands in the agent's folder byte for byte.
  const std::string blob = "[Config]\r\nLevel=3\r\n";
  std::string hex;
  for (const unsigned char c : blob) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  queue(2107, m_agentGuid, "T-set", ", [1135, 4, 1], [1136, 3, \"" + hex + "\"]");
  EXPECT_EQ(trackingLog(m_server, "T-set"), kFinish);
  EXPECT_EQ(resultOf(m_server, 2107), "0");
  std::ifstream written(m_agent.folder() / "outConfig.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), blob);
}

// A deployment with a package URL: the information server duplicates the update set served by
// python's http.server, then the second server installs its pattern.
void ProdLibDayTest::deployment() {
  const fs::path set = m_root.path() / "update-set";
  const std::string made = integration::makeSetForSecondServer(m_root.path(), set);
  ASSERT_TRUE(made.empty()) << made;
  std::string web;
  const auto http = vg::testing::serveOverHttp(set, web);
  ASSERT_TRUE(http);
  const integration::SetPattern pattern = integration::patternOfSet(set);
  ASSERT_FALSE(pattern.file.empty()) << "the set's manifest names no pattern";
  const fs::path installed = m_host->secondHome() / pattern.file;
  ASSERT_FALSE(fs::exists(installed));

  queue(1101, m_secondGuid, "T-deploy", ", [1003, 2, \"" + web + "/\"], [1005, 2, \"param\"]");
  // The server's update request waits 5 s of clock time for other deployments to join it.
  EXPECT_TRUE(whileClockTicks([&](const std::string& records) {
    return records.find(R"([2055, 2, "T-deploy"])") != std::string::npos;
  })) << "no tracking-ID log for the deployment";
  EXPECT_EQ(trackingLog(m_server, "T-deploy"), kRequested);
  ASSERT_TRUE(vg::testing::becomes([&] { return fs::exists(installed); },
                                   std::chrono::seconds(120)))
      << installed << " did not appear on the second scan server";
  EXPECT_EQ(integration::sha256Of(installed), pattern.sha256);
}

// An EICAR file lands in the first server's watched folder; its real-time scan logs it, and the
// library's log rounds send it as a virus log.
void ProdLibDayTest::virusLog() {
  // The services run in the mount namespace that shows the hosts file, where the filter driver
  // watches the folder's mount: the file is copied in there.
  const fs::path eicar = m_root.path() / "eicar.com";
  filterdriver::test::writeFile(eicar, filterdriver::test::eicarText());
  const std::string hub = hubProcess();
  ASSERT_FALSE(hub.empty()) << "the information server's process was not found";
  const auto copied = vg::testing::runProgram(
      "/usr/bin/nsenter",
      {"-t", hub, "-m", "--", "/bin/cp", eicar.string(), (m_root.path() / "watched").string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
  ASSERT_TRUE(afterRounds(
      kShortRound, 12,
      [](const std::string& records) {
        return messagesOf(records, 1703) > 0 &&
               records.find(R"([1066, 2, "eicar.com"])") != std::string::npos;
      },
      std::chrono::seconds(15)))
      << "no virus log for eicar.com";
  const auto decoded = decodedMessages();
  EXPECT_NE(lower(decoded.out).find("virus log (1703) of " + lower(m_host->computer()) + ": ok"),
            std::string::npos)
      << decoded.out;
}

// A status round runs; the status logs of the day (a server's goes out when its status changed)
// are the information server's and both servers', which the server's decoder reads in the
// message layouts.
void ProdLibDayTest::statusRound() {
  const auto rounds = [&] { return logLines("SendStatusLogs(): InfoServer.SendStatusLogs()"); };
  const int before = rounds();
  ASSERT_TRUE(afterRounds(kShortRound, 3, [&](const std::string&) { return rounds() > before; }))
      << "no status round ran";
  std::string text;
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        text = lower(decodedMessages().out);
        return text.find("status log (1701) entity 4 of ") != std::string::npos &&
               text.find("status log (1701) entity 5 of " + lower(m_host->computer())) !=
                   std::string::npos &&
               text.find("status log (1701) entity 5 of " + lower(m_host->secondComputer())) !=
                   std::string::npos;
      },
      std::chrono::seconds(60)))
      << text;
  const auto decoded = decodedMessages();
  EXPECT_EQ(decoded.exitCode, 0) << decoded.out << decoded.err;
}

// The second server moved to a new domain, the domain renamed, the server deleted through the
// console's channel: each change is in the server's entities after the next sync round.
void ProdLibDayTest::treeChanges() {
  Store store(m_state, m_host->hubPort());
  ASSERT_TRUE(store.connected());
  const std::string second = m_host->secondComputer();
  const auto server = Store::name(second);

  // A new domain with the server moved in: the domain is registered under the agent, the server
  // again under it with its GUID.
  const auto sales = Store::name("Sales");
  ASSERT_TRUE(store.ask(protocol::CMD_CREATE_DOMAIN, &sales, sizeof sales));
  const auto move = Store::pair("Default", "Sales");
  ASSERT_TRUE(store.ask(protocol::CMD_MOVE_SERVER, &server, sizeof server, &move, sizeof move));
  std::string salesGuid;
  ASSERT_TRUE(afterRounds(kRound, 1, [&](const std::string&) {
    salesGuid = entity("Sales", "3", m_agentGuid);
    return !salesGuid.empty() && entity(second, "2", salesGuid) == m_secondGuid;
  })) << "the move was not mirrored";

  // Renamed in capitals: the same entity under its new name.
  const auto rename = Store::pair("Sales", "SALES");
  ASSERT_TRUE(store.ask(protocol::CMD_RENAME_DOMAIN, &rename, sizeof rename));
  ASSERT_TRUE(afterRounds(kRound, 1, [&](const std::string& records) {
    for (const RecordedEntity& each : recordedEntities(records))
      if (each.name == "SALES" && each.kind == "3" && each.guid == salesGuid) return true;
    return false;
  })) << "the rename was not mirrored";

  // Deleted: the round takes it out of the tree, and the next round's check of the registered
  // entities unregisters its GUID (a round still running when the clock moved waits for the next
  // move: at most three).
  const auto capitals = Store::name("SALES");
  ASSERT_TRUE(store.ask(protocol::CMD_DELETE_SERVER, &server, sizeof server, &capitals,
                        sizeof capitals));
  EXPECT_TRUE(afterRounds(
      kRound, 3,
      [&](const std::string& records) {
        const auto guids = unregisteredIn(records);
        return std::find(guids.begin(), guids.end(), m_secondGuid) != guids.end();
      },
      std::chrono::seconds(20)))
      << "the deleted server was not unregistered";
}

// The service's stop: the agent logs off, each of the library's threads ends by itself in time,
// and no thread the agent started is left.
void ProdLibDayTest::cleanStop() {
  const auto logged = fs::file_size(m_agent.log());
  const int logoffs = m_server.count("/logoff");
  m_agent.stop();
  EXPECT_EQ(m_agent.initResult(), 0);
  EXPECT_EQ(m_agent.uninitResult(), 0);
  EXPECT_EQ(m_server.count("/logoff"), logoffs + 1);
  int threads = 0;
  EXPECT_TRUE(vg::testing::becomes(
      [&] { return (threads = threadsOfThisProcess()) <= m_threadsBefore; },
      std::chrono::seconds(30)))
      << threads << " threads left, " << m_threadsBefore << " before the agent started";
  // From the SDK's termination on: each of the library's threads ended by itself in time, and
  // the agent's run ended.
  std::ifstream log(m_agent.log());
  log.seekg(static_cast<std::streamoff>(logged));
  bool terminating = false;
  std::vector<std::string> ended;
  for (std::string line; std::getline(log, line);) {
    terminating = terminating || line.find("En_Agent_Init: terminating") != std::string::npos;
    if (!terminating) continue;
    EXPECT_EQ(line.find("has not ended in time"), std::string::npos) << line;
    for (const char* end : {"EN_SyncThread(),end of function", "EN_LogThread(),end of function",
                            "EN_StatusLogThread(),end of function", "En_Agent_Init: the agent ended"})
      if (line.find(end) != std::string::npos) ended.emplace_back(end);
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"EN_LogThread(),end of function",
                                             "EN_StatusLogThread(),end of function",
                                             "EN_SyncThread(),end of function",
                                             "En_Agent_Init: the agent ended"}));
  EXPECT_TRUE(terminating) << "the library's log shows no termination";
}

TEST_F(ProdLibDayTest, ADayOfTheAgentWithTheInformationServerAndTwoScanServers) {
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"registration", [this] { registration(); }},
      {"commands", [this] { commands(); }},
      {"deployment", [this] { deployment(); }},
      {"virus log", [this] { virusLog(); }},
      {"status round", [this] { statusRound(); }},
      {"tree changes", [this] { treeChanges(); }},
      {"clean stop", [this] { cleanStop(); }}};
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(std::string("step: ") + name);
    ASSERT_NO_FATAL_FAILURE(step()) << "the day stopped at the step " << name;
  }
}

}  // namespace
}  // namespace vg

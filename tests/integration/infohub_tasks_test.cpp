// The information server's task store and event log with real peers: the scan service installed
// and running as a scan server that joins a domain (its tasks read back by impacket), scan servers
// in processes of their own on loopback addresses of their own (infohub_task_server answering the
// task synchronisation as scan servers do), the event log written through the command handler's
// logging function and read back page by page around a trim.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/data/default_task.h"
#include "infohub/data/sync_task_thread.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "infohub/server_connection.h"
#include "protocol/is_commands.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "tests/integration/installed_scan_service.h"

namespace vg::infohub {
namespace {

using testing::Name;

constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";

structTaskHeader Header(std::u16string_view name) {
  structTaskHeader header{};
  platform::copyToField(std::span<char16_t>(header.Name), name);
  platform::copyToField(std::span<char16_t>(header.Owner), std::u16string_view(u"op"));
  header.OptionFlag = 1;
  return header;
}

class InfoHubTasksTest : public ::testing::Test, public testing::DataFixture {
 protected:
  // A scripted scan server (tasks in memory, requests logged) named `name`.
  std::unique_ptr<vg::testing::ChildProgram> StartTaskServer(const std::string& name,
                                                             const std::vector<std::string>& tasks,
                                                             std::filesystem::path* log) {
    const std::string address = testing::UniqueLoopbackAddress();
    m_resolver.Add(name, platform::SocketAddress::parse(address, 0)->ipv4Value());
    const auto serverRoot = m_root.path() / ("host-" + name);
    std::filesystem::create_directories(serverRoot);
    *log = serverRoot / "requests.bin";
    std::vector<std::string> arguments{address, std::to_string(m_port), kKey, log->string()};
    arguments.insert(arguments.end(), tasks.begin(), tasks.end());
    auto server = std::make_unique<vg::testing::ChildProgram>(
        "infohub_task_server", arguments,
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", serverRoot.string()}});
    EXPECT_TRUE(server->waitForTcpAddress(address, m_port));
    return server;
  }
  void SetUp() override {
    m_port = vg::testing::freeTcpPort();
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                           std::to_string(m_port)));
  }
  std::vector<std::u16string> TasksOf(const structServerName& server) {
    std::vector<BYTE> list(4 + 16 * 96);
    const DWORD capacity = 16;
    std::memcpy(list.data(), &capacity, 4);
    EXPECT_EQ(m_dataMan.Task().FindTasksOfServer(server, list.data()), 0u);
    DWORD count = 0;
    std::memcpy(&count, list.data(), 4);
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < count; ++i) {
      names.emplace_back(reinterpret_cast<const char16_t*>(list.data() + 4 + i * 96));
    }
    return names;
  }

  std::uint16_t m_port = 0;
};

TEST_F(InfoHubTasksTest, EventLogRecordsAreReadPageByPageAroundATrim) {
  AgentLogStore& log = m_dataMan.AgentLogFile();
  ASSERT_EQ(log.SetLogBound(100, 120), 0u);
  // Logged as the command handler logs a console's command (code 2: registration).
  const structServerName own = Name("ishost");
  for (int i = 0; i < 120; ++i) {
    const std::u16string text = u"entry " + platform::toUtf16(std::to_string(i));
    ASSERT_EQ(WriteAgentLog(u"console", &own, nullptr, 2, static_cast<DWORD>(i), text.c_str(),
                            static_cast<DWORD>(text.size())),
              0u);
  }
  EXPECT_TRUE(std::filesystem::exists(m_root.path() / "program" / "ISLog" / "IS.dat"));
  auto page = std::make_unique<AgentLogPage>();
  const auto readAll = [&] {
    std::vector<DWORD> results;
    EXPECT_EQ(log.FindFirstLog(page.get()), 0u);
    std::vector<DWORD> counts{page->dwCount};
    results.push_back(page->Records[0].dwResult);
    DWORD status = 0;
    while ((status = log.FindNextLog(page.get())) == 0) counts.push_back(page->dwCount);
    EXPECT_EQ(status, err::kHandleEof);
    counts.push_back(page->dwCount);
    EXPECT_EQ(log.CloseLog(page->dwHandle), 0u);
    return std::pair{counts, results};
  };
  auto [before, firstBefore] = readAll();
  EXPECT_EQ(before, (std::vector<DWORD>{50, 50, 20}));
  EXPECT_EQ(firstBefore[0], 0u);
  EXPECT_EQ(std::u16string_view(page->Records[19].wszText), u"entry 119");

  ASSERT_EQ(WriteAgentLog(u"console", &own, nullptr, 2, 120, u"entry 120", 9), 0u);
  ASSERT_EQ(m_dataMan.AgentLog().DoGarbageCollector(), 0u);
  auto [after, firstAfter] = readAll();
  EXPECT_EQ(after, (std::vector<DWORD>{50, 50, 0}));
  EXPECT_EQ(firstAfter[0], 21u);  // the newest 100 are kept
}

TEST_F(InfoHubTasksTest, ASyncPassRemovesTheServerFromTheTaskItLacks) {
  std::filesystem::path log;
  auto server = StartTaskServer("SCANSYNC", {"Shared", "Gone"}, &log);
  ASSERT_EQ(m_dataMan.IS().SaveServerToDomainEx(Name("DOMAIN1"),
                                                testing::NameKey("SCANSYNC", kKey), true),
            0u);
  const structServerName scan = Name("SCANSYNC");
  for (std::u16string_view task : {u"Shared", u"Lost"}) {
    ASSERT_EQ(m_dataMan.Task().NewTask(Header(task)), 0u);
    ASSERT_EQ(m_dataMan.Task().AddApplyServer(std::u16string(task).c_str(), scan), 0u);
  }
  ASSERT_EQ(m_dataMan.Task().AddApplyServer(u"Lost", Name("OTHER")), 0u);

  ASSERT_EQ(CSyncTaskThread::SyncServerTaskInfo(scan), 0u);
  EXPECT_EQ(TasksOf(scan), std::vector<std::u16string>{u"Shared"});
  // "Lost" keeps its other server.
  EXPECT_EQ(TasksOf(Name("OTHER")), std::vector<std::u16string>{u"Lost"});
  // The request listed exactly the store's two tasks for the server.
  std::ifstream file(log, std::ios::binary);
  DWORD head[2] = {};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(head), 8));
  EXPECT_EQ(head[0], RPCFN_SYNC_TASK);
  EXPECT_EQ(head[1], 4u + 2 * 96);
}

// The scan service on this test's host root, computing times in a fixed zone chosen so that its
// local time is about noon: far from the default tasks' hours, so none of them starts meanwhile.
class InfoHubRealScanServerTest : public InfoHubTasksTest {
 protected:
  void SetUp() override {
    InfoHubTasksTest::SetUp();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    m_offsetHours = 12 - utc.tm_hour;  // -11 … 12
    if (const char* old = std::getenv("TZ")) m_oldZone = old;
    // POSIX zone text: the offset is counted west of UTC.
    ::setenv("TZ", ("VGT" + std::to_string(-m_offsetHours)).c_str(), 1);
    ::tzset();
    const std::string address = testing::UniqueLoopbackAddress();
    m_resolver.Add(kServer, platform::SocketAddress::parse(address, 0)->ipv4Value());
    m_address = address;
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                           "ListenAddress", address));
  }
  void TearDown() override {
    if (m_oldZone) ::setenv("TZ", m_oldZone->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // The broken-down local time of the service's zone.
  std::tm Local(std::time_t t) const {
    const std::time_t shifted = t + std::time_t{m_offsetHours} * 3600;
    std::tm local{};
    ::gmtime_r(&shifted, &local);
    return local;
  }
  // The service's tasks as impacket reads them: one "kind name …" line each.
  std::vector<std::string> ReadBack(const std::string& keyHex) {
    const auto results = (m_root.path() / "tasks.txt").string();
    const auto peer =
        vg::testing::runProgram(vg::testing::kPython, {VG_RPC_PEER_SCRIPT, "tasks", m_address,
                                                       std::to_string(m_port), keyHex, results});
    EXPECT_EQ(peer.exitCode, 0) << peer.out << peer.err;
    std::ifstream file(results);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  static constexpr const char* kServer = "SCANREAL";
  vg::testing::InstalledScanService m_service{m_root.path()};
  std::string m_address;
  int m_offsetHours = 0;
  std::optional<std::string> m_oldZone;
};

std::string HexOf(const void* data, std::size_t size) {
  return vg::testing::hexOf(std::span<const BYTE>(static_cast<const BYTE*>(data), size));
}

// A scan server added to a domain loses the tasks it had and gets the three default tasks whole:
// headers, schedules, the next run times it computed itself, and the items byte for byte.
TEST_F(InfoHubRealScanServerTest, AJoiningScanServerGetsTheDefaultTasksInPlaceOfItsOwn) {
  ASSERT_EQ(m_service.installAndStart(), "");
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText) << keyText.code();
  char key[128] = {};
  std::memcpy(key, keyText->data(), std::min<std::size_t>(keyText->size(), 127));
  {
    // A task of its own, made before it joins.
    CConnectClient connection;
    ASSERT_EQ(connection.InitConnection(kServer, 0, false), 0u);
    connection.SetServerGuid(reinterpret_cast<BYTE*>(key));
    structTaskHeader own = Header(u"OWN");
    ASSERT_EQ(connection.IO(0x30101, reinterpret_cast<BYTE*>(&own), sizeof(own)), 0u);
  }
  ASSERT_EQ(m_dataMan.Task().InitialSetupDefaultTask(), 0u);

  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(m_dataMan.IS().AddServerToDomainEx(Name("DOMAIN1"), testing::NameKey(kServer, *keyText),
                                                true),
            0u);
  const std::time_t after = std::time(nullptr);

  // The information server's side: the server applies to each default task.
  std::vector<std::u16string> applied = TasksOf(Name(kServer));
  std::sort(applied.begin(), applied.end());
  EXPECT_EQ(applied, (std::vector<std::u16string>{u"DEPLOY", u"SCAN", u"STATISTIC"}));

  // What the server holds, against the default tasks as the information server keeps them.
  const std::string keyHex =
      vg::testing::hexOf(rpc::detail::keyBytes(*keyText));
  std::vector<std::string> wanted{"count 0 3"};
  std::map<std::string, std::pair<int, std::tm>> schedules;  // name: (frequency, local next run)
  DWORD count = 0;
  ASSERT_TRUE(AG_GetTaskListNumbers(&count));
  ASSERT_EQ(count, 3u);
  std::vector<structTaskHeader> headers(count);
  ASSERT_TRUE(AG_GetTaskList(headers));
  for (const structTaskHeader& header : headers) {
    const std::string name = platform::toUtf8(platform::fieldText(std::span(header.Name)));
    wanted.push_back("task " + name + " " + HexOf(&header, sizeof(header)));
    structTaskScheduleInfo schedule{};
    ASSERT_TRUE(AG_GetTaskSchedule(header, &schedule));
    wanted.push_back("schedule " + name + " 0 " + HexOf(&schedule, sizeof(schedule)));
    wanted.push_back("next " + name);
    DWORD mask = 0;
    for (DWORD position = 1; AG_GetTaskItemType(header, position, &mask); ++position) {
      std::vector<BYTE> item;
      if (mask == common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE) {
        item.resize(common::kPatternUpdateItemSize);
        ASSERT_TRUE(AG_GetTaskVirusPatternUpdateItem(
            header, std::span<BYTE, common::kPatternUpdateItemSize>(item)));
      } else if (mask == common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW) {
        item.resize(common::kTimedScanNowItemSize);
        std::vector<BYTE> folders;
        ASSERT_TRUE(AG_GetTaskTimedScanNowItem(
            header, std::span<BYTE, common::kTimedScanNowItemSize>(item), &folders));
      } else {
        ASSERT_EQ(mask, common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC);
        item.resize(common::kRunStatisticItemSize);
        ASSERT_TRUE(AG_GetTaskRunStatisticItem(
            header, std::span<BYTE, common::kRunStatisticItemSize>(item)));
      }
      wanted.push_back("item " + name + " " + std::to_string(mask) + " 0 " +
                       HexOf(item.data(), item.size()));
    }
  }

  std::vector<std::string> read = ReadBack(keyHex);
  std::map<std::string, std::time_t> next;
  for (std::string& line : read) {
    if (!line.starts_with("next ")) continue;
    std::istringstream words(line);
    std::string kind, name;
    int status = -1;
    std::time_t when = 0;
    words >> kind >> name >> status >> when;
    EXPECT_EQ(status, 0) << line;
    next[name] = when;
    line = "next " + name;
  }
  ASSERT_EQ(read.size(), wanted.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == wanted[i]) continue;
    const auto differs = std::mismatch(read[i].begin(), read[i].end(), wanted[i].begin()).first;
    ADD_FAILURE() << "line " << i << " differs from character " << (differs - read[i].begin())
                  << ":\n  read:   " << read[i] << "\n  wanted: " << wanted[i];
  }

  // The next runs: the first after the join at the schedule's local hour (the server keeps the
  // seconds of the moment it computed them).
  struct Expected {
    const char* name;
    int hour;
    int weekDay;   // -1: any
    int monthDay;  // -1: any
    std::time_t period;
  };
  const std::tm joined = Local(before);
  for (const Expected& task : {Expected{"DEPLOY", 1, -1, -1, 86400},
                               Expected{"SCAN", 2, 5, -1, 7 * 86400},
                               Expected{"STATISTIC", 8, -1, 1, 0}}) {
    SCOPED_TRACE(task.name);
    ASSERT_TRUE(next.contains(task.name));
    const std::time_t when = next[task.name];
    const std::tm local = Local(when);
    EXPECT_GT(when, before);
    EXPECT_EQ(local.tm_hour, task.hour);
    EXPECT_EQ(local.tm_min, 0);
    if (task.weekDay >= 0) {
      EXPECT_EQ(local.tm_wday, task.weekDay);
    }
    if (task.monthDay >= 0) {
      EXPECT_EQ(local.tm_mday, task.monthDay);
      EXPECT_EQ(local.tm_mon, (joined.tm_mon + 1) % 12);
    }
    if (task.period != 0) {
      EXPECT_LE(when - task.period, after);
    }
  }

  EXPECT_EQ(m_service.stopAndRemove(), "");
}

// The information server's task synchronisation against the running scan service: the task the
// store does not list for the server is deleted there, the one it lists stays.
TEST_F(InfoHubRealScanServerTest, ASyncPassDeletesTheTaskTheStoreDoesNotListForTheServer) {
  ASSERT_EQ(m_service.installAndStart(), "");
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText) << keyText.code();
  char key[128] = {};
  std::memcpy(key, keyText->data(), std::min<std::size_t>(keyText->size(), 127));
  CConnectClient connection;
  ASSERT_EQ(connection.InitConnection(kServer, 0, false), 0u);
  connection.SetServerGuid(reinterpret_cast<BYTE*>(key));
  for (std::u16string_view name : {u"SHARED", u"EXTRA"}) {
    structTaskHeader header = Header(name);
    ASSERT_EQ(connection.IO(0x30101, reinterpret_cast<BYTE*>(&header), sizeof(header)), 0u);
  }
  ASSERT_EQ(m_dataMan.IS().SaveServerToDomainEx(Name("DOMAIN1"),
                                                testing::NameKey(kServer, *keyText), true),
            0u);
  const structServerName scan = Name(kServer);
  ASSERT_EQ(m_dataMan.Task().NewTask(Header(u"SHARED")), 0u);
  ASSERT_EQ(m_dataMan.Task().AddApplyServer(u"SHARED", scan), 0u);

  ASSERT_EQ(CSyncTaskThread::SyncServerTaskInfo(scan), 0u);
  EXPECT_EQ(TasksOf(scan), std::vector<std::u16string>{u"SHARED"});
  DWORD count = 0;
  ASSERT_EQ(connection.IO(0x30102, reinterpret_cast<BYTE*>(&count), sizeof(count)), 0u);
  ASSERT_EQ(count, 1u);
  std::vector<structTaskHeader> headers(1);
  std::vector<BYTE> list(4 + sizeof(structTaskHeader));
  std::memcpy(list.data(), &count, 4);
  ASSERT_EQ(connection.IO(0x30103, list.data(), static_cast<DWORD>(list.size())), 0u);
  std::memcpy(headers.data(), list.data() + 4, sizeof(structTaskHeader));
  EXPECT_EQ(platform::fieldText(std::span(headers[0].Name)), u"SHARED");

  EXPECT_EQ(m_service.stopAndRemove(), "");
}

}  // namespace
}  // namespace vg::infohub

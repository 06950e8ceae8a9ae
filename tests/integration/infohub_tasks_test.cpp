// The information server's task store and event log with real peers: scan servers in processes of
// their own on loopback addresses of their own (infohub_task_server answering the task
// synchronisation as scan servers do), the event log written through the command handler's
// logging function and read back page by page around a trim.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "protocol/is_commands.h"
#include "testing/child_program.h"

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
    EXPECT_TRUE(server->waitForTcpAddress(address, m_port, 20000));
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

}  // namespace
}  // namespace vg::infohub

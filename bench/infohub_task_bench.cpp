// Giving one scan server the three default tasks (AddDefaultTaskToServer: a connection, then a
// new-task, schedule and item request per task, and the store's apply-server keys), beside one
// ping of the same server over a fresh connection. The server is infohub_task_server in a process
// of its own; its tasks are deleted between rounds (not timed).
#include <benchmark/benchmark.h>

#include <memory>

#include "infohub/data/default_task.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/server_connection.h"
#include "infohub/tests/other_os_support.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"

namespace {

using vg::DWORD;
using namespace vg::infohub;

constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kName = "BENCHSCAN";

struct TaskServer {
  testing::DataFixture fixture;
  std::unique_ptr<vg::testing::ChildProgram> server;
  bool ready = false;
  TaskServer() {
    namespace platform = vg::platform;
    const std::string address = testing::UniqueLoopbackAddress();
    fixture.m_resolver.Add(kName, platform::SocketAddress::parse(address, 0)->ipv4Value());
    const std::uint16_t port = vg::testing::freeTcpPort();
    platform::ensureDirectory(platform::configDir());
    (void)platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                     std::to_string(port));
    const auto serverRoot = fixture.m_root.path() / "scan-server";
    std::filesystem::create_directories(serverRoot);
    server = std::make_unique<vg::testing::ChildProgram>(
        "infohub_task_server",
        std::vector<std::string>{address, std::to_string(port), kKey,
                                 (serverRoot / "requests.bin").string()},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", serverRoot.string()}});
    ready = server->waitForTcpAddress(address, port, 20000) &&
            fixture.m_dataMan.ISStore().SaveServerToDomainEx(
                testing::Name("DOMAIN1"), testing::NameKey(kName, kKey), true) == 0 &&
            fixture.m_dataMan.Task().InitialSetupDefaultTask() == 0;
  }
};

TaskServer& Server() {
  static TaskServer server;
  return server;
}

void BM_AddDefaultTaskToServer(benchmark::State& state) {
  TaskServer& server = Server();
  if (!server.ready) {
    state.SkipWithError("the task server did not start");
    return;
  }
  CTaskManage& tasks = server.fixture.m_dataMan.Task();
  const auto name = testing::Name(kName);
  for (auto _ : state) {
    state.PauseTiming();
    (void)tasks.DelServerFromAllTask(name, true, kKey);
    state.ResumeTiming();
    if (tasks.AddDefaultTaskToServer(name, kKey) != 0) state.SkipWithError("add failed");
  }
}
BENCHMARK(BM_AddDefaultTaskToServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one request (the task count) over a fresh connection to the same server.
void BM_OneRequestOnAFreshConnection(benchmark::State& state) {
  TaskServer& server = Server();
  if (!server.ready) {
    state.SkipWithError("the task server did not start");
    return;
  }
  char key[128] = {};
  std::memcpy(key, kKey, 32);
  for (auto _ : state) {
    CConnectClient connection;
    if (connection.InitConnection(kName, 0, false) != 0) state.SkipWithError("no connection");
    connection.SetServerGuid(reinterpret_cast<vg::BYTE*>(key));
    DWORD count = 0;
    if (connection.IO(0x30102, reinterpret_cast<vg::BYTE*>(&count), 4) != 0) {
      state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_OneRequestOnAFreshConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

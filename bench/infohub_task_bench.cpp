// Giving one scan server the three default tasks (AddDefaultTaskToServer: a connection, then a
// new-task, schedule and item request per task, and the store's apply-server keys), beside one
// request to the same server over a fresh connection. Two servers: the scan service installed and
// running on the benchmark's host root (argument 1), and infohub_task_server, which keeps tasks in
// memory, in a process of its own (argument 0). The server's tasks are deleted between rounds (not
// timed).
#include <benchmark/benchmark.h>

#include <memory>

#include "infohub/data/default_task.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/server_connection.h"
#include "infohub/tests/other_os_support.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "tests/integration/installed_scan_service.h"

namespace {

using vg::DWORD;
using namespace vg::infohub;

constexpr const char* kScriptedKey = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kNames[] = {"BENCHSCAN", "BENCHREAL"};

struct TaskServers {
  testing::DataFixture fixture;
  std::unique_ptr<vg::testing::ChildProgram> scripted;
  vg::testing::InstalledScanService real{fixture.m_root.path()};
  std::string keys[2] = {kScriptedKey, {}};
  bool ready[2] = {false, false};
  std::string failure;

  TaskServers() {
    namespace platform = vg::platform;
    const std::string addresses[] = {testing::UniqueLoopbackAddress(),
                                     testing::UniqueLoopbackAddress()};
    for (int i = 0; i < 2; ++i) {
      fixture.m_resolver.Add(kNames[i], platform::SocketAddress::parse(addresses[i], 0)->ipv4Value());
    }
    const std::uint16_t port = vg::testing::freeTcpPort();
    platform::ensureDirectory(platform::configDir());
    (void)platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                     std::to_string(port));
    (void)platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "ListenAddress",
                                     addresses[1]);
    const auto serverRoot = fixture.m_root.path() / "scan-server";
    std::filesystem::create_directories(serverRoot);
    scripted = std::make_unique<vg::testing::ChildProgram>(
        "infohub_task_server",
        std::vector<std::string>{addresses[0], std::to_string(port), kScriptedKey,
                                 (serverRoot / "requests.bin").string()},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", serverRoot.string()}});
    const bool defaults = fixture.m_dataMan.Task().InitialSetupDefaultTask() == 0;
    ready[0] = defaults && scripted->waitForTcpAddress(addresses[0], port, 20000);
    failure = real.installAndStart();
    if (auto key = vg::rpc::detail::localNsKey(); failure.empty() && key) keys[1] = *key;
    for (int i = 0; i < 2; ++i) {
      ready[i] = defaults && !keys[i].empty() && (i == 0 ? ready[0] : failure.empty()) &&
                 fixture.m_dataMan.ISStore().SaveServerToDomainEx(
                     testing::Name("DOMAIN1"), testing::NameKey(kNames[i], keys[i]), true) == 0;
    }
  }
};

TaskServers& Servers() {
  static TaskServers servers;
  return servers;
}

void BM_AddDefaultTaskToServer(benchmark::State& state) {
  TaskServers& servers = Servers();
  const auto which = state.range(0);
  if (!servers.ready[which]) {
    state.SkipWithError(("the scan server did not start " + servers.failure).c_str());
    return;
  }
  CTaskManage& tasks = servers.fixture.m_dataMan.Task();
  const auto name = testing::Name(kNames[which]);
  const char* key = servers.keys[which].c_str();
  for (auto _ : state) {
    state.PauseTiming();
    (void)tasks.DelServerFromAllTask(name, true, key);
    state.ResumeTiming();
    if (tasks.AddDefaultTaskToServer(name, key) != 0) state.SkipWithError("add failed");
  }
}
BENCHMARK(BM_AddDefaultTaskToServer)->ArgName("real")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one request (the task count) over a fresh connection to the same server.
void BM_OneRequestOnAFreshConnection(benchmark::State& state) {
  TaskServers& servers = Servers();
  const auto which = state.range(0);
  if (!servers.ready[which]) {
    state.SkipWithError("the scan server did not start");
    return;
  }
  char key[128] = {};
  std::memcpy(key, servers.keys[which].data(), std::min<std::size_t>(servers.keys[which].size(), 127));
  for (auto _ : state) {
    CConnectClient connection;
    if (connection.InitConnection(kNames[which], 0, false) != 0) state.SkipWithError("no connection");
    connection.SetServerGuid(reinterpret_cast<vg::BYTE*>(key));
    DWORD count = 0;
    if (connection.IO(0x30102, reinterpret_cast<vg::BYTE*>(&count), 4) != 0) {
      state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_OneRequestOnAFreshConnection)->ArgName("real")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The heartbeat thread's and the watchdog's passes with 50 management servers and 2,000 entities
// logged on (no heartbeat due, nobody lost: the cost of looking), and the status list of one
// server, beside their floor: one pass that locks each entity entry and reads its status.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/router/sl_heartbeat.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/sdk/err_trace.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

namespace {

using namespace vg::mgmt::router;

constexpr int kServers = 50;
// With 50 servers this gives each server 40 entities, since entity i goes to server i % 50.
constexpr int kEntities = 2000;

std::string serverHost(int i) { return "manager-" + std::to_string(i) + ":4343"; }

struct Host {
  // Must stay declared before the router: members are built in this order, and the router's
  // initializer already needs the folder's path.
  vg::testing::TempHostRoot root;
  std::unique_ptr<fuzz::ServiceLayerRouter<vg::platform::SystemClock>> router =
      std::make_unique<fuzz::ServiceLayerRouter<vg::platform::SystemClock>>(root.path());
  ServiceLayer& service() { return router->context.service(); }
  Host() {
    const auto now = static_cast<std::uint32_t>(wallSeconds());
    ServerTable& servers = service().servers();
    for (int i = 0; i < kServers; ++i) {
      const int index = servers.allocate(serverHost(i));
      servers.clearBusy(static_cast<std::size_t>(index), [&](BQX_ServerEntry& entry) {
        entry.heartbeatInterval = 60;
        entry.inWorkHours = 1;
        entry.primaryActive = 1;
        // An hour ahead although the interval is 60 s. It is set once and not renewed between
        // benchmarks, so the passes have to run within that hour to find nothing due.
        entry.nextHeartbeat = now + 3600;
        entry.lastAnswer = now;
      });
    }
    EntityTable& entities = service().entities();
    for (int i = 0; i < kEntities; ++i) {
      Guid guid{};
      guid.fill(static_cast<unsigned char>(i % 250 + 1));
      // Together with the fill above this makes each GUID distinct: entity 1234 gets 1234 / 250 +
      // 1 = 5 here and 1234 % 250 + 1 = 235 in the other bytes. The values stay within 1 to 250,
      // so they fit a byte and none is zero.
      guid[0] = static_cast<unsigned char>(i / 250 + 1);
      const int index = entities.allocateLocked(guid);
      BQX_EntityEntry& entry = entities.at(static_cast<std::size_t>(index));
      entry.slots[0].host = serverHost(i % kServers);
      entry.slots[0].hostActive = 1;
      entry.slots[0].registrationCount = 1;
      entry.loggedOn[0] = 1;
      entry.serverCount = 1;
      entry.heartbeatMode = 2;
      entry.heartbeatInterval = 3600;
      entry.lastHeartbeat = now;
      entry.status = kEntityActive;
      // The entry comes back from allocateLocked with its lock held, so it is filled in first and
      // released last; left locked, it would block BM_LockEachEntity.
      entry.lock.unlock();
    }
  }
};

Host& host() {
  // Built on the first call and shared by the benchmarks, each of which calls host() before its
  // loop to keep the setup out of the timing. It is not deleted, so no router teardown runs at
  // exit.
  static Host* made = new Host;
  return *made;
}

void BM_HeartbeatPass(benchmark::State& state) {
  Heartbeats& heartbeats = host().service().heartbeats();
  for (auto _ : state) benchmark::DoNotOptimize(heartbeats.heartbeatPass());
  vg::mgmt::clearErrStack();
}
// Process CPU time counts the work of every thread in the process, not just the one running the
// loop.
BENCHMARK(BM_HeartbeatPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_WatchdogPass(benchmark::State& state) {
  Heartbeats& heartbeats = host().service().heartbeats();
  for (auto _ : state) benchmark::DoNotOptimize(heartbeats.watchdogPass());
}
BENCHMARK(BM_WatchdogPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_StatusListOfOneServer(benchmark::State& state) {
  Heartbeats& heartbeats = host().service().heartbeats();
  for (auto _ : state) {
    // A new buffer per iteration keeps the lists from piling up; its allocation and release are
    // part of the measured time.
    OwnedMsgbuf body = newWriteBuffer();
    // Server 7 holds entities 7, 57, 107 and so on up to 1957.
    benchmark::DoNotOptimize(heartbeats.writeStatusList(serverHost(7), body.get()));
  }
}
BENCHMARK(BM_StatusListOfOneServer)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The floor: each entity entry locked once and its status read.
void BM_LockEachEntity(benchmark::State& state) {
  EntityTable& entities = host().service().entities();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < entities.count(); ++i) {
      BQX_EntityEntry& entry = entities.at(i);
      std::lock_guard guard(entry.lock);
      sum += entry.status;
    }
    // Using the sum keeps the compiler from dropping the status reads.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LockEachEntity)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

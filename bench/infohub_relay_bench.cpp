// The information server's relay on loopback: scan now fanned out to 10, 200 and 2000 scan-server
// names (served by eight scripted scan servers, each name its own connection) with the peak
// number of threads beside the pool size and one direct scan request, and to 200 beside the same
// requests sent bare by a pool of the same size; a broadcast to 50 callback listeners; relay calls
// per second through one console context beside direct CGdRpcClient calls, 1 to 32 threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/infohub_site.h"
#include "bench/scan_server_host.h"
#include "infohub/console_context.h"
#include "infohub/console_registry.h"
#include "infohub/event_push.h"
#include "infohub/request_object.h"
#include "infohub/scan_fan_out.h"
#include "infohub/server_connection.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "infohub/thread_base.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace ih = vg::infohub;

constexpr DWORD kGetRealTimeSettings = 0x30003;
constexpr DWORD kRealTimeRecordBytes = 1640;
constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

ih::structServerName Target(const std::string& name) {
  ih::structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  return record;
}

class FanOutRequest : public ih::CReqObject {
 public:
  FanOutRequest() : CReqObject(vg::nodelink::kInvalidSocketHandle) { m_pReply = &m_reply; }
  void SetTargets(std::vector<ih::structServerName> targets) {
    m_TargetServers = std::move(targets);
  }
  ih::ReplyBuffer m_reply;
};

// Scan servers on loopback addresses of their own: one real one (GdRpcSrv with the engine
// stand-in) for the relay figures, and eight scripted ones that answer scan now (the runtime
// alone) for the fan-out. The names SCAN<n> resolve to the scripted ones in turn, each name its
// own connection; REAL to the real one.
constexpr int kScriptedServers = 8;

struct Site : vg::bench::InfoHubSite {
  ih::CConsoleInfo console{u"BENCH", "127.0.0.1", 1, 4100, 1};

  Site() : InfoHubSite(kKey) {
    auto homeKey = home();
    std::vector<std::string> scripted;
    for (int i = 0; i < kScriptedServers; ++i)
      scripted.push_back(ih::testing::UniqueLoopbackAddress());
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "SCAN" + std::to_string(i);
      alias(homeKey, name, scripted[static_cast<std::size_t>(i % kScriptedServers)]);
    }
    const std::string real = ih::testing::UniqueLoopbackAddress();
    alias(homeKey, "REAL", real);
    for (const std::string& address : scripted) start("vg_infohub_fake_scan_server", address, {});
    start("vg_infohub_scan_server", real, {vg::bench::engineDouble()});
    ih::ServiceStopEvent()->reset();
  }
};

Site& site() {
  static Site instance;
  return instance;
}

void BM_ScanNowFanOut(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  const int targets = static_cast<int>(state.range(0));
  std::vector<ih::structServerName> records;
  for (int i = 0; i < targets; ++i) records.push_back(Target("SCAN" + std::to_string(i)));
  const vg::nodelink::structCommandHeader header{vg::nodelink::CMD_CHECK_ID,
                                                 vg::protocol::CMD_PERFORM_SCAN_NOW,
                                                 0,
                                                 static_cast<DWORD>(targets),
                                                 0,
                                                 4100,
                                                 0};
  const int baseline = ThreadCount();
  std::atomic<int> peak{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), ThreadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int failed = 0;
  {
    // The first fan-out binds every name (protocol selection, the ping); the timed ones reuse the
    // console context's connections as far as its cache holds them.
    FanOutRequest warm;
    warm.SetTargets(records);
    (void)warm.RunOnServers(header, s.console);
  }
  for (auto _ : state) {
    FanOutRequest request;
    request.SetTargets(records);
    (void)request.RunOnServers(header, s.console);
    for (int i = 0; i < targets; ++i) {
      DWORD result = 0;
      std::memcpy(&result, request.m_reply.bytes.data() + 28 + 64 * i + 56, 4);
      failed += result != 0 ? 1 : 0;
    }
  }
  sampling = false;
  sampler.join();
  state.counters["peak_extra_threads"] = peak.load() - baseline - 1;  // less the sampler
  state.counters["pool"] = ih::FanOutPoolSize();
  state.counters["failed_targets"] = failed;
}
BENCHMARK(BM_ScanNowFanOut)
    ->Arg(10)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Scan now to 200 scan servers (names on the scripted servers, each its own connection) beside the
// same 200 scan requests sent bare through the same console context by a pool of the same size,
// in the same run: the fan-out's own cost is what it takes beyond the bare round trips
// (fan_out_over_bare, at most 1.2).
void BM_ScanNowFanOutBesideBareRequests(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  constexpr int kTargets = 200;
  std::vector<ih::structServerName> records;
  for (int i = 0; i < kTargets; ++i) records.push_back(Target("SCAN" + std::to_string(i)));
  const vg::nodelink::structCommandHeader header{
      vg::nodelink::CMD_CHECK_ID, vg::protocol::CMD_PERFORM_SCAN_NOW, 0, kTargets, 0, 4100, 0};
  const auto context = s.console.Context();
  const std::size_t pool = std::min<std::size_t>(kTargets, ih::FanOutPoolSize());
  const auto fanOut = [&] {
    FanOutRequest request;
    request.SetTargets(records);
    (void)request.RunOnServers(header, s.console);
    int failed = 0;
    for (int i = 0; i < kTargets; ++i) {
      DWORD result = 0;
      std::memcpy(&result, request.m_reply.bytes.data() + 28 + 64 * i + 56, 4);
      failed += result != 0 ? 1 : 0;
    }
    return failed;
  };
  const auto bare = [&] {
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < pool; ++i) {
      senders.emplace_back([&] {
        for (std::size_t k = next++; k < records.size(); k = next++) {
          auto request = ih::BuildScanRequest(true, "127.0.0.1", 4100);
          if (context->SendCommand(records[k], ih::kNewManualScanRequest, request.data(),
                                   static_cast<DWORD>(request.size())) != 0)
            ++failed;
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
    return failed.load();
  };
  // The first round binds every name; the timed ones reuse the context's connections.
  (void)fanOut();
  (void)bare();
  int failed = 0;
  std::chrono::duration<double> fanOutTime{0};
  std::chrono::duration<double> bareTime{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    failed += fanOut();
    const auto middle = std::chrono::steady_clock::now();
    failed += bare();
    fanOutTime += middle - start;
    bareTime += std::chrono::steady_clock::now() - middle;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["fan_out_ms"] = fanOutTime.count() * 1000 / rounds;
  state.counters["bare_ms"] = bareTime.count() * 1000 / rounds;
  state.counters["fan_out_over_bare"] = fanOutTime.count() / bareTime.count();
  state.counters["pool"] = static_cast<double>(pool);
  state.counters["failed_targets"] = failed;
}
BENCHMARK(BM_ScanNowFanOutBesideBareRequests)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Callback listeners that take one package per connection.
struct Listeners {
  std::vector<vg::platform::Socket> sockets;
  std::vector<std::thread> threads;
  std::atomic<int> received{0};
  explicit Listeners(int count) {
    for (int i = 0; i < count; ++i) {
      auto socket = vg::platform::Socket::listenOn(vg::platform::SocketAddress::loopback(0));
      if (!socket) continue;
      sockets.push_back(std::move(*socket));
    }
    for (auto& socket : sockets) {
      threads.emplace_back([this, &socket] {
        for (;;) {
          auto accepted = socket.accept();
          if (!accepted) return;
          BYTE bytes[256];
          while (true) {
            auto got = accepted->receive(bytes, sizeof(bytes));
            if (!got || *got == 0) break;
          }
          ++received;
        }
      });
    }
  }
  ~Listeners() {
    for (auto& socket : sockets) (void)socket.shutdownBoth();
    for (auto& thread : threads) thread.join();
  }
};

void RegisterProgram(Site& s, std::uint16_t port) {
  vg::nodelink::structConsoleRegistration registration{};
  std::memcpy(registration.szComputerName, "BENCH", 5);
  registration.dwCallbackPort = port;
  registration.dwConsoleType = vg::nodelink::kConsoleTypeProgram;
  vg::WCHAR name[52] = {};
  (void)s.dataMan.Console().RegisterConsole(registration, "127.0.0.1", name, 52);
}

// A callback port that never answers: a listener whose accept queue (backlog 0) is full, so the
// kernel drops new connection attempts until the connecting side's own time-out.
struct BlackHole {
  vg::platform::Socket listener;
  vg::platform::Socket filler;
  std::uint16_t port = 0;
  BlackHole() {
    auto socket = vg::platform::Socket::listenOn(vg::platform::SocketAddress::loopback(0), 0);
    if (!socket) return;
    listener = std::move(*socket);
    port = listener.localAddress()->port();
    auto first = vg::platform::Socket::connectTo("127.0.0.1", port, 1000);
    if (first) filler = std::move(*first);
  }
};

// 50 answering consoles, and `range(0)` black-holed ones registered after them.
void BM_BroadcastToConsoles(benchmark::State& state) {
  Site& s = site();
  const int blackHoled = static_cast<int>(state.range(0));
  static Listeners listeners(50);
  static std::vector<std::unique_ptr<BlackHole>> holes;
  static bool registered = false;
  if (!registered) {
    for (auto& socket : listeners.sockets) RegisterProgram(s, socket.localAddress()->port());
    registered = true;
  }
  while (static_cast<int>(holes.size()) < blackHoled) {
    holes.push_back(std::make_unique<BlackHole>());
    RegisterProgram(s, holes.back()->port);
  }
  if (static_cast<int>(s.dataMan.Console().GetAllConsoleInfo().size()) != 50 + blackHoled)
    return state.SkipWithError("consoles not registered");
  std::vector<BYTE> package(28 + 56);
  const vg::nodelink::structCommandHeader header{
      vg::nodelink::CMD_CHECK_ID, vg::protocol::CMD_EVENT_BACK_SERVER_ONLINE, 0, 0, 0, 0, 0};
  std::memcpy(package.data(), &header, sizeof(header));
  for (auto _ : state) {
    if (ih::BroadcastData(package.data(), static_cast<DWORD>(package.size())) != 0)
      return state.SkipWithError("broadcast failed");
  }
}
BENCHMARK(BM_BroadcastToConsoles)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
// Each black-holed console holds one sender for the console connect time-out (5 s) while the
// others are served: these run only with VG_BENCH_BLACK_HOLES=1 in the environment.
const bool kBlackHolesRegistered = [] {
  const char* wanted = std::getenv("VG_BENCH_BLACK_HOLES");
  if (wanted == nullptr || std::string(wanted) != "1") return false;
  benchmark::RegisterBenchmark("BM_BroadcastBlackHoled", BM_BroadcastToConsoles)
      ->Arg(1)
      ->Arg(5)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

void RelayCalls(benchmark::State& state, bool throughContext) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  static auto context = std::make_shared<ih::ConsoleContext>("BENCH");
  static CGdRpcClient direct;
  static const bool bound = direct.CreateBinding("REAL", 0, 1) == 0;
  if (!bound) return state.SkipWithError("no binding");
  const auto record = Target("REAL");
  std::vector<BYTE> buffer(kRealTimeRecordBytes);
  for (auto _ : state) {
    const DWORD result = throughContext
                             ? context->SendCommand(record, kGetRealTimeSettings, buffer.data(),
                                                    kRealTimeRecordBytes)
                             : direct.IO(kGetRealTimeSettings, buffer.data(), kRealTimeRecordBytes);
    if (result != 0) return state.SkipWithError("a call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_RelayThroughContext(benchmark::State& state) {
  RelayCalls(state, true);
}
void BM_DirectRpcClient(benchmark::State& state) {
  RelayCalls(state, false);
}
BENCHMARK(BM_DirectRpcClient)->ThreadRange(1, 32)->UseRealTime();
BENCHMARK(BM_RelayThroughContext)->ThreadRange(1, 32)->UseRealTime();

}  // namespace

namespace {
void BM_DirectScanRequest(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  static CGdRpcClient direct;
  static const bool bound = direct.CreateBinding("SCAN1", 0, 1) == 0;  // a scripted server
  if (!bound) return state.SkipWithError("no binding");
  for (auto _ : state) {
    auto request = ih::BuildScanRequest(true, "127.0.0.1", 4100);
    if (direct.IO(ih::kNewManualScanRequest, request.data(), static_cast<DWORD>(request.size())) !=
        0)
      return state.SkipWithError("a call failed");
  }
}
BENCHMARK(BM_DirectScanRequest)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_KeyLookup(benchmark::State& state) {
  (void)site();
  for (auto _ : state) benchmark::DoNotOptimize(ih::HoldsPairingKey("SCAN1999"));
}
BENCHMARK(BM_KeyLookup)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

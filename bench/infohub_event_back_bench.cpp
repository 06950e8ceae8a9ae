// The information server's event-back side on loopback:
// - a scan server's virus-found report (0x1F0010, sent by the agent link packed under the
//   information server's key) until all of 10 registered consoles have the event, p50 and p99,
//   beside the same event broadcast directly to the same consoles and a bare event-back call;
// - a membership pass (agent connect to every stored server) over 200 scan servers (names of
//   eight scripted servers, each name its own connection), beside the same 200 bindings and
//   agent-connect calls made directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/infohub_site.h"
#include "bench/latency_percentiles.h"
#include "bench/scan_server_host.h"
#include "infohub/common_exports.h"
#include "infohub/data/information_server_store.h"
#include "infohub/event_push.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "platform/rpc/agent_link/agent_identity.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "protocol/console_events.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace ih = vg::infohub;
using Clock = std::chrono::steady_clock;

constexpr int kConsoles = 10;
constexpr int kScriptedServers = 8;
constexpr int kMembers = 200;
constexpr DWORD kVirusFound = 0x1F0010;
constexpr DWORD kTestRpc = 0x1F0051;
constexpr DWORD kAgentConnect = 0x1F0001;
constexpr const char* kServerKey = "0123456789ABCDEF0123456789ABCDEF";

// Consoles' callback listeners: one package per connection; counts the packages that arrived.
class Consoles {
 public:
  explicit Consoles(int count) {
    for (int i = 0; i < count; ++i) {
      auto socket = vg::platform::Socket::listenOn(vg::platform::SocketAddress::loopback(0));
      if (socket) m_sockets.push_back(std::move(*socket));
    }
    for (auto& socket : m_sockets) m_threads.emplace_back([this, &socket] { Serve(socket); });
  }
  ~Consoles() {
    for (auto& socket : m_sockets) (void)socket.shutdownBoth();
    for (auto& thread : m_threads) thread.join();
  }
  std::vector<std::uint16_t> Ports() {
    std::vector<std::uint16_t> ports;
    for (const auto& socket : m_sockets) ports.push_back(socket.localAddress()->port());
    return ports;
  }
  std::uint64_t Arrived() const { return m_arrived.load(); }
  // Waits until `count` packages in all have arrived: false after a minute (a hang guard).
  bool WaitFor(std::uint64_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_arrived >= count; });
  }

 private:
  void Serve(vg::platform::Socket& socket) {
    for (;;) {
      auto accepted = socket.accept();
      if (!accepted) return;
      (void)accepted->setReceiveTimeout(20000);
      std::size_t bytes = 0;
      BYTE buffer[512];
      for (;;) {
        auto got = accepted->receive(buffer, sizeof(buffer));
        if (!got || *got == 0) break;
        bytes += *got;
      }
      if (bytes < sizeof(vg::nodelink::structCommandHeader)) continue;
      std::lock_guard lock(m_mutex);
      ++m_arrived;
      m_changed.notify_all();
    }
  }

  std::vector<vg::platform::Socket> m_sockets;
  std::vector<std::thread> m_threads;
  std::atomic<std::uint64_t> m_arrived{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// One information server's event-back side: its RPC server on a free port, its key, 10 consoles,
// and a store of 200 scan servers served by eight scripted ones.
struct Site {
  vg::testing::TempHostRoot root;
  vg::rpc::testing_support::FixedNameResolver resolver;
  vg::platform::ScopedResolver scopedResolver{resolver};
  ih::testing::FakeDataManage dataMan;
  ih::ScopedDataMan installed{dataMan};
  ih::InformationServerStore store{dataMan};
  ih::CRpcServerThread server{nullptr};
  Consoles consoles{kConsoles};
  std::vector<std::unique_ptr<vg::testing::ChildProgram>> scanServers;
  std::string error;

  Site() {
    vg::platform::ensureDirectory(vg::platform::configDir());
    const auto config = vg::platform::productConfigFile();
    const std::uint16_t agentPort = vg::testing::freeTcpPort();
    const std::uint16_t scanPort = vg::testing::freeTcpPort();
    (void)vg::platform::ini::writeString(config, "RpcPorts", "3628", std::to_string(agentPort));
    (void)vg::platform::ini::writeString(config, "RpcPorts", "5168", std::to_string(scanPort));
    // The store's root key holds the information server's own key.
    auto home = vg::rpc::detail::openHomeKey(vg::rpc::detail::kHomeKey);
    auto isKey = ih::common_exports::GenerateKey();
    if (!home || !home->createSubkey("InformationServer") || !isKey ||
        ih::common_exports::SetLocalISKey(*isKey) != 0) {
      error = "no information server key";
      return;
    }
    ih::CRpcServerThread::LoadLocalKey();
    vg::platform::rpc::setAgentLinkIdentity(vg::bench::scanServerLinkIdentity(*isKey, u"SCAN1"));
    dataMan.SetInformationServer(&store);
    if (ih::CRpcServerThread::RpcServerStart() != 0) {
      error = "the event-back server does not start";
      return;
    }
    for (const std::uint16_t port : consoles.Ports()) {
      vg::nodelink::structConsoleRegistration registration{};
      std::memcpy(registration.szComputerName, "BENCH", 5);
      registration.dwCallbackPort = port;
      registration.dwConsoleType = vg::nodelink::kConsoleTypeProgram;
      vg::WCHAR name[52] = {};
      if (dataMan.Console().RegisterConsole(registration, "127.0.0.1", name, 52) != 0) {
        error = "a console does not register";
        return;
      }
    }
    StoreMembers(scanPort);
  }
  ~Site() { (void)NvRpcServerStop(); }

  // The store's servers with their pairing keys, written before the store's first use, and the
  // scripted servers behind their names.
  void StoreMembers(std::uint16_t port) {
    auto home = vg::rpc::detail::openHomeKey(vg::rpc::detail::kHomeKey);
    if (!home) {
      error = "no home key";
      return;
    }
    std::vector<std::string> addresses;
    for (int i = 0; i < kScriptedServers; ++i)
      addresses.push_back(ih::testing::UniqueLoopbackAddress());
    for (int i = 0; i < kMembers; ++i) {
      const std::string name = "SCAN" + std::to_string(i);
      resolver.alias(name, addresses[static_cast<std::size_t>(i % kScriptedServers)]);
      if (!vg::bench::storeServerKey(*home, name, kServerKey)) {
        error = "a server cannot be stored";
        return;
      }
    }
    for (const std::string& address : addresses) {
      scanServers.push_back(vg::bench::startScanServer(
          root.path(), "vg_infohub_fake_scan_server", address, port, kServerKey));
      if (scanServers.back() == nullptr) {
        error = "a scan server does not listen";
        return;
      }
    }
  }
};

Site& site() {
  static Site made;
  return made;
}

// Times `send` (false: it failed) plus, when `events` is set, the wait until each console has
// one more event; p50/p99 of those times.
template <typename Send>
void TimeLatencies(benchmark::State& state, Site& s, bool events, Send send) {
  std::vector<double> latencies;
  std::uint64_t expected = s.consoles.Arrived();
  for (auto _ : state) {
    const auto began = Clock::now();
    if (!send()) return state.SkipWithError("the call failed");
    expected += events ? kConsoles : 0;
    if (!s.consoles.WaitFor(expected)) return state.SkipWithError("a console missed the event");
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  vg::bench::reportPercentiles(state, std::move(latencies));
}

// From the scan server's call until every console has the virus-found event.
void BM_EventBackToTenConsoles(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  CAgRpcClient client;
  if (client.CreateBinding(u"127.0.0.1") != 0) return state.SkipWithError("no binding");
  TimeLatencies(state, s, true, [&] {
    std::vector<BYTE> report(200, 0);
    return client.IO(kVirusFound, report.data(), static_cast<DWORD>(report.size())) == 0;
  });
}
BENCHMARK(BM_EventBackToTenConsoles)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Peer: the same 84-byte event broadcast to the same consoles, without the RPC call.
void BM_BroadcastToTenConsolesPeer(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::vector<BYTE> package(sizeof(vg::nodelink::structCommandHeader) + 56, 0);
  vg::nodelink::structCommandHeader header{};
  header.CheckID = vg::nodelink::CMD_CHECK_ID;
  header.Command = vg::protocol::CMD_EVENT_BACK_VIRUSE_FOUND;
  header.TotalSize = static_cast<DWORD>(package.size());
  std::memcpy(package.data(), &header, sizeof(header));
  std::memcpy(package.data() + sizeof(header), "SCAN1", 5);
  TimeLatencies(state, s, true, [&] {
    return ih::BroadcastData(package.data(), static_cast<DWORD>(package.size())) == 0;
  });
}
BENCHMARK(BM_BroadcastToTenConsolesPeer)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Peer: an event-back call that sends no event (the RPC round trip, packing and dispatch alone).
void BM_EventBackCallPeer(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  CAgRpcClient client;
  if (client.CreateBinding(u"127.0.0.1") != 0) return state.SkipWithError("no binding");
  TimeLatencies(state, s, false, [&] {
    std::vector<BYTE> request(32, 0);
    return client.IO(kTestRpc, request.data(), static_cast<DWORD>(request.size())) == 0;
  });
}
BENCHMARK(BM_EventBackCallPeer)->Iterations(500)->UseManualTime()->Unit(benchmark::kMillisecond);

// The names of the store's servers; every one must pass an agent connect before a pass is timed,
// so that no figure counts a failed test.
std::vector<ih::structServerName> CheckedMembers(benchmark::State& state, Site& s) {
  DWORD count = 0;
  if (s.store.GetAllServer(nullptr, &count) != 0 || count != kMembers) {
    state.SkipWithError("the store does not hold the servers");
    return {};
  }
  std::vector<ih::structServerName> servers(count);
  if (s.store.GetAllServer(servers.data(), &count) != 0) {
    state.SkipWithError("the store does not list the servers");
    return {};
  }
  for (auto& server : servers) {
    if (s.server.TestNormalServer(server) != 0) {
      state.SkipWithError("a scan server refused the agent connect");
      return {};
    }
  }
  return servers;
}

// One pass of the membership thread over every stored server (mode 0: all are tested).
void BM_MembershipPass200(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  if (CheckedMembers(state, s).empty()) return;
  for (auto _ : state) s.server.RpcAgentConnect(0);
  state.counters["servers"] = kMembers;
}
BENCHMARK(BM_MembershipPass200)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Peer: the same 200 bindings and agent-connect calls (258 bytes, under each server's key) made
// directly, without the store, the name rules or the key lookups.
void BM_BindAndAgentConnect200Peer(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const auto servers = CheckedMembers(state, s);
  if (servers.empty()) return;
  auto isKey = ih::common_exports::LocalISKey();
  if (!isKey) return state.SkipWithError("no information server key");
  for (auto _ : state) {
    for (const auto& server : servers) {
      CGdRpcClient client;
      if (client.CreateBinding(server.szServerName, 0, 1) != 0)
        return state.SkipWithError("no binding");
      ih::AgentConnectRequest request{};
      std::memcpy(request.keyText, isKey->data(), std::min<std::size_t>(isKey->size(), 127));
      if (client.IO(kAgentConnect, reinterpret_cast<BYTE*>(&request), sizeof(request)) != 0)
        return state.SkipWithError("an agent connect failed");
    }
  }
  state.counters["servers"] = kMembers;
}
BENCHMARK(BM_BindAndAgentConnect200Peer)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The filer bridge: list lookups with 1,000 filers, the start with 1,024 scan threads and its
// clean-up, and a served filer call beside the runtime's ping on the same runtime.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "filer/bridge.h"
#include "filer/filer_interfaces.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

namespace prpc = vg::platform::rpc;
using vg::BYTE;

// Times three parts of the filer bridge: searches of the process-wide filer list, the start of a
// Bridge, and calls to RPC servers that run in this same process. All of them first call site(),
// which sets up one temporary host and writes a free TCP port for each of 5168 and 5172 into the
// product configuration. That must come before a server listens or a client binds. The list and
// the servers are static, so they are made once and kept for later runs.
struct Site {
  vg::testing::TempHostRoot root;
  Site() {
    vg::platform::ensureDirectory(vg::platform::configDir());
    for (int port : {5168, 5172})
      (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts",
                                           std::to_string(port),
                                           std::to_string(vg::testing::freeTcpPort()));
  }
};

// Built on the first call and kept until the program ends, so all benchmarks share one host and
// one choice of ports.
Site& site() {
  static Site instance;
  return instance;
}

// 1,000 filers "nas0" … "nas999" with the addresses 10.0.h.l.
vg::filer::FilerList& thousandFilers() {
  // The framework may call a benchmark function several times; the static makes sure the 1,000
  // filers are added only once.
  static bool made = [] {
    site();
    for (int i = 0; i < 1000; ++i) {
      auto filer = std::make_unique<vg::filer::CFiler>(
          vg::platform::toUtf16("nas" + std::to_string(i)));
      // Splitting by 256 keeps each part of the address within 0 to 255: filer 999 gets 999 / 256
      // = 3 and 999 % 256 = 231, so 10.0.3.231.
      filer->m_szFilerIPAddress = vg::platform::toUtf16("10.0." + std::to_string(i / 256) + "." +
                                                        std::to_string(i % 256));
      vg::filer::g_FilerList().add(std::move(filer));
    }
    return true;
  }();
  (void)made;
  return vg::filer::g_FilerList();
}

void BM_GetFilerByNameKeyHit(benchmark::State& state) {
  auto& list = thousandFilers();
  for (auto _ : state) {
    // The filer was made as "nas777", so finding it by capitals needs a lookup that ignores case.
    if (list.GetFilerByName(u"NAS777", false) == nullptr) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_GetFilerByNameKeyHit)->UseRealTime();

void BM_GetFilerByNameAddressWalk(benchmark::State& state) {
  auto& list = thousandFilers();
  for (auto _ : state) {
    // The address of nas999, the last filer added, so a walk in the order of adding passes all the
    // others first.
    if (list.GetFilerByName(u"10.0.3.231", false) == nullptr) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_GetFilerByNameAddressWalk)->UseRealTime();

// FILERRPC_INIT with 1,024 scan threads (the time of the start), then the clean-up.
void BM_InitWith1024Threads(benchmark::State& state) {
  site();
  for (auto _ : state) {
    vg::filer::Bridge bridge;
    // A fixed count, set before init(), makes the start independent of the machine's own
    // processors.
    bridge.setProcessorCount([] { return 511u; });
    const auto start = std::chrono::steady_clock::now();
    if (bridge.init() != 1) state.SkipWithError("init failed");
    const auto started = std::chrono::steady_clock::now();
    bridge.cleanup();
    const auto ended = std::chrono::steady_clock::now();
    // Only the start counts as the iteration's time. The clean-up counter is overwritten on each
    // pass, so the last one is reported.
    state.SetIterationTime(std::chrono::duration<double>(started - start).count());
    state.counters["cleanup_ms"] =
        std::chrono::duration<double, std::milli>(ended - started).count();
  }
}
BENCHMARK(BM_InitWith1024Threads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The runtime's ping (the RPC server library's request interface, code 0) and a served filer
// call, each from a client binding on loopback.
void BM_RuntimePing(benchmark::State& state) {
  site();
  // Static, so that repeated calls of this function reuse one listening server instead of
  // registering and listening on the port again.
  static prpc::RpcServer server(10);
  static bool ready = [] {
    (void)server.registerInterface(
        prpc::nvRpcInterface(), 1, [](vg::WORD, std::span<const BYTE> stub, const prpc::CallContext&) {
          auto request = prpc::decodeIoRequest(stub);
          if (!request) return vg::Expected<std::vector<BYTE>>(vg::fail(request.code()));
          return vg::Expected<std::vector<BYTE>>(prpc::encodeIoResponse({}, 0));
        });
    return server.listen(prpc::Protseq::Tcp, u"5168").ok();
  }();
  if (!ready) state.SkipWithError("no server");
  auto binding = prpc::RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  for (auto _ : state) {
    if (prpc::callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0) != 0)
      state.SkipWithError("ping failed");
  }
}
BENCHMARK(BM_RuntimePing)->UseRealTime();

void BM_ServedFilerCall(benchmark::State& state) {
  site();
  static bool ready = vg::filer::StartRpcServer() == 0;
  if (!ready) state.SkipWithError("no server");
  auto binding = prpc::RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5172]").value();
  // Encoded once, outside the timing. The loop checks only that the call succeeded and does not
  // decode the reply.
  const auto stub = vg::filer::wire::encodeScanRequest(7, u"/vol/vol0/a.doc");
  for (auto _ : state) {
    auto reply = binding->call(vg::filer::wire::scanRequestInterface(),
                               vg::filer::wire::kVsScanRequestStatus, stub);
    if (!reply) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_ServedFilerCall)->UseRealTime();

}  // namespace

// Filers' scan requests end to end: a filer (our client stub) asks for 10,000 small files on a
// tmpfs to be scanned by the real engine (loaded by name, the filter driver serving in this
// process) and takes the completions; beside it clamdscan --multiscan over the same files with
// the same databases. And VS_ScanRequestStatus with 100,000 requests queued.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/clamd_peer.h"
#include "bench/engine_host.h"
#include "bench/small_files.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "filer/bridge.h"
#include "filer/filer_interfaces.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "filer/tests/filer_test_support.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/ndr.h"
#include "platform/rpc/runtime/server.h"
#include "testing/child_program.h"

namespace {

namespace filer = vg::filer;
namespace prpc = vg::platform::rpc;
using Clock = std::chrono::steady_clock;
using vg::BYTE;
using vg::DWORD;

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
// Must equal what each benchmark waits for: request ids run from 1 to kFiles, and sent and waitFor
// are sized by it.
constexpr int kFiles = 10000;
constexpr int kSenders = 8;

// A filer's completion interface that notes when each completion arrives.
class CompletionSink {
 public:
  // The handler is registered before listen, so no call can reach the server without one.
  CompletionSink() : m_server(16) {
    (void)m_server.registerInterface(
        filer::wire::completionInterface(), 9,
        [this](vg::WORD opnum, std::span<const BYTE> stub, const prpc::CallContext&)
            -> vg::Expected<std::vector<BYTE>> {
          // Other calls on this interface get result 0 but are not recorded, so waitFor counts
          // scan completions alone.
          if (opnum == filer::wire::kVsScanCompletion) {
            // The fields are read in wire order; the two reads whose values are dropped must stay,
            // because they move the reader on to the text. An id that cannot be read becomes 0,
            // which still counts as an arrival but is left out of the latencies.
            prpc::NdrReader in(stub);
            const DWORD id = in.u32().valueOr(0);
            (void)in.u32();
            (void)in.wideString();
            const auto text = in.wideString().valueOr(u"");
            // The arrival time is taken under the lock, so m_arrived stays in time order even when
            // several calls come in at once.
            std::lock_guard guard(m_mutex);
            m_arrived.emplace_back(id, Clock::now());
            if (text.starts_with(u"Skipped")) ++m_timeouts;
            m_changed.notify_all();
          }
          return filer::wire::encodeResult(0);
        });
    // The port is kept because the benchmark hands it to BridgeSite, which writes it into the
    // filer's key as the completion port.
    m_port = vg::testing::freeTcpPort();
    (void)m_server.listen(prpc::Protseq::Tcp, vg::platform::toUtf16(std::to_string(m_port)));
  }
  std::uint16_t port() const { return m_port; }
  // Returns false when the limit passes first. It counts arrivals rather than distinct ids;
  // repeated ids are worked out from arrived() afterwards.
  bool waitFor(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_arrived.size() >= count; });
  }
  // Hands out a copy made under the lock, so the caller can walk it while late completions are
  // still being added.
  std::vector<std::pair<DWORD, Clock::time_point>> arrived() {
    std::lock_guard guard(m_mutex);
    return m_arrived;
  }
  int timeouts() {
    std::lock_guard guard(m_mutex);
    return m_timeouts;
  }
  void clear() {
    std::lock_guard guard(m_mutex);
    m_arrived.clear();
    m_timeouts = 0;
  }

 private:
  prpc::RpcServer m_server;
  std::uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<DWORD, Clock::time_point>> m_arrived;
  int m_timeouts = 0;
};

// The engine library as the scan service holds it, its channel open without real-time scanning.
struct LoadedEngine {
  // As a member it is built before the constructor loads the engine, and it goes only after the
  // destructor has freed the module.
  vg::bench::EngineHost host{kPatterns};
  vg::platform::ModuleHandle module{};
  std::string error;
  // Each failure leaves a text in error and returns early; an empty error means the engine is
  // loaded and its channel is open.
  LoadedEngine() {
    if (!host.error.empty()) {
      error = host.error;
      return;
    }
    auto loaded = vg::platform::loadModule("EngCore");
    if (!loaded) {
      error = "EngCore does not load";
      return;
    }
    module = *loaded;
    auto get = vg::platform::moduleSymbol(module, "ENG_GetRealTimeScanConfigInfo");
    auto set = vg::platform::moduleSymbol(module, "ENG_SetRealTimeScanConfigInfo");
    auto init = vg::platform::moduleSymbol(module, "ENG_InitialRealTimeScan");
    // The settings are read, changed in one flag and written back, so the rest keeps the values
    // the engine reported.
    vg::engine::STRUCT_RealTimeConfigInfoEx settings;
    // The symbols are tested first and the short-circuit keeps a missing one from being called.
    if (!get || !set || !init ||
        !reinterpret_cast<decltype(&ENG_GetRealTimeScanConfigInfo)>(*get)(&settings)) {
      error = "the engine's settings cannot be read";
      return;
    }
    settings.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
    // Order matters: the flag is stored before the channel is opened, and a failed store leaves
    // the channel unopened.
    if (!reinterpret_cast<decltype(&ENG_SetRealTimeScanConfigInfo)>(*set)(&settings) ||
        !reinterpret_cast<decltype(&ENG_InitialRealTimeScan)>(*init)())
      error = "the engine's channel does not open";
  }
  // Also runs after a constructor that gave up early, hence the module test. The stop function
  // lives in the module, so it is called before the module is freed.
  ~LoadedEngine() {
    if (!module) return;
    if (auto stop = vg::platform::moduleSymbol(module, "ENG_DeinitialRealTimeScan"))
      (void)reinterpret_cast<decltype(&ENG_DeinitialRealTimeScan)>(*stop)();
    (void)vg::platform::freeModule(module);
  }
};

// The bridge on one host root with one 7-Mode filer "NAS1" (this host) whose share is `share`.
struct BridgeSite {
  // Declared ahead of scoped and bridge, which makes it the last of the three to go; the bridge is
  // torn down while its resolver is still installed.
  filer::testing::TableResolver resolver;
  vg::platform::ScopedResolver scoped{resolver};
  filer::Bridge bridge;
  std::unique_ptr<prpc::RpcBinding> binding;
  std::string error;
  BridgeSite(const std::filesystem::path& share, std::uint16_t completionPort, unsigned processors,
             DWORD wantedThreads) {
    // The directory has to exist before the ini file is written. The RpcPorts entry pairs
    // kScanRequestPort with a port that is free now; callers go on naming kScanRequestPort.
    vg::platform::ensureDirectory(vg::platform::configDir());
    (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts",
                                         std::to_string(filer::wire::kScanRequestPort),
                                         std::to_string(vg::testing::freeTcpPort()));
    resolver.names["NAS1"] = {"127.0.0.1"};
    filer::testing::addFiler(u"NAS1");
    auto filers = *filer::openFilersKey();
    (void)filer::openFilerKey(u"NAS1")->setDword(filer::kCompletionPortValue, completionPort);
    (void)filers.setMultiString(u"UncRoots",
                                {u"\\\\NAS1\\vol=" + vg::platform::toUtf16(share.string())});
    (void)filers.setDword(u"ScanThreadsNumber", wantedThreads);
    // The count is captured by value, since the bridge may ask for it after this constructor's
    // parameters are gone.
    bridge.setProcessorCount([processors] { return processors; });
    bridge.setStatusWatch(false);
    // 1 means success here. The registry values and ini entry above are written first, so they are
    // in place when the bridge starts.
    if (bridge.init() != 1) {
      error = "the bridge does not start";
      return;
    }
    // The scan type is set on the filers in the list after init and before the registration is
    // announced.
    filer::g_FilerList().forEach(
        [](filer::CFiler& f) { f.m_nFilerScanType = filer::kScanTypeSevenMode; });
    bridge.filerRegistered(false);
    binding = std::make_unique<prpc::RpcBinding>(
        prpc::Protseq::Tcp, u"127.0.0.1",
        vg::platform::toUtf16(std::to_string(filer::wire::kScanRequestPort)));
  }
  // Runs even when init failed, because an early return still leaves a fully constructed object.
  ~BridgeSite() { bridge.cleanup(); }
};

// Completions per second, the request-to-completion p99 in ms, duplicates and time-outs, with
// range(0) 7-Mode scan threads.
void BM_FilerScansSmallFiles(benchmark::State& state) {
  // Destruction runs in reverse: the site with its bridge first, then the sink, the files and the
  // engine, and the temporary root last. The sink must also exist before the site, which needs its
  // port.
  vg::testing::TempHostRoot root;
  LoadedEngine engine;
  if (!engine.error.empty()) return state.SkipWithError(engine.error.c_str());
  vg::bench::SmallFiles files(kFiles);
  if (!files.error.empty()) return state.SkipWithError(files.error.c_str());
  CompletionSink sink;
  const auto threads = static_cast<DWORD>(state.range(0));
  // 2 × processors + 2 threads per mode; beyond 64 the thread counts come from the processors
  // (the settings are capped at 64, the sum of both modes at 1,024).
  const unsigned processors = threads <= 64 ? (threads - 2) / 2 : 1023;
  BridgeSite site(files.folder, sink.port(), processors, threads <= 64 ? threads : 0);
  if (!site.error.empty()) return state.SkipWithError(site.error.c_str());
  // Shows the count the bridge settled on, which the caps can make differ from range(0).
  state.counters["threads"] = site.bridge.threadCounts().sevenMode;
  // Indexed by request id, so slot 0 stays unused. Each sender writes only its own slots, which is
  // why no lock is needed.
  std::vector<Clock::time_point> sent(kFiles + 1);
  double seconds = 0;
  for (auto _ : state) {
    sink.clear();
    const auto began = Clock::now();
    std::vector<std::thread> senders;
    std::atomic<bool> failed{false};
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        prpc::RpcBinding binding(prpc::Protseq::Tcp, u"127.0.0.1",
                                 vg::platform::toUtf16(std::to_string(filer::wire::kScanRequestPort)));
        // Files are dealt out in strides: sender 3 takes files 3, 11, 19 and so on, with ids 4,
        // 12, 20. Each of the eight sends 1,250 requests.
        for (int i = s; i < kFiles; i += kSenders) {
          // Stamped before the call, because the completion may arrive before the call returns.
          sent[i + 1] = Clock::now();
          const auto path = u"\\\\NAS1\\vol\\f" + vg::platform::toUtf16(std::to_string(i)) + u".txt";
          if (!binding.call(filer::wire::scanRequestInterface(), filer::wire::kVsScanRequest,
                            filer::wire::encodeScanRequest(static_cast<DWORD>(i + 1), path)))
            failed = true;
        }
      });
    }
    for (auto& sender : senders) sender.join();
    if (failed) return state.SkipWithError("a request was not taken");
    if (!sink.waitFor(kFiles, std::chrono::seconds(600)))
      return state.SkipWithError("not every completion came");
    // Covers starting the senders, sending all requests and waiting for the last completion.
    seconds = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetIterationTime(seconds);
  }
  const auto arrived = sink.arrived();
  std::map<DWORD, int> per;
  std::vector<double> latencies;
  for (const auto& [id, when] : arrived) {
    // Ids outside 1 to kFiles are tallied here but have no entry in sent, so they give no latency.
    ++per[id];
    if (id >= 1 && id <= static_cast<DWORD>(kFiles))
      latencies.push_back(std::chrono::duration<double, std::milli>(when - sent[id]).count());
  }
  std::sort(latencies.begin(), latencies.end());
  int duplicates = 0;
  // An id that arrived three times adds two.
  for (const auto& [id, n] : per) duplicates += n - 1;
  state.counters["completions_per_s"] = kFiles / seconds;
  // With 10,000 latencies this picks index 9,900; the index stays below the size for any list that
  // is not empty.
  state.counters["p99_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  state.counters["duplicates"] = duplicates;
  state.counters["timeouts"] = sink.timeouts();
}
// Manual time keeps the engine load, file creation and bridge start out of the reported time.
BENCHMARK(BM_FilerScansSmallFiles)
    ->ArgName("threads")
    ->Arg(10)
    ->Arg(64)
    ->Arg(1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Peer: clamd with 64 threads and the same databases, clamdscan --multiscan over the same files.
void BM_ClamdscanSmallFilesPeer(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  vg::bench::SmallFiles files(kFiles);
  if (!files.error.empty()) return state.SkipWithError(files.error.c_str());
  vg::bench::ClamdPeer clamd(root.path(), {kPatterns / "db" / "virus", kPatterns / "db" / "spyware"},
                             static_cast<int>(state.range(0)));
  // Started ahead of the loop, so loading the databases is not part of the measured time.
  if (!clamd.start(std::chrono::milliseconds(20), std::chrono::seconds(120)))
    return state.SkipWithError("clamd did not answer");
  double seconds = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    // With --fdpass the client passes open descriptors to the daemon, so clamd needs no rights of
    // its own on the files. The time includes starting the client.
    const auto run = clamd.scan({"--multiscan", "--fdpass"}, files.folder);
    seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (!run.done) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(seconds);
  }
  state.counters["files_per_s"] = kFiles / seconds;
}
BENCHMARK(BM_ClamdscanSmallFilesPeer)
    ->ArgName("threads")
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// VS_ScanRequestStatus for a request that is nowhere, with 100,000 requests queued (both queues
// and every scanning context are looked through).
void BM_RequestStatusWith100000Queued(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  CompletionSink sink;
  filer::testing::TableResolver resolver;
  vg::platform::ScopedResolver scoped{resolver};
  filer::Bridge bridge;
  vg::platform::ensureDirectory(vg::platform::configDir());
  (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts",
                                       std::to_string(filer::wire::kScanRequestPort),
                                       std::to_string(vg::testing::freeTcpPort()));
  bridge.setStatusWatch(false);
  if (bridge.init() != 1) return state.SkipWithError("the bridge does not start");
  // Ids 1 to 100,000 are queued, so the 200,000 asked for below matches none and no search can end
  // early.
  for (DWORD id = 1; id <= 100000; ++id)
    bridge.queueRequest(u"NAS1", filer::kScanTypeSevenMode, id, u"\\\\NAS1\\vol\\a.txt");
  for (auto _ : state) benchmark::DoNotOptimize(bridge.requestStatus(u"NAS1", 200000));
  bridge.cleanup();
}
BENCHMARK(BM_RequestStatusWith100000Queued)->Unit(benchmark::kMillisecond);

}  // namespace

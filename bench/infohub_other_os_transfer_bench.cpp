// Speed of an engine update to other-OS servers: the largest engine file one package holds, sent by
// the information server's listener to the fake other-OS server program over loopback, beside
// socat sending the same file in 1000-byte writes with 20 ms pauses (the pacing of the protocol's
// sender, which bounds both); and ten servers asking at once with a transfer limit of 5 (five take
// the file, five are told the limit is reached).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "infohub/data/patch_info.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/home_key.h"
#include "infohub/other_os_listener.h"
#include "infohub/other_os_transfer.h"
#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "platform/os/socket.h"
#include "testing/child_program.h"
#include "testing/free_port.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace infohub = vg::infohub;

// What one package holds beside its header and the update answer block.
constexpr std::size_t kEngineBytes = infohub::kMaxPackageSize - 28 - infohub::kOtherOsUpdateAnswerSize;
constexpr int kServers = 10;
constexpr DWORD kLimit = 5;

struct TransferBench : infohub::testing::DataFixture {
  std::filesystem::path home = m_root.path() / "home";
  std::filesystem::path share = home / "VglrShare";
  std::filesystem::path engine = share / "vsapi81.zip";
  std::filesystem::path request = m_root.path() / "engine-request.bin";
  infohub::CNSTCPListenThread listener;
  int port = 0;
  bool ready = false;

  TransferBench() {
    std::filesystem::create_directories(share);
    if (!infohub::OpenHomeKey()->setString(std::string_view("HomeDirectory"), home.string()).ok())
      return;
    auto key = infohub::OpenHomeKey()->createSubkey(std::u16string_view(u"InformationServer"));
    if (!key || !key->key.setDword(std::u16string_view(u"MaxNwWorkingThread"), kLimit).ok()) return;
    if (vg::testing::makeUpdateSet(VG_TEST_PATTERNS_DIR, share).exitCode != 0) return;
    {
      std::ofstream out(engine, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
      for (std::size_t left = kEngineBytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    const auto digest = vg::testing::runProgram("sha256sum", {engine.string()});
    if (digest.exitCode != 0) return;
    std::ofstream(share / "server.ini", std::ios::app)
        << "C8=2,32,134283264,0,0,vsapi81.zip," << digest.out.substr(0, 64) << "\n";
    if (vg::testing::signManifest(share / "server.ini").exitCode != 0) return;
    std::vector<char> payload(64, 0);
    std::memcpy(payload.data(), "NWSRV", 5);
    const DWORD component = 2;
    std::memcpy(payload.data() + 48, &component, 4);
    std::ofstream(request, std::ios::binary).write(payload.data(), 64);
    // The process's request-thread list outlives this static object, whose listener empties it.
    (void)infohub::OtherOsRequestThreads();
    infohub::ServiceStopEvent()->reset();
    port = vg::testing::freeTcpPort();
    ready = listener.CreateListenPort(&port) == 0 && listener.CreateThread() == 0;
  }
  ~TransferBench() {
    listener.StopListening();
    (void)listener.Handle()->WaitFor(20000);
    infohub::ClearPatchInfo();
  }

  // One fake other-OS server asking for the engine: true when it received the whole file.
  vg::testing::ProgramRun Ask(const std::filesystem::path& out) const {
    std::filesystem::create_directories(out);
    return vg::testing::runBuildProgram(
        "infohub_other_os_server",
        {"--send", "127.0.0.1", std::to_string(port), "--out", out.string(), "30285:" + request.string()});
  }
  bool Received(const vg::testing::ProgramRun& run, const std::filesystem::path& out) const {
    return run.exitCode == 0 && run.out.find("file vsapi81.zip " + std::to_string(kEngineBytes)) !=
                                    std::string::npos &&
           std::filesystem::file_size(out / "vsapi81.zip") == kEngineBytes;
  }
};

TransferBench& TheBench() {
  static TransferBench bench;
  return bench;
}

void BM_EngineToAnOtherOsServerThroughTheListener(benchmark::State& state) {
  TransferBench& bench = TheBench();
  if (!bench.ready) return state.SkipWithError("no shared update folder or listener");
  for (auto _ : state) {
    const auto out = bench.m_root.path() / "one";
    std::filesystem::remove_all(out);
    const auto run = bench.Ask(out);
    if (!bench.Received(run, out)) return state.SkipWithError(("no file: " + run.out + run.err).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEngineBytes));
}
BENCHMARK(BM_EngineToAnOtherOsServerThroughTheListener)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The peer: socat sends the same file from a pacer writing 1000 bytes and pausing 20 ms, to a
// receiver here that reads until the end of the stream.
void BM_EngineBySocatWithTheSamePacing(benchmark::State& state) {
  TransferBench& bench = TheBench();
  if (!bench.ready) return state.SkipWithError("no shared update folder");
  const std::string pacer =
      "import sys,time\n"
      "f=open(sys.argv[1],'rb'); o=sys.stdout.buffer\n"
      "while True:\n"
      "  b=f.read(1000)\n"
      "  if not b: break\n"
      "  o.write(b); o.flush(); time.sleep(0.02)\n";
  for (auto _ : state) {
    auto listening = vg::platform::Socket::listenOn(vg::platform::SocketAddress::loopback(0));
    if (!listening) return state.SkipWithError("no receiver");
    const auto address = listening->localAddress();
    std::atomic<std::size_t> received{0};
    std::thread receiver([&] {
      auto peer = listening->accept(60000);
      if (!peer) return;
      std::vector<BYTE> buffer(65536);
      while (true) {
        auto got = peer->receive(buffer.data(), buffer.size());
        if (!got || *got == 0) break;
        received += *got;
      }
    });
    const auto run = vg::testing::runProgram(
        "sh", {"-c", "python3 -c \"$1\" \"$2\" | socat -u -b1000 STDIN TCP:127.0.0.1:$3", "-",
               pacer, bench.engine.string(), std::to_string(address->port())});
    receiver.join();
    if (run.exitCode != 0 || received != kEngineBytes)
      return state.SkipWithError(("socat: " + run.err).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEngineBytes));
}
BENCHMARK(BM_EngineBySocatWithTheSamePacing)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Ten servers at once with a limit of 5: the time until the last has its file or its busy answer.
void BM_TenOtherOsServersAtOnceWithALimitOfFive(benchmark::State& state) {
  TransferBench& bench = TheBench();
  if (!bench.ready) return state.SkipWithError("no shared update folder or listener");
  int served = 0;
  int busy = 0;
  for (auto _ : state) {
    std::vector<vg::testing::ProgramRun> runs(kServers);
    std::vector<std::thread> servers;
    for (int i = 0; i < kServers; ++i)
      servers.emplace_back([&, i] {
        const auto out = bench.m_root.path() / ("server" + std::to_string(i));
        std::filesystem::remove_all(out);
        runs[i] = bench.Ask(out);
      });
    for (auto& thread : servers) thread.join();
    for (int i = 0; i < kServers; ++i) {
      if (bench.Received(runs[i], bench.m_root.path() / ("server" + std::to_string(i)))) ++served;
      else if (runs[i].out.find(" FFFFFFFF\n") != std::string::npos) ++busy;
    }
  }
  if (served != static_cast<int>(kLimit) || busy != kServers - static_cast<int>(kLimit))
    return state.SkipWithError(("served " + std::to_string(served) + ", busy " + std::to_string(busy)).c_str());
  state.counters["served"] = served;
  state.counters["busy"] = busy;
  state.SetBytesProcessed(static_cast<std::int64_t>(served * kEngineBytes));
}
BENCHMARK(BM_TenOtherOsServersAtOnceWithALimitOfFive)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

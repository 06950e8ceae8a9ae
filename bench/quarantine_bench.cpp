// The quarantine tool's move run through the fake information server on loopback: one 10 MB
// file, and 1,000 files of 4 KB, from one scan server's quarantine folder into another's (a
// read and a write request per 4 KB block, an open, a create, two closes and a delete per file),
// with the longest gap of a 10 ms timer on the user-interface thread while the run goes on its
// worker; beside socat copying the same 10 MB over loopback TCP. The same two moves through the
// information server program between two scan services of its domain, beside the scan-server
// RPC client downloading the same 10 MB file straight from the first service.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/infohub_scan_host.h"
#include "platform/core/text.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/rpc_func_num.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tools/quarantine/move_run.h"

namespace {

using namespace vg;
namespace fs = std::filesystem;

// The big file is 10,485,760 bytes, which writeFile produces as 160 full chunks of 64 KB. A small
// file is exactly one 4 KB block, so the 1,000-file runs weigh the cost per file rather than the
// cost per byte.
constexpr std::size_t kBigBytes = 10u << 20;
constexpr int kSmallFiles = 1000;
constexpr std::size_t kSmallBytes = 4096;

// Shows nothing and answers an overwrite question at once, so a run never stops to wait for a
// person.
class Silent final : public quarantine::MoveRunObserver {
 public:
  void sourceChanged(const std::string&) override {}
  void statusChanged(const std::string&) override {}
  int askOverwrite(const std::string&) override { return quarantine::kAnswerOverwrite; }
};

// One run on a worker while the UI thread turns its events: the summary and the longest gap.
quarantine::MoveRunResult runMove(const std::string& target, const std::string& source,
                                  double& gapMs) {
  Silent silent;
  quarantine::MoveRunResult result;
  std::atomic<bool> done{false};
  // The probe is made on the calling thread and before the worker starts, so it covers the whole
  // run. Its timer depends on the event loop below being turned on this same thread.
  bench::UiLatencyProbe probe;
  // The worker writes the result before it sets the flag, and this thread does not touch the
  // result until the join. The captured locals are all declared earlier and outlive the thread
  // because of that join.
  std::thread worker([&] {
    result = quarantine::MoveQuarantinedFiles(quarantine::makeServerRecord(target, 0),
                                              {{source, 0}}, silent);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  // Keeps the worst gap over repeated calls instead of the last one: gaps of 12, 30 and 18 ms
  // leave 30. The caller therefore has to start from 0 and pass the same variable each time.
  gapMs = std::max(gapMs, static_cast<double>(probe.longestGapMs()));
  return result;
}

// Fills a 64 KB chunk with a fixed pattern that repeats every 256 bytes (7, 38, 69 and so on) and
// writes it until the size is reached. The last write is cut to what remains, so 4096 bytes take
// one write of 4096. The folder must already exist; the stream's destructor flushes and closes the
// file before the caller goes on.
void writeFile(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
  for (std::size_t at = 0; at < bytes; at += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - at)));
}

// Connects this process as a console to the fake information server, with two fake scan servers
// behind it. The command channel is published through a static setter, so two setups must not be
// alive together: the later would replace the earlier one's channel, and either destructor would
// clear it.
struct Setup {
  Setup() {
    (void)bench::offscreenApplication();
    (void)state.events.create();
    fake = std::make_unique<console::testing::FakeInfoServer>();
    scans = std::make_unique<console::testing::FakeScanServers>(*fake);
    for (const char* name : {"SOURCE", "TARGET"}) {
      scans->add(name);
      // Each fake server gets its own directory as its file root, so that the same path under both
      // names leads to different places on the disk.
      scans->change(name, [&](auto& server) { server.files = root.path() / name; });
      fs::create_directories(folder(name));
    }
    auto socket = std::make_shared<console::CSendSocket>();
    (void)socket->Initial(fake->address(), static_cast<int>(fake->port()), 30000);
    // The connection is placed in the state before the channel is built on that state and
    // published. runMove is handed neither of them, so both must be ready before the first run.
    state.switchServer({"IS", "is", fake->address(), fake->port()}, socket);
    channel = std::make_unique<console::CommandChannel>(state, nullptr);
    console::CommandChannel::setInstance(channel.get());
  }
  // The published pointer is withdrawn before the channel it points to is destroyed. The state
  // then lets go of the connection while the fake server is still there, since members are
  // destroyed only after this body.
  ~Setup() {
    console::CommandChannel::setInstance(nullptr);
    channel.reset();
    state.switchServer({}, nullptr);
  }
  // The part after the server's name is the path as seen below its file root. For SOURCE the
  // result is SOURCE/srv/vigilor/SOURCE/quarantine under the temporary root.
  fs::path folder(const std::string& name) const {
    return root.path() / name / "srv/vigilor" / name / "quarantine";
  }
  quarantine::MoveRunResult run(double& gapMs) { return runMove("TARGET", "SOURCE", gapMs); }

  // The order of these members matters, as they are destroyed from last to first: the scan servers
  // go before the information server they were built on, and the temporary root goes last.
  vg::testing::TempHostRoot root;
  console::ConsoleState state;
  std::unique_ptr<console::testing::FakeInfoServer> fake;
  std::unique_ptr<console::testing::FakeScanServers> scans;
  std::unique_ptr<console::CommandChannel> channel;
};

void BM_MoveOne10MBFile(benchmark::State& state) {
  Setup setup;
  double gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A move takes the file out of the source, so every pass writes it again. The target is
    // emptied as well, so that each pass creates the file and none becomes an overwrite. All of
    // this stays outside the measured time.
    fs::remove_all(setup.folder("TARGET"));
    fs::create_directories(setup.folder("TARGET"));
    writeFile(setup.folder("SOURCE") / "big.bin", kBigBytes);
    state.ResumeTiming();
    // Without this check a run that moved nothing would be reported as a very fast one.
    if (setup.run(gap).summary.moved != 1) return state.SkipWithError("the file was not moved");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
  state.counters["ui_gap_ms"] = gap;
}
// Wall time is needed because the move runs on a worker and the servers' threads; the processor
// time of the benchmark's own thread would mostly measure its event loop.
BENCHMARK(BM_MoveOne10MBFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Move1000FilesOf4KB(benchmark::State& state) {
  Setup setup;
  double gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(setup.folder("TARGET"));
    fs::create_directories(setup.folder("TARGET"));
    for (int i = 0; i < kSmallFiles; ++i)
      writeFile(setup.folder("SOURCE") / ("f" + std::to_string(i) + ".bin"), kSmallBytes);
    state.ResumeTiming();
    if (setup.run(gap).summary.moved != kSmallFiles)
      return state.SkipWithError("not every file was moved");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles * kSmallBytes));
  // The library multiplies this counter by the iterations and divides it by the elapsed time,
  // giving files per second: three passes in 6 seconds would show 3 * 1000 / 6 = 500.
  state.counters["files"] =
      benchmark::Counter(kSmallFiles, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ui_gap_ms"] = gap;
}
BENCHMARK(BM_Move1000FilesOf4KB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Peer: socat copying the same 10 MB from one process to another over loopback TCP.
void BM_PeerSocatCopies10MB(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const auto from = root.path() / "big.bin";
  {
    std::ofstream out(from, std::ios::binary);
    std::vector<char> chunk(kBigBytes, 'q');
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const auto to = root.path() / "copied.bin";
  for (auto _ : state) {
    // A new port for each pass keeps it independent of the previous pass's listener.
    const auto port = std::to_string(vg::testing::freeTcpPort());
    vg::testing::ChildProgram receiver(
        "/usr/bin/socat",
        {"-u", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr", "CREATE:" + to.string()});
    // The receiver may not be listening yet when the sender starts, so the sender tries again up
    // to 500 times at 0.01 second intervals, about 5 seconds. The start of both processes is part
    // of the measured time.
    const auto sent = vg::testing::runProgram(
        "/usr/bin/socat",
        {"-u", "OPEN:" + from.string(), "TCP:127.0.0.1:" + port + ",retry=500,interval=0.01"});
    // The sender's exit does not mean that the receiver has written everything, so the receiver is
    // waited for before the size is checked. If the sender failed, that wait is skipped.
    if (sent.exitCode != 0 || receiver.process().wait(60000) != 0)
      return state.SkipWithError("socat failed");
    std::error_code error;
    // On an error file_size returns the largest value of its type, so a missing copy fails this
    // comparison too.
    if (fs::file_size(to, error) != kBigBytes) return state.SkipWithError("socat copied a different size");
    fs::remove(to, error);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_PeerSocatCopies10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The information server program with two scan services of its domain on this host root, this
// process registered as their console. Each benchmark makes its own and ends it before it
// returns: ended at the program's exit, its threads would outlive objects they use.
struct HubSetup {
  vg::testing::TempHostRoot root;
  console::ConsoleState state;
  console::MessageBus bus;
  std::unique_ptr<console::testing::InfoHubScanHost> host;
  std::unique_ptr<console::CommandChannel> channel;
  fs::path source;  // the first service's quarantine folder
  fs::path target;  // the second's
  std::string failure;

  // Reports trouble through the failure text instead of throwing, and returns at the first
  // problem. The channel and the folders may then be unset, so a benchmark must test the text
  // before using anything else; the destructor copes with a half-built setup.
  HubSetup() {
    (void)bench::offscreenApplication();
    (void)state.events.create();
    host = std::make_unique<console::testing::InfoHubScanHost>(root.path(), state, bus);
    host->alsoSecondServer("vgbenchtwo");
    failure = host->start();
    if (!failure.empty()) return;
    auto socket = std::make_shared<console::CSendSocket>();
    (void)socket->Initial(console::testing::InfoHubScanHost::kAddress,
                          static_cast<int>(host->hubPort()), 600000);
    state.switchServer(
        {"IS-HUB", "is-hub", console::testing::InfoHubScanHost::kAddress, host->hubPort()}, socket);
    channel = std::make_unique<console::CommandChannel>(state, nullptr);
    console::CommandChannel::setInstance(channel.get());
    std::u16string from;
    std::u16string to;
    // The folders are asked of the two services themselves, which needs the connection and the
    // channel installed above.
    if (quarantine::GetQuarantineFolder(quarantine::makeServerRecord(host->computer(), 0), from) !=
            0 ||
        quarantine::GetQuarantineFolder(quarantine::makeServerRecord(host->secondComputer(), 0),
                                        to) != 0 ||
        from.empty() || to.empty()) {
      failure = "the quarantine folders could not be read";
      return;
    }
    source = platform::toUtf8(from);
    target = platform::toUtf8(to);
    // writeFile opens files in this folder directly and creates no directories, so it has to exist
    // beforehand.
    fs::create_directories(source);
  }
  // The console side is taken down first, and the host is ended last, while the state and the bus
  // it was given still exist.
  ~HubSetup() {
    console::CommandChannel::setInstance(nullptr);
    channel.reset();
    state.switchServer({}, nullptr);
    host.reset();
  }
  // Empties both quarantine folders.
  void clear() const {
    // The folders themselves stay, only their contents go. A folder that does not exist sets the
    // error and is passed over.
    for (const auto& folder : {source, target}) {
      std::error_code error;
      for (auto it = fs::directory_iterator(folder, error);
           !error && it != fs::directory_iterator(); it.increment(error))
        fs::remove_all(it->path(), error);
    }
  }
};

void BM_MoveOne10MBFileThroughInfoHub(benchmark::State& state) {
  HubSetup setup;
  if (!setup.failure.empty()) return state.SkipWithError(setup.failure.c_str());
  double gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.clear();
    writeFile(setup.source / "big.bin", kBigBytes);
    state.ResumeTiming();
    // The target comes first in this call: the file goes from the first service's computer to the
    // second's.
    if (runMove(setup.host->secondComputer(), setup.host->computer(), gap).summary.moved != 1)
      return state.SkipWithError("the file was not moved");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
  state.counters["ui_gap_ms"] = gap;
}

void BM_Move1000FilesOf4KBThroughInfoHub(benchmark::State& state) {
  HubSetup setup;
  if (!setup.failure.empty()) return state.SkipWithError(setup.failure.c_str());
  double gap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.clear();
    for (int i = 0; i < kSmallFiles; ++i)
      writeFile(setup.source / ("f" + std::to_string(i) + ".bin"), kSmallBytes);
    state.ResumeTiming();
    if (runMove(setup.host->secondComputer(), setup.host->computer(), gap).summary.moved !=
        kSmallFiles)
      return state.SkipWithError("not every file was moved");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles * kSmallBytes));
  state.counters["files"] =
      benchmark::Counter(kSmallFiles, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ui_gap_ms"] = gap;
}

// Peer: the scan-server RPC client of this process downloading the same 10 MB file straight from
// the first scan service's quarantine folder (its composite download, 4 KB per request).
void BM_PeerDirectDownload10MB(benchmark::State& state) {
  HubSetup setup;
  if (!setup.failure.empty()) return state.SkipWithError(setup.failure.c_str());
  CGdRpcClient client;
  if (client.CreateBinding(setup.host->computer().c_str(), 0, 1) != 0)
    return state.SkipWithError("no binding to the scan service");
  // The file is written once, before the loop, because the passes read it again from the same
  // place.
  setup.clear();
  writeFile(setup.source / "big.bin", kBigBytes);
  const fs::path local = setup.root.path() / "downloaded.bin";
  // The zero initialisation ends both paths: the copies below bring no terminator, so each path
  // must be shorter than its array.
  rpc::RPCPARAM_OS_FilePair pair{};
  const auto remote = platform::toUtf16((setup.source / "big.bin").string());
  const auto here = platform::toUtf16(local.string());
  std::copy(remote.begin(), remote.end(), pair.serverPath);
  std::copy(here.begin(), here.end(), pair.localPath);
  std::vector<BYTE> bytes(sizeof pair);
  for (auto _ : state) {
    state.PauseTiming();
    // The call gets a writable buffer, so the request is restored from the untouched pair before
    // each pass, outside the measured time.
    std::memcpy(bytes.data(), &pair, sizeof pair);
    state.ResumeTiming();
    if (client.IO(rpc::RPCFN_OS_DownloadFile, bytes.data(), static_cast<DWORD>(bytes.size())) != 0)
      return state.SkipWithError("the download failed");
  }
  std::error_code error;
  // Checked once after the loop, so it vouches for the file that the last pass left.
  if (fs::file_size(local, error) != kBigBytes) return state.SkipWithError("a different size arrived");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

BENCHMARK(BM_MoveOne10MBFileThroughInfoHub)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Move1000FilesOf4KBThroughInfoHub)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PeerDirectDownload10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

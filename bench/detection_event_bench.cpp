// From the write of the EICAR test file into the watched folder of the scan server "scan-a" (a host
// root, address and computer name of its own) to its virus-found event (0x8002) at the console,
// this process registered with the information server of scan-a's domain on another root: p50 and
// p99 over 100 writes, each file a new one. Beside it, in the same run, clamdscan reporting the
// same file against a clamd with the same test signatures (the databases the test pattern script
// made), 100 runs. Needs root (namespaces, tmpfs mounts), as the scenario does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/clamd_peer.h"
#include "bench/latency_percentiles.h"
#include "bench/offscreen_application.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/thread_queue.h"
#include "console/channel/send_socket.h"
#include "console/channel/server_key.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/types.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace {

namespace fs = std::filesystem;
using namespace vg::console;
using Clock = std::chrono::steady_clock;
using vg::console::testing::InfoHubScanHost;

constexpr int kWrites = 100;
constexpr vg::DWORD kEventLimitMs = 30000;

// The process that watches `watched` for scan-a's filter driver ("--watch <folder>"); 0 when none.
int watcherOf(const fs::path& watched) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "--watch" && words[i + 1] == watched.string())
        return std::atoi(entry.path().filename().c_str());
  }
  return 0;
}

// The information server on a host root, this process its console, and scan-a on a root of its
// own; the virus-found events taken from the queue of the console's result reader.
struct Site {
  vg::testing::TempHostRoot root;
  ConsoleState state;
  std::unique_ptr<MessageBus> bus;
  std::unique_ptr<InfoHubScanHost> host;
  std::shared_ptr<ThreadQueue> found = std::make_shared<ThreadQueue>();
  std::unique_ptr<vg::bench::ClamdPeer> clamd;
  fs::path sample;  // the EICAR file clamdscan reports
  // Scan-a's watched folder as its filter driver sees it: through the watcher's own mounts (a
  // write through another mount of the folder's tmpfs escapes the watcher's mount mark).
  fs::path watched;
  vg::console::ServerKey scanA = 0;
  std::string failure;

  Site() {
    (void)vg::bench::offscreenApplication();
    bus = std::make_unique<MessageBus>();
    (void)state.events.create();
    host = std::make_unique<InfoHubScanHost>(root.path(), state, *bus);
    host->alsoSecondServer("scan-a");
    failure = host->start();
    if (!failure.empty()) return;
    const fs::path folder = root.path() / "second" / "watched";
    const int watcher = watcherOf(folder);
    if (watcher == 0) {
      failure = "scan-a's filter driver does not run";
      return;
    }
    watched = fs::path("/proc") / std::to_string(watcher) / "root" / folder.relative_path();
    scanA = vg::console::serverKey(host->secondComputer());
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(InfoHubScanHost::kAddress, static_cast<int>(host->hubPort()), 60000);
    state.switchServer({"IS-HUB", "is-hub", InfoHubScanHost::kAddress, host->hubPort()}, socket);
    // Events are routed while the console's tree window exists.
    state.receivers.treeView = bus->registerWindow([](const Message&) { return LRESULT{0}; });
    state.receivers.dwInfectionThreadId = bus->registerQueue(found);

    const auto patterns = vg::filterdriver::test::testPatterns() / "db";
    clamd = std::make_unique<vg::bench::ClamdPeer>(root.path() / "clamd",
                                                   std::vector{patterns / "virus", patterns / "spyware"});
    if (!clamd->start(std::chrono::milliseconds(20), std::chrono::seconds(120))) {
      failure = "clamd did not answer";
      return;
    }
    sample = root.path() / "eicar.com";
    vg::filterdriver::test::writeFile(sample, vg::filterdriver::test::eicarText());
  }
  ~Site() {
    clamd.reset();
    state.switchServer({}, nullptr);
    host.reset();
  }
};

Site& site() {
  static Site made;
  return made;
}

bool writeFile(const fs::path& file, const std::string& content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, content.data(), content.size()) ==
                       static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && written;
}

// From the write (open, write, close) of a new EICAR file to the console's virus-found event.
void BM_EicarWriteToConsoleEvent(benchmark::State& state) {
  Site& s = site();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  const std::string eicar = vg::filterdriver::test::eicarText();
  std::vector<double> latencies;
  int n = 0;
  for (auto _ : state) {
    while (s.found->take()) {
    }
    const fs::path file = s.watched / ("invoice-" + std::to_string(n++) + ".com");
    const auto began = Clock::now();
    if (!writeFile(file, eicar)) return state.SkipWithError("the file could not be written");
    bool arrived = false;
    while (!arrived) {
      const auto message = s.found->wait(kEventLimitMs);
      if (!message) return state.SkipWithError("no virus-found event of scan-a reached the console");
      arrived = message->id() == WM_INFECTION_FOUND && message->wParam() == s.scanA;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    // The next write begins once this one was moved away.
    if (!vg::testing::becomes([&] { return !fs::exists(file); }, std::chrono::seconds(30)))
      return state.SkipWithError("the caught file was not moved");
  }
  vg::bench::reportPercentiles(state, std::move(latencies));
}
BENCHMARK(BM_EicarWriteToConsoleEvent)
    ->Iterations(kWrites)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Peer: clamdscan reporting the same file against clamd with the same signatures.
void BM_PeerClamdscanReportsEicar(benchmark::State& state) {
  Site& s = site();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto began = Clock::now();
    const auto run = s.clamd->scan({}, s.sample);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (!run.done || run.found != 1)
      return state.SkipWithError(run.done ? "clamdscan did not report the file" : run.error.c_str());
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  vg::bench::reportPercentiles(state, std::move(latencies));
}
BENCHMARK(BM_PeerClamdscanReportsEicar)
    ->Iterations(kWrites)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The remote install tool's tree: one domain of 500 computers listed and each tested for the
// product (CMD_TEST_NS, answered at once by the scripted information server) on the enumeration
// thread, the window thread's share of it (inserting the 500 into the tree model and collecting
// the targets), and the whole of it in the tool's window offscreen with the longest gap of the
// window thread's events meanwhile, beside smbclient's listing of one server repeated 500 times
// in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidgetItem>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "console/channel/command_channel.h"
#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "console/channel/send_socket.h"
#include "console/messages/user_prompts.h"
#include "console/testing/fake_info_server.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/smb_server.h"
#include "tools/remotesetup/enumeration_worker.h"
#include "tools/remotesetup/install_records.h"
#include "tools/remotesetup/remote_setup_dialog.h"

namespace {

using namespace vg::remotesetup;
// Sizes the scripted domain, the window's completion check and the number of smbclient runs, so
// the figures stay comparable.
constexpr int kHosts = 500;

// The Windows network with one workgroup, SALES, of 500 computers.
class Domain500 : public NetworkSource {
 public:
  // Walks down one level per call: no parent gives the network, the network gives SALES, and any
  // other parent gives the computers. The first two replace entries, while the last appends, so it
  // yields exactly 500 only when the caller passes an empty vector.
  vg::DWORD list(const NetResource* parent, vg::DWORD, std::vector<NetResource>& entries) override {
    NetResource entry;
    entry.usage = kUsageContainer;
    entry.provider = kWindowsNetworkProvider;
    if (parent == nullptr) {
      entry.displayType = kDisplayNetwork;
      entry.remoteName = kWindowsNetworkProvider;
      entries = {entry};
      return 0;
    }
    if (parent->displayType == kDisplayNetwork) {
      entry.displayType = kDisplayDomain;
      entry.remoteName = u"SALES";
      entries = {entry};
      return 0;
    }
    for (int i = 0; i < kHosts; ++i) {
      entry.displayType = kDisplayServer;
      // Names run from \\host1000 to \\host1499; four digits throughout let the CMD_TEST_NS
      // handler in Site select a hundred of them by prefix.
      entry.remoteName = u"\\\\host" + vg::platform::toUtf16(std::to_string(1000 + i));
      entries.push_back(entry);
    }
    return 0;
  }
  vg::DWORD providerName(std::u16string& name) override {
    name = kWindowsNetworkProvider;
    return 0;
  }
};

// Message boxes answered without showing anything.
class SilentPrompts : public vg::console::UserPrompts {
 public:
  // Returns at once, so no round can hang on a box that nobody is there to close.
  int messageBox(const QString&, const QString&, vg::console::BoxIcon,
                 vg::console::BoxButtons buttons) override {
    return buttons == vg::console::BoxButtons::YesNo ? vg::console::IDYES : vg::console::IDOK;
  }
};

// Hands a listing from the enumeration thread to the benchmark thread. It has room for one result,
// so each listDomain() must be followed by one wait(); a second listing before that would
// overwrite the first.
class WaitingSink : public EnumerationSink {
 public:
  void rootFound(const std::u16string&) override {}
  void domainFound(const std::u16string&) override {}
  void providerNameFailed(vg::DWORD) override {}
  void domainsDone(vg::DWORD) override {}
  void domainListed(const std::u16string&, const std::vector<DomainComputer>& found) override {
    std::lock_guard lock(m_lock);
    computers = found;
    m_done = true;
    m_wake.notify_all();
  }
  std::vector<DomainComputer> wait() {
    std::unique_lock lock(m_lock);
    // The predicate covers a listing that finished before the wait began as well as spurious
    // wake-ups. Clearing the flag afterwards makes the next call wait for a new listing.
    m_wake.wait(lock, [this] { return m_done; });
    m_done = false;
    return computers;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
  std::vector<DomainComputer> computers;
};

// The scripted server and one console connection to it. The constructor registers the replies
// before connecting, so that they are in place for the first request.
struct Site {
  Site() {
    (void)state.events.create();
    fake.setDomains({{"Default", {"SRC1"}}});
    fake.on(vg::protocol::CMD_GET_SERVER_INFO, [](const vg::console::testing::FakeRequest&) {
      vg::protocol::ServerInfoRecord info{};
      std::strcpy(info.Ptn, "1.234.00");
      std::strcpy(info.Prog, "5.80.0.1200");
      std::strcpy(info.Eng, "9.700");
      const auto* begin = reinterpret_cast<const std::byte*>(&info);
      return vg::console::testing::FakeReply::answer(
          0, 1, std::vector<std::byte>(begin, begin + sizeof(info)));
    });
    // Comparing six characters picks host1000 to host1099: host1042 gets 0, while host1142 begins
    // with "host11" and gets the other result. These are the same hundred that BM_WindowFillOf500
    // marks with i < 100.
    fake.on(vg::protocol::CMD_TEST_NS, [](const vg::console::testing::FakeRequest& request) {
      return vg::console::testing::FakeReply::answer(
          std::strncmp(reinterpret_cast<const char*>(request.payload.data()), "host10", 6) == 0
              ? 0u
              : 0x20120426u);
    });
    vg::console::InformationServer server;
    server.strISAddress = fake.address();
    server.nISPort = fake.port();
    state.switchServer(server, socket);
    (void)socket->Initial(fake.address(), static_cast<int>(fake.port()), 180000);
  }
  vg::DWORD test(const std::u16string& name) {
    auto record = serverRecord(name, 0);
    vg::console::CommandRequest request;
    request.code = vg::protocol::CMD_TEST_NS;
    request.socket = socket.get();
    request.count = 1;
    // The request only points at record, which therefore has to stay alive until execute()
    // returns.
    request.in[0] = {&record, sizeof(record)};
    return channel.execute(request).result;
  }
  vg::console::testing::FakeInfoServer fake;
  vg::console::ConsoleState state;
  // Built from state, so it must be declared after it; members are initialised in the order of
  // their declaration.
  vg::console::CommandChannel channel{state, nullptr};
  std::shared_ptr<vg::console::CSendSocket> socket = std::make_shared<vg::console::CSendSocket>();
  Domain500 network;
};

// Built on first use and then shared, so the listing and window benchmarks run against the same
// server and connection.
Site& site() {
  static Site instance;
  return instance;
}

// The enumeration thread's listing with 500 tests, as the window waits for it.
void BM_DomainListingWith500Tests(benchmark::State& state) {
  Site& bench = site();
  WaitingSink sink;
  // Declared after sink and so destroyed before it, since the worker reports to the sink. It is
  // started once outside the loop, which keeps thread start-up out of the figures.
  EnumerationWorker worker(
      bench.network, [&](const std::u16string& name) { return bench.test(name); }, sink, {});
  worker.start();
  std::size_t greyed = 0;
  for (auto _ : state) {
    worker.listDomain(u"SALES");
    const auto computers = sink.wait();
    greyed = 0;
    for (const auto& computer : computers) greyed += computer.runsProduct ? 1 : 0;
  }
  state.counters["computers"] = kHosts;
  state.counters["greyed"] = static_cast<double>(greyed);
}
// Real time is needed because the benchmark thread sleeps in wait() while another thread works;
// its own CPU time would miss that.
BENCHMARK(BM_DomainListingWith500Tests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window thread's share: 500 computers inserted under a checked domain, the targets taken.
void BM_WindowFillOf500(benchmark::State& state) {
  std::vector<DomainComputer> computers;
  for (int i = 0; i < kHosts; ++i)
    computers.push_back({u"host" + vg::platform::toUtf16(std::to_string(1000 + i)), i < 100});
  std::size_t targets = 0;
  for (auto _ : state) {
    // Each round fills a fresh tree. The domain is clicked before fillDomain(), so the computers
    // arrive under a domain that is already checked.
    TargetTree tree;
    tree.setRoot(kWindowsNetworkProvider);
    TargetNode* domain = tree.addDomain(u"SALES");
    (void)tree.click(*domain, HitPart::Label);
    tree.fillDomain(*domain, computers);
    targets = tree.collectTargets({}).size();
  }
  state.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(BM_WindowFillOf500)->Unit(benchmark::kMillisecond);

// The whole of it in the tool's window, offscreen: SALES expanded until its 500 computers (each
// tested on the enumeration thread) are in the tree, with the longest gap between the window
// thread's 2 ms ticks meanwhile.
void BM_WindowTreeFillOf500(benchmark::State& state) {
  Site& bench = site();
  (void)vg::bench::offscreenApplication();
  SilentPrompts prompts;
  double longestGap = 0;
  std::size_t listed = 0;
  std::size_t greyed = 0;
  for (auto _ : state) {
    // Building the window and waiting for SALES to appear is preparation and is not timed. The
    // stop event belongs to the shared Site, so it is reset before each new window.
    state.PauseTiming();
    (void)bench.state.events.hStopEvent.reset();
    auto window = std::make_unique<RemoteSetupDialog>(bench.state, bench.channel, prompts,
                                                      bench.network);
    window->show();
    bool ready = window->start({});
    TargetNode* sales = nullptr;
    QElapsedTimer bound;
    bound.start();
    // No event loop runs on its own here, so the benchmark pumps events itself. If start() fails
    // the loop is skipped; otherwise it gives up after 60 s.
    while (ready && (sales == nullptr || window->itemOf(sales) == nullptr)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      sales = window->tree().findDomain(u"SALES");
      ready = bound.elapsed() < 60000;
    }
    if (!ready) {
      state.SkipWithError("the window did not list SALES");
      break;
    }
    state.ResumeTiming();
    // Created before the expansion so that it sees the whole fill, and read before the window is
    // torn down.
    vg::bench::UiLatencyProbe probe(2);
    window->itemOf(sales)->setExpanded(true);
    // The 120 s count from before the window was ready, not from the expansion: if SALES took 10 s
    // to appear, 110 s remain.
    while (sales->children.size() < static_cast<std::size_t>(kHosts) && bound.elapsed() < 120000)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // One more pass, so that work queued by the last insertions still counts towards the gap.
    QApplication::processEvents();
    // Keeps the worst round, as an average would hide a single stall.
    longestGap = std::max(longestGap, static_cast<double>(probe.longestGapMs()));
    state.PauseTiming();
    listed = sales->children.size();
    greyed = 0;
    // The nodes belong to the window's tree, so they are counted before window.reset() destroys
    // it.
    for (const auto& child : sales->children) greyed += child->state == CheckState::Greyed ? 1 : 0;
    window.reset();
    state.ResumeTiming();
  }
  if (listed != static_cast<std::size_t>(kHosts))
    state.SkipWithError("the tree does not hold every computer");
  state.counters["computers"] = static_cast<double>(listed);
  state.counters["greyed"] = static_cast<double>(greyed);
  state.counters["ui_gap_ms"] = longestGap;
}
BENCHMARK(BM_WindowTreeFillOf500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The peer: smbclient's listing of one server, 500 times.
void BM_SmbclientListing500Times(benchmark::State& state) {
  static vg::testing::SmbServer server(vg::platform::hostRoot() / "remotesetup-bench", {"data"},
                                       {{}, true});
  int failed = 0;
  for (auto _ : state) {
    failed = 0;
    // A failed listing is counted and the run goes on, so the counter shows how many of the 500
    // did no useful work.
    for (int i = 0; i < kHosts; ++i) failed += server.listShares().exitCode != 0 ? 1 : 0;
  }
  state.counters["failed"] = failed;
}
BENCHMARK(BM_SmbclientListing500Times)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The update views against the fake information server at 0 and 1 ms per request: the component
// tree of 1,000 servers in rollback mode (3,000 requests) to the shown dialog, beside the same
// 3,000 bare requests; a click on a domain ticking its 1,000 servers, beside setting the check
// of 1,000 items directly; and 10,000 pushed progress events sent from another thread into the
// download dialog, beside 10,000 sends to a window that ignores them and 10,000 direct bar
// updates. A 10 ms timer on the UI thread measures the
// longest gap in its ticks meanwhile (the UI latency).
#include <benchmark/benchmark.h>

#include <QProgressBar>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/testing/fake_updates.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/server_tree_view.h"
#include "console/update/update_status_dialogs.h"
#include "console/update/update_tree_dialog.h"
#include "console/update/update_view.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
using namespace vg::console;

// Sizes the fixture tree, the peer loops and the request counts alike, so a benchmark and its peer
// stay comparable when it changes.
constexpr int kServers = 1000;

// One console wired to the fake server. Construction order matters: the fake answers before the
// socket connects, the state holds the connection before the channel is built over it, and the
// window comes last because it takes the state, the bus and the images.
struct Frame {
  // `delayMs` applies only to the three product query codes set in the loop below; other requests
  // get no added delay from here.
  explicit Frame(unsigned delayMs) {
    (void)bench::offscreenApplication();
    setProfileFile(root.path() / "ADMIN.INI");
    (void)state.events.create();
    fake = std::make_unique<console::testing::FakeInfoServer>();
    updates = std::make_unique<console::testing::FakeUpdates>(*fake);
    updates->setDefaultProduct({"2.099.00", "5.80", "8.910", "6.1", "1.6", "1.2", "0.9",
                                std::array<std::string, 3>{"2.098.00", "5.58", "8.900"}});
    for (DWORD code : {protocol::CMD_PTWV_PRODUCT_INFO, protocol::CMD_PTWV_PRODUCT_INFOEX,
                       protocol::CMD_PTWV_ROLLBACK_INFO})
      fake->delay(code, delayMs);
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(fake->address(), static_cast<int>(fake->port()), 600000);
    state.switchServer({"IS", "is", fake->address(), fake->port()}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
    images = loadListBarImages();
    MainWindowServices services = MainWindowServices::defaults();
    // The tree's content comes from the fixture loaded below, not from a refresh at startup.
    services.startTreeRefresh = false;
    window = std::make_unique<MainWindow>(state, bus, images, services);
    console::testing::FixtureDomain domain{"Sales", {}};
    // Puts SRV-0 to SRV-999 into the single domain "Sales", so one click on that domain reaches
    // every server.
    for (int i = 0; i < kServers; ++i)
      domain.servers.push_back({"SRV-" + std::to_string(i), kServerTypeWindows, true,
                                console::testing::sampleInformation(false, false, false)});
    console::testing::loadFixture(window->tree()->treeModel(), {domain});
  }
  ~Frame() {
    // The window goes first, while the channel, the state and the bus it works with still exist.
    // The instance pointer is then cleared because the channel itself is only destroyed
    // afterwards, with the members.
    window.reset();
    CommandChannel::setInstance(nullptr);
  }

  // Members are destroyed in reverse order, so keep this sequence: the updates go before the fake
  // they refer to, the channel before the state, and the temporary root holding ADMIN.INI last.
  vg::testing::TempHostRoot root;
  ConsoleState state;
  MessageBus bus;
  std::unique_ptr<console::testing::FakeInfoServer> fake;
  std::unique_ptr<console::testing::FakeUpdates> updates;
  std::unique_ptr<CommandChannel> channel;
  ListBarImages images;
  std::unique_ptr<MainWindow> window;
};

void BM_RollbackTree1000Servers(benchmark::State& state) {
  Frame frame(static_cast<unsigned>(state.range(0)));
  qint64 gap = 0;
  for (auto _ : state) {
    // The probe starts before the dialog is built, so the gap covers its construction and showing.
    // It is read before the dialog is destroyed, whereas the benchmark's time also includes that
    // destruction.
    bench::UiLatencyProbe probe;
    CUpdateTreeDlg dialog(frame.state, true, frame.window.get());
    dialog.show();
    benchmark::DoNotOptimize(dialog.serverCount());
    gap = std::max(gap, probe.longestGapMs());
  }
  // Computed rather than counted at the fake: 3 * (1000 + 1) = 3003, three more than the peer
  // sends.
  state.counters["requests"] = 3.0 * (kServers + 1);
  state.counters["max_ui_gap_ms"] = static_cast<double>(gap);
}
BENCHMARK(BM_RollbackTree1000Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// Peer: the same 3,000 requests on one connection, nothing else.
void BM_Peer3000ProductRequests(benchmark::State& state) {
  Frame frame(static_cast<unsigned>(state.range(0)));
  // A connection of its own, passed explicitly to each request, instead of the shared one that the
  // frame set up.
  CSendSocket socket;
  (void)socket.Initial(frame.fake->address(), static_cast<int>(frame.fake->port()), 600000);
  nodelink::structServerName name{};
  protocol::setFieldText(name.szServerName, std::string("SRV-1"));
  for (auto _ : state) {
    for (int i = 0; i < kServers; ++i) {
      // These are the codes the frame delays, so at 1 ms the 3,000 requests, sent one after
      // another, take at least about 3 seconds per iteration. All of them ask for SRV-1.
      for (DWORD code : {protocol::CMD_PTWV_PRODUCT_INFO, protocol::CMD_PTWV_PRODUCT_INFOEX,
                         protocol::CMD_PTWV_ROLLBACK_INFO}) {
        protocol::STRUCT_ProductInfo reply{};
        DWORD count = 0, result = 0;
        (void)IOCommand(code, &socket, 1, &count, {&name, sizeof(name)}, {}, {},
                        {&reply, sizeof(reply)}, {}, &result, 1, 0, 0);
      }
    }
  }
}
BENCHMARK(BM_Peer3000ProductRequests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClickDomainTicks1000Servers(benchmark::State& state) {
  Frame frame(0);
  // Built and shown once, outside the timed loop, so only the clicks are measured. Its tick state
  // carries over from one iteration to the next.
  CUpdateTreeDlg dialog(frame.state, false, frame.window.get());
  dialog.show();
  QTreeWidgetItem* domain = dialog.findItem(QStringLiteral("Sales"));
  for (auto _ : state) dialog.clickItem(domain);
  state.counters["servers"] = kServers;
}
BENCHMARK(BM_ClickDomainTicks1000Servers)->Unit(benchmark::kMillisecond);

// Peer: the check state of 1,000 items set directly.
void BM_PeerSetChecks1000Items(benchmark::State& state) {
  (void)bench::offscreenApplication();
  QTreeWidget tree;
  auto* top = new QTreeWidgetItem(&tree);
  // The parent item owns these children and the tree owns the parent, so nothing is deleted by
  // hand.
  for (int i = 0; i < kServers; ++i) new QTreeWidgetItem(top);
  tree.show();
  bool on = false;
  for (auto _ : state) {
    // Flipped each round so that every call changes the item: Qt returns early when the new check
    // state equals the old one, and later rounds would then measure almost nothing.
    on = !on;
    for (int i = 0; i < kServers; ++i)
      top->child(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
}
BENCHMARK(BM_PeerSetChecks1000Items)->Unit(benchmark::kMillisecond);

void BM_DownloadProgress10000Events(benchmark::State& state) {
  Frame frame(0);
  auto run = std::make_shared<DownloadRun>();
  CDownloadStatusDlg dialog(frame.state, frame.bus, kNoEndpoint, run);
  dialog.show();
  const Endpoint target = dialog.endpoint();
  qint64 gap = 0;
  for (auto _ : state) {
    bench::UiLatencyProbe probe;
    // Each round starts with code 4 carrying 10,000,000,000, which needs a 64-bit value. The code
    // 5 messages that follow carry 1,000 up to 10,000,000.
    dialog.OnDownloadStatus(4, 10'000'000'000LL);
    std::atomic<bool> done{false};
    // The thread captures `done` and the frame by reference, so it must be joined before the
    // iteration's scope ends. The UI thread keeps processing events until `done` is set; joining
    // earlier would stall any send that waits for this thread.
    std::thread sender([&] {
      for (int i = 1; i <= 10000; ++i)
        (void)frame.bus.send(target, Message(WM_DOWNLOAD_STATUS, 5, static_cast<LPARAM>(i) * 1000));
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    sender.join();
    gap = std::max(gap, probe.longestGapMs());
  }
  // The library multiplies the 10,000 by the iterations and divides by the measured time: 3 rounds
  // in 1.5 s would give 20,000 per second.
  state.counters["events_per_second"] =
      benchmark::Counter(10000, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["max_ui_gap_ms"] = static_cast<double>(gap);
}
BENCHMARK(BM_DownloadProgress10000Events)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: 10,000 messages sent from another thread to a window that does nothing with them (the
// bus alone).
void BM_PeerBusSends10000(benchmark::State& state) {
  (void)bench::offscreenApplication();
  MessageBus bus;
  // The handler returns at once, leaving the cost of the bus and the thread change. It is
  // unregistered only after the last sender has been joined.
  const Endpoint target = bus.registerWindow([](const Message&) { return LRESULT{1}; });
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (int i = 1; i <= 10000; ++i) (void)bus.send(target, Message(WM_DOWNLOAD_STATUS, 5, i));
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    sender.join();
  }
  state.counters["events_per_second"] =
      benchmark::Counter(10000, benchmark::Counter::kIsIterationInvariantRate);
  bus.unregisterWindow(target);
}
BENCHMARK(BM_PeerBusSends10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: 10,000 bar updates on the UI thread.
void BM_PeerBarUpdates10000(benchmark::State& state) {
  (void)bench::offscreenApplication();
  QProgressBar bar;
  bar.setRange(0, 10000);
  bar.show();
  for (auto _ : state) {
    for (int i = 1; i <= 10000; ++i) {
      // With a range of 0 to 10,000 every step is a new value, and repaint() draws immediately,
      // where update() would let Qt merge several steps into one paint.
      bar.setValue(i);
      bar.repaint();
    }
    // Back to zero so that each round climbs through the same values; this one extra update is
    // timed too.
    bar.setValue(0);
  }
}
BENCHMARK(BM_PeerBarUpdates10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

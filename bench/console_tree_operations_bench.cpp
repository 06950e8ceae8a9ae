// The server tree's operations at scale, offscreen: a remote-installation batch of 100 targets
// against the fake information server answering at once (the console's time per target and the
// longest gap of the user-interface thread), a drag of 500 servers onto another domain at 0 and
// 1 ms per request and through the information server program, and the re-pairing of 2,000
// servers after a restore with one account applied to all at 1 ms per request. Peers in the
// same run: as many bare requests on the same connection to the same server.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "common/home_key_path.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/user_prompts.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/dialog_driver.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/tree_fixture.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "testing/qt_process_until.h"

namespace {

using namespace vg;
using namespace vg::console;
namespace testing = vg::console::testing;
using testing::whenDialog;

constexpr UINT kInstallNew = 32818;
constexpr UINT kRestore = 32822;
constexpr int kInstallTargets = 100;
constexpr int kDraggedServers = 500;
constexpr int kRepairDomains = 20;
constexpr int kRepairServersPerDomain = 100;

// Every box answers OK (Yes) without showing anything.
class QuietPrompts final : public UserPrompts {
 public:
  int messageBox(const QString&, const QString&, BoxIcon, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? IDYES : IDOK;
  }
};

template <typename T>
T* control(QWidget* parent, int id) {
  return parent ? parent->findChild<T*>(QString::number(id)) : nullptr;
}

// Everything posted so far handled (a marker posted last comes out last).
bool drain(MessageBus& bus) {
  bool marked = false;
  const Endpoint marker = bus.registerWindow([&marked](const Message&) {
    marked = true;
    return LRESULT{0};
  });
  const bool posted = bus.post(marker, Message(0x7FFF, 0, 0));
  const bool handled = posted && vg::testing::processUntil([&] { return marked; });
  bus.unregisterWindow(marker);
  return handled;
}

// The main window offscreen over a host root of its own, its shared connection to `address`.
struct Frame {
  vg::testing::TempHostRoot root;
  ConsoleState state;
  MessageBus bus;
  QuietPrompts prompts;
  ListBarImages images;
  std::unique_ptr<CommandChannel> channel;
  std::unique_ptr<MainWindow> window;

  Frame() {
    (void)bench::offscreenApplication();
    setProfileFile(root.path() / "ADMIN.INI");
    (void)state.events.create();
    UserPrompts::setCurrent(&prompts);
    images = loadListBarImages();
  }
  ~Frame() {
    window.reset();
    CommandChannel::setInstance(nullptr);
    state.switchServer({}, nullptr);
    UserPrompts::setCurrent(nullptr);
  }
  bool connect(const std::string& address, DWORD port) {
    auto socket = std::make_shared<CSendSocket>();
    if (socket->Initial(address, static_cast<int>(port), 600000) != 0) return false;
    state.switchServer({"IS", "is", address, port}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
    return true;
  }
  ServerTreeView& open(const std::vector<testing::FixtureDomain>& domains) {
    MainWindowServices services = MainWindowServices::defaults();
    services.startTreeRefresh = false;
    services.endProcess = [] {};
    window = std::make_unique<MainWindow>(state, bus, images, services);
    window->resize(1100, 720);
    window->show();
    (void)vg::testing::processUntil([&] { return window->isVisible(); });
    testing::loadFixture(window->tree()->treeModel(), domains);
    return *window->tree();
  }
};

testing::FixtureServer windowsServer(const std::string& name) {
  return {name, kServerTypeWindows, true, testing::sampleInformation(false, false, false)};
}

// `count` bare requests (code 0x1, the information server's ping) on the shared connection.
void pings(int count) {
  for (int index = 0; index < count; ++index) {
    DWORD result = 0;
    (void)IOCommand(0x1, nullptr, 0, nullptr, {}, {}, {}, {}, {}, &result, kTrue, kFalse, kFalse);
  }
}

// ---- Remote installation --------------------------------------------------------------------

// Install New on the domain of the source server "S1": 100 new names, one account applied to
// all, Start; timed from Start to the completion. Each round installs names of its own.
void BM_RemoteInstallBatch100(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  testing::FakeScanServers scans(fake);
  scans.add("S1");
  fake.setDomains({{"Sales", {"S1"}}});
  fake.on(protocol::CMD_GET_SERVER_INFO_EX, [](const testing::FakeRequest&) {
    return testing::FakeReply::answer(0, 0, std::vector<std::byte>(840));
  });
  if (!frame.connect(fake.address(), fake.port())) return state.SkipWithError("no connection");
  ServerTreeView& tree = frame.open({{"Sales", {windowsServer("S1")}}});
  tree.presence().windowsReachable = true;
  int round = 0;
  double longestGap = 0;
  for (auto _ : state) {
    QStringList names;
    for (int index = 0; index < kInstallTargets; ++index)
      names.append(QStringLiteral("T%1-%2").arg(round).arg(index));
    ++round;
    tree.ClearSelection();
    tree.selectNode(ServerTree::findTreeNode(tree.treeModel().tree().top(), "Sales", kKindDomain));
    whenDialog("215", [names](QDialog* dialog) {
      for (const QString& name : names) {
        control<QLineEdit>(dialog, 1244)->setText(name);
        control<QPushButton>(dialog, 1089)->click();
      }
      control<QPushButton>(dialog, IDOK)->click();
    });
    whenDialog("223", [](QDialog* dialog) {
      control<QLineEdit>(dialog, 1240)->setText(QStringLiteral("admin"));
      control<QLineEdit>(dialog, 1241)->setText(QStringLiteral("pw"));
      control<QCheckBox>(dialog, 1261)->setChecked(true);
      control<QPushButton>(dialog, IDOK)->click();
    });
    // Timed from Start: the worker's requests, the progress window and the completion.
    QElapsedTimer batch;
    whenDialog("226", [&batch](QDialog* dialog) {
      control<QCheckBox>(dialog, 1234)->setChecked(true);
      batch.start();
      control<QPushButton>(dialog, IDOK)->click();
    });
    const int before = fake.requestCount(protocol::CMD_REMOTE_INSTALL_VGLR);
    bench::UiLatencyProbe probe;
    frame.window->runCommand(kInstallNew);
    (void)drain(frame.bus);
    const bool done = batch.isValid() && vg::testing::processUntil([&] {
      return tree.remoteOperation() && !tree.remoteOperation()->active();
    });
    state.SetIterationTime(static_cast<double>(batch.nsecsElapsed()) / 1e9);
    longestGap = std::max(longestGap, static_cast<double>(probe.longestGapMs()));
    if (!done || fake.requestCount(protocol::CMD_REMOTE_INSTALL_VGLR) - before != kInstallTargets)
      return state.SkipWithError("the batch did not install every target");
  }
  state.counters["targets"] = kInstallTargets;
  state.counters["ms_per_target"] = benchmark::Counter(
      static_cast<double>(kInstallTargets) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["longest_ui_gap_ms"] = longestGap;
}
BENCHMARK(BM_RemoteInstallBatch100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Peer: 100 bare requests on the same connection to the same fake.
void BM_Peer100Pings(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  if (!frame.connect(fake.address(), fake.port())) return state.SkipWithError("no connection");
  for (auto _ : state) pings(kInstallTargets);
}
BENCHMARK(BM_Peer100Pings)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Drag and drop --------------------------------------------------------------------------

// A mouse event straight to the tree's viewport.
void mouse(ServerTreeView& tree, QEvent::Type type, const QPoint& position, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QWidget* viewport = tree.viewport();
  QMouseEvent event(type, QPointF(position), viewport->mapToGlobal(QPointF(position)), button,
                    buttons, Qt::NoModifier);
  QApplication::sendEvent(viewport, &event);
}

// The domain row `from` (holding every server) dragged onto the domain row `to`; the question
// answered Yes. Returns when the moves have ended.
void dragDomain(ServerTreeView& tree, const std::string& from, const std::string& to) {
  ServerNode* top = tree.treeModel().tree().top();
  ServerNode* source = ServerTree::findTreeNode(top, from, kKindDomain);
  ServerNode* target = ServerTree::findTreeNode(top, to, kKindDomain);
  if (!source || !target) return;
  const QPoint start = tree.visualRect(tree.treeModel().indexOf(source)).center();
  const QPoint end = tree.visualRect(tree.treeModel().indexOf(target)).center();
  tree.ClearSelection();
  tree.selectNode(source);
  mouse(tree, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  mouse(tree, QEvent::MouseMove, start + QPoint(0, 12), Qt::NoButton, Qt::LeftButton);
  mouse(tree, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  mouse(tree, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

std::vector<testing::FixtureDomain> dragFixture() {
  testing::FixtureDomain sales{"Sales", {}};
  for (int index = 0; index < kDraggedServers; ++index)
    sales.servers.push_back(windowsServer("SRV-" + std::to_string(index)));
  return {{"Lab", {}}, sales};
}

// Rounds drag the 500 servers from "Sales" to "Lab" and back; each round is one drag.
template <typename Count>
void dragRounds(benchmark::State& state, Frame& frame, ServerTreeView& tree, Count movedTo) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool forth = round++ % 2 == 0;
    const std::string from = forth ? "Sales" : "Lab", to = forth ? "Lab" : "Sales";
    tree.collapseAll();
    tree.expand(tree.treeModel().indexOf(tree.treeModel().tree().top()));
    state.ResumeTiming();
    dragDomain(tree, from, to);
    state.PauseTiming();
    (void)drain(frame.bus);
    if (movedTo(to) != kDraggedServers) return state.SkipWithError("servers not moved");
    state.ResumeTiming();
  }
  state.counters["requests"] = kDraggedServers;
}

void BM_Drag500Servers(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  fake.delay(protocol::CMD_MOVE_SERVER, static_cast<unsigned>(state.range(0)));
  std::vector<std::string> names;
  for (int index = 0; index < kDraggedServers; ++index) names.push_back("SRV-" + std::to_string(index));
  fake.setDomains({{"Lab", {}}, {"Sales", names}});
  if (!frame.connect(fake.address(), fake.port())) return state.SkipWithError("no connection");
  ServerTreeView& tree = frame.open(dragFixture());
  const int before = fake.requestCount(protocol::CMD_MOVE_SERVER);
  dragRounds(state, frame, tree, [&](const std::string& domain) {
    return static_cast<int>(fake.domains()[domain].size());
  });
  state.counters["requests_per_drag"] =
      static_cast<double>(fake.requestCount(protocol::CMD_MOVE_SERVER) - before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_Drag500Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same through the information server program: its store holds "Lab" and "Sales" with the
// 500 servers (written into the store's keys before it starts), and this process is its
// registered console (the moved servers' events come back to it).
void BM_Drag500ServersThroughInfoHub(benchmark::State& state) {
  Frame frame;
  const std::u16string store = std::u16string(common::kHomeKeyPath) + u"\\InformationServer\\";
  if (!platform::RegistryKey::create(platform::RootKey::LocalMachine, store + u"Lab"))
    return state.SkipWithError("the store's keys were not written");
  for (int index = 0; index < kDraggedServers; ++index) {
    const std::u16string key = store + u"Sales\\SRV-" + platform::toUtf16(std::to_string(index)) + u"-0";
    if (!platform::RegistryKey::create(platform::RootKey::LocalMachine, key))
      return state.SkipWithError("the store's keys were not written");
  }
  testing::InfoHubScanHost host(frame.root.path(), frame.state, frame.bus);
  if (const std::string failed = host.start(); !failed.empty())
    return state.SkipWithError(failed.c_str());
  if (!frame.connect(testing::InfoHubScanHost::kAddress, host.hubPort()))
    return state.SkipWithError("no connection");
  ServerTreeView& tree = frame.open(dragFixture());
  dragRounds(state, frame, tree, [](const std::string& domain) {
    nodelink::structServerName record{};
    std::memcpy(record.szServerName, domain.data(), domain.size());
    DWORD count = 0, result = 0;
    (void)IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count,
                    {&record, static_cast<DWORD>(sizeof(record))}, {}, {}, {}, {}, &result, kTrue,
                    kFalse, kFalse);
    return static_cast<int>(count);
  });
}
BENCHMARK(BM_Drag500ServersThroughInfoHub)->Unit(benchmark::kMillisecond)->Iterations(4);

// Peer: 500 bare requests on the same connection to the same fake (0 and 1 ms each).
void BM_Peer500Pings(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  fake.delay(0x1, static_cast<unsigned>(state.range(0)));
  if (!frame.connect(fake.address(), fake.port())) return state.SkipWithError("no connection");
  for (auto _ : state) pings(kDraggedServers);
}
BENCHMARK(BM_Peer500Pings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// Peer: 500 bare requests to the information server program.
void BM_Peer500PingsThroughInfoHub(benchmark::State& state) {
  Frame frame;
  testing::InfoHubScanHost host(frame.root.path(), frame.state, frame.bus);
  if (const std::string failed = host.start(); !failed.empty())
    return state.SkipWithError(failed.c_str());
  if (!frame.connect(testing::InfoHubScanHost::kAddress, host.hubPort()))
    return state.SkipWithError("no connection");
  for (auto _ : state) pings(kDraggedServers);
}
BENCHMARK(BM_Peer500PingsThroughInfoHub)->Unit(benchmark::kMillisecond)->Iterations(4);

// ---- Re-pairing -----------------------------------------------------------------------------

// A restore, then the re-pairing of 2,000 servers (20 domains of 100) with one account applied
// to all, each add answered after 1 ms.
void BM_Repair2000Servers(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  std::map<std::string, std::vector<std::string>> domains;
  for (int domain = 0; domain < kRepairDomains; ++domain)
    for (int index = 0; index < kRepairServersPerDomain; ++index)
      domains["D" + std::to_string(domain)].push_back("R-" + std::to_string(domain) + "-" +
                                                      std::to_string(index));
  fake.setDomains(domains);
  fake.delay(protocol::CMD_ADD_SERVER_EX, 1);
  if (!frame.connect(fake.address(), fake.port())) return state.SkipWithError("no connection");
  ServerTreeView& tree = frame.open({});
  for (auto _ : state) {
    const int before = fake.requestCount(protocol::CMD_ADD_SERVER_EX);
    whenDialog("11168", [](QDialog* dialog) {
      control<QLineEdit>(dialog, 1197)->setText(QStringLiteral("\\\\127.0.0.1\\backup"));
      control<QLineEdit>(dialog, 1199)->setText(QStringLiteral("backupuser"));
      control<QLineEdit>(dialog, 1084)->setText(QStringLiteral("pw"));
      control<QPushButton>(dialog, IDOK)->click();
    });
    whenDialog("11209", [](QDialog* dialog) {
      control<QLineEdit>(dialog, 1007)->setText(QStringLiteral("admin"));
      control<QLineEdit>(dialog, 1005)->setText(QStringLiteral("pw"));
      control<QCheckBox>(dialog, 1363)->setChecked(true);
      control<QPushButton>(dialog, IDOK)->click();
    });
    tree.ClearSelection();
    QElapsedTimer clock;
    clock.start();
    frame.window->runCommand(kRestore);
    (void)drain(frame.bus);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    if (fake.requestCount(protocol::CMD_ADD_SERVER_EX) - before !=
        kRepairDomains * kRepairServersPerDomain)
      return state.SkipWithError("not every server was paired again");
  }
  state.counters["servers"] = kRepairDomains * kRepairServersPerDomain;
}
BENCHMARK(BM_Repair2000Servers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Peer: 2,000 bare requests answered after 1 ms each on the same connection.
void BM_Peer2000Pings(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  fake.delay(0x1, 1);
  if (!frame.connect(fake.address(), fake.port())) return state.SkipWithError("no connection");
  for (auto _ : state) pings(kRepairDomains * kRepairServersPerDomain);
}
BENCHMARK(BM_Peer2000Pings)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The server tree at 2,000 servers (50 domains, a tenth not answering), offscreen: filling the
// model from information replies, the main window's first paint with every status column, the
// selection collection over the whole tree, and the cell texts formatted per paint. Peers in the
// same run: a QStandardItemModel filled and painted with the same rows, and a plain copy of the
// 2,000 name records.
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <QListWidget>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/offscreen_application.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/bus/message_bus.h"
#include "console/frame/panes.h"
#include "console/state/console_state.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/profile.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/domain_dialogs.h"
#include "console/tree/node_images.h"
#include "console/tree/server_selection.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_settings.h"
#include "console/tests/infohub_scan_host.h"
#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace {

using namespace vg::console;

constexpr int kDomains = 50;
constexpr int kServersPerDomain = 40;
const std::vector<vg::DWORD> kAllColumns = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

QApplication& application() { return vg::bench::offscreenApplication(); }

const std::vector<testing::FixtureDomain>& fixture() {
  static const auto domains = testing::makeFixture(kDomains, kServersPerDomain);
  return domains;
}

// The peer's rows: the same tree (text, image and eleven cell texts per server).
void fillStandardModel(QStandardItemModel& model) {
  model.setColumnCount(12);
  QStandardItem* top = new QStandardItem(nodeImage(0), QStringLiteral("Vigilor (IS)"));
  model.appendRow(top);
  for (const auto& domain : fixture()) {
    auto* domainItem = new QStandardItem(nodeImage(1), QString::fromStdString(domain.name));
    top->appendRow(domainItem);
    for (const auto& server : domain.servers) {
      QList<QStandardItem*> row;
      row.append(new QStandardItem(nodeImage(3), QString::fromStdString(server.name)));
      for (int column = 0; column < 11; ++column)
        row.append(new QStandardItem(QString::fromLatin1(server.info.Prog)));
      domainItem->appendRow(row);
    }
  }
}

struct Frame {
  vg::testing::TempHostRoot root;
  ConsoleState state;
  MessageBus bus;
  ListBarImages images;
  std::unique_ptr<MainWindow> window;

  Frame() {
    application();
    setProfileFile(root.path() / "ADMIN.INI");
    (void)state.events.create();
    images = loadListBarImages();
    MainWindowServices services = MainWindowServices::defaults();
    services.startTreeRefresh = false;
    window = std::make_unique<MainWindow>(state, bus, images, services);
    window->resize(1280, 800);
  }
};

void BM_TreeModelFill(benchmark::State& state) {
  application();
  for (auto _ : state) {
    ServerTreeModel model;
    model.setShownColumns(kAllColumns);
    testing::loadFixture(model, fixture());
    benchmark::DoNotOptimize(model.tree().records().size());
  }
  state.counters["servers"] = kDomains * kServersPerDomain;
}
BENCHMARK(BM_TreeModelFill)->Unit(benchmark::kMillisecond);

// Peer: the same rows (text, image and eleven cell texts each) in a QStandardItemModel.
void BM_StandardItemModelFill(benchmark::State& state) {
  application();
  for (auto _ : state) {
    QStandardItemModel model;
    fillStandardModel(model);
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(BM_StandardItemModelFill)->Unit(benchmark::kMillisecond);

// Fill plus the first offscreen paint of the whole main window, every column shown and every
// domain open; the cells formatted per paint against the visible rows x columns.
void BM_FrameFillAndFirstPaint(benchmark::State& state) {
  double cells = 0, visibleCells = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto frame = std::make_unique<Frame>();
    ServerTreeView& tree = *frame->window->tree();
    frame->window->paneSplitter()->setSizes({900, 200});
    state.ResumeTiming();
    tree.treeModel().setShownColumns(kAllColumns);
    testing::loadFixture(tree.treeModel(), fixture());
    tree.expandAll();
    tree.treeModel().resetCellsFormatted();
    const QPixmap picture = frame->window->grab();
    benchmark::DoNotOptimize(picture.width());
    state.PauseTiming();
    cells = static_cast<double>(tree.treeModel().cellsFormatted());
    const int rowHeight = tree.sizeHintForRow(0) > 0 ? tree.sizeHintForRow(0) : 1;
    visibleCells = (tree.viewport()->height() / rowHeight + 1) * 11.0;
    frame.reset();
    state.ResumeTiming();
  }
  state.counters["cells_formatted_per_paint"] = cells;
  state.counters["visible_cells"] = visibleCells;
}
BENCHMARK(BM_FrameFillAndFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Peer: a bare QTreeView over the filled QStandardItemModel, painted once.
void BM_StandardTreeFirstPaint(benchmark::State& state) {
  application();
  QStandardItemModel model;
  fillStandardModel(model);
  for (auto _ : state) {
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(900, 700);
    view.expandAll();
    const QPixmap picture = view.grab();
    benchmark::DoNotOptimize(picture.width());
  }
}
BENCHMARK(BM_StandardTreeFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// GetSelectedServers with the information server selected (the whole tree).
void BM_CollectWholeTree(benchmark::State& state) {
  application();
  ServerTreeModel model;
  testing::loadFixture(model, fixture());
  std::vector<ServerNode*> selected{model.tree().top()};
  int count = 0;
  for (auto _ : state) {
    std::vector<vg::nodelink::structServerName> out;
    SelectionFlags flags;
    count = collectSelectedServers(selected, out, flags);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["servers_collected"] = count;
}
BENCHMARK(BM_CollectWholeTree)->Unit(benchmark::kMicrosecond);

// Peer: copying the 2,000 name records out of a flat array.
void BM_CopyNameRecords(benchmark::State& state) {
  std::vector<vg::nodelink::structServerName> names(kDomains * kServersPerDomain);
  for (auto _ : state) {
    std::vector<vg::nodelink::structServerName> out;
    for (const auto& name : names) out.push_back(name);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CopyNameRecords)->Unit(benchmark::kMicrosecond);

// Find Server for the last server of the tree (the whole walk), letter case aside.
void BM_FindServer(benchmark::State& state) {
  application();
  ServerTreeModel model;
  testing::loadFixture(model, fixture());
  const std::string last = fixture().back().servers.back().name;
  for (auto _ : state) benchmark::DoNotOptimize(model.tree().findServer(last));
}
BENCHMARK(BM_FindServer)->Unit(benchmark::kMicrosecond);

// Peer: std::find over the 2,000 names in a flat vector (exact match).
void BM_FindNameInVector(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& domain : fixture())
    for (const auto& server : domain.servers) names.push_back(server.name);
  const std::string last = names.back();
  for (auto _ : state) benchmark::DoNotOptimize(std::find(names.begin(), names.end(), last));
}
BENCHMARK(BM_FindNameInVector)->Unit(benchmark::kMicrosecond);

constexpr int kFilterDomains = 5000;

std::vector<testing::FixtureDomain> filterFixture() {
  std::vector<testing::FixtureDomain> domains;
  for (int index = 0; index < kFilterDomains; ++index)
    domains.push_back({"Domain-" + std::to_string(100000 + index), {}});
  return domains;
}

// "Domain Filter" filled from a tree of 5,000 domains, half of them filtered already.
void BM_DomainFilterFill(benchmark::State& state) {
  application();
  ServerTreeModel model;
  const auto domains = filterFixture();
  testing::loadFixture(model, domains);
  std::vector<std::string> filter;
  for (int index = 0; index < kFilterDomains; index += 2) filter.push_back(domains[index].name);
  for (auto _ : state) {
    CVGDomainFilter dialog(model.tree().top(), filter);
    benchmark::DoNotOptimize(dialog.filtered().size());
  }
}
BENCHMARK(BM_DomainFilterFill)->Unit(benchmark::kMillisecond);

// Peer: two QListWidgets given the same 5,000 names.
void BM_TwoListWidgetsFill(benchmark::State& state) {
  application();
  QStringList names;
  for (const auto& domain : filterFixture()) names.append(QString::fromStdString(domain.name));
  for (auto _ : state) {
    QListWidget available, filtered;
    available.addItems(names.mid(0, kFilterDomains / 2));
    filtered.addItems(names.mid(kFilterDomains / 2));
    benchmark::DoNotOptimize(available.count());
  }
}
BENCHMARK(BM_TwoListWidgetsFill)->Unit(benchmark::kMillisecond);

// OK of "Domain Filter" with 5,000 filtered names: the old keys emptied, the names packed and
// written to ADMIN.INI.
void BM_DomainFilterSave(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  setProfileFile(root.path() / "ADMIN.INI");
  std::vector<std::string> names;
  for (const auto& domain : filterFixture()) names.push_back(domain.name);
  std::size_t keys = 0;
  for (auto _ : state) {
    if (!saveDomainFilter(names)) state.SkipWithError("ADMIN.INI not written");
    keys = packDomainFilter(names).size();
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_DomainFilterSave)->Unit(benchmark::kMillisecond);

// Peer: the same packed texts written as one file with std::ofstream.
void BM_PackedTextsWrittenPlainly(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  std::vector<std::string> names;
  for (const auto& domain : filterFixture()) names.push_back(domain.name);
  for (auto _ : state) {
    const auto texts = packDomainFilter(names);
    std::ofstream out(root.path() / "plain.ini", std::ios::trunc);
    out << "[Domain Filter]\n";
    for (std::size_t index = 0; index < texts.size(); ++index)
      out << "Domain" << index << "=" << texts[index] << "\n";
  }
}
BENCHMARK(BM_PackedTextsWrittenPlainly)->Unit(benchmark::kMillisecond);

// Creating a domain and moving 200 servers into it (one create and 200 move requests on the
// shared connection) against the fake information server answering each request after 0 or
// 1 ms.
void BM_CreateDomainMove200(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  const auto delay = static_cast<unsigned>(state.range(0));
  for (vg::DWORD code : {vg::protocol::CMD_CREATE_DOMAIN, vg::protocol::CMD_MOVE_SERVER})
    fake.delay(code, delay);
  auto socket = std::make_shared<CSendSocket>();
  (void)socket->Initial(fake.address(), static_cast<int>(fake.port()), 600000);
  frame.state.switchServer({"IS", "is", fake.address(), fake.port()}, socket);
  CommandChannel channel(frame.state, nullptr);
  CommandChannel::setInstance(&channel);
  testing::FixtureDomain sales{"Sales", {}};
  std::vector<std::string> names;
  std::vector<std::pair<std::string, vg::BYTE>> chosen;
  for (int index = 0; index < 200; ++index) {
    const std::string name = "SRV-" + std::to_string(index);
    sales.servers.push_back({name, kServerTypeWindows, true,
                             testing::sampleInformation(false, false, false)});
    names.push_back(name);
    chosen.emplace_back(name, kServerTypeWindows);
  }
  ServerTreeView& tree = *frame.window->tree();
  testing::loadFixture(tree.treeModel(), {sales});
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fake.setDomains({{"Sales", names}});
    const std::string domain = "Wing" + std::to_string(round++);
    state.ResumeTiming();
    if (!tree.createDomain(domain, chosen)) state.SkipWithError("the domain was not created");
    state.PauseTiming();
    if (fake.domains()[domain].size() != 200) state.SkipWithError("servers not moved");
    state.ResumeTiming();
  }
  CommandChannel::setInstance(nullptr);
  frame.state.switchServer({}, nullptr);
  state.counters["requests"] = 201;
}
BENCHMARK(BM_CreateDomainMove200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same through the information server program: its store holds "Sales" with the 200
// servers (written straight into the store's keys before it starts: adding them by command
// would test each one first), and this process is its registered console.
void BM_CreateDomainMove200ThroughInfoHub(benchmark::State& state) {
  Frame frame;
  testing::FixtureDomain sales{"Sales", {}};
  std::vector<std::pair<std::string, vg::BYTE>> chosen;
  for (int index = 0; index < 200; ++index) {
    const std::string name = "SRV-" + std::to_string(index);
    sales.servers.push_back({name, kServerTypeWindows, true,
                             testing::sampleInformation(false, false, false)});
    chosen.emplace_back(name, kServerTypeWindows);
    const std::u16string key = std::u16string(vg::common::kHomeKeyPath) +
                               u"\\InformationServer\\Sales\\" + vg::platform::toUtf16(name) +
                               u"-0";
    if (!vg::platform::RegistryKey::create(vg::platform::RootKey::LocalMachine, key))
      return state.SkipWithError("the store's keys were not written");
  }
  testing::InfoHubScanHost host(frame.root.path(), frame.state, frame.bus);
  if (const std::string failed = host.start(); !failed.empty())
    return state.SkipWithError(failed.c_str());
  auto socket = std::make_shared<CSendSocket>();
  (void)socket->Initial(testing::InfoHubScanHost::kAddress, static_cast<int>(host.hubPort()),
                        600000);
  frame.state.switchServer(
      {"IS-HUB", "is-hub", testing::InfoHubScanHost::kAddress, host.hubPort()}, socket);
  CommandChannel channel(frame.state, nullptr);
  CommandChannel::setInstance(&channel);
  ServerTreeView& tree = *frame.window->tree();
  testing::loadFixture(tree.treeModel(), {sales});
  int round = 0;
  for (auto _ : state) {
    const std::string domain = "Wing" + std::to_string(round++);
    if (!tree.createDomain(domain, chosen)) state.SkipWithError("the domain was not created");
    state.PauseTiming();
    vg::nodelink::structServerName record{};
    std::memcpy(record.szServerName, domain.data(), domain.size());
    vg::DWORD count = 0, result = 0;
    (void)IOCommand(vg::protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count,
                    {&record, static_cast<vg::DWORD>(sizeof(record))}, {}, {}, {}, {}, &result,
                    vg::kTrue, vg::kFalse, vg::kFalse);
    if (count != 200) state.SkipWithError("servers not moved");
    // Where the moved servers' events would put them: the next round moves them on from here.
    ServerTree& model = tree.treeModel().tree();
    ServerNode* target = ServerTree::findTreeNode(model.top(), domain, kKindDomain);
    for (const auto& server : chosen)
      if (ServerNode* node = ServerTree::findTreeNode(model.top(), server.first, kKindServer))
        if (target) tree.treeModel().moveNode(*node, *target);
    state.ResumeTiming();
  }
  CommandChannel::setInstance(nullptr);
  frame.state.switchServer({}, nullptr);
  state.counters["requests"] = 201;
}
BENCHMARK(BM_CreateDomainMove200ThroughInfoHub)->Unit(benchmark::kMillisecond)->Iterations(5);

// Peer: 201 pings on the same connection to the same fake (the request round trips alone).
void BM_Peer201Pings(benchmark::State& state) {
  Frame frame;
  testing::FakeInfoServer fake;
  fake.delay(0x1, static_cast<unsigned>(state.range(0)));
  auto socket = std::make_shared<CSendSocket>();
  (void)socket->Initial(fake.address(), static_cast<int>(fake.port()), 600000);
  frame.state.switchServer({"IS", "is", fake.address(), fake.port()}, socket);
  CommandChannel channel(frame.state, nullptr);
  CommandChannel::setInstance(&channel);
  for (auto _ : state)
    for (int index = 0; index < 201; ++index) {
      vg::DWORD result = 0;
      (void)IOCommand(0x1, nullptr, 0, nullptr, {}, {}, {}, {}, {}, &result, vg::kTrue, vg::kFalse,
                      vg::kFalse);
    }
  CommandChannel::setInstance(nullptr);
  frame.state.switchServer({}, nullptr);
}
BENCHMARK(BM_Peer201Pings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

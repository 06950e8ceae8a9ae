// The server tree at 2,000 servers (50 domains, a tenth not answering), offscreen: filling the
// model from information replies, the main window's first paint with every status column, the
// selection collection over the whole tree, and the cell texts formatted per paint. Peers in the
// same run: a QStandardItemModel filled and painted with the same rows, and a plain copy of the
// 2,000 name records.
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/offscreen_application.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/bus/message_bus.h"
#include "console/frame/panes.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/node_images.h"
#include "console/tree/server_selection.h"
#include "console/tree/server_tree_view.h"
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

}  // namespace

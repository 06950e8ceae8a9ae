// The report list offscreen: painting 10,000 rows of six columns with markup, scrolled through a
// page at a time, beside the same model in a plain QTreeView with Qt's default delegate in the
// same run; and a column move on a 10,000-row list (the worker's order, then the model changed
// on the UI thread), with the UI thread's longest gap meanwhile.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "console/lists/record_list.h"
#include "console/lists/record_list_model.h"
#include "console/lists/report_list.h"

namespace {

using namespace vg::console;

constexpr int kRows = 10000;
using Row = std::array<QString, 6>;

class TextRows final : public RecordListModel<Row> {
 public:
  using RecordListModel::RecordListModel;

 protected:
  QString cellText(const Row& row, int column) const override { return row[static_cast<std::size_t>(column)]; }
  QVariant image(const Row&) const override { return {}; }
  bool sortsBefore(const Row& a, const Row& b, int column, bool ascending) const override {
    const auto& x = a[static_cast<std::size_t>(column)];
    const auto& y = b[static_cast<std::size_t>(column)];
    return ascending ? x < y : y < x;
  }
};

// Six columns as a scan-results list shows them: a server, a virus name in maroon, a path, a
// bold result, a date and a count.
std::unique_ptr<TextRows> makeRows() {
  auto model = std::make_unique<TextRows>();
  model->setColumns({"Server", "Virus", "Path", "Result", "Date", "Count"}, {0, 1, 2, 3, 4, 5});
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i)
    rows.push_back({QStringLiteral("SERVER%1").arg(i % 50), QStringLiteral("\nRVirus.Test.%1").arg(i % 97),
                    QStringLiteral("/srv/data/folder%1/file%2.doc").arg(i % 300).arg(i),
                    i % 3 == 0 ? QStringLiteral("\rBCleaned") : QStringLiteral("\nGQuarantined"),
                    QStringLiteral("2024-03-%1 12:%2").arg(1 + i % 28).arg(i % 60, 2, 10, QLatin1Char('0')),
                    QString::number(i)});
  model->append(std::move(rows));
  return model;
}

// Paints every page of the list: scrolled a page at a time, the viewport drawn into a pixmap.
void paintAllPages(QTreeView& view) {
  QScrollBar* bar = view.verticalScrollBar();
  QPixmap target(view.viewport()->size());
  bar->setValue(0);
  for (;;) {
    view.viewport()->render(&target);
    if (bar->value() >= bar->maximum()) break;
    bar->setValue(bar->value() + bar->pageStep());
  }
}

void showList(QTreeView& view) {
  view.resize(900, 600);
  for (int c = 0; c < 6; ++c) view.setColumnWidth(c, 140);
  view.show();
  QApplication::processEvents();
}

void BM_PaintReportList10000Rows(benchmark::State& state) {
  (void)vg::bench::offscreenApplication();
  auto model = makeRows();
  std::unique_ptr<CListCtrlSL> list(makeRecordList(nullptr, 1001, model.get()));
  showList(*list);
  for (auto _ : state) paintAllPages(*list);
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_PaintReportList10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same model in a plain QTreeView with Qt's default delegate.
void BM_PeerPlainTreeView10000Rows(benchmark::State& state) {
  (void)vg::bench::offscreenApplication();
  auto model = makeRows();
  QTreeView view;
  view.setRootIsDecorated(false);
  view.setUniformRowHeights(true);
  view.setModel(model.get());
  showList(view);
  for (auto _ : state) paintAllPages(view);
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_PeerPlainTreeView10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// A column move on 10,000 rows as a header drag asks it (column 0 to the far right, then back):
// from the request to the model changed on the UI thread.
void BM_ColumnMove10000Rows(benchmark::State& state) {
  (void)vg::bench::offscreenApplication();
  auto model = makeRows();
  std::unique_ptr<CListCtrlSL> list(makeRecordList(nullptr, 1001, model.get()));
  showList(*list);
  double worstGap = 0;
  int moves = 0;
  for (auto _ : state) {
    QEventLoop loop;
    const auto connection = QObject::connect(list.get(), &CListCtrlSL::columnMoved, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a guard against a lost move
    const int from = moves % 2 == 0 ? 0 : 5;
    const int to = moves % 2 == 0 ? 6 : 0;
    worstGap = std::max(worstGap, vg::bench::longestUiGap([&] {
                          list->dragHeader()->m_pfnMoveColumn(from, to);
                          loop.exec();
                        }));
    QObject::disconnect(connection);
    ++moves;
  }
  state.counters["uiGapMs"] = worstGap;
  state.counters["order0"] = model->order().front();
}
BENCHMARK(BM_ColumnMove10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

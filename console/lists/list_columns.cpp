// Report-list columns on QTreeWidget.
#include "console/lists/list_columns.h"

#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>

#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Report lists are flat: no root decoration, one header.
void prepare(QTreeWidget* list) {
  // A new tree widget starts with one default column: that one is no column of the list.
  if (!list->property("vgReportList").toBool()) {
    list->setColumnCount(0);
    // The mark stays on the widget, so a later call keeps the columns already there and
    // InsertOrderedColumns adds after them.
    list->setProperty("vgReportList", true);
  }
  list->setRootIsDecorated(false);
  // A stretched last section would override the width InsertListColumns works out for it.
  list->header()->setStretchLastSection(false);
  list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void addColumn(QTreeWidget* list, const QString& name, int width) {
  const int column = list->columnCount();
  // The count grows first so that the column exists when its caption and width are set.
  list->setColumnCount(column + 1);
  QTreeWidgetItem* header = list->headerItem();
  header->setText(column, name);
  header->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
  list->setColumnWidth(column, width);
}

}  // namespace

int LoadColumnNames(UINT stringId, QStringList& names) {
  names.clear();
  const QString text = resString(stringId);
  // Splitting an empty string would give one empty name, and so a count of 1.
  if (text.isEmpty()) return 0;
  names = text.split(QLatin1Char(','));
  return static_cast<int>(names.size());
}

int InsertListColumns(QTreeWidget* list, UINT stringId, QStringList* names,
                      const std::vector<int>* widths) {
  if (!list || stringId == 0) return 0;
  return InsertListColumns(list, resString(stringId), names, widths);
}

int InsertListColumns(QTreeWidget* list, const QString& columnNames, QStringList* names,
                      const std::vector<int>* widths) {
  if (!list || columnNames.isEmpty()) return 0;
  const QStringList loaded = columnNames.split(QLatin1Char(','));
  prepare(list);
  // Unlike InsertOrderedColumns, this replaces the columns the list already has.
  list->setColumnCount(0);
  int used = 0;
  for (int i = 0; i < loaded.size(); ++i) {
    int width = widths && i < static_cast<int>(widths->size()) ? (*widths)[i] : kDefaultColumnWidth;
    // On a list 400 wide with two default columns, the first uses 102, which leaves 298, so the
    // last becomes 296 wide.
    if (i == loaded.size() - 1) {
      const int remaining = list->width() - used;
      if (width + 2 < remaining) width = remaining - 2;
    }
    addColumn(list, loaded[i], width);
    used += width + 2;
  }
  if (names) names->append(loaded);
  return static_cast<int>(loaded.size());
}

int InsertOrderedColumns(QTreeWidget* list, const std::vector<BYTE>& order,
                         const QStringList& names, const std::vector<int>& widths) {
  if (!list || static_cast<qsizetype>(order.size()) != names.size()) return 0;
  prepare(list);
  int inserted = 0;
  for (std::size_t position = 0; position < order.size(); ++position) {
    const int index = order[position];
    // Widths go by the position in `order`, so skipping an index leaves the later columns with
    // their own widths.
    if (index >= names.size()) continue;
    const int width = position < widths.size() ? widths[position] : kDefaultColumnWidth;
    addColumn(list, names[index], width);
    ++inserted;
  }
  return inserted;
}

void InsertListItem(QTreeWidget* list, int index, int count, const QStringList& texts,
                    int imageIndex) {
  if (!list || texts.isEmpty()) return;
  auto* item = new QTreeWidgetItem();
  // The first text is set even for a count of 0, and columns never outnumber texts: count 5 with 3
  // texts fills 3.
  const int columns = std::min<int>(std::max(count, 1), static_cast<int>(texts.size()));
  for (int column = 0; column < columns; ++column) item->setText(column, texts[column]);
  if (imageIndex >= 0) item->setData(0, Qt::UserRole, imageIndex);
  // A negative index puts the row first, one past the end puts it last.
  list->insertTopLevelItem(std::clamp(index, 0, list->topLevelItemCount()), item);
}

void SelectAdjacentItem(QTreeView* list, bool next) {
  QAbstractItemModel* model = list ? list->model() : nullptr;
  const int rows = model ? model->rowCount() : 0;
  if (rows == 0) return;
  const QModelIndex current = list->currentIndex();
  // Without a current row the step starts from row 0, so with several rows "next" selects row 1
  // and "previous" the last.
  int row = current.isValid() ? current.row() : 0;
  // Adding `rows` keeps the step back from going negative: with 5 rows, row 0 gives (0 + 5 - 1) %
  // 5 = 4.
  row = next ? (row + 1) % rows : (row + rows - 1) % rows;
  list->clearSelection();
  list->setCurrentIndex(model->index(row, 0));
  // Selects the entire row explicitly, whatever setCurrentIndex selected by the view's own
  // settings.
  list->selectionModel()->select(model->index(row, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace vg::console

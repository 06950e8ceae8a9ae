// The views' record lists.
#include "console/lists/record_list.h"

#include <QHeaderView>
#include <QTreeView>

#include <vector>

#include "console/lists/header_settings.h"
#include "console/lists/record_list_model.h"
#include "console/resources/resource_strings.h"

namespace vg::console {

QTreeView* makeRecordList(QWidget* parent, int id, ColumnListModel* model) {
  auto* list = new QTreeView(parent);
  list->setObjectName(QString::number(id));
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAllColumnsShowFocus(true);
  list->setModel(model);
  list->header()->setSectionsClickable(true);
  list->header()->setSortIndicatorShown(true);
  list->header()->setSortIndicator(-1, Qt::AscendingOrder);  // unsorted until a click
  return list;
}

void loadRecordListColumns(QTreeView* list, ColumnListModel& model, const RecordListKeys& keys,
                           UINT namesId) {
  std::vector<BYTE> order;
  LoadHeaderDisplay(keys.section, keys.headerDisplay, keys.columnCount, true, order);
  QStringList names;
  for (const QString& name : resString(namesId).split(QLatin1Char(','))) names << name.trimmed();
  model.setColumns(names, order);
  std::vector<int> widths;
  LoadHeaderWidthList(keys.section, keys.widthList, keys.columnCount, true, 80, widths);
  for (std::size_t i = 0; i < widths.size(); ++i)
    list->setColumnWidth(static_cast<int>(i), widths[i]);
}

void saveRecordListColumns(const QTreeView* list, const ColumnListModel& model,
                           const RecordListKeys& keys) {
  std::vector<int> widths;
  for (int i = 0; i < model.columnCount(); ++i) widths.push_back(list->columnWidth(i));
  (void)SaveHeaderWidthList(keys.section, keys.widthList, widths);
  (void)SaveHeaderDisplay(keys.section, keys.headerDisplay, model.order());
}

void ListSort::byClick(QTreeView* list, ColumnListModel& model, int position) {
  m_ascending = position == m_position ? !m_ascending : true;
  m_position = position;
  list->header()->setSortIndicator(position,
                                   m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  model.sortByPosition(position, m_ascending);
}

void ListSort::again(ColumnListModel& model) const {
  if (m_position >= 0) model.sortByPosition(m_position, m_ascending);
}

}  // namespace vg::console

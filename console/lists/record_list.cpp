// The views' record lists.
#include "console/lists/record_list.h"

#include <QHeaderView>
#include <QTreeView>

#include <vector>

#include "console/lists/header_settings.h"
#include "console/lists/record_list_model.h"
#include "console/lists/report_list.h"
#include "console/resources/resource_strings.h"

namespace vg::console {

// Builds the views' report lists and carries their column order and widths between the profile,
// the model and the list. The model holds its columns in displayed order, so a position on the
// header is also a section number in the view. The model must be attached before the columns are
// loaded, because the widths are set on its sections. ListSort remembers the last position and
// direction, and can repeat that sort once new rows have arrived.
CListCtrlSL* makeRecordList(QWidget* parent, int id, ColumnListModel* model) {
  auto* list = new CListCtrlSL(parent);
  list->setObjectName(QString::number(id));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setModel(model);
  return list;
}

CDragHeaderCtrl* recordListHeader(QTreeView* list) {
  return list != nullptr ? qobject_cast<CDragHeaderCtrl*>(list->header()) : nullptr;
}

void loadRecordListColumns(QTreeView* list, ColumnListModel& model, const RecordListKeys& keys,
                           UINT namesId) {
  std::vector<BYTE> order;
  LoadHeaderDisplay(keys.section, keys.headerDisplay, keys.columnCount, true, order);
  QStringList names;
  for (const QString& name : resString(namesId).split(QLatin1Char(','))) names << name.trimmed();
  // The reset creates the sections, so it has to come before the widths below.
  model.setColumns(names, order);
  std::vector<int> widths;
  LoadHeaderWidthList(keys.section, keys.widthList, keys.columnCount, true, 80, widths);
  for (std::size_t i = 0; i < widths.size(); ++i)
    list->setColumnWidth(static_cast<int>(i), widths[i]);
}

void saveRecordListColumns(const QTreeView* list, const ColumnListModel& model,
                           const RecordListKeys& keys) {
  std::vector<int> widths;
  // Read by position, the order in which order() lists the columns, so the two saved values match
  // entry for entry.
  for (int i = 0; i < model.columnCount(); ++i) widths.push_back(list->columnWidth(i));
  (void)SaveHeaderWidthList(keys.section, keys.widthList, widths);
  (void)SaveHeaderDisplay(keys.section, keys.headerDisplay, model.order());
}

void ListSort::byClick(QTreeView* list, ColumnListModel& model, int position) {
  // Two clicks on position 2 sort ascending, then descending; a click on position 5 starts
  // ascending again.
  m_ascending = position == m_position ? !m_ascending : true;
  m_position = position;
  if (CDragHeaderCtrl* header = recordListHeader(list))
    header->showSort(position, m_ascending);
  else
    list->header()->setSortIndicator(position,
                                     m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  model.sortByPosition(position, m_ascending);
}

void ListSort::byHeader(QTreeView* list, ColumnListModel& model, int position, bool ascending) {
  m_ascending = ascending;
  m_position = position;
  if (CDragHeaderCtrl* header = recordListHeader(list)) header->showSort(position, ascending);
  model.sortByPosition(position, m_ascending);
}

void ListSort::again(ColumnListModel& model) const {
  if (m_position >= 0) model.sortByPosition(m_position, m_ascending);
}

}  // namespace vg::console

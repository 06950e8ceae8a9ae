// The views' record lists.
#include "console/lists/record_list.h"

#include <QHeaderView>
#include <QTreeView>

#include "console/lists/record_list_model.h"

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

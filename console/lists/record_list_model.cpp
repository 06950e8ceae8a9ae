// The columns of the views' record list models.
#include "console/lists/record_list_model.h"

namespace vg::console {

// Keeps the column names and the order they are shown in, and answers Qt's column queries from
// them. A position is a place on the screen, a column an index into the names: with order 2, 0, 1,
// position 0 shows column 2.
void ColumnListModel::setColumns(const QStringList& names, const std::vector<BYTE>& order) {
  beginResetModel();
  m_names = names;
  m_order = order;
  endResetModel();
}

void ColumnListModel::setOrder(const std::vector<BYTE>& order) {
  // Another length would change the column count, which takes a model reset and not just the
  // change signals sent here.
  if (order.size() != m_order.size()) return;
  m_order = order;
  const int columns = static_cast<int>(m_order.size());
  emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columns - 1));
}

int ColumnListModel::columnAt(int position) const {
  if (position < 0 || position >= static_cast<int>(m_order.size())) return 0;
  return m_order[static_cast<std::size_t>(position)];
}

int ColumnListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

QVariant ColumnListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const int column = columnAt(section);
  return column < m_names.size() ? m_names[column] : QVariant();
}

}  // namespace vg::console

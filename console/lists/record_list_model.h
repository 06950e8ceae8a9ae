// The views' record lists as Qt models: one record per row, the columns in their displayed
// order, texts made when a cell is shown. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

// The columns: their names and the order they are shown in.
class ColumnListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The column names and their displayed order (column numbers).
  void setColumns(const QStringList& names, const std::vector<BYTE>& order);
  const std::vector<BYTE>& order() const { return m_order; }
  // Shows the same columns in another order (a moved column): the rows stay, every cell and
  // caption is shown anew.
  void setOrder(const std::vector<BYTE>& order);
  // The column number shown at a position (column 0 outside the order).
  int columnAt(int position) const;
  // Sorts by the column shown at `position`, stably: ascending when `ascending`, else descending.
  virtual void sortByPosition(int position, bool ascending) = 0;

  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList m_names;
  std::vector<BYTE> m_order;
};

// The rows. A derived model says how a row shows (its texts by column number and the image of
// its first cell) and how two rows compare by a column.
template <typename Row>
class RecordListModel : public ColumnListModel {
 public:
  using ColumnListModel::ColumnListModel;

  void clear() {
    if (m_rows.empty()) return;
    beginResetModel();
    // The rows go as a whole, like the arena they came from.
    std::vector<Row>().swap(m_rows);
    endResetModel();
  }
  void append(std::vector<Row> rows) {
    if (rows.empty()) return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    endInsertRows();
  }
  void removeRow(int row) {
    if (rowAt(row) == nullptr) return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
  }
  const std::vector<Row>& rows() const { return m_rows; }
  const Row* rowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
    return &m_rows[static_cast<std::size_t>(row)];
  }
  void sortByPosition(int position, bool ascending) override {
    const int column = columnAt(position);
    emit layoutAboutToBeChanged();
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
      return sortsBefore(a, b, column, ascending);
    });
    emit layoutChanged();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const Row* row = rowAt(index.row());
    if (row == nullptr) return {};
    if (role == Qt::DisplayRole) return cellText(*row, columnAt(index.column()));
    if (role == Qt::DecorationRole && index.column() == 0) return image(*row);
    return {};
  }

 protected:
  virtual QString cellText(const Row& row, int column) const = 0;
  virtual QVariant image(const Row& row) const = 0;
  virtual bool sortsBefore(const Row& a, const Row& b, int column, bool ascending) const = 0;
  // For changes in place; the derived model emits dataChanged.
  Row* mutableRow(int row) { return const_cast<Row*>(rowAt(row)); }

 private:
  std::vector<Row> m_rows;
};

}  // namespace vg::console

// The log viewer's rows as a Qt model: one row per entry, columns in the displayed order, texts
// made when a cell is shown. Lives on the UI thread; the reader's batches are appended there.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <vector>

#include "console/tasks/log_reader.h"
#include "platform/core/types.h"

namespace vg::console {

class LogListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit LogListModel(QObject* parent = nullptr);

  // The column names (string 61637) and their displayed order (column numbers).
  void setColumns(const QStringList& names, const std::vector<BYTE>& order);
  const std::vector<BYTE>& order() const { return m_order; }
  // The column number shown at a position (column 0 outside the order).
  int columnAt(int position) const;

  void clear();
  void append(std::vector<LogRow> rows);
  void removeRow(int row);
  const std::vector<LogRow>& rows() const { return m_rows; }
  const LogRow* rowAt(int row) const;
  // Sorts by the column shown at `position`: ascending when `ascending`, else descending.
  void sortByPosition(int position, bool ascending);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList m_names;
  std::vector<BYTE> m_order;
  std::vector<LogRow> m_rows;
  QIcon m_images[4];
};

}  // namespace vg::console

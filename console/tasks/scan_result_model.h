// A scan-result view's rows as a Qt model: one infection record per row, columns in the
// displayed order, texts made when a cell is shown. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <vector>

#include "logstore/keeper/log_keeper.h"
#include "platform/core/types.h"

namespace vg::console {

// The data columns: file path, risk name, user name, action result, date, time.
inline constexpr int kScanResultColumnCount = 6;

class ScanResultModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ScanResultModel(QObject* parent = nullptr);

  void setColumns(const QStringList& names, const std::vector<BYTE>& order);
  const std::vector<BYTE>& order() const { return m_order; }
  // The data column shown at a position (column 0 outside the order).
  int columnAt(int position) const;
  // The time-zone bias of the server the rows come from (minutes, UTC minus local).
  void setServerBias(LONG bias) { m_bias = bias; }

  void clear();
  void append(std::vector<LogInfectionRecord> rows);
  void removeRow(int row);
  int rowCountOf() const { return static_cast<int>(m_rows.size()); }
  const LogInfectionRecord* rowAt(int row) const;
  const std::vector<LogInfectionRecord>& rows() const { return m_rows; }
  int imageOf(int row) const;
  void setImage(int row, int image);
  void sortByPosition(int position, bool ascending);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString cellText(const LogInfectionRecord& record, int column) const;

  QStringList m_names;
  std::vector<BYTE> m_order;
  std::vector<LogInfectionRecord> m_rows;
  std::vector<int> m_images;  // per row: 0 closed envelope, 1 open
  LONG m_bias = 0;
  QIcon m_envelopes[2];
};

}  // namespace vg::console

// A scan-result view's list model.
#include "console/tasks/scan_result_model.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <numeric>

#include "console/datetime/date_time.h"
#include "console/tasks/log_rows.h"
#include "console/tree/server_node_info.h"
#include "console/tasks/scan_result_rows.h"

namespace vg::console {
namespace {

// The row images, drawn in code: a closed (0) and an open (1) envelope.
QIcon envelope(bool open) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QColor(90, 90, 90));
  painter.setBrush(open ? QColor(250, 250, 235) : QColor(245, 215, 120));
  if (open) {
    const QPoint flap[] = {QPoint(1, 7), QPoint(8, 2), QPoint(14, 7)};
    painter.drawPolygon(flap, 3);
  }
  painter.drawRect(1, 7 - (open ? 0 : 3), 13, open ? 7 : 10);
  const int top = open ? 7 : 4;
  painter.drawLine(1, top, 8, top + 4);
  painter.drawLine(8, top + 4, 14, top);
  return QIcon(pixmap);
}

QString utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::uint32_t timeOf(const LogInfectionRecord& record) {
  return static_cast<std::uint32_t>(record.recordKey >> 32);
}

}  // namespace

ScanResultModel::ScanResultModel(QObject* parent) : QAbstractTableModel(parent) {
  m_envelopes[0] = envelope(false);
  m_envelopes[1] = envelope(true);
}

void ScanResultModel::setColumns(const QStringList& names, const std::vector<BYTE>& order) {
  beginResetModel();
  m_names = names;
  m_order = order;
  endResetModel();
}

int ScanResultModel::columnAt(int position) const {
  if (position < 0 || position >= static_cast<int>(m_order.size())) return 0;
  return m_order[static_cast<std::size_t>(position)];
}

void ScanResultModel::clear() {
  if (m_rows.empty()) return;
  beginResetModel();
  // The rows go as a whole, like the arena they came from.
  std::vector<LogInfectionRecord>().swap(m_rows);
  std::vector<int>().swap(m_images);
  endResetModel();
}

void ScanResultModel::append(std::vector<LogInfectionRecord> rows) {
  if (rows.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  for (const LogInfectionRecord& row : rows) {
    m_rows.push_back(row);
    m_images.push_back(scanResultImage(row.level));
  }
  endInsertRows();
}

void ScanResultModel::removeRow(int row) {
  if (row < 0 || row >= rowCountOf()) return;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  m_images.erase(m_images.begin() + row);
  endRemoveRows();
}

const LogInfectionRecord* ScanResultModel::rowAt(int row) const {
  if (row < 0 || row >= rowCountOf()) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

int ScanResultModel::imageOf(int row) const {
  return rowAt(row) ? m_images[static_cast<std::size_t>(row)] : -1;
}

void ScanResultModel::setImage(int row, int image) {
  if (!rowAt(row) || image < 0 || image > 1) return;
  m_images[static_cast<std::size_t>(row)] = image;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
}

void ScanResultModel::sortByPosition(int position, bool ascending) {
  const int column = columnAt(position);
  std::vector<std::size_t> order(m_rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compareScanResultRows(m_rows[a], m_rows[b], column, ascending) < 0;
  });
  emit layoutAboutToBeChanged();
  std::vector<LogInfectionRecord> rows;
  std::vector<int> images;
  rows.reserve(order.size());
  images.reserve(order.size());
  for (std::size_t at : order) {
    rows.push_back(m_rows[at]);
    images.push_back(m_images[at]);
  }
  m_rows.swap(rows);
  m_images.swap(images);
  emit layoutChanged();
}

int ScanResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rowCountOf();
}

int ScanResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

QString ScanResultModel::cellText(const LogInfectionRecord& record, int column) const {
  switch (column) {
    case 0:
      return utf8(fieldText(record.filePath));
    case 1:
      return utf8(fieldText(record.virusName));
    case 2:
      return utf8(fieldText(record.userName));
    case 3:
      return utf8(fieldText(record.actionResultText));
    case 4:
    case 5: {
      std::string date;
      std::string time;
      FormatServerDateAndTime(static_cast<LONG>(timeOf(record)), &date, &time, m_bias);
      return QString::fromStdString(column == 4 ? date : time);
    }
    default:
      return {};
  }
}

QVariant ScanResultModel::data(const QModelIndex& index, int role) const {
  const LogInfectionRecord* row = rowAt(index.row());
  if (row == nullptr) return {};
  if (role == Qt::DisplayRole) return cellText(*row, columnAt(index.column()));
  if (role == Qt::DecorationRole && index.column() == 0)
    return m_envelopes[m_images[static_cast<std::size_t>(index.row())]];
  return {};
}

QVariant ScanResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const int column = columnAt(section);
  return column < m_names.size() ? m_names[column] : QVariant();
}

}  // namespace vg::console

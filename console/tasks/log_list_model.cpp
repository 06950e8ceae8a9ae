// The log viewer's list model.
#include "console/tasks/log_list_model.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "console/tasks/log_rows.h"

namespace vg::console {
namespace {

// The level images: information, warning, error, other; drawn in code.
QIcon levelImage(int image) {
  static const QColor kColours[4] = {QColor(40, 110, 200), QColor(230, 170, 20),
                                     QColor(200, 40, 40), QColor(140, 140, 140)};
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(kColours[image]);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 12, 12);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(10);
  painter.setFont(font);
  painter.drawText(QRect(2, 2, 12, 12), Qt::AlignCenter,
                   QString::fromLatin1(image == 0 ? "i" : image == 3 ? "?" : "!"));
  return QIcon(pixmap);
}

}  // namespace

LogListModel::LogListModel(QObject* parent) : QAbstractTableModel(parent) {
  for (int i = 0; i < 4; ++i) m_images[i] = levelImage(i);
}

void LogListModel::setColumns(const QStringList& names, const std::vector<BYTE>& order) {
  beginResetModel();
  m_names = names;
  m_order = order;
  endResetModel();
}

int LogListModel::columnAt(int position) const {
  if (position < 0 || position >= static_cast<int>(m_order.size())) return 0;
  return m_order[static_cast<std::size_t>(position)];
}

void LogListModel::clear() {
  if (m_rows.empty()) return;
  beginResetModel();
  m_rows.clear();
  m_rows.shrink_to_fit();
  endResetModel();
}

void LogListModel::append(std::vector<LogRow> rows) {
  if (rows.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  m_rows.insert(m_rows.end(), rows.begin(), rows.end());
  endInsertRows();
}

void LogListModel::removeRow(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
}

const LogRow* LogListModel::rowAt(int row) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

void LogListModel::sortByPosition(int position, bool ascending) {
  const int column = columnAt(position);
  emit layoutAboutToBeChanged();
  std::stable_sort(m_rows.begin(), m_rows.end(), [&](const LogRow& a, const LogRow& b) {
    const int order = compareLogRows(a.record, b.record, column);
    return ascending ? order < 0 : order > 0;
  });
  emit layoutChanged();
}

int LogListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LogListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  const LogRow* row = rowAt(index.row());
  if (row == nullptr) return {};
  if (role == Qt::DisplayRole)
    return QString::fromStdString(
        logColumnText(row->record, columnAt(index.column()), row->server.bias));
  if (role == Qt::DecorationRole && index.column() == 0)
    return m_images[logLevelImage(row->record.level)];
  return {};
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const int column = columnAt(section);
  return column < m_names.size() ? m_names[column] : QVariant();
}

}  // namespace vg::console

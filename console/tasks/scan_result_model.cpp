// A scan-result view's list model.
#include "console/tasks/scan_result_model.h"

#include <QPainter>
#include <QPixmap>

#include "console/datetime/date_time.h"
#include "console/tasks/log_rows.h"
#include "console/tree/server_node_info.h"
#include "console/tasks/scan_result_rows.h"

namespace vg::console {
namespace {

// The row images, drawn in code: a closed (0) and an open (1) envelope.
QIcon envelope(bool open) {
  QPixmap pixmap(16, 16);
  // A new QPixmap has undefined content, so it must be cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QColor(90, 90, 90));
  painter.setBrush(open ? QColor(250, 250, 235) : QColor(245, 215, 120));
  if (open) {
    const QPoint flap[] = {QPoint(1, 7), QPoint(8, 2), QPoint(14, 7)};
    painter.drawPolygon(flap, 3);
  }
  // Open gives y 7 and height 7, closed gives y 4 and height 10, so both bodies end at y 14 and
  // the images line up. The open flap's base at y 7 meets the body's top edge.
  painter.drawRect(1, 7 - (open ? 0 : 3), 13, open ? 7 : 10);
  const int top = open ? 7 : 4;
  // The fold runs from both top corners to a point 4 lower: (8, 8) when closed, (8, 11) when open.
  painter.drawLine(1, top, 8, top + 4);
  painter.drawLine(8, top + 4, 14, top);
  return QIcon(pixmap);
}

QString utf8(std::string_view text) {
  // The length is passed because a string_view need not end with a zero.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::uint32_t timeOf(const LogInfectionRecord& record) {
  // The time is the upper half of the 64-bit key: 0x0000000500000007 gives 5.
  return static_cast<std::uint32_t>(record.recordKey >> 32);
}

}  // namespace

ScanResultModel::ScanResultModel(QObject* parent) : RecordListModel<ScanResultRow>(parent) {
  // The array index is the image number kept in each row.
  m_envelopes[0] = envelope(false);
  m_envelopes[1] = envelope(true);
}

void ScanResultModel::appendRecords(const std::vector<LogInfectionRecord>& records) {
  std::vector<ScanResultRow> rows;
  rows.reserve(records.size());
  for (const LogInfectionRecord& record : records)
    rows.push_back({record, scanResultImage(record.level)});
  append(std::move(rows));
}

int ScanResultModel::imageOf(int row) const {
  const ScanResultRow* at = rowAt(row);
  return at ? at->image : -1;
}

void ScanResultModel::setImage(int row, int image) {
  ScanResultRow* at = mutableRow(row);
  // Keeps the stored number within the two icons, since image() uses it as an index without a
  // test.
  if (at == nullptr || image < 0 || image > 1) return;
  at->image = image;
  // Only the icon in the first column changes, so no other cell is announced.
  emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
}

bool ScanResultModel::sortsBefore(const ScanResultRow& a, const ScanResultRow& b, int column,
                                  bool ascending) const {
  // Equal rows give false in both directions, as a sort predicate must. The direction is handled
  // inside the comparison, not by negating its result.
  return compareScanResultRows(a.record, b.record, column, ascending) < 0;
}

QVariant ScanResultModel::image(const ScanResultRow& row) const {
  return m_envelopes[row.image];
}

QString ScanResultModel::cellText(const ScanResultRow& row, int column) const {
  const LogInfectionRecord& record = row.record;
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
      // Date and time come from one conversion, so they agree even when the bias moves the moment
      // across midnight.
      FormatServerDateAndTime(static_cast<LONG>(timeOf(record)), &date, &time, m_bias);
      return QString::fromStdString(column == 4 ? date : time);
    }
    default:
      return {};
  }
}

}  // namespace vg::console

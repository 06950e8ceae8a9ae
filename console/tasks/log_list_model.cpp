// The log viewer's list model.
#include "console/tasks/log_list_model.h"

#include <QPainter>
#include <QPixmap>

#include "console/tasks/log_rows.h"

namespace vg::console {
namespace {

// The level images: information, warning, error, other; drawn in code.
QIcon levelImage(int image) {
  // Indexed without a range check, so `image` must be 0 to 3.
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
  // Images 1 and 2 share the exclamation mark and differ just in colour.
  painter.drawText(QRect(2, 2, 12, 12), Qt::AlignCenter,
                   QString::fromLatin1(image == 0 ? "i" : image == 3 ? "?" : "!"));
  return QIcon(pixmap);
}

}  // namespace

LogListModel::LogListModel(QObject* parent) : RecordListModel<LogRow>(parent) {
  // QPixmap needs a running GUI application, so the model can only be made once that exists.
  // Drawing here lets image() hand out ready icons.
  for (int i = 0; i < 4; ++i) m_images[i] = levelImage(i);
}

QString LogListModel::cellText(const LogRow& row, int column) const {
  // The bias is that of the row's own server, since one list can mix servers.
  return QString::fromStdString(logColumnText(row.record, column, row.server.bias));
}

QVariant LogListModel::image(const LogRow& row) const {
  return m_images[logLevelImage(row.record.level)];
}

bool LogListModel::sortsBefore(const LogRow& a, const LogRow& b, int column, bool ascending) const {
  // Equal rows must compare false in both directions, as a sort requires a strict order; negating
  // the ascending result for descending would break that.
  const int order = compareLogRows(a.record, b.record, column);
  return ascending ? order < 0 : order > 0;
}

}  // namespace vg::console

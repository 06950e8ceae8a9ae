// Icons drawn with QPainter.
#include "console/app/console_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vg::console {

// Draws the console's pictures at run time on transparent pixmaps, so no image files are needed.
// Shapes are given as fractions of the requested size, and line widths and lettering have lower
// limits that keep small icons readable. For the shield at 32 pixels the outline is 1.6 wide; at
// 16 it would be 0.8 and is raised to 1.
QIcon consoleIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QPainterPath shield;
  shield.moveTo(s * 0.5, s * 0.04);
  shield.lineTo(s * 0.92, s * 0.2);
  shield.cubicTo(s * 0.92, s * 0.62, s * 0.72, s * 0.84, s * 0.5, s * 0.97);
  shield.cubicTo(s * 0.28, s * 0.84, s * 0.08, s * 0.62, s * 0.08, s * 0.2);
  shield.closeSubpath();
  painter.fillPath(shield, QColor(0x0B, 0x3D, 0x91));
  painter.strokePath(shield, QPen(QColor(0xDD, 0xE8, 0xF6), std::max(1.0, s / 20)));
  painter.setPen(QPen(Qt::white, std::max(1.0, s / 10)));
  painter.drawLine(QPointF(s * 0.3, s * 0.32), QPointF(s * 0.5, s * 0.72));
  painter.drawLine(QPointF(s * 0.5, s * 0.72), QPointF(s * 0.7, s * 0.32));
  return QIcon(pixmap);
}

QIcon commandIcon(const QString& caption, int index, int size) {
  static const QColor kColours[] = {QColor(0x2E, 0x7D, 0x32), QColor(0x15, 0x65, 0xC0),
                                    QColor(0xC6, 0x28, 0x28), QColor(0x6A, 0x1B, 0x9A),
                                    QColor(0xEF, 0x6C, 0x00), QColor(0x00, 0x83, 0x8F)};
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(1, 1, size - 2, size - 2);
  // Colours repeat after the sixth: index 7 gives 7 % 6 = 1, the second colour.
  painter.setBrush(kColours[index % std::size(kColours)]);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(tile, size / 5.0, size / 5.0);
  QString initials;
  for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (initials.size() < 2) initials += word.at(0).toUpper();
  QFont font = painter.font();
  font.setBold(true);
  // Integer arithmetic: size 32 gives 64 / 5 = 12 pixels, and size 12 gives 4, raised to 6.
  font.setPixelSize(std::max(6, size * 2 / 5));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(tile, Qt::AlignCenter, initials);
  return QIcon(pixmap);
}

}  // namespace vg::console

// Drawing the node images: information server, domains, the "32", "64" and "NW" servers, the
// stop sign, the question mark, and the flame and alarm-light marks over a server.
#include "console/tree/node_images.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>

#include <array>

#include "console/tree/server_node_info.h"

namespace vg::console {
namespace {

// Paints the tree's node pictures with QPainter into one horizontal strip and serves them as
// cached icons. nodeImageStrip() gives each image code its own 16-pixel cell on a magenta ground,
// where drawImage() paints a base picture and lays the alarm light and the flame over it. The
// magenta left unpainted then becomes the transparent part. nodeImage() cuts the strip into icons
// on its first call and afterwards only looks them up, so a QGuiApplication must exist before that
// call, as QPixmap requires one.
constexpr int kSize = 16;
const QColor kMagenta(0xFF, 0x00, 0xFF);

void drawServerBox(QPainter& painter, const QString& label, const QColor& colour) {
  painter.setPen(QColor(0x30, 0x30, 0x30));
  painter.setBrush(colour);
  painter.drawRect(1, 2, 12, 12);
  QFont font = painter.font();
  font.setPixelSize(7);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(1, 3, 13, 11), Qt::AlignCenter, label);
}

void drawFlame(QPainter& painter) {
  QPainterPath flame;
  flame.moveTo(12, 15);
  flame.cubicTo(8, 15, 8, 11, 10, 8);
  flame.cubicTo(10, 11, 12, 10, 12, 7);
  flame.cubicTo(15, 10, 16, 15, 12, 15);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xF5, 0x7C, 0x00));
  painter.drawPath(flame);
  painter.setBrush(QColor(0xFF, 0xD5, 0x4F));
  painter.drawEllipse(QRectF(11, 11.5, 2.5, 3));
}

void drawAlarm(QPainter& painter) {
  painter.setPen(QColor(0x60, 0x00, 0x00));
  painter.setBrush(QColor(0xE5, 0x39, 0x35));
  // Qt counts chord angles in sixteenths of a degree, anticlockwise from three o'clock: 180 * 16 =
  // 2880 gives the upper half of the ellipse, a dome on rows 0 to 4 that meets the base drawn from
  // row 4.
  painter.drawChord(QRect(9, 0, 6, 8), 0, 180 * 16);
  painter.drawRect(9, 4, 6, 2);
}

void drawImage(QPainter& painter, int code) {
  const QColor blue(0x15, 0x65, 0xC0), green(0x2E, 0x7D, 0x32), teal(0x00, 0x83, 0x8F);
  switch (code) {
    case kImageInformationServer:
      painter.setPen(QColor(0x20, 0x20, 0x20));
      painter.setBrush(QColor(0x0B, 0x3D, 0x91));
      painter.drawRect(1, 1, 13, 10);
      painter.setBrush(QColor(0x90, 0xCA, 0xF9));
      painter.drawRect(3, 3, 9, 6);
      painter.setBrush(QColor(0x60, 0x60, 0x60));
      painter.drawRect(4, 12, 7, 2);
      break;
    case kImageDomain:
    case kImageDomainInfected:
      painter.setPen(QColor(0x80, 0x60, 0x00));
      painter.setBrush(QColor(0xFF, 0xCA, 0x28));
      painter.drawRect(1, 4, 13, 10);
      painter.drawRect(1, 2, 5, 2);
      if (code == kImageDomainInfected) drawFlame(painter);
      break;
    case kImageServer32:
    case kImageServer32Flame:
    case kImageServer32Alarm:
    case kImageServer32AlarmFlame:
      drawServerBox(painter, QStringLiteral("32"), blue);
      break;
    case kImageServer64:
    case kImageServer64Flame:
    case kImageServer64Alarm:
    case kImageServer64AlarmFlame:
      drawServerBox(painter, QStringLiteral("64"), green);
      break;
    case kImageServerOtherOs:
    case kImageOtherOsFlame:
      drawServerBox(painter, QStringLiteral("NW"), teal);
      break;
    case kImageStopSign: {
      QPolygonF octagon;
      for (const auto& [x, y] : std::array<std::pair<qreal, qreal>, 8>{
               {{5, 1}, {11, 1}, {15, 5}, {15, 11}, {11, 15}, {5, 15}, {1, 11}, {1, 5}}})
        octagon << QPointF(x, y);
      painter.setPen(Qt::white);
      painter.setBrush(QColor(0xC6, 0x28, 0x28));
      painter.drawPolygon(octagon);
      painter.drawLine(5, 8, 11, 8);
      break;
    }
    case kImageQuestion: {
      painter.setPen(QColor(0x30, 0x30, 0x30));
      painter.setBrush(QColor(0xE0, 0xE0, 0xE0));
      painter.drawRect(1, 2, 12, 12);
      QFont font = painter.font();
      font.setPixelSize(11);
      font.setBold(true);
      painter.setFont(font);
      painter.setPen(QColor(0x15, 0x65, 0xC0));
      painter.drawText(QRect(1, 2, 13, 12), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    default:
      break;
  }
  // The marks come after the switch so that they lie over the box. The light keeps to rows 0 to 6
  // and the flame starts at row 7, so an image with both shows both.
  if (code == kImageServer32Alarm || code == kImageServer64Alarm ||
      code == kImageServer32AlarmFlame || code == kImageServer64AlarmFlame)
    drawAlarm(painter);
  if (isInfectedImage(code)) drawFlame(painter);
}

}  // namespace

QPixmap nodeImageStrip() {
  QPixmap strip(kSize * kNodeImageCount, kSize);
  strip.fill(kMagenta);
  QPainter painter(&strip);
  for (int code = 0; code < kNodeImageCount; ++code) {
    // Saving and restoring undoes the shift, clip and font of each cell; without it the shifts
    // would add up, and code 2 would land at 16 + 32 = 48 instead of 32.
    painter.save();
    painter.translate(code * kSize, 0);
    painter.setClipRect(0, 0, kSize, kSize);
    drawImage(painter, code);
    painter.restore();
  }
  // The painter has to let go of the pixmap before its mask is changed. The mask drops the pixels
  // that are exactly magenta, so no picture may use that colour itself.
  painter.end();
  strip.setMask(strip.createMaskFromColor(kMagenta));
  return strip;
}

// The reference stays valid until the program ends, since the icons and the empty one are function
// statics.
const QIcon& nodeImage(int code) {
  static const std::array<QIcon, kNodeImageCount> images = [] {
    std::array<QIcon, kNodeImageCount> icons;
    const QPixmap strip = nodeImageStrip();
    for (int code = 0; code < kNodeImageCount; ++code)
      icons[code] = QIcon(strip.copy(code * kSize, 0, kSize, kSize));
    return icons;
  }();
  static const QIcon none;
  return code >= 0 && code < kNodeImageCount ? images[code] : none;
}

}  // namespace vg::console

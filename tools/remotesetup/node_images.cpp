// The tool's pictures, drawn at first use.
#include "tools/remotesetup/node_images.h"

#include <QPainter>
#include <QPainterPath>

namespace vg::remotesetup {
namespace {

// Paints the tool's small pictures in code, on a grid of 16 by 16 units. Node images and the tool
// icon are put together from drawMonitor and drawShield, check-state images from drawBox and
// drawTick. Each picture starts from a transparent pixmap, and later shapes cover earlier ones, so
// the order of the calls matters. Nothing is cached here: each request paints anew.
constexpr int kSide = 16;

// A monitor of `width` × `height` pixels at (x, y) with its foot below.
void drawMonitor(QPainter& painter, int x, int y, int width, int height, const QColor& screen) {
  painter.setPen(QColor(40, 40, 40));
  painter.setBrush(QColor(200, 200, 200));
  // A one-pixel pen draws a rectangle one pixel larger than its size, hence the minus 1.
  painter.drawRect(x, y, width - 1, height - 1);
  // The inset of 2 leaves the outline and one grey pixel around the screen.
  painter.fillRect(x + 2, y + 2, width - 4, height - 4, screen);
  painter.fillRect(x + width / 2 - 1, y + height, 2, 2, QColor(40, 40, 40));
  // The foot ends three rows below the body, so y + height + 3 must stay within 16: the single
  // computer at y 2 and height 10 ends at 15.
  painter.fillRect(x + width / 2 - 3, y + height + 2, 6, 1, QColor(40, 40, 40));
}

// The product's shield, bottom right.
void drawShield(QPainter& painter) {
  // Covers x 9 to 15 and reaches down to y 16, the edge of the grid, so it must be drawn after the
  // monitor it overlaps.
  QPainterPath shield;
  shield.moveTo(9, 7);
  shield.lineTo(15, 7);
  shield.lineTo(15, 11);
  shield.quadTo(15, 14, 12, 16);
  shield.quadTo(9, 14, 9, 11);
  shield.closeSubpath();
  painter.setPen(QColor(20, 60, 20));
  painter.setBrush(QColor(40, 160, 60));
  painter.drawPath(shield);
}

QPixmap draw(int image) {
  QPixmap pixmap(kSide, kSide);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  const QColor screen(40, 110, 200);
  switch (image) {
    case kImageRoot: {  // the network: a globe
      // Set only for the globe's curves; the monitors consist of whole-pixel rectangles, which
      // stay sharp without it.
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QColor(20, 60, 120));
      painter.setBrush(QColor(90, 160, 230));
      painter.drawEllipse(1, 1, 13, 13);
      painter.setBrush(Qt::NoBrush);
      // The narrow ellipse shares its centre with the globe, at 1 + 13 / 2 = 7.5 and 5 + 5 / 2 =
      // 7.5, and so reads as a meridian.
      painter.drawEllipse(5, 1, 5, 13);
      painter.drawLine(1, 7, 14, 7);
      break;
    }
    case kImageDomain:  // a domain: two computers joined
      drawMonitor(painter, 0, 1, 8, 7, screen);
      drawMonitor(painter, 7, 5, 9, 7, screen);
      break;
    case kImageComputer:
      drawMonitor(painter, 1, 2, 14, 10, screen);
      break;
    case kImageProductComputer:
      drawMonitor(painter, 0, 1, 12, 9, QColor(150, 150, 150));
      drawShield(painter);
      break;
    default:
      return {};
  }
  return pixmap;
}

// The tick of a check box drawn by drawBox.
void drawTick(QPainter& painter, const QColor& colour) {
  painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  // The points must stay inside the area drawBox fills, with room for the pen's width of 2.
  const QPoint tick[] = {{5, 7}, {7, 9}, {10, 5}};
  painter.drawPolyline(tick, 3);
}

// A 12-pixel box centred in the 16-pixel image.
void drawBox(QPainter& painter, const QColor& border, const QColor& inside) {
  painter.setPen(border);
  painter.setBrush(inside);
  // With the pen's extra pixel the box covers pixels 2 to 13, which is 12 wide and leaves 2 free
  // on each side.
  painter.drawRect(2, 2, 11, 11);
}

}  // namespace

QPixmap nodeImage(int image) {
  return draw(image);
}

QPixmap checkStateImage(CheckState state) {
  QPixmap pixmap(kSide, kSide);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  const QColor dark(60, 60, 60);
  // There is no default, so a new CheckState without a case here would give a fully transparent
  // image.
  switch (state) {
    case CheckState::Unchecked:
      drawBox(painter, dark, Qt::white);
      break;
    case CheckState::Checked:
      drawBox(painter, dark, Qt::white);
      drawTick(painter, QColor(20, 20, 20));
      break;
    case CheckState::Partial:
      drawBox(painter, dark, QColor(215, 215, 215));
      drawTick(painter, QColor(120, 120, 120));
      break;
    case CheckState::Greyed:
      drawBox(painter, QColor(170, 170, 170), QColor(235, 235, 235));
      break;
  }
  return pixmap;
}

QIcon toolIcon() {
  QIcon icon;
  for (const int side : {16, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes keep their 16-unit coordinates: for side 32 the factor is 2, so the shield's tip
    // at (12, 16) lands at (24, 32).
    painter.scale(side / 16.0, side / 16.0);
    drawMonitor(painter, 0, 1, 12, 9, QColor(40, 110, 200));
    drawShield(painter);
    // Painting has to be finished before the icon takes the pixmap.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vg::remotesetup

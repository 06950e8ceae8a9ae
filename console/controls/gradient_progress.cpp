// The gradient progress bar.
#include "console/controls/gradient_progress.h"

#include <QPaintDevice>

#include <algorithm>
#include <cstdlib>

namespace vg::console {

// Paints a progress bar as colour bands by way of an off-screen pixmap. The setters for range and
// position store their values and ask for a repaint, and paintEvent works out the whole picture
// from the stored state. The bands go through a CMemDC in an inner scope whose end copies them to
// the widget, and the percentage text follows directly on the widget.
CMemDC::CMemDC(QPainter& target, const QRect& clip)
    : m_target(target),
      m_rect(clip),
      m_offScreen(target.device() == nullptr || target.device()->devType() != QInternal::Printer) {
  if (!m_offScreen) return;
  // The pixmap is sized in device pixels while drawing stays in logical units: a 200 x 20 clip at
  // ratio 2 gets 400 x 40 pixels.
  const qreal ratio = target.device() != nullptr ? target.device()->devicePixelRatioF() : 1.0;
  m_bitmap = QPixmap(clip.size() * ratio);
  m_bitmap.setDevicePixelRatio(ratio);
  m_bitmap.fill(Qt::transparent);
  m_memory.begin(&m_bitmap);
  // Lets callers keep using the target's coordinates; the clip's top left corner lands on the
  // pixmap's origin.
  m_memory.translate(-clip.topLeft());
}

CMemDC::~CMemDC() {
  if (!m_offScreen) return;
  m_memory.end();
  m_target.drawPixmap(m_rect.topLeft(), m_bitmap);
}

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent)
    : QWidget(parent), m_clrBkgnd(palette().color(QPalette::Button)) {
  // Qt no longer clears the background first, so each path through paintEvent has to cover the
  // whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGradientProgressCtrl::SetRange(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
  m_nPos = lower;
  update();
}

void CGradientProgressCtrl::SetPos(int pos) {
  m_nPos = pos;
  update();
}

void CGradientProgressCtrl::SetStep(int step) {
  m_nStep = step;
}

void CGradientProgressCtrl::StepIt() {
  // The position is not limited here: 100 plus a step of 10 gives 110, which paintEvent shows as a
  // plain button face.
  m_nPos += m_nStep;
  update();
}

int CGradientProgressCtrl::bandCount(const QColor& start, const QColor& end) {
  return std::max({std::abs(end.red() - start.red()), std::abs(end.green() - start.green()),
                   std::abs(end.blue() - start.blue())});
}

QString CGradientProgressCtrl::percentText(int pos, int upper) {
  if (upper == 0) return {};
  // The lower end plays no part: in a range of 50 to 100 the text starts at 50%.
  return QString::asprintf("%.0f%%", static_cast<double>(pos) * 100.0 / upper);
}

QSize CGradientProgressCtrl::sizeHint() const {
  return {200, fontMetrics().height() + 6};
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  if (m_nPos < m_nLower || m_nPos > m_nUpper) {
    painter.fillRect(client, palette().color(QPalette::Button));
    return;
  }
  // An upper end of 0 has no filled part: an empty bar (no division by it).
  if (m_nUpper == 0) {
    painter.fillRect(client, m_clrBkgnd);
    return;
  }
  const double filled = static_cast<double>(m_nPos) / m_nUpper * client.width();
  {
    CMemDC dc(painter, client);
    const int bands = bandCount(m_clrStart, m_clrEnd);
    if (bands == 0) {
      // One colour: the filled part in it, the rest in the background.
      const int right = static_cast<int>(filled);
      dc->fillRect(QRect(0, 0, right, client.height()), m_clrStart);
      dc->fillRect(QRect(right, 0, client.width() - right, client.height()), m_clrBkgnd);
    } else {
      const double width = static_cast<double>(client.width()) / bands;
      // From red to blue there are 255 bands; band 51 has red 255 - 51 = 204 and blue 51.
      auto component = [&](int start, int end, int i) { return start + i * (end - start) / bands; };
      int right = 0;
      for (int i = 0; i < bands; ++i) {
        // Both edges are cut down from the same products, so neighbouring bands meet without a
        // gap. In a narrow bar some bands are zero pixels wide.
        const int left = static_cast<int>(i * width);
        right = static_cast<int>((i + 1) * width);
        const QColor colour(component(m_clrStart.red(), m_clrEnd.red(), i),
                            component(m_clrStart.green(), m_clrEnd.green(), i),
                            component(m_clrStart.blue(), m_clrEnd.blue(), i));
        dc->fillRect(QRect(left, 0, right - left, client.height() + 1), colour);
        // Tested after drawing, so the band that holds the edge is drawn whole: with bands of 2
        // pixels and 101 filled, drawing stops at 102.
        if (right > filled) break;
      }
      if (right < client.width())
        dc->fillRect(QRect(right, 0, client.width() - right, client.height() + 1), m_clrBkgnd);
    }
  }
  // Drawn after the pixmap has been copied, which would otherwise cover the text.
  if (m_bShowPercent) {
    painter.setPen(m_clrText);
    painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, percentText(m_nPos, m_nUpper));
  }
}

}  // namespace vg::console

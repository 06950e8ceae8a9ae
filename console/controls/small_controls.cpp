// The link-style button, the coloured static text and the file-name field.
#include "console/controls/small_controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace vg::console {

// Gives a button the look of a link, a label its own text colour, and a file-name field a filter
// on typed keys. The three controls share no state. The key filter and the check of a whole name
// both rest on characterAllowed, so they refuse the same characters.
HyperButton::HyperButton(QWidget* parent) : QPushButton(parent) {
  // Without tracking, mouse moves would arrive only while a button is held down.
  setMouseTracking(true);
  setFlat(true);
  setCursor(Qt::WhatsThisCursor);
}

void HyperButton::SetHandCursor() {
  m_bHandCursor = true;
  setCursor(Qt::PointingHandCursor);
}

void HyperButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont underlined = font();
  underlined.setUnderline(true);
  painter.setFont(underlined);
  painter.setPen(QColor(0, 0, 255));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  // The base class does not paint here, so the focus mark has to be drawn by hand.
  if (hasFocus()) {
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void HyperButton::mouseMoveEvent(QMouseEvent* event) {
  // Chosen again on each move, so a direct change of the public flag also takes effect.
  setCursor(m_bHandCursor ? Qt::PointingHandCursor : Qt::WhatsThisCursor);
  QPushButton::mouseMoveEvent(event);
}

void HyperButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  update();
}

void CColorStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  painter.setPen(m_clrText);
  painter.drawText(contentsRect(),
                   static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
}

bool CFileNameEdit::characterAllowed(QChar c) {
  static constexpr char16_t kRefused[] = u"\"*/:<>?\\|";
  // The search leaves out the literal's own terminator, which is why NUL has a separate test.
  return c.unicode() != 0 && std::find(std::begin(kRefused), std::end(kRefused) - 1, c.unicode()) ==
                                 std::end(kRefused) - 1;
}

bool CFileNameEdit::fileNameAllowed(const QString& name) {
  // An empty name passes, so a caller that needs a name tests for that itself.
  return std::all_of(name.begin(), name.end(), characterAllowed);
}

void CFileNameEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  // Control and Alt combinations go on to the base class, which keeps shortcuts working.
  if (typed.size() == 1 && !characterAllowed(typed.front()) &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace vg::console

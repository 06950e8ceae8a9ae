// The hyperlink label.
#include "uninst/label.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimerEvent>
#include <QUrl>

namespace vg::uninst {
namespace {

constexpr int kBlinkMs = 500;

}  // namespace

// Reads the application's palette and font, so a QApplication must exist first. Both brushes start
// with the same button colour; a background blink shows only after SetLabelBackground sets another
// one.
CLabel::CLabel(QWidget* parent)
    : QLabel(parent),
      m_textColour(QApplication::palette().color(QPalette::WindowText)),
      m_background(QApplication::palette().color(QPalette::Button)),
      m_blinkBrush(QApplication::palette().color(QPalette::Button)),
      m_fontDescription(QFontDatabase::systemFont(QFontDatabase::GeneralFont)) {
  setFont(m_fontDescription);
  applyTextColour();
}

void CLabel::applyTextColour() {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, m_textColour);
  setPalette(colours);
}

// The font setters change m_fontDescription and then call this, so earlier choices such as bold
// survive a later change of face or size.
void CLabel::rebuildFont() {
  setFont(m_fontDescription);
  repaint();
}

CLabel& CLabel::SetLabelText(const QString& text) {
  setText(text);
  return *this;
}

CLabel& CLabel::SetLabelTextColour(const QColor& colour) {
  m_textColour = colour;
  applyTextColour();
  repaint();
  return *this;
}

CLabel& CLabel::SetLabelWeight(bool bold) {
  m_fontDescription.setWeight(bold ? QFont::Bold : QFont::Normal);
  rebuildFont();
  return *this;
}

CLabel& CLabel::SetLabelUnderline(bool underline) {
  m_fontDescription.setUnderline(underline);
  rebuildFont();
  return *this;
}

CLabel& CLabel::SetLabelItalic(bool italic) {
  m_fontDescription.setItalic(italic);
  rebuildFont();
  return *this;
}

CLabel& CLabel::SetLabelHeight(int size) {
  // A character height of `size` points.
  if (size > 0) m_fontDescription.setPointSize(size);
  rebuildFont();
  return *this;
}

CLabel& CLabel::SetLabelFace(const QString& face) {
  m_fontDescription.setFamily(face);
  rebuildFont();
  return *this;
}

CLabel& CLabel::SetLabelBackground(const QColor& colour) {
  m_background = QBrush(colour);
  update();
  return *this;
}

void CLabel::updateFrame() {
  // Sunken wins over the border, but both flags are kept: turning sunken off brings a requested
  // border back.
  if (m_sunken) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  } else if (m_border) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
}

CLabel& CLabel::SetLabelSunken(bool sunken) {
  m_sunken = sunken;
  updateFrame();
  return *this;
}

CLabel& CLabel::SetLabelBorder(bool border) {
  m_border = border;
  updateFrame();
  return *this;
}

CLabel& CLabel::SetLabelLinkStyle(bool link) {
  m_link = link;
  return *this;
}

CLabel& CLabel::SetLabelLinkCursor(const QCursor& cursor) {
  m_linkCursor = cursor;
  setCursor(cursor);
  return *this;
}

// Forgets the blink kind without restoring the text, so callers put m_savedText back before they
// call this.
void CLabel::stopBlinking() {
  if (m_timer != 0) killTimer(m_timer);
  m_timer = 0;
  m_blinking = false;
  m_blinkKind = BlinkKind::None;
}

CLabel& CLabel::StartTextBlink(bool on) {
  if (m_blinking) {
    // Restores the text before it is saved again below; a restart during the blank half would
    // otherwise save an empty text for good.
    if (m_blinkKind == BlinkKind::Text) setText(m_savedText);
    stopBlinking();
  }
  if (on) {
    m_savedText = text();
    m_toggle = false;
    m_blinking = true;
    m_blinkKind = BlinkKind::Text;
    m_timer = startTimer(kBlinkMs);
  }
  return *this;
}

CLabel& CLabel::StartBackgroundBlink(bool on) {
  // The two kinds share one timer and one toggle, so starting or stopping either ends the other.
  if (m_blinking) {
    if (m_blinkKind == BlinkKind::Text) setText(m_savedText);
    stopBlinking();
  }
  if (on) {
    m_toggle = false;
    m_blinking = true;
    m_blinkKind = BlinkKind::Background;
    m_timer = startTimer(kBlinkMs);
  }
  // Repaints at once, so that turning the blink off does not leave the blink brush on screen.
  update();
  return *this;
}

void CLabel::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_timer) {
    QLabel::timerEvent(event);
    return;
  }
  OnTimer();
}

// A text blink starts visible: the tick at 500 ms blanks it and the one at 1000 ms restores it. A
// background blink starts with the blink brush and shows m_background from the first tick.
void CLabel::OnTimer() {
  const bool wasOn = m_toggle;
  m_toggle = !m_toggle;
  if (m_blinkKind == BlinkKind::Text) {
    setText(wasOn ? m_savedText : QString());
  } else if (m_blinkKind == BlinkKind::Background) {
    repaint();
  }
}

void CLabel::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QLabel opens its own, since a widget takes one
    // painter at a time. The fill must come first or it would cover the text.
    QPainter painter(this);
    const bool blinkOff =
        m_blinking && m_blinkKind == BlinkKind::Background && !m_toggle;
    painter.fillRect(rect(), blinkOff ? m_blinkBrush : m_background);
  }
  QLabel::paintEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent* event) {
  // The text shown at that moment is what opens, so a click in the blank half of a text blink
  // opens nothing.
  if (m_link && event->button() == Qt::LeftButton && !text().isEmpty())
    (void)QDesktopServices::openUrl(QUrl::fromUserInput(text()));
  QLabel::mousePressEvent(event);
}

}  // namespace vg::uninst

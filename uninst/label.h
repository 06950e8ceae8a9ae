// `CLabel`: a static text with its own colours and font, optional blinking of the text or the
// background, and a hyperlink behaviour: a click opens the label's own text with the desktop's
// handler (as the console's help links do).
#pragma once

#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>

class QTimerEvent;

namespace vg::uninst {

class CLabel : public QLabel {
 public:
  enum class BlinkKind { None, Text = 1, Background = 2 };

  explicit CLabel(QWidget* parent = nullptr);

  // Each setter returns the label; those that change the font rebuild it and redraw at once.
  CLabel& SetLabelText(const QString& text);
  CLabel& SetLabelTextColour(const QColor& colour);
  CLabel& SetLabelWeight(bool bold);
  CLabel& SetLabelUnderline(bool underline);
  CLabel& SetLabelItalic(bool italic);
  CLabel& SetLabelHeight(int size);
  CLabel& SetLabelFace(const QString& face);
  CLabel& SetLabelBackground(const QColor& colour);
  CLabel& SetLabelSunken(bool sunken);
  CLabel& SetLabelBorder(bool border);
  CLabel& SetLabelLinkStyle(bool link);
  CLabel& SetLabelLinkCursor(const QCursor& cursor);
  CLabel& StartTextBlink(bool on);
  CLabel& StartBackgroundBlink(bool on);

  // The blink timer's tick (every 500 ms while blinking).
  void OnTimer();

  bool isLink() const { return m_link; }
  bool blinking() const { return m_blinking; }
  BlinkKind blinkKind() const { return m_blinkKind; }
  const QColor& textColour() const { return m_textColour; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuildFont();
  void applyTextColour();
  void stopBlinking();
  void updateFrame();

  QColor m_textColour;
  QBrush m_background;
  QBrush m_blinkBrush;
  QFont m_fontDescription;
  QString m_savedText;
  bool m_toggle = false;
  bool m_blinking = false;
  BlinkKind m_blinkKind = BlinkKind::None;
  bool m_link = true;
  bool m_sunken = false;
  bool m_border = false;
  std::optional<QCursor> m_linkCursor;
  int m_timer = 0;
};

}  // namespace vg::uninst

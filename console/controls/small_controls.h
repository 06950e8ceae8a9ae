// The console's small controls: the link-style button, the coloured static text and the
// file-name field.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vg::console {

// A button drawn as a link: underlined blue text, the hand cursor when asked, else the help
// cursor.
class HyperButton : public QPushButton {
 public:
  explicit HyperButton(QWidget* parent = nullptr);
  void SetHandCursor();

  bool m_bHandCursor = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// A static text in its own colour on the button face.
class CColorStatic : public QLabel {
 public:
  using QLabel::QLabel;

  QColor m_clrText{0, 0, 255};

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A file-name field: a typed character that no file name may hold does nothing. Pasted text is
// inserted unchanged, so whoever uses the name checks it (fileNameAllowed).
class CFileNameEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  // False for a character no file name may hold: " * / : < > ? \ | and NUL.
  static bool characterAllowed(QChar c);
  // True when the name holds no such character.
  static bool fileNameAllowed(const QString& name);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vg::console

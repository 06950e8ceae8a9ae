// The "Please wait..." window shown while a request runs.
#pragma once

#include <QDialog>

class QLabel;

namespace vg::console {

// Dialog 11198: the application title as caption, a small picture and the text (control 1216,
// "\nPlease wait..." unless the caller gives another). Modeless.
class WaitDialog : public QDialog {
  Q_OBJECT

 public:
  explicit WaitDialog(QWidget* parent = nullptr);
  void setText(const QString& text);

 private:
  QLabel* m_text;
};

// Creates the window centred on the main window (or the active one), with `text` when given,
// and paints it and its owner at once. Returns it, or null when no UI is running.
WaitDialog* ShowWaitDialog(const QString* text = nullptr);
// Destroys a window that ShowWaitDialog returned (null and already-gone windows are fine).
void CloseWaitDialog(WaitDialog* window);

}  // namespace vg::console

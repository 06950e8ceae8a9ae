// "Configure Alert Message" (template 11167): edits one alert template beside the legend of its
// variables.
#pragma once

#include <QDialog>

#include "platform/core/types.h"

class QPlainTextEdit;
class QPushButton;

namespace vg::console {

class CVGAlertMessage : public QDialog {
  Q_OBJECT

 public:
  // `bit` is the category's NotifyMessageType bit, or 374 for the outbreak message.
  CVGAlertMessage(DWORD bit, const QString& text, QWidget* parent = nullptr);
  QString text() const;

 private:
  DWORD m_bit;
  QPlainTextEdit* m_text = nullptr;
  QPushButton* m_ok = nullptr;
};

}  // namespace vg::console

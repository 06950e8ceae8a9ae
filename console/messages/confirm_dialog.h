// "Confirmation" (11185): the four-way question of operations on several servers or items.
#pragma once

#include <QDialog>
#include <QString>

namespace vg::console {

// Text 1216 shows m_strMessage. exec() gives IDYES (6) for "&Yes", IDOK (1) for "Yes to &All",
// IDNO (7) for "&No" and IDCANCEL (2) for "&Cancel" or Esc. No button is the default: Enter
// answers Yes to All.
class CComfirmActDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CComfirmActDlg(QWidget* parent = nullptr);

  QString m_strMessage;

  int exec() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vg::console

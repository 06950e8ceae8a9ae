// The dialog that changes the information server's password.
#pragma once

#include <QDialog>

class QLineEdit;

namespace vg::console {

class PasswordChangePresenter;

// Dialog 11183 "Change Information Server Password": 1250 the server's name, 1005 the original
// password, 1007 the new one, 1008 its confirmation (all hidden), 1 OK, 2 Cancel.
class PasswordChangeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PasswordChangeDialog(PasswordChangePresenter& presenter, QWidget* parent = nullptr);

 private:
  PasswordChangePresenter& m_presenter;
  QLineEdit* m_original;
  QLineEdit* m_password;
  QLineEdit* m_confirmation;
};

}  // namespace vg::console

// The logon dialog: the information server's name and its password.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vg::console {

class LogonPresenter;

// Dialog 106. Controls by id: 1250 the server's name, 1006 the request text, 1005 the password
// (hidden, at most 120 characters), 1 OK, 2 Cancel. OK goes to the presenter, whose answer
// closes the dialog or keeps it open.
class LogonDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LogonDialog(LogonPresenter& presenter, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onOk();

  LogonPresenter& m_presenter;
  QLineEdit* m_password;
  QPushButton* m_ok;
};

}  // namespace vg::console

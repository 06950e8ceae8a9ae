// Two small credential dialogs: a network password for a share, and an administrator account.
#pragma once

#include <QDialog>

class QLineEdit;

namespace vg::console {

class UserPrompts;

// Dialog 11165 "Enter Network Password" (help topic 61): 1180 the network path, 1007
// "Connected as", 1005 the password. OK closes without checks.
class NetworkPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit NetworkPasswordDialog(const QString& path, QWidget* parent = nullptr);
  QString userName() const;
  QString password() const;

 private:
  QLineEdit* m_user;
  QLineEdit* m_password;
};

// Dialog 11196 "Enter Administrator Password" (help topic 209): 1180 the server, 1007 the user
// name ("Administrator" at first), 1005 the password. OK needs a user name.
class AdminPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  AdminPasswordDialog(const QString& server, UserPrompts& prompts, QWidget* parent = nullptr);
  QString userName() const;
  QString password() const;

 private:
  UserPrompts& m_prompts;
  QLineEdit* m_user;
  QLineEdit* m_password;
};

}  // namespace vg::console

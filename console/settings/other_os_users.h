// "User Management" of the other-OS servers' deny-write folders: temporary users (allowed to
// write for a time) and restricted users, read from the first server and written to every one.
#pragma once

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

#include "console/settings/list_commands.h"

class QListWidget;
class QPushButton;
class QSpinBox;

namespace vg::console {

class UserBrowseList;

// "Existing users" (1215) lists the users and containers of the first server as the information
// server reads them, over the list's own connection.
class CVGNWUser : public QDialog {
  Q_OBJECT

 public:
  using User = UserEntry;

  CVGNWUser(QWidget* parent, std::vector<nodelink::structServerName> servers);
  std::vector<User> temporaryUsers() const;
  std::vector<User> restrictedUsers() const;
  void accept() override;

 private:
  void addTo(bool restricted);
  void refreshButtons();
  void showTime();
  void onSet();

  std::vector<nodelink::structServerName> m_servers;
  // The selected entry's shown name when it is a user, else empty.
  QString selectedUser() const;

  UserBrowseList* m_existing = nullptr;
  QListWidget* m_temporary = nullptr;
  QListWidget* m_restricted = nullptr;
  QSpinBox* m_hours = nullptr;
  QSpinBox* m_minutes = nullptr;
  QPushButton* m_addTemporary = nullptr;
  QPushButton* m_addRestricted = nullptr;
  QPushButton* m_removeTemporary = nullptr;
  QPushButton* m_removeRestricted = nullptr;
  QPushButton* m_set = nullptr;
};

}  // namespace vg::console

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

#pragma pack(push, 1)
// One user of the user commands: the index (from 1 in a read, 0 in an add), the narrow name and
// the value (a temporary user's allowed seconds; a restricted user's word as read).
struct UserEntryBlock {
  DWORD dwIndex;
  char szUserName[256];
  DWORD dwValue;
};
#pragma pack(pop)
static_assert(sizeof(UserEntryBlock) == 264);

// The accounts the "Existing users" list offers (the local account database until the browse
// list of the servers' accounts is there).
std::vector<std::string> existingAccounts();

class CVGNWUser : public QDialog {
  Q_OBJECT

 public:
  using User = std::pair<std::string, DWORD>;

  CVGNWUser(QWidget* parent, std::vector<nodelink::structServerName> servers,
            std::vector<std::string> accounts = existingAccounts());
  std::vector<User> temporaryUsers() const;
  std::vector<User> restrictedUsers() const;
  void accept() override;

 private:
  void addTo(bool restricted);
  void refreshButtons();
  void showTime();
  void onSet();

  std::vector<nodelink::structServerName> m_servers;
  QListWidget* m_existing = nullptr;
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

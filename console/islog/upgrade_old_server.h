// "Upgrade Old Vigilor Server ": asks the information server for the servers an information
// server of the previous generation manages, and lets the user choose the ones to upgrade.
#pragma once

#include <QDialog>
#include <QStringList>

#include "nodelink/records.h"
#include "platform/core/types.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace vg::console {

class UserPrompts;

// The account block of the older servers' requests: user name, then the password as CryptText
// (the information server also takes a plain one from older consoles).
struct OldServerAccount {
  char16_t user[128];
  char16_t password[128];
};
static_assert(sizeof(OldServerAccount) == 512);

// Dialog 11187.
class CUpgradeOldServer : public QDialog {
  Q_OBJECT

 public:
  enum : int {
    kName = 1198, kUser = 1199, kPassword = 1084, kFound = 1209, kChosen = 1210, kFind = 1268,
    kAdd = 1167, kRemove = 1168, kAddAll = 1273, kRemoveAll = 1272, kUpgrade = 1, kCancel = 2,
    kHelp = 1053
  };
  static constexpr int kHelpContext = 141;

  explicit CUpgradeOldServer(QWidget* parent = nullptr, UserPrompts* prompts = nullptr);
  ~CUpgradeOldServer() override;

  // After OK: the servers to upgrade in list order, the old information server's name, and the
  // record and account block the upgrade sends on.
  QStringList servers() const { return m_servers; }
  QString informationServerName() const;
  QString userName() const;
  nodelink::structServerName oldServerRecord() const { return m_record; }
  const OldServerAccount& account() const { return m_account; }
  // Whether the lists are shown (after the first search).
  bool expanded() const;

  void onFind();
  void accept() override;

 private:
  UserPrompts& prompts() const;
  void moveSelected(QListWidget* from, QListWidget* to, bool all);
  void updateButtons();

  UserPrompts* m_prompts;
  QLineEdit* m_name;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QWidget* m_lists;
  QListWidget* m_found;
  QListWidget* m_chosen;
  QPushButton* m_add;
  QPushButton* m_remove;
  QPushButton* m_addAll;
  QPushButton* m_removeAll;
  QPushButton* m_upgrade;
  bool m_searched = false;
  bool m_firstAttempt = true;
  QStringList m_servers;
  nodelink::structServerName m_record{};
  OldServerAccount m_account{};
};

}  // namespace vg::console

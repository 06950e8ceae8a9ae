// The targets of a remote installation: "Add Server(s) to Domain" picks the machines, the target
// list ("Add Other Server(s)" / "Upgrade Server(s) List") collects each one's logon.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

#include "console/tree/network_browse.h"
#include "platform/core/types.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace vg::console {

class NetworkBrowseList;
class UserPrompts;

// Dialog 215 "Add Server(s) to Domain" (help topic 67), opened by the install commands with
// their number (6 scan servers, 45 other-OS servers over IPX, 46 over IP): the browse list 1194
// (the NetWare network for 45 and 46, else the Windows network; no shares or printers), the
// name field 1244 (at most 50 characters), the chosen list 1197, "&Add ->" 1089, "<- &Remove"
// 1091, "<<- Remo&ve All" 1093.
class CVGAddServer : public QDialog {
  Q_OBJECT

 public:
  CVGAddServer(int command, BrowseRequest request, CredentialPrompt prompt,
               QWidget* parent = nullptr);
  // After OK: the chosen names in list order.
  QStringList chosen() const { return m_result; }
  NetworkBrowseList& browseList() { return *m_browse; }

  void accept() override;

 private:
  void add(const QString& name);
  void refreshButtons();

  NetworkBrowseList* m_browse;
  QLineEdit* m_name;
  QListWidget* m_chosen;
  QPushButton* m_remove;
  QPushButton* m_removeAll;
  QStringList m_result;
};

// One target of a remote installation as the target list shows and edits it.
struct InstallTarget {
  QString server;
  QString user;  // "domain\user" or the user alone
  QString password;
  QString drive;  // "C:" to "Z:" (Windows targets)
  QString volume;  // other-OS targets
  QString unloadPassword;  // other-OS targets
  BYTE flag = 0;  // carried along unchanged
};

// Dialog 226 "Add Other Server(s)" (help topic 79), captioned "Upgrade Server(s) List" unless the
// mode is 6: the targets (report list 1243: "Server", "Username" and, unless the mode is 32,
// "Drive"), "&Remove" 1146 and "&Modify" 1258 (enabled while a row is picked), "&No
// interaction" 1234. Modes are the tree commands' numbers: 32 upgrade of older servers, 45 and
// 46 other-OS targets, 6 Windows targets. "&Start" (OK) leaves the edited rows in targets().
class CDlgMultExpand : public QDialog {
  Q_OBJECT

 public:
  CDlgMultExpand(int mode, std::vector<InstallTarget> targets, UserPrompts& prompts,
                 QWidget* parent = nullptr);
  const std::vector<InstallTarget>& targets() const { return m_targets; }
  bool noInteraction() const { return m_noInteraction; }

  // "&Modify": "Logon to target servers" for the picked row.
  void modify();
  // "&Remove": the picked row leaves the list.
  void remove();
  void accept() override;

 private:
  void showRows();
  void enableRowButtons(bool enabled);
  int pickedRow() const;

  int m_mode;
  UserPrompts& m_prompts;
  std::vector<InstallTarget> m_targets;
  QTreeWidget* m_list;
  QPushButton* m_removeButton;
  QPushButton* m_modifyButton;
  QCheckBox* m_noInteractionBox;
  bool m_noInteraction = false;
};

}  // namespace vg::console

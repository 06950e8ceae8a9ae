// The network browse list control and the dialogs that name a server to add: "Connect to
// Server(s)" (name, type, NetWare address) and "Add Normal Server" (account or pairing key).
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QString>

#include <memory>

#include "console/tree/network_browse.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vg::console {

class UserPrompts;

// The browse list: the network items of a NetworkBrowseModel, indented by level. A double-click
// or Enter (expandSelection) expands or collapses the selected item; a typed character selects
// the next item whose name begins with it.
class NetworkBrowseList : public QListWidget {
  Q_OBJECT

 public:
  NetworkBrowseList(NetworkBrowseModel::Options options, BrowseRequest request,
                    CredentialPrompt prompt, QWidget* parent = nullptr);
  // Adds the networks' top items.
  void attach();
  // Toggles the selection: 1 when it expanded or collapsed something other than a share.
  int expandSelection();
  NetworkBrowseModel& model() { return *m_model; }
  // The selected item's kind letter (0 for none) and name without a leading "\\".
  char selectedKind() const;
  QString selectedName() const;

 signals:
  void serverChosen(const QString& name);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void reload(int select);

  std::unique_ptr<NetworkBrowseModel> m_model;
};

// "Add Normal Server" (11209): the account (user 1007, password 1005) or the pairing-key text
// (GUID 1008, at most 128 characters) of a Windows scan server; "Apply to all" (1363) only in
// mode 2. Modes: 0 add one server, 1 move servers to another information server, 2 pair again
// after a restore.
class CVGConnectGUIDDlg : public QDialog {
  Q_OBJECT

 public:
  CVGConnectGUIDDlg(int mode, UserPrompts& prompts, QWidget* parent = nullptr);
  void setPrompt(const QString& text);

  bool useGuid() const { return m_useGuid; }
  bool applyToAll() const { return m_applyToAll; }
  QString user() const;
  QString password() const;
  QString guid() const;
  // The third block of the add request: the account (password enciphered) or the key text.
  protocol::ServerLogonBlock logonBlock() const;

  void accept() override;
  void reject() override;

 private:
  void chooseGuid(bool guid);

  UserPrompts& m_prompts;
  QLabel* m_prompt;
  QRadioButton* m_account;
  QRadioButton* m_guidChoice;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QLineEdit* m_guid;
  QCheckBox* m_applyAll;
  bool m_useGuid = false;
  bool m_applyToAll = false;
};

// "Connect to Server(s)" (11180): name (1014, filled by a double-click in the browse list 1209),
// type (1292 Windows, 1285 NetWare over IP, 1286 NetWare over IPX), the address box (1294) and
// the address (1077).
class CVGConnectSrvDlg : public QDialog {
  Q_OBJECT

 public:
  CVGConnectSrvDlg(BrowseRequest request, CredentialPrompt prompt, UserPrompts& prompts,
                   QWidget* parent = nullptr);

  QString name() const { return m_result; }
  int type() const { return m_type; }
  bool useAddress() const { return m_useAddress; }
  QString address() const { return m_addressText; }
  const IpxAddressBlock& ipx() const { return m_ipx; }
  // The server's record: the name (first 51 characters) with its type byte (0, 3 or 1).
  nodelink::structServerName serverRecord() const;
  NetworkBrowseList& browseList() { return *m_browse; }

  void accept() override;

 private:
  void refresh();

  UserPrompts& m_prompts;
  NetworkBrowseList* m_browse;
  QLineEdit* m_name;
  QRadioButton* m_types[3];
  QCheckBox* m_useAddressBox;
  QLabel* m_addressLabel;
  QLineEdit* m_address;
  QString m_result;
  int m_type = 0;
  bool m_useAddress = false;
  QString m_addressText;
  IpxAddressBlock m_ipx;
};

}  // namespace vg::console

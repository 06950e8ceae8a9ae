// The network browse list control and the dialogs that name a server to add: "Connect to
// Server(s)" (name, type, NetWare address) and "Add Normal Server" (account or pairing key).
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QString>

#include <memory>

#include "console/messages/user_prompts.h"
#include "console/tree/browse_reader.h"
#include "console/tree/network_browse.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vg::console {


// The credential prompt of the browse lists: "Enter Network Password" over `parent`.
CredentialPrompt networkPasswordPrompt(QWidget* parent);

// The message of a failed add request (0x100B, 0x1021) for the server `name`, and its icon.
struct AddServerFailure {
  QString text;
  BoxIcon icon;
};
AddServerFailure addServerFailure(DWORD result, const QString& name);

// The browse list: the network items of a NetworkBrowseModel, indented by level. A double-click
// or Enter (expandSelection) expands or collapses the selected item; a typed character selects
// the next item whose name begins with it.
class NetworkBrowseList : public QListWidget {
  Q_OBJECT

 public:
  // Without a `request` the list browses over a connection of its own to the current
  // information server (the main connection when that cannot be made).
  NetworkBrowseList(NetworkBrowseModel::Options options, BrowseRequest request,
                    CredentialPrompt prompt, QWidget* parent = nullptr);
  ~NetworkBrowseList() override;
  // Adds the networks' top items: at once with a given request; otherwise once the reader
  // thread has made the list's connection (loaded() then).
  void attach();
  // True while the reader thread has not finished the first load.
  bool loading() const { return !m_reader.idle(); }
  // Toggles the selection: 1 when it expanded or collapsed something other than a share.
  int expandSelection();
  NetworkBrowseModel& model() { return *m_model; }
  // The selected item's kind letter (0 for none) and name without a leading "\\".
  char selectedKind() const;
  QString selectedName() const;

 signals:
  void serverChosen(const QString& name);
  // A double-click on an item the list does not open itself: the item's name.
  void itemChosen(const QString& name);
  void loaded();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void reload(int select);

  std::unique_ptr<NetworkBrowseModel> m_model;
  std::shared_ptr<CSendSocket> m_socket;
  // Last: it joins its thread before the rest goes.
  BrowseReader m_reader;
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
  // The third block of the add request: the account or the key, the password and the key as
  // CryptText.
  protocol::ServerLogonBlock logonBlock() const;

  void accept() override;
  void reject() override;

 private:
  void chooseGuid(bool guid);
  // False when the password's or the key's CryptText does not fit its field.
  bool fillLogon(protocol::ServerLogonBlock& block) const;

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

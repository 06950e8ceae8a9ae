// The Device List of a scan server and its small dialogs: the global option, the two add
// dialogs (by name or address; with FQDN resolution and the choice of one address) and the
// logon change of the selected devices.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "console/devices/device_list.h"
#include "console/devices/filer_logon.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vg::console {

class UserPrompts;

// "Device List" (204): the tree list 1371 (name, "Status", "Mode"), "&Add" 1407, "&Remove"
// 1406, "&Logon Info" 1405, "&Options" 1409, "&Close" 1401, "&Help" 1403 (topic 671).
class CFilerListDlg : public QDialog {
  Q_OBJECT

 public:
  // Asks the scan server for its devices while it is made.
  CFilerListDlg(const nodelink::structServerName& server, UserPrompts& prompts,
                QWidget* parent = nullptr);

  const devices::DeviceList& list() const { return m_list; }
  // The selected rows in list order.
  std::vector<devices::DeviceRow> selectedRows() const;

  void onAdd();
  void onRemove();
  void onLogonInfo();
  void onOptions();

 private:
  void fill();
  void applySelectionRule();
  void disableRowButtons();
  const devices::DeviceRow* rowOf(const QTreeWidgetItem* item) const;

  UserPrompts& m_prompts;
  devices::DeviceList m_list;
  QTreeWidget* m_tree;
  QPushButton* m_add;
  QPushButton* m_remove;
  QPushButton* m_logon;
  QPushButton* m_options;
  bool m_applying = false;
};

// "Global Device Options" (205): check box 1404, OK and Cancel.
class CFilerOption : public QDialog {
  Q_OBJECT

 public:
  explicit CFilerOption(DWORD value, QWidget* parent = nullptr);
  DWORD value() const;

 private:
  QCheckBox* m_notify;
};

// "Select IP from the list" (206): the addresses in list 1282, the first selected.
class CMultipleIPFQDN : public QDialog {
  Q_OBJECT

 public:
  CMultipleIPFQDN(const std::vector<std::u16string>& addresses, QWidget* parent = nullptr);
  // After OK: the selected row (-1 when none).
  int selectedIndex() const { return m_selected; }
  void accept() override;

 private:
  QListWidget* m_addresses;
  int m_selected = -1;
};

// What the two add dialogs share: the mode list, the logon boxes, the logon mode of a server
// with one device, and OK's checks and request.
class DeviceAddBase : public QDialog {
  Q_OBJECT

 public:
  void accept() override;
  void done(int result) override;

 protected:
  DeviceAddBase(const devices::DeviceList& list, UserPrompts& prompts, QWidget* parent);
  // Makes the boxes common to both dialogs (the device name box 1008 among them).
  void makeCommonBoxes(int modeId);
  // Fills the boxes in logon mode from the single device's record.
  void fillLogonMode();
  bool connectorMode() const;
  // The device name OK takes.
  virtual QString chosenName() const;

  const devices::DeviceList& m_list;
  UserPrompts& m_prompts;
  bool m_logonMode;
  QComboBox* m_mode = nullptr;
  QLineEdit* m_name = nullptr;
  QLineEdit* m_domain = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QPushButton* m_ok = nullptr;
  std::u16string m_heldPassword;
};

// "Add Device" (282) by name or address: mode 1372, name 1008, domain 1203, user 1010,
// password 1005, OK, Cancel, Help (topic 670). "Logon Information" in logon mode.
class CSelectFiler : public DeviceAddBase {
  Q_OBJECT

 public:
  CSelectFiler(const devices::DeviceList& list, UserPrompts& prompts, QWidget* parent = nullptr);

 private:
  void modeChanged();
};

// "Add Device" (11223) by name, address or FQDN: mode 1373; radio 1368 with name 1008; radio
// 1369 with FQDN 1366 and "C&heck" 1336; the chosen address 1370 (read-only); 1203, 1010,
// 1005; OK (off at start), Cancel.
class CAddFilerWithFQDN : public DeviceAddBase {
  Q_OBJECT

 public:
  CAddFilerWithFQDN(const devices::DeviceList& list, UserPrompts& prompts,
                    QWidget* parent = nullptr);
  void onCheck();

 protected:
  QString chosenName() const override;

 private:
  void modeChanged();
  void radioChanged(bool byFqdn);
  void nameChanged();

  QRadioButton* m_byName;
  QRadioButton* m_byFqdn;
  QLineEdit* m_fqdn;
  QPushButton* m_check;
  QLineEdit* m_address;
};

// "Logon Information" (11222) of the selected devices: names 1412, domain 1203, user 1010,
// password 1005, "&Apply" 1, Cancel, Help (topic 672).
class CFilerLogonInfoDlg : public QDialog {
  Q_OBJECT

 public:
  CFilerLogonInfoDlg(const devices::DeviceList& list, std::vector<devices::DeviceRow> selected,
                     UserPrompts& prompts, QWidget* parent = nullptr);
  void accept() override;
  void done(int result) override;

 private:
  const devices::DeviceList& m_list;
  std::vector<devices::DeviceRow> m_selected;
  UserPrompts& m_prompts;
  QListWidget* m_names;
  QLineEdit* m_domain;
  QLineEdit* m_user;
  QLineEdit* m_password;
  std::u16string m_heldPassword;
};

}  // namespace vg::console

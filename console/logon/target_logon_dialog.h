// The dialog that asks for the logon data of target servers.
#pragma once

#include <QDialog>

#include "console/logon/target_logon_presenter.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vg::console {

// Dialog 223 "Logon to target servers" (help topic 86). Controls by id: 1252 server, 1243
// domain, 1240 user name, 1241 password, 1242 default drive, 1244 unload password, 1008 volume,
// 1261 "Apply to all the remaining servers", 1 OK, 2 Cancel, 9 Help.
class TargetLogonDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TargetLogonDialog(TargetLogonPresenter& presenter, QWidget* parent = nullptr);

  // After IDOK: the collected data.
  const TargetLogon& logon() const { return m_logon; }

 private:
  void onOk();

  TargetLogonPresenter& m_presenter;
  TargetLogon m_logon;
  QLineEdit* m_domain;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QComboBox* m_drive;
  QLineEdit* m_unload;
  QLineEdit* m_volume;
  QCheckBox* m_applyToAll;
};

}  // namespace vg::console

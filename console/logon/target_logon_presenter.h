// Logon data for target servers: the account, and for other-OS servers their unload password
// and volume.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vg::console {

class UserPrompts;

// What the dialog (223, "Logon to target servers") collects.
struct TargetLogon {
  QString serverName;       // 1252, shown only
  QString domain;           // 1243, at most 63
  QString userName;         // 1240, at most 63, required
  QString password;         // 1241, at most 127, hidden
  QString defaultDrive;     // 1242 as "%c:"
  QString unloadPassword;   // 1244, at most 14, hidden (other-OS servers)
  QString volume;           // 1008, at most 17 (other-OS servers)
  bool applyToAll = false;  // 1261
};

// The dialog's logic. `mode` is the number of the tree command that asks: 32 shows no drive,
// unload password or volume; 6 shows the drive (preselected from `drive` when its letter is C to
// F) but no unload password or volume; other modes (other-OS servers) show no drive list and
// start an empty volume as "SYS:".
class TargetLogonPresenter : public QObject {
  Q_OBJECT

 public:
  TargetLogonPresenter(int mode, QString serverName, UserPrompts& prompts,
                       const QString& drive = QString());

  int mode() const { return m_mode; }
  bool showsDrive() const;
  bool showsUnloadPassword() const;
  bool showsVolume() const;
  bool showsSeparator() const;
  // "C:" to "Z:".
  static QStringList driveChoices();
  int initialDriveIndex() const { return m_driveIndex; }
  // The fields the dialog starts with.
  TargetLogon initial() const;
  // Starts the dialog with these fields instead (a row edited again); the server name stays.
  void setInitial(const TargetLogon& logon);

  // OK: true when `logon` is complete (the default drive then set from `driveIndex`); otherwise
  // "Fill in all the blank fields before proceeding." and false.
  bool accept(TargetLogon& logon, int driveIndex);

 private:
  int m_mode;
  QString m_serverName;
  UserPrompts& m_prompts;
  int m_driveIndex = 0;
  std::optional<TargetLogon> m_initial;
};

}  // namespace vg::console

// "Move Information Server" in its three modes (move, backup settings, restore) and the
// progress window of remote operations.
#pragma once

#include <QDialog>
#include <QString>

#include "console/tree/network_browse.h"
#include "protocol/schedule_records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSpinBox;

namespace vg::console {

class NetworkBrowseList;
class UserPrompts;

// The schedule as the backup dialog shows it: frequency (0 Weekly, 1 Daily, 2 None), the day of
// the week, the hour on a 12-hour clock (1 to 12) with PM, and the minute.
struct ScheduleFields {
  int frequency = 2;
  int weekDay = 0;
  int hour = 12;
  bool pm = false;
  int minute = 0;
};
ScheduleFields scheduleFields(const protocol::structScheduleSetting& schedule);
// Stores the fields into the schedule (Date and LastPerformTime keep their values).
void storeSchedule(const ScheduleFields& fields, protocol::structScheduleSetting* schedule);

// A progress event's percent, held between 0 and 100.
int clampPercent(long long percent);

// The password field's stand-in for a stored password.
inline constexpr char kStoredPasswordMask[] = "**************";

// "Move Information Server" (11168) in mode 9 (move: target and drive), 10 (backup settings:
// folder, account, schedule, automatic backup) or 11 (restore: folder and account).
class CVGMoveISDlg : public QDialog {
  Q_OBJECT

 public:
  enum Mode { kMove = 9, kBackup = 10, kRestore = 11 };
  CVGMoveISDlg(int mode, const QString& informationServer, BrowseRequest request,
               CredentialPrompt prompt, UserPrompts& prompts, QWidget* parent = nullptr);

  // Fills the fields from stored backup settings (the password deciphered, shown masked).
  void load(const QString& folder, const QString& user, const QString& password,
            const protocol::structScheduleSetting& schedule, bool automatic);

  QString target() const { return m_target; }
  QString user() const { return m_user; }
  // The password typed, or the stored one when the mask was left.
  QString password() const { return m_password; }
  char targetDrive() const { return m_drive; }
  const protocol::structScheduleSetting& schedule() const { return m_schedule; }
  bool automatic() const { return m_automatic; }
  NetworkBrowseList& browseList() { return *m_browse; }

  // "&Do" (OK, Accepted) checks the fields first; so does "&Save" of the backup mode, which ends
  // the dialog with kSaveButton.
  static constexpr int kSaveButton = 3;
  void accept() override;

 private:
  bool checkFields();
  void refreshSchedule();
  bool readFields();

  int m_mode;
  UserPrompts& m_prompts;
  NetworkBrowseList* m_browse;
  QLineEdit* m_targetEdit;
  QLineEdit* m_userEdit;
  QLineEdit* m_passwordEdit;
  QComboBox* m_driveBox = nullptr;
  QComboBox* m_frequency = nullptr;
  QComboBox* m_day = nullptr;
  QSpinBox* m_hour = nullptr;
  QSpinBox* m_minute = nullptr;
  QComboBox* m_ampm = nullptr;
  QCheckBox* m_auto = nullptr;
  QString m_target;
  QString m_user;
  QString m_password;
  QString m_storedPassword;
  char m_drive = 'C';
  protocol::structScheduleSetting m_schedule{};
  bool m_automatic = false;
};

// "Remote Installation Progress" (11179), modeless: server label 1180, status 1216, progress bar
// 1236, percent 1237.
class CRemoteSetupStatusDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CRemoteSetupStatusDlg(const QString& caption = {}, QWidget* parent = nullptr);
  void setServer(const QString& server);
  // A progress event: the percent (held to 0-100) and the status text (at most 260 characters).
  void showStatus(long long percent, const QString& text);

 private:
  QLabel* m_server;
  QLabel* m_status;
  QProgressBar* m_bar;
  QLabel* m_percent;
};

}  // namespace vg::console

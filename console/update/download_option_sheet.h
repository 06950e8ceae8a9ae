// The "Download Option" sheet: where the information server downloads from (P1), how it reaches
// the Internet (P2), and when it downloads and how it retries (P3). The Internet addresses used
// are remembered in VglrPtwv.ini beside the console program.
#pragma once

#include <QDialog>

#include <filesystem>
#include <string>

#include "platform/core/types.h"
#include "protocol/update_console_records.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace vg::console {

class ConsoleState;

// The text a password box shows instead of the password.
inline constexpr char kUpdatePasswordPlaceholder[] = "**************";

// The source path of a UNC choice: on another machine than the information server's, a drive
// path becomes the console machine's administrative share ("\\computer\C$\dir"); a path without
// ':' and any path on the information server's own machine go as typed.
std::string adminSharePath(const std::string& typed, const std::string& computer,
                           bool onInformationServer);
// A 24-hour Hour as the 12-hour box shows it (1..12) and its AM/PM choice; and back.
void toTwelveHour(WORD hour, int& shown, bool& pm);
WORD fromTwelveHour(int shown, bool pm);
// The retry times and delay minutes a loaded option shows.
int retryTimesShown(DWORD retry);
int delayMinutesShown(DWORD delaySeconds);
// A password field as read (plain text or "!CRYPT!" text), in plain text.
std::string plainPassword(const std::string& field);
// A plain password as CryptText ("" for an empty one or one too long to encipher).
std::string cryptPassword(const std::string& plain);
// The settings file of the console's address list.
std::filesystem::path updateSettingsFile(const ConsoleState& state);

class CDlg_UpdateOption : public QDialog {
  Q_OBJECT

 public:
  CDlg_UpdateOption(ConsoleState& state, QWidget* parent = nullptr);

  QTabWidget* pages() const { return m_pages; }
  // OK: the store sequence; the sheet closes only when it got through.
  void accept() override;

 private:
  void buildP1(QWidget* page);
  void buildP2(QWidget* page);
  void buildP3(QWidget* page);
  void loadP1();
  void loadP2();
  void loadP3();
  void enableP1();
  void enableP2();
  void enableP3();

  ConsoleState& m_state;
  QTabWidget* m_pages = nullptr;
  // P1
  QButtonGroup* m_sourceChoice = nullptr;
  QComboBox* m_address = nullptr;
  QLineEdit* m_uncPath = nullptr;
  QLineEdit* m_uncUser = nullptr;
  QLineEdit* m_uncPassword = nullptr;
  std::string m_realUncPassword;
  // P2
  QCheckBox* m_useProxy = nullptr;
  QLineEdit* m_proxyServer = nullptr;
  QLineEdit* m_proxyUser = nullptr;
  QLineEdit* m_proxyPassword = nullptr;
  QLineEdit* m_proxyPort = nullptr;
  QComboBox* m_protocol = nullptr;
  std::string m_realProxyPassword;
  // P3
  QComboBox* m_frequency = nullptr;
  QComboBox* m_weekday = nullptr;
  QSpinBox* m_hour = nullptr;
  QSpinBox* m_minute = nullptr;
  QCheckBox* m_retry = nullptr;
  QSpinBox* m_retryTimes = nullptr;
  QSpinBox* m_retryDelay = nullptr;
  QButtonGroup* m_amPm = nullptr;
  int m_loadedHour = 1;
};

}  // namespace vg::console

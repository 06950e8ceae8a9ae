// The target-server logon's modes and checks.
#include "console/logon/target_logon_presenter.h"

#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Derives from the mode number which rows the logon dialog shows, what it starts with and when its
// data is complete. The dialog reads the starting values once, in its constructor, so setInitial()
// has to come before that; accept() then checks the fields and fills in the drive.
constexpr int kModeNoDrive = 32;
constexpr int kModeWindowsServers = 6;

// Other modes that show the volume row accept it blank.
bool needsVolume(int mode) {
  return mode == 45 || mode == 46;
}

}  // namespace

TargetLogonPresenter::TargetLogonPresenter(int mode, QString serverName, UserPrompts& prompts,
                                           const QString& drive)
    : m_mode(mode), m_serverName(std::move(serverName)), m_prompts(prompts) {
  // "d:" gives index 1, while "G:" is outside the range and leaves 0, which is "C:".
  if (m_mode == kModeWindowsServers && !drive.isEmpty()) {
    const QChar letter = drive.at(0).toUpper();
    if (letter >= QLatin1Char('C') && letter <= QLatin1Char('F'))
      m_driveIndex = letter.unicode() - u'C';
  }
}

bool TargetLogonPresenter::showsDrive() const {
  return m_mode == kModeWindowsServers;
}
bool TargetLogonPresenter::showsUnloadPassword() const {
  return m_mode != kModeNoDrive && m_mode != kModeWindowsServers;
}
bool TargetLogonPresenter::showsVolume() const {
  return showsUnloadPassword();
}
bool TargetLogonPresenter::showsSeparator() const {
  return m_mode == kModeNoDrive || m_mode == kModeWindowsServers;
}

QStringList TargetLogonPresenter::driveChoices() {
  QStringList drives;
  for (char16_t letter = u'C'; letter <= u'Z'; ++letter)
    drives.append(QString(QChar(letter)) + QLatin1Char(':'));
  return drives;
}

void TargetLogonPresenter::setInitial(const TargetLogon& logon) {
  m_initial = logon;
  // The logon passed in may belong to another server, so this presenter's own name is put back.
  m_initial->serverName = m_serverName;
  const QStringList drives = driveChoices();
  // The whole text must match: "e:" finds index 2, but "E" without its colon finds nothing and
  // keeps the present index.
  const int index = drives.indexOf(logon.defaultDrive.toUpper());
  if (index >= 0) m_driveIndex = index;
}

TargetLogon TargetLogonPresenter::initial() const {
  // Stored fields are used as they are; an empty volume in them does not become "SYS:".
  if (m_initial) return *m_initial;
  TargetLogon logon;
  logon.serverName = m_serverName;
  if (showsVolume()) logon.volume = QStringLiteral("SYS:");
  return logon;
}

bool TargetLogonPresenter::accept(TargetLogon& logon, int driveIndex) {
  if (logon.userName.isEmpty() || (needsVolume(m_mode) && logon.volume.isEmpty())) {
    (void)m_prompts.messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  // A combo box without a selection reports -1, which becomes "C:"; 23 is "Z:".
  const int index = std::clamp(driveIndex, 0, 23);
  logon.defaultDrive = QString(QChar(u'C' + index)) + QLatin1Char(':');
  return true;
}

}  // namespace vg::console

// The removal sequence, the preparation and the finish.
#include "uninst/removal_sequence.h"

#include <algorithm>
#include <filesystem>

#include "platform/core/clock.h"
#include "platform/os/system_info.h"
#include "uninst/debug_output.h"
#include "uninst/removal_steps.h"
#include "uninst/removal_ui.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"

namespace vg::uninst {
namespace {

// Runs a removal from preparation to finish and keeps its progress in the shared state.
// UninstallProc first asks for the beacon mode, which skips the removal, then runs the steps as a
// chain in which the first failure skips the rest. PrepareUninstall has to precede the service,
// entry and file steps, because it stores the list and option file paths and the computer name.
// FinishUninstall sets the success that a silent run reports. An interface must be attached even
// for a silent run, since SetPos uses it without asking for the mode.
constexpr std::size_t kMaxComputerName = 39;

void pause(DWORD milliseconds) {
  if (milliseconds > 0) platform::clock().sleepFor(platform::Millis(milliseconds));
}

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

void RemovalSequence::ShowStatus(UINT id, DWORD milliseconds) {
  if (m_state.silent) return;
  ShowStatusText(m_texts.text(id), milliseconds);
}

// A silent run skips the pause along with the text, as nobody needs time to read it.
void RemovalSequence::ShowStatusText(const std::string& text, DWORD milliseconds) {
  if (m_state.silent) return;
  m_ui->showStatusText(text);
  pause(milliseconds);
}

void RemovalSequence::SetPos(int position) {
  // The limited value is what is stored, so AdvancePos counts on from it: 99 plus 3 is kept as
  // 100.
  m_state.progress = std::clamp(position, 0, 100);
  m_ui->showProgress(m_state.progress);
}

void RemovalSequence::AdvancePos(int step) {
  SetPos(m_state.progress + step);
}

int RemovalSequence::showMessage(UINT id, BoxIcon icon) {
  return m_ui->messageBox(m_texts.text(id), {}, icon, BoxButtons::Ok);
}

std::optional<int> RemovalSequence::UninstallProc() {
  bool removed = false;
  if ((m_state.mode & kModeScanServer) != 0) m_scanServerRemoval = true;
  const bool beacon =
      m_scanServerRemoval && m_steps.IsBeaconMode(*this, m_state.mode);
  if (beacon) {
    debugOutput("In BEACON ALERT mode\n");
    if (!m_state.silent) (void)showMessage(kStrOutbreakAlertMode, BoxIcon::Warning);
  } else {
    // The agent is removed only along with the information server; for other modes this link
    // counts as passed. The comma expression makes the void SetPos a link of the chain, so 20 is
    // shown only after the preparation succeeded.
    removed = ((m_state.mode & kModeInformationServer) == 0 || m_steps.UninstallAgent(*this)) &&
              PrepareUninstall() && (SetPos(20), true) && m_steps.StopAndRemoveService(*this) &&
              m_steps.RemoveProgramFolder(*this) && m_steps.RemoveFilesFromList(*this);
    if (removed) {
      if (!m_state.silent) m_ui->bringToTop();
      (void)FinishUninstall();
    }
  }

  debugOutput("UNINSTALL_FINISH\n");
  // Reached after a success, a failed step and the beacon stop alike, so a silent run reports its
  // outcome in each case.
  if (!m_state.silent) {
    m_ui->bringToTop();
  } else {
    (void)m_steps.ReportInstallStatus(m_state.success != 0);
  }
  debugOutput("Prepare to exit\n");
  if (m_state.silent) return 0;
  m_ui->enableOk();
  // Compares the whole mode, not one bit: the notice is for removing the scan server alone.
  // Versions above 5.0 get it: 5.0 does not, 5.1 and 6.0 do.
  if (m_state.mode == kModeScanServer) {
    int major = 0;
    int minor = 0;
    if (m_steps.VerProbe(m_state.computerName, &major, &minor) == 0 &&
        (major > 5 || (major == 5 && minor > 0)))
      (void)showMessage(kStrRestartNotice, BoxIcon::Information);
  }
  return std::nullopt;
}

BOOL RemovalSequence::PrepareUninstall() {
  AdvancePos(2);
  ShowStatus(kStrPreparing, 1500);
  m_state.listFilePath =
      m_state.installFolder + "/" + std::string(listFileName(m_state.mode));
  m_state.optionFilePath = m_state.installFolder + "/" + kOptionFileName;

  const bool listed = fileExists(m_state.listFilePath);
  // Only the console needs the option file: RemoveProgramFolder reads the menu group's name from
  // it.
  const bool optionFile =
      (m_state.mode & kModeConsole) == 0 || fileExists(m_state.optionFilePath);
  if (!listed || !optionFile) {
    if (!m_state.silent) {
      ShowStatus(kStrListFileMissing, 500);
      m_ui->enableOk();
    }
    debugOutput("Returning ZERO\n");
    return kFalse;
  }

  AdvancePos(2);
  pause(500);
  if (m_state.installFolder.empty()) {
    ShowStatus(kStrInstallFolderEmpty, 500);
    return kFalse;
  }
  AdvancePos(2);
  pause(500);
  AdvancePos(2);
  auto name = platform::computerName();
  // A longer name is cut to 39 characters, and a failed query leaves the name empty without
  // stopping the removal.
  m_state.computerName = name ? name->substr(0, kMaxComputerName) : std::string();
  // Starting from 0, the four advances give 2, 4, 6 and 8 before this sets 10.
  SetPos(10);
  return kTrue;
}

BOOL RemovalSequence::FinishUninstall() {
  if (!m_state.silent) SetPos(95);
  pause(500);
  if (!m_state.silent) SetPos(100);
  ShowStatus(kStrRemovalComplete, 1500);
  // No user will press OK in a silent run, so the interface is told to close by itself.
  if (m_state.silent) {
    pause(500);
    m_ui->enableOk();
    m_ui->closeDialog();
  }
  m_state.success = 1;
  return kTrue;
}

}  // namespace vg::uninst

// The scan views' dialogs that this console brings.
#include "console/files/console_dialog_hooks.h"

#include "console/files/browse_dialog.h"
#include "console/settings/other_os_dialogs.h"
#include "console/settings/set_action_dialog.h"

namespace vg::console {

bool ConsoleDialogHooks::provides(ScanDialog dialog) const {
  return dialog == ScanDialog::BrowseFolders || dialog == ScanDialog::SetAction ||
         dialog == ScanDialog::NetWareOptions;
}

ScanActionOutcome ConsoleDialogHooks::setAction(QWidget* parent, int mode,
                                                const std::vector<nodelink::structServerName>& servers,
                                                engine::structActionInfo& actions,
                                                engine::structGlobalInfo& global) {
  CVGSetActionDlg dialog(parent, mode, servers, actions, global);
  ScanActionOutcome outcome;
  outcome.ok = dialog.exec() == QDialog::Accepted;
  outcome.useAutoVerdict = dialog.useAutoVerdict();
  outcome.modeBoxTicked = dialog.modeBoxTicked();
  return outcome;
}

bool ConsoleDialogHooks::browseFolders(QWidget* parent,
                                       const std::vector<nodelink::structServerName>& servers) {
  if (servers.empty()) return false;
  CBrowseDirDlg dialog(parent, kBrowseScanNow);
  dialog.SetServers(servers);
  return dialog.exec() == QDialog::Accepted;
}

bool ConsoleDialogHooks::netWareOptions(QWidget* parent, DWORD& macFileMode) {
  CVGNWMAC dialog(parent, macFileMode);
  if (dialog.exec() != QDialog::Accepted) return false;
  macFileMode = dialog.mode();
  return true;
}

}  // namespace vg::console

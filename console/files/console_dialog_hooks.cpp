// The scan views' dialogs that this console brings.
#include "console/files/console_dialog_hooks.h"

#include "console/devices/device_dialogs.h"
#include "console/devices/device_list.h"
#include "console/files/browse_dialog.h"
#include "console/messages/user_prompts.h"
#include "console/settings/other_os_dialogs.h"
#include "console/settings/set_action_dialog.h"

namespace vg::console {

// Opens this console's modal dialogs for the scan views and hands back what the user chose. Each
// method builds its dialog on the stack, runs it with exec() and reads the answers before the
// dialog goes out of scope. The four values accepted here match the four methods of
// ConsoleDialogHooks; the log folder chooser is a separate class outside this test.
bool ConsoleDialogHooks::provides(ScanDialog dialog) const {
  return dialog == ScanDialog::BrowseFolders || dialog == ScanDialog::SetAction ||
         dialog == ScanDialog::NetWareOptions || dialog == ScanDialog::DeviceOptions;
}

ScanActionOutcome ConsoleDialogHooks::setAction(QWidget* parent, int mode,
                                                const std::vector<nodelink::structServerName>& servers,
                                                engine::structActionInfo& actions,
                                                engine::structGlobalInfo& global) {
  CVGSetActionDlg dialog(parent, mode, servers, actions, global);
  ScanActionOutcome outcome;
  // Only ok tells whether the user accepted: the two flags below are read after a cancel as well.
  outcome.ok = dialog.exec() == QDialog::Accepted;
  outcome.useAutoVerdict = dialog.useAutoVerdict();
  outcome.modeBoxTicked = dialog.modeBoxTicked();
  return outcome;
}

bool ConsoleDialogHooks::browseFolders(QWidget* parent,
                                       const std::vector<nodelink::structServerName>& servers) {
  // Without servers no dialog appears, and the caller sees the same false as for a cancel.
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

std::optional<QString> ConsoleLogFolderBrowser::chooseLogFolder(
    QWidget* owner, const nodelink::structServerName& server, bool& created) {
  // Set before the dialog runs, so it is true after a cancel too; the empty optional is what marks
  // the cancel.
  created = true;
  CBrowseDirDlg dialog(owner, kBrowseDestination);
  dialog.setLogFolder(true);
  dialog.SetServers({server});
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return QString::fromUtf16(dialog.chosenPath().data(),
                            static_cast<qsizetype>(dialog.chosenPath().size()));
}

void ConsoleDialogHooks::deviceOptions(QWidget* parent, const nodelink::structServerName& server) {
  // Declared before the dialog that is built on it, so it is destroyed after it. The dialog comes
  // up whatever open() returns.
  devices::DeviceList list(server);
  (void)list.open();
  CSelectFiler dialog(list, UserPrompts::current(), parent);
  (void)dialog.exec();
}

}  // namespace vg::console

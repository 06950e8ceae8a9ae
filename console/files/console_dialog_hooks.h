// The dialogs of this console that the scan views open through their hooks.
#pragma once

#include "console/settings/scan_dialog_hooks.h"
#include "console/tree/debug_manager_dialog.h"

namespace vg::console {

class ConsoleDialogHooks : public ScanDialogHooks {
 public:
  bool provides(ScanDialog dialog) const override;
  ScanActionOutcome setAction(QWidget* parent, int mode,
                              const std::vector<nodelink::structServerName>& servers,
                              engine::structActionInfo& actions,
                              engine::structGlobalInfo& global) override;
  bool netWareOptions(QWidget* parent, DWORD& macFileMode) override;
  // The browser in its scan-now mode: every selected server's scan-now folders, written back.
  bool browseFolders(QWidget* parent,
                     const std::vector<nodelink::structServerName>& servers) override;
  // "Add Device" for the filer device the scan view shows: its one device's logon when the
  // server keeps one, otherwise a device to add.
  void deviceOptions(QWidget* parent, const nodelink::structServerName& server) override;
};

// The debug log dialog's "...": the browser in its one-folder mode on the target server, with
// the log-folder caption.
class ConsoleLogFolderBrowser : public LogFolderBrowser {
 public:
  std::optional<QString> chooseLogFolder(QWidget* owner, const nodelink::structServerName& server,
                                         bool& created) override;
};

}  // namespace vg::console

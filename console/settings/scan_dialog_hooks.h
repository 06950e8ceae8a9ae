// The dialogs that the scan views open but that other parts of the console provide: the scan
// action dialog, the other-OS file option dialog, the drive and folder browser and the device
// options. The views call them through this interface, so each dialog plugs in when it exists;
// until then the views grey the button that opens it (and a call changes nothing and reports
// Cancel).
#pragma once

#include <vector>

#include "engine/engcore/scan_records.h"
#include "nodelink/records.h"

class QWidget;

namespace vg::console {

// Modes of the scan action dialog.
inline constexpr int kScanActionModeRealTime = 1;
inline constexpr int kScanActionModeScanNow = 2;

struct ScanActionOutcome {
  bool ok = false;              // the dialog ended with OK
  bool useAutoVerdict = false;  // "Use AutoVerdict" was chosen
  bool modeBoxTicked = false;   // its box of the caller's mode ("Real-time Scan", "Scan now")
};

enum class ScanDialog { SetAction, NetWareOptions, BrowseFolders, DeviceOptions };

class ScanDialogHooks {
 public:
  virtual ~ScanDialogHooks() = default;
  // Whether these hooks bring the dialog (none does in the base).
  virtual bool provides(ScanDialog dialog) const;
  // Edits the action part and the shared paths in place (sending its own commands).
  virtual ScanActionOutcome setAction(QWidget* parent, int mode,
                                      const std::vector<nodelink::structServerName>& servers,
                                      engine::structActionInfo& actions,
                                      engine::structGlobalInfo& global);
  // The other-OS MAC file mode; true for OK.
  virtual bool netWareOptions(QWidget* parent, DWORD& macFileMode);
  // Edits each server's scan-now target folders itself; true for OK.
  virtual bool browseFolders(QWidget* parent,
                             const std::vector<nodelink::structServerName>& servers);
  // The "Add Device" dialog for a filer device.
  virtual void deviceOptions(QWidget* parent, const nodelink::structServerName& server);

  // The process's hooks (the base behaviour when none is installed). Not owned.
  static ScanDialogHooks& current();
  static void setCurrent(ScanDialogHooks* hooks);
  static bool installed();
};

}  // namespace vg::console

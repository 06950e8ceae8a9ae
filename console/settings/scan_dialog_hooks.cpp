// The scan views' outside dialogs: none installed means greyed buttons, and Cancel.
#include "console/settings/scan_dialog_hooks.h"

#include <atomic>

namespace vg::console {
namespace {
// Null means that nothing is installed. The atomic guards the pointer itself, not the object
// behind it: current() hands out a plain reference, so installed hooks must outlive the calls made
// through them.
std::atomic<ScanDialogHooks*> g_hooks{nullptr};
}  // namespace

bool ScanDialogHooks::provides(ScanDialog) const {
  return false;
}

ScanActionOutcome ScanDialogHooks::setAction(QWidget*, int, const std::vector<nodelink::structServerName>&,
                                             engine::structActionInfo&, engine::structGlobalInfo&) {
  return {};
}
bool ScanDialogHooks::netWareOptions(QWidget*, DWORD&) {
  return false;
}
bool ScanDialogHooks::browseFolders(QWidget*, const std::vector<nodelink::structServerName>&) {
  return false;
}
void ScanDialogHooks::deviceOptions(QWidget*, const nodelink::structServerName&) {}

ScanDialogHooks& ScanDialogHooks::current() {
  static ScanDialogHooks none;
  // Loaded once into a local, so the null test and the dereference see the same pointer even when
  // setCurrent runs in between.
  ScanDialogHooks* hooks = g_hooks.load();
  return hooks ? *hooks : none;
}

bool ScanDialogHooks::installed() {
  return g_hooks.load() != nullptr;
}

void ScanDialogHooks::setCurrent(ScanDialogHooks* hooks) {
  g_hooks.store(hooks);
}

}  // namespace vg::console

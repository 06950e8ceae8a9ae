// Logging on again: the logon dialog for an information server, one at a time.
#pragma once

#include <functional>
#include <string>

#include "console/state/console_state.h"
#include "platform/core/types.h"

namespace vg::console {

// Runs the logon dialog for a server on the UI thread: IDOK when the console is registered,
// IDCANCEL otherwise. The application installs the real one; without one every logon is
// cancelled.
using LogonDialogRunner = std::function<int(const InformationServer& server)>;
void setLogonDialogRunner(LogonDialogRunner runner);

// The logon dialog (through the runner) for the server; from another thread it is carried to
// the UI thread. At most one exists at a time: while one is open a further call returns
// IDCANCEL at once without showing anything.
int RelogonConsole(const std::string& name, const std::string& address, DWORD port);

}  // namespace vg::console

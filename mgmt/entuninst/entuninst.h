// EntUninst: the step of an uninstallation that takes the product out of central management.
// The host program calls UninstInitialize first and UninstUnInitialize at the end; progress goes
// to the agent's status value (the key named by "StatusKeyPath" of the agent's product key), and
// windows through the process's prompter (platform/os/user_prompter.h).
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

extern "C" {

// Withdraws the product: the policy warning (Yes/No, owned by `parent`), the unregistration
// request to the agent ("UNREG_Entity.cmd" in its folder, waited for up to 30 s), the product
// withdrawn from the infrastructure, the agent's control files, settings and the trust-port key
// removed, then the infrastructure package's uninstaller run (up to one hour). 0 when it ran to
// the end (also without that uninstaller), -1 when the user refused or the infrastructure refused
// the withdrawal. Runs on the caller's thread.
VG_EXPORT int UninstInitialize(const void* parent);
// Writes Status 998 "Uninstall success"; a status key that cannot be opened shows "Write Reg Key
// error" unless silent. Returns 0.
VG_EXPORT int UninstUnInitialize();

}  // extern "C"

}  // namespace vg::mgmt

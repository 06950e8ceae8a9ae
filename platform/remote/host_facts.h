// The facts about this host that other hosts read from its registry store.
#pragma once

#include "platform/core/expected.h"

namespace vg::platform::remote {

// Writes what is missing of: "PROCESSOR_ARCHITECTURE" under
// "SYSTEM\ControlSet001\Control\Session Manager\Environment" (x86_64 gives "AMD64", aarch64
// "ARM64", another machine its own name), and under "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
// "CurrentVersion" ([Machine] CompatibilityVersion of the product configuration file, default
// "6.1") and "ProductName" (PRETTY_NAME of /etc/os-release). Values present are left as they are.
Status ensureHostFacts();

}  // namespace vg::platform::remote

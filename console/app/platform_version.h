// What the console knows of the system it runs on.
#pragma once

#include "platform/core/types.h"

namespace vg::console {

// 1: the system is of the NT family (always, here). Worked out once and traced once.
BOOL IsWindowsNT();
// 1 with the system's major version (the kernel's) in *major; 0 off the NT family.
BOOL GetNTMajorVersion(DWORD* major);

}  // namespace vg::console

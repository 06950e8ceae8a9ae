// The probe for a storage vendor's virus-checker service, which must flush its caches before the
// update library replaces files.
#pragma once

#include "platform/core/types.h"

namespace vg::updater {

// The event the checker service waits on to flush.
inline constexpr char kStorageFlushEventName[] = "StorageAVFlush";

// 0 when the checker service is present: the service named by "CheckerService" of the
// [StorageVirusChecker] section of the product configuration (none by default) is running under
// the service manager. 1060 when none is configured or it is not running; the manager's error
// when it cannot be asked. The argument is reserved (0).
DWORD CheckEMCVirusCheckerA(DWORD reserved);

}  // namespace vg::updater

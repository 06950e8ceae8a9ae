// The "Exception" key under the engine key, which holds every exclusion list, the deny-write
// extension filter and the disabled signatures, and the lock that serialises their changes.
#pragma once

#include <mutex>

#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::engine {

// Opens the key, creating it when missing; the error is also left in the last error.
Expected<platform::RegistryKey> openExceptionKey();
// Held for each read-change-write of a list, so that two changes never lose one another.
std::recursive_mutex& exceptionKeyLock();

}  // namespace vg::engine

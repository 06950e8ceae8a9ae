// The settings of the one filer of earlier versions, moved into the per-filer layout.
#pragma once

#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::vglrsvc {

// When the engine key's "Filer" names a filer (any text but "Filer"): moves "Data1" to "Data3"
// into "Filers\<name>" with their types and removes "Filer" (each data value only once its copy
// is written). Nothing to move: success. Fails with the error of a key that cannot be made.
Status moveSingleFilerSettings(const platform::RegistryKey& engine);

}  // namespace vg::vglrsvc

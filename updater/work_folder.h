// The updater's work folder: the private copy of the updater's files the launcher runs it from.
#pragma once

#include <filesystem>

#include "platform/core/expected.h"

namespace vg::updater {

// Copies the RPC client's protocol memory "NvRpc.ini" from the host's configuration folder into
// the work folder, over an existing copy unless the VglrService value "DisableOverwriteNvRpcIni"
// is non-zero. A failure is only traced (and returned).
Status CopyRpcIni(const std::filesystem::path& workFolder);

// Whether the update library of the work folder loads into this process (it is freed again at
// once): true runs it here, false through the 32-bit companion. Only the work folder is searched.
bool IsSameBitType(const std::filesystem::path& workFolder);

}  // namespace vg::updater

// The last-update history of a scan server ("LastUpdateHistory" under the home key's "Engine")
// and the preparation of the update library's configuration file for a rollback.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/core/types.h"

namespace vg::common {

// Bits of the history: an update, a second kind of update, a rollback.
inline constexpr DWORD kHistoryUpdate = 1;
inline constexpr DWORD kHistorySecondUpdate = 2;
inline constexpr DWORD kHistoryRollback = 4;

// The history: `stored` ("LastUpdateHistory") when it is there without the rollback bit.
// Otherwise, when "XWBin/Patch.ini" of the home folder has a non-zero [Main] option and
// [Log] Rollback = 1, that option, and "xwcfg.ini" of the home folder is prepared for a rollback
// (prepareRollbackConfig); else 0. The caller writes a non-zero result back.
DWORD readLastUpdateHistory(const std::filesystem::path& home, std::optional<DWORD> stored);

// Makes the update library's configuration file ask for the 1.3.2 rollback: a line
// "Use132Rollback=1" ahead of its first section, or an earlier "Use132Rollback=" line set to 1.
// The file is rewritten only when something changed, through a temporary file beside it that is
// flushed to disk and renamed over it. 0, or the error (the file is then as it was).
DWORD prepareRollbackConfig(const std::filesystem::path& xwcfg);

}  // namespace vg::common

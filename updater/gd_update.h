// The updater program: one update or one rollback of the scan server's components per run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "updater/update_run.h"

namespace vg::updater {

// Bits of the Engine key's "LastUpdateHistory": what the last update brought.
inline constexpr DWORD kHistoryVirusPattern = 0x1;
inline constexpr DWORD kHistoryScanEngine = 0x2;
inline constexpr DWORD kHistoryProduct = 0x4;

// The Engine key's "LastUpdateHistory" (0 when missing).
DWORD readLastUpdateHistory();

// Runs the updater: `arguments` are argv[1..] (the command line first; the launcher's "-N:" and
// "-T:" texts after it are not read), `workFolder` the folder the program runs from. The run's
// result: 0, 87 for a bad command line, the system's error without a computer name, or the code
// of the run's steps.
DWORD runGdUpdate(const std::vector<std::string>& arguments, const std::filesystem::path& workFolder,
                  UpdateRun& run);

// The process exit status of a result: the result below 256, else 255 (the whole result is in the
// last trace line).
int exitStatusOf(DWORD result);

}  // namespace vg::updater

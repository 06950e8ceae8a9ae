// Filling the records the updater sends, and the file request's side effects.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/expected.h"
#include "updater/status_records.h"

namespace vg::updater {

// The status records as a run starts: zero, the computer name, the console address and caller
// value, the result kResultRunning.
UpdateBackEvEx makeUpdateBackEvEx(std::u16string_view computerName,
                                  std::u16string_view consoleAddress, DWORD callerValue);
RollBackBackEv makeRollBackBackEv(std::u16string_view computerName,
                                  std::u16string_view consoleAddress, DWORD callerValue);

// A file request under `serverName`: the source and destination (UTF-8) as wide text, each
// within kFilePathChars with its terminator (kInsufficientBuffer otherwise).
Expected<CopyXWSrcRequest> makeFileRequest(std::u16string_view serverName,
                                           std::string_view source, std::string_view destination);

// After a merge that the installed pattern could not take, the next "server.ini" asks for no
// merge: "MergeCount" and "P.4.MergeCount" of its "PATTERN" section become "0".
Status resetMergeCounts(const std::filesystem::path& serverIni);

}  // namespace vg::updater

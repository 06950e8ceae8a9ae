// What a running process has loaded: its program's path, its executable file mappings, and the
// list of running processes.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/process.h"

namespace vg::platform {

// The full path of a process's program. A program whose file was removed since it started keeps
// the " (deleted)" ending the system gives it. kInvalidParameter when there is no such process,
// kAccessDenied when it cannot be looked at.
Expected<std::filesystem::path> processImagePath(ProcessId id);
// The files a process has mapped executable (its program and its loaded libraries), each once, in
// the order of their first mapping; removed files keep their " (deleted)" ending. Errors as
// processImagePath.
Expected<std::vector<std::filesystem::path>> processModules(ProcessId id);
// The file paths of a maps listing's executable file mappings, each once, in order.
std::vector<std::filesystem::path> executableMappings(std::string_view mapsText);
// The IDs of the running processes, lowest first.
std::vector<ProcessId> runningProcesses();

}  // namespace vg::platform

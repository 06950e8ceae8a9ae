// What the scan service does when it crashes: a readable report appended to "CriticalError.log",
// the crash recorded in the log, and the service started again.
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::vglrsvc {

// The crash event of the scan server's log.
inline constexpr DWORD kEventServiceCrashed = 0xC00400C9;
// The first argument of the program started after a crash: "-crash <code> <address> <module>",
// followed by the restart letter "/x<pid>" unless the service was stopping.
inline constexpr std::string_view kCrashArgument = "-crash";

// Reads "SetUnhandledExceptionFilter" (written 1 when unreadable) and "CriticalErrorLogFolder"
// (REG_SZ only; else <root>/log), opens the report file and installs the handler for fatal
// signals. A non-zero switch also records the crash and starts the restart.
void setUpCrashHandling();

// In the program started after a crash: writes the crash event through the log keeper. 0, or
// why the log keeper could not be had.
DWORD recordCrash(std::string_view codeText, std::string_view addressText,
                  std::string_view moduleText);

}  // namespace vg::vglrsvc

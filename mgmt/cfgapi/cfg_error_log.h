// The configuration API's error log "CFG_error.log", kept when "CFG_CFG_DEBUG_LOG_ON" is 1.
#pragma once

#include <string_view>

namespace vg::mgmt::cfg {

// Opens the log on the first call of a process (unless already open or already tried): reads
// "CFG_CFG_DEBUG_LOG_ON" and, when it begins with "1", appends to "CFG_error.log" in
// "DebugLogPath" (or "."). A log that cannot be opened is tried again on the next call.
void openErrorLogOnce();
// Closes the log; the next openErrorLogOnce() tries again.
void closeErrorLog();

// Writes one line when the log is open: "mm-dd hh:mm:ss,ppppp:-,[Error],message[:detail],
// [file(line)]". Callers never pass a secret (a value, a password) as message or detail.
// The defaults name the caller's file and line (clang 14 with this standard library has no
// std::source_location).
void logCfgError(std::string_view message, std::string_view detail = {},
                 const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace vg::mgmt::cfg

// LibEntLogger: the agent's logger, shared by the agent program, its utility library and the
// product plug-in in one process. Two channels: the leveled debug log and the start-up log.
#pragma once

#include "platform/core/export.h"

namespace vg::agent {

inline constexpr int kLogDebug = 0;
inline constexpr int kLogInfo = 1;
inline constexpr int kLogFatal = 2;

// A start-up log line is cut to this many characters.
inline constexpr int kTraceLineMax = 1023;

// Every function is thread-safe; results are for information only (callers never test them).
extern "C" {
// One debug-log line: "yyyy/mm/dd hh:mm:ss.mmm pid:tid LEVEL source(line) function: text
// [value]". It is written when `level` is at or above the threshold; nothing is written while no
// file is set or the file cannot be opened. Null texts are written as "".
VG_EXPORT void EN_Logger_write(int level, const char* source, int line, const char* function,
                               const char* text, int value);
// The threshold: 0 passes debug, info and fatal lines, 1 info and fatal, 2 fatal only. -1 (and
// any value below) counts as 1; 3 (and any value above 2) as fatal only. Starts at 1.
VG_EXPORT void EN_Logger_setLogLevel(int level);
VG_EXPORT int EN_Logger_getLogLevel();
// The debug log's file; a relative path is taken from the current directory at the call. Lines
// are appended to it (the file is made 0600 when missing). Null or "" stops the debug log.
VG_EXPORT void EN_Logger_setLogFile(const char* path);
// The debug log's path (absolute), owned by the logger and valid until the next setLogFile;
// "" when none is set.
VG_EXPORT const char* EN_Logger_getLogFileName();
// The start-up log: its file, its switch (off at start) and one line of it
// ("yyyy/mm/dd hh:mm:ss.mmm pid text", text cut to kTraceLineMax characters).
VG_EXPORT void EN_Logger_setTraceFile(const char* path);
VG_EXPORT void EN_Logger_traceOn();
VG_EXPORT void EN_Logger_traceOff();
VG_EXPORT void EN_Logger_trace(const char* text);
}

}  // namespace vg::agent

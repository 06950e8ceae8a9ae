// A thread-safe line logger on a text file:
// "MM-DD hh:mm:ss, pppppp-tttttt, [LEVEL], <text>, [<file>(<line>)]".
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

struct KHV_Logger;

inline constexpr int kLoggerAppend = 1;  // any other mode starts the file empty
inline constexpr int kLogInfo = 0;
inline constexpr int kLogWarn = 1;
inline constexpr int kLogError = 2;
inline constexpr int kLogOther = 3;

extern "C" {
// A logger on `path`, or nullptr when the file or its lock cannot be made.
VG_EXPORT KHV_Logger* LoggerCreate(const char* path, int mode);
// Closes the file and sets the caller's handle to nullptr.
VG_EXPORT void LoggerDestroy(KHV_Logger** logger);
// Writes one line (printf-style text); nothing without a logger or a source file name.
VG_EXPORT void LoggerWrite(KHV_Logger* logger, int level, const char* sourceFile, int sourceLine,
                           const char* format, ...) __attribute__((format(printf, 5, 6)));
}

}  // namespace vg::mgmt

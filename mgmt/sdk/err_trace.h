// The per-thread error trace: each failure's call path, newest frame first, printed to the error
// log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/export.h"

namespace vg::mgmt {

// One frame of a thread's error stack; also the copy that getTopError hands out.
struct KHV_ErrFrame {
  std::uint32_t time;  // seconds since 1970 when the frame was made
  std::int32_t code;   // KHV_ERR_* code
  char* location;      // owned, NUL-terminated location text
  KHV_ErrFrame* next;  // next older frame, or nullptr
};

extern "C" {
// Resets the trace (empties every stack) and reads the process id. Call once at start-up.
VG_EXPORT void initErrTrace();
// Opens the error log: standard error when path is nullptr, else the file (appended, created).
// 0, or -1 when the file cannot be opened.
VG_EXPORT int openErrLog(const char* path);
// Stops logging and closes the log file (never standard error). 0 or the close result.
VG_EXPORT int closeErrLog();
// Starts the calling thread's stack anew with one frame; code 0 discards the stack.
VG_EXPORT void setInitialError(int code, const char* location);
// Adds a caller's frame; -1 takes the last explicit code of the stack.
VG_EXPORT void setInherentError(int code, const char* location);
// The newest frame's code of the calling thread; 0 without a stack.
VG_EXPORT int getTopErrorCode();
// A new copy of the newest frame (next = nullptr), freed with freeErrStackNode; nullptr without
// one.
VG_EXPORT KHV_ErrFrame* getTopError();
VG_EXPORT void freeErrStackNode(KHV_ErrFrame* frame);
// Print to the error log while it is open.
VG_EXPORT void printTopError();
VG_EXPORT void printErrStack();
VG_EXPORT void printAllErrStack();
// Writes every stack's thread id ("%d\n") to standard output.
VG_EXPORT void printErrThrID();
// Discards the calling thread's stack.
VG_EXPORT void clearErrStack();
// Prints every stack, discards all of them and closes the log file. 0 or the close result.
VG_EXPORT int closeErrTrace();
}

// Helpers for the library's users (inline: they call the exports above).

// The location text of a failure: "[<source file>(<line>)]".
// The defaults name the caller's file and line (as std::source_location would; clang 14 with
// this standard library lacks it).
inline std::string khvHere(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return "[" + std::string(file) + "(" + std::to_string(line) + ")]";
}

// Starts the calling thread's error stack with `code` at the caller's location; returns `code`.
inline int recordFailure(int code, const char* file = __builtin_FILE(),
                         int line = __builtin_LINE()) {
  setInitialError(code, khvHere(file, line).c_str());
  return code;
}

// The same with the system's error number in front: "System_Error_Code=%d, [%s(%d)]".
inline int recordSystemFailure(int code, unsigned systemError, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE()) {
  const std::string text =
      "System_Error_Code=" + std::to_string(systemError) + ", " + khvHere(file, line);
  setInitialError(code, text.c_str());
  return code;
}

}  // namespace vg::mgmt

// OVAgentLog: the second-generation agent's debug log (libOVAgentLog.so), one per process,
// shared by the service host, the agent SDK and the product library.
//
// A line is "yyyy/mm/dd hh:mm:ss.mmm pid tid text", written with one write. Until the log is
// opened lines go nowhere. Level: 0 nothing, 1 error lines, 2 and 3 every line. Mode: bit 1 the
// file. Circular: a file that passes the fixed size (bytes; 0 = no limit) is moved to
// "<file>.1" and begun again; without it the lines past the size are dropped. Thread-safe.
// Callers never hand secrets to these functions.
#pragma once

extern "C" {
// One message line (printf format).
void TraceMsgA(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One message line from a UTF-16 text (no formatting).
void TraceMsgW(const char16_t* text);
// One error line (printf format), written from level 1 on.
void TraceErrA(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Notes where the log goes when it is opened with a relative or empty file name, and the mode
// and level until then. Returns 0.
int OVAgentDbgCheckReg(int mode, int maxSizeKb, int level, const char* defaultPath);
// Opens (or reopens) the log file: 0, or the system error.
int OVAgentLogOpen(const char* file, int circular, int fixedSize);
// Sets the mode and level (each 0 to 3): 0, or -1 for a value out of range.
int OVAgentLogSetLevel(int mode, int level);
}

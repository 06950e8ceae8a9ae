// The router's four debug logs: info, warning, message trace and the error trace's log.
// All live in the folder named by DebugLogPath; a write to a log that is not open does nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vg::mgmt {

inline constexpr const char* kInfoLogName = "BQX_info.log";
inline constexpr const char* kWarningLogName = "BQX_warning.log";
inline constexpr const char* kMsgLogName = "BQX_msg.log";
inline constexpr const char* kErrorLogName = "BQX_error.log";
inline constexpr std::size_t kMaxLogNameLength = 8190;
inline constexpr int kMsgLogSend = 1;

// Reads a KHV.cfg value; nullopt when the key is missing or empty. The router plugs in its
// configuration interface; without one every key counts as missing.
using ConfigLookup = std::function<std::optional<std::string>(const char* key)>;
void setLogConfigLookup(ConfigLookup lookup);

// The path of a log file: DebugLogPath (a trailing '/' or '\' counts as the separator), or the
// folder "debuglog" under the host root, created when missing.
std::filesystem::path debugLogFilePath(const std::string& fileName);

// Open: 0, -1 when the file cannot be opened, KHV_ERR_ILLEGAL_PARAM for a name longer than 8190
// characters. A null or empty name opens the log's default file. Info appends; warning and
// message trace start empty.
int BQX_openInfoLog(const char* fileName);
int BQX_openWarningLog(const char* fileName);
int BQX_openMsgLog(const char* fileName);
// Opens the error trace's log (appended); 0 whether or not the file opened.
int BQX_openErrorLog(const char* fileName);
int BQX_closeInfoLog();
int BQX_closeWarningLog();
int BQX_closeMsgLog();
int BQX_closeErrorLog();

// One line each, flushed at once. Thread-safe.
void BQX_writeInfoLog(const char* text, const char* sourceFile, int sourceLine);
// One formatted line (at most 1023 characters) for the info log.
[[gnu::format(printf, 1, 2)]] void infoLine(const char* format, ...);
void BQX_writeWarningLog(const char* text, const char* sourceFile, int sourceLine);
// Whether the info log is open: callers skip building lines nobody writes.
bool BQX_infoLogOpen();
// Traces one message when the message-trace log is open and `type` lies in the range.
void BQX_writeMsgLog(int direction, int type, int secondWord, const char* sourceToken,
                     const char* destinationToken, int securityLevel, const char* sourceFile,
                     int sourceLine);
// The message types the trace records; KHV_ERR_ILLEGAL_PARAM (range kept) when last < first.
int BQX_setMsgLogRange(std::uint16_t first, std::uint16_t last);

}  // namespace vg::mgmt

// The blob library's debug trace: off until configured, lines by category and level, optional
// size-based rotation of the log file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mgmt/sdk/blob/apr_support.h"

namespace vg::mgmt {

enum TraceCategory { kTraceExcept = 0, kTraceFail = 1, kTraceMsg = 2, kTraceFnInOut = 3 };
enum TraceOutput { kTraceOff = 0, kTraceDebugger = 1, kTraceFile = 2, kTraceBoth = 3 };

// Write results.
inline constexpr int kTraceWrongWidth = 0;
inline constexpr int kTraceOutputOff = 1;
inline constexpr int kTraceAboveLevel = 2;
inline constexpr int kTraceFormatFailed = 4;
inline constexpr int kTraceWriteFailed = 7;
inline constexpr int kTraceFlushFailed = 8;
inline constexpr int kTraceCloseFailed = 9;
inline constexpr int kTraceOpenFailed = 10;
inline constexpr int kTraceNoFile = 11;
inline constexpr int kTraceWritten = 12;
inline constexpr int kTraceConversionFailed = 17;
// Configure results.
inline constexpr int kTraceEmptyPath = 14;
inline constexpr int kTraceConfigured = 15;
inline constexpr int kTraceHeaderNotWritten = 16;

// Told the byte count of every write to the log file.
class ILogEventListener {
 public:
  virtual ~ILogEventListener() = default;
  virtual void OnWrite(std::uint64_t bytes) = 0;
};

class CNullLogEventListener final : public ILogEventListener {
 public:
  void OnWrite(std::uint64_t) override {}
};

// Keeps a log within bounds: when it reaches maxSize it becomes "<log>.0", older copies move up
// one number and the copy numbered count - 1 is dropped.
class CCircularLogMaintainer final : public ILogEventListener {
 public:
  // Throws CUnexpectedUsageException (-1072) for an empty base name. maxSize 0 means 0x200000;
  // a count of 0 or less means 10.
  CCircularLogMaintainer(const std::string& baseLogName, std::uint64_t maxSize, int count);
  void OnWrite(std::uint64_t bytes) override;

 private:
  void rotate();
  std::string m_baseName;
  std::uint64_t m_maxSize;
  std::uint64_t m_currentSize = 0;
  int m_count;
};

class CDebugTrace {
 public:
  CDebugTrace();
  virtual ~CDebugTrace();

  virtual void SetWidth(int width);  // 1 narrow, 2 UTF-16; other values give 1
  virtual void ClearPath();
  // Sets output and level; with output 2 or 3 and a path, also the path and the listener
  // (rotation when `rotate`: files of fileSize, count = totalSize / fileSize, at least 1) and
  // writes the header line.
  virtual int Configure(int output, int level, const std::string& path, bool rotate,
                        std::uint64_t totalSize, std::uint64_t fileSize);
  virtual int WriteWideLine(int category, const char* sourceFile, int sourceLine,
                            std::u16string_view text);
  virtual int WriteLine(int category, const char* sourceFile, int sourceLine, const char* format,
                        ...) __attribute__((format(printf, 5, 6)));
  virtual int WriteLineNoLocation(int category, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual void SetLevel(int level);
  virtual void SetOutput(int output);
  virtual int WriteHeader();

  // Cheap test before building a line's arguments.
  bool wouldWrite(int category) const;

 private:
  int writeFormatted(int width, int category, const char* sourceFile, int sourceLine,
                     const char* format, va_list arguments);
  int emit(const std::string& line);

  CAprThreadMutex m_lock;  // serialises writes
  std::atomic<int> m_width{1};
  std::atomic<int> m_level{1};
  std::atomic<int> m_output{kTraceOff};
  std::string m_path;
  std::unique_ptr<ILogEventListener> m_listener;
};

// The library's one trace, made on first use.
CDebugTrace& debugTrace();
// The name of a blob type for the trace ("X_STRING", …, "Unknown type").
const char* blobTypeName(std::uint32_t type);
// Traces a UTF-16 value pushed under `nameId`; the secret-bearing ids appear as "*****".
void traceWideValue(std::uint32_t nameId, const char16_t* text);

}  // namespace vg::mgmt

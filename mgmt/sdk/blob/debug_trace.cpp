// The debug trace: line format, output to a file (with rotation) or to standard error.
#include "mgmt/sdk/blob/debug_trace.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <apr_strings.h>

#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace vg::mgmt {
namespace {

// Turns trace calls into single lines and sends them to a log file, standard error or both. A
// write is first tested against width, output and level, then gets a head with time, process,
// thread and category, and ends in emit, which does the output under m_lock. After a complete file
// write emit reports the byte count to the listener, which may rotate the log under that same
// lock. Width, level and output are atomics read without the lock; once the trace is built, path
// and listener change only while it is held.
constexpr std::size_t kMaxLine = 1024;
constexpr const char* kBuildVersion = "5.0.0.2136-Win32";
// Name ids whose UTF-16 values are secrets (passwords) and never reach the trace.
constexpr std::uint32_t kMaskedNameIds[] = {9505, 9511};

// Every number other than the first three categories is shown as "FnInOut".
const char* categoryName(int category) {
  switch (category) {
    case kTraceExcept:
      return "Except";
    case kTraceFail:
      return "Fail";
    case kTraceMsg:
      return "Msg";
    default:
      return "FnInOut";
  }
}

// Uses localtime_r, which fills the caller's own record, so threads tracing at once do not share a
// buffer.
std::tm localNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

// Cuts at the last slash of either kind, so "a\b/c.cpp" gives "c.cpp"; a null path gives an empty
// name.
std::string baseName(const char* path) {
  std::string_view name(path ? path : "");
  const std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The line's head: "[MM/DD hh:mm:ss pid|tid][category], ".
std::string lineHead(int category) {
  const std::tm local = localNow();
  char time[32];
  std::strftime(time, sizeof time, "[%m/%d %H:%M:%S ", &local);
  char head[96];
  // The time text already opens the first bracket, which is closed after the thread id. The
  // category is padded on the left to 7, the length of "FnInOut", so the columns line up: "[03/07
  // 14:05:09 812|815][    Msg], ".
  apr_snprintf(head, sizeof head, "%s%d|%u][%7s], ", time, static_cast<int>(::getpid()),
               static_cast<unsigned>(::gettid()), categoryName(category));
  return head;
}

// Drops a trailing line feed unless a carriage return stands before it.
void dropTrailingLineFeed(std::string& text) {
  // The writers add their own line end, so a feed left here would produce an empty line. Only one
  // is dropped.
  if (!text.empty() && text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] != '\r'))
    text.pop_back();
}

}  // namespace

CCircularLogMaintainer::CCircularLogMaintainer(const std::string& baseLogName,
                                               std::uint64_t maxSize, int count)
    : m_baseName(baseLogName),
      m_maxSize(maxSize ? maxSize : 0x200000),
      m_count(count > 0 ? count : 10) {
  if (baseLogName.empty())
    throw CUnexpectedUsageException("Parameter baseLogName cannot be empty", -1072);
  // The error_code form does not throw for a log that does not exist yet; its size then counts as
  // 0. An existing log counts with its present size, so the limit holds across restarts.
  std::error_code ec;
  const auto size = std::filesystem::file_size(m_baseName, ec);
  m_currentSize = ec ? 0 : size;
}

void CCircularLogMaintainer::OnWrite(std::uint64_t bytes) {
  const std::uint64_t sum = m_currentSize + bytes;
  m_currentSize = sum;
  // The second test catches a sum that wrapped past 64 bits. With a limit of 100, a log at 90
  // rotates after a write of 10; the write that reaches the limit stays in the old file, which can
  // therefore end up larger than the limit.
  if (sum >= m_maxSize || sum < bytes) rotate();
}

void CCircularLogMaintainer::rotate() {
  const auto copy = [this](int number) { return m_baseName + "." + std::to_string(number); };
  // Works from the highest number down so that no copy is overwritten before it has moved. With a
  // count of 3, ".1" becomes ".2", ".0" becomes ".1", and then the log becomes ".0". Results are
  // ignored, since early on most of the copies do not exist.
  for (int number = m_count - 1; number >= 1; --number) {
    std::remove(copy(number).c_str());
    std::rename(copy(number - 1).c_str(), copy(number).c_str());
  }
  std::remove(copy(0).c_str());
  std::rename(m_baseName.c_str(), copy(0).c_str());
  m_currentSize = 0;
}

CDebugTrace::CDebugTrace() : m_listener(std::make_unique<CNullLogEventListener>()) {}
CDebugTrace::~CDebugTrace() = default;

// The width picks which writers work: WriteLine and WriteLineNoLocation need 1, WriteWideLine
// needs 2, and the others return kTraceWrongWidth.
void CDebugTrace::SetWidth(int width) {
  m_width = (width == 1 || width == 2) ? width : 1;
}
void CDebugTrace::SetLevel(int level) {
  m_level = level;
}
void CDebugTrace::SetOutput(int output) {
  m_output = output;
}

// Output and level stay as they are; file writes then return kTraceOpenFailed until Configure sets
// a path again.
void CDebugTrace::ClearPath() {
  CAprMutexLock guard(m_lock);
  m_path.clear();
}

// Lower categories are the more serious ones: level 1 lets Except (0) and Fail (1) through.
// Relaxed reads are enough because the writers test output and level again.
bool CDebugTrace::wouldWrite(int category) const {
  return m_output.load(std::memory_order_relaxed) != kTraceOff &&
         category <= m_level.load(std::memory_order_relaxed);
}

int CDebugTrace::Configure(int output, int level, const std::string& path, bool rotate,
                           std::uint64_t totalSize, std::uint64_t fileSize) {
  // Output and level take effect even when the call then returns kTraceEmptyPath; in that case the
  // earlier path and listener stay in use.
  m_output = output;
  m_level = level;
  if (output != kTraceFile && output != kTraceBoth) return kTraceConfigured;
  if (path.empty()) return kTraceEmptyPath;
  {
    // The lock is held for this block only, because WriteHeader below takes it again through emit.
    CAprMutexLock guard(m_lock);
    m_path = path;
    if (rotate) {
      // A total of 10 MB in files of 2 MB gives 5 copies; a total below one file size divides to 0
      // and is raised to 1.
      const std::uint64_t count = fileSize ? totalSize / fileSize : 1;
      m_listener = std::make_unique<CCircularLogMaintainer>(path, fileSize,
                                                            static_cast<int>(count ? count : 1));
    } else {
      m_listener = std::make_unique<CNullLogEventListener>();
    }
  }
  return WriteHeader() == kTraceWritten ? kTraceConfigured : kTraceHeaderNotWritten;
}

int CDebugTrace::WriteHeader() {
  // Only the output is tested, so the header is written at any level and width.
  if (m_output.load() == kTraceOff) return kTraceOutputOff;
  const std::tm local = localNow();
  char time[32];
  std::strftime(time, sizeof time, "%Y/%m/%d %H:%M:%S", &local);
  char line[kMaxLine + 1];
  apr_snprintf(line, sizeof line,
               "===================Build Version:%s, Run on [%s]===================\n",
               kBuildVersion, time);
  return emit(line);
}

int CDebugTrace::writeFormatted(int width, int category, const char* sourceFile, int sourceLine,
                                const char* format, va_list arguments) {
  if (width != m_width.load()) return kTraceWrongWidth;
  if (m_output.load() == kTraceOff) return kTraceOutputOff;
  if (category > m_level.load()) return kTraceAboveLevel;
  if (!format) return kTraceNoFile;
  char text[kMaxLine + 1];
  if (apr_vsnprintf(text, sizeof text, format, arguments) < 0) return kTraceFormatFailed;
  std::string body = text;
  dropTrailingLineFeed(body);
  std::string line = lineHead(category) + body;
  // A null source leaves the location out, while an empty one still prints the line number.
  if (sourceFile) {
    char location[kMaxLine];
    apr_snprintf(location, sizeof location, " [%s|%d]", baseName(sourceFile).c_str(), sourceLine);
    line += location;
  }
  // Cut to 1023 characters so that the line with its feed stays within 1024. The location stands
  // last, so it is the first thing a long text pushes out.
  if (line.size() > kMaxLine - 1) line.resize(kMaxLine - 1);
  line += "\n";
  return emit(line);
}

int CDebugTrace::WriteLine(int category, const char* sourceFile, int sourceLine, const char* format,
                           ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result =
      writeFormatted(1, category, sourceFile ? sourceFile : "", sourceLine, format, arguments);
  va_end(arguments);
  return result;
}

int CDebugTrace::WriteLineNoLocation(int category, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = writeFormatted(1, category, nullptr, 0, format, arguments);
  va_end(arguments);
  return result;
}

int CDebugTrace::WriteWideLine(int category, const char* sourceFile, int sourceLine,
                               std::u16string_view text) {
  if (m_width.load() != 2) return kTraceWrongWidth;
  if (m_output.load() == kTraceOff) return kTraceOutputOff;
  if (category > m_level.load()) return kTraceAboveLevel;
  std::string body = platform::toUtf8(text);
  dropTrailingLineFeed(body);
  std::string line = lineHead(category) + body + " [" + baseName(sourceFile) + "|" +
                     std::to_string(sourceLine) + "]";
  // One character less than for narrow lines, because the ending here is two characters: 1022 + 2
  // = 1024.
  if (line.size() > kMaxLine - 2) line.resize(kMaxLine - 2);
  return emit(line + "\r\n");
}

// Standard error is served first, so a line reaches it even when the file cannot be opened. The
// result speaks of the file alone: output to standard error only returns kTraceNoFile.
int CDebugTrace::emit(const std::string& line) {
  CAprMutexLock guard(m_lock);
  const int output = m_output.load();
  if (output == kTraceDebugger || output == kTraceBoth) {
    // The debugger's output stream here is standard error.
    std::fputs(line.c_str(), stderr);
  }
  if (output != kTraceFile && output != kTraceBoth) return kTraceNoFile;
  if (m_path.empty()) return kTraceOpenFailed;
  // Opened and closed for each line, so no handle stays on a log that rotation renames; the next
  // write creates the new file.
  std::FILE* file = std::fopen(m_path.c_str(), "a");
  if (!file) return kTraceOpenFailed;
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), file);
  // Flush and close both run before any result is tested, so a short write does not leave the file
  // open.
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (written != line.size()) return kTraceWriteFailed;
  if (!flushed) return kTraceFlushFailed;
  if (!closed) return kTraceCloseFailed;
  // Called after the close because the listener may rename the file, and only for complete writes.
  m_listener->OnWrite(written);
  return kTraceWritten;
}

CDebugTrace& debugTrace() {
  // Never deleted, so code that runs during the destruction of static objects can still trace.
  static CDebugTrace* trace = new CDebugTrace();  // lives as long as the process
  return *trace;
}

// The names are string literals, so the caller frees nothing.
const char* blobTypeName(std::uint32_t type) {
  switch (type) {
    case 1:
      return "X_STRING";
    case 2:
      return "X_WSTRING";
    case 3:
      return "X_BYTE";
    case 4:
      return "X_INT16";
    case 5:
      return "X_UINT16";
    case 6:
      return "X_INT32";
    case 7:
      return "X_UINT32";
    case 100:
      return "X_GROUP_START";
    case 101:
      return "X_GROUP_END";
    default:
      return "Unknown type";
  }
}

void traceWideValue(std::uint32_t nameId, const char16_t* text) {
  CDebugTrace& trace = debugTrace();
  // Tested first so that a trace that is off costs no text conversion.
  if (!trace.wouldWrite(kTraceMsg)) return;
  bool masked = false;
  for (const std::uint32_t id : kMaskedNameIds) masked = masked || id == nameId;
  // A masked value is not converted at all, and the fixed five stars do not give away its length.
  const std::string value = masked ? std::string("*****") : platform::toUtf8(text);
  trace.WriteLine(kTraceMsg, __FILE__, __LINE__, "Push_WString: NameID=%u, Value=%s", nameId,
                  value.c_str());
}

}  // namespace vg::mgmt

// The agent logger: one process-wide pair of log files written a whole line per write.
#include "mgmt/agent/logger/ent_logger.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// One appended file; the path is kept so that it can be reopened after a rename.
class LogFile {
 public:
  void setPath(const char* path) {
    std::lock_guard guard(m_mutex);
    // Closing first makes the next append open the new path. It happens under the same lock that
    // append holds while writing, so a line in progress is finished in the old file.
    closeLocked();
    m_path.clear();
    // A null or empty path switches the file off: append drops lines while the path is empty.
    if (path == nullptr || *path == 0) return;
    std::error_code error;
    // The path is fixed against the current directory now, so a later chdir does not move the log.
    // In /var/x, "logs/../a.log" becomes "/var/x/a.log". If that fails, the path is kept as given.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    m_path = error ? std::string(path) : absolute.lexically_normal().string();
  }

  const char* pathText() const {
    std::lock_guard guard(m_mutex);
    return m_path.c_str();
  }

  // Opens the file on the first line rather than in setPath. The lock is held for the whole line,
  // so lines of different threads do not mix.
  void append(const std::string& line) {
    std::lock_guard guard(m_mutex);
    if (m_path.empty()) return;
    if (m_descriptor < 0) {
      // O_APPEND places each write at the file's current end even when another process writes
      // there too, O_CLOEXEC keeps the descriptor from programs the process starts, and 0600
      // limits a new file to its owner.
      m_descriptor = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      // The line is lost, but the descriptor stays negative, so the next line tries to open the
      // file again.
      if (m_descriptor < 0) return;
    }
    const char* data = line.data();
    std::size_t left = line.size();
    // One write may take part of the data: if 60 of 100 bytes are accepted, the next round offers
    // the remaining 40. An error or a zero count drops the rest of the line.
    while (left > 0) {
      const ssize_t written = ::write(m_descriptor, data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }

 private:
  // The caller must hold m_mutex; locking it here again would deadlock, since std::mutex is not
  // recursive. Resetting the descriptor is what makes append reopen the file.
  void closeLocked() {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = -1;
  }

  mutable std::mutex m_mutex;
  std::string m_path;
  int m_descriptor = -1;
};

// Each file has its own lock, so debug and trace lines do not wait for each other. The two
// settings are atomic so that a filtered call returns without locking.
struct LoggerState {
  LogFile debugLog;
  LogFile traceLog;
  std::atomic<int> threshold{kLogInfo};
  std::atomic<bool> traceOn{false};
};

// Lives until the process ends: plug-in threads may still log while statics are destroyed.
LoggerState& state() {
  static LoggerState* instance = new LoggerState();
  return *instance;
}

// A level below kLogDebug falls back to kLogInfo, not to the nearest valid level. A level above
// kLogFatal is lowered to it, so fatal entries cannot be switched off.
int effectiveThreshold(int level) {
  if (level < kLogDebug) return kLogInfo;
  if (level > kLogFatal) return kLogFatal;
  return level;
}

const char* levelName(int level) {
  switch (level) {
    case kLogDebug: return "DEBUG";
    case kLogInfo: return "INFO";
    case kLogFatal: return "FATAL";
    // Other levels are not rejected; they are written under this general name if they reach the
    // threshold.
    default: return "LEVEL";
  }
}

std::string timeStamp() {
  const auto now = platform::clock().now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part of the current second: 5045 milliseconds since the epoch give 45,
  // printed as "045".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

const char* orEmpty(const char* text) {
  return text ? text : "";
}

}  // namespace

extern "C" {

VG_EXPORT void EN_Logger_write(int level, const char* source, int line, const char* function,
                               const char* text, int value) {
  LoggerState& logger = state();
  // The level is checked before any text is built, so a suppressed entry costs little more than
  // one atomic read.
  if (level < logger.threshold.load(std::memory_order_relaxed)) return;
  // The entry is put together completely before it is handed over, in the form "<time> 4711:4712
  // INFO a.cpp(42) run: started [7]", where the two numbers are the process and thread ids.
  std::string entry = timeStamp();
  entry += ' ';
  entry += std::to_string(::getpid());
  entry += ':';
  entry += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  entry += ' ';
  entry += levelName(level);
  entry += ' ';
  entry += orEmpty(source);
  entry += '(';
  entry += std::to_string(line);
  entry += ") ";
  entry += orEmpty(function);
  entry += ": ";
  entry += orEmpty(text);
  entry += " [";
  entry += std::to_string(value);
  entry += "]\n";
  logger.debugLog.append(entry);
}

VG_EXPORT void EN_Logger_setLogLevel(int level) {
  // Relaxed order is enough because no other data depends on the threshold; other threads may
  // apply the old level for a moment.
  state().threshold.store(effectiveThreshold(level), std::memory_order_relaxed);
}

VG_EXPORT int EN_Logger_getLogLevel() {
  return state().threshold.load(std::memory_order_relaxed);
}

VG_EXPORT void EN_Logger_setLogFile(const char* path) {
  state().debugLog.setPath(path);
}

VG_EXPORT const char* EN_Logger_getLogFileName() {
  return state().debugLog.pathText();
}

VG_EXPORT void EN_Logger_setTraceFile(const char* path) {
  state().traceLog.setPath(path);
}

VG_EXPORT void EN_Logger_traceOn() {
  state().traceOn.store(true);
}

VG_EXPORT void EN_Logger_traceOff() {
  state().traceOn.store(false);
}

VG_EXPORT void EN_Logger_trace(const char* text) {
  LoggerState& logger = state();
  // Tracing has its own switch and ignores the log level. It is off at start, and a trace file
  // must be set as well before a line is written.
  if (!logger.traceOn.load()) return;
  std::string entry = timeStamp();
  entry += ' ';
  entry += std::to_string(::getpid());
  entry += ' ';
  std::string_view body = orEmpty(text);
  // Cuts the text to kTraceLineMax bytes; the time, process id and line end come on top of that.
  entry += body.substr(0, kTraceLineMax);
  entry += '\n';
  logger.traceLog.append(entry);
}

}  // extern "C"

}  // namespace vg::agent

// The second-generation agent's debug log.
#include "mgmt/agent2/log/ovagent_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/export.h"
#include "platform/core/text.h"
#include "platform/os/thread.h"

namespace {

// Writes the process's debug log from one state object, with a mutex held around each use of it.
// OVAgentDbgCheckReg notes a default path, and OVAgentLogOpen resolves the file name against it
// and opens the file. The trace calls drop what the level excludes and hand the rest to writeLine,
// which applies the mode and the size limit and starts a new file when needed. Until an open
// succeeds the descriptor is -1 and lines are dropped.
struct LogState {
  std::mutex lock;
  int fd = -1;
  std::string file;
  std::filesystem::path defaultPath;
  bool circular = false;
  long long fixedSize = 0;
  int mode = 3;
  int level = 3;
};

LogState& state() {
  static LogState log;
  return log;
}

std::string stamp() {
  const auto now = vg::platform::clock().now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder leaves the part within the second: 1700000000123 ms gives 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d %d %ld ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(millis), static_cast<int>(::getpid()),
                static_cast<long>(::gettid()));
  return text;
}

// Caller holds the lock.
void writeLine(LogState& log, const std::string& text) {
  // Only the lowest bit of the mode counts here: 1 and 3 write to the file, 0 and 2 do not.
  if (log.fd < 0 || (log.mode & 1) == 0) return;
  std::string line = stamp() + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  if (log.fixedSize > 0) {
    struct stat info {};
    // The size is tested before the write: with a limit of 1000, a file of 950 bytes and a line of
    // 60 give 1010, so the file is changed first.
    if (::fstat(log.fd, &info) == 0 &&
        info.st_size + static_cast<long long>(line.size()) > log.fixedSize) {
      if (!log.circular) return;
      std::error_code ignored;
      // The open descriptor follows the renamed file, so the log has to be opened again under its
      // own name. An older ".1" is replaced. If the rename fails, O_TRUNC empties the file and the
      // log still begins anew.
      std::filesystem::rename(log.file, log.file + ".1", ignored);
      ::close(log.fd);
      log.fd = ::open(log.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_TRUNC, 0600);
      // The descriptor is now -1, so later lines are dropped until OVAgentLogOpen succeeds.
      if (log.fd < 0) return;
    }
  }
  (void)!::write(log.fd, line.data(), line.size());
}

void traceV(int minimumLevel, const char* format, va_list arguments) {
  LogState& log = state();
  std::lock_guard guard(log.lock);
  // Tested before formatting, so an excluded line costs no formatting. The callers pass 1 for
  // errors and 2 for messages, so levels 2 and 3 let the same lines through.
  if (log.level < minimumLevel || log.fd < 0) return;
  char text[2048];
  // The text is cut to 2047 bytes plus the NUL.
  std::vsnprintf(text, sizeof text, format, arguments);
  writeLine(log, text);
}

}  // namespace

extern "C" {

VG_EXPORT void TraceMsgA(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  traceV(2, format, arguments);
  va_end(arguments);
}

VG_EXPORT void TraceMsgW(const char16_t* text) {
  if (text == nullptr) return;
  LogState& log = state();
  std::lock_guard guard(log.lock);
  if (log.level < 2) return;
  writeLine(log, vg::platform::toUtf8(text));
}

VG_EXPORT void TraceErrA(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  traceV(1, format, arguments);
  va_end(arguments);
}

VG_EXPORT int OVAgentDbgCheckReg(int mode, int /*maxSizeKb*/, int level, const char* defaultPath) {
  LogState& log = state();
  std::lock_guard guard(log.lock);
  // Mode and level are judged separately: a value out of range leaves that setting alone while the
  // other is still taken.
  if (mode >= 0 && mode <= 3) log.mode = mode;
  if (level >= 0 && level <= 3) log.level = level;
  log.defaultPath = defaultPath != nullptr ? defaultPath : "";
  return 0;
}

VG_EXPORT int OVAgentLogOpen(const char* file, int circular, int fixedSize) {
  LogState& log = state();
  std::lock_guard guard(log.lock);
  // With the default "/a/DebugLog/ProdLib.log", the name "x.log" becomes "/a/DebugLog/x.log", an
  // empty name becomes the default itself, and an absolute one is used as given.
  std::filesystem::path path = file != nullptr ? file : "";
  if (path.empty())
    path = log.defaultPath;
  else if (path.is_relative() && !log.defaultPath.empty())
    path = log.defaultPath.parent_path() / path;
  if (path.empty()) return 2;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // The new file is opened before the old one is closed, so a failed reopen leaves the running log
  // as it was.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  if (log.fd >= 0) ::close(log.fd);
  log.fd = fd;
  log.file = path.string();
  log.circular = circular != 0;
  log.fixedSize = fixedSize > 0 ? fixedSize : 0;
  return 0;
}

VG_EXPORT int OVAgentLogSetLevel(int mode, int level) {
  // Both values are checked before either is stored, so a bad pair changes nothing.
  if (mode < 0 || mode > 3 || level < 0 || level > 3) return -1;
  LogState& log = state();
  std::lock_guard guard(log.lock);
  log.mode = mode;
  log.level = level;
  return 0;
}

}  // extern "C"

// The error log of the configuration API: one process-wide append stream.
#include "mgmt/cfgapi/cfg_error_log.h"

#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "platform/core/clock.h"

namespace vg::mgmt::cfg {

namespace {

// Keeps one append stream per process for the configuration API's errors and writes a time-stamped
// line for each. The stream is opened on demand, after the file store has been asked whether
// logging is on and in which folder. The mutex guards the stream and the `tried` mark, which stops
// repeated attempts. Since the file store itself logs errors, the mutex must be free whenever the
// store is called.
struct ErrorLog {
  std::mutex lock;
  std::FILE* file = nullptr;
  bool tried = false;
};

// Allocated once and never destroyed, so logging still works while other static objects are being
// torn down at exit.
ErrorLog& errorLog() {
  static ErrorLog* log = new ErrorLog();
  return *log;
}

std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// With the switch off or unreadable, `tried` stays set and later calls return at once, until
// closeErrorLog clears it.
void openErrorLogOnce() {
  ErrorLog& log = errorLog();
  {
    std::lock_guard guard(log.lock);
    if (log.file || log.tried) return;
    log.tried = true;  // reading the switch below comes back here and must stop at once
  }
  std::string on;
  // Runs without the lock: a failed read calls logCfgError, which takes the same non-recursive
  // mutex and would deadlock. Only the first character counts, so "1" and "10" both switch the log
  // on.
  if (readDefaultValue("CFG_CFG_DEBUG_LOG_ON", on) != 0 || on.empty() || on.front() != '1') return;
  std::string folder;
  if (readDefaultValue("DebugLogPath", folder) != 0) folder = ".";
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += "/";
  const std::string path = folder + "CFG_error.log";
  std::FILE* file = std::fopen(path.c_str(), "ae");
  std::lock_guard guard(log.lock);
  if (!file) {
    log.tried = false;
    return;
  }
  // Another thread may have opened the log while the lock was free; its stream is kept and this
  // one closed.
  if (log.file) {
    std::fclose(file);
    return;
  }
  log.file = file;
}

void closeErrorLog() {
  ErrorLog& log = errorLog();
  std::lock_guard guard(log.lock);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  log.tried = false;
}

void logCfgError(std::string_view message, std::string_view detail, const char* sourceFile,
                 int sourceLine) {
  ErrorLog& log = errorLog();
  std::lock_guard guard(log.lock);
  // With no open log the message is dropped; this function never opens one itself.
  if (!log.file) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  // Copied because "%s" needs a terminated string, which a string_view does not promise.
  const std::string text(message);
  const std::string file(baseName(sourceFile ? sourceFile : ""));
  if (detail.empty()) {
    std::fprintf(log.file, "%02d-%02d %02d:%02d:%02d,%05d:-,[Error],%s, [%s(%d)]\n",
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(::getpid()), text.c_str(), file.c_str(),
                 sourceLine);
  } else {
    const std::string extra(detail);
    std::fprintf(log.file, "%02d-%02d %02d:%02d:%02d,%05d:-,[Error],%s:%s, [%s(%d)]\n",
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(::getpid()), text.c_str(), extra.c_str(), file.c_str(),
                 sourceLine);
  }
  // Flushed line by line so that entries are not lost in the buffer if the process dies.
  std::fflush(log.file);
}

}  // namespace vg::mgmt::cfg

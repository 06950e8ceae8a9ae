// The router's logs: one stream and one lock per log, lines flushed as they are written.
#include "mgmt/router/router_logs.h"

#include <unistd.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/sync.h"
#include "platform/core/clock.h"
#include "platform/os/paths.h"

namespace vg::mgmt {
namespace {

// Keeps three log files, each with its own stream and lock, and drives a fourth through the error
// trace's functions. Opening turns the file name into a path, then swaps the stream under the
// log's lock. Writing checks the stream, builds the time prefix, takes the lock and lets a
// callback add the body of the line. The folder comes from a pluggable lookup, which must be set
// before a log is opened for a configured folder to take effect. Log locks are created on first
// use, so they need no set-up call.
struct RouterLog {
  const char* defaultName;
  const char* openMode;
  std::atomic<std::FILE*> stream{nullptr};
  BQX_Handle lock = nullptr;
  std::once_flag lockMade;
  std::once_flag processIdRead;
  int processId = 0;

  void takeLock() {
    std::call_once(lockMade, [this] { BQX_mutex_init(&lock); });
    BQX_mutex_lock(&lock);
  }
  void releaseLock() { BQX_mutex_unlock(&lock); }
};

RouterLog g_infoLog{kInfoLogName, "a"};
RouterLog g_warningLog{kWarningLogName, "w"};
RouterLog g_msgLog{kMsgLogName, "w"};
// Both ends start at 0, so until BQX_setMsgLogRange is called the trace lets through type 0 alone.
std::atomic<std::uint16_t> g_msgFirst{0};
std::atomic<std::uint16_t> g_msgLast{0};
bool g_errorLogOpen = false;

std::mutex g_lookupLock;
ConfigLookup g_lookup;

std::optional<std::string> configValue(const char* key) {
  std::lock_guard guard(g_lookupLock);
  if (!g_lookup) return std::nullopt;
  // The lookup runs with g_lookupLock held: it must not call back into setLogConfigLookup or
  // debugLogFilePath, which take the same non-recursive mutex.
  auto value = g_lookup(key);
  // Treating an empty value as missing also lets debugLogFilePath call back() on the folder
  // without checking its length.
  if (value && value->empty()) return std::nullopt;
  return value;
}

const char* nameOrDefault(const char* fileName, const RouterLog& log) {
  return (fileName && *fileName) ? fileName : log.defaultName;
}

int openLog(RouterLog& log, const char* fileName) {
  if (fileName && std::strlen(fileName) > kMaxLogNameLength) return KHV_ERR_ILLEGAL_PARAM;
  const std::filesystem::path path = debugLogFilePath(nameOrDefault(fileName, log));
  log.takeLock();
  // The old stream is closed before the new file is opened, so a failed open leaves the log closed
  // rather than on its former file.
  if (std::FILE* old = log.stream.exchange(nullptr)) std::fclose(old);
  std::FILE* file = std::fopen(path.c_str(), log.openMode);
  log.stream = file;
  log.releaseLock();
  return file ? KHV_OK : KHV_ERROR;
}

int closeLog(RouterLog& log) {
  log.takeLock();
  if (std::FILE* old = log.stream.exchange(nullptr)) std::fclose(old);
  log.releaseLock();
  return KHV_OK;
}

// Writes the time, process and thread prefix, then `body`, under the log's lock.
template <typename Body>
void writeLine(RouterLog& log, Body&& body) {
  // Unlocked early exit for a closed log. The stream is loaded again under the lock because a
  // close may come in between.
  if (!log.stream.load(std::memory_order_relaxed)) return;
  std::call_once(log.processIdRead, [&log] { log.processId = static_cast<int>(::getpid()); });
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  log.takeLock();
  if (std::FILE* file = log.stream.load()) {
    // tm_mon counts from 0, hence the + 1: 7 March, 14:05:09, process 4321 and thread 12 give
    // "03-07 14:05:09,04321:00012,".
    std::fprintf(file, "%02d-%02d %02d:%02d:%02d,%05d:%05u,", local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec, log.processId, BQX_thread_self());
    body(file);
    std::fflush(file);
  }
  log.releaseLock();
}

}  // namespace

void setLogConfigLookup(ConfigLookup lookup) {
  std::lock_guard guard(g_lookupLock);
  g_lookup = std::move(lookup);
}

std::filesystem::path debugLogFilePath(const std::string& fileName) {
  std::string folder;
  if (auto configured = configValue("DebugLogPath")) {
    folder = *configured;
  } else {
    const std::filesystem::path fallback = platform::hostRoot() / "debuglog";
    platform::ensureDirectory(fallback);
    folder = fallback.string() + "/";
  }
  // Only the last character is looked at: "/var/router\" becomes "/var/router/", while
  // "/var/router" gets its slash from the next step.
  if (folder.back() == '\\') folder.back() = '/';
  if (folder.back() != '/') folder += '/';
  return std::filesystem::path(folder + fileName);
}

int BQX_openInfoLog(const char* fileName) {
  return openLog(g_infoLog, fileName);
}
int BQX_openWarningLog(const char* fileName) {
  return openLog(g_warningLog, fileName);
}
int BQX_openMsgLog(const char* fileName) {
  return openLog(g_msgLog, fileName);
}
int BQX_closeInfoLog() {
  return closeLog(g_infoLog);
}
int BQX_closeWarningLog() {
  return closeLog(g_warningLog);
}
int BQX_closeMsgLog() {
  return closeLog(g_msgLog);
}

int BQX_openErrorLog(const char* fileName) {
  if (fileName && std::strlen(fileName) > kMaxLogNameLength) return KHV_ERR_ILLEGAL_PARAM;
  if (g_errorLogOpen) {
    closeErrLog();
    g_errorLogOpen = false;
  }
  const std::filesystem::path path =
      debugLogFilePath((fileName && *fileName) ? fileName : kErrorLogName);
  // A failed open leaves the flag false, so a later close does not call closeErrLog for a log that
  // was not opened.
  if (openErrLog(path.c_str()) == 0) g_errorLogOpen = true;
  return KHV_OK;
}

int BQX_closeErrorLog() {
  if (g_errorLogOpen) closeErrLog();
  g_errorLogOpen = false;
  return KHV_OK;
}

void BQX_writeInfoLog(const char* text, const char* sourceFile, int sourceLine) {
  writeLine(g_infoLog, [&](std::FILE* file) {
    std::fprintf(file, "[Info],%s, [%s(%d)]\n", text ? text : "", sourceFile ? sourceFile : "",
                 sourceLine);
  });
}

bool BQX_infoLogOpen() { return g_infoLog.stream.load() != nullptr; }

void BQX_writeWarningLog(const char* text, const char* sourceFile, int sourceLine) {
  writeLine(g_warningLog, [&](std::FILE* file) {
    std::fprintf(file, "[Warning],%s, [%s(%d)]\n", text ? text : "", sourceFile ? sourceFile : "",
                 sourceLine);
  });
}

void BQX_writeMsgLog(int direction, int type, int secondWord, const char* sourceToken,
                     const char* destinationToken, int securityLevel, const char* sourceFile,
                     int sourceLine) {
  // Both ends are inclusive: with a range of 10 to 20, type 20 is traced and 21 is dropped before
  // the time is read or the lock taken.
  if (type < g_msgFirst.load(std::memory_order_relaxed) ||
      type > g_msgLast.load(std::memory_order_relaxed))
    return;
  writeLine(g_msgLog, [&](std::FILE* file) {
    std::fputs("[Info],", file);
    std::fprintf(file, "%s ", direction == kMsgLogSend ? "Send" : "Recv");
    std::fprintf(file, "(%d,%d,%d)", type, secondWord, securityLevel);
    std::fprintf(file, "(from %s)", sourceToken ? sourceToken : "");
    std::fprintf(file, "(to %s),", destinationToken ? destinationToken : "");
    std::fprintf(file, "[%s(%d)]\n", sourceFile ? sourceFile : "", sourceLine);
  });
}

int BQX_setMsgLogRange(std::uint16_t first, std::uint16_t last) {
  if (last < first) return KHV_ERR_ILLEGAL_PARAM;
  g_msgFirst = first;
  g_msgLast = last;
  return KHV_OK;
}

void infoLine(const char* format, ...) {
  char text[1024];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  // The place written to the log is this call's own, not that of infoLine's caller.
  BQX_writeInfoLog(text, __FILE__, __LINE__);
}

}  // namespace vg::mgmt

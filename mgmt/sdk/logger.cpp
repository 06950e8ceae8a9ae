// The line logger.
#include "mgmt/sdk/logger.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <new>

#include "mgmt/sdk/sync.h"
#include "platform/core/clock.h"

namespace vg::mgmt {

// Writes timestamped lines to a text file for several threads at once. LoggerCreate joins an open
// file and a mutex in one logger, LoggerWrite holds that mutex while it puts a line together piece
// by piece, and LoggerDestroy closes the file and frees both. A logger is handed out only with
// both parts ready, and callers must start no write once its destruction has begun.
struct KHV_Logger {
  std::FILE* file = nullptr;
  BQX_Handle mutex = nullptr;
};

namespace {

const char* levelName(int level) {
  switch (level) {
    case kLogInfo:
      return "INFO";
    case kLogWarn:
      return "WARN";
    case kLogError:
      return "ERROR";
    default:
      return "OTHER";
  }
}

int processId() {
  static const int id = static_cast<int>(::getpid());
  return id;
}

}  // namespace

extern "C" {

VG_EXPORT KHV_Logger* LoggerCreate(const char* path, int mode) {
  if (!path) return nullptr;
  auto* logger = new (std::nothrow) KHV_Logger();
  if (!logger) return nullptr;
  logger->file = std::fopen(path, mode == kLoggerAppend ? "a" : "w");
  // A failed open skips the mutex setup, so a file that is set inside this branch means that the
  // mutex failed and the file must be closed.
  if (!logger->file || BQX_mutex_init(&logger->mutex) != 0) {
    if (logger->file) std::fclose(logger->file);
    delete logger;
    return nullptr;
  }
  return logger;
}

VG_EXPORT void LoggerDestroy(KHV_Logger** handle) {
  if (!handle || !*handle) return;
  KHV_Logger* logger = *handle;
  // Lets a line in progress finish before the file is closed.
  BQX_mutex_lock(&logger->mutex);
  std::fclose(logger->file);
  BQX_mutex_unlock(&logger->mutex);
  *handle = nullptr;
  BQX_mutex_destroy(&logger->mutex);
  delete logger;
}

VG_EXPORT void LoggerWrite(KHV_Logger* logger, int level, const char* sourceFile, int sourceLine,
                           const char* format, ...) {
  if (!logger || !sourceFile) return;
  if (BQX_mutex_lock(&logger->mutex) != 0) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  std::FILE* file = logger->file;
  // tm_mon counts from 0, hence the + 1. The first piece that fails stops the chain, and the rest
  // of the line is dropped.
  if (std::fprintf(file, "%02d-%02d %02d:%02d:%02d, ", local.tm_mon + 1, local.tm_mday,
                   local.tm_hour, local.tm_min, local.tm_sec) < 0 ||
      std::fprintf(file, "%06d-%06d, ", processId(), static_cast<int>(BQX_thread_self())) < 0 ||
      std::fprintf(file, "[%5s], ", levelName(level)) < 0) {
    BQX_mutex_unlock(&logger->mutex);
    return;
  }
  if (format) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
  }
  std::fprintf(file, ", [%s(%d)]\n", sourceFile, sourceLine);
  // Pushes each line out of the stdio buffer, so a later crash of the process does not lose it.
  std::fflush(file);
  BQX_mutex_unlock(&logger->mutex);
}

}  // extern "C"

}  // namespace vg::mgmt

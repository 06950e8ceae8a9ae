// The plug-in's debug-log lines through the agent's logger library.
#include "mgmt/agent/entproduct/product_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "mgmt/agent/logger/ent_logger.h"

namespace vg::entproduct {
namespace {

// Sends a line either to the agent's debug log or, while a sink is set, to that sink, which gets
// neither the level nor the line number. Formatted messages are first rendered into a stack buffer
// and then take the same path.
constexpr const char* kSource = "EntProduct";

std::atomic<TraceSink>& sink() {
  static std::atomic<TraceSink> current{nullptr};
  return current;
}

}  // namespace

void setTraceSink(TraceSink to) {
  sink().store(to);
}

void traceLine(int level, int line, const char* function, const std::string& text, int value) {
  if (const TraceSink to = sink().load()) {
    to(function, text.c_str(), value);
    return;
  }
  agent::EN_Logger_write(level, kSource, line, function, text.c_str(), value);
}

void traceFormat(int level, int line, const char* function, const char* format, ...) {
  char message[kTraceMessageMax + 1];
  va_list arguments;
  va_start(arguments, format);
  // An overlong message is cut and stays terminated; only a negative result takes the branch
  // below.
  const int written = std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (written < 0) {
    traceLine(level, line, function, "debug Message too long");
    return;
  }
  traceLine(level, line, function, message);
}

}  // namespace vg::entproduct

// The agent program's log lines.
#include "mgmt/agent/entmain/agent_log.h"

#include <cstdarg>
#include <cstdio>

#include "mgmt/agent/logger/ent_logger.h"

namespace vg::agent {
namespace {

// Formats printf-style text into strings and passes finished lines to the logger. The variadic
// functions share one formatter, which measures the text first and then writes it, so no fixed
// buffer limits its length; an empty result or a formatting error gives an empty string.
std::string vformat(const char* format, va_list arguments) {
  va_list copy;
  // Measuring uses up an argument list, so it runs on a copy and the original stays fresh for the
  // second pass.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

}  // namespace

void debugLog(int level, int line, const char* function, const std::string& text, int value) {
  EN_Logger_write(level, "AgentSDK\\EntMain\\EntMain", line, function, text.c_str(), value);
}

void handlerLog(int level, int line, const char* function, const std::string& text, int value) {
  EN_Logger_write(level, "AgentSDK\\EntMain\\handleMessage", line, function, text.c_str(), value);
}

void startupLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = vformat(format, arguments);
  va_end(arguments);
  EN_Logger_trace(text.c_str());
}

std::string formatText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = vformat(format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace vg::agent

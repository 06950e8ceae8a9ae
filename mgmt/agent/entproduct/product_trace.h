// The plug-in's lines in the agent's debug log (source "EntProduct"): information, debug and error
// lines, formatted ones cut to 1022 characters.
#pragma once

#include <string>

namespace vg::entproduct {

inline constexpr int kTraceDebug = 0;
inline constexpr int kTraceInfo = 1;
inline constexpr int kTraceError = 2;

// The longest formatted message.
inline constexpr std::size_t kTraceMessageMax = 1022;

// Where the lines go instead of the agent's debug log (a library that carries the entities as
// its own sends them to its trace); null gives them back to the debug log. Set once, before the
// entities work.
using TraceSink = void (*)(const char* function, const char* text, int value);
void setTraceSink(TraceSink sink);

// One line of the debug log.
void traceLine(int level, int line, const char* function, const std::string& text, int value = 0);
// One line with a printf message, cut to kTraceMessageMax characters.
void traceFormat(int level, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace vg::entproduct

#define EP_TRACE(level, text, value) \
  ::vg::entproduct::traceLine((level), __LINE__, __func__, (text), (value))
#define EP_TRACEF(level, ...) ::vg::entproduct::traceFormat((level), __LINE__, __func__, __VA_ARGS__)

// The agent program's lines in its two logs: the debug log (source AgentSDK\EntMain\EntMain)
// and the start-up log.
#pragma once

#include <string>

namespace vg::agent {

// One debug-log line of the agent program.
void debugLog(int level, int line, const char* function, const std::string& text, int value = 0);
// One debug-log line of a message handler (source AgentSDK\EntMain\handleMessage).
void handlerLog(int level, int line, const char* function, const std::string& text, int value = 0);
// One start-up log line (printf formats), dropped while the start-up log is off.
void startupLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vg::agent

// The setup library's trace lines through the agent logger (source unit "AgentSetupUI").
#pragma once

#include "mgmt/agent/logger/ent_logger.h"

namespace vg::mgmt::entsetup {

inline void setupTrace(int level, int line, const char* function, const char* text, int value = 0) {
  agent::EN_Logger_write(level, "AgentSetupUI", line, function, text, value);
}

}  // namespace vg::mgmt::entsetup

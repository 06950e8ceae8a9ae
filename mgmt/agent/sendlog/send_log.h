// libEntSendLog: the agent's link for logs to the management server. This first version keeps
// the start state, the management host and the highest security level for the calls that later
// send logs and read commands.
#pragma once

#include "platform/core/export.h"

namespace vg::agent {

extern "C" {
// Starts and stops the library; 0. Calls are thread-safe.
VG_EXPORT int EN_SENDLOG_initial();
VG_EXPORT int EN_SENDLOG_deinitial();
// The management host the logs go to (first 1023 characters); 0, -1 for a null text.
VG_EXPORT int EN_SENDLOG_setDMhost(const char* host);
// The highest end-to-end security level (0 to 5); 0, -1 outside that range.
VG_EXPORT int EN_SENDLOG_setMaxSecurity(int level);
// Refreshes the management server's token (EntUtil's query): 0, -2207 when the server no longer
// knows this entity (it must register again), else the query's code.
VG_EXPORT int EN_SENDLOG_queryToken();
}

}  // namespace vg::agent

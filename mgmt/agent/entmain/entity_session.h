// The agent's session with its router and management server: the entity's logon or registration,
// the product start, the control-file monitor, the command observer and the receive loop, and
// their orderly end.
#pragma once

#include <string>
#include <thread>

#include "mgmt/agent/entmain/real_main.h"

namespace vg::agent {

inline constexpr const char* kRouterAddress = "127.0.0.1";
inline constexpr int kMustRegisterAgain = -2207;

class EntitySession final : public AgentSession {
 public:
  ~EntitySession() override;
  int run(AgentParts& parts) override;
  void stopServiceHandler(AgentParts& parts) override;
  void logOff(AgentParts& parts) override;

 private:
  std::thread m_monitor;
  std::thread m_observer;
};

// The steps of the session, for the session and the monitor.
int initialEntity(AgentParts& parts);
int internalRegisterAndLogon(AgentParts& parts);
// A new 36-character GUID text: 0, or -1.
int getNewGUID(std::string& guid);
int internalCheckPrdVerIsNeedToUpdate(AgentParts& parts);
int retryBQXConnection(AgentParts& parts, int code);
int startProductServiceHandler(AgentParts& parts);
void stopProductServiceHandler(AgentParts& parts);
int unregServiceHandler(AgentParts& parts);
// The forced status log, on a thread of its own: 0 or the thread start's code.
int startSendForceStatusLog(AgentParts& parts);
// The monitor's body: control files, the product's service, the token refresh.
void userCommandMonitor(AgentParts& parts);
// A control file counts only when it is a regular file (not a link) owned by root or by the
// user the agent runs as.
bool controlFilePresent(const std::string& path);

}  // namespace vg::agent

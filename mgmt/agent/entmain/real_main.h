// The agent program's run: start-up in a fixed order, the session, and shut-down.
#pragma once

#include <string>

namespace vg::agent {

struct ProductPlugin;
struct RouterClient;
class UtilityLibrary;

// What runs between the plug-in's attach and the shut-down: the entity's logon, the product start,
// the threads and the receive loop. Returns 0 after an orderly session, -1 after a failed step.
struct AgentParts;

class AgentSession {
 public:
  virtual ~AgentSession() = default;
  virtual int run(AgentParts&) { return 0; }
  // Stops what run() started and waits for its threads (before the plug-in is detached).
  virtual void stopServiceHandler(AgentParts&) {}
  // Logs the entity off, during the detach (after the plug-in's before-log-off call).
  virtual void logOff(AgentParts&) {}
};

struct AgentParts {
  ProductPlugin& product;
  RouterClient& router;
  UtilityLibrary& utility;
  AgentSession& session;
};

// Settings, library start, locks, the plug-in's attach, the session, then shut-down. 0 after an
// orderly run, -1 after a failed start-up step.
int real_main(const std::string& workingPath, AgentParts& parts);

}  // namespace vg::agent

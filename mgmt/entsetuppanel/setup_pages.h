// The steps of the agent setup: the agent page (shown through the process's prompter,
// platform/os/user_prompter.h) and the infrastructure's set-up, pages and writers.
#pragma once

#include <string>

namespace vg::mgmt::entsetup {

// The agent page's state, kept for the life of the process.
struct AgentPageState {
  std::string entityName;
  std::string userId;
  std::string settingsFolder;
  int skipChecks = 0;
  int agentStatus = 0;
  int infrastructureStatus = 0;
};
AgentPageState& agentPageState();

// The agent page: its result (1 next, 12 back, -3 left setup, 2 cancel, -1 not shown).
int runAgentPage();
// The infrastructure's set-up (settings file, setup type "AGENT_PACK", its home folder).
void initInfrastructurePages(const std::string& settingsFile, const std::string& homeFolder);
// The infrastructure's pages for the agent folder: the last page's result.
int runInfrastructurePages(const std::string& agentFolder);
// Stores what the infrastructure's pages collected.
void saveInfrastructureSettings();

}  // namespace vg::mgmt::entsetup

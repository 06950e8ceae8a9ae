// The central-management stack of the scenario: on "is-host" its router (bqx, from a KHV.cfg
// the configuration library writes) and the agent program with the product plug-in; on
// "mgmt-host" its router, the first-generation management server (the scripted test server
// behind that router) and the server that offers its update set over HTTP; the second
// generation's agent (OVAgent with ProdLib, is-host's service) and its management server over
// HTTPS on mgmt-host. Started once, by the
// first step that needs it, and ended with the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/scenario/scenario.h"

namespace vg::testing {
class ChildProgram;
class RouterChain;
}  // namespace vg::testing

namespace vg::scenario {

struct ManagementStack {
  ManagementStack();
  ~ManagementStack();
  bool started = false;
  std::filesystem::path serverFile;  // the management server's files (.log, .send, .answers …)
  std::filesystem::path agentWork;   // the agent program's work folder
  std::string packageUrl;            // where the management server offers its update set
  std::unique_ptr<testing::RouterChain> routers;  // is-host's, mgmt-host's
  std::unique_ptr<testing::ChildProgram> server;
  std::unique_ptr<testing::ChildProgram> packages;
  std::unique_ptr<testing::ChildProgram> agent;
  // The second generation: its fake management server over HTTPS on mgmt-host (its certificate
  // the agent's and curl's only authority) and OVAgent with ProdLib as is-host's service.
  std::string ovUrl;
  std::filesystem::path ovCertificate;
  std::unique_ptr<testing::ChildProgram> ovServer;
  bool ovAgentStarted = false;
};

// Starts the stack the first time (after step 1: the information server must run); the same
// stack afterwards. Empty when it runs; otherwise what failed.
std::string startManagementStack(Scenario& scenario);

// Ends the first generation's agent and starts OVAgent with ProdLib as is-host's service (the
// generations share the information server's product peer); empty when it runs.
std::string startSecondGeneration(Scenario& scenario);

// The management server's received requests, decoded one a line (register, logs, ...).
std::vector<std::string> managementRequests(const ManagementStack& stack);
// The documents of the logs of request type `type` (1503 tracking, 1703 virus, ...) it received.
std::vector<std::string> managementLogs(const ManagementStack& stack, const std::string& type);
// What the second generation's server received (its records as JSON); "" when it cannot tell.
std::string ovRecords(const ManagementStack& stack);

}  // namespace vg::scenario

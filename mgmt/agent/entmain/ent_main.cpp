// The agent program's entry.
#include "mgmt/agent/entmain/ent_main.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "mgmt/agent/entmain/agent_links.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_line.h"
#include "mgmt/agent/entmain/instance_lock.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/real_main.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/core/clock.h"
#include "platform/os/paths.h"

namespace vg::agent {
namespace {

// Takes the agent from its arguments to its exit code. entMain settles the program and working
// folders, binds the two libraries, takes the single-instance lock and hands everything to
// real_main. The lock depends on the working folder, so that is settled first, and the libraries
// are bound before locking, so a failure there has no lock to give back. The helper here yields an
// empty text when the folder cannot be read or does not fit the buffer.
std::string currentFolder() {
  char buffer[1024];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The start-up log is written when "EntMain.log" exists in the host root's log folder.
void openStartupLog() {
  EN_Logger_traceOff();
  const std::filesystem::path file = platform::logDir() / "EntMain.log";
  // The error_code form does not throw; a folder that cannot be examined counts as having no log
  // file.
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    EN_Logger_setTraceFile(file.c_str());
    EN_Logger_traceOn();
  }
}

}  // namespace

std::string getAbsPath(const std::string& path) {
  if (path.empty()) return path;
  // Changes the folder of the whole process for a moment, so call it only while no other thread
  // relies on relative paths. From /opt/a, "../b" becomes /opt/b and the process returns to
  // /opt/a.
  const std::string before = currentFolder();
  (void)::chdir(path.c_str());
  std::string absolute = currentFolder();
  (void)::chdir(before.c_str());
  return absolute;
}

int entMain(const std::vector<std::string>& arguments, UtilityLibrary& utility,
            AgentSession& session) {
  AgentState& state = agentState();
  // Counts only as the sole argument, and is answered before the log is opened or any state is
  // set.
  if (arguments.size() == 1 && arguments[0] == "-h") {
    std::fputs(std::string(kUsageText).c_str(), stdout);
    return 1;
  }
  openStartupLog();

  std::vector<std::string> lines;
  state.entMainPath = programFolder(platform::executablePath().string(), lines);
  for (const std::string& line : lines) startupLog("%s", line.c_str());

  const CommandLine commandLine = parseCommandLine(arguments, getAbsPath);
  for (const std::string& line : commandLine.startupLines) startupLog("%s", line.c_str());
  if (commandLine.action != CommandLine::Action::Run) {
    if (commandLine.action == CommandLine::Action::UnknownOption)
      std::printf("Unknown option '%s'\n", commandLine.unknownOption.c_str());
    std::fputs(std::string(kUsageText).c_str(), stdout);
    return 1;
  }
  state.workingPath = commandLine.workingPath;
  if (state.workingPath.empty()) {
    state.workingPath = state.entMainPath;
    startupLog("#5 g_strWorkingPath=empty; g_strEntMainPath=%s", state.entMainPath.c_str());
  }
  startupLog("Working Path = '%s'", state.workingPath.c_str());

  // The libraries bound by name: without them the agent does not start.
  ProductPlugin product;
  RouterClient router;
  std::string problem;
  // The router library is not tried once the plug-in fails, so the problem text names the first
  // failure.
  if (!bindProductPlugin(productPluginPath(), product, problem) ||
      !bindRouterClient(routerClientPath(), router, problem)) {
    std::fprintf(stderr, "EntMain: %s\n", problem.c_str());
    startupLog("%s", problem.c_str());
    return 1;
  }

  std::string lockProblem;
  const int locked = EN_lockStartProcessFile(state.workingPath, &lockProblem);
  // Tested ahead of the general nonzero case, which would report a second instance and exit with
  // 0.
  if (locked == kInstanceLockRefused) {
    // Not a second instance: this one cannot make sure it is the only one, so it does not run.
    std::fprintf(stderr, "EntMain: %s; not started\n", lockProblem.c_str());
    startupLog("Break! The single-instance lock cannot be taken.");
    return 1;
  }
  if (locked != 0) {
    startupLog("Break! Only can launch single instance.");
    return 0;
  }
  state.hashName = instanceLockName(workingPathHash(state.workingPath));
  startupLog("EN_lockStartProcessFile() Success!");

  AgentParts parts{product, router, utility, session};
  const int result = real_main(state.workingPath, parts);
  // The delay runs with the lock still held, so another agent on this folder cannot start until it
  // is over.
  if (result != 0) platform::clock().sleepFor(std::chrono::seconds(state.loginRetryDelay));

  startupLog("EN_unlockStartProcessFile()");
  EN_unlockStartProcessFile(state.workingPath);
  startupLog("EntMain Exit code=%d", result);
  return result;
}

}  // namespace vg::agent

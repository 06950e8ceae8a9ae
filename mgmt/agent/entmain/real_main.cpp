// The agent program's start-up and shut-down sequence.
#include "mgmt/agent/entmain/real_main.h"

#include <unistd.h>

#include <cstdio>

#include "mgmt/agent/entmain/agent_links.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/instance_lock.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/sync.h"

namespace vg::agent {
namespace {

// Runs the agent from start to exit: settings first, then the send-log and utility libraries, the
// locks, the plug-in's attach and the session. Each step relies on the ones before it, so a failed
// settings read or attach skips the rest of the start. Once the plug-in is attached, shut-down
// runs whatever the session returned: its threads stop first, then processDetach logs off,
// detaches the plug-in and closes what the start opened. The flags and lock handles live in the
// shared AgentState. Every path ends by removing the stop file and disconnecting the router
// client.
std::string currentFolder() {
  char buffer[1024];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Creates the lock only when the handle is null, so an existing one is kept. A failed init puts
// null back, which destroyLock later takes as nothing to destroy; the start goes on either way.
void createLock(mgmt::BQX_Handle& lock) {
  if (lock == nullptr && mgmt::BQX_mutex_init(&lock) != 0) lock = nullptr;
}

// Leaves the handle null, so a repeated call does nothing and createLock can make a new lock.
void destroyLock(mgmt::BQX_Handle& lock) {
  if (lock != nullptr) mgmt::BQX_mutex_destroy(&lock);
  lock = nullptr;
}

// The plug-in told that the agent goes, the libraries stopped and the settings file closed.
void processDetach(AgentParts& parts) {
  AgentState& state = agentState();
  if (state.attachedAfterLogon) {
    debugLog(kLogDebug, __LINE__, "processDetach", "before call EN_processDetachBeforeLogoff", 0);
    parts.product.processDetachBeforeLogoff();
    debugLog(kLogDebug, __LINE__, "processDetach", "after call EN_processDetachBeforeLogoff", 0);
    state.attachedAfterLogon = false;
  }
  // Log-off comes before the plug-in's detach, so the plug-in is still attached while the entity
  // logs off.
  parts.session.logOff(parts);
  // real_main sets this flag after a successful attach; clearing it below keeps a second detach
  // from reaching the plug-in.
  if (state.attached) {
    debugLog(kLogDebug, __LINE__, "processDetach", "Before call EN_processDetach()", 0);
    parts.product.processDetach();
    debugLog(kLogDebug, __LINE__, "processDetach", "After call EN_processDetach()", 0);
    state.attached = false;
  }
  EN_SENDLOG_deinitial();
  parts.utility.internalDeinitial();
  // The settings file closes only after the plug-in and both libraries have stopped, and the locks
  // go last.
  mgmt::EN_closeConfigFile();
  destroyLock(state.webServerLock);
  destroyLock(state.queueLock);
}

}  // namespace

int real_main(const std::string& workingPath, AgentParts& parts) {
  AgentState& state = agentState();
  startupLog("real_main() start.");
  bool failed = false;
  // On failure nothing below has been started, so control goes straight to the common exit steps.
  if (initialSystemParameter(workingPath.c_str(), parts.utility, parts.router) != 0) {
    debugLog(kLogFatal, __LINE__, "real_main", "cannot initail parameters", -1);
    failed = true;
  } else {
    EN_SENDLOG_initial();
    startupLog("EN_SENDLOG_initial() successfull.");
    parts.utility.internalInitial();

    createLock(state.webServerLock);
    createLock(state.queueLock);
    const std::string current = currentFolder();
    debugLog(kLogDebug, __LINE__, "real_main",
             formatText("[Query current working path='%s']", current.c_str()), 0);

    debugLog(kLogDebug, __LINE__, "real_main", "[Before product api:EN_processAttach]", 0);
    const int attached = parts.product.processAttach();
    debugLog(kLogDebug, __LINE__, "real_main", "[After product api:EN_processAttach]", attached);
    // Unlike most calls here, EN_processAttach reports failure with 0 and success with any other
    // value.
    if (attached == 0) {
      debugLog(kLogFatal, __LINE__, "real_main", "EN_processAttach() FAIL", 0);
      failed = true;
    } else {
      state.attached = true;
      // A failed session only marks the run as failed; the shut-down below is still needed because
      // the plug-in is attached.
      if (parts.session.run(parts) != 0) failed = true;

      // Shut-down of what the attach and the session made.
      parts.session.stopServiceHandler(parts);
      if (state.attachedAfterLogon) {
        debugLog(kLogDebug, __LINE__, "real_main",
                 "[Before product api:EN_processDetachBeforeLogoff]", 0);
        parts.product.processDetachBeforeLogoff();
        debugLog(kLogDebug, __LINE__, "real_main",
                 "[After product api:EN_processDetachBeforeLogoff]", 0);
      }
      processDetach(parts);
    }
  }

  // The stop file is removed after a failed start too, so it is not left in the folder for the
  // next run.
  const std::string stop = workingFile(workingPath, "STOP_Entity.cmd");
  if (::access(stop.c_str(), F_OK) == 0) std::remove(stop.c_str());
  // The pointer is tested because the router client may come without this function.
  if (parts.router.disconnect) parts.router.disconnect(nullptr);
  startupLog("[Ready to exit real_main()]");
  debugLog(kLogInfo, __LINE__, "real_main", "[Ready to exit real_main()]", failed ? -1 : 0);
  return failed ? -1 : 0;
}

}  // namespace vg::agent

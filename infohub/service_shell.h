// The InfoHub program's verbs and its service shell: installation, removal, start, stop,
// restart after a crash, the debug run and the service itself.
#pragma once

#include <string>
#include <vector>

#include "infohub/agent_init_thread.h"
#include "platform/core/types.h"

namespace vg::infohub {

inline constexpr std::u16string_view kInfoHubServiceName = u"InfoHub";
inline constexpr std::u16string_view kInfoHubDisplayName = u"Norvale Vigilor Agent";
// Status hints while starting or stopping.
inline constexpr DWORD kPendingWaitHintMs = 5000;
inline constexpr DWORD kPendingStepMs = 2000;

enum class InfoHubVerb { Service, Install, Remove, Start, Stop, Debug, Restart, SetPassword, Nothing };

struct InfoHubCommand {
  InfoHubVerb verb = InfoHubVerb::Service;
  DWORD processId = 0;    // Restart: the process to end first
  std::string crashText;  // Restart after a crash: "Code(…), Addr(…)" for the event
};

// The arguments after the program name. Verbs are found anywhere in the line, in any case; the
// first of -install, -remove, -restart<pid>, -start, -stop, -debug wins (-restart is looked for
// before -start, which it contains). No arguments: the service; anything else: nothing.
InfoHubCommand ParseInfoHubCommandLine(const std::vector<std::string>& arguments);

// The verbs' bodies: 0 or a system error.
DWORD InstallService();
DWORD RemoveService();
DWORD StartService();
DWORD StopService();
// Ends `processId` only when it runs this program, waits for the service to leave running, then
// starts it.
DWORD RestartService(DWORD processId, const std::string& crashText);

// Runs the service under the service manager until it stops: the dispatcher's result.
DWORD RunAsService(const StartUpHooks& hooks);
// Runs the server in the foreground until SIGINT or SIGTERM: 0, or 1 when the start failed.
DWORD RunDebug(const StartUpHooks& hooks);

// Installs the crash handler (an alternate signal stack and handlers for the fatal signals):
// a crash while the service runs starts "<program> -restart<pid>" in a new session.
void InstallCrashHandler();
// Set once the service's run has ended: a crash then only ends the process.
void MarkServiceStopping();

}  // namespace vg::infohub

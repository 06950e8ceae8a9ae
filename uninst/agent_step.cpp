// The central-management agent's removal before an information server goes: its uninstall
// command (the agent's removal program, a host of the removal library EntUninst) run and waited
// for.
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/service/command_line.h"
#include "uninst/debug_output.h"
#include "uninst/product_steps.h"
#include "uninst/removal_sequence.h"
#include "uninst/resource_ids.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {
namespace {

// Removes the central-management agent as one step of the removal sequence. The package's
// uninstall entry tells whether the agent is installed, and the agent's own product key holds the
// command, which is run and waited for. An absent package entry counts as success, since nothing
// has to be removed; other failures end in fail() with a reason. Progress and messages go through
// the dialog passed in.
constexpr char kAgentPackageKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{5D0C2E17-9A4B-4C61-8F3E-2B7A90C4D165}";
// Longest command used, in characters; a longer stored value is cut to this length.
constexpr std::size_t kMaxCommand = 1023;

}  // namespace

BOOL ProductRemovalSteps::UninstallAgent(RemovalSequence& dialog) {
  auto& state = dialog.state();
  dialog.AdvancePos(2);
  dialog.ShowStatus(kStrRemovingAgent, 1500);

  auto package = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                             std::string_view(kAgentPackageKey));
  debugOutput("RegOpenKey()=%u for OVAGent uninstall.\n", package.ok() ? 0u : package.code());
  if (!package) {
    // Only a missing key means that the agent is not installed. Any other error, such as denied
    // access, leaves that open, so the step fails instead of being skipped.
    if (package.code() == err::kFileNotFound) {
      dialog.SetPos(8);
      return kTrue;
    }
    return fail(dialog, "the agent package's entry cannot be read (" +
                            std::to_string(package.code()) + ")");
  }

  std::string command;
  auto agent = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           std::string_view(kAgentProductKey));
  dialog.SetPos(1);
  if (agent) {
    auto value = agent->stringValue(std::string_view("UninstallCMD"));
    debugOutput("RegQueryValueEx()=%u for OVAGent UninstallString.\n",
                value.ok() ? 0u : value.code());
    if (value) command = value->substr(0, kMaxCommand);
    dialog.SetPos(2);
  }
  // Stands for a missing key, an unreadable or empty value and a command without words; only a
  // failed start replaces it.
  std::string why = "the agent's uninstall command is not stored";
  bool started = false;
  if (!command.empty()) {
    // An argument vector, never a shell.
    auto words = platform::detail::splitCommandLine(platform::toUtf16(command));
    if (!words.empty()) {
      // Copied out before the erase, which leaves just the arguments in `words`.
      const std::string program = words.front();
      words.erase(words.begin());
      auto process = platform::Process::start(program, words);
      if (process) {
        started = true;
        (void)process->wait(kInfinite);
        // The exit code is only traced and does not change the step's result; 4294967295 is
        // printed when it cannot be read.
        debugOutput("UninstallAgent: the agent's uninstall ended with %u\n",
                    process->exitCode().valueOr(0xFFFFFFFFu));
      } else {
        debugError("CreateProcess()=%u for launch OVAGent Uninstall fail.\n", process.code());
        why = "the agent's uninstall command could not be started (" +
              std::to_string(process.code()) + ")";
      }
    }
  }
  if (!started) {
    debugError("Uninstall OVAgent fail\n");
    if (!state.silent) (void)dialog.showMessage(kStrAgentRemovalFailed, BoxIcon::Error);
    return fail(dialog, why);
  }
  dialog.SetPos(8);
  return kTrue;
}

}  // namespace vg::uninst

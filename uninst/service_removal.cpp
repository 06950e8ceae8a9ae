// Service removal: the console closed, then the scan service's and the information server's own
// programs remove their services.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/os/process.h"
#include "platform/os/window_registry.h"
#include "uninst/debug_output.h"
#include "uninst/product_steps.h"
#include "uninst/removal_sequence.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"

namespace vg::uninst {
namespace {

constexpr char kConsoleWindowClass[] = "Norvale_VG5_Admin_MainWnd";
constexpr int kConsoleWaits = 11;
constexpr DWORD kConsoleWaitMs = 1000;

// Asks a running console to end and waits for its window to go, at most 11 s of clock time; a
// console that stays does not stop the removal. The console takes its shut-down request from
// other programs as the end signal.
void closeConsole() {
  const auto window = platform::findWindow(kConsoleWindowClass, {});
  if (!window) return;
  debugOutput("StopAndRemoveService: asking the console (process %u) to close\n",
              window->processId);
  (void)::kill(static_cast<pid_t>(window->processId), SIGTERM);
  for (int i = 0; i < kConsoleWaits && platform::findWindow(kConsoleWindowClass, {}); ++i)
    platform::clock().sleepFor(platform::Millis(kConsoleWaitMs));
}

// Runs an installed program with one switch and waits for it without a time limit: its exit
// code, or the start's error in *startError.
bool runProgram(const std::string& program, const std::string& option, std::string* why) {
  const std::string commandLine = "\"" + program + "\" " + option;
  auto process = platform::Process::start(program, {option});
  if (!process) {
    debugError("StopAndRemoveService: launch[%s] failed=[%u]\n", commandLine, process.code());
    *why = commandLine + ": not started (" + std::to_string(process.code()) + ")";
    return false;
  }
  (void)process->wait(kInfinite);
  const DWORD code = process->exitCode().valueOr(0xFFFFFFFFu);
  debugOutput("StopAndRemoveService: %s ended with %u\n", commandLine, code);
  if (code != 0) {
    *why = commandLine + ": exit code " + std::to_string(code);
    return false;
  }
  return true;
}

}  // namespace

BOOL ProductRemovalSteps::StopAndRemoveService(RemovalSequence& dialog) {
  auto& state = dialog.state();
  if ((state.mode & kModeConsole) != 0) closeConsole();
  if (!state.silent) {
    dialog.SetPos(20);
    const std::string services = dialog.texts().text(kStrServices);
    dialog.ShowStatusText(dialog.texts().format(kStrStoppingFormat, services), 500);
    dialog.AdvancePos(1);
    dialog.ShowStatusText(dialog.texts().format(kStrRemovingFormat, services), 500);
  }
  std::string why;
  if ((state.mode & kModeScanServer) != 0 &&
      !runProgram(state.installFolder + "/VglrSvc", "/u", &why))
    return fail(dialog, why);
  if (!state.silent) {
    dialog.AdvancePos(1);
    dialog.SetPos(25);
  }
  if ((state.mode & kModeInformationServer) != 0) {
    for (const char* option : {"-stop", "-remove"})
      if (!runProgram(state.installFolder + "/InfoHub", option, &why)) return fail(dialog, why);
  }
  return kTrue;
}

}  // namespace vg::uninst

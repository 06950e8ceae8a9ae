// A service program for the service manager's tests; its behaviour comes from its arguments.
//   --log <file>     append what happens ("start <args>", "control <n>", "dispatcher <code>")
//   --mode <mode>    normal | ignore-stop | hang-stop | crash <code> | exit <code> | driver |
//                    late-driver (a driver that tells it serves after 300 ms, logging "ready")
//   --stop-code <n>  report this service-specific exit code when stopping (win32 code 1066)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/os/thread.h"
#include "platform/service/service_dispatcher.h"

namespace {

using namespace vg::platform;
using vg::DWORD;
using vg::kInfinite;

// Plays the service behaviours the tests ask for. main reads the options into globals before
// anything else uses them, then exits at once, acts as a driver, or hands serviceMain to the
// dispatcher. serviceMain registers the handler, reports running and blocks on g_stop, which the
// handler sets on stop or shutdown. Both sides send g_status, so g_statusMutex guards it.
std::string g_logFile;
std::string g_mode = "normal";
DWORD g_modeCode = 0;
DWORD g_stopCode = 0;

std::mutex g_statusMutex;
ServiceStatus g_status;
ServiceStatusHandle g_handle;
StopEvent g_stop;

void log(const std::string& line) {
  if (g_logFile.empty()) return;
  // The stream is opened and closed for each line, so nothing is left in a buffer when _exit ends
  // the process.
  std::ofstream(g_logFile, std::ios::app) << line << '\n';
}

void report(DWORD state, DWORD checkPoint, DWORD waitHint) {
  // Held across the send as well, so that reports go out in the order the status changed.
  std::lock_guard lock(g_statusMutex);
  g_status.currentState = state;
  g_status.checkPoint = checkPoint;
  g_status.waitHint = waitHint;
  g_status.controlsAccepted =
      state == kServiceRunning ? kServiceAcceptStop | kServiceAcceptShutdown : 0;
  (void)setServiceStatus(g_handle, g_status);
}

void handler(DWORD control) {
  log("control " + std::to_string(control));
  if (control == kServiceControlStop || control == kServiceControlShutdown) {
    if (g_mode == "ignore-stop") return;
    if (g_mode == "hang-stop") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Must precede g_stop.set(): serviceMain could otherwise report stopped first, and this would
    // put the status back to stop-pending.
    report(kServiceStopPending, 1, 1000);
    g_stop.set();
    return;
  }
  // Any other control, interrogate included, is answered by sending the current status again.
  std::lock_guard lock(g_statusMutex);
  (void)setServiceStatus(g_handle, g_status);
}

void serviceMain(const std::vector<std::u16string>& arguments) {
  std::string line = "start";
  for (const auto& argument : arguments) line += " " + toUtf8(argument);
  log(line);
  auto handle = registerServiceControlHandler(arguments.front(), handler);
  if (!handle) {
    log("register " + std::to_string(handle.code()));
    return;
  }
  g_handle = *handle;
  report(kServiceStartPending, 1, 1000);
  report(kServiceRunning, 0, 0);
  if (g_mode == "crash") ::_exit(static_cast<int>(g_modeCode));
  // Waits without the mutex, which the handler needs for its stop-pending report.
  g_stop.waitFor(kInfinite);
  std::lock_guard lock(g_statusMutex);
  g_status.currentState = kServiceStopped;
  g_status.controlsAccepted = 0;
  g_status.checkPoint = 0;
  g_status.waitHint = 0;
  g_status.win32ExitCode = g_stopCode != 0 ? vg::err::kServiceSpecificError : 0;
  g_status.serviceSpecificExitCode = g_stopCode;
  // Logged before the final report, so a test that sees the stopped state also finds this line.
  log("stopped");
  (void)setServiceStatus(g_handle, g_status);
}

extern "C" void onTerm(int) {
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--log") g_logFile = argv[i + 1];
    if (option == "--stop-code") g_stopCode = static_cast<vg::DWORD>(std::atoi(argv[i + 1]));
    if (option == "--mode") {
      g_mode = argv[i + 1];
      // These modes take a second value. For --mode crash 7 at i = 1, ++i makes argv[3] the code,
      // and the loop's step then moves to index 4.
      if ((g_mode == "crash" || g_mode == "exit") && i + 2 < argc)
        g_modeCode = static_cast<vg::DWORD>(std::atoi(argv[++i + 1]));
    }
  }
  if (g_mode == "exit") return static_cast<int>(g_modeCode);
  if (g_mode == "driver" || g_mode == "late-driver") {
    // A driver stand-in: runs until it is asked to end.
    std::signal(SIGTERM, onTerm);
    log("driver");
    if (g_mode == "late-driver") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      log("ready");
    }
    reportDriverReady();
    for (;;) ::pause();
  }
  const auto result = runServiceDispatcher({{u"VgTestService", serviceMain}});
  if (!result) log("dispatcher " + std::to_string(result.code()));
  // A process exit status keeps only eight bits, so 1063 leaves as 39.
  return result ? 0 : static_cast<int>(result.code() & 0xFF);
}

// VgRestoreFile: the restore worker, a service of the service manager installed in the folder of
// the scan service's program.
//   VgRestoreFile        run as the service (started by the manager)
//   VgRestoreFile /i     install the service (automatic start); /u remove it
//   VgRestoreFile /f     serve in the foreground until SIGTERM or SIGINT
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "platform/service/service_dispatcher.h"
#include "platform/service/service_manager.h"
#include "rpc/restore/restore_worker.h"

namespace {

using namespace vg;

// Runs the restore worker either under the service manager or in the foreground, and installs or
// removes the service. Both running modes create the worker for the program's own folder and hand
// it one shared stop event, which a service control or a signal sets. In service mode the state
// changes go through report(), which keeps the last status under a mutex so the control handler
// can send it again. The process exit code is 0 or the error number.
constexpr char16_t kServiceName[] = u"VgRestoreFile";

// A function-local static is built on first use, and its initialization is thread-safe, so the
// control handler and the worker's thread reach the same event.
platform::StopEvent& stopEvent() {
  static platform::StopEvent event;
  return event;
}

std::mutex g_statusMutex;
platform::ServiceStatusHandle g_handle;
platform::ServiceStatus g_status;

// Updates the stored status and sends it under one lock, so that states reach the manager in the
// order they were stored.
void report(DWORD state, DWORD exitCode = 0) {
  std::lock_guard lock(g_statusMutex);
  g_status.currentState = state;
  // Stop and shutdown are accepted only while running; in the pending and stopped states no
  // controls are offered.
  g_status.controlsAccepted = state == platform::kServiceRunning
                                  ? platform::kServiceAcceptStop | platform::kServiceAcceptShutdown
                                  : 0;
  g_status.win32ExitCode = exitCode;
  g_status.waitHint = state == platform::kServiceStartPending ? 5000 : 0;
  (void)platform::setServiceStatus(g_handle, g_status);
}

void serviceMain(const std::vector<std::u16string>& arguments) {
  auto handle = platform::registerServiceControlHandler(arguments.front(), [](DWORD control) {
    if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
      // Reported before the event is set: the other way round, the worker could finish and report
      // stopped first, and this would then overwrite it with stop pending.
      report(platform::kServiceStopPending);
      stopEvent().set();
      return;
    }
    // Any other control is answered by sending the current status again, unchanged.
    std::lock_guard lock(g_statusMutex);
    (void)platform::setServiceStatus(g_handle, g_status);
  });
  if (!handle) return;
  g_handle = *handle;
  report(platform::kServiceStartPending);
  auto worker = rpc::RestoreWorker::create(platform::executableDir());
  if (!worker) {
    // The creation error becomes the service's exit code, so the manager can show why the start
    // failed.
    report(platform::kServiceStopped, worker.code());
    return;
  }
  report(platform::kServiceRunning);
  worker->run(stopEvent());
  report(platform::kServiceStopped);
}

int install() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return static_cast<int>(manager.code());
  platform::ServiceConfig config;
  config.serviceType = platform::kServiceOwnProcess;
  config.startType = platform::kServiceAutoStart;
  // The quotes keep a path with spaces together as one program name.
  config.binaryPathName = u"\"" + platform::executablePath().u16string() + u"\"";
  config.displayName = u"Vigilor Restore File";
  auto created = manager->createService(kServiceName, config);
  // An already installed service counts as success, so /i can be repeated; its existing
  // configuration is not updated here.
  return created || created.code() == err::kServiceExists ? 0 : static_cast<int>(created.code());
}

int uninstall() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return static_cast<int>(manager.code());
  auto service = manager->openService(kServiceName);
  if (!service) return service.code() == err::kServiceDoesNotExist ? 0 : static_cast<int>(service.code());
  (void)service->control(platform::kServiceControlStop);
  // The stop request's result is ignored because the service may not be running, which must not
  // prevent its removal.
  const Status removed = service->remove();
  return removed ? 0 : static_cast<int>(removed.code());
}

// Serves until SIGTERM or SIGINT, taken by this thread (blocked in every other).
int foreground() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Must come before any thread is started: new threads inherit the mask, so the signals stay
  // pending for sigwait below instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto worker = rpc::RestoreWorker::create(platform::executableDir());
  if (!worker) return static_cast<int>(worker.code());
  std::thread serving([&] { worker->run(stopEvent()); });
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  // The event has to be set before the join, which otherwise would wait for a worker that was
  // never told to stop.
  stopEvent().set();
  serving.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc > 1 ? argv[1] : "";
  if (option == "/i") return install();
  if (option == "/u") return uninstall();
  if (option == "/f") return foreground();
  if (!option.empty()) {
    std::fprintf(stderr, "usage: VgRestoreFile [/i | /u | /f]\n");
    return 87;
  }
  // Without an option the program expects to have been started by the service manager, and the
  // dispatcher runs serviceMain.
  const vg::Status ran = vg::platform::runServiceDispatcher({{kServiceName, serviceMain}});
  return ran ? 0 : static_cast<int>(ran.code());
}

// The scan service's entry, status reports, control handling, start and stop.
#include "vglrsvc/service/vglr_service.h"

#include <cstdlib>
#include <thread>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/service/service_manager.h"
#include "vglrsvc/service/crash_handling.h"
#include "vglrsvc/service/step_wait.h"
#include "vglrsvc/service/tray_icon.h"

namespace vg::vglrsvc {
namespace {

// Carries the service from the dispatcher through start, running phase and stop, reporting its
// state to the service manager along the way. serviceMain() runs initialize(), runService() and
// uninitialize() in that order, and a failed initialize() skips the other two. Loading and freeing
// happen on worker threads while the service's thread keeps sending pending reports. The control
// handler does not stop anything itself: it sets the stop event, which ends the running phase. The
// status block is shared between these callers and guarded by its mutex.
std::atomic<bool> g_stopping{false};

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

}  // namespace

bool serviceStopping() {
  return g_stopping;
}

PatternVersionFunction patternVersionFunction() {
  return detail::patternVersionSlot();
}

// A function-local static is built at first use, so callers need no start-up order. It is atomic
// because the loader and unloading threads write it while others read it.
std::atomic<PatternVersionFunction>& detail::patternVersionSlot() {
  static std::atomic<PatternVersionFunction> slot{nullptr};
  return slot;
}

VglrService::VglrService(bool checkCommunicationDriver)
    : m_checkCommunicationDriver(checkCommunicationDriver) {
  m_status.serviceType = platform::kServiceOwnProcess | platform::kServiceInteractiveProcess;
  m_status.currentState = platform::kServiceStopped;
  m_status.controlsAccepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;
  // Manual reset keeps the event set, so a stop that arrives while the libraries are still loading
  // is seen by the first wait of the running phase.
  if (auto stop = platform::NamedEvent::create(kServiceStopEventName, platform::ResetMode::Manual)) {
    m_stopEvent = std::move(*stop);
  } else {
    trace(platform::kTraceLevelError, "CreateEvent(%s) = %u", kServiceStopEventName, stop.code());
  }
}

platform::ServiceStatus VglrService::status() const {
  std::lock_guard lock(m_statusMutex);
  return m_status;
}

// State 0 repeats the current state. Each pending report raises the checkpoint, which shows the
// service manager that work goes on: three start-pending reports give 1, 2 and 3, and running sets
// it back to 0. The lock covers the send as well, so reports go out in the order of their
// checkpoints.
bool VglrService::setStatus(DWORD state) {
  std::lock_guard lock(m_statusMutex);
  if (state != 0) m_status.currentState = state;
  if (m_status.currentState == platform::kServiceStartPending ||
      m_status.currentState == platform::kServiceStopPending) {
    ++m_status.checkPoint;
    m_status.waitHint = kPendingWaitHintMs;
  } else {
    m_status.checkPoint = 0;
    m_status.waitHint = 0;
  }
  return platform::setServiceStatus(m_statusHandle, m_status).ok();
}

void VglrService::controlHandler(DWORD control) {
  trace(platform::kTraceLevelInfo, "ServiceCtrl(%u)", control);
  // Stop-pending is reported before the event is set, so it cannot overwrite a later state
  // reported by the thread the event wakes. Other controls get just the repeated current status
  // below.
  if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
    (void)setStatus(platform::kServiceStopPending);
    (void)m_stopEvent.set();
  }
  (void)setStatus(0);
}

void VglrService::serviceMain(const std::vector<std::u16string>& arguments) {
  auto handle = platform::registerServiceControlHandler(
      kServiceName, [this](DWORD control) { controlHandler(control); });
  if (handle) m_statusHandle = *handle;
  if (!handle || !setStatus(platform::kServiceStartPending)) {
    const DWORD code = handle ? lastError() : handle.code();
    trace(platform::kTraceLevelError, "ServiceMain End! Err = %u", code);
    // Without a working status handle there is no way to report a stopped state, so the process
    // ends with the error as its exit code.
    std::exit(static_cast<int>(code));
  }
  DWORD specific = 0;
  // The first argument is the service's own name, so options begin at index 1. This branch starts
  // the program again with "/r" and goes straight to the stopped report without loading anything.
  if (arguments.size() > 1 && arguments[1] == u"ReInstall") {
    trace(platform::kTraceLevelInfo, "ServiceMain(ReInstall)");
    const auto program = platform::executablePath();
    auto started = program.empty()
                       ? Expected<platform::Process>(fail(err::kFileNotFound))
                       : platform::Process::start(program.string(), {"/r"});
    specific = started ? 0 : started.code();
    trace(platform::kTraceLevelInfo, "CreateProcess(%s /r) = %u", program.string(), specific);
  } else {
    trace(platform::kTraceLevelInfo, "ServiceMain()");
    if (m_checkCommunicationDriver) {
      auto manager = platform::ServiceManager::open();
      // Only the answer that the service does not exist leads to a restart request; a manager that
      // cannot be opened does not. The new process gets this one's id in its argument, such as
      // "/x1234" for process 1234, and the start here continues meanwhile.
      if (manager && manager->openService(u"nvcomm").code() == err::kServiceDoesNotExist) {
        const auto program = platform::executablePath().string();
        const std::string line = "/x" + std::to_string(platform::currentProcessId());
        if (platform::Process::start(program, {line})) {
          trace(platform::kTraceLevelInfo,
                "Restart Vglrsvc because service nvcomm was not installed!");
          trace(platform::kTraceLevelInfo, "!!!!!!! CreateProcess[%s, %s]", program, line);
        }
      }
    }
    if (const Status initialized = initialize(); initialized) {
      runService();
      if (const Status stopped = uninitialize(); !stopped) specific = stopped.code();
    } else {
      specific = initialized.code();
      const std::u16string text = platform::toUtf16(std::to_string(specific));
      const WCHAR* strings[] = {text.c_str()};
      (void)DUDU_Report2NtEventLog(kEventServiceStartFailed, nullptr, 1, strings);
    }
  }
  {
    // The block ends before setStatus(), which takes the same mutex. The codes must be in place
    // first because that call sends them. A specific code of 126 goes out as kServiceSpecificError
    // with 126 beside it; 0 leaves both at 0.
    std::lock_guard lock(m_statusMutex);
    m_status.win32ExitCode = specific != 0 ? err::kServiceSpecificError : 0;
    m_status.serviceSpecificExitCode = specific;
  }
  trace(platform::kTraceLevelInfo, "ServiceMain() Stopped!");
  (void)setStatus(platform::kServiceStopped);
}

Status VglrService::initialize() {
  trace(platform::kTraceLevelInfo, "Initialize()");
  // Set up before any library is loaded, so that a crash during loading is covered too.
  setUpCrashHandling();
  if (auto mutex = platform::NamedMutex::create(kPatternMutexName)) {
    m_patternMutex = std::move(*mutex);
  } else {
    trace(platform::kTraceLevelError, "Create mutex for pattern operation fails! return %d",
          mutex.code());
  }
  (void)DUDU_DeleteHomeDirectory();
  // When the steps run out this returns a timeout code, and the start fails although the loader
  // may still be running and using this object.
  const DWORD result = runReportingProgress(
      [this] { return loadLibraries(); }, kProgressStepMs, kProgressMaxSteps, [this](DWORD step) {
        (void)setStatus(platform::kServiceStartPending);
        trace(platform::kTraceLevelInfo, "Initialize - WaitForSingleObject(): %d", step);
      });
  trace(platform::kTraceLevelInfo, "ThreadLoadLibrary() = %u", result);
  if (result != 0) {
    setLastError(result);
    return fail(result);
  }
  (void)setStatus(platform::kServiceStartPending);
  return {};
}

void VglrService::runService() {
  RunningPhase phase;
  phase.stopEvent = m_stopEvent.valid() ? &m_stopEvent : nullptr;
  phase.patternVersion = [] {
    // Read once into a local, so the null check and the call use the same pointer even if the slot
    // is cleared in between.
    const PatternVersionFunction current = patternVersionFunction();
    return current != nullptr ? current() : DWORD{0};
  };
  phase.programFolder = platform::executableDir();
  phase.reportRunning = [this] { (void)setStatus(platform::kServiceRunning); };
  phase.reportStopPending = [this] { (void)setStatus(platform::kServiceStopPending); };
  runSvc(phase);
}

Status VglrService::uninitialize() {
  (void)setStatus(platform::kServiceStopPending);
  trace(platform::kTraceLevelInfo, "Uninitialize()");
  if (auto updater =
          platform::NamedEvent::create(kUpdaterStopEventName, platform::ResetMode::Manual)) {
    (void)updater->set();
    std::this_thread::yield();
  } else {
    trace(platform::kTraceLevelError, "!!! CreateEvent() error [%d]", updater.code());
  }
  // Set before the unloading thread starts, so code that asks serviceStopping() sees the stop
  // before its library is freed.
  g_stopping = true;
  DWORD result = 0;
  // The RPC server's slot decides whether anything is freed. Without it freeLibraries() is not run
  // and the result stays 0.
  if (m_rpcServer != nullptr) {
    result = runReportingProgress(
        [this] { return freeLibraries(); }, kProgressStepMs, kProgressMaxSteps,
        [this](DWORD step) {
          (void)setStatus(platform::kServiceStopPending);
          trace(platform::kTraceLevelInfo, "Uninitialize - WaitForSingleObject(%d)", step);
        });
  } else {
    trace(platform::kTraceLevelInfo, "Uninitialize - m_hRpcSrv = NULL");
  }
  trace(platform::kTraceLevelInfo, "Uninitialize() End = %u", result);
  if (result != 0) {
    setLastError(result);
    return fail(result);
  }
  // A check for the trace only: a missing mutex does not change the successful result.
  if (!platform::NamedMutex::open(kPatternMutexName)) {
    trace(platform::kTraceLevelError, "Mutex for pattern operation does not exist! return %d",
          lastError());
  }
  return {};
}

DWORD runScanService(bool checkCommunicationDriver) {
  // Lives as long as the process: a loader that outlives its wait still uses it.
  static VglrService* service = new VglrService(checkCommunicationDriver);
  // Returns once the service has ended, so the status read below is the final one. The handler
  // needs no capture because the service pointer is static.
  const Status dispatched = platform::runServiceDispatcher(
      {{kServiceName, [](const std::vector<std::u16string>& arguments) {
          service->serviceMain(arguments);
        }}});
  if (!dispatched) {
    trace(platform::kTraceLevelError, "StartService() Err = %d", dispatched.code());
    return dispatched.code();
  }
  // After a failed start or stop this is kServiceSpecificError; the actual reason is in the status
  // block's specific code.
  return service->status().win32ExitCode;
}

}  // namespace vg::vglrsvc

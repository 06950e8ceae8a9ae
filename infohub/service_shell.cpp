// The InfoHub program's verbs and the service shell.
#include "infohub/service_shell.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "common/event_source.h"
#include "common/system_language.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/crash_signals.h"
#include "platform/os/paths.h"
#include "platform/service/service_dispatcher.h"
#include "platform/service/service_manager.h"

namespace vg::infohub {
namespace {

// Multiplied by kStopPollMs this gives StopService its 21,000 ms limit; the pause between two
// queries is a tenth of kStopPollMs, 100 ms.
constexpr int kStopPolls = 21;
constexpr DWORD kStopPollMs = 1000;
// RestartService applies this limit twice, to the killed process and then to the service state, so
// it may wait about 40 s before it calls StartService.
constexpr DWORD kRestartWaitMs = 20000;
// One step waits up to kPendingStepMs, so 100 steps of 2 s give the start-up thread about 200 s to
// end.
constexpr int kMostStopSteps = 100;
constexpr DWORD kServiceNotActive = 1062;
constexpr DWORD kServiceRequestTimeout = 1053;

void Event(DWORD id, const std::u16string& text = {}) {
  (void)common_exports::ReportEvent(id, text);
}

std::u16string Number(DWORD value, bool bracketed = false) {
  return platform::formatWide(bracketed ? u"[%ld]" : u"%ld", value);
}

void SleepMs(DWORD ms) {
  platform::clock().sleepFor(std::chrono::milliseconds(ms));
}

// ---- Crash handling (async-signal-safe parts only in the handler)

std::atomic<bool> g_stopping{false};
// The program path, the arguments and the pointer array are static because a signal handler must
// not allocate. InstallCrashHandler prepares them except for the crash text, which CrashHandler
// writes.
char g_programPath[4096];
char g_restartArgument[48];
// The longest text is "-crash", 16 hex digits, ':', 16 more digits and the terminator: 40 of the
// 64 bytes.
char g_crashArgument[64];
char* g_crashArgv[4];

// Writes lower-case hex without a terminator and returns the position after the last digit. Digits
// are collected lowest first and then copied backwards: 0x1F is stored as 'f', '1' and written as
// "1f". The do loop makes zero come out as "0".
char* PutHex(char* at, std::uintptr_t value) {
  char digits[2 * sizeof(value)];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Runs inside the fatal signal's handler; the signal then ends the process.
void CrashHandler(const platform::CrashContext& crash) {
  // After MarkServiceStopping a crash during the last teardown must not bring the program back.
  if (g_stopping.load()) return;
  // Signal 11 at address 0x10 becomes "-crashb:10". ParseInfoHubCommandLine reads both numbers
  // back as hex, so the two formats must change together.
  char* at = g_crashArgument;
  std::memcpy(at, "-crash", 6);
  at = PutHex(at + 6, static_cast<std::uintptr_t>(crash.signal));
  *at++ = ':';
  at = PutHex(at, crash.faultAddress);
  *at = 0;
  (void)platform::startProgramFromSignal(g_programPath, g_crashArgv);
}

// A missing home key, RPC subkey or value counts as on; a stored 0 is what turns the crash handler
// off.
bool SwitchOn() {
  auto home = OpenHomeKey();
  if (!home) return true;
  auto rpc = home->openSubkey(std::u16string_view(u"RPC"));
  if (!rpc) return true;
  return rpc->dwordValue(std::u16string_view(u"SetUnhandledExceptionFilter")).valueOr(1) != 0;
}

// Passes the error code on without logging it; the callers decide whether a failure is worth a
// report.
Expected<platform::Service> OpenService() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return fail(manager.code());
  return manager->openService(kInfoHubServiceName);
}

// Returns `error` unchanged, so a caller can log, write the event and leave in one statement.
DWORD ReportFailure(const char* what, DWORD error) {
  const std::string text = platform::formatNarrow("%s failed: %u\n", what, error);
  IsTrace(platform::kTraceLevelError, "%s", text);
  Event(kEventErrorReport, platform::toUtf16(text));
  return error;
}

// The service shell: status reports, control handling, the start-up thread's life.
class AgentService {
 public:
  explicit AgentService(const StartUpHooks& hooks) : m_hooks(hooks) {}

  // The crash handler goes in before Start, so a crash during start-up also leads to a restart. A
  // failed start skips Run, and its code reaches the service manager as the exit code of the final
  // stopped status.
  void Main() {
    if (SwitchOn()) InstallCrashHandler();
    Event(kEventServiceEntry);
    const DWORD started = Start();
    if (started == err::kSuccess) {
      Run();
    } else {
      Event(kEventStartFailed, Number(started));
    }
    // This comes before the stopped report: once the manager sees the service as stopped, a late
    // crash must not launch a second instance.
    MarkServiceStopping();
    Report(platform::kServiceStopped, 0, 0, started);
  }

 private:
  // Stores the status under the lock before sending it, because Control sends the same record
  // again from the control handler. Stop is accepted just in the running state, and the exit code
  // is passed on just in the stopped state; in other states both are 0.
  void Report(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD exitCode = 0) {
    std::lock_guard lock(m_statusLock);
    m_status.serviceType = platform::kServiceOwnProcess;
    m_status.currentState = state;
    m_status.controlsAccepted = state == platform::kServiceRunning ? platform::kServiceAcceptStop : 0;
    m_status.win32ExitCode = state == platform::kServiceStopped ? exitCode : 0;
    m_status.checkPoint = checkPoint;
    m_status.waitHint = waitHint;
    if (!platform::setServiceStatus(m_handle, m_status))
      IsTrace(platform::kTraceLevelError, "SetServiceStatus failed");
  }

  // Two equal controls in a row are handled once. Stop and shutdown merely set the stop event, so
  // the handler returns at once and Run does the pending reports; other controls resend the last
  // stored status.
  void Control(DWORD control) {
    if (control == m_lastControl) return;
    m_lastControl = control;
    if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
      ServiceStopEvent()->set();
      return;
    }
    std::lock_guard lock(m_statusLock);
    (void)platform::setServiceStatus(m_handle, m_status);
  }

  // The control handler is registered first because Report needs the handle it yields. The lambda
  // keeps `this`, so the object must outlive the dispatcher; RunAsService holds it on its stack
  // for that time.
  DWORD Start() {
    auto handle = platform::registerServiceControlHandler(
        kInfoHubServiceName, [this](DWORD control) { Control(control); });
    if (!handle) return ReportFailure("RegisterServiceCtrlHandler", handle.code());
    m_handle = *handle;
    Report(platform::kServiceStartPending, 1, kPendingWaitHintMs);
    try {
      m_thread = std::make_unique<CAgentInitThread>(m_hooks);
    } catch (const std::bad_alloc&) {
      return err::kNotEnoughMemory;
    }
    // The unique_ptr owns the thread object, so the object must not delete itself when the thread
    // ends.
    m_thread->m_bAutoDelete = false;
    if (m_thread->CreateThread() != err::kSuccess) return err::kNotEnoughMemory;
    // Reports a rising check point every 2 s against a wait hint of 5 s, so the manager sees
    // progress before the hint runs out. The event says that start-up is over, not that it
    // succeeded: after a failure Run finds the thread ended.
    for (DWORD checkPoint = 2; !m_thread->StartUpEvent().waitFor(kPendingStepMs); ++checkPoint)
      Report(platform::kServiceStartPending, checkPoint, kPendingWaitHintMs);
    return err::kSuccess;
  }

  void Run() {
    Report(platform::kServiceRunning, 0, 0);
    Event(kEventRunning);
    const auto handle = m_thread->Handle();
    // Either the stop event or the end of the start-up thread.
    while (!ServiceStopEvent()->waitFor(kPendingStepMs)) {
      // Checked after each wait of 2 s, so a thread that ends by itself is noticed within about
      // that time. It is a stop without a request and gets its own event.
      if (handle->Ended()) {
        Event(kEventStartUpEnded);
        Report(platform::kServiceStopPending, 1, kPendingWaitHintMs);
        return;
      }
    }
    Report(platform::kServiceStopPending, 1, kPendingWaitHintMs);
    Event(kEventStopRequested);
    // Check points keep rising so that the manager does not take the stop for hung: 1 before the
    // loop, 2 and 3 in step 0, 200 and 201 in step 99, then 202 after a time-out.
    for (int step = 0; step < kMostStopSteps; ++step) {
      Report(platform::kServiceStopPending, 2 + 2 * step, kPendingWaitHintMs);
      const bool ended = handle->WaitFor(kPendingStepMs);
      Report(platform::kServiceStopPending, 3 + 2 * step, kPendingWaitHintMs);
      if (ended) return;
    }
    (void)ReportFailure("CAgentService::Run Wait for Stop Threads Time Out", 0);
    (void)m_thread.release();  // still running: left to the process's end
    Report(platform::kServiceStopPending, 2 + 2 * kMostStopSteps, kPendingWaitHintMs);
  }

  StartUpHooks m_hooks;
  // Guards m_status and the calls that send it, since Report and Control may run on different
  // threads.
  std::mutex m_statusLock;
  platform::ServiceStatusHandle m_handle;
  platform::ServiceStatus m_status;
  std::atomic<DWORD> m_lastControl{0};
  std::unique_ptr<CAgentInitThread> m_thread;
};

// Protects against a process ID that the system has given to another program meanwhile.
// `equivalent` compares the files and not the path texts; an unreadable link or a failed
// comparison gives false, and RestartService then kills nothing.
bool ProcessRunsThisProgram(DWORD processId) {
  std::error_code error;
  const auto other = std::filesystem::read_symlink("/proc/" + std::to_string(processId) + "/exe", error);
  if (error) return false;
  const auto own = platform::executablePath();
  return !own.empty() && std::filesystem::equivalent(other, own, error);
}

// A killed process keeps its /proc entry until its parent has reaped it, so the caller needs a
// deadline for this test.
bool ProcessGone(DWORD processId) {
  std::error_code error;
  return !std::filesystem::exists("/proc/" + std::to_string(processId), error);
}

}  // namespace

InfoHubCommand ParseInfoHubCommandLine(const std::vector<std::string>& arguments) {
  InfoHubCommand command;
  if (arguments.empty()) return command;
  // This verb must be the sole argument, exactly as written; it is tested before the search that
  // ignores case and position.
  if (arguments.size() == 1 && arguments[0] == "--set-password") {
    command.verb = InfoHubVerb::SetPassword;
    return command;
  }
  std::string line;
  // Joining the arguments lets one search find "-restart<pid>" and "-crash<code>:<address>"
  // wherever they stand.
  for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  const std::string lower = platform::toLower(line);
  const auto has = [&](std::string_view verb) { return lower.find(verb) != std::string::npos; };
  if (has("-install")) {
    command.verb = InfoHubVerb::Install;
  } else if (has("-remove")) {
    command.verb = InfoHubVerb::Remove;
  } else if (const auto at = lower.find("-restart"); at != std::string::npos) {
    command.verb = InfoHubVerb::Restart;
    // Starts after the 8 characters of "-restart": for "-restart123" the value grows 1, 12, 123.
    // Without digits it stays 0, which makes RestartService skip the kill.
    for (std::size_t i = at + 8; i < lower.size() && lower[i] >= '0' && lower[i] <= '9'; ++i)
      command.processId = command.processId * 10 + static_cast<DWORD>(lower[i] - '0');
    if (const auto crash = lower.find("-crash"); crash != std::string::npos) {
      unsigned long code = 0;
      unsigned long long address = 0;
      // Both numbers must be read, otherwise the text stays empty and RestartService writes no
      // crash event. "-crashb:10" gives "Code(b), Addr(10)".
      if (std::sscanf(lower.c_str() + crash + 6, "%lx:%llx", &code, &address) == 2)
        command.crashText = platform::formatNarrow("Code(%x), Addr(%llx)", static_cast<DWORD>(code),
                                                   static_cast<QWORD>(address));
    }
  } else if (has("-start")) {
    command.verb = InfoHubVerb::Start;
  } else if (has("-stop")) {
    command.verb = InfoHubVerb::Stop;
  } else if (has("-debug")) {
    command.verb = InfoHubVerb::Debug;
  } else {
    // An unknown argument must not fall back to the default verb Service, which stands for a call
    // without arguments.
    command.verb = InfoHubVerb::Nothing;
  }
  return command;
}

// A service that is already installed is a success and keeps its configuration; the event source
// is registered only after a new service has been created. A failure to store the language or
// register the source is reported but leaves the result alone.
DWORD InstallService() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return ReportFailure("OpenSCManager", manager.code());
  // The system language the move to another computer compares (kept when already set).
  if (const Status language = common::writeMissingSystemLanguage(); !language)
    (void)ReportFailure("system language", language.code());
  DWORD result = err::kSuccess;
  if (!manager->openService(kInfoHubServiceName)) {
    platform::ServiceConfig config;
    config.serviceType = platform::kServiceOwnProcess;
    config.startType = platform::kServiceAutoStart;
    config.errorControl = platform::kServiceErrorNormal;
    // The quotes keep a program path with spaces together as one path.
    config.binaryPathName = u"\"" + platform::toUtf16(platform::executablePath().string()) + u"\"";
    config.displayName = std::u16string(kInfoHubDisplayName);
    if (auto created = manager->createService(kInfoHubServiceName, config); !created) {
      result = ReportFailure("CreateService", created.code());
    } else if (const Status described =
                   platform::installEventSource(common::kEventSourceName, common::kEventMessages);
               !described) {
      (void)ReportFailure("event source", described.code());
    }
  }
  Event(kEventInstalled, Number(result));
  return result;
}

// A service that cannot be opened counts as already removed, so the result stays 0 unless the
// removal itself fails.
DWORD RemoveService() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return ReportFailure("OpenSCManager", manager.code());
  DWORD result = err::kSuccess;
  if (auto service = manager->openService(kInfoHubServiceName)) {
    if (auto removed = service->remove(); !removed) result = ReportFailure("DeleteService", removed.code());
  }
  Event(kEventRemoved, Number(result));
  // Reached with a null g_DataMan when no data manager was set up, hence the test.
  if (result == err::kSuccess && g_DataMan.get() != nullptr) (void)g_DataMan->InitRegistryKeys(true, true);
  return result;
}

// A successful start call means just that the start was accepted, so the function goes on to
// follow the status until the service runs, stops or makes no progress.
DWORD StartService() {
  auto service = OpenService();
  if (!service) return ReportFailure("OpenService", service.code());
  if (auto started = service->start(); !started) return ReportFailure("StartService", started.code());
  auto status = service->queryStatus();
  if (!status) return ReportFailure("QueryServiceStatus", status.code());
  // Waits while the check point grows within each wait hint.
  DWORD checkPoint = status->checkPoint;
  auto progressDeadline = platform::clock().monotonic() + std::chrono::milliseconds(status->waitHint);
  while (status->currentState != platform::kServiceRunning) {
    // A service that stopped with exit code 0 has still not started, so 1067 replaces the 0 that
    // callers would read as success.
    if (status->currentState == platform::kServiceStopped)
      return ReportFailure("StartService", status->win32ExitCode ? status->win32ExitCode : 1067);
    // Keeps the pause between 1 and 100 ms: a hint of 5000 gives 100, a hint of 0 gives 1 and so
    // no busy loop.
    SleepMs(std::min<DWORD>(std::max<DWORD>(status->waitHint, 1), 100));
    status = service->queryStatus();
    if (!status) return ReportFailure("QueryServiceStatus", status.code());
    // A larger check point starts a new deadline from the current hint, so a long start is no
    // time-out as long as it advances.
    if (status->checkPoint > checkPoint) {
      checkPoint = status->checkPoint;
      progressDeadline = platform::clock().monotonic() + std::chrono::milliseconds(status->waitHint);
    } else if (status->currentState != platform::kServiceRunning &&
               platform::clock().monotonic() > progressDeadline) {
      return ReportFailure("StartService", kServiceRequestTimeout);
    }
  }
  Event(kEventStartSeen);
  return err::kSuccess;
}

// Stopping a service that is not active is a success. After an accepted control the result depends
// on the last state seen.
DWORD StopService() {
  auto service = OpenService();
  if (!service) return ReportFailure("OpenService", service.code());
  DWORD result = err::kSuccess;
  auto controlled = service->control(platform::kServiceControlStop);
  if (!controlled) {
    result = controlled.code() == kServiceNotActive ? DWORD{err::kSuccess}
                                                     : ReportFailure("ControlService", controlled.code());
  } else {
    // Up to 21 s; polled more often than once a second so that a quick stop returns quickly.
    DWORD state = controlled->currentState;
    const auto deadline =
        platform::clock().monotonic() + std::chrono::milliseconds(kStopPolls * kStopPollMs);
    while (platform::clock().monotonic() < deadline) {
      // Running is also waited out, because the state may still show it just after the control was
      // accepted.
      if (state != platform::kServiceStopPending && state != platform::kServiceRunning) break;
      SleepMs(kStopPollMs / 10);
      auto status = service->queryStatus();
      // When the query fails, the last known state decides, which is a time-out unless it was
      // stopped.
      if (!status) break;
      state = status->currentState;
    }
    result = state == platform::kServiceStopped ? DWORD{err::kSuccess} : kServiceRequestTimeout;
  }
  Event(kEventStopped, Number(result, true));
  return result;
}

DWORD RestartService(DWORD processId, const std::string& crashText) {
  IsTrace(platform::kTraceLevelInfo, "Infohub restart: the previous process ID=%d", processId);
  if (!crashText.empty()) Event(kEventErrorReport, platform::toUtf16(crashText));
  // Only a process of this program is ended.
  if (processId != 0 && ProcessRunsThisProgram(processId)) {
    (void)::kill(static_cast<pid_t>(processId), SIGKILL);
    // kill returns before the process is gone, so its /proc entry is polled.
    const auto deadline = platform::clock().monotonic() + std::chrono::milliseconds(kRestartWaitMs);
    while (!ProcessGone(processId) && platform::clock().monotonic() < deadline) SleepMs(50);
  }
  if (auto service = OpenService()) {
    // The manager may need a moment to notice the lost process; starting earlier could meet a
    // service that still counts as running. At the deadline StartService is tried anyway and
    // reports what fails.
    const auto deadline = platform::clock().monotonic() + std::chrono::milliseconds(kRestartWaitMs);
    for (;;) {
      auto status = service->queryStatus();
      if (!status || status->currentState == platform::kServiceStopped ||
          platform::clock().monotonic() >= deadline)
        break;
      SleepMs(50);
    }
  }
  return StartService();
}

void MarkServiceStopping() {
  g_stopping = true;
}

// The buffers are filled before the signals are hooked, because the handler may run from that
// moment on. A path that does not fit with its terminator leaves the handler uninstalled.
void InstallCrashHandler() {
  const std::string program = platform::executablePath().string();
  if (program.empty() || program.size() >= sizeof(g_programPath)) return;
  std::memcpy(g_programPath, program.c_str(), program.size() + 1);
  std::snprintf(g_restartArgument, sizeof(g_restartArgument), "-restart%d", static_cast<int>(::getpid()));
  g_crashArgv[0] = g_programPath;
  g_crashArgv[1] = g_restartArgument;
  g_crashArgv[2] = g_crashArgument;
  g_crashArgv[3] = nullptr;
  platform::installCrashSignals(&CrashHandler);
}

DWORD RunAsService(const StartUpHooks& hooks) {
  IsTrace(platform::kTraceLevelInfo, "CInfoHubApp::Run");
  AgentService service(hooks);
  const auto ran = platform::runServiceDispatcher(
      {{std::u16string(kInfoHubServiceName), [&](const std::vector<std::u16string>&) { service.Main(); }}});
  // This is the dispatcher's own outcome; a failed start of the service shows in its stopped
  // status and in the event log.
  return ran ? DWORD{err::kSuccess} : ran.code();
}

DWORD RunDebug(const StartUpHooks& hooks) {
  // The signals are blocked before the thread is created so that it inherits the mask. Otherwise
  // SIGINT or SIGTERM could end the process there instead of waiting for sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  CAgentInitThread thread(hooks);
  // The object lives on this stack, so it must not delete itself, and both ways out after a
  // created thread wait for its end first.
  thread.m_bAutoDelete = false;
  if (thread.CreateThread() != err::kSuccess) return 1;
  (void)thread.StartUpEvent().waitFor(kInfinite);
  if (!thread.Started()) {
    (void)thread.Handle()->WaitFor(kInfinite);
    return 1;
  }
  int received = 0;
  sigwait(&signals, &received);
  // The same event that a stop control sets in the service, so both ways of running end along one
  // path.
  ServiceStopEvent()->set();
  (void)thread.Handle()->WaitFor(kInfinite);
  return 0;
}

}  // namespace vg::infohub

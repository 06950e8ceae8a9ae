// The scan service program's actions: installation, removal, start, stop and restart.
#include "vglrsvc/app/vglr_svc_app.h"

#include <array>
#include <cstdio>

#include "common/event_source.h"
#include "common/gdcommon/gdcommon.h"
#include "common/system_language.h"
#include "common/update_command_line.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/files.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "vglrsvc/logging/log_channel.h"
#include "vglrsvc/service/vglr_service.h"

namespace vg::vglrsvc {
namespace {

// How long a restart after a crash waits for the crashed process to end.
constexpr DWORD kCrashedEndMs = 5000;

using platform::kServiceRunning;
using platform::kServiceStopped;
using platform::kServiceStopPending;

// Written under the QorbeNT service's Parameters key at installation: 65536 bytes, that is 64 KiB.
constexpr DWORD kAllocationGranularity = 65536;
// The code Windows uses for "done, but a restart is needed". startService returns it when the
// earlier scan service cannot be brought to a stop.
constexpr DWORD kRestartRequired = 3010;
constexpr std::u16string_view kEarlierServiceName = u"Vigilor Server";
constexpr std::u16string_view kRemoteInstallDisplayName = u"Norvale Vigilor Remote Install";
// All six must resolve before the constructor keeps the library. They are only looked up here, not
// called.
constexpr std::array<std::string_view, 6> kQenSetupExports = {
    "NVAV_Configure",   "NVAV_InstallServiceEx", "NVAV_UnInstallServiceEx",
    "NVAV_StartService", "NVAV_StopService",     "NVAV_QueryServiceInformation"};

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

// Leaves the same code in the thread's last error and in the returned status, so a caller may read
// either. Public operations use it where a helper such as manager() or waitStopped() returns only
// the code.
Status failWith(DWORD code) {
  setLastError(code);
  return fail(code);
}

void sleepMs(DWORD ms) {
  platform::clock().sleepFor(std::chrono::milliseconds(ms));
}

// The quotes keep a path with spaces in one piece when it is used as a command line. Arguments go
// after the closing quote, as installDriver does for the idle driver.
std::u16string quoted(const std::filesystem::path& program) {
  return u"\"" + platform::toUtf16(program.string()) + u"\"";
}

// Returns string literals, so the caller may keep the pointer and has nothing to free. A value
// outside the seven known states gives "Unknown".
const char* stateName(DWORD state) {
  switch (state) {
    case platform::kServiceStopped: return "Stopped";
    case platform::kServiceStartPending: return "Start pending";
    case platform::kServiceStopPending: return "Stop pending";
    case platform::kServiceRunning: return "Running";
    case platform::kServiceContinuePending: return "Continue pending";
    case platform::kServicePausePending: return "Pause pending";
    case platform::kServicePaused: return "Paused";
    default: return "Unknown";
  }
}

}  // namespace

// Built on the first call and shared from then on. The order matters twice: RiRARaz depends on
// QorbeNT and so comes after it, and install() picks its failure message by position, so a new
// entry needs a message at the same index there.
const std::vector<DriverEntry>& driverEntries() {
  static const std::vector<DriverEntry> entries = {
      {u"QorbeNT", u"Norvale Vigilor Scan Engine", u"", kIdleDriverProgram},
      {u"nvpreflt", u"Norvale Vigilor Prefilter", u"", kIdleDriverProgram},
      {u"RiRARaz", u"Norvale Vigilor Filter", u"QorbeNT", "vgfilterd"},
  };
  return entries;
}

// The error_code overloads make a missing or unreadable folder count as "not found here" instead
// of throwing. With the program in /x/bin and vgfilterd only in /x/lib, the second candidate is
// /x/bin/../lib/vgfilterd, and the canonical form returned is /x/lib/vgfilterd.
std::filesystem::path findInstalledProgram(std::string_view name) {
  for (const auto& folder : {platform::executableDir(), platform::executableDir() / ".." / "lib"}) {
    std::error_code error;
    const auto candidate = folder / name;
    if (std::filesystem::is_regular_file(candidate, error)) {
      return std::filesystem::weakly_canonical(candidate, error);
    }
  }
  return {};
}

// The set-up library is optional: without it the object still works and m_qenSetup stays null,
// which run() passes on to runScanService as false.
VglrSvcApp::VglrSvcApp() {
  auto setup = platform::loadModule("NvEngDrv");
  if (!setup) {
    trace(platform::kTraceLevelInfo, "Load QEN setup DLL fail [%d]", setup.code());
    return;
  }
  // One missing export is enough to give the library back, so a partly matching library is never
  // kept.
  for (const auto name : kQenSetupExports) {
    if (auto symbol = platform::moduleSymbol(*setup, name); !symbol) {
      trace(platform::kTraceLevelError, "Load QEN setup API fail [%d]", symbol.code());
      (void)platform::freeModule(*setup);
      return;
    }
  }
  // Stored only after the whole list has resolved. From here the destructor owns the release.
  m_qenSetup = *setup;
}

VglrSvcApp::~VglrSvcApp() {
  if (m_qenSetup != nullptr) (void)platform::freeModule(m_qenSetup);
}

// Opens the service manager on first use and keeps it for the life of the object. A failure is not
// remembered, so the next call tries again.
Expected<platform::ServiceManager> VglrSvcApp::manager() {
  if (!m_manager) {
    auto opened = platform::ServiceManager::open();
    if (!opened) return fail(opened.code());
    m_manager = *opened;
  }
  return *m_manager;
}

// Tries the deletion once, and goes on to the updater search and the timed retries only when the
// file is in use.
void VglrSvcApp::startUp(const std::filesystem::path& programFolder) {
  trace(platform::kTraceLevelInfo, "*****===> This is a VglrSvc: [%s]\n",
        platform::computerName().ok() ? *platform::computerName() : std::string());
  const auto index = programFolder / "VglrLog" / "VglrLog.cdx";
  const std::u16string path = platform::toUtf16(index.string());
  trace(platform::kTraceLevelInfo, "*****===> VglrSvc Delete cdx file: [%s]\n", index.string());
  Status deleted = platform::deleteFileNotInUse(path);
  // Waiting can only help against a sharing violation. Success or any other error ends the work
  // here, with no delay to the command that follows.
  if (deleted || deleted.code() != err::kSharingViolation) return;
  // An updater left running holds the index: it is ended. Only a process that holds this index
  // counts, so that the updater of another installation on this machine runs on.
  for (const platform::ProcessId holder : platform::processesUsingFile(index)) {
    auto image = platform::processImageName(holder);
    // A holder whose image name cannot be read is passed over, since it cannot be shown to be the
    // updater.
    if (!image || !platform::equalsNoCase(*image, common::kUpdaterProgram)) continue;
    auto updater = platform::Process::open(holder);
    // A failure to open the process is turned into a status too, so the single trace below reports
    // either outcome.
    const Status ended = updater ? updater->terminate(0) : Status(fail(updater.code()));
    trace(ended ? platform::kTraceLevelInfo : platform::kTraceLevelError,
          "*****===> VglrSvc ended GdUpdate [%u] holding the log index: [%d]\n", holder,
          ended.code());
    // One updater at most is dealt with, even when ending it failed. The retries below then
    // decide.
    break;
  }
  // Gives an ended process time to let go of the file. The pause also applies when no updater was
  // found, as another holder may finish by itself.
  sleepMs(2000);
  // With the pause above, 22 tries of 200 ms come to 2000 + 4400 = 6400 ms at most, not counting
  // the deletions themselves.
  for (int tries = 1; tries <= 22; ++tries) {
    deleted = platform::deleteFileNotInUse(path);
    if (deleted || deleted.code() != err::kSharingViolation) return;
    sleepMs(200);
    trace(platform::kTraceLevelError,
          "*****===> VglrSvc delete log file error,errcode: [%d], Count:[%d]\n", deleted.code(),
          tries);
  }
}

// Running the service and printing the status return their own exit codes. The other actions leave
// a Status that the last line turns into 0 or the error code.
int VglrSvcApp::run(const AppCommand& command) {
  Status result;
  switch (command.action) {
    case AppAction::RunService:
      // The configured delay has to pass before the service begins its work, so it comes ahead of
      // runScanService.
      delayStartService();
      return static_cast<int>(runScanService(m_qenSetup != nullptr));
    case AppAction::StatusDialog: {
      const std::string text = statusText();
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    case AppAction::Install: result = install(); break;
    case AppAction::Reinstall: result = reinstall(); break;
    case AppAction::Start: result = startService(); break;
    case AppAction::Stop: result = stopService(); break;
    case AppAction::Uninstall: result = uninstall(); break;
    case AppAction::Restart: result = restart(command.processId, command.afterCrash); break;
    case AppAction::Nothing: return 0;
  }
  return result ? 0 : static_cast<int>(result.code());
}

// False also when the service manager cannot be opened. True implies that m_manager is set, and
// stopService() and uninstall() rely on that when they use it directly.
bool VglrSvcApp::isInstalled() {
  auto opened = manager();
  if (!opened) return false;
  const bool found = opened->openService(kServiceName).ok();
  trace(platform::kTraceLevelInfo, "IsInstalled end, m_hService[%d] pszAppName[%S] found!",
        found ? 1 : 0, std::u16string_view(kServiceName));
  return found;
}

// A service that already exists counts as success and is not reconfigured here, so install() can
// be repeated after a partial run.
Status VglrSvcApp::installDriver(const DriverEntry& driver) {
  trace(platform::kTraceLevelInfo, "InstallDriver[%S]", driver.name);
  auto opened = manager();
  if (!opened) return failWith(opened.code());
  const auto program = findInstalledProgram(driver.program);
  platform::ServiceConfig config;
  config.serviceType = platform::kServiceKernelDriver;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  // When the program is found in neither folder, the service is still registered, with the path
  // beside this executable.
  config.binaryPathName = quoted(program.empty() ? platform::executableDir() / driver.program
                                                 : program);
  // Two services share the idle program, so each gets its own name as argument: for nvpreflt the
  // command line ends in vgidledriver" nvpreflt. RiRARaz runs vgfilterd and gets none.
  if (driver.program == kIdleDriverProgram) config.binaryPathName += u" " + std::u16string(driver.name);
  config.loadOrderGroup = kDriverLoadOrderGroup;
  config.displayName = driver.displayName;
  if (!driver.dependency.empty()) config.dependencies = {std::u16string(driver.dependency)};
  auto created = opened->createService(driver.name, config);
  if (!created && created.code() != err::kServiceExists) {
    trace(platform::kTraceLevelError, "InstallDriver[%S] Failed", driver.name);
    return failWith(created.code());
  }
  trace(platform::kTraceLevelInfo, "InstallDriver[%S] Successful", driver.name);
  return {};
}

// Registers the drivers first and the scan service last, so isInstalled() turns true only once
// every driver is in place. A run that fails midway is therefore picked up again by the next one.
// startService() calls this on each pass, which makes the early return the usual path.
Status VglrSvcApp::install() {
  trace(platform::kTraceLevelInfo, "CVglrSvcApp::Install() XP[%d]", 1);
  // The system language an information server compares before it moves to this computer (kept
  // when already set).
  if (const Status language = common::writeMissingSystemLanguage(); !language)
    trace(platform::kTraceLevelError, "Install - system language Err = %u", language.code());
  // Only the scan service is looked for. When it exists, the drivers and the steps below are not
  // gone through again.
  if (isInstalled()) {
    trace(platform::kTraceLevelInfo, "CVglrSvcApp:: has been installed");
    return {};
  }
  auto opened = manager();
  if (!opened) return failWith(opened.code());
  // Parallel to driverEntries(): engine, prefilter, filter.
  const char* failures[] = {"Install Scan Engine Err = %u", "InstallDriver Prefilter() Err = %u",
                            "InstallDriver XP Filter() Err = %u"};
  for (std::size_t i = 0; i < driverEntries().size(); ++i) {
    if (const Status installed = installDriver(driverEntries()[i]); !installed) {
      trace(platform::kTraceLevelError, failures[i], installed.code());
      return failWith(installed.code());
    }
  }
  if (auto parameters = platform::RegistryKey::create(
          platform::RootKey::LocalMachine,
          u"System\\CurrentControlSet\\Services\\QorbeNT\\Parameters")) {
    (void)parameters->key.setDword(u"AllocationGranularity", kAllocationGranularity);
  }
  platform::ServiceConfig config;
  config.serviceType = platform::kServiceOwnProcess | platform::kServiceInteractiveProcess;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  config.binaryPathName = quoted(platform::executablePath());
  config.loadOrderGroup = kServiceLoadOrderGroup;
  // The scan service depends on the filter, and the filter on QorbeNT. The prefilter is not part
  // of this chain.
  config.dependencies = {u"RIRARAZ"};
  config.displayName = kServiceDisplayName;
  // The last step that can fail the installation. What follows is traced or ignored on failure,
  // because the service is already registered.
  if (auto created = opened->createService(kServiceName, config); !created) {
    trace(platform::kTraceLevelError, "Install - CreateService(%S) Err = %u",
          std::u16string_view(kServiceName), created.code());
    return failWith(created.code());
  }
  // The texts of the events this product reports, for the event log's readers.
  if (const Status described = platform::installEventSource(common::kEventSourceName,
                                                                 common::kEventMessages);
      !described) {
    trace(platform::kTraceLevelError, "Install - event source Err = %u", described.code());
  }
  // Optional library: its absence is traced at information level only, while a library without the
  // expected export is traced as an error.
  if (auto messages = platform::loadModule("SetDefaultMsg")) {
    if (auto set = platform::moduleSymbol(*messages, "SetVG5NotificationDefaultMsg")) {
      reinterpret_cast<void (*)()>(*set)();
    } else {
      trace(platform::kTraceLevelError,
            "Install - GetProcAddress(SetVG5NotificationDefaultMsg) Err = %u", set.code());
    }
    (void)platform::freeModule(*messages);
  } else {
    trace(platform::kTraceLevelInfo, "Install - LoadLibrary(SetDefaultMsg) Err = %u",
          messages.code());
  }
  (void)DUDU_RegisterShareDll();
  return {};
}

// The flag is set before the wait, so the second pass of startService() does not wait again. A
// missing, zero or negative DelayStart means no wait; 30 means a sleep of 30000 ms.
void VglrSvcApp::delayStartService() {
  if (m_delayed) return;
  m_delayed = true;
  trace(platform::kTraceLevelInfo, "DelayStartService() begin");
  const auto options = platform::executableDir() / "VGNSOPT.DAT";
  const int delay = platform::ini::readInt(options, "VglrSvc", "DelayStart", 0);
  trace(platform::kTraceLevelInfo, "DelayStartService:[%d][%s]", delay, options.string());
  if (delay > 0) sleepMs(static_cast<DWORD>(delay) * 1000);
  trace(platform::kTraceLevelInfo, "DelayStartService() End");
}

// Installs when needed, waits the configured delay and starts the service. The loop makes two
// passes at most: the second happens only after an earlier scan service was stopped, and the flag
// prevents a third.
Status VglrSvcApp::startService() {
  for (bool earlierServiceStopped = false;;) {
    if (const Status installed = install(); !installed) return installed;
    delayStartService();
    auto opened = manager();
    if (!opened) return failWith(opened.code());
    auto service = opened->openService(kServiceName);
    if (!service) return failWith(service.code());
    Status started = service->start();
    if (started) return {};
    if (started.code() == err::kCircularDependency) {
      // Up to ten more starts, a second apart. The loop goes on whatever code a retry gives, and
      // the code of the last try is the one judged below, so a dependency failure there still
      // leads to the earlier service.
      for (int count = 1; count <= 10 && !started; ++count) {
        trace(platform::kTraceLevelInfo, "StartService() count %d, error %u", count,
              started.code());
        sleepMs(1000);
        started = service->start();
      }
      if (started) return {};
    }
    if (started.code() == err::kServiceDependencyFail && !earlierServiceStopped) {
      // An earlier scan service may hold what this one needs: stop it and try once more.
      auto earlier = opened->openService(kEarlierServiceName);
      // Without an earlier service to blame, the caller gets the start's own error, not the one
      // from this lookup.
      if (!earlier) return failWith(started.code());
      auto state = earlier->control(platform::kServiceControlStop);
      // Waits while the stop is pending: 30 polls of 3 s, so about 90 s at most. A failed query
      // ends the wait too.
      for (int polls = 0; state && state->currentState == kServiceStopPending && polls < 30;
           ++polls) {
        sleepMs(3000);
        state = earlier->queryStatus();
      }
      // Covers a refused stop request, a failed query and a service still not stopped after the
      // polls.
      if (!state || state->currentState != kServiceStopped) {
        return failWith(kRestartRequired);
      }
      earlierServiceStopped = true;
      continue;
    }
    trace(platform::kTraceLevelError, "StartSvc - StartService(), XP[%d], Err = %u", 1,
          started.code());
    return failWith(started.code());
  }
}

// Only sends the request and does not wait for the end. Callers that need the service stopped
// follow it with waitStopped().
Status VglrSvcApp::stopService() {
  if (!isInstalled()) {
    trace(platform::kTraceLevelError, "StopSvc(): Service not installed!");
    return failWith(err::kServiceDoesNotExist);
  }
  // The service may have gone since it was found: its absence is the answer, not an end.
  auto service = m_manager->openService(kServiceName);
  if (!service) {
    trace(platform::kTraceLevelError, "StopSvc - OpenService() Err = %u", service.code());
    return failWith(service.code());
  }
  auto stopped = service->control(platform::kServiceControlStop);
  if (!stopped) {
    trace(platform::kTraceLevelError, "StopSvc - ControlService() Err = %u", stopped.code());
    return failWith(stopped.code());
  }
  return {};
}

// Failures come back as a code without touching the last error. Success only means the waiting is
// over: the state returned may still be stop-pending, so the caller must compare it with stopped.
Expected<DWORD> VglrSvcApp::waitStopped(std::u16string_view name) {
  auto opened = manager();
  if (!opened) return fail(opened.code());
  auto service = opened->openService(name.empty() ? std::u16string_view(kServiceName) : name);
  if (!service) return fail(service.code());
  // A value no ordinary check point has, so that the first query is not mistaken for a lack of
  // progress.
  DWORD checkPoint = 0xFFFFFFFF;
  DWORD waitHint = 1000;
  DWORD state = 0;
  for (;;) {
    // Sleeps before each query, one second longer than the service's own hint: 2000 ms the first
    // time, 6000 ms after a reported hint of 5000.
    sleepMs(waitHint + 1000);
    auto status = service->queryStatus();
    if (!status) return fail(status.code());
    state = status->currentState;
    // A stopping service shows progress by changing its check point. With 1, 2, 2 the third query
    // ends the wait, still stop-pending.
    if (state != kServiceStopPending || status->checkPoint == checkPoint) break;
    checkPoint = status->checkPoint;
    waitHint = status->waitHint;
  }
  trace(platform::kTraceLevelInfo, "WaitStopped() State = %u", state);
  return state;
}

// A driver service that does not exist counts as removed, so uninstall() can be repeated after a
// partial run.
Status VglrSvcApp::uninstallDriver(std::u16string_view name) {
  auto opened = manager();
  if (!opened) return failWith(opened.code());
  auto driver = opened->openService(name);
  if (!driver) return driver.code() == err::kServiceDoesNotExist ? Status{} : failWith(driver.code());
  auto status = driver->queryStatus();
  if (status && status->currentState != kServiceStopped) {
    auto stopped = driver->control(platform::kServiceControlStop);
    trace(platform::kTraceLevelInfo, "UninstallDriver(%S): ControlService(STOP) = %u", name,
          stopped.code());
    // The result is ignored, as the removal is tried whether or not the driver stopped.
    if (stopped && stopped->currentState != kServiceStopped) (void)waitStopped(name);
  }
  const Status deleted = driver->remove();
  trace(platform::kTraceLevelInfo, "UninstallDriver(%S): DeleteService() = %u", name,
        deleted.code());
  return deleted ? deleted : failWith(deleted.code());
}

// Removes in the reverse of the dependency order: the scan service, then the filter, then the
// prefilter and the engine. When the scan service is not installed, the drivers are left as they
// are.
Status VglrSvcApp::uninstall() {
  if (isInstalled()) {
    // A refused stop, for instance of a service that is not running, skips the wait but not the
    // removal.
    if (stopService()) {
      auto service = m_manager->openService(kServiceName);
      auto status = service ? service->queryStatus() : Expected<platform::ServiceStatus>(fail(service.code()));
      if (status && status->currentState != kServiceStopped) (void)waitStopped();
    }
    auto service = m_manager->openService(kServiceName);
    const Status deleted = service ? service->remove() : Status(fail(service.code()));
    if (!deleted) {
      trace(platform::kTraceLevelError, "Uninstall - DeleteService() Err = %u", deleted.code());
      return failWith(deleted.code());
    }
    if (const Status filter = uninstallDriver(u"RiRARaz"); !filter) {
      if (const Status older = uninstallDriver(u"NVFilter"); !older) return older;
    }
    for (const char16_t* name : {u"nvpreflt", u"QorbeNT"}) {
      if (const Status removed = uninstallDriver(name); !removed) return removed;
    }
  }
  (void)DUDU_UnregisterShareDll();
  return {};
}

// The result of the removal does not matter, since startService() installs whatever is missing and
// gives the final result.
Status VglrSvcApp::reinstall() {
  (void)uninstall();
  // Holds back while the service name still belongs to the remote installation, up to 11 checks a
  // second apart. A failed lookup, as when the service is gone, ends the wait as well.
  for (int tries = 0; tries < 11; ++tries) {
    sleepMs(1000);
    auto opened = manager();
    auto name = opened ? opened->displayName(kServiceName) : Expected<std::u16string>(fail(opened.code()));
    if (!name || !platform::equalsNoCase(*name, kRemoteInstallDisplayName)) break;
  }
  return startService();
}

// Zero stands for "no process given". A name that cannot be read also gives false, so restart()
// never ends a process it could not identify.
bool isScanServiceProcess(DWORD processId) {
  if (processId == 0) return false;
  const auto image = platform::processImageName(processId);
  return image && *image == "VglrSvc";
}

// After a crash it tries the short way first and falls back to the ordinary stop, wait and start
// when the service is not reported stopped.
Status VglrSvcApp::restart(DWORD processId, bool afterCrash) {
  // Settled before anything is stopped, while the process can still be looked up by its id.
  const bool serviceProcess = isScanServiceProcess(processId);
  if (afterCrash) {
    // The crashed process ends by its signal within moments; once it has, the service is
    // stopped and starts again at once, without the stop's fixed waits.
    if (serviceProcess) {
      if (auto process = platform::Process::open(processId)) (void)process->wait(kCrashedEndMs);
    }
    auto opened = manager();
    auto service = opened ? opened->openService(kServiceName)
                          : Expected<platform::Service>(fail(opened.code()));
    auto status = service ? service->queryStatus()
                          : Expected<platform::ServiceStatus>(fail(service.code()));
    // Any failure on the way here leaves `status` without a value and leads to the ordinary path.
    if (status && status->currentState == kServiceStopped) return startService();
  }
  (void)stopService();
  auto state = waitStopped();
  // Force is the last resort: only when the stop did not take effect, and only on a process
  // recognised as the scan service. The wait of up to 9 s lets it end before the state is read
  // again.
  if ((!state || *state != kServiceStopped) && serviceProcess) {
    if (auto process = platform::Process::open(processId)) {
      (void)process->terminate(1);
      (void)process->wait(9000);
      state = waitStopped();
    }
  }
  // Started whatever the steps above gave. The outcome of this start is the result of the restart.
  return startService();
}

// Never fails: an error along the way becomes part of the text, with the failure's code on the
// exit code line and zeros in the fields below it.
std::string VglrSvcApp::statusText() {
  platform::ServiceStatus status;
  const char* state = nullptr;
  DWORD win32Code = 0;
  auto opened = manager();
  auto service = opened ? opened->openService(kServiceName)
                        : Expected<platform::Service>(fail(opened.code()));
  auto queried = service ? service->queryStatus()
                         : Expected<platform::ServiceStatus>(fail(service.code()));
  // A running service is asked to report afresh. If it does not answer, the status already queried
  // is kept.
  if (queried && queried->currentState == kServiceRunning) {
    if (auto interrogated = service->control(platform::kServiceControlInterrogate)) {
      queried = interrogated;
    }
  }
  if (queried) {
    status = *queried;
    state = stateName(status.currentState);
    win32Code = status.win32ExitCode;
  } else {
    state = queried.code() == err::kServiceDoesNotExist ? "Not exist" : "Unknown";
    win32Code = queried.code();
  }
  // The width of 8 includes the 0x prefix, and zero gets no prefix: 3010 prints as 0x000bc2
  // (3010), 0 as 00000000 (0). The longest text has 23 characters, well within the buffer.
  auto number = [](DWORD value) {
    char text[40];
    std::snprintf(text, sizeof text, "%#08x (%u)", value, value);
    return std::string(text);
  };
  return std::string("Current state: ") + state + "\nWin32 exit code: " + number(win32Code) +
         "\nService exit code: " + number(queried ? status.serviceSpecificExitCode : 0) +
         "\nCheck point: " + number(queried ? status.checkPoint : 0) +
         "\nWait hint: " + number(queried ? status.waitHint : 0) + "\n";
}

}  // namespace vg::vglrsvc

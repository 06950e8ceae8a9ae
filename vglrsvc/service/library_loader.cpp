// The scan service's loader and unloading threads: the libraries of the scan server in their
// order, and the reverse at stop.
#include <filesystem>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "vglrsvc/service/engine_control.h"
#include "vglrsvc/service/filer_settings.h"
#include "vglrsvc/service/vglr_service.h"

namespace vg::vglrsvc {
namespace {

// Brings up the service's libraries and helper programs in a fixed order and takes the libraries
// down again at stop. Both sequences run as the work of a progress-reporting worker thread and
// share the module slots of VglrService, where null means not loaded. Loading goes on after a
// failure and returns a code at the end, while freeing gives up when the RPC server library cannot
// be freed. The engine's version function is published through a shared slot after the engine has
// started and withdrawn before it stops.
constexpr DWORD kPreloadSettleMs = 1500;
constexpr DWORD kAuxiliaryProgramGapMs = 5000;

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

// Takes the slot by reference and nulls it, so a repeated call, or one for a library that did not
// load, does nothing.
void freeLoaded(platform::ModuleHandle& module) {
  if (module == nullptr) return;
  (void)platform::freeModule(module);
  module = nullptr;
}

// Starts an auxiliary program by name, searched as PATH searches; true when it started.
bool startAuxiliaryProgram(const std::string& name) {
  auto started = platform::Process::start(name, {});
  if (!started) {
    trace(platform::kTraceLevelInfo, "%s not started [%u]", name, started.code());
    return false;
  }
  return true;
}

// The host's system folder (where drivers and shared catalogues go).
std::filesystem::path systemFolder() {
  return platform::hostRoot() / "system";
}

}  // namespace

// The slot is written only on success. After a failure it keeps its earlier value, and the later
// null checks depend on that.
DWORD VglrService::loadOne(platform::ModuleHandle& slot, std::string_view name) {
  trace(platform::kTraceLevelInfo, "ThreadLoadLibrary(%s) loading ...", name);
  auto module = platform::loadModule(name);
  if (!module) {
    trace(platform::kTraceLevelError, "ThreadLoadLibrary(%s) Failed[%d]", name, module.code());
    return module.code();
  }
  slot = *module;
  return 0;
}

// The result is the code of the last library that failed, not the first: if LogKeeper fails with 5
// and EngCore with 126, it is 126. Any nonzero value makes initialize() fail, so steps the service
// can do without are only traced and leave the result alone.
DWORD VglrService::loadLibraries() {
  DWORD result = 0;
  WCHAR home[kMaxPath] = {};
  DWORD homeSize = static_cast<DWORD>(kMaxPath);
  (void)DUDU_GetHomeDirectoryW(home, &homeSize);
  (void)SetUninstallInfo();
  (void)DUDU_VerifyProduceVersion();

  const auto communicationDriver = platform::executableDir() / "nvcomm.sys";
  const auto drivers = systemFolder() / "drivers";
  std::error_code copyError;
  trace(platform::kTraceLevelInfo, "CopyFile from [%s] to [%s]", communicationDriver.string(),
        drivers.string());
  // The steps run left to right and stop at the first failure. create_directories() also returns
  // false when the folder already exists, so only false together with an error code counts as a
  // failure there.
  if (!std::filesystem::exists(communicationDriver, copyError) ||
      (!std::filesystem::create_directories(drivers, copyError) && copyError) ||
      !std::filesystem::copy_file(communicationDriver, drivers / "nvcomm.sys",
                                  std::filesystem::copy_options::overwrite_existing, copyError)) {
    trace(platform::kTraceLevelInfo, "CopyFile from [%s] to [%s] fail",
          communicationDriver.string(), drivers.string());
  }

  if (const DWORD failed = loadOne(m_cleanupEngine, "RPE"); failed != 0) {
    trace(platform::kTraceLevelError, "ThreadLoadLibrary(RPE) Failed[%d]", failed);
    result = failed;
  }
  for (auto [slot, name] : {std::pair{&m_logKeeper, "LogKeeper"},
                            std::pair{&m_notification, "Notification"},
                            std::pair{&m_engine, "EngCore"}}) {
    if (const DWORD failed = loadOne(*slot, name); failed != 0) result = failed;
  }
  if (m_engine != nullptr) {
    // The engine starts the driver's scan engine and real-time scanning; an engine that did not
    // start is given back, and the service goes on without it.
    if (const DWORD failed = startEngine(m_engine); failed != 0) {
      // This leaves the result unchanged. Nulling the slot makes the version lookup below and the
      // stop in freeLibraries() skip the engine.
      trace(platform::kTraceLevelError, "ThreadLoadLibrary(%s) Failed[%d]", "EngCore", failed);
      freeLoaded(m_engine);
    }
  }
  trace(platform::kTraceLevelInfo, "ThreadLoadLibrary() Preload finished.");
  // A fixed pause between the preloaded libraries and the RPC server. It is part of the time
  // initialize() waits for, so a longer pause uses up more of its progress steps.
  platform::clock().sleepFor(std::chrono::milliseconds(kPreloadSettleMs));
  if (m_engine != nullptr) {
    if (auto version = platform::moduleSymbol(m_engine, "ENG_GetCurrentPatternVersionNew")) {
      // From here on patternVersionFunction() returns a callable address. Without the engine or
      // this export the slot stays null, and runService() then takes the version as 0.
      detail::patternVersionSlot() = reinterpret_cast<PatternVersionFunction>(*version);
    }
  }

  if (const DWORD failed = loadOne(m_rpcServer, "GdRpcSrv"); failed != 0) {
    trace(platform::kTraceLevelError, "ThreadLoadLibrary(GdRpcSrv) Failed[%d].", failed);
    result = failed;
  } else if (auto init = platform::moduleSymbol(m_rpcServer, "GdRpcSrvInit")) {
    // The outcome is only traced: a false return does not count as a load failure.
    const BOOL started = reinterpret_cast<BOOL (*)()>(*init)();
    trace(platform::kTraceLevelInfo, "GdRpcSrvInit() = %d", started);
  } else {
    trace(platform::kTraceLevelError, "GetProcAddress(GdRpcSrvInit) error=%d", init.code());
  }

  trace(platform::kTraceLevelInfo, "Launching RSX--->");
  BOOL cleaned = 0;
  if (auto common = platform::findLoadedModule("GdCommon")) {
    // If the module or its export is not found, cleaned stays 0 and the trace takes the same
    // branch as for a launch that returned false.
    if (auto launch = platform::moduleSymbol(*common, "DUDU_LaunchRSX")) {
      cleaned = reinterpret_cast<BOOL (*)()>(*launch)();
    }
    (void)platform::freeModule(*common);
  }
  trace(platform::kTraceLevelInfo, cleaned ? "<---Launch RSX complete"
                                           : "This is an Update. The rsx.exe process cannot be "
                                             "launched.");

  // Done before FilerRpc is loaded, so the per-filer keys are in place by the time that library
  // starts. A failed move does not stop the loading.
  if (platform::RegistryKey engine; DUDU_OpenHomeKey(common::kHomeKeyEngine, &engine) == 0) {
    if (const Status moved = moveSingleFilerSettings(engine); !moved) {
      trace(platform::kTraceLevelError, "[Filer] MoveFilerRegistry() failed [%d]", moved.code());
    }
  }

  trace(platform::kTraceLevelInfo, "ThreadLoadLibrary(%s) loading ...", "FilerRpc");
  if (auto filer = platform::loadModule("FilerRpc")) {
    m_filer = *filer;
    // Its events and its delayed start (no thread starts while the library loads).
    if (auto start = platform::moduleSymbol(m_filer, "FILERRPC_START")) {
      if (reinterpret_cast<DWORD (*)()>(*start)() == 0)
        trace(platform::kTraceLevelError, "FILERRPC_START() failed");
    }
  } else if (filer.code() != err::kModNotFound) {
    trace(platform::kTraceLevelError, "ThreadLoadLibrary(FilerRpc) failed [%d]", filer.code());
    result = filer.code();
  } else {
    trace(platform::kTraceLevelInfo, "FilerRpc is not installed: no filer bridge");
  }

  // A reader that does not start is traced, and the service still comes up.
  if (const Status started = m_loggingReader.start(); !started) {
    trace(platform::kTraceLevelError,
          "_beginthreadex(CVglrService::LoggingThreadFunc) fails! Error=[%d]", started.code());
  }

  // The pause separates the two programs, so it is skipped when the first one did not start.
  if (startAuxiliaryProgram("GdWatchDog")) {
    platform::clock().sleepFor(std::chrono::milliseconds(kAuxiliaryProgramGapMs));
  }
  (void)startAuxiliaryProgram("GdLDX");
  trace(platform::kTraceLevelInfo, "CVglrService::ThreadLoadLibrary.  ==>  Quit");
  return result;
}

// Called only with the RPC server loaded, which uninitialize() checks. The logging reader stops
// and the filer bridge goes first, then the RPC server, and only then the libraries loaded before
// it.
DWORD VglrService::freeLibraries() {
  m_loggingReader.stop();
  if (m_filer != nullptr) {
    // The cleanup export has to run while the library is still mapped, so it comes before the
    // free.
    if (auto cleanup = platform::moduleSymbol(m_filer, "FILERRPC_CLEANUP")) {
      reinterpret_cast<void (*)()>(*cleanup)();
    }
    trace(platform::kTraceLevelInfo, "Free library FilerRpc...");
    if (const Status freed = platform::freeModule(m_filer); !freed) {
      trace(platform::kTraceLevelError, "Free library FilerRpc error [%d]", freed.code());
    }
    m_filer = nullptr;
  }

  platform::RegistryKey engine;
  // Only a stored value of exactly 1 keeps the driver's debug flags. A missing key, a missing
  // value or another number leads to the reset below.
  bool keepDebug = false;
  if (DUDU_OpenHomeKey(common::kHomeKeyEngine, &engine) == 0) {
    const auto keep = engine.dwordValue(u"KeepNvfilterDebugState");
    keepDebug = keep && *keep == 1;
  }
  if (!keepDebug) {
    auto parameters = platform::RegistryKey::create(
        platform::RootKey::LocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\NvFilter\\Parameters");
    const Status written =
        parameters ? parameters->key.setDword(u"DebugLogFlags", 0) : fail(parameters.code());
    if (written) {
      trace(platform::kTraceLevelInfo, "Turn off Nvfilter debug successfully!");
    } else {
      trace(platform::kTraceLevelError, "Turn off Nvfilter debug failed! Error=%d", written.code());
    }
  }

  trace(platform::kTraceLevelInfo, "Free library RPCSRV...");
  if (auto exit = platform::moduleSymbol(m_rpcServer, "GdRpcSrvExit")) {
    reinterpret_cast<void (*)()>(*exit)();
  }
  if (const Status freed = platform::freeModule(m_rpcServer); !freed) {
    trace(platform::kTraceLevelError, "Free library RPCSRV error [%d]", freed.code());
    // Returning here leaves the engine and the other preloaded libraries in place as long as the
    // RPC server library is still loaded. The code becomes the result of uninitialize().
    return freed.code();
  }
  m_rpcServer = nullptr;
  freeLoaded(m_cleanupEngine);
  // Cleared before the engine is stopped and freed, so a later patternVersionFunction() call gets
  // null and not an address inside an unloaded library.
  detail::patternVersionSlot() = nullptr;
  if (m_engine != nullptr) stopEngine(m_engine);
  freeLoaded(m_engine);
  freeLoaded(m_notification);
  freeLoaded(m_logKeeper);
  trace(platform::kTraceLevelInfo, "Quit Free library.");
  return 0;
}

}  // namespace vg::vglrsvc

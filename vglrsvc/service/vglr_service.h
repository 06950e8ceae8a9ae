// The scan service: hosts the scan server's libraries in its process, loads them on start and
// unloads them in reverse order on stop.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/module.h"
#include "platform/service/service_dispatcher.h"
#include "platform/sync/named_objects.h"
#include "vglrsvc/logging/log_channel_reader.h"

namespace vg::vglrsvc {

inline constexpr char16_t kServiceName[] = u"VglrSvc";
inline constexpr std::string_view kServiceStopEventName =
    "Event_VglrSvc_304b9ef1-5b78-4dff-8969-38f4125c8968_";
inline constexpr std::string_view kPatternMutexName = "NameOfMutexForPatternOperation";
inline constexpr std::string_view kUpdaterStopEventName =
    "EVENT_RUN_NVU_30C1B7A0-037E-11D3-9F3C-0080C83A5C2C";
// Written to the event log when the start fails (one string: the error in decimal).
inline constexpr DWORD kEventServiceStartFailed = 0xC00400D2;

// Status reports while loading or unloading: a check point every 2500 ms, a wait hint of 3000 ms,
// at most 60 steps.
inline constexpr DWORD kProgressStepMs = 2500;
inline constexpr DWORD kProgressMaxSteps = 60;
inline constexpr DWORD kPendingWaitHintMs = 3000;

// Set once the stop has begun (read by the crash handling).
bool serviceStopping();
// The engine's pattern version call, once the engine is loaded (for the tray tip); null before.
using PatternVersionFunction = DWORD (*)();
PatternVersionFunction patternVersionFunction();
namespace detail {
std::atomic<PatternVersionFunction>& patternVersionSlot();  // set by the loader
}

// One object per process, made by the program's run and living as long as the process (a loader
// or unloading thread that outlives its wait keeps using it).
class VglrService {
 public:
  // `checkCommunicationDriver`: restart through the program when the communication driver's
  // service is missing (only where its set-up library is present to install it).
  explicit VglrService(bool checkCommunicationDriver);

  // The service entry, on the dispatcher's service thread.
  void serviceMain(const std::vector<std::u16string>& arguments);
  // STOP and SHUTDOWN report stop-pending and set the stop event; every control is answered with
  // the current status.
  void controlHandler(DWORD control);
  // Sets the state (0 keeps it) and reports the status; pending states advance the check point.
  bool setStatus(DWORD state);
  platform::ServiceStatus status() const;

  Status initialize();
  void runService();
  Status uninitialize();

 private:
  DWORD loadLibraries();  // the loader thread
  DWORD freeLibraries();  // the unloading thread
  DWORD loadOne(platform::ModuleHandle& slot, std::string_view name);

  bool m_checkCommunicationDriver;
  mutable std::mutex m_statusMutex;
  platform::ServiceStatus m_status;
  platform::ServiceStatusHandle m_statusHandle;
  platform::NamedEvent m_stopEvent;
  platform::NamedMutex m_patternMutex;
  LogChannelReader m_loggingReader;
  platform::ModuleHandle m_cleanupEngine = nullptr;
  platform::ModuleHandle m_logKeeper = nullptr;
  platform::ModuleHandle m_notification = nullptr;
  platform::ModuleHandle m_engine = nullptr;
  platform::ModuleHandle m_rpcServer = nullptr;
  platform::ModuleHandle m_filer = nullptr;
};

// Runs the service dispatcher with the one service: the service's Win32 exit code, or the
// dispatcher's failure.
DWORD runScanService(bool checkCommunicationDriver);

}  // namespace vg::vglrsvc

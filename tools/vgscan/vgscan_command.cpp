// vgscan: real-time and manual scans through the engine library's entry points.
#include "tools/vgscan/vgscan_command.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "engine/engcore/eng_task.h"
#include "engine/iot/iot.h"
#include "engine/nvtapi/nvtapi.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/process_modules.h"
#include "platform/sync/named_objects.h"

namespace vg::tools {
namespace {

using namespace vg::engine;

// Runs one vgscan subcommand against the engine library and turns the outcome into text and an
// exit code; runVgscan picks the command by its first word and the number of arguments. The
// real-time, manual-scan and task commands share startEngine, and after a successful start each
// must call ENG_DeinitialRealTimeScan on its way out. The process scan pairs the IOT initialize
// and de-initialize calls instead, and the driver command works through nvtapi. Error codes are
// taken with lastError() before a further engine call can replace them.
constexpr DWORD kProgressStepMs = 200;

std::string hex(DWORD code) {
  return platform::formatNarrow("0x%X", code);
}

// What the engine's start lacked, said so that the user can act on it.
std::string startFailure(DWORD code) {
  // A missing device entry takes precedence over the code, since no start can work without it. The
  // error_code overload keeps exists() from throwing; it returns false on an error, so a path that
  // cannot be examined gives this message too.
  const auto device = platform::runDir() / "devices" / "NVFILTER";
  std::error_code ec;
  if (!std::filesystem::exists(device, ec))
    return "the filter driver is not there (no vgfilterd serves " + device.string() + ")";
  switch (code) {
    case err::kPathNotFound:
      return "real-time scanning did not start: the filter driver watches no folder, or a folder "
             "it watches is gone (vgfilterd --watch FOLDER)";
    case kIotNoPatternFolder:
    case kIotBadPatternFolder:
      return "the home folder (the pattern folder) is missing";
    case 0xF00F:  // no pattern
    case 0xF010:  // no pattern folder
    case 0xF02F:  // damaged pattern
      return "the filter driver loaded no virus pattern from the home folder";
    // No cause is named for other codes, but both callers append the code in hex, so it still
    // reaches the user.
    default:
      return "the engine did not start";
  }
}

// Starts the engine as the scan service does; on failure says what is missing and closes what
// the failed start left open.
bool startEngine(std::ostream& errors) {
  if (ENG_InitialRealTimeScan()) return true;
  // Saved before the clean-up call, which may set a last error of its own.
  const DWORD code = lastError();
  ENG_DeinitialRealTimeScan();
  errors << "vgscan: " << startFailure(code) << ": " << hex(code) << "\n";
  return false;
}

// Waits in short steps until the deadline and prints a line when the virus count differs from the
// last one shown. The event only shortens a wait: the status is read after each one, timed out or
// not, so a missed signal merely delays a line until a later pass.
int realTime(DWORD seconds, std::ostream& out, std::ostream& errors) {
  if (!startEngine(errors)) return 1;
  out << "real-time scanning: on" << std::endl;
  const platform::SyncHandle* event = ENG_GetEventHandle(0);
  // runVgscan admits at most 86399 seconds, so the product is at most 86,399,000 and fits a DWORD.
  const auto deadline = platform::clock().deadlineAfter(seconds * 1000);
  DWORD reported = 0;
  while (platform::clock().monotonic() < deadline) {
    // One wait can last 200 ms, so the loop may pass the deadline by about that much.
    if (event) (void)platform::waitOne(*event, kProgressStepMs);
    structRealTimeScanStatus status{};
    // A failed read skips the comparison, so the zeroed status is not mistaken for a count that
    // fell back to 0.
    if (ENG_ReadRealTimeScanStatus(&status) && status.dwVirusCount != reported) {
      reported = status.dwVirusCount;
      out << "real-time scanning: " << reported << " infected file(s) caught" << std::endl;
    }
  }
  // The closing figures are read and printed while the engine still runs; it is shut down only
  // afterwards.
  structRealTimeScanStatus status{};
  ENG_ReadRealTimeScanStatus(&status);
  out << "real-time scanning: off; " << status.dwVirusCount << " infected file(s) since "
      << status.dwStartTime << std::endl;
  ENG_DeinitialRealTimeScan();
  return 0;
}

// Starts from the stored manual-scan settings, overrides those that must not apply here, packs the
// folders into one block and follows the scan through its event until it ends.
int manualScan(const std::vector<std::string>& folders, std::ostream& out, std::ostream& errors) {
  // The engine reaches the driver once its start-up has opened it.
  if (!startEngine(errors)) return 1;
  // Shuts the engine down on every return below, the error returns included. It is declared after
  // the start check because startEngine has already cleaned up after a failed start.
  struct Close {
    ~Close() { ENG_DeinitialRealTimeScan(); }
  } close;
  STRUCT_NewVirusScanDirectorEx record{};
  if (!ENG_GetManualScanConfigInfo(&record)) {
    errors << "vgscan: the manual-scan settings cannot be read: " << hex(lastError()) << "\n";
    return 1;
  }
  // The stored settings may ask for all local volumes or for an action on detections. This command
  // scans the given folders and only reports, so both are overridden in the local record.
  record.bScanAllLocalVolume = 0;
  record.structActionInfo.dwActionForFile = kScanActionPass;
  record.structActionInfo.dwActionForMacro = kScanActionPass;
  // The list is one block, a header followed by one fixed-size item per folder. The vector owns it
  // and `list` only points into it, so the vector must not be resized or destroyed while `list` is
  // in use.
  std::vector<BYTE> bytes(targetFolderListLength(folders.size()));
  auto* list = reinterpret_cast<structTargetFolderList*>(bytes.data());
  list->dwTotalLength = static_cast<DWORD>(bytes.size());
  list->dwTotalTargetFolderItems = static_cast<DWORD>(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    structTargetFolderItem item{};
    platform::copyToField(std::span<char16_t>(item.wszFolder), folders[i]);
    item.bIncludeSub = 1;
    // Item i starts at the header's size plus i item sizes, so the third folder goes at
    // kTargetFolderListHeader + 2 * sizeof item. Copying bytes from a local item avoids relying on
    // the alignment of that offset.
    std::memcpy(bytes.data() + kTargetFolderListHeader + i * sizeof item, &item, sizeof item);
  }
  const ManualScanHandle scan = ENG_NewManualScan(&record, 0, list, 0);
  if (scan == 0) {
    errors << "vgscan: the scan did not start: " << hex(lastError()) << "\n";
    return 1;
  }
  const platform::SyncHandle* event = ENG_GetEventHandle(scan);
  structVirusScanStatus status{};
  for (;;) {
    // The scan counts as ended when the event is still signalled right after a wait on it has
    // succeeded. If the first wait uses the signal up, the second times out and the wake-up is
    // taken as progress only.
    const bool ended = event && platform::waitOne(*event, kProgressStepMs) == 0 &&
                       platform::waitOne(*event, 0) == 0;
    // A failed read is tried again on the next pass, except once the scan has ended: then the last
    // line is still printed and the break below is reached.
    if (!ENG_ReadManualScanStatus(scan, &status) && !ended) continue;
    // The carriage return rewrites the same terminal line. A "+" marks a total not yet flagged as
    // valid, as in "12 of 40+ files".
    out << "\rscanning: " << status.dwFilesScanned << " of "
        << status.dwTotalFilesNeedScanCounter << (status.bValid_dwTotalFilesNeedScanCounter ? "" : "+")
        << " files, " << status.dwVirusFound << " infected, " << status.dwFilesNotScanned
        << " not scanned" << std::flush;
    if (ended) break;
  }
  out << "\nscan finished: " << status.dwFilesScanned << " files scanned, " << status.dwVirusFound
      << " infected, " << status.dwSpywareFound << " spyware" << std::endl;
  ENG_TerminateAllManualScan();
  return 0;
}

// A task of two items, an export of the log to "<name>.csv" in the home folder and a scan of the
// folder, run once by hand; returns when the run has ended.
int runTask(const std::string& folder, std::ostream& out, std::ostream& errors) {
  if (!startEngine(errors)) return 1;
  struct Close {
    ~Close() { ENG_DeinitialRealTimeScan(); }
  } close;
  // The process id keeps apart the tasks of vgscan processes running at the same time. The name
  // also makes the export's file name: process 4711 gives "vgscan-4711" and "vgscan-4711.csv".
  const std::string name = "vgscan-" + std::to_string(::getpid());
  common::structTaskHeader header{};
  platform::copyToField(std::span<char16_t>(header.Name), name);
  platform::copyToField(std::span<char16_t>(header.Owner), std::string_view("vgscan"));
  STRUCT_NewVirusScanDirectorEx record{};
  common::TaskLogRange range{0, 0xFFFF};
  std::vector<BYTE> bytes(targetFolderListLength(1));
  auto* list = reinterpret_cast<structTargetFolderList*>(bytes.data());
  list->dwTotalLength = static_cast<DWORD>(bytes.size());
  list->dwTotalTargetFolderItems = 1;
  // A single folder fits the list's first item, so it is written in place.
  platform::copyToField(std::span<char16_t>(list->items[0].wszFolder), folder);
  list->items[0].bIncludeSub = 1;
  const std::u16string file = platform::toUtf16(name + ".csv");
  const bool recordRead = ENG_GetManualScanConfigInfo(&record);
  record.bScanAllLocalVolume = 0;
  record.structActionInfo.dwActionForFile = kScanActionPass;
  record.structActionInfo.dwActionForMacro = kScanActionPass;
  // The chain stops at the first step that fails, so no later step works on an incomplete task and
  // lastError() belongs to the failed one. The message is written before ENG_DeleteTask, which
  // could replace that code.
  if (!recordRead || !ENG_NewTask(&header) || !ENG_AddTaskExportLogItem(&header, &range, file.c_str()) ||
      !ENG_AddTaskScanNowItem(&header, &record, list) || !ENG_PerformTask(&header)) {
    errors << "vgscan: the task could not be made or started: " << hex(lastError()) << "\n";
    (void)ENG_DeleteTask(&header);
    return 1;
  }
  out << "task " << name << ": export, then scan " << folder << std::endl;
  const platform::SyncHandle* event = ENG_GetTaskEventHandle();
  // Turns true once the engine names this task as the last one performed, and then stays true.
  // Without it, a count of 0 running tasks read before the run has begun would look like its end.
  bool started = false;
  DWORD shown = 0;
  for (;;) {
    if (event) (void)platform::waitOne(*event, kProgressStepMs);
    common::structTaskHeader last{};
    started = started || (ENG_GetTaskLastPerformHeader(&last) &&
                          platform::fieldText(std::span<const char16_t>(last.Name)) ==
                              platform::toUtf16(name));
    DWORD running = 0;
    structWorkingTaskItem item{};
    DWORD count = 1;
    // A line appears only when the item's type changes, so an item lasting many passes is shown
    // once. One that starts and ends between two passes is not shown at all.
    if (ENG_GetWorkingTaskList(&item, &count) && count == 1 && item.dwCurrentItemType != shown) {
      shown = item.dwCurrentItemType;
      out << "  running item " << shown << (item.hScan ? " (scanning)" : "") << std::endl;
    }
    if (started && ENG_GetTotalWorkingTaskNumber(&running) && running == 0) break;
  }
  out << "task " << name << " ended" << std::endl;
  (void)ENG_DeleteTask(&header);
  return 0;
}

// The communication driver through the engine's driver-communication library.
int communicationDriver(std::ostream& out, std::ostream& errors) {
  namespace nv = engine::nvtapi;
  // Takes the error code before any output and returns 1, so that a step can report and leave in
  // one statement.
  auto failed = [&](const char* what) {
    const DWORD code = lastError();
    errors << "vgscan: " << what << " failed (error " << code << ")" << std::endl;
    return 1;
  };
  // The first step that fails ends the command. Nothing here stops or removes the service again,
  // so it stays installed and running afterwards.
  if (!nv::NVTAPI_InstallDriver()) return failed("installing the driver service nvcomm");
  if (!nv::NVTAPI_StartDriver()) return failed("starting the driver service nvcomm");
  nv::DriverVersion version;
  if (!nv::NVTAPI_GetDriverVersion(&version)) return failed("reading the driver's version");
  out << "communication driver nvcomm running, version " << version.major << '.' << version.minor
      << '.' << version.third << '.' << version.fourth << std::endl;
  if (!nv::NVTAPI_Initialize()) return failed("opening the driver's channel");
  out << "driver channel open (driver mode " << nv::driverMode() << ")" << std::endl;
  nv::NVTAPI_Uninitialize();
  out << "driver channel closed" << std::endl;
  return 0;
}

// Every running process's image and modules, scanned in one manual scan context of the filter
// driver, walked through the communication driver's process snapshot when vgcommd serves.
int processScan(std::ostream& out, std::ostream& errors) {
  // Counts the reports of the scan context. The callback is static so that it can be passed as a
  // plain function pointer, and finds the counter through `user`. The counter is atomic, so it
  // stays right even if reports come on other threads, and it must outlive the context.
  struct Counts {
    std::atomic<DWORD> reports{0};
    static void callback(void*, void* user) { ++static_cast<Counts*>(user)->reports; }
  } counts;
  const std::u16string home = platform::homeDir().u16string();
  if (IOT_InitializeDeviceAndScanEngine(home.c_str(), nullptr, nullptr, 4) != kTrue) {
    const DWORD code = lastError();
    errors << "vgscan: " << startFailure(code) << ": " << hex(code) << "\n";
    return 1;
  }
  struct Close {
    ~Close() { IOT_DeInitializeDeviceAndScanEngine(); }
  } close;
  // Opened and closed at once, just to learn whether the channel is available for the message
  // below; the scan itself is not told the result.
  const bool throughDriver = engine::nvtapi::NVTAPI_Initialize();
  if (throughDriver) engine::nvtapi::NVTAPI_Uninitialize();
  out << "process scan: " << platform::runningProcesses().size() << " processes, walked through "
      << (throughDriver ? "the communication driver's snapshot" : "the system's process list")
      << std::endl;
  const IotContext context = IOT_InitializeManualScanContext(&Counts::callback, &counts);
  if (context == kIotInvalidContext) {
    errors << "vgscan: no scan context: " << hex(lastError()) << "\n";
    return 1;
  }
  const int infected = IOT_ScanProcesses(context, 0);
  // Saved before the wait and the closing of the context can replace it. The wait gives
  // outstanding reports up to 60 seconds to arrive, so that they are in the count printed at the
  // end.
  const DWORD error = lastError();
  (void)IOT_WaitForContextReports(context, 60000);
  (void)IOT_DeInitializeManualScanContext(context);
  // Zero is a completed scan that found nothing infected; only a negative result is a failure.
  if (infected < 0) {
    errors << "vgscan: the process scan failed: " << hex(error) << "\n";
    return 1;
  }
  out << "process scan finished: " << infected << " infected image(s) and module(s), "
      << counts.reports.load() << " report(s)" << std::endl;
  return 0;
}

}  // namespace

int runVgscan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors) {
  if (arguments.size() == 2 && arguments[0] == "realtime") {
    // strtol gives 0 for text without a leading number and clamps values that are too large, so
    // "abc", "0", "-5" and "86400" all end at the usage text, while "10x" is taken as 10.
    const long seconds = std::strtol(arguments[1].c_str(), nullptr, 10);
    if (seconds > 0 && seconds < 86400) return realTime(static_cast<DWORD>(seconds), out, errors);
  } else if (arguments.size() >= 2 && arguments[0] == "scan") {
    return manualScan({arguments.begin() + 1, arguments.end()}, out, errors);
  } else if (arguments.size() == 2 && arguments[0] == "task") {
    return runTask(arguments[1], out, errors);
  } else if (arguments.size() == 1 && arguments[0] == "driver") {
    return communicationDriver(out, errors);
  } else if (arguments.size() == 1 && arguments[0] == "processes") {
    return processScan(out, errors);
  }
  errors << "usage: vgscan realtime SECONDS | vgscan scan FOLDER... | vgscan task FOLDER | "
            "vgscan driver | vgscan processes\n";
  return 2;
}

}  // namespace vg::tools

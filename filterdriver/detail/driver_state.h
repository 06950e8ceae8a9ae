// The filter driver's state shared by its request handlers: sessions, contexts and their settings,
// report pumps, and one request in progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "filterdriver/file_selection.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/file_search.h"
#include "filterdriver/iot_protocol.h"
#include "filterdriver/realtime_watcher.h"
#include "filterdriver/scan_report.h"
#include "platform/sync/named_objects.h"

namespace vg::filterdriver {

namespace detail {

// Driver results (slot 0); the client maps them to its library codes.
constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kPatternDamaged = -1;  // a pattern file that does not load
constexpr std::int32_t kPatternNoMemory = -4;
constexpr std::int32_t kBufferTooSmall = -85;
constexpr std::int32_t kFileNotFound = -91;
constexpr std::int32_t kFileNotOpened = -94;
constexpr std::int32_t kFileNotRead = -95;
constexpr std::int32_t kInvalidArgument = -99;
constexpr std::int32_t kNoPattern = -1000;  // no pattern loaded or none in the folder
constexpr std::int32_t kNoPatternFolder = -1001;
constexpr std::int32_t kLayersTooMany = -1003;

constexpr std::size_t kDriverActionTargets = 3;  // boot, file, macro
constexpr DWORD kWaitDispatchMs = 10000;
// Open folder listings a session may hold (each holds an open folder).
constexpr std::size_t kMaxSearchesPerSession = 256;
constexpr char16_t kDefaultExtensions[] =
    u"COM;EXE;DLL;SYS;DRV;OCX;SCR;CPL;BAT;CMD;VBS;JS;WSF;PS1;HTA;DOC;DOCX;DOCM;DOT;XLS;XLSX;XLSM;"
    u"PPT;PPTX;PPTM;PDF;RTF;HTM;HTML;ZIP;RAR;7Z;CAB;ARJ;GZ;TAR;JAR;APK;ELF;SO;SH;PY;PL;BIN;MSI";

struct ContextSettings {
  DWORD action[kDriverActionTargets] = {0, 0, 0};
  DWORD secondAction[kDriverActionTargets] = {0, 0, 0};
  std::u16string movePath;
  std::u16string secondMovePath;
  std::u16string renameExtension = u".VIR";
  std::u16string secondRenameExtension = u".VIR";
  std::u16string backupPath;
  std::u16string tempFolder;
  bool backup = false;
  DWORD decompressLayers = 6;
  DWORD sizeLimit = 0xFFFFFFFF;
  DWORD countLimit = 0;
  DWORD ratioLimit = 0;
  bool spyware = true;
  std::set<DWORD> disabledSignatures;
  std::map<DWORD, std::uint64_t> values;  // flags and values the driver keeps without using
};

struct Context {
  ContextSettings settings;
  SessionKey session;
  std::uint64_t callback = 0;
  std::uint64_t userValue = 0;
  std::size_t nextDetection = 0;
  // Counts the stops (0x123): a scan of the context ends early when it changes under it.
  std::shared_ptr<std::atomic<std::uint32_t>> stops =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  // A process scan of the context (0x1D0 to 0x1D1): the stop count at its begin, and the
  // process being scanned (0x1CE).
  std::optional<std::uint32_t> processScanStops;
  std::uint64_t scannedProcess = 0;
  std::u16string scannedImage;
  bool processBracket = false;  // 0x800 with 0xFF000008
};

// An open folder listing of a session (requests 0x159 to 0x15B).
struct Search {
  SessionKey session;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<FileSearch> listing;
};

struct PendingReport {
  std::uint64_t sequence;
  std::vector<std::byte> record;
};

// One initialised client (request 0x100): its report pump.
struct Client {
  SessionKey session;
  std::uint64_t cookie = 0;
  std::uint64_t callback = 0;
  std::uint64_t userValue = 0;
  platform::NamedEvent pumpEvent;
  platform::NamedEvent driveEvent;
  std::deque<PendingReport> reports;
  std::uint64_t nextSequence = 1;
  std::uint64_t handedOut = 0;   // the last record given to the pump
  std::uint64_t dispatched = 0;  // the pump asked again after this one: the client queued it
};

// Fields of one scan report before it is laid out.
struct ReportFields {
  DWORD kind = kReportScannedFile;
  std::int32_t status = 0;
  std::uint64_t context = 0;
  std::u16string fileName;
  std::u16string virusName;
  std::u16string newPathName;
  BYTE virusType = 0;
  DWORD action = 0;
  bool actionOk = false;
  DWORD secondAction = 0;
  bool secondActionOk = false;
  std::u16string sid;
};

template <typename T>
void put(std::vector<std::byte>& record, std::size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof(T));
}

template <typename T>
T get(std::span<const std::byte> bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// "S-1-22-1-<uid>": the security identifier form of a Unix user.
std::u16string sidOfUser(std::uint32_t userId);
std::int32_t statusOfVerdict(const ScanVerdict& verdict);
std::int32_t patternErrorResult(DWORD error);
// A zero-terminated UTF-16 string, cut at its terminator.
std::u16string stringOf(std::span<const std::byte> bytes);
// The strings of a zero-separated list, up to its closing empty string.
std::vector<std::u16string> stringsOf(std::span<const std::byte> bytes);
ScanRequest requestOf(const ContextSettings& settings);
ActionSettings actionsOf(const ContextSettings& settings);

// One request being handled: its block, its reply and the driver's lock (held while a handler
// runs, released by handlers around file and pattern work).
class RequestCall {
 public:
  RequestCall(const SessionKey& session, const WireRequest& request, std::mutex& mutex);

  const SessionKey& session;
  const WireRequest& request;
  const DWORD function;
  const InputForm form;
  std::vector<std::uint64_t> slots;  // the block (request and answer) of block requests
  std::unique_lock<std::mutex> lock;

  DWORD slot32(std::size_t i) const { return static_cast<DWORD>(slots[i]); }
  const WireSection* section(std::uint32_t slot) const;
  std::optional<std::u16string> text(std::uint32_t slot) const;
  // The context a raw get-value request names (4 or 8 bytes).
  std::uint64_t rawContext() const;

  // Writes into the caller's buffer of a pointer slot (cut to its size).
  void outSection(std::uint32_t slot, std::span<const std::byte> bytes);
  // Answers with the block, `result` in slot 0.
  WireReply finishBlock(std::int64_t result);
  WireReply finishRaw(std::span<const std::byte> bytes);
  // Answers a raw request with a block that holds only `result`.
  WireReply emptyBlock(std::int32_t result);
  // Fails the request itself.
  WireReply failRequest(DWORD error);

 private:
  WireReply m_reply;
};

}  // namespace detail

struct DriverCore::State {
  using ContextSettings = detail::ContextSettings;
  using Context = detail::Context;
  using Search = detail::Search;
  using Client = detail::Client;
  using ReportFields = detail::ReportFields;
  using RequestCall = detail::RequestCall;
  // Handles one function number (the driver's lock held).
  using Handler = WireReply (State::*)(RequestCall& call);

  explicit State(DriverOptions opts)
      : options(withContextLimits(std::move(opts))),
        scanner(options.scanner),
        manualScans(scanner, options.manualCacheSettleMillis),
        watcher(scanner, realtimeReports) {}

  // The engine compiled at a load keeps the scan size and time contexts start with.
  static DriverOptions withContextLimits(DriverOptions opts) {
    opts.scanner.defaultLimits = detail::requestOf(ContextSettings{}).limits;
    return opts;
  }

  DriverOptions options;
  Scanner scanner;
  ManualScanCache manualScans;
  ReportQueue realtimeReports;
  RealtimeWatcher watcher;

  std::mutex mutex;
  std::condition_variable dispatchedChanged;
  ContextSettings global;  // context 0
  std::map<std::uint64_t, Context> contexts;
  std::uint64_t nextContext = 0x1000;
  std::map<std::uint64_t, Search> searches;
  std::uint64_t nextSearch = 0x5E00;
  std::map<std::uint64_t, Client> clients;  // by pump cookie
  std::uint64_t nextCookie = 0x51F0;
  std::filesystem::path patternFolder;
  DWORD scanDirection = 0x1FF;
  FileSelection selection;  // scan extensions and exclusions of real-time scanning
  std::map<DWORD, std::vector<std::byte>> storedLists;  // deny-write lists and other raw settings
  IotDriveTable driveTable{};
  BYTE characterEnv = 0;
  bool realtimeWanted = false;

  std::mutex logMutex;
  std::ofstream log;

  std::atomic<bool> stopping{false};
  std::thread forwarder;

  // --- helpers (mutex held where noted) ---
  ContextSettings* settingsOf(std::uint64_t context);  // mutex held
  Client* clientOf(const SessionKey& session);         // mutex held
  std::shared_ptr<const DetectionList> detectionList() { return scanner.detections(); }
  // Queues a report for one client and wakes its pump (mutex held). Returns its sequence.
  std::uint64_t queueReport(Client& client, const ReportFields& fields, std::uint64_t callback,
                            std::uint64_t userValue);
  RealtimePolicy realtimePolicy();  // mutex held
  void realtimeChanged();           // mutex held
  Status startRealtime();           // mutex held
  void record(const WireRequest& request, const WireReply& reply);
  void forwardRealtimeReports();
  // Waits until the client's pump has handed the report on (bounded).
  void waitDispatched(std::unique_lock<std::mutex>& lock, std::uint64_t cookie,
                      std::uint64_t sequence);
  void endClient(std::map<std::uint64_t, Client>::iterator it);  // mutex held

  WireReply handle(const SessionKey& session, const WireRequest& request);
  // The handler of a function number, null for one the driver does not know.
  static Handler handlerOf(DWORD function);

  // --- request handlers (driver_requests.cpp), one per function number or family ---
  // channel
  WireReply initialise(RequestCall& call);
  WireReply deinitialise(RequestCall& call);
  WireReply pumpReport(RequestCall& call);
  WireReply setDriveTable(RequestCall& call);
  WireReply errorFileName(RequestCall& call);
  WireReply loadPatternFile(RequestCall& call);
  // contexts
  WireReply openContext(RequestCall& call);
  // process scans (driver_process_scan.cpp)
  WireReply beginProcessScan(RequestCall& call);
  WireReply nameScannedProcess(RequestCall& call);
  WireReply processScanGoesOn(RequestCall& call);
  WireReply endProcessScan(RequestCall& call);
  WireReply bracketOperation(RequestCall& call);
  WireReply closeContext(RequestCall& call);
  WireReply stopContext(RequestCall& call);
  // real time
  WireReply setScanDirection(RequestCall& call);
  WireReply startRealtimeScan(RequestCall& call);
  WireReply stopRealtimeScan(RequestCall& call);
  WireReply setExtensionList(RequestCall& call);
  WireReply setExceptionList(RequestCall& call);
  WireReply storeList(RequestCall& call);
  // settings of a context (0: real time)
  WireReply setAction(RequestCall& call);
  WireReply setText(RequestCall& call);
  WireReply setDecompressLayers(RequestCall& call);
  WireReply setLimitOrSwitch(RequestCall& call);
  WireReply getValue(RequestCall& call);
  WireReply getFlag(RequestCall& call);
  WireReply storeValue(RequestCall& call);
  WireReply storeByteFlag(RequestCall& call);
  WireReply setCharacterEnv(RequestCall& call);
  WireReply enableSignature(RequestCall& call);
  WireReply findSignature(RequestCall& call);
  // patterns and detections
  WireReply patternInfo(RequestCall& call);
  WireReply remedySetList(RequestCall& call);
  WireReply detectableVirus(RequestCall& call);
  WireReply queryDetectionName(RequestCall& call);
  WireReply defaultExtensions(RequestCall& call);
  // scans and actions
  WireReply scanFile(RequestCall& call);
  WireReply actOnFile(RequestCall& call);
  WireReply scanBoot(RequestCall& call);
  WireReply cleanBoot(RequestCall& call);
  // folder listings and file operations
  WireReply findFirst(RequestCall& call);
  WireReply findNext(RequestCall& call);
  WireReply findClose(RequestCall& call);
  WireReply fileOperation(RequestCall& call);
};

}  // namespace vg::filterdriver

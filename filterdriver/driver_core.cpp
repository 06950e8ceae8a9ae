// Request handling of the filter driver.
#include "filterdriver/driver_core.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "filterdriver/file_actions.h"
#include "filterdriver/file_search.h"
#include "filterdriver/iot_protocol.h"
#include "filterdriver/realtime_watcher.h"
#include "filterdriver/scan_report.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/sync/named_objects.h"

namespace vg::filterdriver {
namespace {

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
  bool stopped = false;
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

std::vector<std::byte> layOutReport(const ReportFields& fields, std::uint64_t callback,
                                    std::uint64_t userValue) {
  std::vector<std::byte> record(report::kTextArea);
  std::vector<char16_t> text;
  auto addText = [&](const std::u16string& value) -> std::uint64_t {
    const std::uint64_t offset = text.size();
    text.insert(text.end(), value.begin(), value.end());
    text.push_back(0);
    return offset;
  };
  put<DWORD>(record, report::kStatus, kPumpDelivered);
  put<DWORD>(record, report::kKind, fields.kind);
  put<std::int32_t>(record, report::kReportStatus, fields.status);
  put<std::uint64_t>(record, report::kContext, fields.context);
  put<std::uint64_t>(record, report::kFileName, addText(fields.fileName));
  put<std::uint64_t>(record, report::kVirusName, addText(fields.virusName));
  put<std::uint64_t>(record, report::kNewPathName, addText(fields.newPathName));
  put<std::int32_t>(record, report::kCompressLayer, 0);
  put<BYTE>(record, report::kVirusType, fields.virusType);
  put<DWORD>(record, report::kAction, fields.action);
  put<BYTE>(record, report::kActionOk, fields.actionOk ? 1 : 0);
  put<DWORD>(record, report::kSecondAction, fields.secondAction);
  put<BYTE>(record, report::kSecondActionOk, fields.secondActionOk ? 1 : 0);
  // Offset 0 of the text area is the file name: an empty field is left 0 (no text).
  put<std::uint64_t>(record, report::kSid, fields.sid.empty() ? 0 : addText(fields.sid));
  put<std::uint64_t>(record, report::kCallback, callback);
  put<std::uint64_t>(record, report::kUserValue, userValue);
  const std::size_t textBytes = text.size() * 2;
  record.resize(report::kTextArea + textBytes);
  std::memcpy(record.data() + report::kTextArea, text.data(), textBytes);
  put<DWORD>(record, report::kLength, static_cast<DWORD>(record.size()));
  return record;
}

// "S-1-22-1-<uid>": the security identifier form of a Unix user.
std::u16string sidOfUser(std::uint32_t userId) {
  return platform::toUtf16("S-1-22-1-" + std::to_string(userId));
}

std::int32_t statusOfVerdict(const ScanVerdict& verdict) {
  switch (verdict.outcome) {
    case ScanOutcome::Clean:
      return 0;
    case ScanOutcome::Infected:
      return 1;
    case ScanOutcome::LimitExceeded:
      return limitReportStatus(verdict.limit);
    case ScanOutcome::Error:
      if (verdict.error == err::kFileNotFound || verdict.error == err::kPathNotFound)
        return kFileNotFound;
      if (verdict.error == err::kAccessDenied || verdict.error == err::kSharingViolation)
        return kFileNotOpened;
      return kFileNotRead;
  }
  return kFileNotRead;
}

std::int32_t patternErrorResult(DWORD error) {
  switch (error) {
    case err::kBadFormat:
    case err::kInvalidData:
      return kPatternDamaged;
    case err::kNotEnoughMemory:
    case err::kOutOfMemory:
      return kPatternNoMemory;
    case err::kPathNotFound:
      return kNoPatternFolder;
    default:
      return kNoPattern;
  }
}

std::u16string stringOf(std::span<const std::byte> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}

// The strings of a zero-separated list, up to its closing empty string.
std::vector<std::u16string> stringsOf(std::span<const std::byte> bytes) {
  std::vector<std::u16string> out;
  std::u16string current;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c;
    std::memcpy(&c, bytes.data() + i, 2);
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    if (current.empty()) break;
    out.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// An extension list: "*" (every file) or extensions separated by ';', ',' or blanks.
std::vector<std::string> extensionsOf(const std::u16string& list) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) out.push_back(platform::toUpper(current));
    current.clear();
  };
  for (char c : platform::toUtf8(list)) {
    if (c == ';' || c == ',' || c == ' ') {
      flush();
    } else if (!(c == '.' && current.empty())) {
      current.push_back(c);
    }
  }
  flush();
  return out;
}

bool underFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/' || root == "/");
}

ScanRequest requestOf(const ContextSettings& settings) {
  ScanRequest request;
  request.limits.archiveLayers = settings.decompressLayers;
  request.limits.maxFileSize = settings.sizeLimit == 0xFFFFFFFF ? 0 : settings.sizeLimit;
  request.limits.maxFiles = settings.countLimit;
  request.spyware = settings.spyware;
  return request;
}

ActionSettings actionsOf(const ContextSettings& settings) {
  ActionSettings actions;
  auto driverAction = [](DWORD code) {
    return code <= 4 ? static_cast<DriverAction>(code) : DriverAction::Pass;
  };
  actions.action = driverAction(settings.action[1]);
  actions.secondAction = driverAction(settings.secondAction[1]);
  actions.moveFolder = platform::toUtf8(settings.movePath);
  actions.renameExtension = platform::toUtf8(settings.renameExtension);
  if (!checkRenameExtension(actions.renameExtension))
    actions.renameExtension = kDefaultRenameExtension;
  return actions;
}

}  // namespace

struct DriverCore::State {
  explicit State(DriverOptions opts)
      : options(std::move(opts)), scanner(options.scanner), watcher(scanner, realtimeReports) {}

  DriverOptions options;
  Scanner scanner;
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
  std::vector<std::string> scanExtensions;  // empty: every file
  std::vector<std::string> excludedFolders;
  std::vector<std::string> excludedFiles;
  std::vector<std::string> excludedExtensions;
  std::map<DWORD, std::vector<std::byte>> storedLists;  // deny-write lists and other raw settings
  IotDriveTable driveTable{};
  BYTE characterEnv = 0;
  bool realtimeWanted = false;
  std::uint64_t detectionsGeneration = ~0ull;
  std::shared_ptr<const std::vector<Detection>> detections;

  std::mutex logMutex;
  std::ofstream log;

  std::atomic<bool> stopping{false};
  std::thread forwarder;

  // --- helpers (mutex held where noted) ---
  ContextSettings* settingsOf(std::uint64_t context) {  // mutex held
    if (context == 0) return &global;
    auto it = contexts.find(context);
    return it == contexts.end() ? nullptr : &it->second.settings;
  }

  Client* clientOf(const SessionKey& session) {  // mutex held
    for (auto& [cookie, client] : clients) {
      if (client.session == session) return &client;
    }
    return nullptr;
  }

  std::shared_ptr<const std::vector<Detection>> detectionList() {  // mutex held
    const auto generation = scanner.generation();
    if (!detections || detectionsGeneration != generation) {
      detections = std::make_shared<const std::vector<Detection>>(scanner.detections());
      detectionsGeneration = generation;
    }
    return detections;
  }

  // Queues a report for one client and wakes its pump (mutex held). Returns its sequence.
  std::uint64_t queueReport(Client& client, const ReportFields& fields, std::uint64_t callback,
                            std::uint64_t userValue) {
    const std::uint64_t sequence = client.nextSequence++;
    client.reports.push_back({sequence, layOutReport(fields, callback, userValue)});
    if (client.pumpEvent.valid()) (void)client.pumpEvent.set();
    return sequence;
  }

  RealtimePolicy realtimePolicy() {  // mutex held
    RealtimePolicy policy;
    policy.request = requestOf(global);
    policy.actions = actionsOf(global);
    policy.selects = [scan = scanExtensions, folders = excludedFolders, files = excludedFiles,
                      excluded = excludedExtensions](const std::filesystem::path& file) {
      const std::string& path = file.native();
      for (const auto& folder : folders) {
        if (underFolder(path, folder)) return false;
      }
      if (std::find(files.begin(), files.end(), path) != files.end()) return false;
      std::string extension = file.extension().string();
      if (!extension.empty()) extension = platform::toUpper(extension.substr(1));
      if (!excluded.empty() &&
          std::find(excluded.begin(), excluded.end(), extension) != excluded.end()) {
        return false;
      }
      if (scan.empty()) return true;
      return std::find(scan.begin(), scan.end(), extension) != scan.end();
    };
    return policy;
  }

  void realtimeChanged() {  // mutex held
    if (watcher.running()) watcher.updatePolicy(realtimePolicy());
  }

  Status startRealtime() {  // mutex held
    if (watcher.running()) return {};
    RealtimeSettings settings;
    settings.folders = options.watchFolders;
    settings.wholeFileSystem = options.wholeFileSystem;
    settings.workers = options.realtimeWorkers;
    settings.scanOnOpen = (scanDirection & 1) != 0;
    settings.scanAfterWrite = (scanDirection & 2) != 0;
    const RealtimePolicy policy = realtimePolicy();
    settings.request = policy.request;
    settings.actions = policy.actions;
    settings.selects = policy.selects;
    return watcher.start(settings);
  }

  void record(const WireRequest& request, const WireReply& reply) {
    if (!log.is_open()) return;
    const DWORD function = iotFunctionOf(request.code);
    std::string line = platform::formatNarrow("fn=0x%X", function);
    const InputForm form = requestForm(function);
    if (form != InputForm::Raw && request.input.size() >= 8) {
      const std::size_t count = request.input.size() / 8;
      const auto pointers = requestPointers(function, {});
      for (std::size_t i = 1; i < count; ++i) {
        const bool pointer = std::any_of(pointers.begin(), pointers.end(),
                                         [&](const PointerSlot& p) { return p.slot == i; });
        const auto value = get<std::uint64_t>(request.input, i * 8);
        if (pointer || (value == 0 && i != 2)) continue;
        // Callbacks and their values are addresses in the client: only their presence is kept.
        if ((function == 0x100 || function == 0x10D) && (i == 4 || i == 5)) {
          line += platform::formatNarrow(" s%u=set", static_cast<DWORD>(i));
          continue;
        }
        line += platform::formatNarrow(" s%u=0x%llX", static_cast<DWORD>(i),
                                       static_cast<unsigned long long>(value));
      }
      for (const auto& section : request.sections) {
        if (section.kind == PointerKind::StringIn) {
          line += platform::formatNarrow(" s%u=\"%s\"", section.slot,
                                         platform::toUtf8(stringOf(section.data)));
        } else if (section.kind == PointerKind::AnsiIn) {
          std::string text(reinterpret_cast<const char*>(section.data.data()), section.data.size());
          line += platform::formatNarrow(" s%u=\"%s\"", section.slot, text.c_str());
        } else {
          line += platform::formatNarrow(" s%u=<%u bytes>", section.slot, section.length);
        }
      }
    } else if (!request.input.empty()) {
      const auto strings = stringsOf(request.input);
      static const std::set<DWORD> kBinaryInput = {0x10A, 0x10B, 0x127, 0x16C, 0x192,
                                                   0x196, 0x198, 0x1B5, 0x1B7, 0x1CD};
      const bool text =
          request.input.size() % 2 == 0 && !strings.empty() && !kBinaryInput.count(function);
      if (text) {
        std::string joined;
        for (const auto& s : strings) joined += (joined.empty() ? "" : "|") + platform::toUtf8(s);
        line += platform::formatNarrow(" in=\"%s\"", joined);
      } else {
        line += platform::formatNarrow(" in=<%u bytes>", static_cast<DWORD>(request.input.size()));
      }
    }
    const auto result =
        reply.output.size() >= 4 && form != InputForm::Raw ? get<std::int32_t>(reply.output, 0) : 0;
    line += platform::formatNarrow(" -> %d",
                                   reply.error ? -static_cast<std::int32_t>(reply.error) : result);
    std::lock_guard lock(logMutex);
    log << line << '\n';
    log.flush();
  }

  void forwardRealtimeReports() {
    while (!stopping) {
      auto report = realtimeReports.pop(kInfinite);
      if (!report) continue;
      ReportFields fields;
      fields.status = statusOfVerdict(report->verdict);
      fields.fileName = platform::toUtf16(report->file.native());
      if (!report->verdict.names.empty())
        fields.virusName = platform::toUtf16(report->verdict.names.front());
      fields.virusType = report->verdict.infected() ? (report->verdict.spyware ? 2 : 1) : 0;
      fields.action = static_cast<DWORD>(report->action.action);
      fields.actionOk = report->action.actionOk;
      fields.secondAction = static_cast<DWORD>(report->action.secondAction);
      fields.secondActionOk = report->action.secondActionOk;
      fields.newPathName = platform::toUtf16(report->action.newPath.native());
      fields.sid = sidOfUser(report->userId);
      std::lock_guard lock(mutex);
      for (auto& [cookie, client] : clients) {
        queueReport(client, fields, client.callback, client.userValue);
      }
    }
  }

  // Waits until the client's pump has handed the report on (bounded).
  void waitDispatched(std::unique_lock<std::mutex>& lock, std::uint64_t cookie,
                      std::uint64_t sequence) {
    platform::clock().waitFor(lock, dispatchedChanged, kWaitDispatchMs, [&] {
      auto it = clients.find(cookie);
      return it == clients.end() || it->second.dispatched >= sequence;
    });
  }

  void endClient(std::map<std::uint64_t, Client>::iterator it) {  // mutex held
    clients.erase(it);
    dispatchedChanged.notify_all();
    if (clients.empty() && watcher.running()) watcher.stop();
  }

  WireReply handle(const SessionKey& session, const WireRequest& request);
};

DriverCore::DriverCore(DriverOptions options)
    : m_state(std::make_unique<State>(std::move(options))) {
  if (!m_state->options.requestLog.empty()) {
    m_state->log.open(m_state->options.requestLog, std::ios::app);
  }
  m_state->forwarder = std::thread([state = m_state.get()] { state->forwardRealtimeReports(); });
}

DriverCore::~DriverCore() {
  m_state->watcher.stop();
  m_state->stopping = true;
  m_state->realtimeReports.close();
  m_state->forwarder.join();
}

const Scanner& DriverCore::scanner() const {
  return m_state->scanner;
}

bool DriverCore::realtimeRunning() const {
  return m_state->watcher.running();
}

RealtimeWatcher& DriverCore::watcher() {
  return m_state->watcher;
}

void DriverCore::endSession(const SessionKey& session) {
  auto& s = *m_state;
  std::lock_guard lock(s.mutex);
  for (auto it = s.contexts.begin(); it != s.contexts.end();) {
    it = it->second.session == session ? s.contexts.erase(it) : std::next(it);
  }
  std::erase_if(s.searches, [&](const auto& entry) { return entry.second.session == session; });
  for (auto it = s.clients.begin(); it != s.clients.end(); ++it) {
    if (it->second.session == session) {
      s.endClient(it);
      break;
    }
  }
}

WireReply DriverCore::handle(const SessionKey& session, const WireRequest& request) {
  WireReply reply = m_state->handle(session, request);
  if (iotFunctionOf(request.code) != 0x10B) m_state->record(request, reply);
  return reply;
}

WireReply DriverCore::State::handle(const SessionKey& session, const WireRequest& request) {
  WireReply reply;
  const DWORD function = iotFunctionOf(request.code);
  if ((request.code & 0xFFFFC003u) != (iotControlCode(0) & 0xFFFFC003u)) {
    reply.error = err::kInvalidFunction;
    return reply;
  }
  const InputForm form = requestForm(function);
  // The block (request and answer) of block requests.
  std::vector<std::uint64_t> slots;
  if (form != InputForm::Raw) {
    slots.assign(form == InputForm::InitBlock ? 11 : 9, 0);
    std::memcpy(slots.data(), request.input.data(),
                std::min(request.input.size(), slots.size() * 8));
  }
  auto slot32 = [&](std::size_t i) { return static_cast<DWORD>(slots[i]); };
  auto section = [&](std::uint32_t slot) -> const WireSection* {
    for (const auto& s : request.sections) {
      if (s.slot == slot) return &s;
    }
    return nullptr;
  };
  auto text = [&](std::uint32_t slot) -> std::optional<std::u16string> {
    const WireSection* s = section(slot);
    if (!s) return std::nullopt;
    return stringOf(s->data);
  };
  auto outSection = [&](std::uint32_t slot, std::span<const std::byte> bytes) {
    const WireSection* s = section(slot);
    if (!s) return;
    WireSection out;
    out.slot = slot;
    out.kind = s->kind;
    out.length = s->length;
    out.data.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), s->length));
    reply.sections.push_back(std::move(out));
  };
  auto finishBlock = [&](std::int64_t result) {
    slots[0] =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(result)));
    const std::size_t bytes = std::min<std::size_t>(slots.size() * 8, request.outputLength);
    reply.output.resize(bytes);
    std::memcpy(reply.output.data(), slots.data(), bytes);
    reply.bytesReturned = static_cast<std::uint32_t>(bytes);
    return reply;
  };
  auto finishRaw = [&](std::span<const std::byte> bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), request.outputLength);
    reply.output.assign(bytes.begin(), bytes.begin() + n);
    reply.bytesReturned = static_cast<std::uint32_t>(n);
    return reply;
  };
  auto emptyBlock = [&](std::int32_t result) {
    std::uint64_t block[9] = {static_cast<std::uint32_t>(result)};
    return finishRaw(std::as_bytes(std::span(block)));
  };
  auto failRequest = [&](DWORD error) {
    reply.error = error;
    return reply;
  };
  // The context a raw get-value request names (4 or 8 bytes).
  auto rawContext = [&]() -> std::uint64_t {
    if (request.input.size() >= 8) return get<std::uint64_t>(request.input, 0);
    return get<std::uint32_t>(request.input, 0);
  };

  std::unique_lock lock(mutex);
  switch (function) {
    // --- channel ---
    case 0x100: {
      const auto folder = text(7);
      if (!folder || folder->empty()) return finishBlock(kNoPatternFolder);
      const std::filesystem::path path = platform::toUtf8(*folder);
      if (!scanner.loaded() || path != patternFolder) {
        lock.unlock();
        Status loaded = scanner.loaded() ? Status{} : scanner.loadPatternFolder(path);
        lock.lock();
        if (!loaded) return finishBlock(patternErrorResult(loaded.code()));
        if (patternFolder.empty()) patternFolder = path;
      }
      if (Client* old = clientOf(session)) {
        for (auto it = clients.begin(); it != clients.end(); ++it) {
          if (&it->second == old) {
            clients.erase(it);
            break;
          }
        }
      }
      Client client;
      client.session = session;
      client.cookie = nextCookie++;
      client.callback = slots[4];
      client.userValue = slots[5];
      if (auto name = text(9)) {
        auto event = platform::NamedEvent::open(platform::toUtf8(*name));
        if (event) client.pumpEvent = std::move(*event);
      }
      if (auto name = text(10)) {
        auto event = platform::NamedEvent::open(platform::toUtf8(*name));
        if (event) client.driveEvent = std::move(*event);
      }
      if (!client.pumpEvent.valid()) return finishBlock(kInvalidArgument);
      slots[2] = client.cookie;
      slots[3] = 0;
      clients.emplace(client.cookie, std::move(client));
      return finishBlock(kResultOk);
    }
    case 0x101: {
      for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->second.session == session) {
          endClient(it);
          break;
        }
      }
      return emptyBlock(kResultOk);
    }
    case 0x10B: {
      const std::uint64_t cookie = rawContext();
      std::vector<std::byte> out(
          std::max<std::size_t>(8, std::min<std::size_t>(request.outputLength, 8)));
      auto it = clients.find(cookie);
      if (it == clients.end() || request.outputLength < 8)
        return failRequest(err::kInvalidParameter);
      Client& client = it->second;
      // Every record handed out before this request has reached the client's queues.
      client.dispatched = client.handedOut;
      dispatchedChanged.notify_all();
      if (client.reports.empty()) {
        put<DWORD>(out, report::kStatus, kPumpNothing);
        return finishRaw(out);
      }
      const auto& record = client.reports.front().record;
      if (record.size() > request.outputLength) {
        put<DWORD>(out, report::kStatus, kPumpTooSmall);
        put<DWORD>(out, report::kLength, static_cast<DWORD>(record.size()));
        return finishRaw(out);
      }
      client.handedOut = client.reports.front().sequence;
      std::vector<std::byte> delivered = record;
      client.reports.pop_front();
      return finishRaw(delivered);
    }
    case 0x10A: {
      if (request.input.size() != sizeof(IotDriveTable)) return failRequest(err::kInvalidParameter);
      std::memcpy(&driveTable, request.input.data(), sizeof(driveTable));
      return emptyBlock(kResultOk);
    }
    case 0x175: {
      std::vector<char16_t> name(kErrorFileNameChars, 0);
      platform::copyToField(std::span(name), platform::toUtf16(scanner.errorFileName().native()));
      return finishRaw(std::as_bytes(std::span(name)));
    }
    case 0x136: {
      const auto file = text(7);
      if (!file || file->empty()) return finishBlock(kInvalidArgument);
      lock.unlock();
      const Status loaded = scanner.loadPatternFile(platform::toUtf8(*file));
      if (loaded) watcher.clearCache();
      lock.lock();
      return finishBlock(loaded ? kResultOk : patternErrorResult(loaded.code()));
    }

    // --- contexts ---
    case 0x10D: {
      const std::uint64_t handle = nextContext++;
      Context context;
      context.session = session;
      context.callback = slots[4];
      context.userValue = slots[5];
      contexts.emplace(handle, std::move(context));
      slots[2] = handle;
      return finishBlock(kResultOk);
    }
    case 0x10E: {
      auto it = contexts.find(slots[2]);
      if (it == contexts.end()) return finishBlock(kInvalidArgument);
      contexts.erase(it);
      return finishBlock(kResultOk);
    }
    case 0x123: {
      auto it = contexts.find(slots[2]);
      if (it == contexts.end()) return finishBlock(kInvalidArgument);
      it->second.stopped = true;
      return finishBlock(kResultOk);
    }

    // --- real time ---
    case 0x102:
      scanDirection = slot32(3);
      return finishBlock(kResultOk);
    case 0x104: {
      // The block is not read: a refusal fails the request itself.
      if (!scanner.loaded()) return failRequest(err::kNotReady);
      if (options.watchFolders.empty()) return failRequest(err::kPathNotFound);
      realtimeWanted = true;
      const Status started = startRealtime();
      if (!started) {
        platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                              "real-time start failed: %u", started.code());
        return failRequest(started.code());
      }
      return emptyBlock(kResultOk);
    }
    case 0x105:
      realtimeWanted = false;
      lock.unlock();
      watcher.stop();
      return emptyBlock(kResultOk);
    case 0x103:
    case 0x16E: {
      const auto list = extensionsOf(stringOf(request.input));
      auto& target = function == 0x103 ? scanExtensions : excludedExtensions;
      target = list;
      if (function == 0x103 && std::find(list.begin(), list.end(), "*") != list.end())
        target.clear();
      realtimeChanged();
      return emptyBlock(kResultOk);
    }
    case 0x106:
    case 0x107: {
      // Long form, short form, …: the long forms count.
      const auto strings = stringsOf(request.input);
      std::vector<std::string> paths;
      for (std::size_t i = 0; i < strings.size(); i += 2)
        paths.push_back(platform::toUtf8(strings[i]));
      (function == 0x106 ? excludedFolders : excludedFiles) = std::move(paths);
      realtimeChanged();
      return finishRaw({});
    }
    case 0x108:
    case 0x109:
    case 0x163:
    case 0x166:
    case 0x167:
    case 0x168:
    case 0x169:
    case 0x16A:
    case 0x16B:
    case 0x16F:
    case 0x191:
    case 0x1BA:
    case 0x1C0:
    case 0x810:
    case 0x811:
    case 0x812:
      // Deny-write lists and paths: kept, not enforced (the kernel gives no write permission
      // event).
      storedLists[function] = request.input;
      return form == InputForm::Raw && request.outputLength >= 4 ? emptyBlock(kResultOk)
                                                                 : finishRaw({});

    // --- settings of a context (0: real time) ---
    case 0x110:
    case 0x111: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings || slot32(1) >= kDriverActionTargets) return finishBlock(kInvalidArgument);
      (function == 0x110 ? settings->action : settings->secondAction)[slot32(1)] = slot32(3);
      if (slots[2] == 0) realtimeChanged();
      return finishBlock(kResultOk);
    }
    case 0x112:
    case 0x113:
    case 0x150:
    case 0x11F:
    case 0x114:
    case 0x115: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      const std::u16string value = text(7).value_or(u"");
      switch (function) {
        case 0x112:
          settings->movePath = value;
          break;
        case 0x113:
          settings->secondMovePath = value;
          break;
        case 0x150:
          settings->backupPath = value;
          break;
        case 0x11F:
          settings->tempFolder = value;
          break;
        case 0x114:
          settings->renameExtension = value;
          break;
        default:
          settings->secondRenameExtension = value;
          break;
      }
      if (slots[2] == 0) realtimeChanged();
      return finishBlock(kResultOk);
    }
    case 0x11E: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      if (slot32(3) > 6) return finishBlock(kLayersTooMany);
      settings->decompressLayers = slot32(3);
      if (slots[2] == 0) realtimeChanged();
      return finishBlock(kResultOk);
    }
    case 0x11D:
    case 0x126:
    case 0x1B4:
    case 0x1B6:
    case 0x1C1: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      switch (function) {
        case 0x11D:
          settings->backup = (slots[3] & 0xFF) != 0;
          break;
        case 0x126:
          settings->sizeLimit = slot32(3);
          break;
        case 0x1B4:
          settings->countLimit = slot32(3);
          break;
        case 0x1B6:
          settings->ratioLimit = slot32(3);
          break;
        default:
          settings->spyware = (slots[3] & 0xFF) != 0;
          break;
      }
      if (slots[2] == 0) realtimeChanged();
      return finishBlock(kResultOk);
    }
    case 0x127:
    case 0x1B5:
    case 0x1B7:
    case 0x192:
    case 0x196:
    case 0x198:
    case 0x1CD: {
      ContextSettings* settings = settingsOf(rawContext());
      if (!settings) return failRequest(err::kInvalidParameter);
      DWORD value = 0;
      switch (function) {
        case 0x127:
          value = settings->sizeLimit;
          break;
        case 0x1B5:
          value = settings->countLimit;
          break;
        case 0x1B7:
          value = settings->ratioLimit;
          break;
        default:
          value = static_cast<DWORD>(settings->values[function + 1]);
          break;
      }
      return finishRaw(std::as_bytes(std::span(&value, 1)));
    }
    case 0x1C2:
    case 0x1B1:
    case 0x1B3:
    case 0x1B9:
    case 0x194:
    case 0x1A0:
    case 0x1A8:
    case 0x1BF:
    case 0x171: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      static const std::map<DWORD, DWORD> kSetterOf = {
          {0x1B1, 0x1B0}, {0x1B3, 0x1B2}, {0x1B9, 0x1B8}, {0x194, 0x195},
          {0x1A0, 0x1A1}, {0x1A8, 0x1A9}, {0x1BF, 0x1BE}, {0x171, 0x170}};
      slots[1] = function == 0x1C2 ? (settings->spyware ? 1 : 0)
                                   : (settings->values[kSetterOf.at(function)] & 0xFF);
      return finishBlock(kResultOk);
    }
    case 0x116:
    case 0x117:
    case 0x118:
    case 0x119:
    case 0x11A:
    case 0x11B:
    case 0x11C:
    case 0x161:
    case 0x193:
    case 0x195:
    case 0x197:
    case 0x199:
    case 0x1A1:
    case 0x1A9:
    case 0x1AB:
    case 0x1B0:
    case 0x1B2:
    case 0x1B8:
    case 0x1BE:
    case 0x1CC:
    case 0x1D3:
    case 0x1D5:
    case 0x1D6:
    case 0x1D7: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      settings->values[function] = slots[3];
      return finishBlock(kResultOk);
    }
    case 0x170:
    case 0x190: {
      ContextSettings* settings = function == 0x190 ? &global : settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      settings->values[function] = slots[1] & 0xFF;
      return finishBlock(kResultOk);
    }
    case 0x160:
      characterEnv = static_cast<BYTE>(slots[1]);
      return finishBlock(kResultOk);
    case 0x164: {
      ContextSettings* settings = settingsOf(slots[2]);
      if (!settings) return finishBlock(kInvalidArgument);
      const auto list = detectionList();
      if (slot32(3) >= list->size()) return finishBlock(kInvalidArgument);
      if (slots[1] & 0xFF) {
        settings->disabledSignatures.erase(slot32(3));
      } else {
        settings->disabledSignatures.insert(slot32(3));
      }
      return finishBlock(kResultOk);
    }
    case 0x17A: {
      const auto list = detectionList();
      const auto name = text(6);
      if (name && !name->empty()) {
        const std::string wanted = platform::toUtf8(*name);
        for (std::size_t i = 0; i < list->size(); ++i) {
          if (platform::equalsNoCase((*list)[i].name, wanted)) {
            slots[3] = i;
            return finishBlock(kResultOk);
          }
        }
        return finishBlock(kInvalidArgument);
      }
      if (slot32(1) >= list->size()) return finishBlock(kInvalidArgument);
      slots[3] = slot32(1);
      return finishBlock(kResultOk);
    }

    // --- pattern and detections ---
    case 0x130:
    case 0x1BB: {
      const auto virus = scanner.virusPattern();
      const auto spyware = scanner.spywarePattern();
      const DWORD count = static_cast<DWORD>(detectionList()->size());
      if (!virus) return finishBlock(kNoPattern);
      if (function == 0x130) {
        IotPatternInfo info{};
        info.patternNumber = static_cast<WORD>(std::min<DWORD>(virus->number, 0xFFFF));
        info.version = virus->version;
        info.spywareVersion = spyware ? spyware->version : 0;
        info.detectionCount = count;
        platform::copyToField(std::span(info.patternFile),
                              platform::toUtf16(virus->file.filename().native()));
        outSection(7, std::as_bytes(std::span(&info, 1)));
      } else {
        IotPatternInfoEx info{virus->number, spyware ? spyware->version : 0, count, virus->version,
                              static_cast<DWORD>(scanner.generation())};
        outSection(7, std::as_bytes(std::span(&info, 1)));
      }
      return finishBlock(kResultOk);
    }
    case 0x131: {
      const DWORD none = 0;
      outSection(7, std::as_bytes(std::span(&none, 1)));
      return finishBlock(0);
    }
    case 0x134:
    case 0x135: {
      auto it = contexts.find(slots[2]);
      if (it == contexts.end()) return finishBlock(kInvalidArgument);
      const auto list = detectionList();
      if (function == 0x134) it->second.nextDetection = 0;
      const std::size_t index = it->second.nextDetection;
      if (index >= list->size()) return finishBlock(kNoPattern);
      IotDetectableVirus entry{};
      entry.index = static_cast<DWORD>(index);
      entry.type = (*list)[index].spyware ? 2 : 1;
      platform::copyToField(std::span(entry.name), (*list)[index].name);
      it->second.nextDetection = index + 1;
      outSection(7, std::as_bytes(std::span(&entry, 1)));
      return finishBlock(kResultOk);
    }
    case 0x1CA: {
      const WireSection* name = section(6);
      if (!name) return finishBlock(kInvalidArgument);
      const std::string detection(
          reinterpret_cast<const char*>(name->data.data()),
          strnlen(reinterpret_cast<const char*>(name->data.data()), name->data.size()));
      if (slot32(3) == kQueryDetectionType) {
        char type[kDetectionTypeBufferSize] = {};
        platform::copyToField(std::span(type),
                              std::string_view(scanner.isSpyware(detection) ? "Spyware" : "Virus"));
        outSection(7, std::as_bytes(std::span(type)));
        return finishBlock(kResultOk);
      }
      if (slot32(3) == kQueryMinorTypes) return finishBlock(0);  // no minor types known
      return finishBlock(kInvalidArgument);
    }
    case 0x187: {
      const std::u16string list = kDefaultExtensions;
      const DWORD needed = static_cast<DWORD>(list.size() + 1);
      const DWORD capacity = slot32(1);
      slots[1] = needed;
      if (capacity < needed) return finishBlock(kBufferTooSmall);
      std::vector<char16_t> out(list.begin(), list.end());
      out.push_back(0);
      outSection(6, std::as_bytes(std::span(out)));
      return finishBlock(kResultOk);
    }

    // --- scans and actions ---
    case 0x122:
    case 0x1A6: {
      const auto file = text(7);
      if (!file || file->empty()) return finishBlock(kInvalidArgument);
      const std::uint64_t handle = slots[2];
      ContextSettings* settings = settingsOf(handle);
      if (!settings) return finishBlock(kInvalidArgument);
      Context* context = handle ? &contexts.at(handle) : nullptr;
      if (context && context->stopped) return finishBlock(kResultOk);
      if (!scanner.loaded()) return finishBlock(kNoPattern);
      const ScanRequest scanRequest = requestOf(*settings);
      const ActionSettings actions = actionsOf(*settings);
      const std::set<DWORD> disabled = settings->disabledSignatures;
      lock.unlock();
      const std::filesystem::path path = platform::toUtf8(*file);
      ScanVerdict verdict = scanner.scanFile(path, scanRequest);
      if (verdict.infected() && !disabled.empty()) {
        const auto list = [&] {
          std::lock_guard relock(mutex);
          return detectionList();
        }();
        std::erase_if(verdict.names, [&](const std::string& n) {
          for (DWORD index : disabled) {
            if (index < list->size() && (*list)[index].name == n) return true;
          }
          return false;
        });
        if (verdict.names.empty()) verdict.outcome = ScanOutcome::Clean;
      }
      ActionResult action;
      if (verdict.infected()) action = actOnInfectedFile(path, actions);
      lock.lock();
      if (verdict.outcome == ScanOutcome::Clean) return finishBlock(0);
      ReportFields fields;
      fields.status = statusOfVerdict(verdict);
      fields.context = handle;
      fields.fileName = *file;
      if (!verdict.names.empty()) fields.virusName = platform::toUtf16(verdict.names.front());
      fields.virusType = verdict.infected() ? (verdict.spyware ? 2 : 1) : 0;
      fields.action = static_cast<DWORD>(action.action);
      fields.actionOk = action.actionOk;
      fields.secondAction = static_cast<DWORD>(action.secondAction);
      fields.secondActionOk = action.secondActionOk;
      fields.newPathName = platform::toUtf16(action.newPath.native());
      fields.sid = sidOfUser(0);
      Client* client = clientOf(context ? context->session : session);
      auto stillThere = handle ? contexts.find(handle) : contexts.end();
      if (client && (!handle || stillThere != contexts.end())) {
        const std::uint64_t callback = handle ? stillThere->second.callback : client->callback;
        const std::uint64_t userValue = handle ? stillThere->second.userValue : client->userValue;
        const std::uint64_t cookie = client->cookie;
        const std::uint64_t sequence = queueReport(*client, fields, callback, userValue);
        waitDispatched(lock, cookie, sequence);
      }
      return finishBlock(verdict.infected() ? 1 : 0);
    }
    case 0x121:
    case 0x1A7: {
      const auto file = text(7);
      ContextSettings* settings = settingsOf(slots[2]);
      if (!file || file->empty() || !settings || slot32(3) < 1 || slot32(3) > 4) {
        return finishBlock(0);
      }
      const ActionSettings actions = actionsOf(*settings);
      lock.unlock();
      const auto moved =
          takeAction(platform::toUtf8(*file), static_cast<DriverAction>(slot32(3)), actions);
      lock.lock();
      return finishBlock(moved ? 1 : 0);
    }
    case 0x140:
      return finishBlock(0);  // no boot sectors to scan here
    case 0x142:
      return finishBlock(kInvalidArgument);
    // --- folder listings ---
    case 0x159: {
      const auto pattern = text(7);
      if (!pattern || pattern->empty() || !section(6)) return finishBlock(kInvalidArgument);
      const auto held = std::count_if(searches.begin(), searches.end(), [&](const auto& entry) {
        return entry.second.session == session;
      });
      if (static_cast<std::size_t>(held) >= kMaxSearchesPerSession)
        return finishBlock(kPatternNoMemory);
      lock.unlock();
      IotFindRecord record{};
      auto listing = FileSearch::open(*pattern, record);
      lock.lock();
      if (!listing) return finishBlock(kFileNotFound);
      const std::uint64_t handle = nextSearch++;
      searches[handle] = Search{session, std::make_shared<std::mutex>(), std::move(*listing)};
      slots[2] = handle;
      outSection(6, std::as_bytes(std::span(&record, 1)));
      return finishBlock(kResultOk);
    }
    case 0x15A: {
      auto it = searches.find(slots[2]);
      if (it == searches.end() || it->second.session != session || !section(6)) {
        return finishBlock(kInvalidArgument);
      }
      const Search search = it->second;  // keeps the listing alive while the lock is released
      lock.unlock();
      IotFindRecord record{};
      Status found;
      {
        std::lock_guard one(*search.mutex);
        found = search.listing->next(record);
      }
      lock.lock();
      if (!found) return finishBlock(kFileNotFound);
      outSection(6, std::as_bytes(std::span(&record, 1)));
      return finishBlock(kResultOk);
    }
    case 0x15B: {
      auto it = searches.find(slots[2]);
      if (it == searches.end() || it->second.session != session)
        return finishBlock(kInvalidArgument);
      searches.erase(it);
      return finishBlock(kResultOk);
    }
    case 0x180:
    case 0x181:
    case 0x182: {
      const auto first = text(6);
      const auto second = text(7);
      if (!first || !second || first->empty()) return finishBlock(kInvalidArgument);
      lock.unlock();
      std::error_code ec;
      const std::filesystem::path from = platform::toUtf8(*first);
      if (function == 0x180) {
        std::filesystem::rename(from, platform::toUtf8(*second), ec);
      } else if (function == 0x181) {
        std::filesystem::copy_file(from, platform::toUtf8(*second),
                                   std::filesystem::copy_options::overwrite_existing, ec);
      } else if (!std::filesystem::remove(from, ec) && !ec) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
      }
      lock.lock();
      if (!ec) return finishBlock(kResultOk);
      return finishBlock(ec == std::errc::no_such_file_or_directory ? kFileNotFound
                                                                    : kFileNotOpened);
    }
    default:
      return failRequest(err::kInvalidFunction);
  }
}

}  // namespace vg::filterdriver

// Request handling of the filter driver: its state, the report pumps and the dispatch of requests
// to their handlers (driver_requests.cpp).
#include "filterdriver/driver_core.h"

#include <algorithm>
#include <array>

#include "filterdriver/detail/driver_state.h"
#include "filterdriver/file_actions.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::filterdriver {
namespace detail {
namespace {

// The text area is gathered apart from the fixed fields and appended at the end. Text fields hold
// offsets counted in UTF-16 units from kTextArea, not bytes: with file name "ab" and no virus
// name, the file name is at 0, the virus name at 3 and the new path at 4, as each string takes its
// terminator along.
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
  // The record grows before its data pointer is taken, since the resize may move it. The text is
  // not empty here: the three names add at least their terminators.
  record.resize(report::kTextArea + textBytes);
  std::memcpy(record.data() + report::kTextArea, text.data(), textBytes);
  // The length goes in last, when the text has given the record its final size.
  put<DWORD>(record, report::kLength, static_cast<DWORD>(record.size()));
  return record;
}

}  // namespace

// Uses the SID form that Samba gives Unix users: user 1000 becomes S-1-22-1-1000.
std::u16string sidOfUser(std::uint32_t userId) {
  return platform::toUtf16("S-1-22-1-" + std::to_string(userId));
}

// Folds a scan outcome into the one status number a report carries. An error that is neither a
// missing file nor a refused open counts as a file that could not be read, and so does an outcome
// outside the enum.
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

// Meant for a load that has failed: a code not listed, 0 included, comes back as kNoPattern.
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

// Copies instead of casting, because the bytes need not be aligned for char16_t. An odd last byte
// is dropped, the text ends at its first null, and text without a null is taken whole.
std::u16string stringOf(std::span<const std::byte> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}

// An empty string ends the list, so a, null, b, null, null gives "a" and "b", and a leading null
// gives no strings. A last string that lacks its terminator is still kept.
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
    // The move leaves the string in an unspecified state, so it is cleared before the next one is
    // gathered.
    current.clear();
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// A size limit of 0xFFFFFFFF is handed to the scanner as 0; other values pass unchanged.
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
  // Codes above 4 become Pass, so a number from a client is not cast to an action the enum lacks.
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
// Block requests get a fixed number of 64-bit slots, whatever the input length: 40 bytes fill
// slots 0 to 4 of nine and leave the rest 0, and surplus input is cut off. Handlers can thus index
// the slots without checking the length. A raw request gets no slots. The mutex is taken last, so
// the copy runs outside it, and the lock then belongs to the call object.
RequestCall::RequestCall(const SessionKey& session, const WireRequest& request, std::mutex& mutex)
    : session(session),
      request(request),
      function(iotFunctionOf(request.code)),
      form(requestForm(function)) {
  if (form != InputForm::Raw) {
    slots.assign(form == InputForm::InitBlock ? 11 : 9, 0);
    std::memcpy(slots.data(), request.input.data(),
                std::min(request.input.size(), slots.size() * 8));
  }
  lock = std::unique_lock(mutex);
}

const WireSection* RequestCall::section(std::uint32_t slot) const {
  for (const auto& s : request.sections) {
    if (s.slot == slot) return &s;
  }
  return nullptr;
}

// Tells a pointer that was not given (no value) from one to an empty string.
std::optional<std::u16string> RequestCall::text(std::uint32_t slot) const {
  const WireSection* s = section(slot);
  if (!s) return std::nullopt;
  return stringOf(s->data);
}

// Accepts a context in either width: eight bytes or more are read as 64 bits, shorter input as 32
// bits and widened.
std::uint64_t RequestCall::rawContext() const {
  if (request.input.size() >= 8) return get<std::uint64_t>(request.input, 0);
  return get<std::uint32_t>(request.input, 0);
}

// Answers only a slot for which the request brought a section; otherwise the bytes are dropped.
// They are cut to the caller's buffer, so 40 bytes for a 32-byte buffer send 32.
void RequestCall::outSection(std::uint32_t slot, std::span<const std::byte> bytes) {
  const WireSection* s = section(slot);
  if (!s) return;
  WireSection out;
  out.slot = slot;
  out.kind = s->kind;
  out.length = s->length;
  out.data.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), s->length));
  m_reply.sections.push_back(std::move(out));
}

// For block requests only, as it writes slot 0. The result is zero-extended: -1 is stored as
// 0x00000000FFFFFFFF. The other slots go back as the handler left them, cut to the caller's output
// length. The reply is moved out, so output sections must be added before this call.
WireReply RequestCall::finishBlock(std::int64_t result) {
  slots[0] =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(result)));
  const std::size_t bytes = std::min<std::size_t>(slots.size() * 8, request.outputLength);
  m_reply.output.resize(bytes);
  std::memcpy(m_reply.output.data(), slots.data(), bytes);
  m_reply.bytesReturned = static_cast<std::uint32_t>(bytes);
  return std::move(m_reply);
}

WireReply RequestCall::finishRaw(std::span<const std::byte> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), request.outputLength);
  m_reply.output.assign(bytes.begin(), bytes.begin() + n);
  m_reply.bytesReturned = static_cast<std::uint32_t>(n);
  return std::move(m_reply);
}

// Returns nine slots that are 0 except for the result, without echoing the slots of the request.
WireReply RequestCall::emptyBlock(std::int32_t result) {
  std::uint64_t block[9] = {static_cast<std::uint32_t>(result)};
  return finishRaw(std::as_bytes(std::span(block)));
}

WireReply RequestCall::failRequest(DWORD error) {
  m_reply.error = error;
  return std::move(m_reply);
}

}  // namespace detail

using namespace detail;

// Context 0 stands for the global settings. An unknown context gives null, which callers must
// check. Use the pointer only under the mutex, since endSession erases contexts.
detail::ContextSettings* DriverCore::State::settingsOf(std::uint64_t context) {
  if (context == 0) return &global;
  auto it = contexts.find(context);
  return it == contexts.end() ? nullptr : &it->second.settings;
}

detail::Client* DriverCore::State::clientOf(const SessionKey& session) {
  for (auto& [cookie, client] : clients) {
    if (client.session == session) return &client;
  }
  return nullptr;
}

// Call with the mutex held. The report is queued before the event is set, so a woken pump finds
// it. The returned sequence number is what waitDispatched waits for.
std::uint64_t DriverCore::State::queueReport(Client& client, const ReportFields& fields,
                                             std::uint64_t callback, std::uint64_t userValue) {
  const std::uint64_t sequence = client.nextSequence++;
  client.reports.push_back({sequence, layOutReport(fields, callback, userValue)});
  if (client.pumpEvent.valid()) (void)client.pumpEvent.set();
  return sequence;
}

RealtimePolicy DriverCore::State::realtimePolicy() {
  RealtimePolicy policy;
  policy.request = requestOf(global);
  policy.actions = actionsOf(global);
  // The filter holds its own copy of the selection, so it can run without the mutex. Later changes
  // reach a running watcher only through realtimeChanged.
  policy.selects = [selection = selection](const std::filesystem::path& file) {
    return selection.selects(file.native());
  };
  return policy;
}

// To be called after a change to the global settings or the selection. A stopped watcher needs
// nothing, as startRealtime builds the policy afresh.
void DriverCore::State::realtimeChanged() {
  if (watcher.running()) watcher.updatePolicy(realtimePolicy());
}

Status DriverCore::State::startRealtime() {
  if (watcher.running()) return {};
  RealtimeSettings settings;
  settings.folders = options.watchFolders;
  settings.wholeFileSystem = options.wholeFileSystem;
  settings.workers = options.realtimeWorkers;
  // Bit 0 of the direction scans on open and bit 1 after a write, so 3 does both. The direction,
  // folders and worker count are read at the start only; realtimeChanged does not pass them on.
  settings.scanOnOpen = (scanDirection & 1) != 0;
  settings.scanAfterWrite = (scanDirection & 2) != 0;
  const RealtimePolicy policy = realtimePolicy();
  settings.request = policy.request;
  settings.actions = policy.actions;
  settings.selects = policy.selects;
  return watcher.start(settings);
}

// Builds the whole line first and takes logMutex just to write it, so lines of concurrent requests
// do not mix.
void DriverCore::State::record(const WireRequest& request, const WireReply& reply) {
  if (!log.is_open()) return;
  const DWORD function = iotFunctionOf(request.code);
  std::string line = platform::formatNarrow("fn=0x%X", function);
  const InputForm form = requestForm(function);
  if (form != InputForm::Raw && request.input.size() >= 8) {
    const std::size_t count = request.input.size() / 8;
    // No slots are passed because only the slot numbers matter here, not the sizes.
    const auto pointers = requestPointers(function, {});
    // Starts at 1 because slot 0 is where the result goes, which is shown after the arrow.
    for (std::size_t i = 1; i < count; ++i) {
      const bool pointer = std::any_of(pointers.begin(), pointers.end(),
                                       [&](const PointerSlot& p) { return p.slot == i; });
      const auto value = get<std::uint64_t>(request.input, i * 8);
      // Pointer slots hold only 0 or 1 here, and their contents follow from the sections. Zero
      // slots are left out to keep the line short, except slot 2, which is shown even when 0.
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
        // The length bounds the copy, as the bytes may lack a terminator; printing through c_str
        // then stops at the first null.
        std::string text(reinterpret_cast<const char*>(section.data.data()), section.data.size());
        line += platform::formatNarrow(" s%u=\"%s\"", section.slot, text.c_str());
      } else {
        line += platform::formatNarrow(" s%u=<%u bytes>", section.slot, section.length);
      }
    }
  } else if (!request.input.empty()) {
    const auto strings = stringsOf(request.input);
    // Input is shown as text only if it has an even size, yields at least one string and is not
    // marked binary in the request table.
    const bool text =
        request.input.size() % 2 == 0 && !strings.empty() && !describeRequest(function).binaryInput;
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
  // A failed request shows its error negated, so error 5 reads "-> -5", just like a block result
  // of -5. A raw request that succeeded shows 0.
  line += platform::formatNarrow(" -> %d",
                                 reply.error ? -static_cast<std::int32_t>(reply.error) : result);
  std::lock_guard lock(logMutex);
  log << line << '\n';
  log.flush();
}

// Body of the forwarder thread. The pop blocks until a report arrives or the queue is closed; an
// empty result leads back to the test of stopping, which ends the loop.
void DriverCore::State::forwardRealtimeReports() {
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
    // The fields are converted before the lock is taken, and it is released before the next pop
    // blocks. Each client gets its own record with its own callback; with no clients the report is
    // dropped.
    std::lock_guard lock(mutex);
    for (auto& [cookie, client] : clients) {
      queueReport(client, fields, client.callback, client.userValue);
    }
  }
}

// The client is looked up by cookie at every check because it may end during the wait. The wait is
// over when its dispatched number reaches the sequence, when it is gone or when the time runs out;
// the caller is not told which.
void DriverCore::State::waitDispatched(std::unique_lock<std::mutex>& lock, std::uint64_t cookie,
                                       std::uint64_t sequence) {
  platform::clock().waitFor(lock, dispatchedChanged, kWaitDispatchMs, [&] {
    auto it = clients.find(cookie);
    return it == clients.end() || it->second.dispatched >= sequence;
  });
}

// Call with the mutex held; the iterator is invalid afterwards. The notification lets
// waitDispatched see that the client is gone, and the last client to leave stops the watcher.
void DriverCore::State::endClient(std::map<std::uint64_t, Client>::iterator it) {
  clients.erase(it);
  dispatchedChanged.notify_all();
  if (clients.empty() && watcher.running()) watcher.stop();
}

DriverCore::DriverCore(DriverOptions options)
    : m_state(std::make_unique<State>(std::move(options))) {
  if (!m_state->options.requestLog.empty()) {
    m_state->log.open(m_state->options.requestLog, std::ios::app);
  }
  // The thread starts last, when the state is complete. It holds a plain pointer to the state, so
  // the destructor must join it before the state goes.
  m_state->forwarder = std::thread([state = m_state.get()] { state->forwardRealtimeReports(); });
}

// The order matters: the watcher stops first, and stopping is set before the queue closes, so that
// the forwarder, woken by the close, sees the flag and leaves its loop instead of popping again.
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

bool DriverCore::selectsForRealtime(std::string_view path) const {
  std::lock_guard lock(m_state->mutex);
  return m_state->selection.selects(path);
}

RealtimeWatcher& DriverCore::watcher() {
  return m_state->watcher;
}

ManualScanCache::Counts DriverCore::manualScanCounts() const {
  return m_state->manualScans.counts();
}

// Removes what the session owns under one lock, so no request sees it half gone.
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
      // endClient has erased the entry, so the iterator must not be advanced. Only the first
      // client of the session is ended, the same one clientOf finds.
      break;
    }
  }
}

WireReply DriverCore::handle(const SessionKey& session, const WireRequest& request) {
  WireReply reply = m_state->handle(session, request);
  // By now the call object is gone and the state mutex free, so writing the log does not hold up
  // other requests. Function 0x10B leaves no log line.
  if (iotFunctionOf(request.code) != 0x10B) m_state->record(request, reply);
  return reply;
}

WireReply DriverCore::State::handle(const SessionKey& session, const WireRequest& request) {
  // The mask leaves out bits 2 to 13, which hold the function number, so everything else in the
  // code must match this device's control codes.
  if ((request.code & 0xFFFFC003u) != (iotControlCode(0) & 0xFFFFC003u)) {
    WireReply reply;
    reply.error = err::kInvalidFunction;
    return reply;
  }
  const Handler handler = handlerOf(iotFunctionOf(request.code));
  // Handlers start with the mutex held through the call object, so requests take turns unless a
  // handler releases it, as a wait does.
  RequestCall call(session, request, mutex);
  if (!handler) return call.failRequest(err::kInvalidFunction);
  return (this->*handler)(call);
}

}  // namespace vg::filterdriver

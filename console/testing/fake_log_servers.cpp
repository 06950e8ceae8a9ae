// The fake information server's scan-server event logs.
#include "console/testing/fake_log_servers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "console/testing/relayed_request.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using namespace protocol;

// Plays the event and infection logs of several scan servers behind one fake information server.
// Tests fill each server's log through the add and set methods; the constructor then hooks a
// handler per request code into the information server, and each handler finds the addressed
// server from the target record at the front of the payload. A list is read as a search: the first
// request opens a handle, later ones continue it, and a stop request forgets it. Handlers run on
// the server's threads while tests change the logs, so both sides take m_mutex, and the private
// helpers expect it to be held already.
constexpr DWORD kInvalidHandle = 6;

template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
  // Clearing the whole field first matters when a text is replaced: "Renamed" over "Quarantined"
  // must leave no tail. Copying at most N - 1 bytes keeps the terminator, so a 4-byte field given
  // "Error" holds "Err".
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The record holds its key as one 64-bit number; this copies it into the sequence and time pair.
// Elsewhere the time is read as key >> 32, so the sequence is the low half.
LogRecordKey keyOf(const LogEventRecord& record) {
  LogRecordKey key{};
  std::memcpy(&key, &record.recordKey, sizeof(key));
  return key;
}

bool sameKey(const LogRecordKey& a, const LogRecordKey& b) {
  return a.dwSequence == b.dwSequence && a.dwTime == b.dwTime;
}

}  // namespace

// The handlers capture this object, so the server has to be stopped before the object goes.
FakeLogServers::FakeLogServers(FakeInfoServer& server) : m_server(server) {
  using Handler = FakeReply (FakeLogServers::*)(const FakeRequest&);
  // The infection codes share one handler because they use the same table of searches;
  // onInfections tells them apart by request.code.
  const std::pair<DWORD, Handler> handlers[] = {
      {CMD_FIND_LAST_EVENT_LOG, &FakeLogServers::onFindLast},
      {CMD_FIND_PREV_30_EVENTLOG, &FakeLogServers::onFindPrev},
      {CMD_STOP_GET_EVENT_LOG_LIST, &FakeLogServers::onStop},
      {CMD_GET_DETAIL_EVENT_LOG, &FakeLogServers::onDetail},
      {CMD_GET_DETAIL_INFECTION_LOG, &FakeLogServers::onInfectionDetail},
      {CMD_DELETE_THE_RECORD, &FakeLogServers::onDelete},
      {CMD_PURGE_EVENT_LOG, &FakeLogServers::onPurge},
      {CMD_GET_STATISTICS_DATA, &FakeLogServers::onStatistics},
      {CMD_GET_TIME_OF_INVERSE_nTH_RECORD, &FakeLogServers::onInfections},
      {CMD_GET_FIRST_INFECTION_LOG, &FakeLogServers::onInfections},
      {CMD_GET_NEXT_INFECTION_LOG, &FakeLogServers::onInfections},
      {CMD_FIND_NEXT_30_INFECTIONLOG, &FakeLogServers::onInfections},
      {CMD_STOP_GET_INFECTION_LOG_LIST, &FakeLogServers::onInfections},
      {CMD_PURGE_INFECTION_LOG, &FakeLogServers::onInfections},
      {CMD_GET_REALTIME_SCAN_STATUS, &FakeLogServers::onRealtimeStatus}};
  for (const auto& [code, handler] : handlers) {
    m_server.on(code, [this, handler = handler](const FakeRequest& request) {
      // The handler has released m_mutex by the time it returns, so the delay below holds up this
      // reply but not other connections or the test.
      FakeReply reply = (this->*handler)(request);
      // A slow peer, not a synchronisation: the reply leaves later in real time.
      if (const unsigned delay = m_delayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      return reply;
    });
  }
}

// Naming a server here creates it, under its lower-case name. Until some add or set call has named
// it, requests to it are answered with kUnreachable.
void FakeLogServers::addEvent(const std::string& server, DWORD time, WORD eventCode,
                              LogCategoryMask category, WORD level, const std::string& user,
                              const std::string& categoryText, const std::string& message,
                              const std::string& computerName) {
  std::lock_guard lock(m_mutex);
  FakeLogServer& log = m_servers[platform::toLower(server)];
  FakeLogEvent event;
  // Sequences count from 1 in each server's log, so the first event has sequence 1 and sits at
  // index 0. onDetail uses this for its direct lookup.
  const LogRecordKey key{static_cast<DWORD>(log.events.size() + 1), time};
  std::memcpy(&event.detail.event.recordKey, &key, sizeof(key));
  event.detail.event.eventCode = eventCode;
  event.detail.event.level = level;
  setText(event.detail.event.userName, user);
  setText(event.detail.event.categoryText, categoryText);
  // Without a computer name the server's name is used as the caller wrote it, not the lower-case
  // map key.
  setText(event.detail.event.computerName, computerName.empty() ? server : computerName);
  // The text follows the exact level: 300 gives "Error", 200 "Warning", and other values, 250 for
  // instance, "Information".
  setText(event.detail.levelText, level == 300 ? "Error" : level == 200 ? "Warning" : "Information");
  setText(event.detail.message, message);
  event.category = category;
  log.events.push_back(event);
}

void FakeLogServers::addInfection(const std::string& server, DWORD time, WORD eventCode,
                                  ScanKindMask kind, WORD level, const std::string& user,
                                  const std::string& virus, const std::string& path) {
  std::lock_guard lock(m_mutex);
  FakeLogServer& log = m_servers[platform::toLower(server)];
  FakeInfection infection;
  // Infections are numbered apart from events, so an event and an infection of one server can both
  // have sequence 1.
  const LogRecordKey key{static_cast<DWORD>(log.infections.size() + 1), time};
  std::memcpy(&infection.record.recordKey, &key, sizeof(key));
  infection.record.eventCode = eventCode;
  infection.record.level = level;
  setText(infection.record.userName, user);
  setText(infection.record.virusName, virus);
  // Each infection starts with this text; setInfectionOutcome replaces it.
  setText(infection.record.actionResultText, "Quarantined");
  setText(infection.record.filePath, path);
  infection.kind = kind;
  log.infections.push_back(infection);
}

// Finds the matching infection with the smallest key above the last one returned, and moves the
// search on to it. As the time is the upper half of the key, records come oldest first and by
// sequence within one second. The search keeps a key rather than a position, so deleting records
// between requests does not disturb it. The pointer leads into the log itself and must be used
// before the lock is released.
const FakeInfection* FakeLogServers::nextInfection(InfectionSearch& search) {
  const FakeLogServer& log = m_servers[search.server];
  const FakeInfection* best = nullptr;
  for (const FakeInfection& infection : log.infections) {
    const std::uint64_t key = infection.record.recordKey;
    // The start time is inclusive. With start 100 and last key (time 100, sequence 2), an
    // infection at time 100 with sequence 3 qualifies, while sequence 2 and anything at time 99
    // are passed over.
    if ((infection.kind & search.kind) == 0 || (key >> 32) < search.start || key <= search.lastKey)
      continue;
    if (best == nullptr || key < best->record.recordKey) best = &infection;
  }
  // When nothing is left lastKey stays as it was, so an infection added later with a higher key is
  // still found by the same search.
  if (best != nullptr) search.lastKey = best->record.recordKey;
  return best;
}

FakeReply FakeLogServers::onInfections(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  std::string name;
  // The pointer cannot be null here: faultOf has already answered for a short payload or an
  // unknown server.
  FakeLogServer& log = *target(request, &name);
  switch (request.code) {
    case CMD_GET_TIME_OF_INVERSE_nTH_RECORD: {
      InverseNthTimeBlock block{};
      if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
      std::vector<DWORD> times;
      for (const FakeInfection& infection : log.infections)
        if (infection.kind & block.wScanKind) times.push_back(static_cast<DWORD>(infection.record.recordKey >> 32));
      // Sorting through reverse iterators puts the newest time first, so the nth newest is at
      // index n - 1. With times 10, 20 and 30, a count of 2 gives 20; a count of 5 exceeds the
      // list and gives the block's start time; with no infections of the kind the end time is
      // returned.
      std::sort(times.rbegin(), times.rend());
      if (times.empty())
        block.dwTime = block.dwEndTime;
      else if (times.size() < block.dwCount)
        block.dwTime = block.dwStartTime;
      else
        block.dwTime = times[block.dwCount - 1];
      return FakeReply::answer(0, 0, bytesOf(block));
    }
    case CMD_GET_FIRST_INFECTION_LOG: {
      InfectionSearchBlock block{};
      if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
      // The last key starts at 0, below every stored key because sequences begin at 1.
      InfectionSearch search{name, block.request.wScanKind, block.request.dwStartTime, 0};
      const FakeInfection* first = nextInfection(search);
      InfectionSearchBlock reply{};
      // An empty result opens no search, and the handle in the reply stays 0.
      if (first == nullptr) return FakeReply::answer(kLogSearchEndNoMore, 0, bytesOf(reply));
      reply.hSearch = m_nextHandle++;
      reply.record = first->record;
      // Stored only after nextInfection has advanced it, so the next request continues behind the
      // record sent here. Event searches draw handles from the same counter but live in a table of
      // their own.
      m_infectionSearches[reply.hSearch] = search;
      return FakeReply::answer(0, 0, bytesOf(reply));
    }
    default:
      break;
  }
  if (request.code == CMD_PURGE_INFECTION_LOG) {
    InfectionPurgeBlock block{};
    if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
    // Infections are purged by scan kind alone; their time plays no part.
    std::erase_if(log.infections, [&](const FakeInfection& i) { return (i.kind & block.wScanKind) != 0; });
    return FakeReply::answer(0);
  }
  // The remaining codes all carry a search handle right after the target record.
  DWORD handle = 0;
  if (!readAt(request.payload, kTargetRecord, handle)) return FakeReply::answer(kShortRequest);
  const auto found = m_infectionSearches.find(handle);
  if (request.code == CMD_STOP_GET_INFECTION_LOG_LIST) {
    // Stopping an unknown or already stopped handle also answers 0. The erase invalidates `found`,
    // so this branch must return before it is used.
    m_infectionSearches.erase(handle);
    return FakeReply::answer(0);
  }
  if (found == m_infectionSearches.end()) return FakeReply::answer(kInvalidHandle);
  if (request.code == CMD_GET_NEXT_INFECTION_LOG) {
    InfectionSearchBlock reply{};
    reply.hSearch = handle;
    const FakeInfection* next = nextInfection(found->second);
    // The search stays open at its end; only a stop request removes it.
    if (next == nullptr) return FakeReply::answer(kLogSearchEndFile, 0, bytesOf(reply));
    reply.record = next->record;
    return FakeReply::answer(0, 0, bytesOf(reply));
  }
  // The reply is the whole block whatever the count; make_unique zeroes it, so unused records go
  // out empty.
  auto batch = std::make_unique<InfectionBatchBlock>();
  batch->hSearch = handle;
  DWORD result = 0;
  while (batch->dwCount < kLogBatchRecords) {
    const FakeInfection* next = nextInfection(found->second);
    if (next == nullptr) {
      // The result for running out can be set by the test, and it accompanies whatever records
      // were collected before the end. If the last record exactly fills the batch the result is
      // still 0, and the end shows only in the next, empty batch.
      result = m_infectionBatchEnd.load();
      break;
    }
    batch->records[batch->dwCount++] = next->record;
  }
  return FakeReply::answer(result, 0, bytesOf(*batch));
}

void FakeLogServers::setStatistics(const std::string& server, const LogStatistics& statistics) {
  std::lock_guard lock(m_mutex);
  m_servers[platform::toLower(server)].statistics = statistics;
}

// The result is returned in place of the handler's work for that code, on every request until it
// is changed. A fault of 0 therefore reports success without doing anything.
void FakeLogServers::setFault(const std::string& server, DWORD code, DWORD result) {
  std::lock_guard lock(m_mutex);
  m_servers[platform::toLower(server)].faults[code] = result;
}

// Returns a copy, so the test can examine it without the lock. An unknown server gives an empty
// log and is not created.
FakeLogServer FakeLogServers::snapshot(const std::string& server) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_servers.find(platform::toLower(server));
  return found == m_servers.end() ? FakeLogServer{} : found->second;
}

int FakeLogServers::openSearches() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_searches.size());
}

// Gives the payload of the latest request of this code without its target record, or nothing if
// none came.
std::vector<std::byte> FakeLogServers::lastRequest(DWORD code) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_lastRequests.find(code);
  return found == m_lastRequests.end() ? std::vector<std::byte>{} : found->second;
}

// Finds the addressed server, or null for a short payload or an unknown name. The caller holds
// m_mutex and keeps it while using the pointer.
FakeLogServer* FakeLogServers::target(const FakeRequest& request, std::string* name) {
  if (request.payload.size() < kTargetRecord) return nullptr;
  // Kept before the lookup, so lastRequest also shows requests sent to servers that do not exist.
  // A handler that calls this twice for one request stores the same bytes again.
  m_lastRequests[request.code].assign(request.payload.begin() + kTargetRecord, request.payload.end());
  const std::string key = platform::toLower(targetName(request.payload));
  if (name) *name = key;
  const auto found = m_servers.find(key);
  return found == m_servers.end() ? nullptr : &found->second;
}

// Decides whether a request is refused before its handler does any work. An empty optional also
// promises that target() will find the server, which is why handlers dereference its result
// unchecked after this call.
std::optional<DWORD> FakeLogServers::faultOf(const FakeRequest& request) {
  FakeLogServer* log = target(request);
  if (log == nullptr) return request.payload.size() < kTargetRecord ? kShortRequest : kUnreachable;
  const auto fault = log->faults.find(request.code);
  if (fault == log->faults.end()) return std::nullopt;
  return fault->second;
}

// Opens an event search: it collects the indexes of all matching events, sorts them newest first,
// and answers with the first one and a handle. onFindPrev hands out the rest, so events added
// after this point are not part of the search.
FakeReply FakeLogServers::onFindLast(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogSearchBlock block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault, 0, bytesOf(LogSearchBlock{}));
  std::string name;
  FakeLogServer& log = *target(request, &name);
  Search search;
  search.server = name;
  const auto query = block.request;
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    const LogEventRecord& record = log.events[i].detail.event;
    const DWORD time = keyOf(record).dwTime;
    // Both ends of the time range are inclusive, and sharing one category bit with the mask is
    // enough.
    if (time >= query.dwStartTime && time <= query.dwEndTime &&
        (log.events[i].category & query.wCategoryMask) != 0)
      search.order.push_back(i);
  }
  // Events of the same second are ordered by descending sequence. Events (1, time 50), (2, time
  // 70) and (3, time 70) come out as 3, 2, 1.
  std::stable_sort(search.order.begin(), search.order.end(), [&](std::size_t a, std::size_t b) {
    const LogRecordKey ka = keyOf(log.events[a].detail.event);
    const LogRecordKey kb = keyOf(log.events[b].detail.event);
    return ka.dwTime != kb.dwTime ? ka.dwTime > kb.dwTime : ka.dwSequence > kb.dwSequence;
  });
  LogSearchBlock reply{};
  if (search.order.empty()) return FakeReply::answer(kLogSearchEndNoMore, 0, bytesOf(reply));
  reply.hSearch = m_nextHandle++;
  reply.record = log.events[search.order[0]].detail.event;
  // The newest event went out with this reply, so the batches start at the second.
  search.next = 1;
  m_searches[reply.hSearch] = std::move(search);
  return FakeReply::answer(0, 0, bytesOf(reply));
}

FakeReply FakeLogServers::onFindPrev(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  DWORD handle = 0;
  if (!readAt(request.payload, kTargetRecord, handle)) return FakeReply::answer(kShortRequest);
  auto batch = std::make_unique<LogBatchBlock>();
  batch->hSearch = handle;
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault, 0, bytesOf(*batch));
  const auto found = m_searches.find(handle);
  if (found == m_searches.end()) return FakeReply::answer(kInvalidHandle, 0, bytesOf(*batch));
  Search& search = found->second;
  // The records come from the server the search was opened on; the server named in this request
  // only decides about faults.
  const FakeLogServer& log = m_servers[search.server];
  DWORD result = 0;
  while (batch->dwCount < kLogBatchRecords) {
    // Checked before each record, so a batch filled by the very last event still answers 0, and
    // the following request gets the end result with no records.
    if (search.next >= search.order.size()) {
      result = kLogSearchEndNoMore;
      break;
    }
    const std::size_t index = search.order[search.next++];
    // Events may have been deleted since the search was opened; an index now past the end is
    // skipped without using up a place in the batch.
    if (index < log.events.size()) batch->records[batch->dwCount++] = log.events[index].detail.event;
  }
  return FakeReply::answer(result, 0, bytesOf(*batch));
}

// Forgets the search whether or not the handle is known. The server is looked up only to record
// the request for lastRequest, so neither an unknown server nor a set fault changes the answer.
FakeReply FakeLogServers::onStop(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  DWORD handle = 0;
  if (!readAt(request.payload, kTargetRecord, handle)) return FakeReply::answer(kShortRequest);
  (void)target(request);
  m_searches.erase(handle);
  return FakeReply::answer(0);
}

FakeReply FakeLogServers::onDetail(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogRecordKey key{};
  if (!readAt(request.payload, kTargetRecord, key)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  // Counts requests that got past the faults, including those whose key is then not found.
  ++log.detailRequests;
  // Keys ascend in the order written (times may not): search by sequence first.
  const auto byKey = [&](std::size_t index) {
    return index < log.events.size() && sameKey(keyOf(log.events[index].detail.event), key);
  };
  // The direct hit works while nothing before the event was deleted. Once event 1 is gone, event 3
  // sits at index 1 and the key comparison fails at index 2, so the loop below finds it.
  if (key.dwSequence > 0 && byKey(key.dwSequence - 1))
    return FakeReply::answer(0, 0, bytesOf(log.events[key.dwSequence - 1].detail));
  for (const FakeLogEvent& event : log.events)
    if (sameKey(keyOf(event.detail.event), key)) return FakeReply::answer(0, 0, bytesOf(event.detail));
  return FakeReply::answer(kLogSearchEndNoMore);
}

// Changes the first infection with this sequence and returns false if there is none.
bool FakeLogServers::setInfectionOutcome(const std::string& server, DWORD sequence,
                                         WORD actionResult, const std::string& secondPath,
                                         WORD cleanFlags) {
  std::lock_guard lock(m_mutex);
  for (FakeInfection& infection : m_servers[platform::toLower(server)].infections) {
    LogRecordKey key{};
    std::memcpy(&key, &infection.record.recordKey, sizeof(key));
    if (key.dwSequence != sequence) continue;
    infection.actionResult = actionResult;
    static const char* const kTexts[] = {"Passed", "Cleaned", "Deleted", "Quarantined", "Renamed"};
    // The result indexes the texts, so 1 gives "Cleaned" and 3 "Quarantined". From 5 on the number
    // is stored but the record keeps its earlier text.
    if (actionResult < std::size(kTexts)) setText(infection.record.actionResultText, kTexts[actionResult]);
    infection.secondPath = secondPath;
    infection.cleanFlags = cleanFlags;
    return true;
  }
  return false;
}

FakeReply FakeLogServers::onInfectionDetail(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogRecordKey key{};
  if (!readAt(request.payload, kTargetRecord, key)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  ++log.detailRequests;
  for (const FakeInfection& infection : log.infections) {
    LogRecordKey stored{};
    std::memcpy(&stored, &infection.record.recordKey, sizeof(stored));
    if (!sameKey(stored, key)) continue;
    auto detail = std::make_unique<LogInfectionRecordEx>();
    detail->infection = infection.record;
    const std::u16string first = platform::toUtf16(
        std::string(infection.record.filePath, strnlen(infection.record.filePath, 520)));
    const std::u16string second = platform::toUtf16(infection.secondPath);
    // The limit counts UTF-16 units and memcpy counts bytes, hence the factor 2: at most 259
    // units, or 518 bytes.
    std::memcpy(detail->filePathWide, first.data(), std::min<std::size_t>(first.size(), 259) * 2);
    std::memcpy(detail->remarkWide, second.data(), std::min<std::size_t>(second.size(), 259) * 2);
    // The second path is sent twice, as UTF-16 above and as bytes here.
    setText(detail->remark, infection.secondPath);
    detail->virusType = infection.virusType;
    detail->cleanFlags = infection.cleanFlags;
    detail->actionResult = infection.actionResult;
    return FakeReply::answer(0, 0, bytesOf(*detail));
  }
  return FakeReply::answer(kLogSearchEndNoMore);
}

FakeReply FakeLogServers::onDelete(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogRecordKey key{};
  if (!readAt(request.payload, kTargetRecord, key)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  // Delete faults belong to single records and are checked before anything is removed, so a
  // refused record stays in the log.
  if (const auto fault = log.deleteFaults.find(key.dwSequence); fault != log.deleteFaults.end())
    return FakeReply::answer(fault->second);
  // The request carries only a key and not which log it means, so both lists are searched. A key
  // found in neither still answers 0.
  std::erase_if(log.events, [&](const FakeLogEvent& e) { return sameKey(keyOf(e.detail.event), key); });
  std::erase_if(log.infections, [&](const FakeInfection& i) {
    LogRecordKey stored{};
    std::memcpy(&stored, &i.record.recordKey, sizeof(stored));
    return sameKey(stored, key);
  });
  return FakeReply::answer(0);
}

FakeReply FakeLogServers::onPurge(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogPurgeBlock block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  // An event goes only if it lies in the time range, ends included, and also shares a category
  // with the mask.
  std::erase_if(log.events, [&](const FakeLogEvent& e) {
    const DWORD time = keyOf(e.detail.event).dwTime;
    return time >= block.dwStartTime && time <= block.dwEndTime &&
           (e.category & block.wCategoryMask) != 0;
  });
  return FakeReply::answer(0);
}

FakeReply FakeLogServers::onRealtimeStatus(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  // This request has no block of its own to read; faultOf alone catches a payload too short for
  // the target record.
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  const DWORD status[2] = {target(request)->realtimeSince, 0};
  return FakeReply::answer(0, 0, bytesOf(status));
}

void FakeLogServers::setDeleteFault(const std::string& server, DWORD sequence, DWORD result) {
  std::lock_guard lock(m_mutex);
  m_servers[platform::toLower(server)].deleteFaults[sequence] = result;
}

void FakeLogServers::setRealtimeSince(const std::string& server, DWORD since) {
  std::lock_guard lock(m_mutex);
  m_servers[platform::toLower(server)].realtimeSince = since;
}

FakeReply FakeLogServers::onStatistics(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  StatisticsRequestBlock block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  // The request's block is sent back with only the statistics filled in, so its other fields
  // return as the console sent them.
  block.statistics = target(request)->statistics;
  return FakeReply::answer(0, 0, bytesOf(block));
}

}  // namespace vg::console::testing

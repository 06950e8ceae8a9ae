// The fake information server's scan-server event logs.
#include "console/testing/fake_log_servers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using namespace protocol;

constexpr std::size_t kRecord = sizeof(nodelink::structServerName);
constexpr DWORD kShortRequest = 0x20120401;
constexpr DWORD kUnreachable = 1722;
constexpr DWORD kInvalidHandle = 6;

template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <typename T>
bool readAt(const std::vector<std::byte>& payload, std::size_t offset, T& value) {
  if (payload.size() < offset + sizeof(T)) return false;
  std::memcpy(&value, payload.data() + offset, sizeof(T));
  return true;
}

std::string nameAt(const std::vector<std::byte>& payload) {
  char name[53] = {};
  std::memcpy(name, payload.data(), std::min<std::size_t>(52, payload.size()));
  return name;
}

LogRecordKey keyOf(const LogEventRecord& record) {
  LogRecordKey key{};
  std::memcpy(&key, &record.recordKey, sizeof(key));
  return key;
}

bool sameKey(const LogRecordKey& a, const LogRecordKey& b) {
  return a.dwSequence == b.dwSequence && a.dwTime == b.dwTime;
}

}  // namespace

FakeLogServers::FakeLogServers(FakeInfoServer& server) : m_server(server) {
  using Handler = FakeReply (FakeLogServers::*)(const FakeRequest&);
  const std::pair<DWORD, Handler> handlers[] = {
      {CMD_FIND_LAST_EVENT_LOG, &FakeLogServers::onFindLast},
      {CMD_FIND_PREV_30_EVENTLOG, &FakeLogServers::onFindPrev},
      {CMD_STOP_GET_EVENT_LOG_LIST, &FakeLogServers::onStop},
      {CMD_GET_DETAIL_EVENT_LOG, &FakeLogServers::onDetail},
      {CMD_DELETE_THE_RECORD, &FakeLogServers::onDelete},
      {CMD_PURGE_EVENT_LOG, &FakeLogServers::onPurge},
      {CMD_GET_STATISTICS_DATA, &FakeLogServers::onStatistics}};
  for (const auto& [code, handler] : handlers) {
    m_server.on(code, [this, handler = handler](const FakeRequest& request) {
      FakeReply reply = (this->*handler)(request);
      // A slow peer, not a synchronisation: the reply leaves later in real time.
      if (const unsigned delay = m_delayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      return reply;
    });
  }
}

void FakeLogServers::addEvent(const std::string& server, DWORD time, WORD eventCode,
                              LogCategoryMask category, WORD level, const std::string& user,
                              const std::string& categoryText, const std::string& message,
                              const std::string& computerName) {
  std::lock_guard lock(m_mutex);
  FakeLogServer& log = m_servers[platform::toLower(server)];
  FakeLogEvent event;
  const LogRecordKey key{static_cast<DWORD>(log.events.size() + 1), time};
  std::memcpy(&event.detail.event.recordKey, &key, sizeof(key));
  event.detail.event.eventCode = eventCode;
  event.detail.event.level = level;
  setText(event.detail.event.userName, user);
  setText(event.detail.event.categoryText, categoryText);
  setText(event.detail.event.computerName, computerName.empty() ? server : computerName);
  setText(event.detail.levelText, level == 300 ? "Error" : level == 200 ? "Warning" : "Information");
  setText(event.detail.message, message);
  event.category = category;
  log.events.push_back(event);
}

void FakeLogServers::setStatistics(const std::string& server, const LogStatistics& statistics) {
  std::lock_guard lock(m_mutex);
  m_servers[platform::toLower(server)].statistics = statistics;
}

void FakeLogServers::setFault(const std::string& server, DWORD code, DWORD result) {
  std::lock_guard lock(m_mutex);
  m_servers[platform::toLower(server)].faults[code] = result;
}

FakeLogServer FakeLogServers::snapshot(const std::string& server) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_servers.find(platform::toLower(server));
  return found == m_servers.end() ? FakeLogServer{} : found->second;
}

int FakeLogServers::openSearches() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_searches.size());
}

std::vector<std::byte> FakeLogServers::lastRequest(DWORD code) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_lastRequests.find(code);
  return found == m_lastRequests.end() ? std::vector<std::byte>{} : found->second;
}

FakeLogServer* FakeLogServers::target(const FakeRequest& request, std::string* name) {
  if (request.payload.size() < kRecord) return nullptr;
  m_lastRequests[request.code].assign(request.payload.begin() + kRecord, request.payload.end());
  const std::string key = platform::toLower(nameAt(request.payload));
  if (name) *name = key;
  const auto found = m_servers.find(key);
  return found == m_servers.end() ? nullptr : &found->second;
}

std::optional<DWORD> FakeLogServers::faultOf(const FakeRequest& request) {
  FakeLogServer* log = target(request);
  if (log == nullptr) return request.payload.size() < kRecord ? kShortRequest : kUnreachable;
  const auto fault = log->faults.find(request.code);
  if (fault == log->faults.end()) return std::nullopt;
  return fault->second;
}

FakeReply FakeLogServers::onFindLast(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogSearchBlock block{};
  if (!readAt(request.payload, kRecord, block)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault, 0, bytesOf(LogSearchBlock{}));
  std::string name;
  FakeLogServer& log = *target(request, &name);
  Search search;
  search.server = name;
  const auto query = block.request;
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    const LogEventRecord& record = log.events[i].detail.event;
    const DWORD time = keyOf(record).dwTime;
    if (time >= query.dwStartTime && time <= query.dwEndTime &&
        (log.events[i].category & query.wCategoryMask) != 0)
      search.order.push_back(i);
  }
  std::stable_sort(search.order.begin(), search.order.end(), [&](std::size_t a, std::size_t b) {
    const LogRecordKey ka = keyOf(log.events[a].detail.event);
    const LogRecordKey kb = keyOf(log.events[b].detail.event);
    return ka.dwTime != kb.dwTime ? ka.dwTime > kb.dwTime : ka.dwSequence > kb.dwSequence;
  });
  LogSearchBlock reply{};
  if (search.order.empty()) return FakeReply::answer(kLogSearchEndNoMore, 0, bytesOf(reply));
  reply.hSearch = m_nextHandle++;
  reply.first = log.events[search.order[0]].detail.event;
  search.next = 1;
  m_searches[reply.hSearch] = std::move(search);
  return FakeReply::answer(0, 0, bytesOf(reply));
}

FakeReply FakeLogServers::onFindPrev(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  DWORD handle = 0;
  if (!readAt(request.payload, kRecord, handle)) return FakeReply::answer(kShortRequest);
  auto batch = std::make_unique<LogBatchBlock>();
  batch->hSearch = handle;
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault, 0, bytesOf(*batch));
  const auto found = m_searches.find(handle);
  if (found == m_searches.end()) return FakeReply::answer(kInvalidHandle, 0, bytesOf(*batch));
  Search& search = found->second;
  const FakeLogServer& log = m_servers[search.server];
  DWORD result = 0;
  while (batch->dwCount < kLogBatchRecords) {
    if (search.next >= search.order.size()) {
      result = kLogSearchEndNoMore;
      break;
    }
    const std::size_t index = search.order[search.next++];
    if (index < log.events.size()) batch->records[batch->dwCount++] = log.events[index].detail.event;
  }
  return FakeReply::answer(result, 0, bytesOf(*batch));
}

FakeReply FakeLogServers::onStop(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  DWORD handle = 0;
  if (!readAt(request.payload, kRecord, handle)) return FakeReply::answer(kShortRequest);
  (void)target(request);
  m_searches.erase(handle);
  return FakeReply::answer(0);
}

FakeReply FakeLogServers::onDetail(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogRecordKey key{};
  if (!readAt(request.payload, kRecord, key)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  ++log.detailRequests;
  // Keys ascend in the order written (times may not): search by sequence first.
  const auto byKey = [&](std::size_t index) {
    return index < log.events.size() && sameKey(keyOf(log.events[index].detail.event), key);
  };
  if (key.dwSequence > 0 && byKey(key.dwSequence - 1))
    return FakeReply::answer(0, 0, bytesOf(log.events[key.dwSequence - 1].detail));
  for (const FakeLogEvent& event : log.events)
    if (sameKey(keyOf(event.detail.event), key)) return FakeReply::answer(0, 0, bytesOf(event.detail));
  return FakeReply::answer(kLogSearchEndNoMore);
}

FakeReply FakeLogServers::onDelete(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogRecordKey key{};
  if (!readAt(request.payload, kRecord, key)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  std::erase_if(log.events, [&](const FakeLogEvent& e) { return sameKey(keyOf(e.detail.event), key); });
  return FakeReply::answer(0);
}

FakeReply FakeLogServers::onPurge(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  LogPurgeBlock block{};
  if (!readAt(request.payload, kRecord, block)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  FakeLogServer& log = *target(request);
  std::erase_if(log.events, [&](const FakeLogEvent& e) {
    const DWORD time = keyOf(e.detail.event).dwTime;
    return time >= block.dwStartTime && time <= block.dwEndTime &&
           (e.category & block.wCategoryMask) != 0;
  });
  return FakeReply::answer(0);
}

FakeReply FakeLogServers::onStatistics(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  StatisticsRequestBlock block{};
  if (!readAt(request.payload, kRecord, block)) return FakeReply::answer(kShortRequest);
  if (auto fault = faultOf(request)) return FakeReply::answer(*fault);
  block.statistics = target(request)->statistics;
  return FakeReply::answer(0, 0, bytesOf(block));
}

}  // namespace vg::console::testing

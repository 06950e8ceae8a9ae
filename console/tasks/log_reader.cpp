// The log viewer's reader thread.
#include "console/tasks/log_reader.h"

#include "console/frame/busy_count.h"
#include "console/frame/worker_registry.h"
#include "console/state/console_state.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/reader_socket.h"
#include "console/text/console_trace.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

using namespace protocol;

constexpr int kReadTimeOutMs = 180000;

bool endsSearch(DWORD result) {
  return result == kLogSearchEndNoMore || result == kLogSearchEndMore;
}

bool isSet(const platform::SyncHandle& event) {
  return platform::waitOne(event, 0) == platform::kWaitObject0;
}

}  // namespace

LogReader::LogReader(ConsoleState& state, LogRowSink& sink, int displayLimit)
    : m_state(state), m_sink(sink), m_limit(displayLimit > 0 ? displayLimit : 1) {
  if (auto refresh = platform::NamedEvent::create({}, platform::ResetMode::Auto, false))
    m_refresh = std::move(*refresh);
  if (auto quit = platform::NamedEvent::create({}, platform::ResetMode::Manual, false))
    m_quit = std::move(*quit);
  m_socket = std::make_unique<ReaderSocket>();
}

LogReader::~LogReader() {
  if (!m_thread.joinable()) return;
  (void)m_quit.set();
  restartRead();
  m_thread.join();
}

void LogReader::start() {
  if (m_thread.joinable()) return;
  m_handle = std::make_shared<WorkerHandle>();
  RegisterWorkerThread(m_handle);
  m_thread = std::thread([this] {
    run();
    m_handle->ended = true;
  });
}

void LogReader::setServers(std::vector<ServerTimeZoneRecord> servers) {
  std::lock_guard lock(m_mutex);
  m_servers = std::move(servers);
}

void LogReader::setQuery(const LogQuery& query) {
  std::lock_guard lock(m_mutex);
  m_query = query;
}

void LogReader::restartRead() {
  if (m_socket->cut()) m_reconnect = true;
  (void)m_refresh.set();
}

bool LogReader::connected() const {
  return m_socket->isConnected();
}

bool LogReader::stopping() const {
  return m_state.stopRequested() || isSet(m_quit);
}

bool LogReader::reconnect() {
  const InformationServer server = m_state.server();
  m_socket->resume();
  if (m_socket->Initial(server.strISAddress, static_cast<int>(server.nISPort), kReadTimeOutMs) !=
      0) {
    m_socket->close();
    TracePrintf("Socket Initial error!!!\n");
    m_failedConnects.fetch_add(1);
    m_reconnect = true;
    return false;
  }
  m_connectedAddress = server.strISAddress;
  m_connectedPort = server.nISPort;
  m_reconnect = false;
  return true;
}

void LogReader::clearList() {
  m_sink.clearRows();
  m_rows = 0;
}

void LogReader::run() {
  // The connection is made at the first wake-up (nothing is read before), and one that fails is
  // made again at the next, so the view does not stay empty for the rest of the console's run.
  auto& events = m_state.events;
  const platform::SyncHandle* objects[] = {&events.hStopEvent, &m_quit, &events.hViewSwitchEvent,
                                           &m_refresh, &events.hServerSwitchEvent};
  constexpr std::size_t kViewSwitch = 2;
  constexpr std::size_t kServerSwitch = 4;
  while (true) {
    const DWORD woke = platform::waitAny(objects, kInfinite);
    if (woke < platform::kWaitObject0 + 2 || woke >= platform::kWaitObject0 + std::size(objects))
      break;
    const std::size_t index = woke - platform::kWaitObject0;
    const InformationServer current = m_state.server();
    if (m_reconnect.load() || index == kServerSwitch ||
        current.strISAddress != m_connectedAddress || current.nISPort != m_connectedPort) {
      if (!reconnect()) continue;
    }
    clearList();
    if (index == kViewSwitch) continue;

    std::vector<ServerTimeZoneRecord> servers;
    LogQuery query;
    {
      std::lock_guard lock(m_mutex);
      servers = m_servers;
      query = m_query;
    }
    RefreshDateTimeFormat();
    m_busy = true;
    for (const ServerTimeZoneRecord& server : servers) {
      if (stopping()) break;
      if (isSet(m_refresh)) {
        (void)m_refresh.set();
        break;
      }
      if (isSet(events.hViewSwitchEvent)) {
        clearList();
        break;
      }
      if (readServer(server, query) != ServerEnd::Next || m_rows.load() >= m_limit) break;
    }
    m_busy = false;
    m_reads.fetch_add(1);
    m_sink.readDone(m_rows.load() > 0 && ConsoleBusyCount().load() <= 0);
  }
  m_socket->close();
  TracePrintf("Read log thread is about to quit!");
  clearList();
  TracePrintf("Read log thread : over");
}

LogReader::ServerEnd LogReader::checkBetweenRecords() {
  if (stopping()) return ServerEnd::Stop;
  if (isSet(m_state.events.hViewSwitchEvent) || !m_sink.listVisible()) {
    clearList();
    return ServerEnd::Cleared;
  }
  if (isSet(m_refresh)) {
    (void)m_refresh.set();
    return ServerEnd::Stop;
  }
  return ServerEnd::Next;
}

LogReader::ServerEnd LogReader::readServer(const ServerTimeZoneRecord& server,
                                           const LogQuery& query) {
  const structServerName& name = server.server;
  LogSearchBlock search{};
  search.request.dwStartTime = query.period.start;
  search.request.dwEndTime = query.period.end;
  search.request.wLevelMask = kLogAllLevels;
  search.request.wCategoryMask = query.categoryMask;
  search.request.dwLanguage = GetLogLanguageID();
  const LogReply first = findLastEventLog(m_socket.get(), name, search);
  if (first.result != 0) return ServerEnd::Next;

  const DWORD handle = search.hSearch;
  ServerNameRule rule{std::string(fieldText(name.szServerName))};
  std::vector<LogRow> rows;
  auto add = [&](const LogEventRecord& record) {
    LogRow row;
    row.record = record;
    rule.apply(row.record);
    row.server = server;
    rows.push_back(row);
    m_rows.fetch_add(1);
  };
  auto flush = [&] {
    if (!rows.empty()) m_sink.appendRows(std::move(rows));
    rows.clear();
  };
  add(search.record);
  flush();

  ServerEnd end = ServerEnd::Next;
  auto batch = std::make_unique<LogBatchBlock>();
  while (end == ServerEnd::Next && m_rows.load() < m_limit) {
    *batch = {};
    const LogReply reply = findPrevEventBatch(m_socket.get(), name, handle, *batch);
    if (reply.result != 0 && !endsSearch(reply.result)) break;
    const auto count = batchRecordCount(batch->dwCount, reply.dataBytes, sizeof(LogEventRecord));
    if (!count) {
      TracePrintf("Refused a batch of %u records in %u bytes", batch->dwCount, reply.dataBytes);
      break;
    }
    for (DWORD i = 0; i < *count; ++i) {
      end = checkBetweenRecords();
      if (end != ServerEnd::Next) break;
      add(batch->records[i]);
      if (m_rows.load() >= m_limit) break;
    }
    if (end == ServerEnd::Cleared)
      rows.clear();
    else
      flush();
    if (endsSearch(reply.result) || *count == 0) break;
  }
  (void)stopEventSearch(m_socket.get(), name, handle);
  return end;
}

}  // namespace vg::console

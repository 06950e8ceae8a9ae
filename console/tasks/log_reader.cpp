// The log viewer's reader thread.
#include "console/tasks/log_reader.h"

#include "console/frame/busy_count.h"
#include "console/state/console_state.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/reader_socket.h"
#include "console/text/console_trace.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

using namespace protocol;

// Reads event logs on a thread of its own and passes the rows to a sink. After a refresh, run
// connects, clears the list, copies servers and query under the lock and calls readServer for one
// server after another. readServer opens a search, pages through it by handle and calls
// checkBetweenRecords before each record of a batch. m_rows counts across all servers, so the
// display limit holds for the whole list. New servers or a new query take effect at the next read,
// so they must be set before restartRead.
bool endsSearch(DWORD result) {
  return result == kLogSearchEndNoMore || result == kLogSearchEndMore;
}

}  // namespace

LogReader::LogReader(ConsoleState& state, LogRowSink& sink, int displayLimit)
    : ReaderThread(state), m_sink(sink), m_limit(displayLimit > 0 ? displayLimit : 1) {}

LogReader::~LogReader() {
  // Must happen in this destructor: run uses members of this class, which are gone by the time the
  // base destructor runs.
  stopThread();
}

void LogReader::start() {
  startThread([this] { run(); });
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
  // Cutting comes first. The other way round, the thread could wake, connect again and then lose
  // the new connection.
  cutConnection();
  (void)m_refresh.set();
}

void LogReader::clearList() {
  m_sink.clearRows();
  m_rows = 0;
}

void LogReader::run() {
  // The connection is made at the first wake-up (nothing is read before), and one that fails is
  // made again at the next, so the view does not stay empty for the rest of the console's run.
  auto& events = m_state.events;
  // The positions matter: slots 0 and 1 end the thread, slot 2 is the view switch and slot 3 the
  // refresh.
  const platform::SyncHandle* objects[] = {&events.hStopEvent, &m_quit, &events.hViewSwitchEvent,
                                           &m_refresh};
  constexpr std::size_t kViewSwitch = 2;
  while (true) {
    const DWORD woke = platform::waitAny(objects, kInfinite);
    // Only slots 2 and 3 go on; a failed wait also leaves the loop.
    if (woke < platform::kWaitObject0 + 2 || woke >= platform::kWaitObject0 + std::size(objects))
      break;
    const std::size_t index = woke - platform::kWaitObject0;
    // Tested before the list is cleared, so a failed connection leaves the rows already shown.
    if (connectToServer() == Connection::Failed) continue;
    clearList();
    // A view switch connects and empties the list; entries are read on a refresh only.
    if (index == kViewSwitch) continue;

    std::vector<ServerTimeZoneRecord> servers;
    LogQuery query;
    {
      // Copies are taken so that the lock is not held during network requests and the setters need
      // not wait for a read to end.
      std::lock_guard lock(m_mutex);
      servers = m_servers;
      query = m_query;
    }
    RefreshDateTimeFormat();
    m_busy = true;
    for (const ServerTimeZoneRecord& server : servers) {
      if (stopping()) break;
      // The check may use up the signal, so the event is set again; without that the outer wait
      // could miss the new read.
      if (isSet(m_refresh)) {
        (void)m_refresh.set();
        break;
      }
      if (isSet(events.hViewSwitchEvent)) {
        clearList();
        break;
      }
      // Next also covers a server whose search could not be opened, so one failure does not keep
      // the others from being read.
      if (readServer(server, query) != ServerEnd::Next || m_rows.load() >= m_limit) break;
    }
    // Cleared, and the read counted, before readDone, so a sink that asks busy() or reads() there
    // sees the finished state.
    m_busy = false;
    m_reads.fetch_add(1);
    m_sink.readDone(m_rows.load() > 0 && ConsoleBusyCount().load() <= 0);
  }
  closeConnection();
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
  const LogReply first = findLastEventLog(socket(), name, search);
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
    // Counts rows when buffered, not when flushed: with a limit of 100 and 98 rows so far, a batch
    // of 30 adds two and stops.
    m_rows.fetch_add(1);
  };
  auto flush = [&] {
    if (!rows.empty()) m_sink.appendRows(std::move(rows));
    // A moved-from vector has an unspecified content, so it is cleared before being filled again.
    rows.clear();
  };
  // The reply that opens the search already carries the newest event; flushing it alone shows a
  // row before the first batch arrives.
  add(search.record);
  flush();

  ServerEnd end = ServerEnd::Next;
  auto batch = std::make_unique<LogBatchBlock>();
  while (end == ServerEnd::Next && m_rows.load() < m_limit) {
    *batch = {};
    const LogReply reply = findPrevEventBatch(socket(), name, handle, *batch);
    const auto count =
        usableRecords(reply, endsSearch(reply.result), batch->dwCount, sizeof(LogEventRecord));
    // Leaves by break, not return, so that the search is still stopped on the server below.
    if (!count) break;
    for (DWORD i = 0; i < *count; ++i) {
      end = checkBetweenRecords();
      if (end != ServerEnd::Next) break;
      add(batch->records[i]);
      if (m_rows.load() >= m_limit) break;
    }
    // On Cleared the sink has already been emptied, and flushing would put old rows back. On Stop
    // the rows read so far are still delivered.
    if (end == ServerEnd::Cleared)
      rows.clear();
    else
      flush();
    // Tested after the flush because a reply that ends the search can still hold records. An empty
    // batch would otherwise repeat the request endlessly.
    if (endsSearch(reply.result) || *count == 0) break;
  }
  (void)stopEventSearch(socket(), name, handle);
  return end;
}

}  // namespace vg::console

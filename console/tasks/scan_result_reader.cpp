// The scan-result views' reader thread.
#include "console/tasks/scan_result_reader.h"

#include <chrono>
#include <cstring>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/thread_queue.h"
#include "console/channel/server_key.h"
#include "console/datetime/date_time.h"
#include "console/frame/busy_count.h"
#include "console/state/console_state.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/reader_socket.h"
#include "console/text/console_trace.h"
#include "platform/core/clock.h"

namespace vg::console {
namespace {

using namespace protocol;

// Both codes mean the records are used up, not that the search failed. readRecords() then keeps
// the handle open for later looks, while it closes the search on other failures.
bool endsSearch(DWORD result) {
  return result == kLogSearchEndFile || result == kLogSearchEndNoMore;
}

DWORD nowSeconds() {
  return static_cast<DWORD>(std::chrono::system_clock::to_time_t(platform::clock().now()));
}

}  // namespace

ScanResultReader::ScanResultReader(ConsoleState& state, MessageBus& bus, int displayLimit)
    : ReaderThread(state), m_bus(bus), m_limit(displayLimit > 0 ? displayLimit : 1) {
  m_queue = std::make_shared<ThreadQueue>();
}

ScanResultReader::~ScanResultReader() {
  stop();
}

void ScanResultReader::stop() {
  stopThread();
}

// Waits for m_sinksLock, which is also held during every call into a sink. Once a null sink is
// stored, no call is still running in the old one and none can begin.
void ScanResultReader::setSink(ScanResultMode mode, ScanResultSink* sink) {
  std::lock_guard lock(m_sinksLock);
  m_sinks[static_cast<std::size_t>(mode)] = sink;
}

void ScanResultReader::start() {
  // The endpoint doubles as the started flag, so RefreshView() can call this each time a view is
  // shown.
  if (m_queueEndpoint != kNoEndpoint) return;
  // Published before the thread runs, so a virus found from now on reaches its queue.
  m_queueEndpoint = m_bus.registerQueue(m_queue);
  m_state.receivers.dwInfectionThreadId = m_queueEndpoint;
  startThread([this] { run(); });
}

void ScanResultReader::requestReload() {
  // Only a call in progress is cut: an idle connection keeps its open search.
  if (inCall()) cutConnection();
  (void)m_refresh.set();
}

bool ScanResultReader::shownVisible() {
  std::lock_guard lock(m_sinksLock);
  if (!m_shown) return false;
  ScanResultSink* sink = m_sinks[static_cast<std::size_t>(*m_shown)];
  return sink != nullptr && sink->listVisible();
}

// The lock is held for the whole call, so setSink() cannot remove the sink halfway through. The
// callback must not call setSink(), shownVisible() or toShown() itself, since the mutex is not
// recursive.
void ScanResultReader::toShown(const std::function<void(ScanResultSink&)>& call) {
  std::lock_guard lock(m_sinksLock);
  if (!m_shown) return;
  if (ScanResultSink* sink = m_sinks[static_cast<std::size_t>(*m_shown)]) call(*sink);
}

void ScanResultReader::run() {
  // The connection is made at the first wake-up, and one that cannot be made is tried again at
  // the next, so the views do not stay empty for the rest of the console's run.
  auto& events = m_state.events;
  // The order fixes the indexes used below. The two quit objects come first so that one comparison
  // ends the loop for either, and the enum has to follow any change of order.
  const platform::SyncHandle* objects[] = {&events.hStopEvent, &m_quit, &events.hViewSwitchEvent,
                                           &m_queue->readyEvent(), &m_refresh};
  enum : std::size_t { kViewSwitch = 2, kFound = 3 };
  while (true) {
    const DWORD woke = platform::waitAny(objects, kWakeUpMs);
    if (woke == platform::kWaitFailed || woke < platform::kWaitObject0 + kViewSwitch) break;
    const bool timedOut = woke == platform::kWaitTimeout;
    // A timeout has no object index; the 0 used instead matches neither kViewSwitch nor kFound.
    const std::size_t index = timedOut ? 0 : woke - platform::kWaitObject0;
    switch (connectToServer()) {
      case Connection::Kept:
        break;
      case Connection::Made:
        m_search = 0;  // a search of the old connection went with it
        break;
      case Connection::Failed:
        if (index == kFound) (void)handleFoundMessages();  // dropped with the event
        continue;
    }
    if (timedOut) {
      // The periodic look only extends an open search. Without one, look() would start a new
      // search and clear the rows, which is left to a found notice or a reload.
      if (m_search.load() != 0 && m_current && shownVisible()) {
        TracePrintf("{ReadInfectionLogThreadFunc} time out refresh !!");
        look();
      }
      continue;
    }
    switch (index) {
      case kViewSwitch:
        clearList();
        break;
      case kFound:
        if (handleFoundMessages()) {
          TracePrintf("{ReadInfectionLogThreadFunc} will process Virus Found !!");
          look();
        }
        break;
      default:
        refresh();
        break;
    }
  }
  m_state.receivers.dwInfectionThreadId.compare_exchange_strong(m_queueEndpoint, kNoEndpoint);
  m_bus.unregisterQueue(m_queueEndpoint);
  m_queue->close();
  TracePrintf("Read infection log thread is about to quit!");
  // Has to come before closeConnection(), because ending the open search sends a command over the
  // reader's connection.
  clearList();
  closeConnection();
  TracePrintf("Read infection log thread : over");
}

// The queue is drained even when no view is shown, so old notices do not pile up. Three notices
// for the shown server give a single true and therefore one look().
bool ScanResultReader::handleFoundMessages() {
  // Every waiting notice is taken; one read appends whatever the open search finds new.
  const bool visible = shownVisible();
  const std::string name =
      m_current ? std::string(serverRecordName(m_current->server)) : std::string();
  const ServerKey key = serverKey(name);
  bool found = false;
  while (auto message = m_queue->take()) {
    if (stopping()) return false;
    if (!visible || !m_current || message->id() != WM_INFECTION_FOUND || message->wParam() != key)
      continue;
    // The key is confirmed by the name the event carries.
    nodelink::structServerName record{};
    const auto data = message->data();
    if (data.size() < sizeof(record)) continue;
    std::memcpy(&record, data.data(), sizeof(record));
    if (sameServerName(serverRecordName(record), name)) found = true;
  }
  return found;
}

void ScanResultReader::refresh() {
  TracePrintf("{ReadInfectionLogThreadFunc} start to refresh data !!");
  clearList();
  {
    // The sinks are called directly here because the lock is already held; the block ends before
    // toShown(), which takes the same mutex. If several views report themselves visible, the first
    // in mode order is read.
    std::lock_guard lock(m_sinksLock);
    for (std::size_t mode = 0; mode < m_sinks.size(); ++mode) {
      if (m_sinks[mode] != nullptr && m_sinks[mode]->listVisible()) {
        m_shown = static_cast<ScanResultMode>(mode);
        m_current = m_sinks[mode]->currentServer();
        break;
      }
    }
  }
  if (!m_shown) return;
  if (!m_current) {
    toShown([](ScanResultSink& sink) { sink.readDone(false); });
    return;
  }
  RefreshDateTimeFormat();
  m_loading = true;
  readRecords(*m_shown);
  m_loading = false;
  // Sorting moves rows, so the view is not asked to sort while the busy count is above zero.
  // onPurge(), for one, holds a BusyScope while it works with row numbers.
  const bool sortAgain = ConsoleBusyCount().load() <= 0;
  toShown([&](ScanResultSink& sink) { sink.readDone(sortAgain); });
}

// Needs m_current, which readRecords() dereferences; both callers in run() make sure of it. If the
// read ended by clearing the list, m_shown is empty and readDone() reaches no sink.
void ScanResultReader::look() {
  readRecords(m_lastMode);
  toShown([](ScanResultSink& sink) { sink.readDone(false); });
}

void ScanResultReader::stopSearch() {
  const DWORD handle = m_search.exchange(0);
  if (handle != 0 && m_current) (void)stopInfectionSearch(socket(), m_current->server, handle);
}

// The order matters: stopSearch() needs the server in m_current, and clearRows() needs m_shown to
// find the view, so both are reset last.
void ScanResultReader::clearList() {
  if (m_current) stopSearch();
  toShown([](ScanResultSink& sink) { sink.clearRows(); });
  m_current.reset();
  m_shown.reset();
}

ScanResultReader::Stop ScanResultReader::checkBetweenRecords() {
  if (stopping()) return Stop::Console;
  if (isSet(m_state.events.hViewSwitchEvent) || !shownVisible()) return Stop::Cleared;
  if (isSet(m_refresh)) {
    (void)m_refresh.set();
    return Stop::Refresh;
  }
  return Stop::None;
}

void ScanResultReader::readRecords(ScanResultMode mode) {
  m_lastMode = mode;
  // This refers into m_current, which clearList() resets, so the Cleared branch below returns at
  // once without using `server` again.
  const structServerName& server = m_current->server;
  std::vector<LogInfectionRecord> rows;
  auto flush = [&] {
    if (rows.empty()) return;
    toShown([&](ScanResultSink& sink) { sink.appendRows(std::move(rows)); });
    // A moved-from vector has no guaranteed content, and without a sink the rows were not moved at
    // all. Clearing covers both cases, so no record is sent twice.
    rows.clear();
  };

  InfectionSearchBlock block{};
  if (m_search.load() != 0) {
    const LogReply next = findNextInfection(socket(), server, m_search.load(), block);
    // After any other failure the handle is dropped, so timed wake-ups skip the look until a found
    // notice or a reload opens a new search.
    if (next.result != 0) {
      // The end of the records keeps the search open for the next look.
      if (!endsSearch(next.result)) stopSearch();
      return;
    }
  } else {
    toShown([](ScanResultSink& sink) { sink.clearRows(); });
    block.request.dwStartTime = scanResultStartTime(socket(), server, scanKindOf(mode),
                                                    static_cast<DWORD>(m_limit), nowSeconds());
    block.request.dwEndTime = kLogTimeLast;
    block.request.wScanKind = scanKindOf(mode);
    block.request.dwLanguage = GetLogLanguageID();
    const LogReply first = findFirstInfection(socket(), server, block);
    if (first.result != 0) return;
    m_search = block.hSearch;
  }
  rows.push_back(block.record);
  flush();

  auto batch = std::make_unique<InfectionBatchBlock>();
  while (true) {
    *batch = {};
    const LogReply reply = findNext30Infections(socket(), server, m_search.load(), *batch);
    const auto count =
        usableRecords(reply, endsSearch(reply.result), batch->dwCount, sizeof(LogInfectionRecord));
    if (!count) break;
    for (DWORD i = 0; i < *count; ++i) {
      switch (checkBetweenRecords()) {
        case Stop::None:
          rows.push_back(batch->records[i]);
          continue;
        case Stop::Cleared:
          rows.clear();
          clearList();
          return;
        case Stop::Console:
        case Stop::Refresh:
          flush();
          stopSearch();
          return;
      }
    }
    flush();
    if (endsSearch(reply.result)) return;  // open: later looks append the newer records
    // An empty batch without an end code would make the loop ask again without progress, so the
    // search is closed instead.
    if (*count == 0) break;
  }
  stopSearch();
}

}  // namespace vg::console

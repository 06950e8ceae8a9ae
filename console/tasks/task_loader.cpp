// The existing-tasks loader.
#include "console/tasks/task_loader.h"

#include <cstring>

#include "console/datetime/date_time.h"
#include "console/frame/busy_count.h"
#include "console/state/console_state.h"
#include "console/tasks/reader_socket.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_rows.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

using nodelink::structServerName;

// A status refresh skips rows for which this holds: they get no new next-run read and no call into
// the sink.
bool sameLastRunAndState(const TaskRow& row, LONG state, DWORD lastRun) {
  return row.state == state && row.schedule.dwLastPerformTime == lastRun;
}

}  // namespace

TaskLoader::TaskLoader(ConsoleState& state, TaskRowSink& sink,
                       std::function<bool(const structServerName&)> available)
    : ReaderThread(state), m_sink(sink), m_available(std::move(available)) {
  // Auto-reset: one wait takes one request, and a request made before the loader waits stays
  // pending.
  if (auto refresh = platform::NamedEvent::create({}, platform::ResetMode::Auto, false))
    m_statusRefresh = std::move(*refresh);
}

TaskLoader::~TaskLoader() {
  // The thread runs run() on this object's members, so it must have ended before they are
  // destroyed; leaving that to the base destructor would be too late.
  stopThread();
}

void TaskLoader::start() {
  startThread([this] {
    run();
    // Set last, after run() has closed the connection, so ended() means the loader has finished
    // with it.
    m_ended = true;
  });
}

void TaskLoader::requestStop() {
  (void)m_quit.set();
  // The quit event is set before the cut, so the call that the cut makes fail returns to a loader
  // already told to end.
  cutConnection();
}

CSendSocket* TaskLoader::connection() const {
  return m_ownConnection ? socket() : nullptr;
}

bool TaskLoader::reloadAsked() {
  for (platform::NamedEvent* event : {&m_state.events.hTaskRefreshEvent, &m_refresh}) {
    if (event->valid() && isSet(*event)) {
      (void)event->set();
      // run() compares this count before and after a load to tell a cut-short load from an empty
      // one, since both return 0 rows.
      m_restarts.fetch_add(1);
      return true;
    }
  }
  return false;
}

bool TaskLoader::runningOn(const TaskRow& row, const structServerName& server) const {
  return isTaskRunningOnServer(connection(), row.header, server, m_available) != 0;
}

void TaskLoader::run() {
  auto& events = m_state.events;
  // The reader's own refresh event stands for the server switch (its switch listener sets it).
  const platform::SyncHandle* objects[] = {&events.hStopEvent, &m_quit, &m_statusRefresh,
                                           &events.hTaskRefreshEvent, &m_refresh};
  // The position of m_statusRefresh in `objects`; the two must be changed together.
  constexpr std::size_t kStatusRefresh = 2;
  bool everConnected = false;
  while (true) {
    const DWORD woke = platform::waitAny(objects, kInfinite);
    // Positions 0 and 1 are the stop and quit events. They end the loop, as does a result outside
    // the array, such as a failed wait. Positions 2 to 4 go on as work.
    if (woke < platform::kWaitObject0 + 2 || woke >= platform::kWaitObject0 + std::size(objects))
      break;
    const std::size_t index = woke - platform::kWaitObject0;
    if (consoleBusy()) {
      // The wake-up is counted and given up; its event is not set again for later.
      m_dropped.fetch_add(1);
      continue;
    }
    // Reconnects after a switch or a changed address. Until a connection of its own was ever
    // made the shared one stands in; a later failed reconnect drops the wake-up.
    const Connection made = connectToServer();
    if (made == Connection::Failed) {
      if (everConnected) {
        m_dropped.fetch_add(1);
        continue;
      }
      m_ownConnection = false;
    } else {
      everConnected = true;
      m_ownConnection = true;
    }

    if (index == kStatusRefresh) {
      TracePrintf("{RefreshTaskThreadFunc} will process Status Refresh !!");
      refreshStatus();
      m_refreshes.fetch_add(1);
      // Also told when the refresh was cut short, so the view gets an end for each refresh begun.
      m_sink.statusDone();
      continue;
    }
    // Connecting can take time; a stop asked meanwhile must not empty the list.
    if (stopping()) break;
    m_loading = true;
    m_sink.clearRows();
    TracePrintf("{RefreshTaskThreadFunc} start to refresh data !!");
    const int before = m_restarts.load();
    const int rows = readExistingTasks();
    if (stopping()) break;
    m_loading = false;
    // A load cut short by a reload is no load: the next one follows at once.
    if (m_restarts.load() != before) continue;
    m_loads.fetch_add(1);
    m_sink.loadDone(rows > 0 && !consoleBusy());
  }
  m_loading = false;
  closeConnection();
  TracePrintf("Read task thread : over");
}

// Returns the number of rows handed to the sink, or 0 when there are no tasks or the load was cut
// short. Rows already inserted then stay until the next clearRows().
int TaskLoader::readExistingTasks() {
  CSendSocket* socket = connection();
  const auto count = getTaskCount(socket);
  // The signed test also turns away counts with the top bit set, which become negative as LONG,
  // before they are used to ask for headers.
  if (!count || *count == 0 || static_cast<LONG>(*count) <= 0) return 0;
  std::vector<structTaskHeader> headers = getTaskHeaders(socket, *count);
  for (structTaskHeader& header : headers) terminateHeader(header);
  RefreshDateTimeFormat();

  int rows = 0;
  for (const structTaskHeader& header : headers) {
    // Asked again for each task, so a stop or reload waits for one task's requests at most and not
    // for the whole list.
    if (stopping()) return 0;
    if (reloadAsked()) return 0;
    TaskRow row;
    row.header = header;
    row.targets = getTaskTargets(socket, header);
    // Unlisted without targets; this also makes targets.front() below valid.
    if (row.targets.empty()) continue;
    row.itemKinds = getTaskItemKinds(socket, header, [this] { return stopping(); });
    // The item read can end early on a stop, and its partial kinds must not become a row.
    if (stopping()) return 0;
    row.contents = taskContentsText(row.itemKinds);

    row.state = kTaskNotAvailable;
    structServerName answered{};
    if (getTaskSchedule(socket, header, row.schedule, answered)) {
      // An empty name in the answer means the first target stands for the server asked about.
      const structServerName& server = answered.szServerName[0] != 0 ? answered : row.targets.front();
      TracePrintf("ReadExistingTask: after CMD_GET_TASK_SCHEDULE server[%s]", server.szServerName);
      row.state = runningOn(row, server) ? kTaskRunning : kTaskPending;
    }
    (void)getNextRunTime(socket, row);

    // The last-run cells are in the servers' zones: the first rows of the console's run wait
    // (a bounded time) until the tree has read a server's bias.
    if (m_state.bFirstTaskLoad.exchange(0) != 0) {
      TracePrintf("wait for event first_init");
      platform::NamedEvent* firstInit = m_state.timeZoneFirstInit();
      m_waitingForZones = true;
      // A missing event or a timeout only ends the wait; the row is inserted either way.
      const bool happened =
          firstInit != nullptr && platform::waitOne(*firstInit, kFirstInitWaitMs) == platform::kWaitObject0;
      m_waitingForZones = false;
      TracePrintf(happened ? "event Happened!" : "wait and timeout");
    }
    // Ids go on counting across loads, so a late status update cannot hit a row of a newer list.
    row.id = m_nextId++;
    m_sink.insertRow(row);
    ++rows;
  }
  return rows;
}

void TaskLoader::refreshStatus() {
  CSendSocket* socket = connection();
  // Works on copies of the listed rows; a change reaches the view only through updateRowStatus(),
  // matched by id.
  for (TaskRow row : m_sink.listedRows()) {
    if (stopping()) return;
    if (reloadAsked()) return;
    if (row.targets.empty()) continue;
    // Kept before getTaskSchedule() writes the new schedule into the same row.
    const LONG oldState = row.state;
    const DWORD oldLastRun = row.schedule.dwLastPerformTime;
    structServerName answered{};
    if (getTaskSchedule(socket, row.header, row.schedule, answered)) {
      const structServerName& server = answered.szServerName[0] != 0 ? answered : row.targets.front();
      TracePrintf("RefreshStatus: after CMD_GET_TASK_SCHEDULE server[%s]", server.szServerName);
      row.state = runningOn(row, server) ? kTaskRunning : kTaskPending;
      if (sameLastRunAndState(row, oldState, oldLastRun)) continue;
    } else {
      row.state = kTaskNotAvailable;
    }
    (void)getNextRunTime(socket, row);
    m_sink.updateRowStatus(row);
  }
}

}  // namespace vg::console

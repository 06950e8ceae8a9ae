// The existing-tasks loader: a reader thread with its own connection to the information server
// that loads every task (targets, item kinds, schedule, running state, next run) on a task
// reload or a server switch, and re-reads the listed tasks' states on the view's status-refresh
// event. Rows reach the view only through its sink, whose calls the view runs on its UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "console/tasks/reader_thread.h"
#include "console/tasks/task_entry.h"

namespace vg::console {

class CSendSocket;

class TaskRowSink {
 public:
  virtual ~TaskRowSink() = default;
  // Every call comes from the loader's thread and returns once the UI thread handled it.
  virtual void clearRows() = 0;
  // The row is read during the call only.
  virtual void insertRow(const TaskRow& row) = 0;
  // The rows listed now (for a state refresh).
  virtual std::vector<TaskRow> listedRows() = 0;
  // A state refresh changed the row of this id.
  virtual void updateRowStatus(const TaskRow& row) = 0;
  // A load ended (`sortAgain` when rows came and no user operation is in progress), or a state
  // refresh ended.
  virtual void loadDone(bool sortAgain) = 0;
  virtual void statusDone() = 0;
};

// The named event that the server tree sets once it read its first server's information.
inline constexpr char kTimeZoneFirstInitEvent[] = "Global\\vglrf_timezone_first_init";
// How long the first load of a console run waits for it.
inline constexpr DWORD kFirstInitWaitMs = 3000;

class TaskLoader : public ReaderThread {
 public:
  // `available` tells whether a server is in the tree and available (UI data; any thread).
  TaskLoader(ConsoleState& state, TaskRowSink& sink,
             std::function<bool(const nodelink::structServerName&)> available);
  ~TaskLoader();

  void start();
  // Any thread: asks the loader to end (its call in progress is cut) without waiting for it;
  // ended() tells when it has.
  void requestStop();
  bool ended() const { return m_ended.load(); }
  // The view's auto-reset TaskStatusRefreshEvent: a state refresh is wanted.
  platform::NamedEvent& statusRefreshEvent() { return m_statusRefresh; }

  // Set from the decision to reload until the rows are in.
  bool loading() const { return m_loading.load(); }
  int loads() const { return m_loads.load(); }
  int refreshes() const { return m_refreshes.load(); }
  int dropped() const { return m_dropped.load(); }
  // True while the first load waits for the servers' zones.
  bool waitingForZones() const { return m_waitingForZones.load(); }
  // Loads cut short by a reload or a switch.
  int restarts() const { return m_restarts.load(); }

 private:
  void run();
  int readExistingTasks();
  void refreshStatus();
  // A new load is wanted (reload or switch found set; set again for the next wait).
  bool reloadAsked();
  CSendSocket* connection() const;
  bool runningOn(const TaskRow& row, const nodelink::structServerName& server) const;

  TaskRowSink& m_sink;
  std::function<bool(const nodelink::structServerName&)> m_available;
  platform::NamedEvent m_statusRefresh;
  bool m_ownConnection = false;  // loader thread only
  std::atomic<bool> m_loading{false};
  std::atomic<int> m_loads{0};
  std::atomic<int> m_refreshes{0};
  std::atomic<int> m_dropped{0};
  std::atomic<int> m_restarts{0};
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_waitingForZones{false};
  int m_nextId = 1;
};

}  // namespace vg::console

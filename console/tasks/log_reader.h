// The log viewer's reader thread: on its own connection it reads the selected servers' event
// logs newest first, 30 entries a request, up to the display limit, and hands the rows to its
// sink batch by batch.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/datetime/date_time.h"
#include "console/tasks/log_query.h"
#include "platform/sync/named_objects.h"

namespace vg::console {

class ConsoleState;
class ReaderSocket;
struct WorkerHandle;

// One row: the entry as the server gave it (the computer name after the name rule) and the
// record of the server it came from.
struct LogRow {
  LogEventRecord record{};
  ServerTimeZoneRecord server{};
};

// Where the rows go. Every call comes from the reader thread; the sink carries them to the UI.
class LogRowSink {
 public:
  virtual ~LogRowSink() = default;
  virtual void clearRows() = 0;
  virtual void appendRows(std::vector<LogRow> rows) = 0;
  // A read ended; `sortAgain` when rows exist and no user operation is in progress.
  virtual void readDone(bool sortAgain) = 0;
  // False once the list is hidden: a read in progress then clears its rows and ends.
  virtual bool listVisible() const { return true; }
};

struct LogQuery {
  protocol::LogCategoryMask categoryMask = 0;
  LogPeriod period;
};

// Wakes on the console's stop, view-switch and reconnect events and on its own refresh event.
// A connection that cannot be made (at start or later) is tried again at the next wake-up.
class LogReader {
 public:
  LogReader(ConsoleState& state, LogRowSink& sink, int displayLimit);
  // Ends the thread (without the console's stop event) and waits for it.
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  void start();
  // What the next read covers (taken under the lock at the start of each read).
  void setServers(std::vector<ServerTimeZoneRecord> servers);
  void setQuery(const LogQuery& query);
  // Cuts a read in progress short (its connection is shut down and made again) and reads anew.
  void restartRead();

  bool busy() const { return m_busy.load(); }
  int rowCount() const { return m_rows.load(); }
  // Reads finished since the start (whole or cut short).
  int reads() const { return m_reads.load(); }
  bool connected() const;
  // Connections that could not be made (each is tried again at the next wake-up).
  int failedConnects() const { return m_failedConnects.load(); }

 private:
  enum class ServerEnd { Next, Stop, Cleared };
  void run();
  bool reconnect();
  ServerEnd readServer(const ServerTimeZoneRecord& server, const LogQuery& query);
  ServerEnd checkBetweenRecords();
  void clearList();
  bool stopping() const;

  ConsoleState& m_state;
  LogRowSink& m_sink;
  const int m_limit;
  std::unique_ptr<ReaderSocket> m_socket;
  std::string m_connectedAddress;
  DWORD m_connectedPort = 0;
  std::atomic<bool> m_reconnect{true};
  std::shared_ptr<WorkerHandle> m_handle;
  platform::NamedEvent m_refresh;
  platform::NamedEvent m_quit;
  std::mutex m_mutex;  // guards the servers and the query
  std::vector<ServerTimeZoneRecord> m_servers;
  LogQuery m_query;
  std::atomic<bool> m_busy{false};
  std::atomic<int> m_rows{0};
  std::atomic<int> m_reads{0};
  std::atomic<int> m_failedConnects{0};
  std::thread m_thread;
};

}  // namespace vg::console

// The log viewer's reader thread: on its own connection it reads the selected servers' event
// logs newest first, 30 entries a request, up to the display limit, and hands the rows to its
// sink batch by batch.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "console/datetime/date_time.h"
#include "console/tasks/log_query.h"
#include "console/tasks/reader_thread.h"

namespace vg::console {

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

// Wakes on the console's stop and view-switch events and on its own refresh event, which a
// server switch also sets. A connection that cannot be made (at start or later) is tried again
// at the next wake-up.
class LogReader : public ReaderThread {
 public:
  LogReader(ConsoleState& state, LogRowSink& sink, int displayLimit);
  // Ends the thread (without the console's stop event) and waits for it.
  ~LogReader();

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

 private:
  enum class ServerEnd { Next, Stop, Cleared };
  void run();
  ServerEnd readServer(const ServerTimeZoneRecord& server, const LogQuery& query);
  ServerEnd checkBetweenRecords();
  void clearList();

  LogRowSink& m_sink;
  const int m_limit;
  std::mutex m_mutex;  // guards the servers and the query
  std::vector<ServerTimeZoneRecord> m_servers;
  LogQuery m_query;
  std::atomic<bool> m_busy{false};
  std::atomic<int> m_rows{0};
  std::atomic<int> m_reads{0};
};

}  // namespace vg::console

// The scan-result views' reader thread: one for the three views, on its own connection. It reads
// the shown view's current server newest records last, keeps the infection search open, and
// appends what a pushed virus-found event or its 45-second wake-up finds new.
#pragma once

#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/bus/message.h"
#include "console/tasks/scan_result_rows.h"
#include "console/tasks/reader_thread.h"
#include "console/tree/server_selection.h"

namespace vg::console {

class MessageBus;
class ThreadQueue;

// One view's side of the reader. Every call comes from the reader thread.
class ScanResultSink {
 public:
  virtual ~ScanResultSink() = default;
  // The view's current server, if any (taken at each reload).
  virtual std::optional<structServerNameEx> currentServer() const = 0;
  // False while the view is hidden: it is not read, and a read in progress clears and ends.
  virtual bool listVisible() const = 0;
  virtual void clearRows() = 0;
  virtual void appendRows(std::vector<LogInfectionRecord> rows) = 0;
  // A read for this view ended; `sortAgain` after a reload when no user operation is running.
  virtual void readDone(bool sortAgain) = 0;
};

class ScanResultReader : public ReaderThread {
 public:
  // How long the reader waits for an event before it looks for new records.
  static constexpr DWORD kWakeUpMs = 45000;

  ScanResultReader(ConsoleState& state, MessageBus& bus, int displayLimit);
  // Stops the thread (without the console's stop event) and waits for it.
  ~ScanResultReader();

  // Any thread; a null sink removes the view (a read for it in progress ends).
  void setSink(ScanResultMode mode, ScanResultSink* sink);
  // Starts the thread once; it publishes its queue for WM_INFECTION_FOUND.
  void start();
  void stop();
  // Cuts a call in progress short (its connection is made again) and reloads the shown view.
  void requestReload();

  // Observers for the views and tests.
  bool loading() const { return m_loading.load(); }
  DWORD openSearch() const { return m_search.load(); }

 private:
  enum class Stop { None, Console, Cleared, Refresh };
  void run();
  void refresh();
  void clearList();
  void readRecords(ScanResultMode mode);
  // Appends what the open search finds new, for the mode last read.
  void look();
  void stopSearch();
  bool handleFoundMessages();
  Stop checkBetweenRecords();
  // The sink of `mode` under the lock's protection: calls go through these.
  bool shownVisible();
  void toShown(const std::function<void(ScanResultSink&)>& call);

  MessageBus& m_bus;
  const int m_limit;
  std::shared_ptr<ThreadQueue> m_queue;
  Endpoint m_queueEndpoint = kNoEndpoint;

  std::mutex m_sinksLock;  // guards m_sinks and calls into them
  std::array<ScanResultSink*, 3> m_sinks{};

  // Reader thread only.
  std::optional<ScanResultMode> m_shown;  // the list being filled
  std::optional<structServerNameEx> m_current;
  ScanResultMode m_lastMode = ScanResultMode::RealTime;
  std::atomic<DWORD> m_search{0};
  std::atomic<bool> m_loading{false};
};

}  // namespace vg::console

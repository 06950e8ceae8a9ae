// Reading the information server's event log page by page on a worker: the first page, the next
// ones until the last (Result 38, its records still shown), and the reader handle closed once,
// also when the reading is told to stop part-way.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/islog/is_log_rows.h"

namespace vg::console {

// Result 38: the log has no further page.
inline constexpr DWORD kIsLogEndOfFile = 38;

// Sends one request (the channel's execute on the main connection by default).
using IsLogSend = std::function<CommandOutcome(const CommandRequest&)>;
IsLogSend channelIsLogSend();

struct IsLogReadSummary {
  int pages = 0;         // pages that arrived (the last one included)
  int rows = 0;          // rows handed on
  int closes = 0;        // close requests sent (at most one)
  bool stopped = false;  // the closing flag ended the reading
  DWORD result = 0;      // the first page's failure (nothing to close), else 0
};

// Reads the whole log on the calling thread. `closing` is tested before each record and each
// page; `deliver` takes each page's rows in order.
IsLogReadSummary readIsLog(const IsLogSend& send, const std::atomic<bool>& closing,
                           const IsLogResultTexts& texts,
                           const std::function<void(std::vector<IsLogRow>)>& deliver);

// The reading on its own thread. Destroying the reader sets the closing flag and waits for the
// thread, which then closes the handle.
class IsLogReader {
 public:
  IsLogReader() = default;
  ~IsLogReader();
  IsLogReader(const IsLogReader&) = delete;
  IsLogReader& operator=(const IsLogReader&) = delete;

  void start(IsLogSend send, IsLogResultTexts texts,
             std::function<void(std::vector<IsLogRow>)> deliver,
             std::function<void(const IsLogReadSummary&)> finished = {});
  // Tells the thread to stop at the next record or page.
  void requestStop() { m_closing.store(true); }
  // Stops and waits for the thread.
  void stop();
  bool running() const { return m_thread.joinable() && !m_done.load(); }

 private:
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace vg::console

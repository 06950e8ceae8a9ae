// What the two browse lists share: their own connection to the information server and the
// reader thread of their first load.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vg::console {

class CSendSocket;

// The list's own connection: to the current information server's address (or host name) and
// port with a receive time-out of 180 s; null when it cannot be made (the list then uses the
// main connection).
std::shared_ptr<CSendSocket> connectBrowseList();

// Runs a list's first load once on a thread of its own. `read` runs there and returns the work
// to finish on the UI thread of `owner`, which must hold this reader (so it outlives the
// thread). The reader is idle before it
// starts and after the UI part ran (or the owner went). Destruction stops it: a read still under
// way on the list's own connection is cut off by shutting that connection down; one on the main
// connection ends with its request.
class BrowseReader {
 public:
  BrowseReader() = default;
  ~BrowseReader();
  BrowseReader(const BrowseReader&) = delete;
  BrowseReader& operator=(const BrowseReader&) = delete;

  void start(QObject* owner, std::shared_ptr<CSendSocket> socket,
             std::function<std::function<void()>(const std::atomic<bool>& stop)> read);
  bool idle() const { return m_idle.load(); }

 private:
  std::shared_ptr<CSendSocket> m_socket;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_idle{true};
  std::thread m_thread;
};

}  // namespace vg::console

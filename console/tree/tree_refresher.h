// The tree refresh thread: loads the whole server tree from the information server on its own
// connection and hands every result to the tree on the user-interface thread.
#pragma once

#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/bus/message.h"
#include "console/tree/server_node_info.h"
#include "platform/sync/named_objects.h"

namespace vg::console {

class ConsoleState;
class CSendSocket;
class MessageBus;
class ServerTreeView;
class ThreadQueue;
struct WorkerHandle;

// Wakes on the console's stop, tree refresh, reconnect and outbreak events and on its thread
// queue (virus-found and outbreak notices). The tree's nodes and records are touched only on the
// UI thread: the thread asks there through the bus (invoke), and a vanished view is skipped.
class TreeRefresher {
 public:
  TreeRefresher(ConsoleState& state, MessageBus& bus, ServerTreeView* view, Endpoint frame);
  // Ends the thread (without setting the console's stop event) and waits for it.
  ~TreeRefresher();
  TreeRefresher(const TreeRefresher&) = delete;
  TreeRefresher& operator=(const TreeRefresher&) = delete;

  void start();
  bool loading() const { return m_loading.load(); }
  // Full refreshes finished (including failed ones).
  int refreshes() const { return m_refreshes.load(); }
  // Refresh requests dropped because a user operation was in progress (the console's busy
  // count above 0); a dropped request is not kept.
  int dropped() const { return m_dropped.load(); }
  // Forgets the server of the last virus-found notice handled (any thread).
  void clearLastVirusNotice();

 private:
  void run();
  bool connectSocket(const std::string& address, DWORD port);
  void fullRefresh(bool first, bool reconnected);
  void readPendingInformation(std::vector<nodelink::structServerName>& pending);
  void handleNotices(bool outbreak);
  bool stopping() const;
  // Runs `call` on the UI thread with the view (skipped when the view is gone).
  template <typename Call>
  void onView(Call&& call);

  ConsoleState& m_state;
  MessageBus& m_bus;
  QPointer<ServerTreeView> m_view;
  Endpoint m_frame;
  std::unique_ptr<CSendSocket> m_socket;
  std::string m_connectedAddress;
  std::shared_ptr<ThreadQueue> m_queue;
  Endpoint m_queueEndpoint = kNoEndpoint;
  std::shared_ptr<WorkerHandle> m_handle;
  platform::NamedEvent m_quit;
  std::atomic<bool> m_loading{false};
  std::atomic<int> m_refreshes{0};
  std::atomic<int> m_dropped{0};
  std::mutex m_noticeLock;
  std::string m_lastVirusNotice;  // guarded by m_noticeLock
  std::thread m_thread;
};

}  // namespace vg::console

// The message bus: queues of sent and posted messages drained on the UI thread.
#include "console/bus/message_bus.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

#include "console/bus/thread_queue.h"
#include "platform/core/clock.h"

namespace vg::console {
namespace {

// Carries messages and calls to window handlers on one thread, the one that constructed the bus.
// Window posts, and sends from other threads, go into two deques under m_mutex and schedule drain,
// which handles one entry per run, sends first. Timers and sends made on the UI thread go straight
// to dispatch. A blocked sender shares its PendingSend with the UI thread and sleeps until
// runOneSend or close marks it done. Handlers run with m_mutex released, so they may call the bus
// again.
std::atomic<MessageBus*> g_instance{nullptr};

// How long the UI thread sleeps between looks at its wait condition in waitPumping (real time;
// an arriving send wakes it at once).
constexpr auto kPumpSlice = std::chrono::milliseconds(5);

}  // namespace

// Just one of the two is set, by registerWindow or registerQueue; post and dispatch choose by
// testing window for null.
struct MessageBus::Target {
  std::shared_ptr<Handler> window;
  std::shared_ptr<ThreadQueue> queue;
};

// Either call is set, or to and message are. The outcome fields are written under m_mutex, and
// shared ownership keeps the entry alive for both threads.
struct MessageBus::PendingSend {
  Endpoint to = kNoEndpoint;
  Message message;
  std::function<LRESULT()> call;
  bool done = false;
  bool handled = false;
  LRESULT result = 0;
  std::condition_variable finished;
};

MessageBus::MessageBus(QObject* parent) : QObject(parent), m_uiThread(std::this_thread::get_id()) {}

MessageBus::~MessageBus() {
  close();
  MessageBus* self = this;
  // Clears the process pointer only if it still names this bus; another bus installed meanwhile
  // stays in place.
  g_instance.compare_exchange_strong(self, nullptr);
}

MessageBus* MessageBus::instance() {
  return g_instance.load();
}

void MessageBus::setInstance(MessageBus* bus) {
  g_instance.store(bus);
}

Endpoint MessageBus::registerWindow(Handler handler) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return kNoEndpoint;
  const Endpoint endpoint = m_nextEndpoint++;
  auto target = std::make_shared<Target>();
  target->window = std::make_shared<Handler>(std::move(handler));
  m_targets.emplace(endpoint, std::move(target));
  return endpoint;
}

void MessageBus::unregisterWindow(Endpoint window) {
  std::vector<QTimer*> timers;
  {
    std::lock_guard lock(m_mutex);
    m_targets.erase(window);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
      if (it->first.first == window) {
        timers.push_back(it->second);
        it = m_timers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (QTimer* timer : timers) delete timer;
}

Endpoint MessageBus::registerQueue(std::shared_ptr<ThreadQueue> queue) {
  std::lock_guard lock(m_mutex);
  if (m_closed || !queue) return kNoEndpoint;
  const Endpoint endpoint = m_nextEndpoint++;
  auto target = std::make_shared<Target>();
  target->queue = std::move(queue);
  m_targets.emplace(endpoint, std::move(target));
  return endpoint;
}

void MessageBus::unregisterQueue(Endpoint queue) {
  std::lock_guard lock(m_mutex);
  auto it = m_targets.find(queue);
  if (it != m_targets.end() && it->second->queue) m_targets.erase(it);
}

bool MessageBus::isWindow(Endpoint endpoint) const {
  std::lock_guard lock(m_mutex);
  auto it = m_targets.find(endpoint);
  return it != m_targets.end() && it->second->window != nullptr;
}

bool MessageBus::post(Endpoint to, Message message) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    auto it = m_targets.find(to);
    if (it == m_targets.end()) return false;
    if (it->second->window) {
      m_posts.emplace_back(to, std::move(message));
      scheduleDrain();
      return true;
    }
    // The shared pointer keeps the queue alive if it is unregistered now, and the bus lock is
    // dropped before the queue takes its own.
    queue = it->second->queue;
  }
  return queue->post(std::move(message));
}

LRESULT MessageBus::send(Endpoint to, const Message& message, bool* handled) {
  if (handled) *handled = false;
  if (m_closed) return 0;
  // Runs ahead of anything queued; queueing and waiting here would block the very thread that has
  // to drain.
  if (onUiThread()) return dispatch(to, message, handled);
  auto pending = std::make_shared<PendingSend>();
  pending->to = to;
  // The copied message may still view the sender's bytes; they stay valid because the sender
  // blocks until the entry is done.
  pending->message = message;
  return sendFromOtherThread(pending, handled);
}

LRESULT MessageBus::invoke(const std::function<LRESULT()>& call, bool* handled) {
  if (handled) *handled = false;
  if (m_closed || !call) return 0;
  if (onUiThread()) {
    if (handled) *handled = true;
    return call();
  }
  auto pending = std::make_shared<PendingSend>();
  pending->call = call;
  return sendFromOtherThread(pending, handled);
}

LRESULT MessageBus::sendFromOtherThread(const std::shared_ptr<PendingSend>& pending,
                                        bool* handled) {
  std::unique_lock lock(m_mutex);
  // Checked again under the lock: close may have run since the caller's test, and an entry added
  // after it would not be released.
  if (m_closed) return 0;
  m_sends.push_back(pending);
  scheduleDrain();
  m_sendArrived.notify_all();
  pending->finished.wait(lock, [&] { return pending->done; });
  if (handled) *handled = pending->handled;
  return pending->result;
}

bool MessageBus::setTimer(Endpoint window, WPARAM id, DWORD periodMs) {
  if (!isWindow(window)) return false;
  // Without this, overwriting the map entry would leave the old timer running as a child of the
  // bus.
  killTimer(window, id);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this,
          [this, window, id] { (void)dispatch(window, Message(WM_TIMER, id, 0), nullptr); });
  {
    std::lock_guard lock(m_mutex);
    m_timers[{window, id}] = timer;
  }
  // QTimer takes an int, so a period of 0xFFFFFFFF is capped to 0x7FFFFFFF instead of turning
  // negative.
  timer->start(static_cast<int>(std::min<DWORD>(periodMs, 0x7FFFFFFF)));
  return true;
}

void MessageBus::killTimer(Endpoint window, WPARAM id) {
  QTimer* timer = nullptr;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_timers.find({window, id});
    if (it == m_timers.end()) return;
    timer = it->second;
    m_timers.erase(it);
  }
  delete timer;
}

bool MessageBus::waitPumping(const std::function<bool()>& done, DWORD timeoutMs) {
  const auto deadline = platform::clock().deadlineAfter(timeoutMs);
  for (;;) {
    // Sends run before each look at done(), so a worker blocked in a send can go on and make the
    // condition true.
    while (runOneSend()) {
    }
    if (done()) return true;
    if (platform::clock().monotonic() >= deadline) return false;
    std::unique_lock lock(m_mutex);
    m_sendArrived.wait_for(lock, kPumpSlice, [&] { return !m_sends.empty() || m_closed; });
  }
}

void MessageBus::close() {
  std::vector<QTimer*> timers;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    // Releases only entries still queued; one that runOneSend has already taken out is completed
    // there, after its handler returns.
    for (auto& pending : m_sends) {
      pending->done = true;
      pending->finished.notify_all();
    }
    m_sends.clear();
    m_posts.clear();
    m_targets.clear();
    for (auto& [key, timer] : m_timers) timers.push_back(timer);
    m_timers.clear();
    m_sendArrived.notify_all();
  }
  for (QTimer* timer : timers) delete timer;
}

std::size_t MessageBus::sendsWaiting() const {
  std::lock_guard lock(m_mutex);
  return m_sends.size();
}

void MessageBus::scheduleDrain() {
  // Called with m_mutex held.
  if (m_drainScheduled) return;
  m_drainScheduled = true;
  QMetaObject::invokeMethod(this, &MessageBus::drain, Qt::QueuedConnection);
}

void MessageBus::drain() {
  {
    std::lock_guard lock(m_mutex);
    // Cleared first, so an entry added while the handler runs can schedule its own drain. With two
    // sends and one post waiting, the totals 3, 2 and 1 lead to two further drains, and the post
    // goes last.
    m_drainScheduled = false;
    // Scheduled before the handler runs: a handler that opens a modal dialog keeps the rest
    // flowing from the dialog's event loop.
    if (m_sends.size() + m_posts.size() > 1) scheduleDrain();
  }
  if (!runOneSend()) (void)runOnePost();
}

bool MessageBus::runOneSend() {
  std::shared_ptr<PendingSend> send;
  {
    std::lock_guard lock(m_mutex);
    if (m_sends.empty()) return false;
    send = std::move(m_sends.front());
    m_sends.pop_front();
  }
  bool handled = false;
  const LRESULT result =
      send->call ? (handled = true, send->call()) : dispatch(send->to, send->message, &handled);
  std::lock_guard lock(m_mutex);
  send->result = result;
  send->handled = handled;
  send->done = true;
  send->finished.notify_all();
  return true;
}

bool MessageBus::runOnePost() {
  std::optional<std::pair<Endpoint, Message>> post;
  {
    std::lock_guard lock(m_mutex);
    if (m_posts.empty()) return false;
    post = std::move(m_posts.front());
    m_posts.pop_front();
  }
  (void)dispatch(post->first, post->second, nullptr);
  return true;
}

LRESULT MessageBus::dispatch(Endpoint to, const Message& message, bool* handled) {
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_targets.find(to);
    // Copying the pointer keeps the handler alive even if it unregisters its own window while
    // running. A queue endpoint has no window, so a send to it ends unhandled with 0.
    if (it != m_targets.end()) handler = it->second->window;
  }
  if (!handler) {
    if (handled) *handled = false;
    return 0;
  }
  if (handled) *handled = true;
  return (*handler)(message);
}

}  // namespace vg::console

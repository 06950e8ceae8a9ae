// The console's message bus: window messages, thread messages, timers and calls onto the
// user-interface thread, all owned by that thread.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "console/bus/message.h"

class QTimer;

namespace vg::console {

class ThreadQueue;

// The window message that a bus timer delivers (wParam = the timer's id).
inline constexpr UINT WM_TIMER = 0x0113;

// Created on the user-interface (UI) thread, which alone runs window handlers and timers.
//
// - post: appends the message for the receiver and returns at once (any thread). A window's
//   handler runs later on the UI thread; a thread queue's owner takes it when it likes.
// - send: runs the window's handler and returns its result. On the UI thread the handler runs
//   at once (nested); from another thread the caller blocks until the UI thread has run it. Sent
//   messages are handled before posted ones, also while the UI thread waits in waitPumping, so
//   a worker that sends to the UI while the UI waits for that worker cannot deadlock.
// - close: refuses everything from then on and releases blocked senders (result 0).
//
// Handlers may open modal dialogs: the bus keeps delivering from the nested event loop.
class MessageBus : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<LRESULT(const Message&)>;

  explicit MessageBus(QObject* parent = nullptr);
  ~MessageBus() override;
  MessageBus(const MessageBus&) = delete;
  MessageBus& operator=(const MessageBus&) = delete;

  // The process's bus (installed by the application; tests install their own), or null.
  static MessageBus* instance();
  static void setInstance(MessageBus* bus);

  // UI thread: a new window endpoint whose messages `handler` handles.
  Endpoint registerWindow(Handler handler);
  // UI thread: the endpoint stops existing; its timers end; messages still on the way are
  // dropped (a blocked sender gets 0).
  void unregisterWindow(Endpoint window);
  // Any thread: an endpoint for a worker thread's queue (the bus keeps the queue alive until
  // unregistered).
  Endpoint registerQueue(std::shared_ptr<ThreadQueue> queue);
  void unregisterQueue(Endpoint queue);

  // Any thread: true while the endpoint is a registered window.
  bool isWindow(Endpoint endpoint) const;

  // Any thread. False when the receiver does not exist or the bus is closed (the message is
  // dropped).
  bool post(Endpoint to, Message message);
  // Any thread. The handler's result; 0 when the window does not exist or the bus closed before
  // the handler ran (then *handled is false).
  LRESULT send(Endpoint to, const Message& message, bool* handled = nullptr);
  // Any thread: runs `call` on the UI thread as a sent message would be, and returns its result
  // (0 when the bus closed first).
  LRESULT invoke(const std::function<LRESULT()>& call, bool* handled = nullptr);

  // UI thread: WM_TIMER (wParam = id) to the window every `periodMs` (replacing a timer of the
  // same id). False for an unknown window.
  bool setTimer(Endpoint window, WPARAM id, DWORD periodMs);
  void killTimer(Endpoint window, WPARAM id);

  // UI thread: waits until done() holds or `timeoutMs` of clock time passed, handling sent
  // messages and invoked calls meanwhile (not posted ones, not user input). True when done.
  bool waitPumping(const std::function<bool()>& done, DWORD timeoutMs);

  // UI thread: ends the bus (see above). Also run by the destructor.
  void close();
  bool closed() const { return m_closed.load(); }

  bool onUiThread() const { return std::this_thread::get_id() == m_uiThread; }
  // Sends and calls from other threads that wait for the UI thread right now.
  std::size_t sendsWaiting() const;

 private:
  struct PendingSend;
  struct Target;

  Q_INVOKABLE void drain();
  void scheduleDrain();
  // Runs the oldest waiting send or call; false when none waited.
  bool runOneSend();
  // Delivers the oldest waiting post; false when none waited.
  bool runOnePost();
  LRESULT dispatch(Endpoint to, const Message& message, bool* handled);
  LRESULT sendFromOtherThread(const std::shared_ptr<PendingSend>& pending, bool* handled);

  const std::thread::id m_uiThread;
  mutable std::mutex m_mutex;
  std::condition_variable m_sendArrived;
  std::map<Endpoint, std::shared_ptr<Target>> m_targets;
  std::deque<std::shared_ptr<PendingSend>> m_sends;
  std::deque<std::pair<Endpoint, Message>> m_posts;
  std::map<std::pair<Endpoint, WPARAM>, QTimer*> m_timers;
  Endpoint m_nextEndpoint = 1;
  bool m_drainScheduled = false;
  std::atomic<bool> m_closed{false};
};

}  // namespace vg::console

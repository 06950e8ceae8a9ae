// The callback listener: a listening socket on the first free callback port and a thread that
// hands every pushed package to the caller's callback on a request thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "nodelink/node_link.h"
#include "nodelink/trace_file.h"
#include "platform/core/types.h"

namespace vg::nodelink {

class AgentEvents;
class HandleVector;

// One accepted connection: reads one package and calls the callback. Owns the socket.
class RequestThread {
 public:
  RequestThread(int descriptor, ListenCallback callback, std::shared_ptr<HandleVector> tracked);
  ~RequestThread();
  RequestThread(const RequestThread&) = delete;
  RequestThread& operator=(const RequestThread&) = delete;

  // Runs the thread; it keeps `self` alive until it ends.
  static void start(const std::shared_ptr<RequestThread>& self);
  // Stops the reading; a package not yet handed on is dropped. Does not wait.
  void cancel();
  // Waits at most `timeoutMs` of clock time for the thread to end: true when it has.
  bool waitEnded(DWORD timeoutMs);

 private:
  void run();
  void closeSocket();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_descriptor;
  bool m_cancelled = false;
  bool m_ended = false;
  ListenCallback m_callback;
  std::shared_ptr<HandleVector> m_tracked;
};

// The process's callback listener. Plain mode runs until stopped; agent mode (tag 1) also stops
// when the named stop event is set, and then ends its request threads and sets the stopped event.
class Listener {
 public:
  Listener(ListenCallback callback, int tag);
  // Stops the thread, closes the listening socket and the trace file.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Starts the thread and waits until it has bound a port: the port, or 0.
  int start();
  // Ends the listener thread: its exit code, kStillActive when it was still running.
  DWORD stop();
  bool agentMode() const { return m_tag == kAgentListenerTag; }
  // Request threads tracked in agent mode.
  std::size_t trackedThreads() const;

  // The first port tried: [NodeLink] FirstCallbackPort of the product configuration file, else
  // 1000.
  static int firstPort();

 private:
  void run();
  void runPlain();
  void runAgent();
  // Waits for a connection or the stop request; in agent mode also looks at the stop event
  // every `periodMs` of real time. 1: a connection waits; 0: stop requested; -1: error.
  int waitForConnection(int periodMs, AgentEvents* events);
  bool acceptAndStart(bool tracked);
  void endTrackedThreads();

  ListenCallback m_callback;
  int m_tag;
  TraceFile m_trace;
  std::shared_ptr<HandleVector> m_handles;
  SocketHandle m_socket = kInvalidSocketHandle;
  int m_wakeDescriptor = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ready = false;
  bool m_finished = false;
  int m_port = 0;
  DWORD m_exitCode = kStillActive;
  std::atomic<bool> m_stopRequested{false};
};

}  // namespace vg::nodelink

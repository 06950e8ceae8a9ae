// The callback listener: a listening socket on the first free callback port and a thread that
// hands every pushed package to the caller's callback on a request thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nodelink/node_link.h"
#include "nodelink/trace_file.h"
#include "platform/core/types.h"

namespace vg::nodelink {

class AgentEvents;
class HandleVector;

// A counter that request threads bump when they end, and that the listener waits on for a free
// slot. Shared, so a request thread that outlives its listener still has it. Thread-safe.
class EndSignal {
 public:
  std::uint64_t generation() const;
  void notify();
  // Waits until the generation is no longer `seen`, at most `periodMs` of real time (-1: no
  // limit).
  void waitPast(std::uint64_t seen, int periodMs);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_generation = 0;
};

// One accepted connection: reads one package and calls the callback. Owns the socket.
class RequestThread {
 public:
  RequestThread(int descriptor, ListenCallback callback, std::shared_ptr<HandleVector> tracked,
                std::shared_ptr<EndSignal> ended = nullptr);
  // Closes the socket; joins the thread when it was started and not joined yet.
  ~RequestThread();
  RequestThread(const RequestThread&) = delete;
  RequestThread& operator=(const RequestThread&) = delete;

  // Runs the thread; it keeps `self` alive until it ends.
  static void start(const std::shared_ptr<RequestThread>& self);
  // Stops the reading; a package not yet handed on is dropped. Does not wait.
  void cancel();
  // Waits at most `timeoutMs` of clock time for the thread to end: true when it has.
  bool waitEnded(DWORD timeoutMs);
  bool ended();
  // Waits until the thread has returned. Called on the thread itself (its callback stopped the
  // listener), it lets the thread finish on its own instead.
  void join();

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
  std::shared_ptr<EndSignal> m_endSignal;
  std::thread m_thread;
};

// The process's callback listener. Plain mode runs until stopped; agent mode (tag 1) also stops
// when the named stop event is set, and then ends its request threads and sets the stopped event.
// At most maxRequestThreads() request threads run at once; further connections wait to be
// accepted until one ends.
class Listener {
 public:
  Listener(ListenCallback callback, int tag);
  // Stops the thread, closes the listening socket and the trace file.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Starts the thread and waits until it has bound a port: the port, or 0.
  int start();
  // Ends the listener thread, then its request threads (a package not yet handed on is dropped;
  // a callback under way is waited for): the listener thread's exit code, kStillActive when it
  // was still running. Not to be called by two threads at once.
  DWORD stop();
  bool agentMode() const { return m_tag == kAgentListenerTag; }
  // Request threads tracked in agent mode.
  std::size_t trackedThreads() const;
  // Request threads started and not yet joined (both modes).
  std::size_t requestThreads() const { return m_requestCount; }

  // The first port tried: [NodeLink] FirstCallbackPort of the product configuration file, else
  // 1000.
  static int firstPort();
  // The most request threads that run at once: [NodeLink] MaxRequestThreads of the product
  // configuration file (1 to 1000), else 32.
  static std::size_t maxRequestThreads();

 private:
  void run();
  void runPlain();
  void runAgent();
  void finish(DWORD exitCode);
  bool stopSeen(AgentEvents* events) const;
  // Waits for a connection or the stop request; in agent mode also looks at the stop event
  // every `periodMs` of real time. 1: a connection waits; 0: stop requested; -1: error.
  int waitForConnection(int periodMs, AgentEvents* events);
  // Waits until fewer than the cap of request threads run: false when stop was requested.
  bool waitForSlot(int periodMs, AgentEvents* events);
  bool acceptAndStart(bool tracked);
  void reapEnded();
  void endTrackedThreads();
  void endRequestThreads();

  ListenCallback m_callback;
  int m_tag;
  std::size_t m_maxRequests;
  TraceFile m_trace;
  std::shared_ptr<HandleVector> m_handles;
  std::shared_ptr<EndSignal> m_endSignal;
  // Touched by the listener thread only, and by stop() once that thread was joined.
  std::vector<std::shared_ptr<RequestThread>> m_requests;
  std::atomic<std::size_t> m_requestCount{0};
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

// On a request thread during its callback: the dotted IPv4 address of the peer that sent the
// package; "" on any other thread.
const std::string& callbackPeerAddress();

}  // namespace vg::nodelink

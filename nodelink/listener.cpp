// The callback listener thread and its request threads.
// May contain: socket calls, poll, eventfd.
#include "nodelink/listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nodelink/agent_events.h"
#include "nodelink/detail/socket_io.h"
#include "nodelink/handle_vector.h"
#include "nodelink/package_io.h"
#include "nodelink/records.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::nodelink {
namespace {

constexpr int kCloseLingerSeconds = 30;
// How often the agent-mode listener looks at its named stop event (real time).
constexpr int kStopEventPollMs = 50;
constexpr DWORD kAgentStopPauseMs = 2000;
// One budget for all tracked threads together, not for each.
constexpr DWORD kEndRequestThreadsMs = 2000;
constexpr DWORD kExitCodeEnded = 1;
constexpr int kDefaultMaxRequestThreads = 32;
constexpr int kMostRequestThreads = 1000;

// The peer of the package that this request thread is handing to the callback ("" elsewhere).
thread_local std::string t_callbackPeer;

// The dotted IPv4 text of a connection's peer, "" when it is not IPv4.
std::string peerText(int descriptor) {
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  // A failed getpeername, for instance once the peer is gone, also gives the empty text.
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
      peer.sin_family != AF_INET)
    return {};
  return detail::dottedText(ntohl(peer.sin_addr.s_addr));
}

// Writes the peer's dotted address into an announcement's szIPAddress.
void fillAnnouncementAddress(int descriptor, ListenerPackage& package) {
  // Copied out rather than read through a cast pointer, which keeps to the alignment and aliasing
  // rules; `bytes` must hold a whole header whatever `count` says.
  structCommandHeader header;
  std::memcpy(&header, package.bytes.data(), sizeof(header));
  if (header.Command != CMD_EVENT_BACK_AGENT_AVAILABLE ||
      package.count < static_cast<int>(kAgentAvailablePackageSize))
    return;
  const std::string text = peerText(descriptor);
  if (text.empty()) return;
  char field[16] = {};
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
  std::memcpy(package.bytes.data() + kAgentAvailableAddressOffset, field, sizeof(field));
}

}  // namespace

// ---- EndSignal
// -----------------------------------------------------------------------------------------

std::uint64_t EndSignal::generation() const {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

void EndSignal::notify() {
  std::lock_guard lock(m_mutex);
  ++m_generation;
  m_changed.notify_all();
}

void EndSignal::waitPast(std::uint64_t seen, int periodMs) {
  std::unique_lock lock(m_mutex);
  // Compared with the caller's earlier reading, so a notify() that came before this wait is not
  // lost: with `seen` 4 and the counter already at 5 it returns at once.
  const auto changed = [&] { return m_generation != seen; };
  if (periodMs < 0)
    m_changed.wait(lock, changed);
  else
    m_changed.wait_for(lock, std::chrono::milliseconds(periodMs), changed);
}

// ---- RequestThread
// ---------------------------------------------------------------------------------

RequestThread::RequestThread(int descriptor, ListenCallback callback,
                             std::shared_ptr<HandleVector> tracked,
                             std::shared_ptr<EndSignal> ended)
    : m_descriptor(descriptor),
      m_callback(callback),
      m_tracked(std::move(tracked)),
      m_endSignal(std::move(ended)) {}

// The thread is joined first because run() may still be reading from the socket; closeSocket()
// then does nothing if run() already closed it.
RequestThread::~RequestThread() {
  join();
  closeSocket();
}

void RequestThread::start(const std::shared_ptr<RequestThread>& self) {
  // The lambda's copy of the pointer may be the last one, in which case the destructor runs on
  // this very thread and join() has to detach.
  self->m_thread = std::thread([self] { self->run(); });
}

void RequestThread::join() {
  if (!m_thread.joinable()) return;
  // A thread that joins itself gets a std::system_error, and destroying a joinable std::thread
  // terminates the process, so this case detaches.
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else
    m_thread.join();
}

void RequestThread::run() {
  int descriptor;
  {
    // Only the copy is made under the lock. The read below runs without it, so that cancel() can
    // get in and shut the socket down.
    std::lock_guard lock(m_mutex);
    descriptor = m_descriptor;
  }
  SocketSource source(descriptor);
  ListenerPackage package = readListenerPackage(source);
  fillAnnouncementAddress(descriptor, package);
  bool cancelled;
  {
    // Looked at once, after the read: a cancel() during the read drops the package, while one that
    // comes after this point does not interrupt the callback.
    std::lock_guard lock(m_mutex);
    cancelled = m_cancelled;
  }
  if (!cancelled && m_callback) {
    t_callbackPeer = peerText(descriptor);
    m_callback(package.bytes.data(), package.count, package.status);
    t_callbackPeer.clear();
  }
  // Untracking and closing come before `m_ended`, so whoever sees the thread as ended can rely on
  // both being done.
  if (m_tracked) m_tracked->remove(this);
  closeSocket();
  {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  // Comes after `m_ended` is set, so that a listener woken by it finds this thread ready to reap.
  if (m_endSignal) m_endSignal->notify();
}

void RequestThread::closeSocket() {
  // The lock covers the close and the reset to -1 together; otherwise cancel() could shut down a
  // descriptor number already reused for another socket.
  std::lock_guard lock(m_mutex);
  if (m_descriptor < 0) return;
  (void)detail::closeWithLinger(m_descriptor, kCloseLingerSeconds);
  m_descriptor = -1;
}

void RequestThread::cancel() {
  std::lock_guard lock(m_mutex);
  // Set before the shutdown, so the read it wakes is followed by a check that sees the flag.
  m_cancelled = true;
  // Wakes a read in progress: it sees the end of the stream.
  if (m_descriptor >= 0) ::shutdown(m_descriptor, SHUT_RDWR);
}

bool RequestThread::waitEnded(DWORD timeoutMs) {
  std::unique_lock lock(m_mutex);
  return platform::clock().waitFor(lock, m_changed, timeoutMs, [&] { return m_ended; });
}

bool RequestThread::ended() {
  std::lock_guard lock(m_mutex);
  return m_ended;
}

// ---- Listener
// -------------------------------------------------------------------------------------------

Listener::Listener(ListenCallback callback, int tag)
    : m_callback(callback),
      m_tag(tag),
      m_maxRequests(maxRequestThreads()),
      m_trace(TraceFile::open()),
      m_handles(std::make_shared<HandleVector>()),
      m_endSignal(std::make_shared<EndSignal>()) {
  m_wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Listener::~Listener() {
  (void)stop();
  (void)DUDU_CloseSocket(&m_socket);
  if (m_wakeDescriptor >= 0) ::close(m_wakeDescriptor);
}

int Listener::firstPort() {
  const int port = platform::ini::readInt(platform::productConfigFile(), "NodeLink",
                                          "FirstCallbackPort", kFirstCallbackPort);
  // A port out of range is replaced, not clamped: 0 and 70000 both give 1000.
  return port > 0 && port <= 65535 ? port : kFirstCallbackPort;
}

std::size_t Listener::maxRequestThreads() {
  const int most = platform::ini::readInt(platform::productConfigFile(), "NodeLink",
                                          "MaxRequestThreads", kDefaultMaxRequestThreads);
  // Out-of-range values fall back to the default as well: 1001 gives 32, not 1000.
  return most >= 1 && most <= kMostRequestThreads ? static_cast<std::size_t>(most)
                                                  : kDefaultMaxRequestThreads;
}

int Listener::start() {
  m_thread = std::thread([this] { run(); });
  std::unique_lock lock(m_mutex);
  // run() sets `m_ready` even when no port could be bound, so this wait ends in that case too and
  // the port is 0.
  m_changed.wait(lock, [&] { return m_ready; });
  return m_port;
}

DWORD Listener::stop() {
  if (m_thread.joinable()) {
    bool stillRunning;
    {
      std::lock_guard lock(m_mutex);
      stillRunning = !m_finished;
    }
    if (stillRunning) {
      // The flag must be set before the two wake-ups, since a woken loop checks it and would
      // otherwise go back to waiting. The eventfd ends the poll in waitForConnection(), the notify
      // ends the wait in waitForSlot().
      m_stopRequested = true;
      const std::uint64_t one = 1;
      if (m_wakeDescriptor >= 0) (void)!::write(m_wakeDescriptor, &one, sizeof(one));
      m_endSignal->notify();
    }
    m_thread.join();
    // Replaces the code that finish() stored on the thread's way out, so it has to follow the
    // join. A thread that had already finished keeps its own code, 1 or 0.
    if (stillRunning) m_exitCode = kStillActive;
  }
  // Also needed when the agent mode ended by itself, as request threads that outlasted its time
  // limit are still in `m_requests`.
  endRequestThreads();
  return m_exitCode;
}

std::size_t Listener::trackedThreads() const {
  return m_handles->size();
}

void Listener::finish(DWORD exitCode) {
  std::lock_guard lock(m_mutex);
  // The first call wins: runAgent() finishes before it signals, and the later call at the end of
  // run() then changes nothing.
  if (m_finished) return;
  m_exitCode = exitCode;
  m_finished = true;
}

void Listener::run() {
  m_trace.write("listen thread create");
  int port = firstPort();
  SocketHandle socket = kInvalidSocketHandle;
  const bool bound = DUDU_PassiveSocket(&socket, &port, "tcp") == err::kSuccess;
  {
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_port = bound ? port : 0;
    m_ready = true;
    m_changed.notify_all();
  }
  if (bound) {
    if (agentMode())
      runAgent();
    else
      runPlain();
  }
  // Exit code 0 means that no port was bound, 1 that the accept loop ran and ended.
  finish(bound ? kExitCodeEnded : 0);
}

bool Listener::stopSeen(AgentEvents* events) const {
  return m_stopRequested || (events && events->stopRequested());
}

int Listener::waitForConnection(int periodMs, AgentEvents* events) {
  pollfd entries[2] = {{static_cast<int>(m_socket), POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
  for (;;) {
    // Checked before each poll, so the named stop event is noticed within about one period. With a
    // period of -1 only a descriptor ends the poll.
    if (stopSeen(events)) return 0;
    const int ready = ::poll(entries, 2, periodMs);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    // The wake descriptor is looked at first, so a stop request wins over a connection that waits
    // at the same time.
    if (entries[1].revents) return 0;
    if (entries[0].revents) return 1;
  }
}

bool Listener::waitForSlot(int periodMs, AgentEvents* events) {
  for (;;) {
    // Read before reaping: a thread that ends between reapEnded() and waitPast() has already moved
    // the counter on, so the wait returns at once instead of missing the free slot.
    const std::uint64_t seen = m_endSignal->generation();
    reapEnded();
    // A free slot gives true even when a stop was requested; waitForConnection() then reports the
    // stop.
    if (m_requests.size() < m_maxRequests) return true;
    if (stopSeen(events)) return false;
    m_endSignal->waitPast(seen, periodMs);
  }
}

void Listener::reapEnded() {
  std::erase_if(m_requests, [](const std::shared_ptr<RequestThread>& thread) {
    // Only ended threads are joined, so the listener waits no longer than the last steps of run().
    if (!thread->ended()) return false;
    thread->join();
    return true;
  });
  m_requestCount = m_requests.size();
}

bool Listener::acceptAndStart(bool tracked) {
  const int descriptor = ::accept4(static_cast<int>(m_socket), nullptr, nullptr, SOCK_CLOEXEC);
  if (descriptor < 0) return false;
  auto thread = std::make_shared<RequestThread>(descriptor, m_callback,
                                                tracked ? m_handles : nullptr, m_endSignal);
  // Added before it runs, so that its own removal at the end finds it. A thread that the full
  // list refuses still serves its connection, untracked.
  if (tracked) (void)m_handles->add(thread);
  RequestThread::start(thread);
  // This list holds the threads of both modes and is the one the cap counts; the tracked list
  // serves only the agent mode's shutdown and trackedThreads().
  m_requests.push_back(std::move(thread));
  // An atomic copy of the size, so that requestThreads() can be called from other threads without
  // touching the vector.
  m_requestCount = m_requests.size();
  return true;
}

void Listener::runPlain() {
  m_trace.write("non-KHV invoke");
  for (;;) {
    // Waiting for the slot comes before accepting, so connections over the cap stay in the
    // system's queue and take no thread.
    if (!waitForSlot(-1, nullptr)) return;
    if (waitForConnection(-1, nullptr) != 1) return;
    if (!acceptAndStart(false)) return;
    m_trace.write("get a non-KHV cmd and create a thread");
  }
}

void Listener::runAgent() {
  m_trace.write("KHV invoke");
  const auto events = openAgentEvents();
  if (events->stopEventError() != err::kSuccess)
    m_trace.write("open handle g_hStopEventToISCmdListenThread error, %d",
                  events->stopEventError());
  if (events->stoppedEventError() != err::kSuccess)
    m_trace.write("open handle g_hISCmdListenThreadStoppedEvent error, %d",
                  events->stoppedEventError());
  for (;;) {
    // False without `m_stopRequested` means the named event was set: the loop goes on,
    // waitForConnection() returns 0 and the break below leads to the orderly end.
    if (!waitForSlot(kStopEventPollMs, events.get()) && m_stopRequested) return;
    const int index = waitForConnection(kStopEventPollMs, events.get());
    if (index < 0) {
      m_trace.write("error happens when WSAWaitForMultipleEvents");
      continue;
    }
    // After stop() was called the pause and the stopped event are skipped; stop() ends the request
    // threads itself.
    if (m_stopRequested) return;
    m_trace.write("return of WSAWaitForMultipleEvents, %d", index);
    if (index == 0) break;
    if (!acceptAndStart(true)) return;
  }
  // Requests under way get these two seconds to finish by themselves before they are cancelled.
  platform::clock().sleepFor(platform::Millis(kAgentStopPauseMs));
  endTrackedThreads();
  // Ended before the stopped event is set: a stop that follows the event finds the thread
  // finished, never still running.
  finish(kExitCodeEnded);
  events->signalStopped();
}

void Listener::endTrackedThreads() {
  std::vector<std::shared_ptr<RequestThread>> ending;
  // All threads are cancelled before the first wait, so they wind down side by side. Their own
  // remove() then finds no entry, which is harmless.
  while (auto thread = m_handles->takeLast()) {
    thread->cancel();
    ending.push_back(std::move(thread));
  }
  // A shared deadline: if the first thread takes 1500 ms, the rest have 500 ms between them, and
  // after that each is only checked.
  const auto deadline = platform::clock().deadlineAfter(kEndRequestThreadsMs);
  for (const auto& thread : ending) {
    const auto now = platform::clock().monotonic();
    // Held at 0 once the deadline has passed, as a negative count would turn into a huge unsigned
    // time-out.
    const auto left =
        now < deadline ? std::chrono::duration_cast<platform::Millis>(deadline - now).count() : 0;
    (void)thread->waitEnded(static_cast<DWORD>(left));
  }
}

void Listener::endRequestThreads() {
  // Cancelled in a pass of its own, so that no thread goes on reading while another is being
  // joined.
  for (const auto& thread : m_requests) thread->cancel();
  for (const auto& thread : m_requests) thread->join();
  m_requests.clear();
  m_requestCount = 0;
}

const std::string& callbackPeerAddress() {
  // Refers to the calling thread's own string, which run() clears after the callback; copy the
  // text to keep it longer.
  return t_callbackPeer;
}

}  // namespace vg::nodelink

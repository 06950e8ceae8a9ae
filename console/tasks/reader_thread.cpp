// The console's reader threads: their thread, events and connection.
#include "console/tasks/reader_thread.h"

#include "console/frame/worker_registry.h"
#include "console/state/console_state.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/reader_socket.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

// Runs a derived reader's body on its own thread and manages the connection that the body uses.
// Other threads steer it through the refresh and quit events and by cutting the socket, which ends
// an exchange that could otherwise wait up to 180000 ms, three minutes. The reader calls
// connectToServer() at a wake-up; it compares the console's current server with the last connected
// one and looks at m_reconnect to decide whether to connect anew.
constexpr int kReadTimeOutMs = 180000;

}  // namespace

ReaderThread::ReaderThread(ConsoleState& state) : m_state(state) {
  if (auto refresh = platform::NamedEvent::create({}, platform::ResetMode::Auto, false))
    m_refresh = std::move(*refresh);
  if (auto quit = platform::NamedEvent::create({}, platform::ResetMode::Manual, false))
    m_quit = std::move(*quit);
  m_socket = std::make_unique<ReaderSocket>();
}

ReaderThread::~ReaderThread() {
  stopThread();
}

void ReaderThread::startThread(std::function<void()> body) {
  // A second call while the thread exists does nothing, so the listener and the worker handle are
  // not registered twice.
  if (m_thread.joinable()) return;
  m_switchListener = m_state.addServerSwitchListener([this] {
    cutConnection();
    (void)m_refresh.set();
  });
  m_handle = std::make_shared<WorkerHandle>();
  RegisterWorkerThread(m_handle);
  m_thread = std::thread([this, body = std::move(body)] {
    body();
    // Set as the thread's last step, after the body has returned.
    m_handle->ended = true;
  });
}

// The listener goes first, so later server switches no longer reach this reader. Quit is set
// before the cut, so a body whose call breaks off already finds stopping() true. A repeated call,
// such as the one from the base destructor, finds no joinable thread and returns.
void ReaderThread::stopThread() {
  if (m_switchListener != 0) m_state.removeServerSwitchListener(std::exchange(m_switchListener, 0));
  if (!m_thread.joinable()) return;
  (void)m_quit.set();
  (void)m_socket->cut();
  m_thread.join();
}

void ReaderThread::cutConnection() {
  // Only a cut that met a live connection asks for a new one; a changed server is noticed by the
  // address and port comparison in connectToServer().
  if (m_socket->cut()) m_reconnect = true;
}

bool ReaderThread::connected() const {
  return m_socket->isConnected();
}

bool ReaderThread::inCall() const {
  return m_socket->busy();
}

bool ReaderThread::isSet(const platform::SyncHandle& event) {
  // A zero timeout makes this a poll. On the auto-reset refresh event, a true answer also uses up
  // the signal.
  return platform::waitOne(event, 0) == platform::kWaitObject0;
}

// A reply that failed because the search ended may still carry records, so it goes on to the count
// check. There the count is held against the bytes received before a caller walks the batch.
std::optional<DWORD> ReaderThread::usableRecords(const LogReply& reply, bool ended, DWORD count,
                                                 std::size_t recordSize) {
  if (reply.result != 0 && !ended) return std::nullopt;
  const auto usable = batchRecordCount(count, reply.dataBytes, recordSize);
  if (!usable) TracePrintf("Refused a batch of %u records in %u bytes", count, reply.dataBytes);
  return usable;
}

bool ReaderThread::stopping() const {
  return m_state.stopRequested() || isSet(m_quit);
}

void ReaderThread::closeConnection() {
  m_socket->close();
}

ReaderThread::Connection ReaderThread::connectToServer() {
  const InformationServer server = m_state.server();
  if (!m_reconnect.load() && server.strISAddress == m_connectedAddress &&
      server.nISPort == m_connectedPort)
    return Connection::Kept;
  // Cleared before the connect, so a cut that comes while it runs is not forgotten.
  m_reconnect = false;
  // Lifts the block left by an earlier cut; without it each send on the new connection would fail
  // as aborted.
  m_socket->resume();
  if (m_socket->Initial(server.strISAddress, static_cast<int>(server.nISPort), kReadTimeOutMs) !=
      0) {
    m_socket->close();
    TracePrintf("Socket Initial error!!!\n");
    m_failedConnects.fetch_add(1);
    // The flag makes the next wake-up try again even if the address and port equal the last ones
    // that connected.
    m_reconnect = true;
    return Connection::Failed;
  }
  // Recorded only after success, so these fields name the server last reached.
  m_connectedAddress = server.strISAddress;
  m_connectedPort = server.nISPort;
  return Connection::Made;
}

}  // namespace vg::console

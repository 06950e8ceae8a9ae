// The RPC server: a housekeeping thread that accepts connections and closes those past their
// deadline, and a pool of threads that wait on the connections together; the one a connection's
// bytes wake receives them without blocking, answers binds and, once a call is whole, runs it
// when a call slot is free, else lines it up for the next thread that ends a call. May call epoll,
// eventfd, ioctl, send and recv.
#include "platform/rpc/runtime/server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "platform/rpc/runtime/pdu.h"

namespace vg::platform::rpc {
namespace {

// A packet begun must be whole within this time, and a reply must be taken within it.
constexpr DWORD kPacketTimeoutMs = 30000;
constexpr DWORD kAlreadyRegistered = 1711;
// The most bytes one receive takes, and the most a thread takes from one connection before the
// connection waits again.
constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr std::size_t kReceiveTurn = 4 * kReceiveChunk;
constexpr int kEventsPerWait = 64;
constexpr int kAcceptsPerTurn = 64;

// epoll tags: the wake event, listeners (by index), connections (by id, from 1).
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kListenerTag = std::uint64_t{1} << 63;

thread_local const CallContext* t_currentCall = nullptr;

struct Interface {
  SyntaxId id;
  WORD procedureCount = 0;
  ProcedureHandler handler;
};

// What a connection waits for; InHand while a pool thread works on it (receives, sends or runs
// its call); Queued while its whole call waits for a free call slot.
enum class Stage { Receiving, Sending, InHand, Queued };

// What a connection waits for next.
enum class Next { Receive, Send, RunCall, Close };

struct Call {
  DWORD callId = 0;
  WORD contextId = 0;
  WORD opnum = 0;
  std::vector<BYTE> stub;
};

// The fields past `stage` belong to the pool thread that has the connection in hand, else to the
// housekeeper under the server's lock; `stage` and `lastActivity` change under the lock.
struct Connection {
  std::uint64_t id = 0;
  Socket socket;
  CallContext context;
  Stage stage = Stage::Receiving;
  std::uint64_t lastActivity = 0;

  std::map<WORD, std::shared_ptr<const Interface>> contexts;
  WORD maxTransmit = kMaxFragment;
  std::vector<BYTE> input;      // received bytes not yet taken as packets
  bool peerClosed = false;
  FragmentAssembler assembler;  // the request call whose fragments are arriving
  std::optional<Call> call;     // a whole call that waits to run
  std::vector<BYTE> output;     // reply bytes not yet sent
  std::size_t outputSent = 0;
  bool closeAfterOutput = false;
  MonoTime packetDeadline = MonoTime::max();
  MonoTime replyDeadline = MonoTime::max();

  MonoTime deadline() const {
    return stage == Stage::Sending ? replyDeadline
           : stage == Stage::Receiving && !input.empty() ? packetDeadline
                                                          : MonoTime::max();
  }
};

struct Listener {
  Socket socket;
  Protseq protseq = Protseq::Tcp;
  std::filesystem::path file;
};

void append(std::vector<BYTE>& to, std::vector<BYTE> bytes) {
  if (to.empty())
    to = std::move(bytes);
  else
    to.insert(to.end(), bytes.begin(), bytes.end());
}

enum class Flush { Done, Pending, Failed };

// Sends what the socket takes now, without waiting.
Flush flush(Connection& connection) {
  while (connection.outputSent < connection.output.size()) {
    const ssize_t sent = ::send(connection.socket.descriptor(),
                                connection.output.data() + connection.outputSent,
                                connection.output.size() - connection.outputSent,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      connection.outputSent += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flush::Pending;
    return Flush::Failed;
  }
  connection.output.clear();
  connection.outputSent = 0;
  connection.replyDeadline = MonoTime::max();
  return Flush::Done;
}

// Receives what has arrived, at most one turn's worth: false when the connection failed.
bool receive(Connection& connection, BYTE* scratch) {
  for (std::size_t taken = 0; taken < kReceiveTurn && !connection.peerClosed;) {
    const ssize_t got =
        ::recv(connection.socket.descriptor(), scratch, kReceiveChunk, MSG_DONTWAIT);
    if (got > 0) {
      connection.input.insert(connection.input.end(), scratch, scratch + got);
      taken += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < kReceiveChunk) break;
      continue;
    }
    if (got == 0) {
      connection.peerClosed = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  return true;
}

}  // namespace

const CallContext* currentCall() {
  return t_currentCall;
}

struct RpcServer::State {
  std::mutex mutex;
  std::vector<std::shared_ptr<const Interface>> interfaces;
  std::vector<Listener> listeners;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::size_t maxCalls = 16;
  std::size_t maxConnections = kDefaultMaxConnections;
  // The housekeeper first, then the pool (added while none is idle): at most maxCalls threads
  // run calls, and one more is always left to receive, answer binds and send replies.
  std::vector<std::thread> threads;
  std::size_t poolThreads = 0;
  std::size_t runningCalls = 0;
  // Connections whose whole call waits for a call slot, first come first served (each at most
  // once; bounded by maxConnections).
  std::deque<std::shared_ptr<Connection>> waitingCalls;
  std::atomic<std::size_t> idleThreads{0};
  // The housekeeper's poller (listeners, wake event) and the pool's (connections, stop event).
  int housePoller = -1;
  int poolPoller = -1;
  int wakeEvent = -1;
  int stopEvent = -1;
  std::uint64_t nextId = 1;
  std::uint64_t activity = 0;
  // No connection's deadline comes before this one.
  MonoTime earliestDeadline = MonoTime::max();
  bool ready = false;  // pollers and events made
  bool stopping = false;

  static void signal(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(event, &one, sizeof one);
  }

  // Watches the connection for `events` once.
  void arm(const Connection& connection, std::uint32_t events) {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = connection.id;
    ::epoll_ctl(poolPoller, EPOLL_CTL_MOD, connection.socket.descriptor(), &event);
  }

  // Under the lock.
  void close(const std::shared_ptr<Connection>& connection) {
    ::epoll_ctl(poolPoller, EPOLL_CTL_DEL, connection->socket.descriptor(), nullptr);
    connections.erase(connection->id);
  }

  // Under the lock.
  void addPoolThread() {
    if (stopping || poolThreads > maxCalls) return;
    ++poolThreads;
    threads.emplace_back([this] { poolLoop(); });
  }

  void housekeeperLoop();
  void poolLoop();
  void acceptFrom(std::size_t listenerIndex);
  bool dropIdlest();
  MonoTime closeExpired();

  // Takes the connection as far as it goes without waiting: sends pending reply bytes, then
  // takes whole packets from the input. Runs on the thread that has it in hand.
  Next drive(Connection& connection);
  void takePacket(Connection& connection, const PduHeader& header,
                  std::span<const BYTE> packet);
  void handleBind(Connection& connection, const PduHeader& header, std::span<const BYTE> packet);
  void runCall(Connection& connection);
  // Runs the connection's whole call once a call slot is free, then, while calls wait for a
  // slot, theirs; or lines it up when every slot is taken. Puts each connection down after.
  void serveCalls(std::shared_ptr<Connection> connection);
  // Puts the connection down to wait for what it needs next (Receive, Send or Close).
  void settle(const std::shared_ptr<Connection>& connection, Next next);
};

Next RpcServer::State::drive(Connection& connection) {
  auto& input = connection.input;
  std::size_t taken = 0;  // bytes of whole packets taken, dropped from the input once on return
  const auto leave = [&](Next next) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
    return next;
  };
  for (;;) {
    if (!connection.output.empty()) {
      const Flush flushed = flush(connection);
      if (flushed == Flush::Failed) return leave(Next::Close);
      if (flushed == Flush::Pending) return leave(Next::Send);
    }
    if (connection.closeAfterOutput) return leave(Next::Close);
    if (connection.call) return leave(Next::RunCall);
    const auto waitForMore = connection.peerClosed ? Next::Close : Next::Receive;
    const std::span<const BYTE> rest(input.data() + taken, input.size() - taken);
    if (rest.size() < kHeaderSize) return leave(waitForMore);
    const auto header = decodeHeader(rest);
    if (!header) return leave(Next::Close);
    if (rest.size() < header->fragmentLength) return leave(waitForMore);
    takePacket(connection, *header, rest.first(header->fragmentLength));
    taken += header->fragmentLength;
    connection.packetDeadline = MonoTime::max();
  }
}

void RpcServer::State::takePacket(Connection& connection, const PduHeader& header,
                                  std::span<const BYTE> packet) {
  switch (header.type) {
    case PduType::Bind:
    case PduType::AlterContext:
      // Between the fragments of a call nothing but its next fragment may come: the call ends
      // with a protocol error and the connection closes, as for a fragment of another call.
      if (connection.assembler.started()) {
        append(connection.output, encodeFault(connection.assembler.callId(),
                                              connection.assembler.contextId(),
                                              kNcaProtocolError));
        connection.closeAfterOutput = true;
        return;
      }
      handleBind(connection, header, packet);
      return;
    case PduType::Request: {
      auto complete = connection.assembler.add(header, packet);
      if (!complete) {
        append(connection.output,
               encodeFault(header.callId, 0,
                           complete.code() == err::kRpcProtocolError ? kNcaProtocolError
                                                                     : complete.code()));
        connection.closeAfterOutput = true;
      } else if (*complete) {
        auto& assembler = connection.assembler;
        connection.call =
            Call{assembler.callId(), assembler.contextId(), assembler.opnum(), assembler.take()};
      }
      return;
    }
    case PduType::CoCancel:
    case PduType::Orphaned:
    case PduType::Shutdown:
      return;
    default:
      connection.closeAfterOutput = true;
      return;
  }
}

void RpcServer::State::handleBind(Connection& connection, const PduHeader& header,
                                  std::span<const BYTE> packet) {
  auto bind = decodeBind(packet);
  if (!bind) {
    append(connection.output, encodeBindNak(header.callId, kRejectNotSpecified));
    return;
  }
  std::vector<std::shared_ptr<const Interface>> known;
  {
    std::lock_guard lock(mutex);
    known = interfaces;
  }
  BindAckBody ack;
  ack.maxTransmit = std::clamp(bind->maxReceive, kMinFragment, kMaxFragment);
  ack.maxReceive = kMaxFragment;
  ack.associationGroup = bind->associationGroup != 0 ? bind->associationGroup : 0x1234;
  bool anyAccepted = false;
  for (const auto& context : bind->contexts) {
    ContextResult result;
    result.result = kContextProviderRejection;
    result.reason = kReasonAbstractSyntax;
    for (const auto& candidate : known) {
      if (candidate->id.uuid != context.abstractSyntax.uuid ||
          candidate->id.major != context.abstractSyntax.major ||
          context.abstractSyntax.minor > candidate->id.minor)
        continue;
      result.reason = kReasonTransferSyntaxes;
      for (const auto& transfer : context.transferSyntaxes) {
        if (transfer == ndrTransferSyntax()) {
          result = ContextResult{kContextAccepted, 0, ndrTransferSyntax()};
          connection.contexts[context.id] = candidate;
          anyAccepted = true;
          break;
        }
      }
    }
    ack.results.push_back(result);
  }
  if (header.type == PduType::Bind && !anyAccepted) {
    append(connection.output, encodeBindNak(header.callId, kRejectNotSpecified));
    return;
  }
  connection.maxTransmit = ack.maxTransmit;
  if (connection.context.protseq == Protseq::Tcp) {
    if (auto local = connection.socket.localAddress())
      ack.secondaryAddress = std::to_string(local->port());
  }
  append(connection.output,
         encodeBindAck(
             header.type == PduType::Bind ? PduType::BindAck : PduType::AlterContextResponse,
             header.callId, ack));
}

void RpcServer::State::runCall(Connection& connection) {
  const Call call = std::move(*connection.call);
  connection.call.reset();
  auto found = connection.contexts.find(call.contextId);
  DWORD faultStatus = 0;
  std::vector<BYTE> response;
  if (found == connection.contexts.end()) {
    faultStatus = kNcaUnknownInterface;
  } else if (call.opnum >= found->second->procedureCount) {
    faultStatus = kNcaOpRangeError;
  } else {
    t_currentCall = &connection.context;
    try {
      auto result = found->second->handler(call.opnum, call.stub, connection.context);
      if (result) {
        response = std::move(*result);
      } else {
        faultStatus = result.code();
      }
    } catch (...) {
      faultStatus = err::kRpcCallFailed;
    }
    t_currentCall = nullptr;
  }
  if (faultStatus != 0) {
    append(connection.output, encodeFault(call.callId, call.contextId, faultStatus));
    return;
  }
  for (auto& packet :
       fragmentResponse(call.callId, call.contextId, response, connection.maxTransmit))
    append(connection.output, std::move(packet));
}

void RpcServer::State::settle(const std::shared_ptr<Connection>& connection, Next next) {
  const MonoTime now = clock().monotonic();
  std::uint32_t events = 0;
  bool wakeHousekeeper = false;
  {
    std::lock_guard lock(mutex);
    connection->lastActivity = ++activity;
    if (stopping) return;
    // A new deadline earlier than the one the housekeeper waits towards must wake it.
    const auto noteDeadline = [&](MonoTime deadline) {
      if (deadline >= earliestDeadline) return;
      earliestDeadline = deadline;
      wakeHousekeeper = true;
    };
    switch (next) {
      case Next::Receive:
        connection->stage = Stage::Receiving;
        if (!connection->input.empty()) {
          if (connection->packetDeadline == MonoTime::max())
            connection->packetDeadline = now + Millis(kPacketTimeoutMs);
          noteDeadline(connection->packetDeadline);
        }
        events = EPOLLIN | EPOLLRDHUP;
        break;
      case Next::Send:
        connection->stage = Stage::Sending;
        if (connection->replyDeadline == MonoTime::max())
          connection->replyDeadline = now + Millis(kPacketTimeoutMs);
        noteDeadline(connection->replyDeadline);
        events = EPOLLOUT;
        break;
      case Next::RunCall:
      case Next::Close:
        close(connection);
        return;
    }
  }
  // Outside the lock: the connection's descriptor stays open while this thread holds it, so a
  // housekeeper that closed it meanwhile leaves only a stale registration to refuse the change.
  arm(*connection, events);
  if (wakeHousekeeper) signal(wakeEvent);
}

void RpcServer::State::housekeeperLoop() {
  epoll_event events[kEventsPerWait];
  for (;;) {
    int waitMs = -1;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (earliestDeadline <= clock().monotonic()) earliestDeadline = closeExpired();
      if (earliestDeadline != MonoTime::max()) {
        const auto slice = std::chrono::ceil<Millis>(clock().realSlice(earliestDeadline)).count();
        waitMs = static_cast<int>(std::clamp<std::int64_t>(slice, 0, 60000));
      }
    }
    const int ready = ::epoll_wait(housePoller, events, kEventsPerWait, waitMs);
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wakeEvent, &count, sizeof count);
      } else {
        acceptFrom(static_cast<std::size_t>(tag & ~kListenerTag));
      }
    }
  }
}

void RpcServer::State::poolLoop() {
  std::vector<BYTE> scratch(kReceiveChunk);
  for (;;) {
    ++idleThreads;
    epoll_event event{};
    const int ready = ::epoll_wait(poolPoller, &event, 1, -1);
    --idleThreads;
    std::shared_ptr<Connection> connection;
    bool wasSending = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ready != 1) continue;
      const auto entry = connections.find(event.data.u64);
      if (entry == connections.end() || entry->second->stage == Stage::InHand) continue;
      connection = entry->second;
      wasSending = connection->stage == Stage::Sending;
      connection->stage = Stage::InHand;
      // Somebody must go on waiting while this thread may run a call.
      if (idleThreads == 0) addPoolThread();
    }
    Next next = Next::Close;
    if (wasSending || receive(*connection, scratch.data())) next = drive(*connection);
    if (next == Next::RunCall)
      serveCalls(std::move(connection));
    else
      settle(connection, next);
  }
}

void RpcServer::State::serveCalls(std::shared_ptr<Connection> connection) {
  std::unique_lock lock(mutex);
  if (stopping) return;
  if (runningCalls >= maxCalls) {
    connection->stage = Stage::Queued;
    waitingCalls.push_back(std::move(connection));
    return;
  }
  ++runningCalls;
  for (;;) {
    lock.unlock();
    runCall(*connection);
    const Next next = drive(*connection);
    if (next != Next::RunCall) settle(connection, next);
    lock.lock();
    if (stopping) return;
    if (next == Next::RunCall) {
      if (waitingCalls.empty()) continue;
      // The connection's next call takes its turn behind those that wait already.
      connection->stage = Stage::Queued;
      waitingCalls.push_back(std::move(connection));
    }
    if (waitingCalls.empty()) {
      --runningCalls;
      return;
    }
    connection = std::move(waitingCalls.front());
    waitingCalls.pop_front();
    connection->stage = Stage::InHand;
  }
}

void RpcServer::State::acceptFrom(std::size_t listenerIndex) {
  for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
    Protseq protseq;
    Expected<Socket> accepted = fail(err::kWsaNotSocket);
    SocketAddress peer;
    {
      std::lock_guard lock(mutex);
      if (stopping || listenerIndex >= listeners.size()) return;
      Listener& listener = listeners[listenerIndex];
      protseq = listener.protseq;
      accepted = listener.socket.accept(0, protseq == Protseq::Tcp ? &peer : nullptr);
    }
    if (!accepted) return;
    // Replies and their fragments go out at once (see the client's connect); a local socket
    // has no such option and refuses it, which changes nothing.
    (void)accepted->setNoDelay();
    auto connection = std::make_shared<Connection>();
    connection->socket = std::move(*accepted);
    connection->context.protseq = protseq;
    connection->context.peer = peer;
    connection->context.clientAddress =
        protseq == Protseq::Tcp ? peer.host() : std::string("127.0.0.1");
    std::lock_guard lock(mutex);
    if (connections.size() >= maxConnections && !dropIdlest()) {
      tracePrintf(kTraceComponentPlatform, kTraceLevelError,
                  "RpcServer: %zu connections all busy, a new one is refused",
                  connections.size());
      continue;
    }
    connection->id = nextId++;
    connection->lastActivity = ++activity;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = connection->id;
    if (::epoll_ctl(poolPoller, EPOLL_CTL_ADD, connection->socket.descriptor(), &event) != 0)
      continue;
    connections.emplace(connection->id, std::move(connection));
  }
}

bool RpcServer::State::dropIdlest() {
  // A connection with a call under way or waiting for a slot, or with bytes not read yet (a bind
  // or call that came an instant ago), is a client being served however long ago it was last
  // active; one that stalls within a packet or does not take its reply may go.
  const auto idle = [](const Connection& connection) {
    if (connection.stage == Stage::Sending) return true;
    int unread = 0;
    return ::ioctl(connection.socket.descriptor(), FIONREAD, &unread) == 0 && unread == 0;
  };
  std::vector<std::shared_ptr<Connection>> candidates;
  for (const auto& [id, connection] : connections) {
    if (connection->stage == Stage::Receiving || connection->stage == Stage::Sending)
      candidates.push_back(connection);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a->lastActivity < b->lastActivity;
  });
  std::shared_ptr<Connection> idlest;
  for (const auto& candidate : candidates) {
    if (!idle(*candidate)) continue;
    idlest = candidate;
    break;
  }
  if (!idlest) return false;
  tracePrintf(kTraceComponentPlatform, kTraceLevelInfo,
              "RpcServer: %zu connections, the one idle longest (%s) is closed",
              connections.size(), idlest->context.clientAddress);
  close(idlest);
  return true;
}

// Under the lock: closes the connections whose deadline passed; the earliest deadline left.
MonoTime RpcServer::State::closeExpired() {
  const MonoTime now = clock().monotonic();
  MonoTime next = MonoTime::max();
  std::vector<std::shared_ptr<Connection>> expired;
  for (const auto& [id, connection] : connections) {
    const MonoTime deadline = connection->deadline();
    if (deadline <= now)
      expired.push_back(connection);
    else
      next = std::min(next, deadline);
  }
  for (const auto& connection : expired) {
    tracePrintf(kTraceComponentPlatform, kTraceLevelInfo,
                "RpcServer: %s did not finish a packet or take a reply in time, closed",
                connection->context.clientAddress);
    close(connection);
  }
  return next;
}

RpcServer::RpcServer(std::size_t maxWorkers, std::size_t maxConnections)
    : m_state(std::make_shared<State>()) {
  auto& state = *m_state;
  state.maxCalls = std::max<std::size_t>(maxWorkers, 1);
  state.maxConnections = std::max<std::size_t>(maxConnections, 1);
  state.housePoller = ::epoll_create1(EPOLL_CLOEXEC);
  state.poolPoller = ::epoll_create1(EPOLL_CLOEXEC);
  state.wakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state.stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const auto watch = [](int poller, int event) {
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.u64 = kWakeTag;
    return poller >= 0 && event >= 0 && ::epoll_ctl(poller, EPOLL_CTL_ADD, event, &entry) == 0;
  };
  // The stop event is never read: once set, it wakes every pool thread, again and again.
  state.ready = watch(state.housePoller, state.wakeEvent) &&
                watch(state.poolPoller, state.stopEvent);
}

RpcServer::~RpcServer() {
  stop();
  for (int descriptor :
       {m_state->housePoller, m_state->poolPoller, m_state->wakeEvent, m_state->stopEvent}) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

Status RpcServer::registerInterface(const SyntaxId& interfaceId, WORD procedureCount,
                                    ProcedureHandler handler) {
  std::lock_guard lock(m_state->mutex);
  for (const auto& known : m_state->interfaces) {
    if (known->id == interfaceId) return fail(kAlreadyRegistered);
  }
  auto entry = std::make_shared<Interface>();
  entry->id = interfaceId;
  entry->procedureCount = procedureCount;
  entry->handler = std::move(handler);
  m_state->interfaces.push_back(std::move(entry));
  return {};
}

Status RpcServer::listen(Protseq protseq, std::u16string_view endpoint) {
  if (!m_state->ready) return fail(err::kRpcServerUnavailable);
  auto socket = listenEndpoint(protseq, endpoint);
  if (!socket) return fail(socket.code());
  Listener listener;
  listener.socket = std::move(*socket);
  listener.protseq = protseq;
  if (protseq != Protseq::Tcp) listener.file = localEndpointPath(protseq, endpoint).value();
  std::lock_guard lock(m_state->mutex);
  if (m_state->stopping) return fail(err::kRpcNotListening);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenerTag | m_state->listeners.size();
  if (::epoll_ctl(m_state->housePoller, EPOLL_CTL_ADD, listener.socket.descriptor(), &event) != 0)
    return fail(err::kRpcServerUnavailable);
  m_state->listeners.push_back(std::move(listener));
  if (m_state->threads.empty()) {
    m_state->threads.emplace_back([state = m_state.get()] { state->housekeeperLoop(); });
    m_state->addPoolThread();
  }
  return {};
}

void RpcServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return;
    m_state->stopping = true;
    if (m_state->ready) {
      State::signal(m_state->wakeEvent);
      State::signal(m_state->stopEvent);
    }
    threads = std::move(m_state->threads);
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard lock(m_state->mutex);
  for (auto& listener : m_state->listeners) {
    (void)listener.socket.close();
    if (!listener.file.empty()) ::unlink(listener.file.c_str());
  }
  m_state->listeners.clear();
  m_state->connections.clear();
  m_state->waitingCalls.clear();
}

}  // namespace vg::platform::rpc

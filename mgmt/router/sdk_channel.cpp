// The router's side of the SDK channel.
#include "mgmt/router/sdk_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "mgmt/sdk/sync.h"
#include "platform/core/clock.h"
#include "platform/os/socket_address.h"
#include "platform/os/socket_peer.h"

namespace vg::mgmt::router {

namespace {

// Limit in milliseconds for a client's hello. greet() applies it twice: once to the wait for the
// first byte, then afresh to the hello as a whole.
constexpr DWORD kGreetingMs = 5000;
// How long serve() goes on reading from a refused remote client that does not close by itself.
constexpr DWORD kRefusalMs = 10000;
// Length of one round in waitWhileHeld(); after each round the loop looks at the stop flag again.
constexpr DWORD kHoldRoundMs = 3000;
// 1 << 20 is 1048576 bytes. serve() reuses one frame buffer for a connection's messages and gives
// the buffer back once its capacity has grown past this.
constexpr std::size_t kKeptFrameCapacity = 1 << 20;

// The default arguments are evaluated where info() is called, so the log entry names the caller's
// file and line and not this helper.
void info(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  BQX_writeInfoLog(text.c_str(), file, line);
}

// Works like printf, with the result cut at 511 characters. The arguments go through a C variadic
// call unchanged, so a std::string has to be passed as c_str() and each type must fit its
// conversion.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// The numbered exits of a connection thread.
void exitLine(int number, int line) {
  info(formatted("Debug msg-goto exit%d line: %d", number, line));
}

// The requests a connection answers itself.
struct OwnRequest {
  std::uint16_t type;
  std::uint16_t replyType;
  const char* name;
  bool privileged;  // only from root or the router's own user
};
// A request type listed here is answered on its own connection and does not reach the dispatcher.
// A new row also needs a case in handleOwnRequest() or a handler set through setRequestHandler();
// with neither, the client gets -1. The reply type is the request type plus one in these rows, but
// it is stored and not computed.
constexpr OwnRequest kOwnRequests[] = {
    {9, 10, "MR_TURN_ON_BQX_DEBUG_REQUEST", true},
    {11, 12, "MR_TURN_OFF_BQX_DEBUG_REQUEST", true},
    {13, 14, "MR_CONFIG_CHANGE_REQUEST", true},
    {103, 104, "MR_DISCONNECT_REQUEST", false},
    {105, 106, "MR_DECLARE_DM_REQUEST", true},
    {107, 108, "MR_ATTACH_SUCCESS_REQUEST", false},
    {109, 110, "MR_DETACH_SUCCESS_REQUEST", false},
    {111, 112, "AG_ENTITY_REG_NOTIFY_REQUEST", false},
    {114, 115, "AG_ENTITY_LOGON_SUCCESS_REQUEST", false},
    {116, 117, "AG_ENTITY_LOGOFF_SUCCESS_REQUEST", false},
    {118, 119, "AG_ENTITY_UNREG_SUCCESS_REQUEST", false},
    {121, 122, "MR_DECLARE_OV_REQUEST", true},
    {127, 128, "AG_SET_HEARTBEAT_MODE_REQUEST", false},
    {130, 131, "AG_QUERY_SLAVEHOST_REQUEST", false},
    {134, 135, "AG_ENTITY_RELOGON_SUCCESS_REQUEST", false},
    {136, 137, "AG_ENTITY_PURGED_REQUEST", false},
};

struct OwnOneWay {
  std::uint16_t type;
  const char* name;
};
// These one-way types go to a handler set through setOneWayHandler(); other one-way types are
// passed to the dispatcher.
constexpr OwnOneWay kOwnOneWays[] = {
    {113, "AG_ENTITY_REG_FAIL_NOTIFY"}, {125, "MR_SEND_FILE"}, {126, "AG_HEARTBEAT"}};

// A log file name from a client: a plain file name inside DebugLogPath.
bool isBaseName(const char* name) {
  // Names such as "logs/a.txt", "a\b" and ".." fail, while "router.log" passes. An empty name
  // passes as well, but switchLogs() turns that into a null pointer before it would ask.
  return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

// One accepted client. The list, the connection's thread and senders share it through shared_ptr,
// so it outlives its removal from the list while somebody still uses it. token, listed and dropped
// are changed under m_listLock; after the greeting, writes to the socket go under sendLock.
struct SdkChannel::Connection {
  platform::Socket socket;
  std::int32_t id = 0;  // the socket's number, the connection id in its tokens
  std::uint64_t serial = 0;  // never used twice in the channel's life
  std::atomic<std::uint64_t> lastActivity{0};  // the channel's activity tick of its last message
  std::atomic<bool> busy{false};  // a message of it is being handled
  bool dropped = false;           // closed to make room (under the list lock)
  bool remote = false;
  bool listed = false;  // connected: reachable through BQX_SL_sendMsg
  std::string token;    // kept for connect form 2 or more
  // Set for local clients only. An empty value makes privileged() answer false, so remote clients
  // are refused the privileged requests.
  std::optional<std::uint32_t> peerUid;
  // Keeps frames from different threads from mixing on the socket. Where both locks are held,
  // m_listLock is taken first and this one second; taking them the other way round could deadlock
  // with BQX_SL_sendMsg().
  std::mutex sendLock;
  // The client's hello as far as it came, and whether the router's was sent back already (both
  // set before the connection's thread starts, then its own).
  char hello[kHelloSize] = {};
  std::size_t helloHave = 0;
  bool helloAnswered = false;
};

SdkChannel::SdkChannel(RouterContext& router, Dispatcher& dispatcher)
    : m_router(router), m_dispatcher(dispatcher) {}

SdkChannel::~SdkChannel() { stop(); }

// Opens the listening socket without starting a thread, so a port that cannot be bound is reported
// before start(). port is also an output: a caller that passes 0 finds kDefaultInnerPort in it
// afterwards.
Expected<platform::Socket> SdkChannel::bindListener(std::uint16_t& port) {
  if (port == 0) port = kDefaultInnerPort;
  auto socket = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Stream);
  if (!socket) return fail(socket.code());
  if (auto bound = socket->bind(platform::SocketAddress::any(port)); !bound.ok()) return fail(bound.code());
  if (auto listening = socket->listen(kSdkListenBacklog); !listening.ok()) return fail(listening.code());
  return std::move(*socket);
}

void SdkChannel::start(platform::Socket listener) {
  m_listener = std::move(listener);
  m_listenThread = std::thread([this] { listen(); });
}

// Ends the channel in a fixed order: no new connections first, then the existing ones, then a wait
// for their threads. The first call does the work; a later one, such as the destructor's, returns
// at once.
void SdkChannel::stop() {
  if (m_stopping.exchange(true)) return;
  // The listening thread waits in accept without a time limit, so the shutdown is what brings it
  // back. The socket is closed only after the join, when that thread can no longer use it.
  if (m_listener.valid()) (void)m_listener.shutdownBoth();
  if (m_listenThread.joinable()) m_listenThread.join();
  if (m_listener.valid()) (void)m_listener.close();  // the port is free again
  std::unique_lock guard(m_listLock);
  for (const auto& connection : m_connections) (void)connection->socket.shutdownBoth();
  // Releases threads parked in waitWhileHeld(); while they wait there they cannot finish, and the
  // wait below would not end.
  m_hold = false;
  m_listChanged.notify_all();
  // Connection threads are detached, so this count takes the place of a join. Each thread counts
  // itself down and notifies under the list lock as its last use of the channel, so the channel
  // may be destroyed once zero is seen here.
  m_listChanged.wait(guard, [&] { return m_threads == 0; });
}

// Accepts clients until the stop and gives each its own thread. An entry is in the list and
// counted in m_threads before its thread starts, so stop() can reach its socket and wait for it.
void SdkChannel::listen() {
  while (!m_stopping) {
    platform::SocketAddress peer;
    auto accepted = m_listener.accept(kInfinite, &peer);
    if (m_stopping) break;
    if (!accepted) {
      std::printf("BQX_listenIn_thr Error: select!\n");
      std::fflush(stdout);
      // Out of descriptors or memory: give the connections time to end rather than spin.
      platform::clock().sleepFor(std::chrono::milliseconds(100));
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->id = accepted->descriptor();
    connection->remote = peer.family() != platform::AddressFamily::Ipv4 ||
                         peer.ipv4Value() != 0x7F000001u;
    connection->socket = std::move(*accepted);
    // Frames follow one another on a connection without waiting for the peer's answer: without
    // this, a small frame sent while the one before is unacknowledged waits for the peer's
    // delayed acknowledgement (tens of milliseconds).
    (void)connection->socket.setNoDelay();
    // The tick is a counter shared by the channel and not a time. A new connection takes the
    // newest value, so it is not at once the idlest.
    connection->lastActivity = ++m_activity;
    {
      std::lock_guard guard(m_listLock);
      // Dropped connections stay in the list until their threads have left, so they are not
      // counted. Otherwise one slow to leave would cost a second client its place.
      const auto kept = static_cast<std::size_t>(std::count_if(
          m_connections.begin(), m_connections.end(),
          [](const std::shared_ptr<Connection>& other) { return !other->dropped; }));
      if (kept >= m_maxConnections && !dropIdlest()) {
        BQX_writeWarningLog(formatted("BQX_listenIn_thr: %d connections, all handling a message: "
                                      "a new one is refused",
                                      static_cast<int>(kept))
                                .c_str(),
                            __FILE__, __LINE__);
        continue;
      }
      // Socket numbers come back after a close and serials do not. Replies are therefore matched
      // by serial, so an answer from a new client on an old number is not taken for the old
      // client's.
      connection->serial = m_nextSerial++;
      m_connections.push_back(connection);
      ++m_threads;
    }
    answerWaitingHello(*connection);
    try {
      // Greeting and refusal happen on the connection's own thread: a slow client holds up
      // nobody else.
      std::thread([this, connection] { serve(connection); }).detach();
    } catch (const std::system_error&) {
      // No thread was started, so nobody else would take the entry out or lower the count, and
      // stop() would wait for it without end.
      std::lock_guard guard(m_listLock);
      std::erase(m_connections, connection);
      --m_threads;
      m_listChanged.notify_all();
    }
  }
}

// Needs m_listLock held by the caller. Picks the connection with the lowest activity tick that is
// neither dropped nor handling a message: with ticks 5 (busy), 9 and 7, the one with 7 goes.
// Returns false when there is none to pick, and listen() then refuses the new client.
bool SdkChannel::dropIdlest() {
  std::shared_ptr<Connection> idlest;
  for (const auto& connection : m_connections) {
    if (connection->dropped || connection->busy) continue;
    if (!idlest || connection->lastActivity < idlest->lastActivity) idlest = connection;
  }
  if (!idlest) return false;
  BQX_writeWarningLog(formatted("BQX_listenIn_thr: %d connections, the one idle longest (socket "
                                "%d) is closed",
                                static_cast<int>(m_connections.size()), idlest->id)
                          .c_str(),
                      __FILE__, __LINE__);
  // Takes the connection out of later counts and choices before its thread has noticed the
  // shutdown.
  idlest->dropped = true;
  // Its own thread sees the end and leaves the list as after any broken connection.
  (void)idlest->socket.shutdownBoth();
  return true;
}

void SdkChannel::answerWaitingHello(Connection& connection) {
  // A client sends its hello right after connecting, so it is usually here by the time the
  // connection is accepted. Then the answer goes at once, and the client's connect request finds
  // the connection's thread started instead of waiting for it. Nothing here waits: whatever has
  // not come, or is no hello of ours, is left to the connection's thread.
  auto got = connection.socket.receiveWithin(connection.hello, kHelloSize, 0);
  if (!got) return;
  // Part of a hello counts too: if 3 bytes came, greet() goes on reading at offset 3.
  connection.helloHave = *got;
  if (connection.helloHave == kHelloSize && std::memcmp(connection.hello, kClientHello, kHelloSize) == 0)
    connection.helloAnswered = connection.socket.sendAll(kRouterHello, kHelloSize).ok();
}

// Finishes the opening exchange: the client's hello, the router's hello unless
// answerWaitingHello() has sent it, then one frame with the connect request. False means the
// client timed out, closed or sent something else; request is filled only on true.
bool SdkChannel::greet(Connection& connection, ConnectRequest& request) {
  platform::Socket& socket = connection.socket;
  char* word = connection.hello;
  std::size_t& have = connection.helloHave;
  if (have < kHelloSize && socket.waitReadable(kGreetingMs) != 0) return false;
  // The limit starts again once the first bytes are there and then covers the whole remaining
  // hello, so sending single bytes does not extend it.
  const auto deadline = platform::clock().deadlineAfter(kGreetingMs);
  while (have < kHelloSize) {
    const auto now = platform::clock().monotonic();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The cast above cuts off fractions, so 0.4 ms left would become a wait of 0 and the loop
    // would spin. Adding 1 makes it a wait of 1 ms.
    if (socket.waitReadable(static_cast<DWORD>(left + 1)) != 0) return false;
    auto got = socket.receive(word + have, kHelloSize - have);
    if (!got || *got == 0) return false;
    have += *got;
  }
  if (std::memcmp(word, kClientHello, kHelloSize) != 0) return false;
  if (!connection.helloAnswered && !socket.sendAll(kRouterHello, kHelloSize).ok()) return false;
  std::vector<unsigned char> frame;
  // The connect request is small; a larger count is no client of ours.
  if (readFrame(socket, 4096, frame) != KHV_OK) return false;
  auto parsed = parseConnectRequest(frame);
  if (!parsed) return false;
  request = *parsed;
  return true;
}

// The caller holds the list lock through guard. The wait gives it up meanwhile, so list contents
// seen before the call may have changed after it. Returns with the lock held, either when the hold
// ends or when the channel stops.
void SdkChannel::waitWhileHeld(std::unique_lock<std::mutex>& guard) {
  while (m_hold && !m_stopping)
    platform::clock().waitFor(guard, m_listChanged, kHoldRoundMs, [&] { return !m_hold; });
}

// The body of a connection's thread: greet, accept or refuse, then read and handle frames one at a
// time until the connection ends. A connection that was never accepted leaves through the short
// exit below, without the disconnect or broken handler; an accepted one leaves through end().
void SdkChannel::serve(const std::shared_ptr<Connection>& connection) {
  info("conn_handling_thr() entering... ");
  ConnectRequest request;
  bool accepted = false;
  if (!greet(*connection, request)) {
    BQX_writeWarningLog("BQX_listenIn_thr Warning: Illegal connect!", __FILE__, __LINE__);
  } else if (request.form == 0) {
    // A form-0 client gets a refusal: it asked for no connection we could answer on.
    (void)writeFrame(connection->socket, connectReplyFrame(ConnectReply{}));
  } else if (connection->remote && !m_router.service().remoteConnect()) {
    (void)writeFrame(connection->socket, connectReplyFrame(ConnectReply{}));
    info("BQX_listenIn_thr: Reject a remote connect");
    // The refusal is already sent. What the client still sends is read and thrown away until it
    // closes or 10 seconds pass, because closing a TCP socket with unread data can reset the
    // connection and cost the client the refusal.
    const auto deadline = platform::clock().deadlineAfter(kRefusalMs);
    for (;;) {
      const auto now = platform::clock().monotonic();
      if (now >= deadline || m_stopping) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      if (connection->socket.waitReadable(static_cast<DWORD>(left + 1)) != 0) continue;
      char scratch[256];
      auto got = connection->socket.receive(scratch, sizeof scratch);
      if (!got || *got == 0) break;
    }
  } else {
    // The user id is looked up for local peers only; it decides later which requests privileged()
    // lets through.
    if (!connection->remote) connection->peerUid = platform::localTcpPeerUid(connection->socket);
    const auto settings = m_router.config().settings();
    // The token carries the socket number as connection id. The second id is filled only for
    // connect form 2 or more; a form-1 client gets 0 there.
    BQX_Token token{kTokenKind, kTokenMagic, connection->id,
                    request.form >= 2 ? request.secondId : 0,
                    const_cast<char*>(settings->hostId.c_str())};
    char* text = nullptr;
    if (BQX_Token2Str(&token, &text) == KHV_OK) {
      ConnectReply reply{true, text, settings->guid};
      nv_mp_free(text);
      {
        // listed has to be set before the reply goes out, because BQX_SL_sendMsg() finds only
        // listed connections. The token is kept only for form 2 or more, and an empty one later
        // leaves the connection out of the host id broadcast unless it is the management module.
        std::unique_lock guard(m_listLock);
        waitWhileHeld(guard);
        connection->token = request.form >= 2 ? reply.token : std::string();
        connection->listed = true;
      }
      const auto frame = connectReplyFrame(reply);
      if (BQX_SL_sendMsg(connection->id, frame) == KHV_OK) {
        info("BQX_listenIn_thr: Received a new connection");
        accepted = true;
      }
    }
    if (!accepted) {
      printErrStack();
      clearErrStack();
    }
  }
  if (!accepted) {
    // Leaves the list and lowers the thread count under one lock. The notify comes last, since
    // stop() may finish as soon as the lock is free.
    std::lock_guard guard(m_listLock);
    std::erase(m_connections, connection);
    connection->listed = false;
    (void)connection->socket.close();
    --m_threads;
    m_listChanged.notify_all();
    return;
  }

  bool disconnect = false;
  std::vector<unsigned char> frame;
  FrameReader reader(connection->socket);
  while (!disconnect) {
    // A frame that breaks off, is too large or comes too slowly ends the connection. disconnect
    // stays false here, so end() treats it as broken and not as an orderly leave.
    const int read = reader.read(m_maxFrame, frame, m_frameMs);
    if (read != KHV_OK) {
      if (read == KHV_ERR_RES_UNAVAILABLE)
        recordFailure(KHV_ERR_RES_UNAVAILABLE);
      if (read == KHV_ERR_TIMEOUT)
        BQX_writeWarningLog(formatted("UNUSUAL: socket %d sent a frame slower than %u ms, closed",
                                      connection->id, m_frameMs.load())
                                .c_str(),
                            __FILE__, __LINE__);
      info(formatted("Socket %d broken [%s(%d)]", connection->id, __FILE__, __LINE__));
      exitLine(2, __LINE__);
      break;
    }
    connection->lastActivity = ++m_activity;
    // While busy is set, dropIdlest() passes this connection over, so one whose request is still
    // being worked on is not closed to make room.
    connection->busy = true;
    const bool goesOn = handleFrame(*connection, frame, disconnect);
    connection->busy = false;
    if (!goesOn) break;
    // A large frame's room is not kept for the small ones that usually follow.
    if (frame.capacity() > kKeptFrameCapacity) std::vector<unsigned char>().swap(frame);
  }
  end(connection, disconnect);
}

// Takes an accepted connection down. orderly selects whom to tell: the dispatcher's disconnect
// handler after a disconnect request that was answered, the broken handler otherwise. The thread
// count falls only after that handler has returned, so stop() waits for it too.
void SdkChannel::end(const std::shared_ptr<Connection>& connection, bool orderly) {
  info("conn_handling_thr: Disconnected or broken");
  const std::int32_t id = connection->id;
  {
    // The entry and any module role go before the socket is closed. The system may give the same
    // descriptor number to the next client, which would otherwise be found as this connection or
    // hold its role.
    std::unique_lock guard(m_listLock);
    waitWhileHeld(guard);
    std::erase(m_connections, connection);
    connection->listed = false;
    if (m_directoryModule == id) m_directoryModule = 0;
    if (m_managementModule == id) m_managementModule = 0;
  }
  {
    // No frame is cut: a sender holding the lock finishes first.
    std::lock_guard sending(connection->sendLock);
    (void)connection->socket.close();
  }
  clearErrStack();
  if (orderly) {
    (void)m_dispatcher.BQX_disconnectHandler(id);
  } else {
    std::function<int(std::int32_t)> broken;
    {
      std::lock_guard guard(m_handlerLock);
      broken = m_brokenHandler;
    }
    if (broken) {
      const int result = broken(id);
      // KHV_ERR_ILLEGAL_ENTITY is not printed; it is accepted here as a normal outcome.
      if (result != KHV_OK && result != KHV_ERR_ILLEGAL_ENTITY) printErrStack();
    }
  }
  clearErrStack();
  std::lock_guard guard(m_listLock);
  --m_threads;
  m_listChanged.notify_all();
}

// Handles one frame from the client. False ends the connection as broken; true reads on, unless
// disconnect was set, which ends it in order. A frame whose header or tokens cannot be read is
// dropped and the connection stays.
bool SdkChannel::handleFrame(Connection& connection, std::vector<unsigned char>& frame,
                             bool& disconnect) {
  info("conn_handling_thr: Got a message from SDK");
  OwnedMsgbuf reader(readBufferOf(frame.data(), frame.size()));
  if (!reader) {
    recordFailure(KHV_ERR_RES_UNAVAILABLE);
    printErrStack();
    clearErrStack();
    return true;
  }
  SlHeader header;
  if (readSlHeader(reader.get(), header) != KHV_OK) {
    printErrStack();
    clearErrStack();
    return true;
  }
  OwnedToken destination = parseTokenText(header.destination);
  OwnedToken source = parseTokenText(header.source);
  if (!destination || !source) {
    printErrStack();
    clearErrStack();
    return true;
  }
  {
    std::lock_guard guard(m_listLock);
    // A client may send only under its own connection id or under a module id it has declared.
    // Connection 17, once declared as directory module, may use 17 or kTokenDirectoryModule; the
    // same module id from connection 18 is dropped with a warning.
    const std::int32_t from = source->connectionId;
    const bool valid = from == connection.id ||
                       (from == kTokenDirectoryModule && m_directoryModule == connection.id) ||
                       (from == kTokenManagementServer && m_managementModule == connection.id);
    if (!valid) {
      BQX_writeWarningLog("Illegal sender token", __FILE__, __LINE__);
      return true;
    }
  }
  info("conn_handling_thr: Receive a message");
  if (BQX_infoLogOpen()) {  // every message: built only for an open log
    info(formatted("conn_handling_thr: Message Type:%d", header.type));
    info(formatted("conn_handling_thr: Destination:%s", header.destination.c_str()));
    info(formatted("conn_handling_thr: Source:%s", header.source.c_str()));
  }
  BQX_writeMsgLog(kMsgLogSend, header.type, header.secondWord, header.source.c_str(),
                  header.destination.c_str(), header.security, __FILE__, __LINE__);
  const auto& table = m_router.messageTypes();

  const auto settings = m_router.config().settings();
  // A reply for the router core of this host, however its token is written, is queued here,
  // where the connection it came on is known.
  const bool replyForRouter = header.kind == kSlReply &&
                              destination->connectionId == kTokenRouterCore &&
                              settings->hostId == destination->hostId;
  // What is not addressed to the router itself is passed on by host id. A token for another
  // connection on this same host takes this path too, as its text differs from selfTokenText.
  if (header.destination != settings->selfTokenText && !replyForRouter) {
    if (BQX_infoLogOpen()) info(formatted("conn_handling_thr: outgoing message:%s", destination->hostId));
    std::int32_t lifetime = -1;
    SlRequestId id;
    // Turns the absolute deadline into seconds left: deadline 1000 at time 990 gives 10, at time
    // 1005 gives 0. Messages other than requests, and requests with deadline -1, keep -1.
    if (header.kind == kSlRequest && readSlRequestId(reader.get(), id) == KHV_OK &&
        id.deadline != -1)
      lifetime = static_cast<std::int32_t>(std::max<std::int64_t>(0, id.deadline - wallSeconds()));
    // Removes what a failed read of the request id may have left, so that an error printed below
    // belongs to the sending.
    clearErrStack();
    info("conn_handling_thr: Call BQX_E2Esend to send the message");
    if (m_dispatcher.BQX_E2Esend(destination->hostId, frame, header.security, header.priority,
                                 lifetime, 1) != KHV_OK)
      printErrStack();
    clearErrStack();
    return true;
  }

  if (header.kind == kSlReply) {
    SlReplyRecord record;
    if (readSlRequestId(reader.get(), record.requestId) != KHV_OK) {
      printErrStack();
      clearErrStack();
      return true;
    }
    record.security = header.security;
    record.type = header.type;
    record.secondWord = header.secondWord;
    // The header and request id have been read by now, so the cursor stands at the reply's own
    // data. The record is queued under the connection's serial, the same key
    // BQX_broadcastSelfHostIDChange() uses when it expects an answer.
    record.payload.assign(reader->cursor, reader->end);
    info("conn_handling_thr: Reply message to BQX, insert into SLqueue");
    (void)m_dispatcher.replies().put(std::move(record),
                                     ReplySource::sdkConnection(connection.serial));
    return true;
  }

  if (header.kind == kSlOneWay) {
    for (const OwnOneWay& row : kOwnOneWays) {
      if (row.type != header.type) continue;
      if (!table.BQX_checkMsgSecurity(header.type, header.security)) {
        recordFailure(KHV_ERR_MSG_SECURITY_NOT_MATCH);
        printErrStack();
        clearErrStack();
        return true;
      }
      info(std::string("conn_handling_thr: ") + row.name);
      SdkOneWayHandler handler;
      {
        std::lock_guard guard(m_handlerLock);
        if (auto it = m_oneWayHandlers.find(header.type); it != m_oneWayHandlers.end())
          handler = it->second;
      }
      // A type from the table without a handler is dropped. The sender of a one-way message gets
      // no answer in any case, so a failure shows only in the log.
      if (handler && handler(connection.id, header, reader.get()) != KHV_OK) printErrStack();
      clearErrStack();
      return true;
    }
    info("conn_handling_thr: Call BQX_dispatch() for local message");
    if (m_dispatcher.dispatch(frame, header.security, 1) != KHV_OK) printErrStack();
    clearErrStack();
    return true;
  }

  if (header.kind != kSlRequest) return true;
  SlRequestId id;
  if (readSlRequestId(reader.get(), id) != KHV_OK) {
    printErrStack();
    clearErrStack();
    return true;
  }
  if (BQX_infoLogOpen()) info(formatted("Debug msg-msg type: %d", header.type));
  const OwnRequest* row = nullptr;
  for (const OwnRequest& candidate : kOwnRequests)
    if (candidate.type == header.type) row = &candidate;
  // Requests outside the table go to the dispatcher, and no reply is sent from here.
  if (!row) {
    if (m_dispatcher.dispatch(frame, header.security, 1) != KHV_OK) printErrStack();
    clearErrStack();
    return true;
  }
  // The request must carry the security level registered for its type. On a mismatch no reply is
  // sent: types 9, 11 and 13 end the connection, the others leave it open.
  if (!table.BQX_checkMsgSecurity(header.type, header.security)) {
    recordFailure(KHV_ERR_MSG_SECURITY_NOT_MATCH);
    printErrStack();
    clearErrStack();
    if (header.type == 9) return exitLine(3, __LINE__), false;
    if (header.type == 11) return exitLine(10, __LINE__), false;
    if (header.type == 13) return exitLine(17, __LINE__), false;
    return true;
  }
  info(std::string("conn_handling_thr: ") + row->name);
  OwnedMsgbuf reply(m_dispatcher.composeReply(header, id, row->replyType));
  if (!reply) {
    // Without the reply's header the requester would wait for nothing: the connection ends.
    recordFailure(KHV_ERR_RES_UNAVAILABLE);
    printErrStack();
    clearErrStack();
    return header.type >= 103;
  }
  bool ends = false;
  int handled = KHV_OK;
  // A refused request still gets its reply, with -1 as the result, so the requester does not run
  // into its time-out.
  if (row->privileged && !privileged(connection)) {
    BQX_writeWarningLog(formatted("%s refused: sender is not the router's user", row->name).c_str(),
                        __FILE__, __LINE__);
    handled = KHV_putBufInt4(-1, reply.get());
  } else {
    handled = handleOwnRequest(connection, header, reader.get(), reply.get(), ends);
  }
  // An error in the handler is logged, but the reply is sent all the same with whatever was put
  // into it.
  if (handled != KHV_OK) {
    printErrStack();
    clearErrStack();
  }
  info("conn_handling_thr: Call BQX_SL_sendMsg() to reply a request");
  const auto bytes = bufferBytes(reply.get());
  if (BQX_SL_sendMsg(connection.id, bytes) != KHV_OK) {
    exitLine(24, __LINE__);
    return false;
  }
  // Set only after the reply has gone out, so a client that asks to disconnect gets its answer
  // before the socket closes.
  if (ends) {
    exitLine(25, __LINE__);
    disconnect = true;
  }
  return true;
}

bool SdkChannel::privileged(const Connection& connection) const {
  return connection.peerUid &&
         (*connection.peerUid == 0 || *connection.peerUid == platform::currentUserId());
}

// Writes the result into reply and leaves sending to handleFrame(). A return other than KHV_OK
// means the reply could not be completed; a refused request returns KHV_OK with -1 inside the
// reply.
int SdkChannel::handleOwnRequest(Connection& connection, const SlHeader& header,
                                 KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply, bool& ends) {
  switch (header.type) {
    case 9:
    case 11:
      return switchLogs(header.type == 9, request, reply);
    case 13:
      return reloadConfiguration(request, reply);
    case 103:
      ends = true;
      return KHV_putBufInt4(0, reply);
    case 105:
    case 121: {
      std::int32_t result = 0;
      {
        std::lock_guard guard(m_listLock);
        std::int32_t& declared = header.type == 105 ? m_directoryModule : m_managementModule;
        // 0 means the role is free. Only the first declaration succeeds; a second one gets -1,
        // even from the connection that already holds the role, until end() frees it.
        if (declared != 0) {
          result = -1;
        } else {
          declared = connection.id;
        }
      }
      return KHV_putBufInt4(result, reply);
    }
    case 107:
      return m_router.service().components().BQX_receiveAttachNotify(connection.id, request, reply);
    case 109:
      return m_router.service().components().BQX_receiveDetachNotify(connection.id, reply);
    default: {
      SdkRequestHandler handler;
      {
        std::lock_guard guard(m_handlerLock);
        if (auto it = m_requestHandlers.find(header.type); it != m_requestHandlers.end())
          handler = it->second;
      }
      if (!handler) return KHV_putBufInt4(-1, reply);
      return handler(connection.id, header, request, reply);
    }
  }
}

// The request holds a count and then, for each item, a kind: 0 warning, 1 message, 2 info, 3 error
// log. Switching on adds a file name, and for kind 1 a first and last message type. The reply
// repeats the count and gives kind and outcome for an item. One item's bad outcome does not stop
// the rest; only a buffer error does.
int SdkChannel::switchLogs(bool on, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  std::uint16_t count = 0;
  int result = KHV_getBufUint2(&count, request);
  if (result == KHV_OK) result = KHV_putBufUint2(count, reply);
  for (std::uint16_t item = 0; result == KHV_OK && item < count; ++item) {
    std::uint16_t kind = 0;
    if ((result = KHV_getBufUint2(&kind, request)) != KHV_OK) break;
    std::string name;
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    // The name and range are read before the kind is judged, so an item of an unknown kind is
    // skipped whole and the next one is read from its proper place.
    if (on) {
      char* text = nullptr;
      if ((result = KHV_getBufString(&text, request)) != KHV_OK) break;
      name = text;
      nv_mp_free(text);
      if (kind == 1 && ((result = KHV_getBufUint2(&first, request)) != KHV_OK ||
                        (result = KHV_getBufUint2(&last, request)) != KHV_OK))
        break;
    }
    if (kind > 3) continue;
    std::int32_t outcome = KHV_OK;
    const char* file = name.empty() ? nullptr : name.c_str();
    if (on && file && !isBaseName(file)) {
      // Only a file inside the log folder: a path could create or empty any file.
      outcome = KHV_ERR_ILLEGAL_PARAM;
    } else if (on) {
      switch (kind) {
        case 0: outcome = BQX_openWarningLog(file); break;
        case 1:
          // The range is set before the file is opened, and a range that is refused leaves the log
          // as it was.
          outcome = BQX_setMsgLogRange(first, last);
          if (outcome == KHV_OK) outcome = BQX_openMsgLog(file);
          break;
        case 2: outcome = BQX_openInfoLog(file); break;
        default: outcome = BQX_openErrorLog(file); break;
      }
    } else {
      switch (kind) {
        case 0: outcome = BQX_closeWarningLog(); break;
        case 1:
          (void)BQX_setMsgLogRange(0, 0);
          outcome = BQX_closeMsgLog();
          break;
        case 2: outcome = BQX_closeInfoLog(); break;
        default: outcome = BQX_closeErrorLog(); break;
      }
    }
    // The outcome travels in the reply, so the error entries are not needed and must not show up
    // under a later item.
    clearErrStack();
    result = KHV_putBufUint2(kind, reply);
    if (result == KHV_OK) result = KHV_putBufInt4(outcome, reply);
  }
  return result;
}

// Reads one setting again from the configuration source and carries it to the parts that keep a
// copy or must react. The follow-up step mostly depends on a successful read, so a bad value does
// not set it off. An unknown key returns KHV_ERROR.
int SdkChannel::reloadKey(const std::string& key) {
  RouterConfig& config = m_router.config();
  ServiceLayer& service = m_router.service();
  // A missing or non-decimal value becomes 0, so for the two numeric keys below, removing the
  // entry sets 0 and still reports KHV_OK.
  const auto number = [&](const char* name) -> std::int32_t {
    const auto value = config.source().get(name);
    return value ? convertDecimal(*value).value_or(0) : 0;
  };
  if (key == "HostID") {
    // The address monitor applies it: renames, notices, the key lists.
    const int result = config.readHostId(false);
    if (result == KHV_OK) (void)service.hostChange().BQX_signalHostIDChange();
    return result;
  }
  if (key == "OutboundPath" || key == "ArticulationPoint") {
    const int result =
        key == "OutboundPath" ? config.readOutboundPath(false) : config.readArticulationPoint(false);
    if (result == KHV_OK) m_router.applyRoutingSettings();
    return result;
  }
  if (key == "MinSecurity") return config.readMinSecurity(false);
  if (key == "MaxSecurity") {
    const int result = config.readMaxSecurity(false);
    if (result == KHV_OK) (void)m_router.messageTypes().BQX_setMaxSecurity(config.settings()->maxSecurity);
    return result;
  }
  if (key == "AllowUDP") return config.readAllowUdp(false);
  // Either name reloads both keys of its pair, so a request that lists both reads them twice.
  if (key == "E2EPublicKey" || key == "E2ESlavePublicKey") return config.readPublicKeys(false);
  if (key == "E2EPrivateKey" || key == "E2ESlavePrivateKey") return config.readPrivateKeys(false);
  if (key == "ProxyInfo") {
    // The list serves the transport's connects; without a transport there is nothing to load.
    if (!m_router.transport().running()) return recordFailure(KHV_ERR_NOT_IMPLEMENTED);
    return m_router.transport().proxies().BQX_switchProxy(config.source());
  }
  if (key == "SaveFilePath") return service.readSaveFilePath(false);
  if (key == "EnableIPTransparency") {
    const int result = service.readIpTransparency(false);
    if (result == KHV_OK) (void)service.hostChange().BQX_wakeIPMonitor();
    return result;
  }
  if (key == "EnableRemoteConnect") {
    // The old value is kept because existing remote clients are cut only on a change from allowed
    // to not allowed.
    const bool before = service.remoteConnect();
    const int result = service.readRemoteConnect(false);
    if (before && !service.remoteConnect()) closeRemoteConnections();
    return result;
  }
  if (key == "SYS_DEFAULT_TIMEOUT") {
    m_router.parameters().BQX_SL_setDefaultTimeout(number("SYS_DEFAULT_TIMEOUT"));
    return KHV_OK;
  }
  if (key == "MONITOR_IP_PERIOD") {
    m_router.parameters().BQX_SL_setMonitorIPPeriod(number("MONITOR_IP_PERIOD"));
    return KHV_OK;
  }
  return KHV_ERROR;
}

// The request is a count followed by key names; the reply is the count and then each key with its
// outcome. With two keys where the first is unknown, the reply holds 2, the first key with
// KHV_ERROR, then the second with its own result. Only a buffer error ends the loop early.
int SdkChannel::reloadConfiguration(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  std::uint16_t count = 0;
  int result = KHV_getBufUint2(&count, request);
  if (result == KHV_OK) result = KHV_putBufUint2(count, reply);
  for (std::uint16_t item = 0; result == KHV_OK && item < count; ++item) {
    char* text = nullptr;
    if ((result = KHV_getBufString(&text, request)) != KHV_OK) break;
    const std::string key = text;
    nv_mp_free(text);
    const int outcome = reloadKey(key);
    if (outcome != KHV_OK) {
      printErrStack();
      clearErrStack();
    }
    result = KHV_putBufString(key.c_str(), reply);
    if (result == KHV_OK) result = KHV_putBufInt4(outcome, reply);
  }
  return result;
}

// Needs m_listLock held by the caller. The two module ids are replaced by the declaring
// connection's number; an undeclared module gives 0 and so null. Connections not yet listed are
// not found.
std::shared_ptr<SdkChannel::Connection> SdkChannel::find(std::int32_t connectionId) {
  if (connectionId == kTokenDirectoryModule) connectionId = m_directoryModule;
  if (connectionId == kTokenManagementServer) connectionId = m_managementModule;
  if (connectionId <= 0) return nullptr;
  for (const auto& connection : m_connections)
    if (connection->listed && connection->id == connectionId) return connection;
  return nullptr;
}

// Sends one whole frame and waits for the socket as long as that takes. It takes m_listLock
// itself, so it must not be called with that lock held. Whatever the cause, a failure is reported
// as KHV_ERROR.
int SdkChannel::BQX_SL_sendMsg(std::int32_t connectionId, std::span<const unsigned char> bytes) {
  std::unique_lock listGuard(m_listLock);
  const auto connection = find(connectionId);
  if (!connection) return recordFailure(KHV_ERROR);
  // The list lock is let go once the send lock is held: a slow socket holds up only its own
  // senders.
  std::lock_guard sending(connection->sendLock);
  listGuard.unlock();
  if (!connection->socket.valid()) return recordFailure(KHV_ERROR);
  return writeFrame(connection->socket, bytes) == KHV_OK ? KHV_OK : recordFailure(KHV_ERROR);
}

// Sends without waiting for a program that is behind. Busy means that no byte of the frame was
// sent, so the caller may offer the same frame again later; Sent means the whole frame was handed
// to the socket.
SdkChannel::TrySend SdkChannel::BQX_SL_trySendMsg(std::int32_t connectionId,
                                                  std::span<const unsigned char> bytes) {
  std::unique_lock listGuard(m_listLock);
  const auto connection = find(connectionId);
  if (!connection) {
    recordFailure(KHV_ERROR);
    return TrySend::Failed;
  }
  std::unique_lock sending(connection->sendLock, std::try_to_lock);
  // Another thread is in the middle of sending to this connection; waiting for it is what this
  // call is meant to avoid.
  if (!sending.owns_lock()) return TrySend::Busy;
  listGuard.unlock();
  if (!connection->socket.valid()) {
    recordFailure(KHV_ERROR);
    return TrySend::Failed;
  }
  // Behind bytes the program has not taken yet, a frame would wait (or be cut where room ends).
  if (const auto unsent = connection->socket.unsentBytes(); !unsent || *unsent != 0) return TrySend::Busy;
  const std::vector<unsigned char> frame = frameBytes(bytes);
  if (frame.empty()) {
    recordFailure(KHV_ERROR);
    return TrySend::Failed;
  }
  const auto sent = connection->socket.sendNow(frame.data(), frame.size());
  if (!sent) {
    recordFailure(KHV_ERROR);
    return TrySend::Failed;
  }
  // Up to here nothing has gone out, so Busy is still possible. After the first byte the frame
  // must be completed, or the next one would be read as part of it.
  if (*sent == 0) return TrySend::Busy;
  // A frame begun is finished. A program that takes none of the rest within the frame time-out
  // is cut off, as one that sends its own frame that slowly: the caller waits no longer.
  const platform::Clock& clock = platform::clock();
  const DWORD frameMs = m_frameMs;
  // Fixed once for the whole rest of the frame; progress in between does not extend it.
  const auto deadline = frameMs == kInfinite ? platform::MonoTime::max() : clock.deadlineAfter(frameMs);
  for (std::size_t done = *sent; done < frame.size();) {
    DWORD left = kInfinite;
    if (frameMs != kInfinite) {
      const auto now = clock.monotonic();
      // Rounded up, so 0.3 ms left waits 1 ms. A left of 0 therefore means the deadline has really
      // passed.
      left = now >= deadline ? 0
                             : static_cast<DWORD>(
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    const bool writable = left != 0 && connection->socket.waitWritable(left) == err::kSuccess;
    // When the wait fails, the result is a plain 0 and no error, so control reaches the time-out
    // branch below and not the failure one.
    const auto more = writable ? connection->socket.sendNow(frame.data() + done, frame.size() - done)
                               : Expected<std::size_t>(std::size_t{0});
    if (!more) {
      recordFailure(KHV_ERROR);
      return TrySend::Failed;
    }
    if (!writable) {
      BQX_writeWarningLog(
          formatted("UNUSUAL: socket %d took no frame for %u ms, closed", connection->id, frameMs).c_str(),
          __FILE__, __LINE__);
      (void)connection->socket.shutdownBoth();
      recordFailure(KHV_ERROR);
      return TrySend::Failed;
    }
    done += *more;
  }
  return TrySend::Sent;
}

// Only shuts the sockets down; each connection's own thread notices and leaves the list by itself.
// The request that leads here is a privileged one and so came over a local connection, which stays
// open for its reply.
void SdkChannel::closeRemoteConnections() {
  std::lock_guard guard(m_listLock);
  for (const auto& connection : m_connections)
    if (connection->remote) (void)connection->socket.shutdownBoth();
}

// While the hold is on, newly greeted connections wait before they are listed and ending ones wait
// before they are removed. Connections already listed go on handling messages.
void SdkChannel::setHold(bool on) {
  std::lock_guard guard(m_listLock);
  m_hold = on;
  m_listChanged.notify_all();
}

// Tells the clients that kept a token about a changed host id, one after another, and waits for
// each answer. Three silent clients cost three time-outs. A client's failure is logged and the
// next one is still told; the return value is KHV_OK regardless.
int SdkChannel::BQX_broadcastSelfHostIDChange(std::uint16_t type, std::uint16_t replyType,
                                              std::span<const unsigned char> payload,
                                              const char* newHostId) {
  struct Target {
    std::shared_ptr<Connection> connection;
    std::string token;
  };
  // Collected under the list lock and used without it, because BQX_SL_sendMsg() takes that lock
  // itself. The shared_ptr keeps a connection's data usable if it ends in the meantime.
  std::vector<Target> targets;
  {
    std::lock_guard guard(m_listLock);
    for (const auto& connection : m_connections) {
      if (!connection->listed || connection->id == m_directoryModule) continue;
      const bool management = connection->id == m_managementModule;
      if (connection->token.empty() && !management) continue;
      // The management module is addressed by its fixed id in both token fields and not by its
      // socket number. If it has no token, because it connected with form 1, one is made here from
      // the host id and kept for later.
      if (management) {
        OwnedToken token = parseTokenText(connection->token);
        if (!token) {
          BQX_Token* made = nullptr;
          if (m_router.service().BQX_getOVToken(m_router.config().settings()->hostId.c_str(),
                                                &made) != KHV_OK) {
            printErrStack();
            clearErrStack();
            continue;
          }
          token.reset(made);
        }
        token->connectionId = kTokenManagementServer;
        token->secondId = kTokenManagementServer;
        char* text = nullptr;
        if (BQX_Token2Str(token.get(), &text) != KHV_OK) {
          clearErrStack();
          continue;
        }
        connection->token = text;
        nv_mp_free(text);
      }
      targets.push_back({connection, connection->token});
    }
  }
  const auto& table = m_router.messageTypes();
  const std::int32_t timeout = m_router.parameters().defaultTimeout.load();
  for (Target& target : targets) {
    SlRequestId id;
    id.thread = nextRequesterWord();
    id.time = static_cast<std::uint32_t>(wallSeconds());
    // An absolute time in seconds: sent at 1000 with a time-out of 30, the request is valid until
    // 1030.
    id.deadline = static_cast<std::int32_t>(id.time + timeout);
    KHV_MsgbufDesc* raw = nullptr;
    int result = KHV_allocMsgbuf(&raw, 0);
    OwnedMsgbuf request(raw);
    if (result == KHV_OK)
      result = writeSlHeader(raw, target.token, m_router.config().settings()->selfTokenText,
                             table.BQX_getMsgPriority(type), table.BQX_getMsgSecurity(type),
                             kSlRequest, type);
    if (result == KHV_OK) result = writeSlRequestId(raw, id);
    if (result == KHV_OK && !payload.empty())
      result = KHV_putBufStringL(payload.data(), static_cast<std::uint32_t>(payload.size()), raw);
    // Registered before the request is sent, since a fast client could answer before this thread
    // gets to take(). The serial limits it to answers from this very connection.
    auto awaited =
        m_dispatcher.replies().expect(id, ReplySource::sdkConnection(target.connection->serial));
    if (result == KHV_OK) result = BQX_SL_sendMsg(target.connection->id, bufferBytes(raw));
    // The message above still went out under the old token; from here on the connection is kept
    // under the new host id, even if the sending failed.
    if (newHostId) {
      std::lock_guard guard(m_listLock);
      if (OwnedToken token = parseTokenText(target.connection->token)) {
        // The new host id is put into a copy, because the string belongs to the caller. The token
        // owned here keeps its own pointer for its release.
        BQX_Token renamed = *token;
        renamed.hostId = const_cast<char*>(newHostId);
        char* text = nullptr;
        if (BQX_Token2Str(&renamed, &text) == KHV_OK) {
          target.connection->token = text;
          nv_mp_free(text);
        }
      }
    }
    if (result == KHV_OK) {
      auto answer = m_dispatcher.replies().take(id.thread, id.time, timeout);
      if (!answer) {
        result = recordFailure(KHV_ERR_TIMEOUT);
      } else if (answer->type != replyType) {
        result = recordFailure(KHV_ERR_REPLY_MSG_MISMATCH);
      } else {
        OwnedMsgbuf body(readBufferOf(answer->payload.data(), answer->payload.size()));
        std::int32_t value = 0;
        // A nonzero value means the client could not take over the change. That is only logged,
        // and the new token stays.
        if (body && KHV_getBufInt4(&value, body.get()) == KHV_OK && value != 0)
          BQX_writeWarningLog("BQX_broadcastSelfHostIDChange: Notify fail", __FILE__, __LINE__);
      }
    }
    if (result != KHV_OK) printErrStack();
    clearErrStack();
  }
  return KHV_OK;
}

// Replaces an earlier handler for the type. It takes effect only for types in kOwnRequests that
// handleOwnRequest() has no case for, such as 111 or 127; for 9 or 103 it would not be called.
void SdkChannel::setRequestHandler(std::uint16_t type, SdkRequestHandler handler) {
  std::lock_guard guard(m_handlerLock);
  m_requestHandlers[type] = std::move(handler);
}

// Called only for the types in kOwnOneWays, which are 113, 125 and 126.
void SdkChannel::setOneWayHandler(std::uint16_t type, SdkOneWayHandler handler) {
  std::lock_guard guard(m_handlerLock);
  m_oneWayHandlers[type] = std::move(handler);
}

// The handler runs on the ending connection's thread, after the socket is closed, so the number it
// gets can no longer be used to send to that client.
void SdkChannel::setBrokenHandler(std::function<int(std::int32_t socket)> handler) {
  std::lock_guard guard(m_handlerLock);
  m_brokenHandler = std::move(handler);
}

// Returns a copy, so the answer stays usable after the connection has ended. Module ids work here
// as well, since find() translates them.
std::optional<SdkChannel::Peer> SdkChannel::peerOf(std::int32_t connectionId) {
  std::lock_guard guard(m_listLock);
  const auto connection = find(connectionId);
  if (!connection) return std::nullopt;
  return Peer{connection->remote, connection->peerUid};
}

// Lets a caller tell whether a connection number still means the same client: the serial differs
// once the number has been given out again.
std::optional<std::uint64_t> SdkChannel::serialOf(std::int32_t connectionId) {
  std::lock_guard guard(m_listLock);
  const auto connection = find(connectionId);
  if (!connection) return std::nullopt;
  return connection->serial;
}

std::int32_t SdkChannel::directoryModule() const {
  std::lock_guard guard(m_listLock);
  return m_directoryModule;
}

std::int32_t SdkChannel::managementModule() const {
  std::lock_guard guard(m_listLock);
  return m_managementModule;
}

// Counts listed connections only. Those still in their greeting are left out here, although they
// do count toward the limit in listen().
std::size_t SdkChannel::connectionCount() const {
  std::lock_guard guard(m_listLock);
  std::size_t count = 0;
  for (const auto& connection : m_connections) count += connection->listed ? 1 : 0;
  return count;
}

}  // namespace vg::mgmt::router

// The SDK channel client: one connection per process, a receiver thread, requests matched with
// their replies by request id.
#include "mgmt/bqxcommon/bqx_common.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/host_string.h"
#include "mgmt/router/msg_table.h"
#include "mgmt/router/sdk_wire.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/os/socket.h"

namespace vg::mgmt {

using router::SlHeader;
using router::SlRequestId;

namespace {

// Connects the process to its router and carries messages over that one socket. MR_connect does
// the handshake and starts a thread running receive(), which hands a reply to the request()
// waiting with the same thread and time and queues other messages for MR_receive. Senders share
// the socket through sendMessage(), which builds its frame first and holds the send lock just for
// the write. The channel is held by shared_ptr, so a call in progress keeps it alive while
// MR_disconnect runs. A broken channel stays registered: MR_disconnect has to run before
// MR_connect can succeed again.
constexpr DWORD kConnectMs = 5000;
constexpr int kDisconnectSeconds = 5;
// When this many messages wait for MR_receive, the oldest is dropped to admit the next, so a
// program that does not collect its messages cannot make the queue grow without limit.
constexpr std::size_t kIncomingCapacity = 1000;
constexpr std::uint16_t MR_DISCONNECT_REQUEST = 103;

// Seconds since the clock's epoch, used to stamp request ids and their expiry. The waits in
// waitUntil() use the monotonic clock instead, so a change of the system time does not stretch or
// cut them.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
      .count();
}

struct Reply {
  std::uint16_t security = 0;
  std::uint16_t type = 0;
  std::uint16_t version = 0;
  std::vector<unsigned char> payload;
};

// Lives on the stack of the thread inside request(); the channel holds a bare pointer to it. It
// must therefore leave `pending`, under the channel's lock, before that function returns. Thread
// and time together are the key a reply is matched on.
struct Pending {
  std::int32_t thread = 0;
  std::uint32_t time = 0;
  std::optional<Reply> reply;
};

struct Incoming {
  SlHeader header;
  // Empty for a one-way message; requests and replies carry one, and receive() drops them when it
  // cannot be read.
  std::optional<SlRequestId> id;
  std::vector<unsigned char> payload;
};

// The process's connection to its router.
struct Channel {
  platform::Socket socket;
  // Held while one frame is written, so that frames of different threads do not mix on the socket.
  // It is separate from `lock`, so a slow write does not stop the receiver from delivering
  // replies.
  std::mutex sendLock;
  std::thread receiver;
  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  // Counts the notifications. A waiter compares it with the value it saw before sleeping, which
  // tells a real change from a spurious wake-up.
  std::uint64_t generation = 0;
  std::vector<Pending*> pending;
  std::deque<Incoming> incoming;
  // Set once by the receiver when reading ends and not cleared afterwards; a new connection gets a
  // new Channel.
  bool broken = false;

  // The receiver's lambda owns a reference too, so the last one may be dropped on the receiver
  // thread itself. A thread cannot join itself, hence the detach in that case. Elsewhere the
  // shutdown ends the blocking read first, or the join would wait for the router to send
  // something.
  ~Channel() {
    if (!receiver.joinable()) return;
    (void)socket.shutdownBoth();
    if (receiver.get_id() == std::this_thread::get_id()) {
      receiver.detach();
    } else {
      receiver.join();
    }
  }
  // Call with `lock` held: the counter is a plain integer, and the lock is what keeps a change
  // from slipping in between a waiter's check and its sleep.
  void notify() {
    ++generation;
    changed.notify_all();
  }
  // Waits until `done` holds or the channel breaks; false at the time-out (-1: none).
  bool waitUntil(std::unique_lock<std::mutex>& guard, int timeoutSeconds,
                 const std::function<bool()>& done) {
    const platform::Clock& clock = platform::clock();
    const auto deadline = timeoutSeconds < 0
                              ? platform::MonoTime::max()
                              : clock.monotonic() + std::chrono::seconds(timeoutSeconds);
    // A break also ends the wait with true, so callers must look at their own condition afterwards
    // to tell an answer from a broken channel. With a time-out of 0 the condition is checked once
    // and the wait gives up at once.
    while (!done() && !broken) {
      const auto now = clock.monotonic();
      if (now >= deadline) return false;
      const auto left = deadline - now;
      // A wait is cut into pieces of at most one hour, which also covers the unlimited case, where
      // the time left is too large for a DWORD. The added millisecond makes up for truncation: 0.4
      // ms left becomes 1 ms rather than 0, which would spin until the deadline.
      const DWORD waitMs =
          left > std::chrono::hours(1)
              ? 3600000u
              : static_cast<DWORD>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
      // Read while the lock is still held since done() was checked, so any later notification
      // makes the numbers differ and ends the sleep.
      const std::uint64_t seen = generation;
      clock.waitFor(guard, changed, waitMs, [&] { return generation != seen; });
    }
    return true;
  }
};

// Guards g_channel and is held through the whole handshake, so two threads cannot both connect. It
// is not recursive: code holding it must not call current().
std::mutex g_connectLock;
std::shared_ptr<Channel> g_channel;  // under g_connectLock
// Built at the first call, which the language makes thread-safe, so it does not depend on the
// order in which static objects are set up.
router::MessageTypeTable& types() {
  static router::MessageTypeTable table;
  return table;
}

// Returns a counted copy, so the caller may go on using the channel after another thread has
// removed it from g_channel.
std::shared_ptr<Channel> current() {
  std::lock_guard guard(g_connectLock);
  return g_channel;
}

// Copies the text under the lock because resetOwnToken() may free it at any moment; the result is
// empty when no token is set.
std::string ownTokenText() {
  BQX_mutex_lock(&MR_tokenLock);
  std::string text = MR_ownTokenText ? MR_ownTokenText : "";
  BQX_mutex_unlock(&MR_tokenLock);
  return text;
}

// An empty string stands for a token that could not be turned into text.
std::string tokenText(const BQX_Token* token) {
  char* text = nullptr;
  if (BQX_Token2Str(token, &text) != KHV_OK) return {};
  std::string result = text;
  nv_mp_free(text);
  return result;
}

// Body of the receiver thread. It runs until a frame can no longer be read, either because the
// router closed the connection or because a shutdown ended the read. A frame that does not parse
// is skipped and the connection goes on.
void receive(const std::shared_ptr<Channel>& channel) {
  std::vector<unsigned char> frame;
  // This thread alone reads the channel once it is connected (with no receive time-out).
  router::FrameReader frames(channel->socket);
  while (frames.read(router::kDefaultMaxFrame, frame) == KHV_OK) {
    KHV_MsgbufDesc* reader = router::readBufferOf(frame.data(), frame.size());
    if (!reader) continue;
    Incoming message;
    bool valid = router::readSlHeader(reader, message.header) == KHV_OK;
    // The id follows the header in the frame for requests and replies; sendMessage() writes them
    // in the same order.
    if (valid && message.header.kind != router::kSlOneWay) {
      message.id.emplace();
      valid = router::readSlRequestId(reader, *message.id) == KHV_OK;
    }
    // What the header and the id left unread is the body.
    if (valid) message.payload.assign(reader->cursor, reader->end);
    KHV_freeMsgbuf(reader);
    clearErrStack();
    if (!valid) continue;
    std::lock_guard guard(channel->lock);
    if (message.header.kind == router::kSlReply) {
      for (Pending* waiting : channel->pending) {
        // A reply that finds no waiter, for example because its request timed out, falls out of
        // this loop and is discarded. Matching on thread and time is enough among waiting
        // requests, since a thread blocks in request() and so has one outstanding at a time.
        if (waiting->thread != message.id->thread || waiting->time != message.id->time) continue;
        waiting->reply = Reply{message.header.security, message.header.type,
                               message.header.secondWord, std::move(message.payload)};
        break;
      }
    } else {
      if (channel->incoming.size() >= kIncomingCapacity) channel->incoming.pop_front();
      channel->incoming.push_back(std::move(message));
    }
    channel->notify();
  }
  std::lock_guard guard(channel->lock);
  // Set under the lock together with the notification, so waiting requests and MR_receive wake up
  // and see the break, and later requests are refused before they register.
  channel->broken = true;
  // Read by every thread of the program (and the SDK libraries): written atomically.
  __atomic_store_n(&MR_attached, KHV_ERR_NOT_CONNECTED, __ATOMIC_RELEASE);
  channel->notify();
}

// Builds header, optional id and body in one buffer, then writes it as one frame. KHV_OK means
// that the frame was written to the socket, not that the destination received it. `id` is null
// just for one-way messages.
int sendMessage(Channel& channel, const std::string& destination, std::uint16_t type,
                std::uint16_t version, const std::vector<unsigned char>& body,
                std::uint16_t security, std::uint16_t priority, std::uint16_t kind,
                const SlRequestId* id) {
  KHV_MsgbufDesc* message = nullptr;
  // The 600 bytes beyond the body leave room for the header and the id that precede it.
  int result = KHV_allocMsgbuf(&message, static_cast<std::uint32_t>(body.size() + 600));
  if (result != KHV_OK) return result;
  // writeSlHeader takes priority before security, the reverse of this function's own parameters.
  // Both are 16-bit numbers, so the compiler would not notice a swap.
  result = router::writeSlHeader(message, destination, ownTokenText(), priority, security, kind,
                                 type, version);
  if (result == KHV_OK && id) result = router::writeSlRequestId(message, *id);
  if (result == KHV_OK && !body.empty())
    result = KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()), message);
  if (result == KHV_OK) {
    const auto bytes = router::bufferBytes(message);
    std::lock_guard guard(channel.sendLock);
    if (router::writeFrame(channel.socket, bytes) != KHV_OK)
      result = recordFailure(KHV_ERR_CONNECTION_BROKEN);
  }
  KHV_freeMsgbuf(message);
  return result;
}

// Registers a Pending, sends the request and sleeps until the receiver fills in the reply, the
// channel breaks or the time runs out. `reply` is written on success alone. A time-out below -1 is
// refused, as -1 already means no limit.
int request(const std::string& destination, std::uint16_t type, std::uint16_t version,
            KHV_MsgbufDesc* body, std::uint16_t security, std::uint16_t priority, int timeout,
            Reply& reply) {
  if (timeout < -1) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const auto channel = current();
  if (!channel) return recordFailure(KHV_ERR_NOT_CONNECTED);
  Pending pending;
  pending.thread = static_cast<std::int32_t>(BQX_thread_self());
  pending.time = static_cast<std::uint32_t>(nowSeconds());
  // The second value is the time the request expires: sent at second 1000 with a time-out of 5 it
  // is 1005, and without a limit it is -1. The last two values are those the receiver compares.
  SlRequestId id{1, timeout < 0 ? -1 : static_cast<std::int32_t>(pending.time + timeout),
                 pending.thread, pending.time};
  {
    std::lock_guard guard(channel->lock);
    if (channel->broken) return recordFailure(KHV_ERR_CONNECTION_BROKEN);
    // Registered before sending, because the reply may arrive before sendMessage() returns and
    // would otherwise be discarded. The check for a break is made under the same lock: after the
    // receiver's last notification nothing would wake an unlimited wait.
    channel->pending.push_back(&pending);
  }
  const int sent = sendMessage(*channel, destination, type, version, router::bufferBytes(body),
                               security, priority, router::kSlRequest, &id);
  std::unique_lock guard(channel->lock);
  const bool answered =
      sent == KHV_OK && channel->waitUntil(guard, timeout, [&] { return pending.reply.has_value(); });
  // Done under the lock and ahead of every return below, so the receiver cannot write through a
  // pointer to a stack frame that is gone.
  std::erase(channel->pending, &pending);
  if (sent != KHV_OK) return sent;
  // Without a reply, a wait that ended true was ended by the break, and one that ended false by
  // the deadline.
  if (!pending.reply) return recordFailure(answered ? KHV_ERR_CONNECTION_BROKEN : KHV_ERR_TIMEOUT);
  // A reply of type 3 is turned into an error code here, so callers do not see it as an answer.
  if (pending.reply->type == 3) return recordFailure(KHV_ERR_DESTINATION_ERROR);
  reply = std::move(*pending.reply);
  return KHV_OK;
}

// Each output is optional. The body comes first because it is the one step that can fail, and the
// other outputs then stay untouched.
int handOutReply(Reply& reply, std::uint16_t* security, std::uint16_t* type,
                 std::uint16_t* version, KHV_MsgbufDesc** body) {
  if (body) {
    *body = router::readBufferOf(reply.payload.data(), reply.payload.size());
    if (!*body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  if (security) *security = reply.security;
  if (type) *type = reply.type;
  if (version) *version = reply.version;
  return KHV_OK;
}

// Makes the token of one component on a host; `id` selects the component. Token and host text are
// separate nv_mp_malloc blocks, and the caller frees the result with BQX_freeToken. `*out` is set
// on success alone.
int makeToken(const char* host, std::int32_t id, BQX_Token** out) {
  if (!host || !out) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::string hostId = host;
  // The name in any case is replaced by the router's own host id, so the token carries an address
  // other hosts can use too.
  if (::strcasecmp(host, "localhost") == 0) hostId = MR_routerAddress;
  auto* token = static_cast<BQX_Token*>(nv_mp_malloc(sizeof(BQX_Token)));
  auto* text = static_cast<char*>(nv_mp_malloc(hostId.size() + 1));
  if (!token || !text) {
    nv_mp_free(token);
    nv_mp_free(text);
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  std::memcpy(text, hostId.c_str(), hostId.size() + 1);
  *token = BQX_Token{kTokenKind, kTokenMagic, id, id, text};
  *out = token;
  return KHV_OK;
}

// Token and text are cleared as a pair under one lock, so a reader does not find the one without
// the other.
void resetOwnToken() {
  BQX_mutex_lock(&MR_tokenLock);
  if (MR_ownToken) BQX_freeToken(MR_ownToken);
  nv_mp_free(MR_ownTokenText);
  MR_ownToken = nullptr;
  MR_ownTokenText = nullptr;
  BQX_mutex_unlock(&MR_tokenLock);
}

// The locks of the shared values exist from the moment the library is loaded.
struct SharedLocks {
  // Runs during static initialisation, although the variables it fills are defined further down.
  // Those have constant initialisers, which the language applies before any constructor runs, so
  // their nullptr values do not overwrite the locks made here.
  SharedLocks() {
    BQX_mutex_init(&MR_heartbeatLock);
    BQX_mutex_init(&MR_tokenLock);
    BQX_mutex_init(&MR_handleLock);
    for (MR_HostRecord& record : MR_hostRecords) BQX_mutex_init(&record.lock);
  }
} g_sharedLocks;

}  // namespace

// Holds copies of what the answer needs, so it stays usable after the received message is gone.
struct MR_ReplyHandle {
  std::string requester;  // the request's source token
  SlRequestId id;
};

extern "C" {

std::int32_t MR_attached = KHV_ERR_NOT_CONNECTED;
BQX_Handle MR_heartbeatLock = nullptr;
std::uint32_t MR_heartbeatInterval = 0;
std::uint16_t MR_heartbeatMode = 0;
MR_HostRecord MR_hostRecords[kMrHostRecords] = {};
std::uint16_t MR_hostRecordCount = 0;
unsigned char MR_hostGuid[16] = {};
unsigned char MR_lastEntityGuid[16] = {};
BQX_Token* MR_ownToken = nullptr;
char* MR_ownTokenText = nullptr;
std::int32_t MR_ovDeclared = 0;
char MR_routerAddress[kMaxTokenLen] = {};
BQX_Handle MR_tokenLock = nullptr;
BQX_Handle MR_handleLock = nullptr;

int MR_connect(const char* host, std::uint16_t port) {
  if (!host) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Kept until the function returns. Other threads asking for the channel meanwhile wait for the
  // handshake to end.
  std::lock_guard guard(g_connectLock);
  if (g_channel) return recordFailure(KHV_ERR_MULTI_CONNECTED);
  auto socket = platform::Socket::connectTo(host, port, kConnectMs);
  if (!socket) return recordFailure(KHV_ERR_BQX_UNREACHABLE);
  (void)socket->setNoDelay();  // a message sent behind an unacknowledged one leaves at once
  (void)socket->setReceiveTimeout(kConnectMs);
  (void)socket->setSendTimeout(kConnectMs);
  char word[router::kHelloSize];
  std::vector<unsigned char> frame;
  // The handshake goes in strict turns: client hello, router hello, connect request, connect
  // reply. Each step runs under the 5-second socket time-outs set above, so a silent peer ends it
  // as unreachable. Up to the reply no shared value has been changed, and a failed attempt leaves
  // no trace in them.
  if (!socket->sendAll(router::kClientHello, router::kHelloSize).ok()) return recordFailure(KHV_ERR_BQX_UNREACHABLE);
  auto got = socket->receiveAll(word, sizeof word);
  if (!got || *got != sizeof word || std::memcmp(word, router::kRouterHello, sizeof word) != 0 ||
      router::writeFrame(*socket, router::connectRequestFrame({1, 0})) != KHV_OK ||
      router::readFrame(*socket, 4096, frame) != KHV_OK)
    return recordFailure(KHV_ERR_BQX_UNREACHABLE);
  const auto reply = router::parseConnectReply(frame);
  if (!reply) return recordFailure(KHV_ERR_BQX_UNREACHABLE);
  if (!reply->accepted) return recordFailure(KHV_ERR_CONNECT_REJECTED);
  BQX_Token* token = nullptr;
  if (BQX_Str2Token(reply->token.c_str(), &token) != KHV_OK) return KHV_ERR_BQX_UNREACHABLE;
  // Allocated before the shared values are touched, so running out of memory cannot leave a token
  // without its text.
  auto* text = static_cast<char*>(nv_mp_malloc(reply->token.size() + 1));
  if (!text) {
    BQX_freeToken(token);
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  std::memcpy(text, reply->token.c_str(), reply->token.size() + 1);
  resetOwnToken();
  BQX_mutex_lock(&MR_tokenLock);
  MR_ownToken = token;
  MR_ownTokenText = text;
  // The host id comes from the token the router assigned, not from the `host` argument, which may
  // be a name such as "localhost". A text too long for the array is cut and still terminated.
  std::snprintf(MR_routerAddress, sizeof MR_routerAddress, "%s", token->hostId);
  BQX_mutex_unlock(&MR_tokenLock);
  std::memcpy(MR_hostGuid, reply->guid.data(), sizeof MR_hostGuid);
  (void)socket->setReceiveTimeout(0);
  (void)socket->setSendTimeout(0);

  auto channel = std::make_shared<Channel>();
  channel->socket = std::move(*socket);
  // Attached before the receiver starts: a connection that breaks at once leaves it cleared.
  __atomic_store_n(&MR_attached, 1, __ATOMIC_RELEASE);
  // The lambda holds its own reference, which keeps the channel alive for as long as the receiver
  // runs.
  channel->receiver = std::thread([channel] { receive(channel); });
  g_channel = channel;
  return KHV_OK;
}

int MR_disconnect(void*) {
  std::shared_ptr<Channel> channel;
  {
    // Held just long enough to copy the pointer: request() below takes the same lock through
    // current() and would deadlock if it were still held.
    std::lock_guard guard(g_connectLock);
    channel = g_channel;
  }
  if (!channel) return recordFailure(KHV_ERR_NOT_CONNECTED);
  BQX_Token* router = nullptr;
  // Saying goodbye is a courtesy to the router: its outcome is ignored, it waits at most 5
  // seconds, and on a broken channel it returns at once. The connection is closed either way.
  if (makeToken(MR_routerAddress, kTokenRouterCore, &router) == KHV_OK) {
    Reply reply;
    (void)request(tokenText(router), MR_DISCONNECT_REQUEST, 1, nullptr,
                  MR_getMsgSecurity(MR_DISCONNECT_REQUEST), MR_getMsgPriority(MR_DISCONNECT_REQUEST),
                  kDisconnectSeconds, reply);
    BQX_freeToken(router);
  }
  // Drops what the ignored request may have recorded, so a successful disconnect leaves no errors
  // behind.
  clearErrStack();
  (void)channel->socket.shutdownBoth();
  // The shutdown above makes the receiver's read fail, so this join ends. Joining before the
  // channel is unregistered means that no old receiver can clear MR_attached after a later
  // MR_connect has set it.
  if (channel->receiver.joinable()) channel->receiver.join();
  {
    std::lock_guard guard(g_connectLock);
    g_channel.reset();
  }
  __atomic_store_n(&MR_attached, KHV_ERR_NOT_CONNECTED, __ATOMIC_RELEASE);
  MR_ovDeclared = 0;
  resetOwnToken();
  return KHV_OK;
}

int MR_setMaxSecurity(std::uint16_t level) { return types().BQX_setMaxSecurity(level); }

// Takes priority before security, while MR_sendRequest takes them the other way round; the call
// swaps them. Both have the same type, so a mix-up would compile.
int MR_request(const BQX_Token* token, std::uint16_t type, std::uint16_t version,
               KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security,
               int timeoutSeconds, std::uint16_t* replySecurity, std::uint16_t* replyType,
               std::uint16_t* third, KHV_MsgbufDesc** replyBody) {
  return MR_sendRequest(token, type, version, body, security, priority, timeoutSeconds,
                        replySecurity, replyType, third, replyBody);
}

int MR_sendRequest(const BQX_Token* handle, std::uint16_t type, std::uint16_t version,
                   KHV_MsgbufDesc* body, std::uint16_t security, std::uint16_t priority,
                   int timeoutSeconds, std::uint16_t* attribute, std::uint16_t* replyType,
                   std::uint16_t* value, KHV_MsgbufDesc** replyBody) {
  if (!MR_isToken(handle)) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Cleared before sending, so the caller finds nullptr rather than an old pointer after a
  // failure.
  if (replyBody) *replyBody = nullptr;
  Reply reply;
  const int result = request(tokenText(handle), type, version, body, security, priority,
                             timeoutSeconds, reply);
  if (result != KHV_OK) return result;
  return handOutReply(reply, attribute, replyType, value, replyBody);
}

int MR_sendOneWay(const BQX_Token* handle, std::uint16_t type, std::uint16_t version,
                  KHV_MsgbufDesc* body, std::uint16_t security, std::uint16_t priority) {
  if (!MR_isToken(handle)) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const auto channel = current();
  if (!channel) return recordFailure(KHV_ERR_NOT_CONNECTED);
  return sendMessage(*channel, tokenText(handle), type, version, router::bufferBytes(body),
                     security, priority, router::kSlOneWay, nullptr);
}

int MR_receive(int timeoutSeconds, std::uint16_t* type, std::uint16_t* version,
               KHV_MsgbufDesc** body, BQX_Token** sender, std::uint16_t* security,
               MR_ReplyHandle** reply) {
  if (!type || !version || !body || !sender || !security || !reply)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const auto channel = current();
  if (!channel) return recordFailure(KHV_ERR_NOT_CONNECTED);
  std::unique_lock guard(channel->lock);
  // The result is not needed: the queue is looked at first, so messages that arrived before a
  // break are still handed out one by one, and the break is reported once the queue is empty.
  channel->waitUntil(guard, timeoutSeconds, [&] { return !channel->incoming.empty(); });
  if (channel->incoming.empty())
    return channel->broken ? recordFailure(KHV_ERR_CONNECTION_BROKEN) : KHV_ERR_TIMEOUT;
  Incoming message = std::move(channel->incoming.front());
  channel->incoming.pop_front();
  // The message now belongs to this call, so the receiver need not wait while it is unpacked. If a
  // step below fails, the message is not put back.
  guard.unlock();

  BQX_Token* from = nullptr;
  if (BQX_Str2Token(message.header.source.c_str(), &from) != KHV_OK) return KHV_ERR_ILLEGAL_PARAM;
  KHV_MsgbufDesc* payload = router::readBufferOf(message.payload.data(), message.payload.size());
  MR_ReplyHandle* handle = nullptr;
  // A request has its id, since receive() queues none without one. For a one-way message the
  // handle stays null, which tells the caller that no answer is expected.
  if (payload && message.header.kind == router::kSlRequest)
    handle = new (std::nothrow) MR_ReplyHandle{message.header.source, *message.id};
  if (!payload || (message.header.kind == router::kSlRequest && !handle)) {
    BQX_freeToken(from);
    if (payload) KHV_freeMsgbuf(payload);
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  *type = message.header.type;
  *version = message.header.secondWord;
  *security = message.header.security;
  *body = payload;
  *sender = from;
  *reply = handle;
  return KHV_OK;
}

int MR_reply(MR_ReplyHandle* reply, std::uint16_t type, std::uint16_t version,
             KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security) {
  if (!reply) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Takes ownership at once, so the handle is freed on each path below, including a missing
  // connection. The caller must not use or free it afterwards.
  std::unique_ptr<MR_ReplyHandle> owned(reply);
  const auto channel = current();
  if (!channel) return recordFailure(KHV_ERR_NOT_CONNECTED);
  return sendMessage(*channel, owned->requester, type, version, router::bufferBytes(body),
                     security, priority, router::kSlReply, &owned->id);
}

int MR_freeReplyHandle(MR_ReplyHandle* reply) {
  delete reply;
  return KHV_OK;
}

// Two results are kept apart: the return value tells whether the exchange worked, `serverResult`
// what the directory module answered. A non-zero answer gives KHV_OK with a null token, so callers
// need to check both.
int MR_queryToken(const char* host, const char* productType, int timeoutSeconds,
                  std::int32_t* serverResult, BQX_Token** token) {
  if (!host || !productType || !serverResult || !token) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  *token = nullptr;
  *serverResult = -1;
  BQX_Token* directory = nullptr;
  if (const int result = MR_getDMToken(host, &directory); result != KHV_OK) return result;
  Reply reply;
  // The product type travels with its terminating zero, hence the added 1.
  std::vector<unsigned char> body(productType, productType + std::strlen(productType) + 1);
  KHV_MsgbufDesc* bodyBuffer = router::readBufferOf(body.data(), body.size());
  int result = bodyBuffer ? request(tokenText(directory), MR_QUERY_TOKEN_REQUEST, 1, bodyBuffer,
                                    MR_getMsgSecurity(MR_QUERY_TOKEN_REQUEST),
                                    MR_getMsgPriority(MR_QUERY_TOKEN_REQUEST), timeoutSeconds, reply)
                          : recordFailure(KHV_ERR_RES_UNAVAILABLE);
  if (bodyBuffer) KHV_freeMsgbuf(bodyBuffer);
  BQX_freeToken(directory);
  if (result != KHV_OK) return result;
  if (reply.type != MR_QUERY_TOKEN_REPLY) return recordFailure(KHV_ERR_REPLY_MSG_MISMATCH);
  KHV_MsgbufDesc* reader = router::readBufferOf(reply.payload.data(), reply.payload.size());
  if (!reader) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  std::int32_t value = 0;
  result = KHV_getBufInt4(&value, reader);
  if (result == KHV_OK) {
    *serverResult = value;
    char* text = nullptr;
    // The token text is present just for a server result of 0, so it is not looked for otherwise.
    if (value == 0 && (result = KHV_getBufString(&text, reader)) == KHV_OK) {
      result = BQX_Str2Token(text, token);
      nv_mp_free(text);
    }
  }
  KHV_freeMsgbuf(reader);
  return result;
}

// Wraps the real destination inside a one-way message to the router: three zero-terminated texts
// (destination token, own token, path), then type and version, then the caller's body. KHV_OK
// tells no more than that the message was written to the socket.
int MR_sendFile(const BQX_Token* token, const char* path, std::uint16_t type,
                std::uint16_t version, KHV_MsgbufDesc* body, std::uint16_t security) {
  if (!MR_isToken(token) || !path) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const auto channel = current();
  if (!channel) return recordFailure(KHV_ERR_NOT_CONNECTED);
  std::vector<unsigned char> request;
  const auto appendText = [&](const std::string& text) {
    request.insert(request.end(), text.begin(), text.end());
    request.push_back(0);
  };
  appendText(tokenText(token));
  appendText(ownTokenText());
  appendText(path);
  // Both numbers go high byte first: type 300 becomes the bytes 1 and 44.
  request.push_back(static_cast<unsigned char>(type >> 8));
  request.push_back(static_cast<unsigned char>(type));
  request.push_back(static_cast<unsigned char>(version >> 8));
  request.push_back(static_cast<unsigned char>(version));
  const auto extra = router::bufferBytes(body);
  request.insert(request.end(), extra.begin(), extra.end());
  BQX_Token* router = nullptr;
  if (const int result = makeToken(MR_routerAddress, kTokenRouterCore, &router); result != KHV_OK)
    return result;
  const std::string destination = tokenText(router);
  BQX_freeToken(router);
  constexpr std::uint16_t kSendFile = 125;
  return sendMessage(*channel, destination, kSendFile, 1, request, security,
                     MR_getMsgPriority(kSendFile), router::kSlOneWay, nullptr);
}

// Folds every conversion failure into KHV_ERROR and drops its trace, so the call can be used to
// test whether a text is a token.
int MR_strToToken(const char* text, BQX_Token** token) {
  if (BQX_Str2Token(text, token) != KHV_OK) {
    clearErrStack();
    return KHV_ERROR;
  }
  return KHV_OK;
}

int MR_tokenToStr(const BQX_Token* token, char** text) { return BQX_Token2Str(token, text); }

int MR_getDMToken(const char* host, BQX_Token** token) {
  return makeToken(host, kTokenDirectoryModule, token);
}

int MR_tokenToHost(const BQX_Token* token, char** host) {
  if (!MR_isToken(token) || !host) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const std::size_t size = std::strlen(token->hostId) + 1;
  *host = static_cast<char*>(nv_mp_malloc(size));
  if (!*host) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  std::memcpy(*host, token->hostId, size);
  return KHV_OK;
}

int MR_freeToken(BQX_Token* token) { return BQX_freeToken(token); }

void MR_clearErrTrace() { clearErrStack(); }

int MR_getRouterHandle(const char* routerAddress, BQX_Token** handle) {
  return makeToken(routerAddress, kTokenRouterCore, handle);
}

int MR_buildTokenText(const BQX_Token* token, char** text) { return BQX_Token2Str(token, text); }

int MR_releaseHandle(BQX_Token* handle) { return BQX_freeToken(handle); }

int MR_getServerHandle(const char* hostId, BQX_Token** handle) {
  return makeToken(hostId, kTokenManagementServer, handle);
}

// Returns 0 for equal texts, as a comparison does. "Host" and "HOST" are equal, two null pointers
// are equal, and a null pointer differs from any text, an empty one included.
int MR_textDiffers(const char* first, const char* second) {
  if (!first || !second) return first != second;
  return ::strcasecmp(first, second) != 0;
}

int MR_isHostID(const char* text) { return text && router::BQX_isValidHostID(text) ? 1 : 0; }

// Checks the magic number and the presence of a host text; the pointer must be null or readable.
int MR_isToken(const BQX_Token* token) {
  return token && token->magic == kTokenMagic && token->hostId ? 1 : 0;
}

std::uint16_t MR_getMsgPriority(std::uint16_t type) { return types().BQX_getMsgPriority(type); }

std::uint16_t MR_getMsgSecurity(std::uint16_t type) { return types().BQX_getMsgSecurity(type); }

int MR_checkReply(std::uint16_t expectedType, std::uint16_t attribute) {
  return types().BQX_checkMsgSecurity(expectedType, attribute);
}

}  // extern "C"

}  // namespace vg::mgmt

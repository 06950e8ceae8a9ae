// The local dispatch of service-layer messages.
#include "mgmt/router/sl_dispatch.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// The default arguments are evaluated at the call site, so the log line names the place that
// called this helper and not this function. Wrapping it in another helper would lose that position
// unless file and line are passed on.
void info(const std::string& text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  BQX_writeInfoLog(text.c_str(), file, line);
}

void warning(const std::string& text, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
  BQX_writeWarningLog(text.c_str(), file, line);
}

// Adds the caller's position to the error trace and hands the same code back, so a failed parse
// can be recorded and returned in one statement.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

// Text beyond 511 characters is cut by snprintf, so a very long token shows up shortened in the
// log. The format must hold exactly one %s.
std::string formatted(const char* format, const char* text) {
  char line[512];
  std::snprintf(line, sizeof line, format, text);
  return line;
}

// Chosen for numeric arguments such as the 16-bit message type, which is promoted to int and so
// matches %d.
std::string formatted(const char* format, int value) {
  char line[128];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

// The one-way messages the router handles itself.
struct OneWayRow {
  std::uint16_t type;
  // Checked by admit() against the source token before the message is acted on.
  SenderClass sender;
  const char* name;
};
// A type that is not listed here is dropped as unknown before the handlers are looked up, so a new
// one-way message needs a row as well as a handler. List a type once: the scan does not stop at a
// match, and the last one would win.
constexpr OneWayRow kOneWayRows[] = {
    {MU_DESTINATION_ERROR, SenderClass::Any, "MU_DESTINATION_ERROR"},
    {51, SenderClass::Router, "MR_SEND_FILE_MSG"},
    {AG_HEARTBEAT_ACK, SenderClass::Router, "AG_HEARTBEAT_ACK"},
    {312, SenderClass::RegisteredDirectoryModule, "AG_HOST_STARTUP_NOTIFY_ACK"},
};

struct RequestRow {
  std::uint16_t type;
  // Goes into the reply's header and also selects the security and priority the reply is sent
  // with.
  std::uint16_t replyType;
  SenderClass sender;
  const char* name;
  // False keeps the request's name out of the info log; the request is handled in the same way.
  bool infoLine;
};
// Pairs each request with its reply: an admitted 53 from a router is answered with a 54. A request
// without a row gets no reply at all, even when a handler has been set for it.
constexpr RequestRow kRequestRows[] = {
    {53, 54, SenderClass::Router, "MU_REFRESH_DNS_REQUEST", true},
    {55, 56, SenderClass::Router, "MR_QUERY_STATE_REQUEST", true},
    {57, 58, SenderClass::Router, "MR_QUERY_HOST_STATUS_REQUEST", false},
    {59, 60, SenderClass::Router, "MR_QUERY_SLAVEHOST_REQUEST", true},
    {206, 207, SenderClass::RegisteredDirectoryModule, "AG_SET_HEARTBEAT_FREQUENCY_REQUEST", true},
    {208, 209, SenderClass::RegisteredDirectoryModule, "AG_QUERY_ENTITY_STATUS_REQUEST", true},
    {AG_SET_WORK_HOUR_REQUEST, AG_SET_WORK_HOUR_REPLY, SenderClass::RegisteredDirectoryModule,
     "AG_SET_WORK_HOUR_REQUEST", true},
    {308, 309, SenderClass::DirectoryModule, "MU_HOSTID_CHANGED_REQUEST", true},
};

// Types only a router sends to its own SDK clients; from another router they are dropped.
bool onlyFromOwnRouter(std::uint16_t type) {
  // Consulted in handOver() alone, so it concerns messages for SDK clients. A 308 addressed to the
  // router core goes to forRouter() instead, where its row in the request table decides who may
  // send it.
  switch (type) {
    case 104: case 120: case 123: case 129: case 308: case 351:
      return true;
    default:
      return false;
  }
}

}  // namespace

Dispatcher::Dispatcher(RouterContext& router)
    : m_router(router), m_replies(router.parameters().defaultTimeout) {}

// Replaces an earlier handler of the type. forRouter() copies the handler under this lock and runs
// the copy after releasing it, so the replaced handler may still be running when this returns.
void Dispatcher::setRequestHandler(std::uint16_t type, RequestHandler handler) {
  std::lock_guard guard(m_handlerLock);
  m_requestHandlers[type] = std::move(handler);
}

// The same replacement rule holds as for requests. A handler for MU_DESTINATION_ERROR would not be
// called, because forRouter() consumes that type before it looks for one.
void Dispatcher::setOneWayHandler(std::uint16_t type, OneWayHandler handler) {
  std::lock_guard guard(m_handlerLock);
  m_oneWayHandlers[type] = std::move(handler);
}

std::string Dispatcher::ownToken() const { return m_router.config().settings()->selfTokenText; }

// Judges a sender by the ids in its source token. The host id matters only for the registered
// directory module, which must also be in the server table.
bool Dispatcher::senderMatches(SenderClass wanted, const BQX_Token& source) {
  switch (wanted) {
    case SenderClass::Any:
      return true;
    case SenderClass::Router:
      return source.connectionId == 0 && source.secondId == 0;
    case SenderClass::DirectoryModule:
      return source.connectionId == kTokenDirectoryModule && source.secondId == kTokenDirectoryModule;
    case SenderClass::RegisteredDirectoryModule: {
      // Checking the ids first means the server table is locked only for tokens that can still
      // qualify.
      if (!senderMatches(SenderClass::DirectoryModule, source)) return false;
      ServerTable& servers = m_router.service().servers();
      // If the table cannot be locked, registration cannot be confirmed and the sender counts as
      // not matching.
      if (servers.lock() != KHV_OK) return false;
      const bool known = servers.find(source.hostId ? source.hostId : "").has_value();
      servers.unlock();
      return known;
    }
  }
  return false;
}

// The buffer is refused before its bytes are looked at when it is null or does not carry the check
// word.
int Dispatcher::BQX_dispatch(KHV_MsgbufDesc* message, std::uint16_t envelopeLevel, int origin) {
  if (!message || message->check != kMsgbufCheckWord) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const auto bytes = bufferBytes(message);
  return dispatch(bytes, envelopeLevel, origin);
}

int Dispatcher::dispatch(std::span<const unsigned char> message, std::uint16_t envelopeLevel,
                         int origin) {
  return dispatchOne(message, envelopeLevel, origin, nullptr);
}

// Dispatches with origin 0, as for a message from another router. A postponed message also returns
// KHV_OK, so the caller has to look at deferred, not at the result, to learn whether it must
// dispatch the same bytes again from a thread that may wait.
int Dispatcher::dispatchWithoutWaiting(std::span<const unsigned char> message,
                                       std::uint16_t envelopeLevel, bool& deferred) {
  deferred = false;
  return dispatchOne(message, envelopeLevel, 0, &deferred);
}

// A first screening by destination. For the router core only replies pass, since requests and
// one-way messages may run handlers. Without a channel, or with an unknown destination, the answer
// is false and the message is postponed. handOver() can still postpone what passes here.
bool Dispatcher::handledWithoutWaiting(const SlHeader& header, const BQX_Token& destination) {
  const std::int32_t id = destination.connectionId;
  if (id == kTokenRouterCore) return header.kind == kSlReply;  // into the reply queue
  if (!(id > 0 || id == kTokenDirectoryModule || id == kTokenManagementServer) || !m_channel)
    return false;
  // A heartbeat is acknowledged through routing first.
  return !(id == kTokenDirectoryModule &&
           (header.type == AG_HOST_HEARTBEAT || header.type == AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST));
}

// `deferred` given: the caller must not wait; a message that would make it is left untouched.
int Dispatcher::dispatchOne(std::span<const unsigned char> message, std::uint16_t envelopeLevel,
                            int origin, bool* deferred) {
  info("BQX_dispatch: Got a message");
  OwnedMsgbuf reader(readBufferOf(message.data(), message.size()));
  if (!reader) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  SlHeader header;
  // Reading the header leaves the buffer's cursor behind it; the later reads of the request id and
  // the payload rely on that position.
  if (const int result = readSlHeader(reader.get(), header); result != KHV_OK) return result;
  int result = KHV_OK;
  OwnedToken destination = parseTokenText(header.destination, &result);
  if (!destination) return passUp(result);
  // A mismatch is dropped with KHV_OK, so the caller sees no error. The test comes before the
  // postponing, which spares a second dispatch of a message that would be dropped anyway.
  if (header.security != envelopeLevel) {
    warning("BQX_dispatch: security level mismatch");
    return KHV_OK;
  }
  // This has to come before the message log is written, or a postponed message would be logged on
  // both passes.
  if (deferred && !handledWithoutWaiting(header, *destination)) {
    *deferred = true;
    return KHV_OK;
  }
  // The destination's connection id picks the path: a positive id, say 7, is an SDK connection and
  // goes to handOver() with the two special ids, the router core goes to forRouter(), and anything
  // else is logged and dropped with KHV_OK.
  const std::int32_t id = destination->connectionId;
  if (id > 0 || id == kTokenDirectoryModule || id == kTokenManagementServer)
    return handOver(header, *destination, message, reader.get(), origin, deferred);
  BQX_writeMsgLog(0, header.type, header.secondWord, header.source.c_str(),
                  header.destination.c_str(), header.security, __FILE__, __LINE__);
  if (id == kTokenRouterCore) return forRouter(header, reader.get(), origin);
  info(formatted("BQX_dispatch: Unknown Message: %d", header.type));
  return KHV_OK;
}

// The two refusals differ: a wrong security level returns an error, a wrong sender returns KHV_OK
// with admitted false. Callers must therefore test both the result and the flag before going on.
int Dispatcher::admit(const SlHeader& header, SenderClass sender, const char* name,
                      const BQX_Token& source, bool& admitted) {
  admitted = false;
  if (!m_router.messageTypes().BQX_checkMsgSecurity(header.type, header.security))
    return recordFailure(KHV_ERR_MSG_SECURITY_NOT_MATCH);
  if (!senderMatches(sender, source)) {
    // The name becomes part of the format string, so names in the tables must not contain a
    // percent sign.
    warning(formatted((std::string("Invalid sender for ") + name + ". Src token:%s").c_str(),
                      header.source.c_str()));
    return KHV_OK;
  }
  admitted = true;
  return KHV_OK;
}

int Dispatcher::forRouter(const SlHeader& header, KHV_MsgbufDesc* message, int origin) {
  const auto& table = m_router.messageTypes();
  if (header.kind == kSlReply) {
    // Replies of this host's SDK programs come in on their connections; one that reaches the
    // dispatch from this host is the router's own.
    ReplySource from = ReplySource::thisRouter();
    // Origin 0 means the message came from another router, so the reply is tagged with the host of
    // its source token; any other origin keeps the tag of this router.
    if (origin == 0) {
      int result = KHV_OK;
      OwnedToken source = parseTokenText(header.source, &result);
      if (!source) return passUp(result);
      from = ReplySource::otherRouter(source->hostId);
    }
    SlReplyRecord record;
    // The id has to be read before the payload is taken, because the payload is whatever lies
    // between the cursor and the end of the buffer.
    if (const int result = readSlRequestId(message, record.requestId); result != KHV_OK)
      return result;
    record.security = header.security;
    record.kind = header.kind;
    record.type = header.type;
    record.secondWord = header.secondWord;
    record.payload.assign(message->cursor, message->end);
    // The result of the insertion is ignored, so the caller gets KHV_OK whatever the queue does
    // with the record.
    info("BQX_dispatch: Reply message to BQX, insert into SLqueue");
    (void)m_replies.put(std::move(record), from);
    return KHV_OK;
  }
  if (header.kind == kSlOneWay) {
    int result = KHV_OK;
    OwnedToken source = parseTokenText(header.source, &result);
    if (!source) return passUp(result);
    const OneWayRow* row = nullptr;
    for (const OneWayRow& candidate : kOneWayRows)
      if (candidate.type == header.type) row = &candidate;
    if (!row) {
      info(formatted("BQX_dispatch: Unknown Message: %d", header.type));
      return KHV_OK;
    }
    bool admitted = false;
    // Returns the error of a security mismatch, or KHV_OK for a sender that was merely refused.
    if ((result = admit(header, row->sender, row->name, *source, admitted)) != KHV_OK || !admitted)
      return result;
    info(std::string("BQX_dispatch: ") + row->name);
    // The one-way form carries no request id, so the token that could not be reached follows the
    // header directly, as sendDestinationError() writes it.
    if (header.type == MU_DESTINATION_ERROR) {
      char* token = nullptr;
      if (KHV_getBufString(&token, message) == KHV_OK) {
        info(formatted("BQX_dispatch: Error token:%s", token));
        // The string was allocated by KHV_getBufString and belongs to this code, so it is released
        // after logging.
        nv_mp_free(token);
      } else {
        // An unreadable token does not fail the dispatch; the trace is emptied and KHV_OK is
        // returned.
        clearErrStack();
      }
      return KHV_OK;
    }
    // The handler is copied under the lock and called after its release, so a slow handler does
    // not block registration and a handler may itself set handlers without deadlock.
    OneWayHandler handler;
    {
      std::lock_guard guard(m_handlerLock);
      if (auto it = m_oneWayHandlers.find(header.type); it != m_oneWayHandlers.end())
        handler = it->second;
    }
    // Unlike a request handler's result, this one is returned to the caller of the dispatch. A
    // listed type without a handler is accepted silently.
    return handler ? handler(*source, message) : KHV_OK;
  }
  // Messages of any other kind are ignored without an error.
  if (header.kind != kSlRequest) return KHV_OK;

  SlRequestId id;
  if (const int result = readSlRequestId(message, id); result != KHV_OK) return result;
  int result = KHV_OK;
  OwnedToken source = parseTokenText(header.source, &result);
  if (!source) return passUp(result);
  const RequestRow* row = nullptr;
  for (const RequestRow& candidate : kRequestRows)
    if (candidate.type == header.type) row = &candidate;
  // No reply is sent here, so the requester is left without an answer; the error reaches only the
  // local caller. An unknown one-way message returns KHV_OK instead.
  if (!row) {
    info(formatted("BQX_dispatch: Unknown message type: %d", header.type));
    return KHV_ERROR;
  }
  bool admitted = false;
  if ((result = admit(header, row->sender, row->name, *source, admitted)) != KHV_OK || !admitted)
    return result;
  if (row->infoLine) info(std::string("BQX_dispatch: ") + row->name);

  // Header and request id are written before the handler runs, so whatever the handler appends
  // becomes the reply's payload.
  OwnedMsgbuf reply(composeReply(header, id, row->replyType));
  if (!reply) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  RequestHandler handler;
  {
    std::lock_guard guard(m_handlerLock);
    if (auto it = m_requestHandlers.find(header.type); it != m_requestHandlers.end())
      handler = it->second;
  }
  // With no handler set, the requester still gets an answer whose payload is the single value -1.
  if (!handler) {
    (void)KHV_putBufInt4(-1, reply.get());
  } else if (header.type == AG_SET_WORK_HOUR_REQUEST) {
    // The work-hour setting runs on a thread of its own so that the reply goes out at once.
    std::shared_ptr<KHV_MsgbufDesc> copy(readBufferOf(message->cursor,
                                                      static_cast<std::size_t>(message->end - message->cursor)),
                                         MsgbufFree{});
    // The thread may outlive this call, and the source token is freed on return. The host id is
    // therefore kept in a shared string, and the copied token is pointed at it inside the thread.
    BQX_Token sourceCopy = *source;
    auto host = std::make_shared<std::string>(source->hostId ? source->hostId : "");
    bool started = false;
    // When the message could not be copied, no thread is started and the reply carries -1.
    if (copy) {
      try {
        std::thread([handler, copy, sourceCopy, host]() mutable {
          sourceCopy.hostId = host->data();
          // The real reply belongs to the dispatching thread, so the handler writes into a scratch
          // buffer that is thrown away.
          KHV_MsgbufDesc* scratch = nullptr;
          if (KHV_allocMsgbuf(&scratch, 0) == KHV_OK) {
            (void)handler(sourceCopy, copy.get(), scratch);
            KHV_freeMsgbuf(scratch);
          }
          // Nobody is left to receive the handler's result, so its error entries are dropped with
          // the thread.
          clearErrStack();
        }).detach();
        started = true;
      } catch (const std::system_error&) {
        started = false;
      }
    }
    // The reply's 0 says only that the thread was started, not that the setting took effect; -1
    // means that the copy or the thread could not be made.
    if (!started) recordFailure(KHV_ERR_RES_UNAVAILABLE);
    (void)KHV_putBufInt4(started ? 0 : -1, reply.get());
  } else if (const int handled = handler(*source, message, reply.get()); handled != KHV_OK) {
    // A failing handler does not suppress the reply. Its error is printed and cleared, and the
    // reply goes out with whatever the handler had written by then.
    setInherentError(handled, khvHere().c_str());
    printErrStack();
    clearErrStack();
  }
  info("BQX_dispatch: Call BQX_E2Esend to send a request");
  const auto bytes = bufferBytes(reply.get());
  return BQX_E2Esend(source->hostId ? source->hostId : "", bytes,
                     table.BQX_getMsgSecurity(row->replyType),
                     table.BQX_getMsgPriority(row->replyType), -1, 1);
}

// Returns a buffer the caller must free, or null when it could not be allocated or written.
KHV_MsgbufDesc* Dispatcher::composeReply(const SlHeader& request, const SlRequestId& id,
                                         std::uint16_t replyType) {
  const auto& table = m_router.messageTypes();
  KHV_MsgbufDesc* reply = nullptr;
  if (KHV_allocMsgbuf(&reply, 0) != KHV_OK) return nullptr;
  // The addresses are swapped: the request's source becomes the reply's destination, and the token
  // the request was sent to becomes its source.
  if (writeSlHeader(reply, request.source, request.destination,
                    table.BQX_getMsgPriority(replyType), table.BQX_getMsgSecurity(replyType),
                    kSlReply, replyType) != KHV_OK ||
      writeSlRequestId(reply, id) != KHV_OK) {
    KHV_freeMsgbuf(reply);
    return nullptr;
  }
  return reply;
}

// Delivers to an SDK connection. A null deferred means the call may wait; otherwise setting it to
// true returns the message undelivered for a later dispatch. Most drops and failed deliveries
// still return KHV_OK, and a failed delivery is reported to the sender by a separate notice.
int Dispatcher::handOver(const SlHeader& header, const BQX_Token& destination,
                         std::span<const unsigned char> message, KHV_MsgbufDesc* reader, int origin,
                         bool* deferred) {
  const auto logged = [&] {
    BQX_writeMsgLog(0, header.type, header.secondWord, header.source.c_str(),
                    header.destination.c_str(), header.security, __FILE__, __LINE__);
  };
  // The waiting path logs at once. The other path logs later, when it is settled that the message
  // will not be postponed, so that each message gets one entry.
  if (!deferred) logged();
  if (deferred && header.kind != kSlReply && m_router.service().ft().state() != 1) {
    *deferred = true;  // the gate may ask the peer router and wait for its answer
    return KHV_OK;
  }
  // A closed gate drops the message without a notice to its sender. Replies skip the gate.
  if (header.kind != kSlReply && !m_router.service().ft().deliveryGate()) return KHV_OK;
  // The acknowledgement goes out before delivery is tried, so it does not tell that the directory
  // module received the heartbeat. The non-waiting path does not get here with a heartbeat,
  // because handledWithoutWaiting() has postponed it.
  if (destination.connectionId == kTokenDirectoryModule &&
      (header.type == AG_HOST_HEARTBEAT || header.type == AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST))
    sendHeartbeatAck(header);
  // A type 104 message with origin 0 is dropped here, while the same message with another origin
  // is passed on.
  if (origin == 0 && onlyFromOwnRouter(header.type)) {
    if (deferred) logged();
    warning("Invalid sender to send a SDK handling module message");
    return KHV_OK;
  }
  bool sent = false;
  // The channel needs no null check on this path, because handledWithoutWaiting() has already
  // required one.
  if (deferred) {
    // Nothing is logged before the connection has taken the frame: a busy one leaves the
    // message as it came, for a thread that may wait.
    const SdkChannel::TrySend tried = m_channel->BQX_SL_trySendMsg(destination.connectionId, message);
    if (tried == SdkChannel::TrySend::Busy) {
      *deferred = true;
      return KHV_OK;
    }
    logged();
    // Any outcome other than Sent or Busy counts as a failed delivery and leads to the destination
    // error below.
    sent = tried == SdkChannel::TrySend::Sent;
  }
  info("BQX_dispatch: DM, SC or Entity message. Call BQX_SL_sendMsg()");
  if (BQX_infoLogOpen()) {  // every message: built only for an open log
    info(formatted("BQX_dispatch: Message Type:%d", header.type));
    info(formatted("BQX_dispatch: Destination:%s", header.destination.c_str()));
    info(formatted("BQX_dispatch: Source:%s", header.source.c_str()));
  }
  // Only the waiting path sends here; a failed attempt of the other path is not repeated.
  if (sent || (!deferred && m_channel && m_channel->BQX_SL_sendMsg(destination.connectionId, message) == KHV_OK))
    return KHV_OK;
  clearErrStack();
  info("BQX_dispatch: BQX_SL_sendMsg() fail, send a mis send message");
  SlRequestId id;
  // The reader still stands behind the header, so the id can be read now. With it the notice goes
  // back as a reply to that request; other kinds, and requests whose id cannot be read, get a
  // one-way notice.
  if (header.kind == kSlRequest && readSlRequestId(reader, id) == KHV_OK) {
    sendDestinationError(header, &id);
  } else {
    clearErrStack();
    sendDestinationError(header, nullptr);
  }
  return KHV_OK;
}

// Failures are printed and cleared here and not returned, so a lost notice does not change the
// result of the dispatch.
void Dispatcher::sendDestinationError(const SlHeader& header, const SlRequestId* id) {
  const auto& table = m_router.messageTypes();
  int result = KHV_OK;
  OwnedToken source = parseTokenText(header.source, &result);
  OwnedMsgbuf notice([] {
    KHV_MsgbufDesc* buffer = nullptr;
    return KHV_allocMsgbuf(&buffer, 0) == KHV_OK ? buffer : nullptr;
  }());
  if (!source || !notice) {
    clearErrStack();
    return;
  }
  result = writeSlHeader(notice.get(), header.source, ownToken(),
                         table.BQX_getMsgPriority(MU_DESTINATION_ERROR),
                         table.BQX_getMsgSecurity(MU_DESTINATION_ERROR),
                         id ? kSlReply : kSlOneWay, MU_DESTINATION_ERROR);
  // The id must come between header and text, since forRouter() takes the id off a reply before
  // storing the rest as payload.
  if (result == KHV_OK && id) result = writeSlRequestId(notice.get(), *id);
  if (result == KHV_OK) result = KHV_putBufString(header.destination.c_str(), notice.get());
  if (result == KHV_OK) {
    const auto bytes = bufferBytes(notice.get());
    result = BQX_E2Esend(source->hostId, bytes, table.BQX_getMsgSecurity(MU_DESTINATION_ERROR),
                         table.BQX_getMsgPriority(MU_DESTINATION_ERROR), -1, 1);
  }
  if (result != KHV_OK) printErrStack();
  clearErrStack();
}

// The payload is this router's host id. As with the destination error, a failed send is printed
// and does not stop the heartbeat's delivery.
void Dispatcher::sendHeartbeatAck(const SlHeader& heartbeat) {
  const auto& table = m_router.messageTypes();
  int result = KHV_OK;
  OwnedToken source = parseTokenText(heartbeat.source, &result);
  KHV_MsgbufDesc* ack = nullptr;
  if (source && KHV_allocMsgbuf(&ack, 0) == KHV_OK) {
    OwnedMsgbuf owned(ack);
    result = writeSlHeader(ack, heartbeat.source, ownToken(), table.BQX_getMsgPriority(AG_HEARTBEAT_ACK),
                           table.BQX_getMsgSecurity(AG_HEARTBEAT_ACK), kSlOneWay, AG_HEARTBEAT_ACK);
    if (result == KHV_OK)
      result = KHV_putBufString(m_router.config().settings()->hostId.c_str(), ack);
    if (result == KHV_OK) {
      const auto bytes = bufferBytes(ack);
      // Transport class 2 makes BQX_E2Esend() forbid fragmenting, so the acknowledgement may
      // travel as a datagram.
      result = BQX_E2Esend(source->hostId, bytes, table.BQX_getMsgSecurity(AG_HEARTBEAT_ACK),
                           table.BQX_getMsgPriority(AG_HEARTBEAT_ACK), -1, 2);
    }
  }
  if (result != KHV_OK) printErrStack();
  clearErrStack();
}

// The shared way out for replies, notices and acknowledgements; it stamps each with the current
// wall-clock seconds, narrowed to 32 bits.
int Dispatcher::BQX_E2Esend(const std::string& hostId, std::span<const unsigned char> message,
                            std::uint16_t security, std::uint16_t priority, std::int32_t lifetime,
                            int transportClass) {
  // Messages that may travel as datagrams are never cut; everything else may be.
  const int fragment = transportClass == 2 ? 0 : 1;
  return m_router.e2e().BQX_E2Esend(hostId, security, fragment, 1, priority,
                                    static_cast<std::uint16_t>(transportClass),
                                    static_cast<std::int32_t>(wallSeconds()), lifetime, message);
}

// Frees the entity and the component bound to a closed connection, and returns KHV_OK even if none
// was. The socket must not be 0: cleared entries hold 0 and would match.
int Dispatcher::BQX_disconnectHandler(std::int32_t socket) {
  ServiceLayer& service = m_router.service();
  EntityTable& entities = service.entities();
  for (std::size_t index = 0; index < entities.count(); ++index) {
    BQX_EntityEntry& entity = entities.at(index);
    // Held from the comparison to the last reset, so others who take this lock do not see a
    // half-cleared entity.
    std::lock_guard guard(entity.lock);
    if (entity.socket != socket) continue;
    char guid[40];
    BQX_Guid2Str(entity.guid.data(), guid);
    char line[160];
    std::snprintf(line, sizeof line, "BQX_disconnectHandler:sockfd = %d,entity guid = %s disconnect",
                  socket, guid);
    info(line);
    entity.socket = 0;
    entity.tokenText.reset();
    entity.loggedOn.fill(0);
    entity.lastHeartbeat = 0;
    entity.status = kEntityDisconnected;
    entity.statusChanged = 0;
    // Leaves only the entity loop; the component table is searched as well, whether or not an
    // entity matched.
    break;
  }
  ScTable& components = service.components();
  for (std::size_t index = 0; index < components.count(); ++index) {
    BQX_ScEntry& component = components.at(index);
    std::lock_guard guard(component.lock);
    if (component.socket != socket) continue;
    component.socket = 0;
    component.name.reset();
    info(formatted("BQX_disconnectHandler:sockfd = %d,sc disconnect", socket));
    return KHV_OK;
  }
  return KHV_OK;
}

}  // namespace vg::mgmt::router

// The synchronous request.
#include "mgmt/router/sl_request.h"

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// Sends service-layer messages from this router, either as a request that blocks for its reply or
// as a one-way notice. BQX_SL_request writes header, request id and body into one buffer,
// registers the id with the reply queue, sends through the end-to-end layer and waits in take. The
// directory module helpers first resolve an address to a token, and requestDirectoryModule then
// runs an ordinary request with the default timeout. Failures of inner steps go through passUp,
// whose default arguments capture the caller's file and line for the error trace and which returns
// the code unchanged.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, ("BQX_SL_request, " + khvHere(file, line)).c_str());
  return result;
}

// Where the reply to a request for `destination` comes from: the SDK connection it is handed to
// on this host (the declared modules' as they are now), this router, or the other router.
ReplySource replySourceOf(RouterContext& router, const BQX_Token& destination) {
  if (destination.hostId != router.config().settings()->hostId)
    return ReplySource::otherRouter(destination.hostId);
  if (destination.connectionId != kTokenRouterCore) {
    // The serial is fixed before the send, so a reply arriving over a connection with a different
    // serial will not match the note.
    if (const auto serial = router.service().channel().serialOf(destination.connectionId))
      return ReplySource::sdkConnection(*serial);
  }
  // The router itself, or nobody: then only the router's destination error comes back.
  return ReplySource::thisRouter();
}

}  // namespace

int BQX_SL_request(RouterContext& router, const BQX_Token& destination, std::uint16_t type,
                   std::uint16_t secondWord, KHV_MsgbufDesc* body, std::uint16_t priorityClass,
                   std::uint16_t securityLevel, std::int32_t timeoutSeconds,
                   std::uint16_t& replyType, std::uint16_t& replySecondWord,
                   KHV_MsgbufDesc*& replyBody) {
  // Cleared first so that every failure leaves the caller with a null body; the reply type and
  // second word are written only on success.
  replyBody = nullptr;
  if (!destination.hostId) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  char* destinationText = nullptr;
  if (const int result = BQX_Token2Str(&destination, &destinationText); result != KHV_OK)
    return passUp(result);
  // Copied so the allocated text can be released at once, before the many early returns below.
  const std::string destinationToken = destinationText;
  nv_mp_free(destinationText);
  const std::string source = router.config().settings()->selfTokenText;

  KHV_MsgbufDesc* raw = nullptr;
  if (KHV_allocMsgbuf(&raw, 0) != KHV_OK) return passUp(KHV_ERR_RES_UNAVAILABLE);
  OwnedMsgbuf request(raw);
  const auto now = static_cast<std::int32_t>(wallSeconds());
  SlRequestId id;
  id.format = 1;
  // A request sent at second 1000 with a timeout of 30 carries deadline 1030; -1 stands for no
  // deadline.
  id.deadline = timeoutSeconds == -1 ? -1 : now + timeoutSeconds;
  // This number and the send time together form the key that expect and take use, so both must
  // stay as written into the message.
  id.thread = nextRequesterWord();
  id.time = static_cast<std::uint32_t>(now);
  int result = writeSlHeader(request.get(), destinationToken, source, priorityClass, securityLevel,
                             kSlRequest, type, secondWord);
  if (result == KHV_OK) result = writeSlRequestId(request.get(), id);
  if (result == KHV_OK && body) {
    // The body follows the request id directly; an empty buffer adds nothing and is not an error.
    const auto bytes = bufferBytes(body);
    if (!bytes.empty())
      result = KHV_putBufStringL(bytes.data(), static_cast<std::uint32_t>(bytes.size()), request.get());
  }
  if (result != KHV_OK) return passUp(result);
  BQX_writeMsgLog(1, type, secondWord, source.c_str(), destinationToken.c_str(), securityLevel,
                  __FILE__, __LINE__);
  const auto message = bufferBytes(request.get());
  // Has to come before the send: a reply can arrive before BQX_E2Esend returns, and put refuses
  // one that has no note. The object lives until the function returns, so every exit below also
  // withdraws the note.
  auto awaited = router.service().dispatcher().replies().expect(id, replySourceOf(router, destination));
  result = router.e2e().BQX_E2Esend(destination.hostId, securityLevel, 1, 1, priorityClass, 1, now,
                                     timeoutSeconds, message);
  if (result != KHV_OK) return passUp(result);

  // With 0 the message has been sent but nobody waits, and the caller gets the timeout code.
  // Values below -1 stop here too, since take would treat them as unlimited.
  if (timeoutSeconds == 0 || timeoutSeconds < -1) return passUp(KHV_ERR_TIMEOUT);
  auto reply = router.service().dispatcher().replies().take(id.thread, id.time, timeoutSeconds);
  // Closing the queue also ends the wait without a reply, so a router stop is reported as a
  // timeout.
  if (!reply) return passUp(KHV_ERR_TIMEOUT);
  // Turned into an error code of its own, so callers never receive a destination error as an
  // ordinary reply body.
  if (reply->type == MU_DESTINATION_ERROR) return passUp(KHV_ERR_DESTINATION_ERROR);
  // The reply's security value must be acceptable for its type before anything of it reaches the
  // caller.
  if (!router.messageTypes().BQX_checkMsgSecurity(reply->type, reply->security))
    return passUp(KHV_ERR_REPLY_MSG_MISMATCH);
  // On success the buffer belongs to the caller; requestDirectoryModule puts it into an
  // OwnedMsgbuf.
  replyBody = readBufferOf(reply->payload.data(), reply->payload.size());
  if (!replyBody) return passUp(KHV_ERR_RES_UNAVAILABLE);
  replyType = reply->type;
  replySecondWord = reply->secondWord;
  return KHV_OK;
}

int BQX_SL_notify(RouterContext& router, const std::string& destinationToken,
                  const std::string& hostId, std::uint16_t type,
                  std::span<const unsigned char> body, int fragmentFlag, int transportClass) {
  const auto& types = router.messageTypes();
  const std::string source = router.config().settings()->selfTokenText;
  KHV_MsgbufDesc* raw = nullptr;
  if (KHV_allocMsgbuf(&raw, static_cast<std::uint32_t>(body.size() + 600)) != KHV_OK)
    return passUp(KHV_ERR_RES_UNAVAILABLE);
  OwnedMsgbuf message(raw);
  // Security and priority are looked up by message type here, whereas BQX_SL_request takes them
  // from its caller.
  const std::uint16_t security = types.BQX_getMsgSecurity(type);
  const std::uint16_t priority = types.BQX_getMsgPriority(type);
  // No request id follows this header and no note is made, so a notice has nothing a reply could
  // be matched to.
  int result = writeSlHeader(message.get(), destinationToken, source, priority, security,
                             kSlOneWay, type, 1);
  if (result == KHV_OK && !body.empty())
    result = KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()), message.get());
  if (result != KHV_OK) return passUp(result);
  BQX_writeMsgLog(1, type, 1, source.c_str(), destinationToken.c_str(), security, __FILE__,
                  __LINE__);
  result = router.e2e().BQX_E2Esend(hostId, security, fragmentFlag, 1, priority,
                                     static_cast<std::uint16_t>(transportClass),
                                     static_cast<std::int32_t>(wallSeconds()), -1,
                                     bufferBytes(message.get()));
  // Success means only that the end-to-end layer accepted the message, not that the destination
  // handled it.
  return result == KHV_OK ? KHV_OK : passUp(result);
}

int requestDirectoryModule(RouterContext& router, const std::string& address, std::uint16_t type,
                           KHV_MsgbufDesc* body, OwnedMsgbuf& reply) {
  BQX_Token* raw = nullptr;
  if (const int result = router.service().BQX_getDMToken(address.c_str(), &raw); result != KHV_OK)
    return passUp(result);
  OwnedToken token(raw);
  const auto& types = router.messageTypes();
  std::uint16_t replyType = 0, second = 0;
  KHV_MsgbufDesc* answer = nullptr;
  // The reply's type and second word stay in local variables, so the caller sees nothing but the
  // body.
  if (const int result = BQX_SL_request(router, *token, type, 1, body, types.BQX_getMsgPriority(type),
                                        types.BQX_getMsgSecurity(type),
                                        router.parameters().defaultTimeout.load(), replyType,
                                        second, answer);
      result != KHV_OK)
    return passUp(result);
  // Reached only on success; on failure the caller's buffer keeps what it held.
  reply.reset(answer);
  return KHV_OK;
}

int directoryModuleTokenText(RouterContext& router, const std::string& address, std::string& text) {
  BQX_Token* raw = nullptr;
  if (const int result = router.service().BQX_getDMToken(address.c_str(), &raw); result != KHV_OK)
    return passUp(result);
  OwnedToken token(raw);
  char* value = nullptr;
  if (const int result = BQX_Token2Str(token.get(), &value); result != KHV_OK) return passUp(result);
  // The copy has to be made before the allocated text is freed; on failure the caller's string is
  // unchanged.
  text = value;
  nv_mp_free(value);
  return KHV_OK;
}

}  // namespace vg::mgmt::router

// The service layer's local dispatch: every message whose destination host is this router. It
// checks the security level and the sender, answers the router's own requests, queues replies for
// waiting requesters and hands everything else to the SDK connection of its destination.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/token.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class RouterContext;
class SdkChannel;

// Who may send a message the router handles itself.
enum class SenderClass { Any, Router, DirectoryModule, RegisteredDirectoryModule };

inline constexpr std::uint16_t AG_HEARTBEAT_ACK = 52;
inline constexpr std::uint16_t AG_HOST_HEARTBEAT = 205;
inline constexpr std::uint16_t AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST = 210;
inline constexpr std::uint16_t AG_SET_WORK_HOUR_REQUEST = 304;
inline constexpr std::uint16_t AG_SET_WORK_HOUR_REPLY = 213;

class Dispatcher {
 public:
  explicit Dispatcher(RouterContext& router);
  void setChannel(SdkChannel* channel) { m_channel = channel; }

  // A handler of a request for the router: reads the request (after its request id), appends its
  // reply payload; 0 or an error (traced; the reply goes out all the same).
  using RequestHandler =
      std::function<int(const BQX_Token& source, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply)>;
  // A handler of a one-way message for the router (after type and second word).
  using OneWayHandler = std::function<int(const BQX_Token& source, KHV_MsgbufDesc* message)>;
  // Installs the handler of a request or one-way type of the router's tables. A request of the
  // tables without a handler is answered with the i32 -1; a one-way one is only logged.
  void setRequestHandler(std::uint16_t type, RequestHandler handler);
  void setOneWayHandler(std::uint16_t type, OneWayHandler handler);

  // One complete SL message (a write-mode buffer up to its cursor, or a read-mode buffer),
  // the level it arrived at and its origin (1 this host, 0 another router). 0 or an error; a
  // dropped message gives 0. The caller keeps the message.
  int BQX_dispatch(KHV_MsgbufDesc* message, std::uint16_t envelopeLevel, int origin);
  int dispatch(std::span<const unsigned char> message, std::uint16_t envelopeLevel, int origin);
  // The dispatch of a message from another router on a thread that must not wait (a transport
  // reader): done here only when it goes to an SDK program whose connection takes it at once,
  // or is a reply for this router. `deferred` (nothing done) leaves it to the end-to-end
  // receiver threads. 0 or an error as dispatch.
  int dispatchWithoutWaiting(std::span<const unsigned char> message, std::uint16_t envelopeLevel,
                             bool& deferred);

  // Sends an SL message to a host through the end-to-end layer: a message for this router's own
  // host id goes to the local dispatch (origin 1), others are wrapped and routed.
  int BQX_E2Esend(const std::string& hostId, std::span<const unsigned char> message,
                  std::uint16_t security, std::uint16_t priority, std::int32_t lifetime,
                  int transportClass);

  // Frees the entity and service-component slots of a connection that ended in order.
  int BQX_disconnectHandler(std::int32_t socket);

  SlReplyQueue& replies() { return m_replies; }
  // Builds a reply (header to the request's source, the request's id) into a new write-mode
  // buffer; the caller frees it. nullptr when memory runs out.
  KHV_MsgbufDesc* composeReply(const SlHeader& request, const SlRequestId& id,
                               std::uint16_t replyType);

 private:
  bool senderMatches(SenderClass wanted, const BQX_Token& source);
  // The checks before the router handles a message itself: `admitted` when the level fits the
  // type and the sender its class; KHV_ERR_MSG_SECURITY_NOT_MATCH for a wrong level; 0 (dropped
  // with the row's warning) for a wrong sender.
  int admit(const SlHeader& header, SenderClass sender, const char* name, const BQX_Token& source,
            bool& admitted);
  int forRouter(const SlHeader& header, KHV_MsgbufDesc* message, int origin);
  int dispatchOne(std::span<const unsigned char> message, std::uint16_t envelopeLevel, int origin,
                  bool* deferred);
  // Whether a message of another router is handled without waiting on anything but the
  // connection of the program it goes to.
  bool handledWithoutWaiting(const SlHeader& header, const BQX_Token& destination);
  int handOver(const SlHeader& header, const BQX_Token& destination,
               std::span<const unsigned char> message, KHV_MsgbufDesc* reader, int origin,
               bool* deferred);
  void sendDestinationError(const SlHeader& header, const SlRequestId* id);
  void sendHeartbeatAck(const SlHeader& heartbeat);
  std::string ownToken() const;

  RouterContext& m_router;
  SdkChannel* m_channel = nullptr;
  SlReplyQueue m_replies;
  std::mutex m_handlerLock;
  std::map<std::uint16_t, RequestHandler> m_requestHandlers;
  std::map<std::uint16_t, OneWayHandler> m_oneWayHandlers;
};

}  // namespace vg::mgmt::router

// The router's own synchronous request: a service-layer request to an end point, sent through
// the end-to-end layer, and a wait for the reply that the local dispatch puts into the reply
// queue.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mgmt/router/sl_message.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
struct BQX_Token;
}  // namespace vg::mgmt

namespace vg::mgmt::router {

class RouterContext;

// Sends request `type` (second word `secondWord`, the body's bytes after them) to `destination`
// and waits up to `timeoutSeconds` (-1: no limit) for its reply. 0 with the reply's type, second
// word and body (a new read-mode buffer the caller frees with KHV_freeMsgbuf); KHV_ERR_TIMEOUT
// (at once after the send for 0 and negatives other than -1), KHV_ERR_DESTINATION_ERROR for an
// undeliverable request, KHV_ERR_REPLY_MSG_MISMATCH for a reply below its type's level, or the
// failure of the send. `body` may be null and stays the caller's.
int BQX_SL_request(RouterContext& router, const BQX_Token& destination, std::uint16_t type,
                   std::uint16_t secondWord, KHV_MsgbufDesc* body, std::uint16_t priorityClass,
                   std::uint16_t securityLevel, std::int32_t timeoutSeconds,
                   std::uint16_t& replyType, std::uint16_t& replySecondWord,
                   KHV_MsgbufDesc*& replyBody);

// Sends the one-way message `type` (second word 1, `body` after it) from the router to the end
// point `destinationToken` at `hostId` through the end-to-end layer, with the type's priority
// class and security level, and traces it. 0 or the failure's code.
int BQX_SL_notify(RouterContext& router, const std::string& destinationToken,
                  const std::string& hostId, std::uint16_t type,
                  std::span<const unsigned char> body, int fragmentFlag, int transportClass);

// The router's request `type` (second word 1, the type's priority class and security level,
// SYS_DEFAULT_TIMEOUT) to the directory module at `address`, a management server. 0 with the
// reply's body in `reply`, or the failure's code (traced).
int requestDirectoryModule(RouterContext& router, const std::string& address, std::uint16_t type,
                           KHV_MsgbufDesc* body, std::unique_ptr<KHV_MsgbufDesc, MsgbufFree>& reply);
// The token text of the directory module at `address`: 0 or the failure's code (traced).
int directoryModuleTokenText(RouterContext& router, const std::string& address, std::string& text);

}  // namespace vg::mgmt::router

// The reply rule of the agent's command IDs: a request's reply carries the request's ID plus one.
#pragma once

#include <cstdint>

namespace vg::agent {

// The ID of the reply to `requestId`: requestId + 1 when it is a request with a reply, else -1
// (replies, the notifications 2001 to 2003, the uploads 2501, 2503, 2601 and 2603, and IDs
// without a name).
std::int32_t replyCommandID(std::int32_t requestId);

}  // namespace vg::agent

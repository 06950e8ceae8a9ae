// The reply rule of the command IDs.
#include "mgmt/agent/vocabulary/command_reply.h"

#include <algorithm>
#include <cstdint>

#include "mgmt/agent/vocabulary/vocabulary.h"

namespace vg::agent {

std::int32_t replyCommandID(std::int32_t requestId) {
  const std::int32_t* end = kCommandRequestsWithReply + kCommandRequestsWithReplyCount;
  return std::binary_search(kCommandRequestsWithReply, end, requestId) ? requestId + 1 : -1;
}

}  // namespace vg::agent

// Open descriptors handed to the peer of a local stream socket with the bytes (SCM_RIGHTS).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/core/expected.h"

namespace vg::platform {

class Socket;

inline constexpr std::size_t kMaxPassedDescriptors = 8;

// Sends every byte with copies of `descriptors` (at most kMaxPassedDescriptors) attached to the
// first bytes sent; the caller keeps its own. Waits as Socket::sendAll does.
Status sendAllWithDescriptors(Socket& socket, const void* data, std::size_t size,
                              std::span<const int> descriptors);
// Receives once as Socket::receive does, and appends the descriptors that arrived with the bytes
// (close-on-exec) to `descriptors`, which the caller then owns.
Expected<std::size_t> receiveWithDescriptors(Socket& socket, void* buffer, std::size_t size,
                                             std::vector<int>& descriptors);

}  // namespace vg::platform

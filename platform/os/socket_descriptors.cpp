// Descriptor passing over local stream sockets.
// May contain: sendmsg and recvmsg with SCM_RIGHTS.
#include "platform/os/socket_descriptors.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/core/error.h"
#include "platform/os/socket.h"

namespace vg::platform {
namespace {

// Moves open descriptors beside ordinary bytes as SCM_RIGHTS control data. Both directions take
// their limit from waitLimit, which turns a zero or unreadable timeout into an infinite wait, then
// loop: wait until the socket is ready, make one non-blocking call, and wait again if it reports
// EAGAIN, EWOULDBLOCK or EINTR. The sender attaches the descriptors to its first successful
// sendmsg only and leaves the remaining bytes to Socket::sendAll.
DWORD waitLimit(const Expected<DWORD>& timeout) {
  return timeout.ok() && *timeout != 0 ? *timeout : kInfinite;
}

}  // namespace

Status sendAllWithDescriptors(Socket& socket, const void* data, std::size_t size,
                              std::span<const int> descriptors) {
  if (descriptors.empty()) return socket.sendAll(data, size);
  // Descriptors need at least one byte to travel with on a stream socket, and the control buffer
  // below has room for kMaxPassedDescriptors at most.
  if (size == 0 || descriptors.size() > kMaxPassedDescriptors) return fail(err::kInvalidParameter);
  const DWORD limit = waitLimit(socket.sendTimeout());
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  for (;;) {
    if (const DWORD ready = socket.waitWritable(limit); ready != err::kSuccess) return fail(ready);
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // cmsg_len ends at the last descriptor, whereas msg_controllen above also counts the alignment
    // padding.
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    const ssize_t sent = ::sendmsg(socket.descriptor(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      const auto done = static_cast<std::size_t>(sent);
      // The descriptors left with the bytes just accepted, so the rest goes out plain; attaching
      // them again would deliver duplicates. If 3 of 10 bytes were taken, sendAll gets the other
      // 7.
      return socket.sendAll(static_cast<const unsigned char*>(data) + done, size - done);
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return fail(err::wsaFromErrno(errno));
  }
}

Expected<std::size_t> receiveWithDescriptors(Socket& socket, void* buffer, std::size_t size,
                                             std::vector<int>& descriptors) {
  const DWORD limit = waitLimit(socket.receiveTimeout());
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
  for (;;) {
    if (const DWORD ready = socket.waitReadable(limit); ready != err::kSuccess) return fail(ready);
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received =
        ::recvmsg(socket.descriptor(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received >= 0) {
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
           header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // Removing the header leaves the payload: with 4-byte ints, 12 bytes give a count of 3.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int descriptor = -1;
          std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
          descriptors.push_back(descriptor);
        }
      }
      return static_cast<std::size_t>(received);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return fail(err::wsaFromErrno(errno));
  }
}

}  // namespace vg::platform

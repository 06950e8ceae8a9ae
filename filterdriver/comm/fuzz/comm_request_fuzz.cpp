// Fuzz target: any frame on the communication driver's socket is read as a file request, as a
// registry request and as an object request (the readers only: nothing acts on the host), and a read request never names
// more than its area holds.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/comm/file_requests.h"
#include "filterdriver/comm/object_requests.h"
#include "filterdriver/comm/registry_requests.h"
#include "filterdriver/device_wire.h"
#include "platform/os/socket.h"

using namespace vg;
using namespace vg::filterdriver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;  // one socket buffer
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  if (size && ::write(pair[0], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(pair[0]);
  platform::Socket socket = platform::Socket::adopt(pair[1]);
  FrameReader frames(socket);
  for (int i = 0; i < 8; ++i) {
    auto request = receiveRequest(frames);
    if (!request) break;
    // The readers take the block at its channel's size, as the driver hands it on.
    request->input.resize(comm::kRegistryBlockSize);
    if (auto file = comm::readFileRequest(*request)) {
      if (file->count > comm::kMaxFileTransfer) std::abort();
      if (file->data && file->data->size() != file->count) std::abort();
      (void)comm::nativeRequestPath(file->path, true);
      (void)comm::nativeRequestPath(file->path, false);
    }
    if (auto object = comm::readObjectRequest(*request)) {
      if (object->path.size() > comm::kObjectMaxPathChars * 3) std::abort();
    }
    if (auto key = comm::readRegistryRequest(*request)) {
      if (key->data && key->data->size() != key->bufferSize) std::abort();
      (void)comm::confinedKeyPath(key->name);
    }
    closeDescriptors(request->descriptors);
  }
  return 0;
}

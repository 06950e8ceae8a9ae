// Fuzz target: any bytes on the communication driver's device socket are read as frames and
// answered (or refused) without reading past what arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "filterdriver/comm/comm_driver.h"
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
  // Two small process lists stand in for the machine's, so that list requests stay cheap.
  static comm::CommDriver driver([] {
    comm::CommDriverOptions options;
    // Files, keys and disks of the machine running the fuzzer stay out of reach (the request
    // readers have targets of their own).
    options.hostAccess = false;
    options.gatherProcesses = [](DWORD method) {
      comm::MethodList list;
      list.method = method;
      for (DWORD id = 1; id <= method + 1; ++id) list.processes.push_back({id, 0, 1, 0, "/bin/x"});
      return list;
    };
    return options;
  }());
  FrameReader frames(socket);
  for (int i = 0; i < 16; ++i) {
    auto request = receiveRequest(frames);
    if (!request) break;
    const WireReply reply = driver.handle({1, 1}, *request);
    if (reply.error == 0 && reply.output.size() != request->input.size()) std::abort();
    (void)encodeReply(reply);
  }
  return 0;
}

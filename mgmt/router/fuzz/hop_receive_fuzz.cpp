// Fuzz target: a complete message as a reader thread takes it off a connection from another
// router (or the UDP receiver off a datagram): the hop header's checks, the cipher class, the
// peer's claim and the hand-over to routing, which relays it or delivers it here.
#include <cstdint>

#include "mgmt/router/conn_table.h"
#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/sdk/err_trace.h"
#include "platform/nvsc/nvsc.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::FuzzRouter router;
  if (size < 2) return 0;
  BQX_ConnEntry entry;
  entry.read_buf.assign(data + 1, data + size);
  entry.read_len = static_cast<std::int32_t>(size - 1);
  vg::platform::nvsc::NVSC_PeerInfo peer;
  peer.host = data[0] & 0x80 ? "10.0.0.2" : "10.0.0.9";
  peer.port = 4343;
  if (router.context.transport().routeReceivedMsg(entry, data[0] % 3, peer) != 0) __builtin_trap();
  if (!entry.read_buf.empty() || entry.read_len != 0) __builtin_trap();
  // What routing queued for another router goes nowhere: taken away again.
  PriorityQueue& queue = router.context.queue();
  for (unsigned priorityClass = 0; priorityClass < kPriorityClasses; ++priorityClass) {
    while (queue.size(priorityClass) > 0) {
      std::unique_ptr<PriQueueElement> element;
      if (queue.dequeue(element) != 0) break;
    }
  }
  clearErrStack();
  return 0;
}

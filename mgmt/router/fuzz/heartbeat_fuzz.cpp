// Fuzz target: arbitrary bodies given to the heartbeat and work-hour handlers of a router that
// knows one management server ("me:4343"): the acknowledgement 52, the servers' 206, 208, 304
// and 312, the entities' 127, the routers' 53 and a directory module's 308. The first byte picks the handler.
#include <cstdint>

#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/router/sl_heartbeat.h"
#include "mgmt/router/sl_host_change.h"
#include "mgmt/router/sl_workhours.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vg::testing::TempHostRoot root;
  static auto* router = new fuzz::ServiceLayerRouter<vg::platform::SystemClock>(root.path());
  if (size < 1) return 0;
  OwnedMsgbuf request(readBufferOf(data + 1, size - 1));
  KHV_MsgbufDesc* raw = nullptr;
  if (!request || KHV_allocMsgbuf(&raw, 0) != 0) return 0;
  OwnedMsgbuf reply(raw);
  Heartbeats& heartbeats = router->context.service().heartbeats();
  WorkHours& workHours = router->context.service().workHours();
  const int pick = data[0] % 8;
  switch (pick) {
    case 0: (void)heartbeats.BQX_receiveHeartbeatAck(request.get()); break;
    case 1: (void)heartbeats.BQX_receiveDMHeartbeatSetting(request.get(), reply.get()); break;
    case 2: (void)heartbeats.BQX_receiveDMqueryEntityStatus(request.get(), reply.get()); break;
    case 3: (void)heartbeats.BQX_receiveEntityHeartbeatSetting(request.get(), reply.get()); break;
    case 4: (void)workHours.BQX_receiveWorkhourSetting(request.get()); break;
    case 5: (void)workHours.BQX_receiveStartupNotifyAck(request.get(), "me:4343"); break;
    case 6:
      (void)router->context.service().hostChange().BQX_receiveHostChange(MU_REFRESH_DNS_REQUEST,
                                                                         request.get(), reply.get());
      break;
    default:
      (void)router->context.service().hostChange().BQX_receiveHostChange(MU_HOSTID_CHANGED_REQUEST,
                                                                         request.get(), reply.get());
      break;
  }
  // Every handler with a reply answers something.
  if (((pick >= 1 && pick <= 3) || pick >= 6) && bufferBytes(reply.get()).empty()) __builtin_trap();
  clearErrStack();
  return 0;
}

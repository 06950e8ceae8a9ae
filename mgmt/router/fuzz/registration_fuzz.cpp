// Fuzz target: arbitrary request bodies given to the entity notices (111 to 136, 130) and the
// router-to-router questions (55, 57, 59) of a router whose management server is not connected,
// so that every exchange a handler starts fails at once.
#include <cstdint>
#include <filesystem>

#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/sl_ft.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_registration.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

namespace {

using Router = fuzz::ServiceLayerRouter<vg::platform::SystemClock>;

}  // namespace

// Runs one handler per input: the first byte modulo 10 picks it and the remaining bytes become the
// request body, which may be empty. Nothing is asserted about the results, so an input counts as a
// finding only when a handler itself crashes. The router is built on the first call and then
// reused, so what one input changes in it can be met by the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vg::testing::TempHostRoot root;
  static Router* router = new Router(root.path());
  if (size < 1) return 0;
  OwnedMsgbuf request(readBufferOf(data + 1, size - 1));
  KHV_MsgbufDesc* raw = nullptr;
  // The request is tested first, so when it is null no reply has been allocated yet and the early
  // return leaves nothing to free.
  if (!request || KHV_allocMsgbuf(&raw, 0) != 0) return 0;
  OwnedMsgbuf reply(raw);
  Registrations& registrations = router->context.service().registrations();
  FtModule& ft = router->context.service().ft();
  // A first byte of 27 gives 7, the state query; the default branch takes just the remainder 9.
  switch (data[0] % 10) {
    case 0: (void)registrations.BQX_receiveEntityRegistrationNotify(7, request.get(), reply.get()); break;
    case 1: (void)registrations.BQX_receiveEntityLogonNotify(7, "token", request.get(), reply.get()); break;
    case 2: (void)registrations.BQX_receiveEntityLogoffNotify(request.get(), reply.get()); break;
    case 3: (void)registrations.BQX_receiveEntityRelogonNotify(request.get(), reply.get()); break;
    case 4: (void)registrations.BQX_receiveEntityUnregistrationNotify(request.get(), reply.get()); break;
    case 5: (void)registrations.BQX_receiveEntityPurgedNotify(request.get(), reply.get()); break;
    case 6: (void)registrations.BQX_receiveEntitySlaveHostQuery(request.get(), reply.get()); break;
    // start() runs after the query on the same module that cases 8 and 9 question, so later inputs
    // can see what both calls left behind.
    case 7: (void)ft.BQX_receiveStateQuery(request.get(), reply.get()); ft.start(); break;
    case 8: (void)ft.BQX_receiveHostStatusQuery(reply.get()); break;
    default: (void)ft.BQX_receiveSlaveHostQuery(request.get(), reply.get()); break;
  }
  clearErrStack();
  return 0;
}

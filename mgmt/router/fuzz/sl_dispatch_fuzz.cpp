// Fuzz target: arbitrary service-layer messages given to the local dispatch, as from another
// router and as from this host, at the level their header names.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

namespace {

using Router = fuzz::ServiceLayerRouter<vg::platform::ManualClock>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One router for every input, kept to the end; its host root is an ordinary static, so that
  // the folder goes at exit.
  static vg::testing::TempHostRoot root;
  static Router* router = new Router(root.path());
  const std::span<const unsigned char> message(data, size);
  // The level at offset of the header's security field is unknown before parsing: try the
  // levels a sender may name.
  Dispatcher& dispatcher = router->context.service().dispatcher();
  for (std::uint16_t level = 0; level <= 5; ++level) {
    (void)dispatcher.dispatch(message, level, level % 2);
    clearErrStack();
  }
  return 0;
}

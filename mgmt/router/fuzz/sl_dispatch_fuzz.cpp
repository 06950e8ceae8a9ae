// Fuzz target: arbitrary service-layer messages given to the local dispatch, as from another
// router and as from this host, at the level their header names.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "mgmt/router/router_context.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

namespace {

struct Router {
  TableSource config{{{"HostID", "me:4343"},
                      {"GUID", "00000000000000000000000000000001"},
                      {"OuterPort", "4343"},
                      {"InnerPort", "1234"}}};
  FakeResolver names;
  vg::platform::ManualClock clock;
  RouterContext context{config, names, clock};
  explicit Router(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "dat");
    config.values["BQX_DAT_PATH"] = (root / "dat").string();
    names.names["local"] = {"10.0.0.1"};
    if (context.start() != 0 || context.service().BQX_initSL() != 0) __builtin_trap();
    (void)context.service().servers().allocate("me:4343");
    context.service().servers().clearBusy(0);
  }
};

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

// The router the fuzz targets feed: one for every input of a run, started on a fixed host and
// stopped when the run ends.
#pragma once

#include "mgmt/router/router_context.h"
#include "mgmt/router/tests/test_doubles.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router::fuzz {

struct FuzzRouter {
  TableSource config{{{"HostID", "10.0.0.1:4343"},
                      {"GUID", "00000000000000000000000000000001"},
                      {"OuterPort", "4343"}}};
  FakeResolver names;
  vg::platform::SystemClock clock;
  RouterContext context{config, names, clock};
  FuzzRouter() {
    if (context.start() != 0) __builtin_trap();
  }
};

}  // namespace vg::mgmt::router::fuzz

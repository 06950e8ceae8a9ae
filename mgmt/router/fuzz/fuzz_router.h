// The router the fuzz targets feed: one for every input of a run, started on a fixed host and
// stopped when the run ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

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

// A router with its service layer started, its data files under `root`/dat and one known server
// ("me:4343"), for the targets that feed the service layer; `Clock` the clock it runs on.
template <typename Clock>
struct ServiceLayerRouter {
  TableSource config{{{"HostID", "me:4343"},
                      {"GUID", "00000000000000000000000000000001"},
                      {"OuterPort", "4343"},
                      {"InnerPort", "1234"}}};
  FakeResolver names;
  Clock clock;
  RouterContext context{config, names, clock};
  explicit ServiceLayerRouter(const std::filesystem::path& root,
                              const std::map<std::string, std::string>& extra = {}) {
    std::filesystem::create_directories(root / "dat");
    config.values["BQX_DAT_PATH"] = (root / "dat").string();
    for (const auto& [key, value] : extra) config.values[key] = value;
    names.names["local"] = {"10.0.0.1"};
    if (context.start() != 0 || context.service().BQX_initSL() != 0) __builtin_trap();
    const int index = context.service().servers().allocate("me:4343");
    if (index < 0) __builtin_trap();
    context.service().servers().clearBusy(static_cast<std::size_t>(index));
  }
};

}  // namespace vg::mgmt::router::fuzz

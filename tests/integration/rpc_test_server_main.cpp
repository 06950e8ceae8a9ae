// A scan server's RPC side for cross-process tests, loaded the way the scan service loads it: the
// log keeper, the engine library (a path given with --engine; none without), then GdRpcSrv by
// name; it serves until SIGTERM.
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "platform/core/types.h"
#include "platform/os/module.h"
#include "testing/stop_signals.h"

namespace {
}  // namespace

int main(int argc, char** argv) {
  vg::testing::StopSignals stop;
  std::vector<vg::platform::ModuleHandle> loaded;
  auto keeper = vg::platform::loadModule("LogKeeper");
  if (!keeper) {
    std::fprintf(stderr, "cannot load LogKeeper: %u\n", keeper.code());
    return 2;
  }
  loaded.push_back(*keeper);
  if (argc == 3 && std::strcmp(argv[1], "--engine") == 0) {
    auto engine = vg::platform::loadModule(argv[2]);
    if (!engine) {
      std::fprintf(stderr, "cannot load the engine library: %u\n", engine.code());
      return 2;
    }
    loaded.push_back(*engine);
  }
  auto module = vg::platform::loadModule("GdRpcSrv");
  if (!module) {
    std::fprintf(stderr, "cannot load GdRpcSrv: %u\n", module.code());
    return 2;
  }
  auto init = vg::platform::moduleSymbol(*module, "GdRpcSrvInit");
  auto exit = vg::platform::moduleSymbol(*module, "GdRpcSrvExit");
  if (!init || !exit) return 3;
  if (!reinterpret_cast<vg::BOOL (*)()>(*init)()) return 4;
  (void)stop.wait();
  reinterpret_cast<void (*)()> (*exit)();
  (void)vg::platform::freeModule(*module);
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) (void)vg::platform::freeModule(*it);
  return 0;
}

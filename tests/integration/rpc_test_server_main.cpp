// A scan server's RPC side for cross-process tests: loads GdRpcSrv by name, starts it and
// serves until SIGTERM.
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "platform/core/types.h"
#include "platform/os/module.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
  g_stop = 1;
}
}  // namespace

int main() {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  auto module = vg::platform::loadModule("GdRpcSrv");
  if (!module) {
    std::fprintf(stderr, "cannot load GdRpcSrv: %u\n", module.code());
    return 2;
  }
  auto init = vg::platform::moduleSymbol(*module, "GdRpcSrvInit");
  auto exit = vg::platform::moduleSymbol(*module, "GdRpcSrvExit");
  if (!init || !exit) return 3;
  if (!reinterpret_cast<vg::BOOL (*)()>(*init)()) return 4;
  while (!g_stop) ::pause();
  reinterpret_cast<void (*)()> (*exit)();
  (void)vg::platform::freeModule(*module);
  return 0;
}

// A scan server for the information server's tests: its RPC side (the log keeper, the engine
// stand-in, GdRpcSrv) on one loopback address, with a pairing key given by the test. It serves
// until SIGTERM. With an information server's key and address, the server reports to it (scan
// progress among others).
//   vg_infohub_scan_server <listen address> <port> <key text> <engine library path>
//                          [<information server's key text> <information server's address>]
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/core/text.h"
#include "platform/core/types.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "testing/stop_signals.h"

namespace {
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) return 2;
  vg::testing::StopSignals stop;
  namespace platform = vg::platform;
  platform::ensureDirectory(platform::configDir());
  const auto config = platform::productConfigFile();
  if (!platform::ini::writeString(config, "RpcPorts", "5168", argv[2]) ||
      !platform::ini::writeString(config, "RpcPorts", "ListenAddress", argv[1])) {
    return 3;
  }
  std::vector<platform::ModuleHandle> loaded;
  for (const char* name : {"GdCommon", "LogKeeper", static_cast<const char*>(argv[4])}) {
    auto module = platform::loadModule(name);
    if (!module) {
      std::fprintf(stderr, "cannot load %s: %u\n", name, module.code());
      return 4;
    }
    loaded.push_back(*module);
  }
  auto setKey = platform::moduleSymbol(loaded[0], "DUDU_SetLocalNSKey");
  if (!setKey || reinterpret_cast<vg::DWORD (*)(const char*)>(*setKey)(argv[3]) != 0) return 5;
  if (argc == 7) {
    auto setAgentKey = platform::moduleSymbol(loaded[0], "DUDU_SetAgentGUID");
    auto setAgentAddress = platform::moduleSymbol(loaded[0], "DUDU_SetAgentAddress");
    const std::u16string address = platform::toUtf16(argv[6]);
    if (!setAgentKey || !setAgentAddress ||
        reinterpret_cast<vg::DWORD (*)(const char*)>(*setAgentKey)(argv[5]) != 0 ||
        reinterpret_cast<vg::DWORD (*)(const vg::WCHAR*)>(*setAgentAddress)(address.c_str()) != 0)
      return 5;
  }
  auto module = platform::loadModule("GdRpcSrv");
  if (!module) return 6;
  auto init = platform::moduleSymbol(*module, "GdRpcSrvInit");
  auto exit = platform::moduleSymbol(*module, "GdRpcSrvExit");
  if (!init || !exit) return 7;
  if (!reinterpret_cast<vg::BOOL (*)()>(*init)()) return 8;
  (void)stop.wait();
  reinterpret_cast<void (*)()> (*exit)();
  (void)platform::freeModule(*module);
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) (void)platform::freeModule(*it);
  return 0;
}

// The all-configuration read of an old-generation scan server, emulated value by value through
// the old interface (0xA0004 against the fake old server in a process of its own), beside the
// same read of a current scan server (0xA0022 against GdRpcSrv with the engine stand-in), both
// on loopback in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/rpc/runtime/client.h"
#include "rpc/all_config.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/old/old_server.h"
#include "rpc/server/gd_rpc_srv.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace old = vg::rpc::old;

// Both servers and what they need, built once and shared by the two benchmarks. A failed step
// makes the constructor return early with started still false, which each benchmark checks before
// it measures. Members are destroyed in reverse order, so the seed binding goes before the old
// server's process, and the host root goes last.
struct Servers {
  vg::testing::TempHostRoot root;
  // "CURRENT" is the scan server of this process (on 127.0.0.2), "OLDSRV" the old one.
  vg::rpc::testing_support::FixedNameResolver names;
  // Declared after names, so it is destroyed first and names outlives its registration.
  vg::platform::ScopedResolver scopedNames{names};
  std::unique_ptr<vg::testing::ChildProgram> oldServer;
  std::unique_ptr<vg::platform::rpc::RpcBinding> seedBinding;
  vg::platform::ModuleHandle engine = nullptr;
  // Set only at the end of a complete setup. The destructor also relies on it to know whether
  // GdRpcSrvExit is due.
  bool started = false;

  Servers() {
    namespace platform = vg::platform;
    names.alias("CURRENT", "127.0.0.2");
    names.alias("OLDSRV", "127.0.0.1");
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    (void)platform::ini::writeString(config, "RpcPorts", "5168",
                                     std::to_string(vg::testing::freeTcpPort()));
    (void)platform::ini::writeString(config, "RpcPorts", "ListenAddress", "127.0.0.2");
    // The same port goes into the configuration under the pipe's name and to the child as its TCP
    // port, so the named-pipe binding below reaches the child.
    const auto pipePort = vg::testing::freeTcpPort();
    (void)platform::ini::writeString(config, "RpcPipes", "\\pipe\\kobrawel",
                                     std::to_string(pipePort));
    // The child gets its own root, a subfolder of this process's, so the two servers do not share
    // one VIGILOR_ROOT.
    const auto oldRoot = root.path() / "oldhost";
    std::filesystem::create_directories(oldRoot);
    oldServer = std::make_unique<vg::testing::ChildProgram>(
        "vg_old_scan_server", std::vector<std::string>{"--tcp-port", std::to_string(pipePort)},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", oldRoot.string()}});
    // The child must be listening before the seeding calls below are made to it.
    if (!oldServer->waitForTcpPort(pipePort)) return;
    seedBinding =
        platform::rpc::RpcBinding::fromStringBinding(u"ncacn_np:OLDSRV[\\pipe\\kobrawel]").value();
    old::OldServer seed(*seedBinding);
    // The old server starts from an empty folder, so the values to be read are written through its
    // own interface first. The || chain stops at the first write that fails.
    for (const char16_t* subkey : {u"RealTimeScan", u"ManualScan"}) {
      auto key = old::OldKey::create(seed, subkey);
      if (!key || !key->setDword(u"Action", 2) || !key->setDword(u"OnOff", 1) ||
          !key->setText(u"Ext", u"EXE,COM,DLL") || !key->setText(u"MoveDir", u"/quarantine"))
        return;
    }
    auto notification = old::OldKey::create(seed, u"Notification\\Common");
    if (!notification || !notification->setDword(u"MessageBox", 1) ||
        !notification->setText(u"MessageText", u"virus found"))
      return;
    // Here the folder path is the value's name and 0 is its data, so one key holds three entries.
    for (const char16_t* folder : {u"/tmp", u"/var/tmp", u"/srv"}) {
      if (!old::OldKey::create(seed, u"ExceptionDirectory")->setDword(folder, 0)) return;
    }

    // The current server: the engine stand-in first, as the scan service loads it.
    auto module = platform::loadModule(
        (vg::testing::buildBinDir() / "engine-double" / "libEngCore.so").string());
    if (!module) return;
    // Stored before GdRpcSrvInit runs, so the destructor still frees the module if that call fails
    // and started stays false.
    engine = *module;
    if (!GdRpcSrvInit()) return;
    auto home = vg::rpc::detail::openHomeKey(vg::rpc::detail::kHomeKey).value();
    auto entry = home.createSubkey("InformationServer\\DOMAIN1\\CURRENT-0").value();
    (void)entry.key.setString(
        "NS_GUID", vg::rpc::detail::encipherKeyText(vg::rpc::detail::localNsKey().value()));
    started = true;
  }
  ~Servers() {
    // The server is shut down before the engine module is freed, because it may use the engine's
    // code until then.
    if (started) GdRpcSrvExit();
    if (engine) (void)vg::platform::freeModule(engine);
  }
};

Servers& servers() {
  // The first benchmark to call this pays for the whole setup, ahead of its timed loop; later
  // calls return the same object.
  static Servers instance;
  return instance;
}

// Releases what a configuration read left in the bundle: one target block and four linked chains,
// all with std::free. The offsets are parameters because the two bundle types place these fields
// differently. Pointers are copied out with memcpy, as the bundle is a plain byte buffer. The
// bundle keeps its stale pointers afterwards, so it must be zeroed before it is used again.
void freeLists(BYTE* bundle, std::size_t targetAt, std::size_t listsAt) {
  void* target = nullptr;
  std::memcpy(&target, bundle + targetAt, sizeof target);
  std::free(target);
  vg::rpc::ExceptLists lists;
  std::memcpy(&lists, bundle + listsAt, sizeof lists);
  for (vg::rpc::ListExceptPath* chain :
       {lists.folders, lists.files, lists.extensions, lists.denyWriteFolders}) {
    while (chain != nullptr) {
      // The link is read before the node that holds it is freed.
      auto* next = chain->next;
      std::free(chain);
      chain = next;
    }
  }
}

void BM_CurrentServerAllConfigEx(benchmark::State& state) {
  if (!servers().started) {
    state.SkipWithError("servers did not start");
    return;
  }
  CGdRpcClient client;
  // The mode check makes sure that the current interface is what gets measured, not the emulation
  // over the old one.
  if (client.CreateBinding(u"CURRENT", 0, 1) != 0 || client.mode() != kRpcModeNew) {
    state.SkipWithError("no binding to the current server");
    return;
  }
  std::vector<BYTE> bundle(vg::rpc::allConfigExLength(1));
  for (auto _ : state) {
    // Clears the pointers freed in the previous pass. Without this, a call that wrote nothing
    // would have them freed a second time.
    std::fill(bundle.begin(), bundle.end(), 0);
    if (client.IO(vg::rpc::RPCFN_ENG_GetAllConfigFromOldEx, bundle.data(),
                  static_cast<DWORD>(bundle.size())) != 0)
      state.SkipWithError("0xA0022 failed");
    // Also reached after a failed call; in a bundle that is still zeroed the pointers are null and
    // nothing is freed.
    freeLists(bundle.data(), offsetof(vg::rpc::RPCPARAM_ENG_AllConfigEx, targetFolders),
              offsetof(vg::rpc::RPCPARAM_ENG_AllConfigEx, lists));
  }
  // One item is one complete configuration read, so the items per second of the two benchmarks
  // compare directly.
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the calling thread's CPU time would leave out its waiting for the
// server.
BENCHMARK(BM_CurrentServerAllConfigEx)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OldServerAllConfigEmulated(benchmark::State& state) {
  if (!servers().started) {
    state.SkipWithError("servers did not start");
    return;
  }
  CGdRpcClient client;
  // Requires the old mode, the counterpart of the check in the other benchmark.
  if (client.CreateBinding(u"OLDSRV", 0, 1) != 0 || client.mode() != kRpcModeOld) {
    state.SkipWithError("no binding to the old server");
    return;
  }
  // This request has its own bundle type, so the length here and the offsets given to freeLists
  // must come from AllConfig, not AllConfigEx.
  std::vector<BYTE> bundle(vg::rpc::allConfigLength(1));
  for (auto _ : state) {
    std::fill(bundle.begin(), bundle.end(), 0);
    if (client.IO(vg::rpc::RPCFN_ENG_GetAllConfigFromOld, bundle.data(),
                  static_cast<DWORD>(bundle.size())) != 0)
      state.SkipWithError("0xA0004 failed");
    freeLists(bundle.data(), offsetof(vg::rpc::RPCPARAM_ENG_AllConfig, targetFolders),
              offsetof(vg::rpc::RPCPARAM_ENG_AllConfig, lists));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OldServerAllConfigEmulated)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

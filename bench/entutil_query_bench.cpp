// EntUtil's token query through a running router and its test directory module, beside a bare
// MR_queryToken of the router client library in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/router_host.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

namespace fs = std::filesystem;

// A router with a directory module on a temporary host, and an open Entity.cfg.
struct RouterHost {
  vg::testing::TempHostRoot root;
  std::unique_ptr<vg::testing::ChildProgram> router;
  std::unique_ptr<vg::testing::ChildProgram> directory;
  bool ready = false;

  RouterHost() {
    const std::uint16_t inner = vg::bench::startRouter(root.path(), router);
    if (inner == 0) return;
    const fs::path tokenFile = root.path() / "dm";
    directory = std::make_unique<vg::testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(inner), tokenFile.string(), "dm"});
    if (!directory->waitFor([&] { return fs::exists(tokenFile); }, 60000)) return;
    if (vg::mgmt::MR_connect("127.0.0.1", inner) != 0) return;
    std::ofstream(root.path() / "Entity.cfg") << "DM_Activate=x\n";
    ready = vg::mgmt::EN_openConfigFile((root.path() / "Entity.cfg").c_str()) == 0;
  }
  ~RouterHost() {
    vg::mgmt::EN_closeConfigFile();
    vg::mgmt::MR_disconnect(nullptr);
  }
};

void BM_EntUtilQueryNVOV(benchmark::State& state) {
  RouterHost host;
  if (!host.ready) state.SkipWithError("no router");
  for (auto _ : state) {
    if (vg::agent::EntUtil_queryNVOV() != 0) state.SkipWithError("query failed");
  }
}
BENCHMARK(BM_EntUtilQueryNVOV)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Peer: the router client's own query, without EntUtil's Entity.cfg and token bookkeeping.
void BM_RouterQueryTokenPeer(benchmark::State& state) {
  RouterHost host;
  if (!host.ready) state.SkipWithError("no router");
  for (auto _ : state) {
    std::int32_t serverResult = -1;
    vg::mgmt::BQX_Token* token = nullptr;
    vg::mgmt::MR_queryToken("localhost", "SLF_PRODUCT_KZDQ", 90, &serverResult, &token);
    vg::mgmt::MR_freeToken(token);
  }
}
BENCHMARK(BM_RouterQueryTokenPeer)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

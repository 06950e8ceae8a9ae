// The update library moving a 100 MB component: through the caller (the information server's
// push over the scan server's RPC upload, as the updater has it), from python's http.server
// through the URL source, and `curl -o` of the same file from the same server beside them; and a
// whole pattern update of the test update set through the push path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/core/text.h"
#include "platform/nvupdate/component_update.h"
#include "platform/nvupdate/set_verification.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/gd_rpc_srv.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace {

namespace nvu = vg::nvupdate;
using vg::BYTE;
using vg::DWORD;

constexpr std::size_t kComponentBytes = 100u << 20;

// A scan server's RPC library on a temporary root, a client that pushes files to it, a share
// with a 100 MB component and a web server for that share.
struct Bench {
  vg::testing::TempHostRoot root;
  std::filesystem::path share = root.path() / "VglrShare";
  std::filesystem::path setShare = root.path() / "TestSet";
  std::filesystem::path target = root.path() / "home";
  std::unique_ptr<CGdRpcClient> client;
  std::unique_ptr<vg::testing::ChildProgram> web;
  std::string url;
  bool ready = false;

  Bench() {
    std::filesystem::create_directories(share);
    std::filesystem::create_directories(target);
    {
      std::ofstream out(share / "spwpat.106", std::ios::binary);
      std::vector<char> block(1 << 20);
      for (std::size_t i = 0; i < kComponentBytes / block.size(); ++i) {
        std::memset(block.data(), static_cast<int>(i), block.size());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    const auto made = vg::testing::makeUpdateSet(VG_TEST_PATTERNS_DIR, setShare);
    std::ofstream(share / "server.ini")
        << "[COMPONENTS]\nC1=3,536871936,10600,0,0,spwpat.106,"
        << vg::testing::hexOf(nvu::fileSha256(share / "spwpat.106").value()) << "\n";
    const auto signedShare = vg::testing::signManifest(share / "server.ini");
    vg::platform::ensureDirectory(vg::platform::configDir());
    (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts", "5168",
                                         std::to_string(vg::testing::freeTcpPort()));
    if (made.exitCode != 0 || signedShare.exitCode != 0 || !GdRpcSrvInit()) return;
    auto home = vg::rpc::detail::openHomeKey(vg::rpc::detail::kHomeKey).value();
    auto entry = home.createSubkey("InformationServer\\DOMAIN1\\LOCALHOST-0").value();
    (void)entry.key.setString(
        "NS_GUID", vg::rpc::detail::encipherKeyText(vg::rpc::detail::localNsKey().value()));
    client = std::make_unique<CGdRpcClient>();
    if (client->CreateBinding(u"localhost", 0, 1) != 0) return;
    const auto port = vg::testing::freeTcpPort();
    web = std::make_unique<vg::testing::ChildProgram>(
        vg::testing::kPython, std::vector<std::string>{"-m", "http.server", "--bind", "127.0.0.1",
                                                       "--directory", share.string(),
                                                       std::to_string(port)});
    url = "http://127.0.0.1:" + std::to_string(port);
    ready = web->waitForTcpPort(port);
  }
  ~Bench() {
    if (client) client->BindingFree();
    GdRpcSrvExit();
  }
};

// The set-up of the running benchmark (each has its own, ended before the program's exit).
Bench* g_bench = nullptr;
struct BenchScope {
  Bench bench;
  BenchScope() { g_bench = &bench; }
  ~BenchScope() { g_bench = nullptr; }
};
std::filesystem::path g_pushFrom;

// The updater's side of a file request: the information server pushes the file with the RPC
// client's upload.
vg::BOOL pushThroughRpc(DWORD code, void* parameter) {
  if (code != nvu::kCallbackGetFileInfo) return vg::kTrue;
  auto* request = static_cast<nvu::FileInfoRequest*>(parameter);
  std::vector<BYTE> block(1040, 0);
  vg::platform::copyToField(std::span<char16_t>(reinterpret_cast<char16_t*>(block.data()), 259),
                            std::string_view(request->destination));
  vg::platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(block.data() + 520), 259),
      (g_pushFrom / request->source).string());
  const DWORD sent = g_bench->client->IO(vg::rpc::RPCFN_OS_UploadFile, block.data(), 1040);
  if (sent != 0) {
    vg::setLastError(sent);
    return vg::kFalse;
  }
  request->done = 1;
  return vg::kTrue;
}

// One update of a component item from `source`; the target is reset first.
bool updateOnce(DWORD klass, DWORD type, DWORD installed, const std::string& source) {
  auto& b = *g_bench;
  std::error_code error;
  std::filesystem::remove_all(b.target, error);
  std::filesystem::create_directories(b.target);
  const std::string folder = b.target.string();
  nvu::NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
  nvu::NvuUpdateItem item{};
  item.klass = klass;
  item.type = type;
  item.installed.version = installed;
  nvu::setTarget(item, &target);
  nvu::NvuSourceInfo info{source.c_str(), nullptr, nullptr, 0, 0};
  nvu::UpdateSettings settings;
  settings.downloadFolder = b.root.path() / "work" / "NvuDownload";
  settings.publicKeyFile = vg::testing::updateSetKeys().publicKey;
  return nvu::updateComponents(&item, 1, &info, pushThroughRpc, settings) == 0 &&
         item.result.version != installed;
}

void BM_ComponentThroughInformationServerPush(benchmark::State& state) {
  BenchScope scope;
  auto& b = scope.bench;
  if (!b.ready) return state.SkipWithError("set-up failed");
  g_pushFrom = b.share;
  for (auto _ : state)
    if (!updateOnce(3, 0x20000400, 10500, "")) state.SkipWithError("update failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComponentBytes));
}
BENCHMARK(BM_ComponentThroughInformationServerPush)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComponentFromUrlSource(benchmark::State& state) {
  BenchScope scope;
  auto& b = scope.bench;
  if (!b.ready) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (!updateOnce(3, 0x20000400, 10500, b.url)) state.SkipWithError("update failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComponentBytes));
}
BENCHMARK(BM_ComponentFromUrlSource)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: curl fetching the same file from the same server (no checks, no install).
void BM_CurlDownloadSameFile(benchmark::State& state) {
  BenchScope scope;
  auto& b = scope.bench;
  if (!b.ready) return state.SkipWithError("set-up failed");
  const auto out = b.root.path() / "curl.out";
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "curl", {"-s", "-o", out.string(), b.url + "/spwpat.106"});
    if (run.exitCode != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComponentBytes));
}
BENCHMARK(BM_CurlDownloadSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole pattern update of the test update set (manifest, 10 KB pattern, checks, install).
void BM_TestSetPatternUpdateThroughPush(benchmark::State& state) {
  BenchScope scope;
  auto& b = scope.bench;
  if (!b.ready) return state.SkipWithError("set-up failed");
  g_pushFrom = b.setShare;
  for (auto _ : state)
    if (!updateOnce(3, 4, 112345, "")) state.SkipWithError("update failed");
}
BENCHMARK(BM_TestSetPatternUpdateThroughPush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

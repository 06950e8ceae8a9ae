// The information server's update loader: a binding and its free (load, 45 look-ups, free)
// beside the bare load, look-ups and free of the same library; a loading forwarding call while
// bound beside the direct call of the same entry; and the duplication of a 200 MB set into
// "VglrShare" from python's http.server and from smbd, beside `curl -o` and `smbclient -c get`
// of the same file from the same servers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "infohub/data/nvu_loader.h"
#include "platform/core/text.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/os/module.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/smb_server.h"
#include "testing/update_set.h"

namespace {

namespace nvu = vg::infohub::nvu;
using vg::DWORD;

constexpr std::size_t kSetBytes = 200u << 20;
constexpr char kComponent[] = "spwpat.106";

std::string libraryFolder() {
  return vg::testing::buildBinDir().string();
}

void BM_LoaderBindAndFree(benchmark::State& state) {
  const std::string folder = libraryFolder();
  for (auto _ : state) {
    if (nvu::NvuLoadLibrary(folder.c_str()) != 1) return state.SkipWithError("no library");
    nvu::NvuFreeLibrary();
  }
}
BENCHMARK(BM_LoaderBindAndFree)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the same library loaded, its 45 entry points looked up, and freed.
void BM_BareLoadLookUpsAndFree(benchmark::State& state) {
  const std::string path = libraryFolder() + "/" + nvu::kLibraryName;
  for (auto _ : state) {
    auto module = vg::platform::loadModule(path);
    if (!module) return state.SkipWithError("no library");
    for (const auto& entry : nvu::kEntryPoints)
      benchmark::DoNotOptimize(vg::platform::moduleSymbol(*module, entry.name));
    (void)vg::platform::freeModule(*module);
  }
}
BENCHMARK(BM_BareLoadLookUpsAndFree)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same two with the library's own dependencies (the share layer with the SMB client library,
// libcurl, and what they need) kept in the process, as in the information server, which uses
// the share layer itself: what binding the library costs there.
void keepDependencies() {
  static const bool kept =
      vg::platform::loadModule((vg::testing::buildBinDir() / "libvg_smb.so").string()).ok() &&
      vg::platform::loadModule("/usr/lib/x86_64-linux-gnu/libcurl.so.4").ok();
  (void)kept;
}
void BM_LoaderBindAndFreeDependenciesResident(benchmark::State& state) {
  keepDependencies();
  BM_LoaderBindAndFree(state);
}
BENCHMARK(BM_LoaderBindAndFreeDependenciesResident)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_BareLoadLookUpsAndFreeDependenciesResident(benchmark::State& state) {
  keepDependencies();
  BM_BareLoadLookUpsAndFree(state);
}
BENCHMARK(BM_BareLoadLookUpsAndFreeDependenciesResident)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_LoadingCallWhileBound(benchmark::State& state) {
  if (nvu::NvuLoadLibrary(libraryFolder().c_str()) != 1) return state.SkipWithError("no library");
  for (auto _ : state) benchmark::DoNotOptimize(nvu::NvuClearCacheEx(1));
  nvu::NvuFreeLibrary();
}
BENCHMARK(BM_LoadingCallWhileBound)->Unit(benchmark::kNanosecond);

// The peer: the same entry called through its pointer.
void BM_DirectCallOfTheEntry(benchmark::State& state) {
  auto module =
      vg::platform::loadModule(libraryFolder() + "/" + std::string(nvu::kLibraryName));
  if (!module) return state.SkipWithError("no library");
  auto symbol = vg::platform::moduleSymbol(*module, "NvuClearCacheEx");
  if (!symbol) return state.SkipWithError("no entry");
  auto* call = reinterpret_cast<DWORD (*)(std::uintptr_t)>(*symbol);
  for (auto _ : state) benchmark::DoNotOptimize(call(1));
  (void)vg::platform::freeModule(*module);
}
BENCHMARK(BM_DirectCallOfTheEntry)->Unit(benchmark::kNanosecond);

// A signed set with one 200 MB component, served by http.server and by smbd.
struct SetBench {
  vg::testing::TempHostRoot root;
  std::filesystem::path set = root.path() / "set";
  std::filesystem::path home = root.path() / "home";
  std::filesystem::path vglrShare = home / "VglrShare";
  std::unique_ptr<vg::testing::SmbServer> smb;
  std::unique_ptr<vg::testing::ChildProgram> web;
  std::string url;
  std::string unc;
  bool ready = false;

  SetBench() {
    std::filesystem::create_directories(vglrShare);
    // The script makes the host root's key (and a small set, not used here).
    const auto made = vg::testing::makeUpdateSet(VG_TEST_PATTERNS_DIR, root.path() / "small");
    smb = std::make_unique<vg::testing::SmbServer>(root.path() / "smb",
                                                   std::vector<std::string>{"updates"});
    set = smb->shareFolder("updates");
    const bool written = vg::testing::writeLargeComponentSet(set, kComponent, kSetBytes);
    if (made.exitCode != 0 || !written || !smb->started()) return;
    const auto port = vg::testing::freeTcpPort();
    web = std::make_unique<vg::testing::ChildProgram>(
        vg::testing::kPython, std::vector<std::string>{"-m", "http.server", "--bind", "127.0.0.1",
                                                       "--directory", set.string(),
                                                       std::to_string(port)});
    url = "http://127.0.0.1:" + std::to_string(port);
    unc = vg::platform::toUtf8(smb->unc("updates"));
    ready = web->waitForTcpPort(port) && nvu::NvuLoadLibrary(libraryFolder().c_str()) == 1 &&
            nvu::NvuSetPropertyEx("PatchWavePath", home.c_str(), 0) == 0;
  }
  ~SetBench() {
    if (ready) nvu::NvuFreeLibrary();
  }

  // One duplication of the component (fetched again each time).
  bool duplicate(const std::string& from) {
    const std::string folder = vglrShare.string();
    vg::nvupdate::NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
    vg::nvupdate::NvuUpdateItem item{};
    item.klass = 3;
    item.type = 0x20000400;
    vg::nvupdate::setTarget(item, &target);
    vg::nvupdate::NvuSourceInfo source{};
    source.folder = from.c_str();
    const std::string user = smb->user();
    const std::string password = vg::testing::SmbServer::password();
    source.user = user.c_str();
    source.password = password.c_str();
    return nvu::NvuDuplicateEx(&item, 1, &source, 0x482 | vg::nvupdate::kDuplicateNoCache,
                               nullptr, nullptr, 0, 0) == 0;
  }
};

void runDuplication(benchmark::State& state, bool fromShare) {
  SetBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (!bench.duplicate(fromShare ? bench.unc : bench.url))
      state.SkipWithError("duplication failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSetBytes));
}

void BM_DuplicationFromWebServer(benchmark::State& state) {
  runDuplication(state, false);
}
BENCHMARK(BM_DuplicationFromWebServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlOfTheSameFile(benchmark::State& state) {
  SetBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  const auto out = bench.root.path() / "curl.out";
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "curl", {"-s", "-o", out.string(), bench.url + "/" + kComponent});
    if (run.exitCode != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSetBytes));
}
BENCHMARK(BM_CurlOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DuplicationFromShare(benchmark::State& state) {
  runDuplication(state, true);
}
BENCHMARK(BM_DuplicationFromShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SmbclientGetOfTheSameFile(benchmark::State& state) {
  SetBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  const auto out = bench.root.path() / "smbclient";
  std::filesystem::create_directories(out);
  for (auto _ : state) {
    const auto run = bench.smb->client("updates", std::string("get ") + kComponent, out);
    if (run.exitCode != 0) state.SkipWithError("smbclient failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSetBytes));
}
BENCHMARK(BM_SmbclientGetOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

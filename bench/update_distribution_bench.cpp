// The information server's shared update folder: a console's duplication of a 200 MB set from
// python's http.server with a console (socat) taking the progress packages, beside `curl -o` of
// the same file from the same server; and the patch-information lookup (empty, reload, look up)
// beside the library's bare answer for the same eleven components.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "infohub/data/patch_info.h"
#include "infohub/data/patch_wave_thread.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/home_key.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/os/module.h"
#include "testing/child_program.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace infohub = vg::infohub;

constexpr std::size_t kSetBytes = 200u << 20;
constexpr char kComponent[] = "spwpat.106";

// A data manager on a host root whose home holds "VglrShare", a signed set with one 200 MB
// component served by http.server, and a console listening with socat.
struct DuplicationBench : infohub::testing::DataFixture {
  std::filesystem::path set = m_root.path() / "set";
  std::filesystem::path home = m_root.path() / "home";
  std::filesystem::path received = m_root.path() / "console.bin";
  std::unique_ptr<vg::testing::ChildProgram> web;
  std::unique_ptr<vg::testing::ChildProgram> console;
  std::string url;
  DWORD consolePort = 0;
  bool ready = false;

  DuplicationBench() {
    std::filesystem::create_directories(home / "VglrShare");
    std::filesystem::create_directories(set);
    if (!infohub::OpenHomeKey()->setString(std::string_view("HomeDirectory"), home.string()).ok())
      return;
    // DownloadCache 0: every run fetches the file again.
    auto key = infohub::OpenHomeKey()->createSubkey(std::u16string_view(u"InformationServer"));
    if (!key || !key->key.setDword(std::u16string_view(u"DownloadCache"), 0).ok()) return;
    const auto made = vg::testing::makeUpdateSet(VG_TEST_PATTERNS_DIR, m_root.path() / "small");
    const bool written = vg::testing::writeLargeComponentSet(set, kComponent, kSetBytes);
    if (made.exitCode != 0 || !written) return;
    const auto port = vg::testing::freeTcpPort();
    web = std::make_unique<vg::testing::ChildProgram>(
        vg::testing::kPython, std::vector<std::string>{"-m", "http.server", "--bind", "127.0.0.1",
                                                       "--directory", set.string(),
                                                       std::to_string(port)});
    url = "http://127.0.0.1:" + std::to_string(port);
    const auto listen = vg::testing::freeTcpPort();
    consolePort = listen;
    console = std::make_unique<vg::testing::ChildProgram>(
        "/usr/bin/socat",
        std::vector<std::string>{
            "-u", "TCP-LISTEN:" + std::to_string(listen) + ",bind=127.0.0.1,reuseaddr,fork",
            "OPEN:" + received.string() + ",creat,append"});
    ready = web->waitForTcpPort(port) && console->waitForTcpPort(listen);
  }

  DWORD duplicate() {
    std::vector<BYTE> request(infohub::kDuplicationRequestSize, 0);
    std::memcpy(request.data(), url.data(), url.size());
    const DWORD patterns = 4;
    std::memcpy(request.data() + infohub::kDuplicationPattern, &patterns, 4);
    infohub::ConsoleRecord record{};
    std::memcpy(record.wszAddress, u"127.0.0.1", 18);
    record.dwPort = consolePort;
    return infohub::CPatchWaveThread::DoPTWVDuplicate(request.data(), infohub::PatchWaveCallback,
                                                      &record, u"BENCH");
  }
};

void BM_ConsoleDuplicationFromWebServer(benchmark::State& state) {
  DuplicationBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  std::size_t runs = 0;
  for (auto _ : state) {
    if (bench.duplicate() != 0) return state.SkipWithError("duplication failed");
    ++runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSetBytes));
  // Every package has been sent (and so written by socat) once its run returned.
  std::error_code error;
  const auto bytes = std::filesystem::file_size(bench.received, error);
  state.counters["packages_per_run"] =
      error || runs == 0 ? 0.0 : static_cast<double>(bytes) / (28 + 8) / static_cast<double>(runs);
}
BENCHMARK(BM_ConsoleDuplicationFromWebServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlOfTheSameFile(benchmark::State& state) {
  DuplicationBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  const auto out = bench.m_root.path() / "curl.out";
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "curl", {"-s", "-o", out.string(), bench.url + "/" + kComponent});
    if (run.exitCode != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSetBytes));
}
BENCHMARK(BM_CurlOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The test set duplicated into the shared folder, for the lookups.
struct LookupBench : infohub::testing::DataFixture {
  std::filesystem::path home = m_root.path() / "home";
  bool ready = false;
  LookupBench() {
    const auto share = home / "VglrShare";
    std::filesystem::create_directories(share);
    if (!infohub::OpenHomeKey()->setString(std::string_view("HomeDirectory"), home.string()).ok())
      return;
    const auto set = m_root.path() / "set";
    if (vg::testing::makeUpdateSet(VG_TEST_PATTERNS_DIR, set).exitCode != 0) return;
    for (const char* name : {"qzx$pat.B24", "server.ini", "server.ini.sig"})
      std::filesystem::copy_file(set / name, share / name);
    ready = true;
  }
};

void BM_PatchInfoLookup(benchmark::State& state) {
  LookupBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  infohub::PatchInfo entries[10];
  for (auto _ : state) {
    infohub::FillPatchInfoKeys(entries, 10);
    if (infohub::MyNvuGetPatchInfo(0, entries, 10, 0) != 0) return state.SkipWithError("lookup");
  }
}
BENCHMARK(BM_PatchInfoLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same as in the information server, which keeps the library resident from its start-up.
void BM_PatchInfoLookupResident(benchmark::State& state) {
  LookupBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  infohub::InitPatchInfoLock();
  infohub::PatchInfo entries[10];
  for (auto _ : state) {
    infohub::FillPatchInfoKeys(entries, 10);
    if (infohub::MyNvuGetPatchInfo(0, entries, 10, 0) != 0) return state.SkipWithError("lookup");
  }
  infohub::DeletePatchInfoLock();
}
BENCHMARK(BM_PatchInfoLookupResident)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the library loaded, asked about the same eleven components, freed (run after the
// resident lookup, which has freed its reference again).
void BM_LibraryAnswerAlone(benchmark::State& state) {
  LookupBench bench;
  if (!bench.ready) return state.SkipWithError("set-up failed");
  const std::string folder = (bench.home / "VglrShare").string();
  vg::nvupdate::NvuSourceInfo source{};
  source.folder = folder.c_str();
  infohub::PatchInfo entries[infohub::kPatchInfoComponents];
  for (auto _ : state) {
    auto module = vg::platform::loadModule("NvUpdate");
    if (!module) return state.SkipWithError("no library");
    infohub::FillPatchInfoKeys(entries, infohub::kPatchInfoComponents);
    benchmark::DoNotOptimize(infohub::GetUpdateInfo(*module, &source, entries,
                                                    infohub::kPatchInfoComponents, 0));
    (void)vg::platform::freeModule(*module);
  }
}
BENCHMARK(BM_LibraryAnswerAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

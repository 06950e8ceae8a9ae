// The router's data files: one record rewrite (BQX_recordData: .bak updated, copied to .tmp,
// renamed, plus the entity back-up copies) at 20, 200 and 2,000 entities, with and without
// fsync, beside its peer, one whole-file write of the same size through a temporary file and a
// rename; and the router's start up to its published ids beside starting the program alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_records.h"
#include "mgmt/router/sl_tables.h"
#include "platform/os/process.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tests/integration/router_tls.h"

namespace {

namespace fs = std::filesystem;
using namespace vg::mgmt::router;

// The set-up shared by every BM_RecordData run: a data folder with `count` entities, each recorded
// once before timing starts. The member order matters: members are built top to bottom and
// destroyed in reverse, so `files` goes before the tables it was given, and `root` goes last.
struct Registered {
  explicit Registered(int count, bool sync) {
    fs::create_directories(dir);
    files = std::make_unique<DataFiles>(dir.string(), servers, entities, sync);
    files->open();
    // The table gets its rows first, because the loop reaches them by index through at().
    entities.growTo(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      BQX_EntityEntry& entry = entities.at(i);
      // The GUIDs stay distinct by pairing remainder and quotient: entity 0 has fill 1 and first
      // byte 0, entity 250 has fill 1 and first byte 1, entity 1999 has fill 250 and first byte 7.
      // The fill starts at 1, so no GUID is all zeros.
      entry.guid.fill(static_cast<unsigned char>(i % 250 + 1));
      entry.guid[0] = static_cast<unsigned char>(i / 250);
      entry.serverCount = 1;
      entry.slots[0].host = "manager-" + std::to_string(i % 3) + ".example:4343";
      entry.slots[0].registrationCount = 1;
      entry.heartbeatMode = 2;
      entry.heartbeatInterval = 60;
      files->BQX_recordData(kEntityDataKind, i);
    }
  }
  vg::testing::TempHostRoot root;
  fs::path dir = root.path() / "dat";
  std::atomic<std::int32_t> timeout{90};
  // Built from `timeout`, which therefore has to be declared above it.
  ServerTable servers{timeout};
  EntityTable entities;
  std::unique_ptr<DataFiles> files;
};

// Arguments: the number of entities, then 1 to sync the files or 0 not to. Building `host` is
// outside the timed loop, so the first recording of each entity is not measured.
void BM_RecordData(benchmark::State& state) {
  Registered host(static_cast<int>(state.range(0)), state.range(1) != 0);
  int index = 0;
  for (auto _ : state) {
    // Changes the entry before each rewrite, so the record differs from the one written for it
    // last time.
    host.entities.at(index).heartbeatInterval += 1;
    host.files->BQX_recordData(kEntityDataKind, index);
    // Goes round all entities, so that rewrites are spread over the file's slots: with 20
    // entities, index 19 is followed by 0.
    index = (index + 1) % static_cast<int>(state.range(0));
  }
  state.counters["rewrites/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
// Three sizes with and without sync give six runs. Wall-clock time is used because waiting for the
// disk in fsync costs hardly any CPU time.
BENCHMARK(BM_RecordData)->ArgsProduct({{20, 200, 2000}, {0, 1}})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: the same file written whole into a temporary file, synced, renamed over the old one.
void BM_PeerWholeFileRename(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path target = root.path() / "whole.dat";
  const fs::path fresh = root.path() / "whole.dat.new";
  // The offset of the slot after the last entity is the length of a file holding that many slots,
  // which keeps the byte count equal to the router's file.
  std::vector<std::uint8_t> bytes(dataSlotOffset(static_cast<std::size_t>(state.range(0))), 7);
  const bool sync = state.range(1) != 0;
  for (auto _ : state) {
    const int descriptor = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (::write(descriptor, bytes.data(), bytes.size()) < 0) state.SkipWithError("write");
    // Synced before the rename, so the new name never points to data that has not been flushed.
    if (sync) ::fsync(descriptor);
    ::close(descriptor);
    ::rename(fresh.c_str(), target.c_str());
  }
  state.counters["rewrites/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerWholeFileRename)->ArgsProduct({{20, 200, 2000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads one key of KHV.cfg; nullopt when the call returns an error. `size` goes in as the buffer's
// capacity and comes back as the value's length.
std::optional<std::string> configValue(const char* key) {
  char buffer[8192];
  unsigned short size = sizeof buffer;
  if (vg::mgmt::KHV_getCfgData(key, buffer, &size) != 0) return std::nullopt;
  return std::string(buffer, size);
}

// From starting bqx to its process id in KHV.cfg.
void BM_StartToPublishedIds(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path folder = root.path() / "khv";
  fs::create_directories(folder / "dat");
  fs::create_directories(folder / "home");
  vg::mgmt::KHV_setCfgDir(folder.c_str());
  const std::pair<const char*, std::string> keys[] = {
      {"OuterPort", std::to_string(vg::testing::freeTcpPort())},
      {"HostID", "bench-host:4343"},
      {"GUID", "0123456789AB-CDEF0123-4567-89AB-CDEF"},
      {"HomeDirectory", (folder / "home").string()},
      {"BQX_DAT_PATH", (folder / "dat").string()}};
  for (const auto& [key, value] : keys) vg::mgmt::KHV_setCfgData(key, value.c_str());
  vg::testing::writeRouterTls(root.path() / "pki");
  for (auto _ : state) {
    // A fresh port for each start, so a new router does not depend on the previous one's port
    // being free again. The other keys stay as set above the loop.
    vg::mgmt::KHV_setCfgData("InnerPort", std::to_string(vg::testing::freeTcpPort()).c_str());
    vg::testing::ChildProgram router("bqx", {});
    const std::string pid = std::to_string(router.process().id());
    // Compares with this child's own id: KHV.cfg is kept between iterations, so an id left there
    // by an earlier router must not end the wait.
    if (!router.waitFor([&] { return configValue("BQX_Process_ID") == pid; }, 30000))
      state.SkipWithError("no published ids");
    // Stopping the router is not part of the start-up figure. Timing has to resume before the
    // iteration ends.
    state.PauseTiming();
    router.stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToPublishedIds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The peer: the same program started and ended at once ("-v").
void BM_PeerProgramStart(benchmark::State& state) {
  for (auto _ : state) vg::testing::runBuildProgram("bqx", {"-v"});
}
// Same unit, clock and iteration count as BM_StartToPublishedIds, so the two can be compared
// directly. This figure includes the program's exit, which the other leaves out.
BENCHMARK(BM_PeerProgramStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

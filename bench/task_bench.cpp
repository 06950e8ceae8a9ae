// Speed of the engine's task and action paths, each beside its floor measured in the same run: the
// next run time (time zone re-read included) beside the C library's bare local-time round trip;
// the list of 500 tasks beside reading 500 values of one key; and renames of infected files
// through the driver with their rows updated beside plain renames of as many files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/task_schedule.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_task.h"
#include "engine/iot/iot.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace fd = vg::filterdriver;
namespace engine = vg::engine;
using vg::DWORD;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr std::int64_t kMoment = 1778140800;  // 2026-05-07 08:00 UTC

// The value stays in the environment after the object is gone. Setting it converts nothing by
// itself: the C library has to read the zone again, which is why the floor's loop calls tzset
// before localtime_r.
struct ZoneSet {
  ZoneSet() { ::setenv("TZ", ":Europe/Berlin", 1); }
};

void BM_NextPerformTime(benchmark::State& state) {
  ZoneSet zone;
  const vg::common::structTaskScheduleInfo schedule{1, vg::common::ZQ41_FREQUENCY_MONTH, 0, 31,
                                                    8, 0, 0, 0};
  std::int64_t now = kMoment;
  // Moving now on by a second gives each call a new input, so the answer to the call before cannot
  // simply be repeated; 86,400 calls cover one day.
  for (auto _ : state) benchmark::DoNotOptimize(engine::nextPerformTime(schedule, true, now++));
}
BENCHMARK(BM_NextPerformTime);

// The floor: one local-time conversion and its inverse with the zone re-read.
void BM_LocalTimeRoundTrip(benchmark::State& state) {
  ZoneSet zone;
  time_t now = kMoment;
  for (auto _ : state) {
    ::tzset();
    struct tm cal {};
    ::localtime_r(&now, &cal);
    // mktime normalises a day the month lacks: from May the result is May 31, from June it is July
    // 1. It also writes into cal, which is therefore filled anew each round.
    cal.tm_mday = 31;
    benchmark::DoNotOptimize(::mktime(&cal));
    ++now;
  }
}
BENCHMARK(BM_LocalTimeRoundTrip);

struct HomeRoot {
  vg::testing::TempHostRoot root;
  // Built from root, which must stay declared first; root is then also destroyed last.
  std::filesystem::path home = root.path() / "home";
  HomeRoot() {
    std::filesystem::create_directories(home);
    auto key = vg::platform::RegistryKey::create(
        vg::platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    if (key) (void)key->key.setString(std::string_view("HomeDirectory"), home.string());
  }
};

vg::common::structTaskHeader taskHeader(int n) {
  // The zeroed header supplies the terminators: only the characters are copied, such as the seven
  // of TASK499, and the rest of each array stays zero.
  vg::common::structTaskHeader header{};
  const std::u16string name = u"TASK" + vg::platform::toUtf16(std::to_string(n));
  std::copy(name.begin(), name.end(), header.Name);
  std::copy_n(u"Admin", 5, header.Owner);
  return header;
}

void BM_GetTaskList500(benchmark::State& state) {
  HomeRoot root;
  for (int i = 0; i < 500; ++i) {
    const auto header = taskHeader(i);
    if (!ENG_NewTask(&header)) {
      state.SkipWithError("a task was not made");
      return;
    }
  }
  // Sized before the loop, so the allocation is not timed, and to the same 500 that is passed as
  // the count.
  std::vector<vg::common::structTaskHeader> headers(500);
  for (auto _ : state) {
    if (!ENG_GetTaskList(headers.data(), 500)) {
      state.SkipWithError("the list was not read");
      return;
    }
  }
}
BENCHMARK(BM_GetTaskList500)->Unit(benchmark::kMillisecond);

// The floor: 500 values of 196 bytes read from one key.
void BM_Read500Values(benchmark::State& state) {
  HomeRoot root;
  auto key = vg::platform::RegistryKey::create(vg::platform::RootKey::LocalMachine,
                                               std::u16string_view(u"SOFTWARE\\BenchValues"));
  const std::vector<vg::BYTE> value(196, 1);
  for (int i = 0; i < 500; ++i)
    (void)key->key.setBinary(vg::platform::toUtf16("V" + std::to_string(i)), value);
  for (auto _ : state) {
    // Each name is built and converted inside the timed loop, so the floor includes that work
    // besides the reads.
    for (int i = 0; i < 500; ++i)
      benchmark::DoNotOptimize(key->key.value(vg::platform::toUtf16("V" + std::to_string(i))));
  }
}
BENCHMARK(BM_Read500Values)->Unit(benchmark::kMillisecond);

// The driver in this process with the engine's channel open and the log keeper as neighbour.
struct ActionSetup {
  HomeRoot root;
  std::unique_ptr<fd::DriverCore> core;
  std::unique_ptr<fd::DriverServer> server;
  vg::platform::ModuleHandle keeper = nullptr;
  std::string error;
  ActionSetup() {
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(kPatterns / name, root.home / name);
    fd::DriverOptions options;
    options.scanner.workFolder = root.root.path() / "work";
    core = std::make_unique<fd::DriverCore>(options);
    server = std::make_unique<fd::DriverServer>(*core);
    auto module = vg::platform::loadModule("LogKeeper");
    if (!module) {
      error = "LogKeeper does not load";
      return;
    }
    keeper = *module;
    engine::NeighbourCalls calls;
    // decltype takes only the type from the function's declaration; the address comes from the
    // loaded module, so this needs no link to LogKeeper.
    calls.addInfectionRecordEx = reinterpret_cast<decltype(&::LM_AddInfectionRecordEx)>(
        *vg::platform::moduleSymbol(keeper, "LM_AddInfectionRecordEx"));
    calls.getInfectionRecord = reinterpret_cast<decltype(&::LM_GetInfectionRecord)>(
        *vg::platform::moduleSymbol(keeper, "LM_GetInfectionRecord"));
    calls.modifyInfectionRecord = reinterpret_cast<decltype(&::LM_ModifyInfectionRecord)>(
        *vg::platform::moduleSymbol(keeper, "LM_ModifyInfectionRecord"));
    engine::setNeighbourCalls(calls);
    // The server has to run before the engine opens its channel. If it does not start, the ||
    // skips the engine's initialisation.
    if (!server->start() ||
        !engine::IOT_InitializeDeviceAndScanEngine(root.home.u16string().c_str(), nullptr,
                                                   nullptr, 4)) {
      error = "the driver channel does not open";
    }
  }
  // Teardown reverses the setup: the engine's channel closes before the server, the server goes
  // before the core it was made from, and the engine's pointers into LogKeeper are cleared before
  // that module is freed. It also runs after a failed setup, since the constructor returns with
  // error set instead of throwing; keeper is null when the module did not load.
  ~ActionSetup() {
    engine::IOT_DeInitializeDeviceAndScanEngine();
    server.reset();
    core.reset();
    engine::setNeighbourCalls({});
    if (keeper) (void)vg::platform::freeModule(keeper);
  }
};

std::vector<std::filesystem::path> writeFiles(const std::filesystem::path& folder, int count) {
  // Clears what the last round left, renamed files included, so each round starts with exactly
  // count files under the same names.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(folder / ("f" + std::to_string(i) + ".exe"));
    std::ofstream(files.back()) << "infected " << i;
  }
  return files;
}

constexpr int kFiles = 200;

void BM_TakeActionRename(benchmark::State& state) {
  ActionSetup setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  auto addRow = engine::neighbourCalls().addInfectionRecordEx;
  for (auto _ : state) {
    state.PauseTiming();
    const auto files = writeFiles(setup.root.root.path() / "data", kFiles);
    // Rows with keys, found as the console finds them: by a search of the log.
    auto first = reinterpret_cast<decltype(&::LM_FindFirstInfectionLog)>(
        *vg::platform::moduleSymbol(setup.keeper, "LM_FindFirstInfectionLog"));
    auto next = reinterpret_cast<decltype(&::LM_FindNextInfectionLog)>(
        *vg::platform::moduleSymbol(setup.keeper, "LM_FindNextInfectionLog"));
    auto close = reinterpret_cast<decltype(&::LM_CloseFindLog)>(
        *vg::platform::moduleSymbol(setup.keeper, "LM_CloseFindLog"));
    for (const auto& file : files)
      addRow(0xC0010065, nullptr, u"Eicar", 0, 0, 0, u"1", u"1", 3, 5, file.u16string().c_str(),
             u"", 0);
    std::vector<std::pair<std::uint64_t, std::u16string>> rows;
    LogInfectionRecord row{};
    LmSearchHandle search = first(&row, 0, 0x7FFFFFFF, 0xFFFF, 0);
    // The search's opening call has already filled row, so the body stores it before asking for
    // the next. A null search sets step to 38, which only has to be nonzero to skip the loop; rows
    // then stays empty and the count check below ends the benchmark.
    for (DWORD step = search ? 0 : 38; step == 0; step = next(search, &row))
      rows.emplace_back(row.recordKey, vg::platform::toUtf16(row.filePath));
    close(&search);
    state.ResumeTiming();
    int done = 0;
    // Rows are not removed here between rounds while the paths repeat, so the second round can
    // find two rows for f0.exe. The first renames the file and the other finds it gone, so done
    // still ends at 200.
    for (const auto& [key, path] : rows) {
      if (!std::filesystem::exists(path)) continue;  // acted on in an earlier round
      vg::WCHAR newPath[260] = {};
      // The 64-bit key goes as two halves, low first: 0x0000000500000007 is passed as 7 and 5. A
      // nonzero return adds one to done.
      done += ENG_TakeActioinOnAFile(path.c_str(), newPath, 4, static_cast<DWORD>(key),
                                     static_cast<DWORD>(key >> 32)) != 0;
    }
    if (done != kFiles) {
      state.SkipWithError("not every file was renamed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_TakeActionRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: plain renames of as many files.
void BM_PlainRename(benchmark::State& state) {
  HomeRoot root;
  for (auto _ : state) {
    state.PauseTiming();
    const auto files = writeFiles(root.root.path() / "data", kFiles);
    state.ResumeTiming();
    // f0.exe becomes f0.exe.VIR. This form of rename throws on failure, so a failed one is not
    // counted as work done.
    for (const auto& file : files) std::filesystem::rename(file, file.string() + ".VIR");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PlainRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

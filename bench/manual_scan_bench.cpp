// Manual-scan throughput through the engine library's ENG_ manual-scan path (folder walk, driver
// listings, one driver scan per file, reports to the engine) with the filter driver in this
// process. Figures: MiB/s and files/s.
// - A made-up tree of 2,000 files: the engine with one target folder and with the tree split into
//   four (one folder thread each), beside clamscan over the same tree with the same databases.
// - A fixed 1.5 GiB subset of /usr/lib (hard links in a tree of eight parts): the engine with 1,
//   4 and 8 target folders, cold (the first pass after the engine's start) and warm (the second),
//   beside clamdscan --multiscan --fdpass to a clamd with 4 and 8 threads and the same databases,
//   cold (its first pass) and warm (its second).
// - A large made-up pattern set (1,000,000 hash and 100,000 body signatures beside the test
//   ones): the engine's load time, the memory it adds to this process and its scan of the
//   made-up tree with one folder thread, beside clamd's start to its first answer, its resident
//   memory and clamdscan --fdpass (one file at a time) over the same tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/clamd_peer.h"
#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace fd = vg::filterdriver;
namespace engine = vg::engine;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 500;
constexpr std::size_t kFileBytes = 64 * 1024;

// A tree of kFolders × kFilesPerFolder files of pseudo-random bytes (the same every run).
struct Tree {
  vg::testing::TempHostRoot root;
  std::filesystem::path top = root.path() / "tree";
  std::uint64_t bytes = 0;
  int files = 0;
  Tree() {
    std::mt19937_64 random(19);
    std::string content(kFileBytes, '\0');
    for (int folder = 0; folder < kFolders; ++folder) {
      const auto dir = top / ("part" + std::to_string(folder)) / "sub";
      std::filesystem::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        for (auto& c : content) c = static_cast<char>(random());
        std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << content;
        bytes += content.size();
        ++files;
      }
    }
  }
};

// Made once for all benchmarks; its folder goes away at exit.
Tree& tree() {
  static Tree made;
  return made;
}

struct Engine {
  vg::testing::TempHostRoot root;
  std::unique_ptr<fd::DriverCore> core;
  std::unique_ptr<fd::DriverServer> server;
  std::string error;
  explicit Engine(const std::filesystem::path& patterns = kPatterns) {
    auto home = vg::platform::RegistryKey::create(
        vg::platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    const auto homeFolder = root.path() / "home";
    std::filesystem::create_directories(homeFolder / "Virus");
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(patterns / name, homeFolder / name);
    if (!home || !home->key.setString(std::string_view("HomeDirectory"), homeFolder.string())) {
      error = "the home folder cannot be stored";
      return;
    }
    fd::DriverOptions options;
    options.scanner.workFolder = root.path() / "work";
    core = std::make_unique<fd::DriverCore>(options);
    server = std::make_unique<fd::DriverServer>(*core);
    if (!server->start() || !engine::IOT_InitializeDeviceAndScanEngine(
                                homeFolder.u16string().c_str(), nullptr, nullptr, 4)) {
      error = "the driver channel does not open";
    }
  }
  ~Engine() {
    engine::endAllManualScans();
    engine::IOT_DeInitializeDeviceAndScanEngine();
    server.reset();
    core.reset();
  }
};

std::vector<vg::BYTE> targetList(const std::vector<std::filesystem::path>& folders) {
  std::vector<vg::BYTE> bytes(engine::targetFolderListLength(folders.size()));
  auto* list = reinterpret_cast<engine::structTargetFolderList*>(bytes.data());
  list->dwTotalLength = static_cast<vg::DWORD>(bytes.size());
  list->dwTotalTargetFolderItems = static_cast<vg::DWORD>(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    engine::structTargetFolderItem item{};
    vg::platform::copyToField(std::span<char16_t>(item.wszFolder), folders[i].u16string());
    item.bIncludeSub = 1;
    std::memcpy(bytes.data() + engine::kTargetFolderListHeader + i * sizeof item, &item,
                sizeof item);
  }
  return bytes;
}

void report(benchmark::State& state, const Tree& t) {
  state.counters["MiB/s"] = benchmark::Counter(
      static_cast<double>(t.bytes) / (1024.0 * 1024.0) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(t.files) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The whole tree through ENG_NewManualScan; arg: 1 target folder or kFolders of them.
void BM_EngineManualScan(benchmark::State& state) {
  Tree& t = tree();
  Engine setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  std::vector<std::filesystem::path> folders;
  if (state.range(0) == 1) {
    folders.push_back(t.top);
  } else {
    for (int i = 0; i < kFolders; ++i) folders.push_back(t.top / ("part" + std::to_string(i)));
  }
  const auto list = targetList(folders);
  engine::STRUCT_NewVirusScanDirectorEx record{};
  ENG_GetManualScanConfigInfo(&record);
  record.bScanAllLocalVolume = 0;
  record.bScanAllFileTypes = 1;
  record.structActionInfo.dwActionForFile = engine::kScanActionPass;
  for (auto _ : state) {
    const auto scan = ENG_NewManualScan(
        &record, 0, reinterpret_cast<const engine::structTargetFolderList*>(list.data()), 0);
    const vg::platform::SyncHandle* event = scan ? ENG_GetEventHandle(scan) : nullptr;
    engine::structVirusScanStatus status{};
    // The event is pulsed at every folder end and set at the scan's end.
    while (event &&
           !(vg::platform::waitOne(*event, 1000) == 0 && vg::platform::waitOne(*event, 0) == 0)) {
    }
    if (!event || !ENG_ReadManualScanStatus(scan, &status) ||
        status.dwFilesScanned != static_cast<vg::DWORD>(t.files)) {
      state.SkipWithError("the scan did not scan the whole tree");
      return;
    }
  }
  report(state, t);
}
BENCHMARK(BM_EngineManualScan)
    ->ArgName("targets")
    ->Arg(1)
    ->Arg(kFolders)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The peer: clamscan over the same tree with the same databases (its load included).
void BM_ClamscanPeer(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "clamscan",
        {"-r", "--no-summary", "--infected", "-d", (kPatterns / "db" / "virus").string(), "-d",
         (kPatterns / "db" / "spyware").string(), t.top.string()});
    if (run.exitCode != 0) {
      state.SkipWithError(("clamscan failed: " + run.err).c_str());
      return;
    }
  }
  report(state, t);
}
BENCHMARK(BM_ClamscanPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The /usr/lib subset: regular files up to 8 MiB in name order until 1.5 GiB, hard-linked
// round robin into top/g<0..3>/p<0..1>, so that 1, 4 and 8 target folders share one list.
constexpr std::uint64_t kUsrBudget = 1536ull << 20;
constexpr int kUsrGroups = 4;
constexpr int kUsrParts = 2;

struct UsrTree {
  vg::testing::TempHostRoot root;
  std::filesystem::path top = root.path() / "usr";
  std::uint64_t bytes = 0;
  int files = 0;
  std::string error;
  UsrTree() {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             "/usr/lib", std::filesystem::directory_options::skip_permission_denied, ec)) {
      if (!entry.is_symlink(ec) && entry.is_regular_file(ec)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    for (int i = 0; i < kUsrGroups * kUsrParts; ++i) std::filesystem::create_directories(part(i));
    for (const auto& file : found) {
      const auto size = std::filesystem::file_size(file, ec);
      if (ec || size == 0 || size > (8u << 20) || bytes + size > kUsrBudget) continue;
      const auto link = part(files % (kUsrGroups * kUsrParts)) /
                        (std::to_string(files) + "_" + file.filename().string());
      std::filesystem::create_hard_link(file, link, ec);
      if (ec) {
        error = "cannot link " + file.string() + ": " + ec.message();
        return;
      }
      bytes += size;
      ++files;
    }
  }
  std::filesystem::path part(int i) const {
    return top / ("g" + std::to_string(i % kUsrGroups)) / ("p" + std::to_string(i / kUsrGroups));
  }
  std::vector<std::filesystem::path> targets(int count) const {
    if (count == 1) return {top};
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < count; ++i)
      out.push_back(count == kUsrGroups ? top / ("g" + std::to_string(i)) : part(i));
    return out;
  }
};

UsrTree& usrTree() {
  static UsrTree made;  // removed at exit: the links only
  return made;
}

void reportPasses(benchmark::State& state, const UsrTree& t, double cold, double warm) {
  const double mib = static_cast<double>(t.bytes) / (1024.0 * 1024.0);
  state.counters["cold_MiB/s"] = mib / cold;
  state.counters["cold_files/s"] = t.files / cold;
  state.counters["warm_MiB/s"] = mib / warm;
  state.counters["warm_files/s"] = t.files / warm;
  state.counters["files"] = t.files;
  state.counters["MiB"] = mib;
}

// One scan of the target folders through ENG_NewManualScan: its seconds, or a negative number
// when it did not scan every file; `found`: the files it found something in.
double engineScan(const std::vector<std::filesystem::path>& folders, int files, std::string* error,
                  int* found = nullptr) {
  const auto list = targetList(folders);
  engine::STRUCT_NewVirusScanDirectorEx record{};
  ENG_GetManualScanConfigInfo(&record);
  record.bScanAllLocalVolume = 0;
  record.bScanAllFileTypes = 1;
  record.structActionInfo.dwActionForFile = engine::kScanActionPass;
  const auto began = std::chrono::steady_clock::now();
  const auto scan = ENG_NewManualScan(
      &record, 0, reinterpret_cast<const engine::structTargetFolderList*>(list.data()), 0);
  const vg::platform::SyncHandle* event = scan ? ENG_GetEventHandle(scan) : nullptr;
  while (event &&
         !(vg::platform::waitOne(*event, 1000) == 0 && vg::platform::waitOne(*event, 0) == 0)) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  engine::structVirusScanStatus status{};
  if (!event || !ENG_ReadManualScanStatus(scan, &status)) {
    *error = "the scan did not start";
    return -1;
  }
  if (status.dwFilesScanned != static_cast<vg::DWORD>(files)) {
    *error = "scanned " + std::to_string(status.dwFilesScanned) + " of " + std::to_string(files) +
             " files (" + std::to_string(status.dwFilesNotScanned) + " not scanned)";
    return -1;
  }
  if (found) *found = static_cast<int>(status.dwVirusFound);
  return seconds;
}

// arg: target folders (folder threads). Each iteration starts a new engine (not timed).
void BM_EngineUsrSubset(benchmark::State& state) {
  UsrTree& t = usrTree();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  const auto folders = t.targets(static_cast<int>(state.range(0)));
  double cold = 0, warm = 0;
  int found = 0;
  for (auto _ : state) {
    Engine setup;
    if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
    std::string error;
    cold = engineScan(folders, t.files, &error, &found);
    warm = cold < 0 ? cold : engineScan(folders, t.files, &error);
    if (warm < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(cold + warm);
  }
  reportPasses(state, t, cold, warm);
  state.counters["found"] = found;
}
BENCHMARK(BM_EngineUsrSubset)
    ->ArgName("folders")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Peer: clamd with `range(0)` threads and the same databases, its default limits, and clamdscan
// --multiscan --fdpass over the same tree; the first pass after clamd answers, then the second.
void BM_ClamdscanUsrSubsetPeer(benchmark::State& state) {
  UsrTree& t = usrTree();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  vg::testing::TempHostRoot root;
  vg::bench::ClamdPeer clamd(root.path(),
                             {kPatterns / "db" / "virus", kPatterns / "db" / "spyware"},
                             static_cast<int>(state.range(0)));
  int found = 0;
  const auto pass = [&](std::string* error) {
    const auto began = std::chrono::steady_clock::now();
    const auto run = clamd.scan({"--multiscan", "--fdpass"}, t.top);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    *error = run.error;
    found = run.found;
    return run.done ? seconds : -1.0;
  };
  double cold = 0, warm = 0;
  for (auto _ : state) {
    std::string error;
    if (!clamd.start(std::chrono::milliseconds(20), std::chrono::seconds(120)))
      error = "clamd did not answer";
    cold = error.empty() ? pass(&error) : -1;
    warm = cold < 0 ? cold : pass(&error);
    clamd.stop();
    if (warm < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(cold + warm);
  }
  reportPasses(state, t, cold, warm);
  state.counters["found"] = found;
}
BENCHMARK(BM_ClamdscanUsrSubsetPeer)
    ->ArgName("threads")
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The test databases plus the made-up signatures, as database files (db/virus, db/spyware) and
// as the engine's pattern packages.
constexpr int kScaleHashes = 1000000;
constexpr int kScaleBodies = 100000;

struct LargePatternSet {
  vg::testing::TempHostRoot root;
  std::filesystem::path packages = root.path() / "patterns";
  std::filesystem::path db = root.path() / "db";
  std::string error;
  LargePatternSet() {
    for (const char* kind : {"virus", "spyware"}) {
      std::filesystem::create_directories(db / kind);
      for (const auto& entry : std::filesystem::directory_iterator(kPatterns / "db" / kind))
        std::filesystem::copy_file(entry.path(), db / kind / entry.path().filename());
    }
    std::mt19937_64 random(1);
    const auto hex = [&](int bytes) {
      static const char digits[] = "0123456789abcdef";
      std::string text;
      for (int i = 0; i < bytes; ++i) {
        const auto value = random();
        text += digits[value & 15];
        text += digits[(value >> 4) & 15];
      }
      return text;
    };
    {
      std::ofstream hashes(db / "virus" / "vigilor-scale.hdb");
      for (int i = 0; i < kScaleHashes; ++i)
        hashes << hex(16) << ':' << 1000 + i % 50000 << ":Vigilor.Scale.Hash" << i << '\n';
      std::ofstream bodies(db / "virus" / "vigilor-scale.ndb");
      for (int i = 0; i < kScaleBodies; ++i)
        bodies << "Vigilor.Scale.Body" << i << ":0:*:" << hex(16) << '\n';
    }
    std::filesystem::create_directories(packages);
    if (!pack("qzx$pat.B23", db / "virus", true) || !pack("spwpat.105", db / "spyware", false))
      error = "the pattern packages cannot be made";
  }
  bool pack(const std::string& name, const std::filesystem::path& folder, bool versioned) {
    std::vector<std::string> arguments{"--format=ustar",
                                       "--owner=0",
                                       "--group=0",
                                       "--numeric-owner",
                                       "-C",
                                       folder.string(),
                                       "-cf",
                                       (packages / name).string()};
    if (versioned) std::ofstream(folder / "pattern.ver") << "1.123.45\n";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      arguments.push_back(entry.path().filename().string());
    const bool made = vg::testing::runProgram("tar", arguments).exitCode == 0;
    if (versioned) std::filesystem::remove(folder / "pattern.ver");
    return made;
  }
};

LargePatternSet& largePatternSet() {
  static LargePatternSet made;
  return made;
}

std::uint64_t residentKiB(int pid) {
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                       "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

void BM_EngineLargePatternSet(benchmark::State& state) {
  Tree& t = tree();
  LargePatternSet& set = largePatternSet();
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  // The first scan is part of the load: it waits for the compiled engine.
  const std::filesystem::path one = set.root.path() / "one";
  std::filesystem::create_directories(one);
  std::ofstream(one / "clean.txt") << "nothing to find here\n";
  double load = 0, scan = 0;
  std::uint64_t added = 0;
  for (auto _ : state) {
    const std::uint64_t before = residentKiB(0);
    auto began = std::chrono::steady_clock::now();
    Engine setup(set.packages);
    if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
    std::string error;
    if (engineScan({one}, 1, &error) < 0) return state.SkipWithError(error.c_str());
    load = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    added = residentKiB(0) - before;
    scan = engineScan({t.top}, t.files, &error);
    if (scan < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(load + scan);
  }
  state.counters["load_s"] = load;
  state.counters["memory_MiB"] = static_cast<double>(added) / 1024.0;
  state.counters["scan_MiB/s"] = static_cast<double>(t.bytes) / (1024.0 * 1024.0) / scan;
}
BENCHMARK(BM_EngineLargePatternSet)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Peer: clamd loading the same databases (one thread's scan through clamdscan --fdpass).
void BM_ClamdLargePatternSetPeer(benchmark::State& state) {
  Tree& t = tree();
  LargePatternSet& set = largePatternSet();
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  vg::testing::TempHostRoot root;
  vg::bench::ClamdPeer clamd(root.path(), {set.db / "virus", set.db / "spyware"});
  double load = 0, scan = 0;
  std::uint64_t memory = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    if (!clamd.start(std::chrono::milliseconds(20), std::chrono::seconds(300)))
      return state.SkipWithError("clamd did not answer");
    load = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    memory = residentKiB(static_cast<int>(clamd.id()));
    began = std::chrono::steady_clock::now();
    const auto run = clamd.scan({"--fdpass"}, t.top);
    scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    clamd.stop();
    if (!run.done) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(load + scan);
  }
  state.counters["load_s"] = load;
  state.counters["memory_MiB"] = static_cast<double>(memory) / 1024.0;
  state.counters["scan_MiB/s"] = static_cast<double>(t.bytes) / (1024.0 * 1024.0) / scan;
}
BENCHMARK(BM_ClamdLargePatternSetPeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

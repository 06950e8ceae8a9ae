// From the request to load a new pattern to its first detection: the driver stand-in's scanning
// core loading the new pattern package (what the updater's reload asks of the driver), beside
// clamd's RELOAD of the same databases (the new signature file added) until a SCAN finds it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/clamd_peer.h"
#include "filterdriver/scanner.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace fd = vg::filterdriver;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr char kNewString[] = "VIGILOR-NEW-PATTERN-TEST-STRING\n";

vg::testing::TempHostRoot g_root;

// The update set's new pattern (its own signature beside the test pattern's databases).
const std::filesystem::path& updateSet() {
  static const std::filesystem::path set = [] {
    const auto folder = g_root.path() / "set";
    const auto made = vg::testing::makeUpdateSet(kPatterns, folder);
    if (made.exitCode != 0) return std::filesystem::path();
    return folder;
  }();
  return set;
}

std::filesystem::path sample() {
  const auto file = g_root.path() / "new-sample.txt";
  std::ofstream(file) << kNewString;
  return file;
}

void BM_DriverLoadsNewPattern(benchmark::State& state) {
  if (updateSet().empty()) return state.SkipWithError("update set not made");
  fd::Scanner scanner(fd::ScannerOptions{g_root.path() / "driver-work", {}, {}});
  if (!scanner.loadPatternFolder(kPatterns)) return state.SkipWithError("patterns do not load");
  const auto file = sample();
  for (auto _ : state) {
    state.PauseTiming();
    if (!scanner.loadPatternFile(kPatterns / "qzx$pat.B23")) return state.SkipWithError("old");
    state.ResumeTiming();
    if (!scanner.loadPatternFile(updateSet() / "qzx$pat.B24")) return state.SkipWithError("new");
    if (!scanner.scanFile(file).infected()) return state.SkipWithError("not found");
  }
}
BENCHMARK(BM_DriverLoadsNewPattern)->Unit(benchmark::kMillisecond)->Iterations(5);

// One clamd command on its local socket; its answer.
std::string clamdCommand(const std::filesystem::path& socketPath, const std::string& command) {
  auto address = vg::platform::SocketAddress::local(socketPath);
  auto socket = vg::platform::Socket::open(vg::platform::AddressFamily::Local,
                                           vg::platform::SocketType::Stream);
  if (!address || !socket || !socket->connect(*address, 5000)) return {};
  const std::string line = "z" + command + std::string(1, '\0');
  if (!socket->sendAll(line.data(), line.size())) return {};
  std::string answer;
  char buffer[512];
  while (true) {
    auto got = socket->receive(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    answer.append(buffer, *got);
  }
  return answer;
}

// Scans until the sample is (or is no longer) found; false after two minutes.
bool waitForScan(const std::filesystem::path& socketPath, const std::string& scan, bool found) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while ((clamdCommand(socketPath, scan).find("FOUND") != std::string::npos) != found) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

void BM_ClamdReloadsNewSignature(benchmark::State& state) {
  if (updateSet().empty()) return state.SkipWithError("update set not made");
  const auto folder = g_root.path() / "clamd";
  std::filesystem::create_directories(folder);
  vg::bench::ClamdPeer clamd(folder, {kPatterns / "db" / "virus", kPatterns / "db" / "spyware"});
  if (!clamd.start(std::chrono::milliseconds(20), std::chrono::seconds(120)))
    return state.SkipWithError("clamd did not answer");
  const auto socketPath = folder / "clamd.sock";
  const auto file = sample();
  const auto scan = "SCAN " + file.string();
  // The new signature file of the update set, taken out of its package.
  const auto stage = g_root.path() / "stage";
  std::filesystem::create_directories(stage);
  (void)vg::testing::runProgram(
      "tar", {"-xf", (updateSet() / "qzx$pat.B24").string(), "-C", stage.string(), "vigilor-new.ndb"});
  const auto added = folder / "db" / "vigilor-new.ndb";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(added);
    (void)clamdCommand(socketPath, "RELOAD");
    if (!waitForScan(socketPath, scan, false)) return state.SkipWithError("old signature stays");
    std::filesystem::copy_file(stage / "vigilor-new.ndb", added);
    state.ResumeTiming();
    (void)clamdCommand(socketPath, "RELOAD");
    if (!waitForScan(socketPath, scan, true)) return state.SkipWithError("new signature not found");
  }
}
BENCHMARK(BM_ClamdReloadsNewSignature)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

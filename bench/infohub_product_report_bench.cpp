// One product-information cycle over 500 scan-server names (all leading to one real scan server,
// each name its own connection and its own guid), with a sender that returns at once (/bin/true).
// The cycle pauses 60 s after each server served: the clock runs 1000 times faster here, so the
// 500 pauses take 30 s of the figure; "work_s" is the cycle without them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/infohub_site.h"
#include "infohub/product_report.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/clock.h"
#include "platform/service/service_manager.h"

namespace {

namespace ih = vg::infohub;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 500;
constexpr double kClockFactor = 1000.0;
constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";

struct Site : vg::bench::InfoHubSite {
  std::filesystem::path homeFolder = root.path() / "home";
  std::string error;

  Site() : InfoHubSite(kKey) {
    auto homeKey = home();
    std::filesystem::create_directories(homeFolder / "PJX");
    std::filesystem::copy_file("/bin/true", homeFolder / "PJX" / "PJXSender");
    if (useInformationServerHome(homeFolder).empty()) {
      error = "no information server key";
      return;
    }
    const std::string address = ih::testing::UniqueLoopbackAddress();
    for (int i = 0; i < kServers; ++i) alias(homeKey, "PJX" + std::to_string(i), address);
    start("vg_infohub_scan_server", address, {vg::bench::engineDouble()});
    if (!ready) error = "the scan server does not listen";
  }
  ~Site() { (void)vg::platform::shutdownServiceSupervisor(); }
};

void BM_ProductReportCycleOverFiveHundredServers(benchmark::State& state) {
  static Site site;
  if (!site.error.empty()) return state.SkipWithError(site.error.c_str());
  auto stop = std::make_shared<vg::platform::StopEvent>();
  vg::DWORD senders = 0;
  double seconds = 0;
  for (auto _ : state) {
    ih::CPJXThread report(stop, site.homeFolder, site.homeFolder / "PJX" / "PJX.ini");
    (void)report.ConstructPaths();
    vg::platform::ScaledClock fast(kClockFactor);
    vg::platform::ScopedClock clock(fast);
    const auto began = Clock::now();
    if (report.GetAndSendPJXInfo() != 0) return state.SkipWithError("the cycle failed");
    seconds = std::chrono::duration<double>(Clock::now() - began).count();
    senders = report.SendersStarted();
    (void)report.DeleteReportFile();
  }
  if (senders != kServers) return state.SkipWithError(("senders " + std::to_string(senders)).c_str());
  state.counters["senders"] = senders;
  state.counters["work_s"] = seconds - senders * 60.0 / kClockFactor;
}
BENCHMARK(BM_ProductReportCycleOverFiveHundredServers)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

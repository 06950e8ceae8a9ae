// Speed of the alert library: alerts raised through an entry point per second with the worker
// sending SNMP traps to a live snmptrapd (and the share refused at the queue's cap), and the
// latency of one trap from the entry point to snmptrapd beside net-snmp's own snmptrap command.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logstore/tests/home_setting.h"
#include "notify/notification.h"
#include "notify/tests/record_fields.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/process.h"
#include "platform/os/system_info.h"
#include "testing/host_root.h"
#include "testing/snmp_trap_receiver.h"

namespace {

using namespace vg;
using namespace vg::notify;
using Clock = std::chrono::steady_clock;

constexpr char kCommunity[] = "bench";
constexpr DWORD kSettingKind = 1;
constexpr std::u16string_view kTemplate = u"Settings changed: %M on %S";

using vg::notify::testing::setField;

// A host root with the alert settings of a scan server that sends traps to a live snmptrapd.
struct AlertHost {
  // The root is declared first and so destroyed last, after the receiver whose folder lies inside
  // it.
  vg::testing::TempHostRoot root;
  std::unique_ptr<vg::testing::SnmpTrapReceiver> receiver;
  // Stays false when the receiver does not start or a setting is refused. Each benchmark checks it
  // before doing anything else.
  bool ready = false;

  AlertHost() {
    (void)vg::logstore::testing::storeHomeFolder(root.path());
    receiver =
        std::make_unique<vg::testing::SnmpTrapReceiver>(root.path() / "snmptrapd", kCommunity);
    if (!receiver->started()) return;
    // The community and address are the receiver's own, so the library's traps go to the snmptrapd
    // started above.
    NotifySnmpConfig snmp{};
    setField(snmp.szCommunity, platform::toUtf16(kCommunity));
    setField(snmp.szReceivers, platform::toUtf16(receiver->address()));
    // SetNotifyConfig reports success as 0 while the NTF calls report it as true, hence the one
    // comparison. The chain stops at the first call that fails.
    ready = SetNotifyConfig(kConfigSnmp, &snmp) == 0 && NTF_SetNotifyCategory(CfgChangeMessage) &&
            NTF_SetNotifyChannel(kChannelSnmpTrap) &&
            NTF_SetNotifyMessageConfig(CfgChangeMessage, std::u16string(kTemplate).c_str());
  }

  // Starts with an empty queue and no trap pending.
  void restart() {
    // The worker is ended before the drain, so that it does not add traps while old ones are being
    // removed. The drain is over once 300 ms pass without a trap, so a restart takes at least that
    // long and belongs before the timed loop.
    EndNotifyCriticalSection();
    while (receiver->waitForTrap(std::chrono::milliseconds(300))) {
    }
    (void)InitNotifyCriticalSection();
  }
};

// Built on the first call and then shared by the benchmarks here, so snmptrapd is started once for
// the program. State left by one run is cleared by restart().
AlertHost& host() {
  static AlertHost alertHost;
  return alertHost;
}

// The calling thread raises alerts without waiting for their traps, while a second thread takes
// the traps from the receiver and counts them.
void BM_AlertsQueuedWhileTrapsAreSent(benchmark::State& state) {
  auto& h = host();
  if (!h.ready) return state.SkipWithError("snmptrapd or the settings are not ready");
  h.restart();
  // The drainer uses both atomics by reference, so they are declared before it and it is joined
  // before the function returns.
  std::atomic<bool> draining{true};
  std::atomic<std::int64_t> received{0};
  std::thread drainer([&] {
    while (draining.load()) {
      // The short timeout limits how long the drainer needs to notice that draining was cleared,
      // about 100 ms when no trap comes.
      if (h.receiver->waitForTrap(std::chrono::milliseconds(100))) received.fetch_add(1);
    }
  });
  std::int64_t queued = 0;
  std::int64_t refused = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // A full queue is an expected result here and is counted, while another error ends the run.
    // The error code is read straight after the failed call, before a later call can replace it.
    if (NTF_ConfigurationChange(&kSettingKind)) {
      ++queued;
    } else if (lastError() == kErrorQueueFull) {
      ++refused;
    } else {
      state.SkipWithError("the entry point failed");
      break;
    }
  }
  // The time is taken before the worker is ended, so the shutdown does not lower the rates.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EndNotifyCriticalSection();  // the alerts still queued are dropped
  draining.store(false);
  drainer.join();
  state.counters["queued_per_s"] = static_cast<double>(queued) / seconds;
  // With 300 queued and 100 refused this gives 25 percent. The lower limit of 1 avoids a division
  // by zero when nothing was raised.
  state.counters["refused_pct"] = 100.0 * static_cast<double>(refused) /
                                  static_cast<double>(std::max<std::int64_t>(1, queued + refused));
  state.counters["traps_per_s"] = static_cast<double>(received.load()) / seconds;
}
BENCHMARK(BM_AlertsQueuedWhileTrapsAreSent)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// p50 and p99 of the samples as counters, and their mean as the iteration time.
void reportLatencies(benchmark::State& state, std::vector<double>& micros) {
  // With no samples the indexes below would have no element to point at.
  if (micros.empty()) return;
  // Sorts the caller's vector in place, so the order in which the samples were taken is lost.
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  // For 300 samples the median is index 150 and p99 is index 297. A single sample gives index 0
  // for both.
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Raises one alert at a time and waits for its trap before the next, so a sample holds no queueing
// behind earlier alerts.
void BM_TrapLatencyFromTheEntryPoint(benchmark::State& state) {
  auto& h = host();
  if (!h.ready) return state.SkipWithError("snmptrapd or the settings are not ready");
  h.restart();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!NTF_ConfigurationChange(&kSettingKind)) return state.SkipWithError("not queued");
    const auto trap = h.receiver->waitForTrap(std::chrono::seconds(5));
    if (!trap || trap->specificTrap != 5) return state.SkipWithError("no trap");
    // The end point is the arrival time recorded in the trap, not the moment the wait returns, so
    // waking this thread adds nothing to the latency.
    const double elapsed = std::chrono::duration<double>(trap->received - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  EndNotifyCriticalSection();
  reportLatencies(state, micros);
}
// Manual time makes the library report the latencies set in the loop, and the fixed count gives
// the percentiles 300 samples.
BENCHMARK(BM_TrapLatencyFromTheEntryPoint)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

// The same trap (enterprise, specific trap 5, text) sent by net-snmp's snmptrap program.
void BM_TrapLatencyOfTheSnmptrapCommand(benchmark::State& state) {
  auto& h = host();
  if (!h.ready) return state.SkipWithError("snmptrapd or the settings are not ready");
  h.restart();
  // The restart clears old traps but also starts the worker again. It is ended here because this
  // benchmark sends its traps with the command alone.
  EndNotifyCriticalSection();
  // The text the alert template would give is written out by hand, so both latency benchmarks send
  // a similar payload.
  const std::string text =
      "Settings changed: REAL-TIME SETTING on " + platform::computerName().valueOr("");
  platform::StartOptions options;
  // These net-snmp variables keep the command's persistent files and its configuration search
  // inside the temporary root, away from the settings of the machine.
  options.environment =
      platform::environmentWith({{"SNMP_PERSISTENT_DIR", (h.root.path() / "snmptrap").string()},
                                 {"SNMPCONFPATH", h.root.path().string()}});
  // In an SNMPv1 trap the generic number 6 means enterprise specific, which makes the 5 after it
  // the specific trap number that the loop checks.
  const std::vector<std::string> arguments = {"-v",
                                              "1",
                                              "-c",
                                              kCommunity,
                                              "-m",
                                              "",
                                              h.receiver->address(),
                                              nvnotify::kTrapEnterprise,
                                              "",
                                              "6",
                                              "5",
                                              "",
                                              nvnotify::kTrapTextVarbind,
                                              "s",
                                              text};
  std::vector<double> micros;
  for (auto _ : state) {
    // The clock starts before the process does, so the cost of launching the program is part of
    // the latency.
    const auto start = Clock::now();
    auto process = platform::Process::start("/usr/bin/snmptrap", arguments, options);
    if (!process) return state.SkipWithError("snmptrap not started (package snmp)");
    (void)process->wait(kInfinite);
    // The exit code is not looked at, since a send that failed shows up here as a missing trap.
    const auto trap = h.receiver->waitForTrap(std::chrono::seconds(5));
    if (!trap || trap->specificTrap != 5) return state.SkipWithError("no trap");
    // The emptiness test comes first because the text is read from the first varbind.
    if (trap->varbinds.empty() || trap->varbinds[0].second != text) {
      return state.SkipWithError("another trap than ours");
    }
    const double elapsed = std::chrono::duration<double>(trap->received - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportLatencies(state, micros);
}
BENCHMARK(BM_TrapLatencyOfTheSnmptrapCommand)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

}  // namespace

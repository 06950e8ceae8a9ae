// The scan views against the fake information server at 0 and 1 ms per request: Apply of the
// real-time settings to 50 servers (two commands each) beside 100 bare one-server requests, a
// scan now start naming 200 servers beside one 200-server settings write, and a scan now monitor
// of 200 rows: console time per timer tick with commands answered at once, and the same minute
// of ticks against the fake (requests per minute; at most one per row per 5 s of scanning).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/settings/realtime_presenter.h"
#include "console/settings/scan_commands.h"
#include "console/state/console_state.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_monitor_model.h"
#include "console/testing/fake_scan_servers.h"
#include "protocol/is_commands.h"

namespace {

using namespace vg;
using namespace vg::console;

// One fake information server with `servers` scan servers, each answering after `delayMs`.
struct Setup {
  explicit Setup(int servers, unsigned delayMs) {
    (void)bench::offscreenApplication();
    fake = std::make_unique<testing::FakeInfoServer>();
    scans = std::make_unique<testing::FakeScanServers>(*fake);
    for (int i = 0; i < servers; ++i) {
      const std::string name = "SRV-" + std::to_string(i);
      scans->add(name);
      scans->change(name, [delayMs](testing::FakeScanServer& s) {
        for (DWORD code : {protocol::CMD_GET_SCAN_GLOBAL_CONFIG_INFO, protocol::CMD_SET_REALTIME_SCAN_EX,
                           protocol::CMD_PERFORM_SCAN_NOW, protocol::CMD_GET_MANUAL_SCAN_STATUS})
          s.delays[code] = delayMs;
        s.script.filesPerSecond = 1;
        s.script.totalFiles = 1000000;
      });
      records.push_back(testing::serverRecord(name));
    }
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(fake->address(), static_cast<int>(fake->port()), 600000);
    state.switchServer({"IS", "is", fake->address(), fake->port()}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
  }
  ~Setup() { CommandChannel::setInstance(nullptr); }

  ConsoleState state;
  std::unique_ptr<testing::FakeInfoServer> fake;
  std::unique_ptr<testing::FakeScanServers> scans;
  std::unique_ptr<CommandChannel> channel;
  std::vector<nodelink::structServerName> records;
};

void BM_RealtimeApplyTo50Servers(benchmark::State& state) {
  Setup setup(50, static_cast<unsigned>(state.range(0)));
  RealtimeScanPresenter presenter;
  presenter.reload(setup.records);
  RealtimeControls controls = presenter.controls();
  controls.fileType = FileTypeChoice::AllFiles;  // no notice
  for (auto _ : state) benchmark::DoNotOptimize(presenter.apply(controls));
  state.counters["requests"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RealtimeApplyTo50Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Peer: the same number of round trips, each a bare one-server read.
void BM_Peer100OneServerRequests(benchmark::State& state) {
  Setup setup(1, static_cast<unsigned>(state.range(0)));
  engine::structGlobalInfo global{};
  for (auto _ : state)
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(getScanGlobalInfo(setup.records[0], global));
}
BENCHMARK(BM_Peer100OneServerRequests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanNowStart200Servers(benchmark::State& state) {
  Setup setup(200, static_cast<unsigned>(state.range(0)));
  std::vector<protocol::ScanNowStartResult> results;
  for (auto _ : state) benchmark::DoNotOptimize(performScanNow(setup.records, results));
}
BENCHMARK(BM_ScanNowStart200Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Peer: one package of about the same size, a real-time record written to the 200 servers.
void BM_PeerSettingsWrite200Servers(benchmark::State& state) {
  Setup setup(200, static_cast<unsigned>(state.range(0)));
  engine::STRUCT_RealTimeConfigInfoEx record{};
  for (auto _ : state) {
    DWORD result = 0;
    DWORD count = 0;
    (void)IOCommand(protocol::CMD_SET_REALTIME_SCAN_EX, nullptr, 200, &count,
                    {setup.records.data(), static_cast<DWORD>(setup.records.size() * 56)},
                    {&record, sizeof(record)}, {}, {}, {}, &result, 1, 0, 0);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PeerSettingsWrite200Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::vector<protocol::ScanNowStartResult> startedRows(int count) {
  std::vector<protocol::ScanNowStartResult> starts(count);
  for (int i = 0; i < count; ++i) {
    starts[i].Server = testing::serverRecord("SRV-" + std::to_string(i));
    starts[i].hScan = static_cast<DWORD>(0x100 + i);
  }
  return starts;
}

class InstantCommands final : public ScanMonitorCommands {
 public:
  DWORD status(const nodelink::structServerName&, protocol::ScanHandle,
               engine::structVirusScanStatus& status) override {
    status = {0, 1, 1000000, ++m_scanned, 0, 0, 20, 0};
    return 0;
  }
  DWORD pause(const nodelink::structServerName&, protocol::ScanHandle) override { return 0; }
  DWORD resume(const nodelink::structServerName&, protocol::ScanHandle) override { return 0; }
  DWORD stop(const nodelink::structServerName&, protocol::ScanHandle) override { return 0; }

 private:
  DWORD m_scanned = 0;
};

// Console-side cost of one tick of a 200-row monitor: ticks 1 s apart, a sixth of them polling
// every row, with commands answered at once.
void BM_MonitorTick200RowsConsoleSide(benchmark::State& state) {
  const auto starts = startedRows(200);
  InstantCommands commands;
  ScanMonitorModel model(starts, commands, 0);
  std::uint64_t now = 0;
  for (auto _ : state) model.onTimer(now += 1000);
  state.counters["polls_per_tick"] =
      benchmark::Counter(static_cast<double>(model.pollsSent()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MonitorTick200RowsConsoleSide)->Unit(benchmark::kMicrosecond);

// A minute of 1 s ticks of a 200-row monitor against the fake (its own connection).
void BM_MonitorMinute200RowsAgainstTheFake(benchmark::State& state) {
  Setup setup(200, static_cast<unsigned>(state.range(0)));
  std::vector<protocol::ScanNowStartResult> starts;
  (void)performScanNow(setup.records, starts);
  MonitorConnection connection(setup.state);
  std::uint64_t polls = 0;
  for (auto _ : state) {
    ScanMonitorModel model(starts, connection, 0);
    for (std::uint64_t second = 1; second <= 60; ++second) model.onTimer(second * 1000);
    polls += model.pollsSent();
  }
  state.counters["requests_per_minute"] =
      benchmark::Counter(static_cast<double>(polls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MonitorMinute200RowsAgainstTheFake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

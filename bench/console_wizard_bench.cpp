// The task wizard against the fake information server at 0 and 1 ms per request: Finish of a
// task holding all seven item kinds on 200 servers with selected folders (a scan-now add per
// server and the rest), beside as many bare requests one after the other; the profile page
// filled from 1,000 stored profiles; and the UI thread's longest gap (a 10 ms timer) while each
// runs on it, as the wizard runs them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QListWidget>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "common/task_records.h"
#include "console/app/channel_ui.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/settings/scan_commands.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_save.h"
#include "console/tasks/task_wizard.h"
#include "console/tasks/wizard_pages.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/fake_tasks.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
using namespace vg::console;
using namespace vg::protocol;
namespace fake = vg::console::testing;

constexpr int kServers = 200;
constexpr int kProfiles = 1000;

struct Setup {
  explicit Setup(unsigned delayMs, int profiles = 0) {
    setProfileFile(root.path() / "ADMIN.INI");
    server = std::make_unique<fake::FakeInfoServer>();
    scans = std::make_unique<fake::FakeScanServers>(*server);
    tasks = std::make_unique<fake::FakeTaskStore>(*server);
    (void)state.events.create();
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(server->address(), static_cast<int>(server->port()), 600000);
    state.switchServer({"IS", "is", server->address(), server->port()}, socket);
    // The console's own channel user interface: its exchanges keep the window thread alive.
    channel = std::make_unique<CommandChannel>(state, &ui);
    CommandChannel::setInstance(channel.get());
    // The profiles are stored before the delay applies.
    for (int i = 0; i < profiles; ++i) {
      ScanNowProfileRecord profile{};
      (void)platform::copyToField(std::span<char16_t>(profile.szProfileName, 48),
                                  u"Profile " + platform::toUtf16(std::to_string(i)));
      profile.ScanPriority = 2;
      profile.ScanAllFileTypes = 1;
      profile.ScanNowEnhance.Enhance.dwEnhanceSignature = engine::kScanNowEnhanceSignature;
      (void)addProfile(ProfileKind::ScanNow, std::as_bytes(std::span(&profile, 1)));
    }
    for (DWORD code = 0x9001; code <= 0x9033; ++code) server->delay(code, delayMs);
    for (DWORD code = 0xA031; code <= 0xA037; ++code) server->delay(code, delayMs);
  }
  ~Setup() {
    CommandChannel::setInstance(nullptr);
    state.switchServer({}, nullptr);
  }

  vg::testing::TempHostRoot root;
  ConsoleState state;
  std::unique_ptr<fake::FakeInfoServer> server;
  std::unique_ptr<fake::FakeScanServers> scans;
  std::unique_ptr<fake::FakeTaskStore> tasks;
  WidgetChannelUi ui;
  std::unique_ptr<CommandChannel> channel;
};

template <typename T>
std::vector<std::byte> bytesOf(const T& value) {
  const auto bytes = std::as_bytes(std::span(&value, 1));
  return {bytes.begin(), bytes.end()};
}

// A task of all seven kinds on 200 servers, each scanning a folder of its own, with the records
// the pages make by default.
TaskEntry sevenKindTask() {
  TaskEntry task;
  task.itemKinds = {1, 2, 8, 16, 32, 64, 4};
  task.schedule.bScheduled = 1;
  for (int i = 0; i < kServers; ++i) task.targets.push_back(fake::serverRecord("SERVER" + std::to_string(i)));
  return task;
}

WizardRecords sevenKindRecords() {
  using namespace wizard;
  WizardRecords records;
  records.items[1] = bytesOf(recordOfRealtimeItem(newRealtimeItem(u"EXE;COM")));
  records.items[2] = bytesOf(recordOfScanNowItem(newScanNowItem(u"EXE;COM")));
  records.items[4] = bytesOf(updateItemOf(kDefaultUpdateBits));
  LogTypes types;
  types.virus = true;
  records.items[8] = bytesOf(purgeItemOf(types, 7));
  ExportPage exported;
  exported.file = u"logs";
  records.items[16] = exportItemOf(exported);
  PrintPage print;
  print.printer = u"office";
  print.user = u"user";
  print.password.edit = u"pw";
  records.items[32] = *printItemOf(print);
  StatisticsPage statistics;
  statistics.output = 1;
  statistics.file = u"stats";
  records.items[64] = bytesOf(*statisticsItemOf(statistics));
  records.selectedFolders = true;
  for (int i = 0; i < kServers; ++i) {
    TaskFolderRecord folder{};
    (void)platform::copyToField(std::span<char16_t>(folder.wszFolder, 262),
                                u"/data/server" + platform::toUtf16(std::to_string(i)));
    folder.bIncludeSub = 1;
    records.folders.push_back({folder});
  }
  return records;
}

int taskRequests(const fake::FakeInfoServer& server) {
  int count = 0;
  for (const auto& request : server.requests()) count += request.code >= 0x9001 && request.code <= 0x9033;
  return count;
}

// One Finish per iteration (a new name each time), on this thread as the wizard runs it; the
// counters give the requests of one Finish and the UI thread's longest gap meanwhile.
void BM_FinishSevenKindsOn200Servers(benchmark::State& state) {
  (void)vg::bench::offscreenApplication();
  Setup setup(static_cast<unsigned>(state.range(0)));
  const WizardRecords records = sevenKindRecords();
  int done = 0;
  double worstGap = 0;
  const int before = taskRequests(*setup.server);
  for (auto _ : state) {
    TaskEntry task = sevenKindTask();
    (void)platform::copyToField(std::span<char16_t>(task.header.Name, 48),
                                u"Bench " + platform::toUtf16(std::to_string(done++)));
    (void)platform::copyToField(std::span<char16_t>(task.header.Owner, 48), u"admin");
    task.header.OptionFlag = 1;
    FinishOutcome outcome;
    worstGap = std::max(worstGap, vg::bench::longestUiGap([&] {
                          outcome = finishTask(nullptr, task, FinishRequest{}, records);
                        }));
    if (!outcome.saved || outcome.message != 0) state.SkipWithError("Finish failed");
  }
  state.counters["requests"] = (taskRequests(*setup.server) - before) / static_cast<double>(std::max(done, 1));
  state.counters["uiGapMs"] = worstGap;
}
BENCHMARK(BM_FinishSevenKindsOn200Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: as many bare task requests as one Finish sends, one after the other.
void BM_PeerBareTaskRequests(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  const int count = static_cast<int>(state.range(1));
  for (auto _ : state)
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(getTaskCount(nullptr));
}
BENCHMARK(BM_PeerBareTaskRequests)->Args({0, 208})->Args({1, 208})->Unit(benchmark::kMillisecond)->UseRealTime();

// The profile page shown (its list fetched and filled, the first profile's rows shown) from
// 1,000 stored scan-now profiles: Next from the target page of a scan-now task.
void BM_ProfilePageFrom1000Profiles(benchmark::State& state) {
  (void)vg::bench::offscreenApplication();
  Setup setup(static_cast<unsigned>(state.range(0)), kProfiles);
  double worstGap = 0;
  int listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TaskEntry task;
    task.itemKinds = {2};
    task.targets = {fake::serverRecord("SERVER0")};
    auto wizard = std::make_unique<CWZSequence>(task, false, &setup.state);
    wizard->next();
    state.ResumeTiming();
    worstGap = std::max(worstGap, vg::bench::longestUiGap([&] { wizard->next(); }));
    state.PauseTiming();
    if (auto* list = wizard->currentPage()->findChild<QListWidget*>(QStringLiteral("1076")))
      listed = list->count();
    wizard.reset();
    state.ResumeTiming();
  }
  if (listed != kProfiles) state.SkipWithError("the profile list is not complete");
  state.counters["profiles"] = listed;
  state.counters["uiGapMs"] = worstGap;
}
BENCHMARK(BM_ProfilePageFrom1000Profiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

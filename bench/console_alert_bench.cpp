// The alert dialogs against the fake information server at 0 and 1 ms per request: the pager
// server pair told to 1,000 Windows servers and the information server (all reachable, and with
// 10 the tree marks unreachable) beside 1,000 bare one-server requests, and a mail Save & Test
// to 200 servers beside one 200-server settings write. A 10 ms timer on the user-interface
// thread measures the longest gap between its ticks while the work runs.
#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "console/alerts/alert_commands.h"
#include "console/alerts/channel_dialogs.h"
#include "console/alerts/multi_string.h"
#include "console/alerts/pager_dialog.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/user_prompts.h"
#include "console/state/console_state.h"
#include "console/testing/fake_alert_servers.h"
#include "console/testing/fake_scan_servers.h"
#include "protocol/is_commands.h"

namespace {

using namespace vg;
using namespace vg::console;

// Every box answers OK (Yes) without showing anything.
class QuietPrompts final : public UserPrompts {
 public:
  int messageBox(const QString&, const QString&, BoxIcon, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? IDYES : IDOK;
  }
};

// Fixture for one benchmark run: it builds the fakes, connects a console state and command channel
// to them, and publishes its prompts, state and channel as process-wide instances. Those pointers
// refer to members of this object, so two fixtures must not be alive together.
struct Setup {
  Setup(int servers, unsigned delayMs) {
    (void)bench::offscreenApplication();
    UserPrompts::setCurrent(&prompts);
    fake = std::make_unique<testing::FakeInfoServer>();
    alerts = std::make_unique<testing::FakeAlertServers>(*fake);
    for (DWORD code :
         {protocol::CMD_SET_PAGER_SERVER, protocol::CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG,
          protocol::CMD_DO_NOTIFY_INTERNET_MAIL, protocol::CMD_GET_NOTIFY_PAGER_CONFIG})
      fake->delay(code, delayMs);
    for (int i = 0; i < servers; ++i) {
      const std::string name = "SRV-" + std::to_string(i);
      alerts->add(name);
      records.push_back(testing::serverRecord(name));
    }
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(fake->address(), static_cast<int>(fake->port()), 600000);
    // The state must hold the socket before the channel built over it is published, because calls
    // such as getPagerConfig are passed no channel of their own.
    state.switchServer({"IS", "is", fake->address(), fake->port()}, socket);
    ConsoleState::setInstance(&state);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
  }
  // The body runs before the members are destroyed, so the process-wide pointers are cleared while
  // their targets still exist, in the reverse of the order they were set.
  ~Setup() {
    CommandChannel::setInstance(nullptr);
    ConsoleState::setInstance(nullptr);
    UserPrompts::setCurrent(nullptr);
  }

  QuietPrompts prompts;
  // Declared before the channel, which is constructed from it: members are destroyed in reverse
  // order, so the channel goes first, then the alert servers, then the fake they were built on.
  ConsoleState state;
  std::unique_ptr<testing::FakeInfoServer> fake;
  std::unique_ptr<testing::FakeAlertServers> alerts;
  std::unique_ptr<CommandChannel> channel;
  std::vector<nodelink::structServerName> records;
};

// range(0) is the delay, range(1) the number of servers marked unreachable. Fixture, table and
// dialog are built before the loop, so only save() and the probe around it are timed.
void BM_PagerDistribution1000Servers(benchmark::State& state) {
  const unsigned delay = static_cast<unsigned>(state.range(0));
  const int unreachable = static_cast<int>(state.range(1));
  Setup setup(1000, delay);
  setup.alerts->change("SRV-0", [](testing::FakeAlertServer& s) {
    setFieldString(s.block.Pager.szPagerNumber[0], QStringLiteral("5550100"));
    setFieldString(s.block.Pager.szPagerString, QStringLiteral("99"));
  });
  PagerServerInfo pair{};
  setFieldString(std::span<char16_t>(pair.szMainServer, 49), QStringLiteral("SRV-0"));
  setup.alerts->setPagerServer(pair);
  // The unreachable servers are the last ones: with 10, i < 990 holds for SRV-0 to SRV-989 and
  // fails for SRV-990 to SRV-999, so SRV-0, the pager server, stays reachable.
  std::vector<PagerCandidate> table;
  for (int i = 0; i < 1000; ++i)
    table.push_back({"SRV-" + std::to_string(i), 0, i < 1000 - unreachable});
  CPagerDialog dialog(nullptr, table, setup.state.server());
  double gap = 0;
  for (auto _ : state)
    gap = std::max(gap, bench::longestUiGap([&] { benchmark::DoNotOptimize(dialog.save()); }));
  state.counters["ui_gap_ms"] = gap;
}
BENCHMARK(BM_PagerDistribution1000Servers)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Peer: the same number of round trips, each a bare one-server read on the shared connection.
void BM_Peer1000OneServerRequests(benchmark::State& state) {
  // One server is enough, as the same record is read 1,000 times. The calls run one after another,
  // so a delay of 1 ms each adds at least a second per iteration.
  Setup setup(1, static_cast<unsigned>(state.range(0)));
  PagerNotifyConfig config{};
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i)
      benchmark::DoNotOptimize(getPagerConfig(setup.records[0], config));
}
BENCHMARK(BM_Peer1000OneServerRequests)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_MailSaveAndTest200Servers(benchmark::State& state) {
  Setup setup(200, static_cast<unsigned>(state.range(0)));
  MailNotifyConfig mail{};
  CSMTPDlg dialog(mail, {setup.records, nullptr});
  // Widgets are found by object name, so these numbers must match the names the dialog gives them;
  // findChild returns null for a name it does not find.
  dialog.findChild<QLineEdit*>(QStringLiteral("1223"))
      ->setText(QStringLiteral("smtp.example.test"));
  dialog.findChild<QLineEdit*>(QStringLiteral("1224"))->setText(QStringLiteral("Alert"));
  dialog.findChild<QLineEdit*>(QStringLiteral("1226"))
      ->setText(QStringLiteral("vigilor@example.test"));
  dialog.findChild<QLineEdit*>(QStringLiteral("1227"))
      ->setText(QStringLiteral("admin@example.test"));
  dialog.findChild<QPushButton*>(QStringLiteral("1167"))->click();
  auto* saveAndTest = dialog.findChild<QPushButton*>(QStringLiteral("1229"));
  double gap = 0;
  // click() runs directly connected handlers before it returns, which puts their work inside the
  // probe. It does nothing on a disabled button, so the button has to be enabled again before each
  // iteration.
  for (auto _ : state) gap = std::max(gap, bench::longestUiGap([&] { saveAndTest->click(); }));
  state.counters["ui_gap_ms"] = gap;
}
BENCHMARK(BM_MailSaveAndTest200Servers)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Peer: one package of the same size, the mail record written to the 200 servers.
void BM_PeerMailWrite200Servers(benchmark::State& state) {
  Setup setup(200, static_cast<unsigned>(state.range(0)));
  MailNotifyConfig mail{};
  // One call carries all 200 records, and the payload is the raw bytes of the zeroed mail record.
  for (auto _ : state)
    benchmark::DoNotOptimize(writeToServers(protocol::CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG,
                                            setup.records, {&mail, sizeof(mail)}));
}
BENCHMARK(BM_PeerMailWrite200Servers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

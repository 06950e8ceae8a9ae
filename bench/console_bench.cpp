// The console's start-up against a fake information server, offscreen: start to a shown logon
// dialog, logon to the shown main window, and reading 1,000 servers' names through the main
// connection (beside the same lists read with the node link's one-connection-per-call requests).
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "bench/offscreen_application.h"
#include "console/app/admin_app.h"
#include "console/app/main_window.h"
#include "console/channel/command_channel.h"
#include "console/state/profile.h"
#include "console/testing/fake_info_server.h"
#include "nodelink/node_link.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using namespace vg::console;
using Clock = std::chrono::steady_clock;
using vg::DWORD;

// The fake is built with this password and DialogWatcher types it, so both sides agree. It is
// converted with fromLatin1 and must stay within that character set.
constexpr char kPassword[] = "bench";
// 20 domains of 50 servers make the 1,000 names that the two reading benchmarks are named for;
// change either number and those names no longer fit.
constexpr int kDomains = 20;
constexpr int kServersPerDomain = 50;

QApplication& application() { return vg::bench::offscreenApplication(); }

// One host root, ADMIN.INI and fake server for all benchmarks.
struct Setup {
  vg::testing::TempHostRoot root;
  testing::FakeInfoServer fake{kPassword};
  AdminApp::Options options;

  Setup() {
    (void)application();
    vg::platform::ensureDirectory(vg::platform::configDir());
    (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort",
                                         std::to_string(vg::testing::freeTcpPort()));
    std::map<std::string, std::vector<std::string>> domains;
    for (int d = 0; d < kDomains; ++d)
      for (int s = 0; s < kServersPerDomain; ++s)
        domains["DOMAIN" + std::to_string(d)].push_back("SERVER-" + std::to_string(d) + "-" +
                                                        std::to_string(s));
    fake.setDomains(std::move(domains));
    const auto profile = root.path() / "ADMIN.INI";
    // Must precede the writeProfile calls, which name no file. The same path goes into
    // options.profileFile, so the application is given the file written here.
    setProfileFile(profile);
    (void)writeProfileString("ADMINServer", "InformationServerName", "IS-BENCH");
    (void)writeProfileString("ADMINServer", "InformationServerIP", fake.address());
    (void)writeProfileInt("ADMINServer", "DisplayVigilor", 1);
    options.programFolder = vg::testing::buildBinDir();
    options.profileFile = profile;
    options.instanceFolder = root.path() / "instance";
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.arguments = {QStringLiteral("-nopasswordneed")};
    options.crashFilter = false;
    AgentFinderServices services = AgentFinderServices::defaults();
    // Returns no server at once, so a selection cannot stop the run to wait for a user.
    services.select = [] { return std::optional<InformationServer>(); };
    options.finder = services;
  }
};

Setup& setup() {
  // Built on the first call and then kept: the pointer is never deleted, so the fake server and
  // host root outlast every benchmark and their destructors do not run at exit.
  static Setup* shared = new Setup();
  return *shared;
}

// Waits for the logon dialog; when it shows, notes the time and either logs on or cancels.
class DialogWatcher {
 public:
  // Build it before InitInstance, which does not return until the dialog is answered. The
  // zero-interval timer fires as the event loop turns, the dialog's own loop included, and so
  // reaches poll() while InitInstance is blocked.
  explicit DialogWatcher(bool logOn) : m_logOn(logOn) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start(0);
  }
  Clock::time_point shown;
  Clock::time_point answered;

 private:
  void poll() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog->objectName() != QStringLiteral("106") || !dialog->isVisible()) return;
    // Stopped before the click, whose handlers may run events again; a second poll could then
    // overwrite the times and click twice.
    m_timer.stop();
    shown = Clock::now();
    if (m_logOn)
      dialog->findChild<QLineEdit*>(QStringLiteral("1005"))
          ->setText(QString::fromLatin1(kPassword));
    // Taken after the password is typed and just before the click, so the logon figure covers the
    // handling of the click but not the typing.
    answered = Clock::now();
    dialog->findChild<QPushButton*>(QString::number(m_logOn ? 1 : 2))->click();
  }
  bool m_logOn;
  QTimer m_timer;
};

// Cancelling the dialog should make InitInstance return false, so true is reported as an error.
// The time runs from before AdminApp is constructed to the first poll that sees the dialog;
// answering it and tearing down are left out.
void BM_StartToLogonDialog(benchmark::State& state) {
  Setup& shared = setup();
  for (auto _ : state) {
    DialogWatcher watcher(false);
    const auto start = Clock::now();
    AdminApp app(application(), shared.options);
    if (app.InitInstance()) state.SkipWithError("the logon was not cancelled");
    state.SetIterationTime(std::chrono::duration<double>(watcher.shown - start).count());
  }
}
BENCHMARK(BM_StartToLogonDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LogonToMainWindow(benchmark::State& state) {
  Setup& shared = setup();
  for (auto _ : state) {
    DialogWatcher watcher(true);
    AdminApp app(application(), shared.options);
    if (!app.InitInstance()) {
      state.SkipWithError("no logon");
      break;
    }
    while (!app.mainWindow()->isVisible()) QApplication::processEvents();
    QApplication::processEvents();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - watcher.answered).count());
    // Runs after the time is set, so shutdown is not counted. The next iteration builds a new
    // AdminApp and logs on again.
    app.ExitInstance();
  }
}
BENCHMARK(BM_LogonToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The domain list and each domain's servers (1,000 names) through IOCommand on the main
// connection, as the server tree reads them.
void BM_ReadThousandServersThroughTheMainConnection(benchmark::State& state) {
  Setup& shared = setup();
  // One logon before the loop serves all iterations, and the watcher's timer is already stopped
  // when the reading starts.
  DialogWatcher watcher(true);
  AdminApp app(application(), shared.options);
  if (!app.InitInstance()) {
    state.SkipWithError("no logon");
    return;
  }
  std::size_t names = 0;
  for (auto _ : state) {
    names = 0;
    DWORD count = 0;
    (void)IOCommand(0x1004, nullptr, 0, &count, {}, {}, {}, {}, {}, nullptr, vg::kTrue, vg::kFalse,
                    vg::kFalse);
    // The first reply's count sizes this buffer, and lengths are passed in bytes at 56 per record:
    // 20 domains give 1,120 bytes, a domain's 50 servers 2,800. With one call per domain, an
    // iteration makes 2 + 20 = 22 calls.
    std::vector<vg::nodelink::structServerName> domains(count);
    (void)IOCommand(0x1001, nullptr, count, &count, {}, {}, {},
                    {domains.data(), static_cast<DWORD>(domains.size() * 56)}, {}, nullptr,
                    vg::kTrue, vg::kFalse, vg::kFalse);
    for (const auto& domain : domains) {
      std::vector<vg::nodelink::structServerName> servers(domain.dwServerCount);
      DWORD got = 0;
      (void)IOCommand(0x1002, nullptr, 0, &got, {&domain, 56}, {}, {},
                      {servers.data(), static_cast<DWORD>(servers.size() * 56)}, {}, nullptr,
                      vg::kTrue, vg::kFalse, vg::kFalse);
      names += clampCount(got, static_cast<DWORD>(servers.size()));
    }
  }
  state.counters["servers"] = static_cast<double>(names);
  app.ExitInstance();
}
BENCHMARK(BM_ReadThousandServersThroughTheMainConnection)->Unit(benchmark::kMillisecond);

// Peer: the same lists with the node link's own requests (a connection per call).
void BM_ReadThousandServersNodeLinkPerCall(benchmark::State& state) {
  Setup& shared = setup();
  const std::string host = shared.fake.address();
  const int port = static_cast<int>(shared.fake.port());
  std::size_t names = 0;
  for (auto _ : state) {
    names = 0;
    DWORD count = 0;
    (void)DUDU_GetDomainList(host.c_str(), port, nullptr, &count, 10000);
    // The call before this passes no buffer and yields the count; the next one fills a buffer of
    // that size. With one call per domain this also comes to 22 calls, matching the benchmark
    // above.
    std::vector<vg::nodelink::structServerName> domains(count);
    (void)DUDU_GetDomainList(host.c_str(), port, domains.data(), &count, 10000);
    for (auto& domain : domains) {
      std::vector<vg::nodelink::structServerName> servers(domain.dwServerCount);
      (void)DUDU_GetServerList(host.c_str(), port, &domain, servers.data(), 10000);
      names += servers.size();
    }
  }
  state.counters["servers"] = static_cast<double>(names);
}
BENCHMARK(BM_ReadThousandServersNodeLinkPerCall)->Unit(benchmark::kMillisecond);

}  // namespace

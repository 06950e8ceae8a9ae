// The console's scan now through the information server program on the two scan services of its
// domain (the first on this host root, the second on a host root of its own), each over a tree of
// 10,000 files of 1 to 4 KiB with two infected ones. Per server: from the click on Scan Now to the
// last of its two infections listed in the scan-now result view, with its scan's end shown in the
// monitor. Two forms: both servers selected and started by one click (as an administrator scans
// the domain; the result view shows them one at a time, Next stepping to the other as soon as the
// first one's infections are listed), and each server alone. In every iteration, beside them:
// clamdscan --multiscan --fdpass of the same tree against a clamd (started before, as the scan
// services are) with the same databases. Figures: files/s and MiB/s per server, clamdscan's, and
// each server's throughput as a multiple of clamdscan's of the same iteration.
#include <benchmark/benchmark.h>

#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/clamd_peer.h"
#include "bench/offscreen_application.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/files/browse_model.h"
#include "console/files/scan_folders.h"
#include "console/frame/panes.h"
#include "console/messages/user_prompts.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/scan_result_view.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/tree_fixture.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tree/server_tree_view.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/qt_process_until.h"
#include "tests/integration/scan_now_tree.h"

namespace {

using namespace vg;
using namespace vg::console;
namespace fs = std::filesystem;

constexpr int kScanNowView = 2;
constexpr int kScanNowResults = 4;
constexpr int kLimitMs = 600000;

// The widget with this control id inside `parent`.
template <typename T>
T* control(QWidget* parent, int id) {
  return parent->findChild<T*>(QString::number(id));
}

// Boxes answer OK and are kept: a box during a run is its failure.
class KeptPrompts final : public UserPrompts {
 public:
  int messageBox(const QString& text, const QString&, BoxIcon, BoxButtons buttons) override {
    std::lock_guard lock(m_mutex);
    m_texts.push_back(text.toStdString());
    return buttons == BoxButtons::YesNo ? IDYES : IDOK;
  }
  std::string last() {
    std::lock_guard lock(m_mutex);
    return m_texts.empty() ? std::string() : m_texts.back();
  }
  std::size_t count() {
    std::lock_guard lock(m_mutex);
    return m_texts.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
};

// The information server with the two scan services, this process their console with its main
// window (the tree holding both servers), and each server's tree as its scan-now folders.
struct Site {
  vg::testing::TempHostRoot root;
  ConsoleState state;
  MessageBus bus;
  KeptPrompts prompts;
  std::unique_ptr<console::testing::InfoHubScanHost> host;
  std::unique_ptr<CommandChannel> channel;
  ListBarImages images;
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> names;
  std::vector<vg::testing::ScanTree> trees;
  std::unique_ptr<vg::bench::ClamdPeer> clamd;
  std::string failure;

  Site() {
    (void)bench::offscreenApplication();
    setProfileFile(root.path() / "ADMIN.INI");
    (void)state.events.create();
    UserPrompts::setCurrent(&prompts);
    host = std::make_unique<console::testing::InfoHubScanHost>(root.path(), state, bus);
    host->alsoSecondServer("scan-b");
    failure = host->start();
    if (!failure.empty()) return;
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(console::testing::InfoHubScanHost::kAddress,
                          static_cast<int>(host->hubPort()), 600000);
    state.switchServer(
        {"IS-HUB", "is-hub", console::testing::InfoHubScanHost::kAddress, host->hubPort()}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
    (void)state.timeZoneFirstInit()->set();
    images = loadListBarImages();
    MainWindowServices services = MainWindowServices::defaults();
    services.startTreeRefresh = false;
    services.endProcess = [] {};
    window = std::make_unique<MainWindow>(state, bus, images, services);
    window->resize(1100, 720);
    window->show();
    names = {host->computer(), host->secondComputer()};
    console::testing::FixtureDomain domain{"Default", {}};
    for (const auto& name : names)
      domain.servers.push_back({name, kServerTypeWindows, true,
                                console::testing::sampleInformation(false, false, false)});
    console::testing::loadFixture(window->tree()->treeModel(), {domain});
    const fs::path top = fs::canonical(root.path());
    trees.push_back(vg::testing::makeScanTree(top / "scan-tree"));
    trees.push_back(vg::testing::makeScanTree(top / "second" / "scan-tree"));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (setScanNowFolders(console::testing::serverRecord(names[i]),
                            folderRecords({{platform::toUtf16(trees[i].top.string()), true}})) != 0)
        failure = "the scan-now folders of " + names[i] + " were not stored";
    }
    const fs::path patterns = filterdriver::test::testPatterns();
    clamd = std::make_unique<vg::bench::ClamdPeer>(
        root.path() / "clamd",
        std::vector<fs::path>{patterns / "db" / "virus", patterns / "db" / "spyware"});
    if (!clamd->start(std::chrono::milliseconds(20), std::chrono::seconds(120)))
      failure = "clamd did not answer";
  }
  ~Site() {
    clamd.reset();
    window.reset();
    CommandChannel::setInstance(nullptr);
    channel.reset();
    state.switchServer({}, nullptr);
    host.reset();
    UserPrompts::setCurrent(nullptr);
  }

  // The servers `servers` (indexes into names) selected together in the tree.
  void select(const std::vector<std::size_t>& servers) {
    ServerTreeView& tree = *window->tree();
    tree.ClearSelection();
    for (const std::size_t server : servers)
      tree.selectNode(tree.treeModel().tree().findServer(names[server]));
  }
  CVGServerStatus& results() {
    return *static_cast<CVGServerStatus*>(window->rightPane()->view(kScanNowResults));
  }
  // The result view shown for the selected server once its read ended; its rows.
  int shownResults() {
    CVGServerStatus& view = results();
    const int reads = view.readsShown();
    window->ShowListView(kScanNowResults, 1);
    (void)vg::testing::processUntil([&] { return view.readsShown() > reads; }, kLimitMs);
    return view.model().rowCount();
  }
};

// One scan now of the servers `servers` (indexes into the site's), selected together and started by
// one click: per server, the seconds from the click to its last result listed in the result view
// and its end shown in the monitor, and to the last result alone; or a failure.
struct ScanRun {
  std::vector<double> seconds;
  std::vector<double> toLastResult;
  std::string failure;
};
ScanRun scanNowOf(Site& site, const std::vector<std::size_t>& servers) {
  ScanRun run;
  run.seconds.assign(site.names.size(), 0);
  run.toLastResult.assign(site.names.size(), 0);
  auto& scanNow = *static_cast<CVGScanNow*>(site.window->rightPane()->view(kScanNowView));
  // The rows each server's result view lists before: its earlier scans'.
  std::vector<int> before(site.names.size(), 0);
  for (const std::size_t server : servers) {
    site.select({server});
    vg::testing::reinfect(site.trees[server]);
    before[server] = site.shownResults();
  }
  site.select(servers);
  site.window->ShowListView(kScanNowView, 1);
  vg::testing::processUntil([&] { return scanNow.isVisible(); });
  control<QRadioButton>(&scanNow, 1010)->click();  // the selected folders
  control<QRadioButton>(&scanNow, 1074)->click();  // all files
  const std::size_t boxes = site.prompts.count();

  const auto began = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  control<QPushButton>(&scanNow, 1)->click();
  if (scanNow.monitors().size() != 1 ||
      scanNow.monitors().front()->model().rows().size() != servers.size()) {
    run.failure =
        "no monitor of the " + std::to_string(servers.size()) + " servers: " + site.prompts.last();
    return run;
  }
  CScanNowMonitorDlg* monitor = scanNow.monitors().front();
  const auto monitorRow = [&](std::size_t server) -> const ScanMonitorRow* {
    for (const ScanMonitorRow& row : monitor->model().rows())
      if (row.name == site.names[server]) return &row;
    return nullptr;
  };
  site.window->ShowListView(kScanNowResults, 1);
  CVGServerStatus& results = site.results();
  // The server the result view shows, as an index into the site's; none while it has none.
  const auto shown = [&]() -> std::optional<std::size_t> {
    const auto current = results.currentServer();
    if (!current) return std::nullopt;
    for (std::size_t i = 0; i < site.names.size(); ++i)
      if (site.names[i] == current->server.szServerName) return i;
    return std::nullopt;
  };
  std::vector<bool> listed(site.names.size(), false);
  std::vector<bool> timed(site.names.size(), false);
  std::size_t left = servers.size();
  std::size_t stepped = 0;
  int reads = -1;  // the view's reads when it stepped to its server: its rows count after one more
  const bool done = vg::testing::processUntil(
      [&] {
        const auto current = shown();
        if (current && !listed[*current] && results.readsShown() > reads &&
            results.model().rowCount() >= before[*current] + 2) {
          listed[*current] = true;
          run.toLastResult[*current] = since();
          // On to the next server as soon as this one's infections are listed.
          if (++stepped < servers.size()) {
            reads = results.readsShown();
            results.onNext();
          }
        }
        for (const std::size_t server : servers) {
          const ScanMonitorRow* row = monitorRow(server);
          if (!timed[server] && listed[server] && row != nullptr &&
              row->state == ScanMonitorState::Ended) {
            timed[server] = true;
            run.seconds[server] = since();
            --left;
          }
        }
        return left == 0;
      },
      kLimitMs);
  for (const std::size_t server : servers) {
    const ScanMonitorRow* row = monitorRow(server);
    if (!done || row == nullptr ||
        row->scanned != static_cast<DWORD>(vg::testing::kScanTreeFiles) || row->viruses != 2 ||
        site.prompts.count() != boxes) {
      run.failure = site.names[server] + (listed[server] ? ": listed" : ": not listed") +
                    (row == nullptr ? std::string(", not in the monitor")
                                    : ", the scan ended with " + std::to_string(row->scanned) +
                                          " files, " + std::to_string(row->viruses) + " viruses") +
                    " " + site.prompts.last();
      return run;
    }
  }
  control<QPushButton>(monitor, IDOK)->click();
  vg::testing::processUntil([&] { return scanNow.monitors().empty(); });
  return run;
}

// clamdscan --multiscan --fdpass over the first server's tree against the site's clamd: its
// seconds, or a failure.
struct PeerRun {
  double seconds = 0;
  std::string failure;
};
PeerRun clamdscanOf(Site& site) {
  PeerRun run;
  vg::testing::reinfect(site.trees[0]);
  const auto began = std::chrono::steady_clock::now();
  const auto scan = site.clamd->scan({"--multiscan", "--fdpass"}, site.trees[0].top);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (!scan.done)
    run.failure = scan.error;
  else if (scan.found != 2)
    run.failure = "clamdscan did not find both infected files";
  return run;
}

// Each iteration: clamdscan of the tree, then the console's scan now (arg 1: both servers by one
// click; arg 0: the first server alone, then the second alone). The information server, both
// services and clamd are started once for the program. Iteration time: the console's scans.
void BM_ConsoleScanNow10000FilesPerServer(benchmark::State& state) {
  Site site;
  if (!site.failure.empty()) return state.SkipWithError(site.failure.c_str());
  const bool together = state.range(0) != 0;
  std::vector<std::vector<std::size_t>> scans;
  if (together)
    scans = {{0, 1}};
  else
    scans = {{0}, {1}};
  double seconds[2] = {0, 0};
  double toLastResult[2] = {0, 0};
  double peerSeconds = 0;
  for (auto _ : state) {
    const PeerRun peer = clamdscanOf(site);
    if (!peer.failure.empty()) return state.SkipWithError(peer.failure.c_str());
    peerSeconds += peer.seconds;
    double iteration = 0;
    for (const auto& servers : scans) {
      const ScanRun run = scanNowOf(site, servers);
      if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
      double longest = 0;
      for (const std::size_t server : servers) {
        seconds[server] += run.seconds[server];
        toLastResult[server] += run.toLastResult[server];
        longest = std::max(longest, run.seconds[server]);
      }
      iteration += longest;
    }
    state.SetIterationTime(iteration);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(site.trees[0].bytes) / (1024.0 * 1024.0);
  const double peerFiles = vg::testing::kScanTreeFiles * iterations / peerSeconds;
  state.counters["clamdscan_files/s"] = peerFiles;
  state.counters["clamdscan_MiB/s"] = mib * iterations / peerSeconds;
  for (std::size_t server = 0; server < 2; ++server) {
    const std::string name = server == 0 ? "a_" : "b_";
    const double files = vg::testing::kScanTreeFiles * iterations / seconds[server];
    state.counters[name + "files/s"] = files;
    state.counters[name + "MiB/s"] = mib * iterations / seconds[server];
    state.counters[name + "last_result_s"] = toLastResult[server] / iterations;
    state.counters[name + "x_clamdscan"] = files / peerFiles;
  }
}
BENCHMARK(BM_ConsoleScanNow10000FilesPerServer)
    ->ArgName("together")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

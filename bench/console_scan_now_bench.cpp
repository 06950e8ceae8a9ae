// The console's scan now through the information server program on the scan services of its
// domain (the first on this host root, the second on a host root of its own): from the click on
// Scan Now to the last of the two infections listed in the scan-now result view, with the scan's
// end shown in the monitor, over a tree of 10,000 files of 1 to 4 KiB; one server at a time.
// Beside it, clamdscan --multiscan --fdpass of the same tree against a clamd (started before, as
// the scan services are) with the same databases. Figures: files/s and MiB/s per server.
#include <benchmark/benchmark.h>

#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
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
  }
  ~Site() {
    window.reset();
    CommandChannel::setInstance(nullptr);
    channel.reset();
    state.switchServer({}, nullptr);
    host.reset();
    UserPrompts::setCurrent(nullptr);
  }

  void select(const std::string& name) {
    ServerTreeView& tree = *window->tree();
    tree.ClearSelection();
    tree.selectNode(tree.treeModel().tree().findServer(name));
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

// Files and MiB of the tree per second of the timed runs.
void report(benchmark::State& state, const vg::testing::ScanTree& tree) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["files/s"] = benchmark::Counter(vg::testing::kScanTreeFiles * iterations,
                                                 benchmark::Counter::kIsRate);
  state.counters["MiB/s"] = benchmark::Counter(
      static_cast<double>(tree.bytes) / (1024.0 * 1024.0) * iterations, benchmark::Counter::kIsRate);
}

// One scan now of the site's server `server`, from the click to its last result listed and its
// end shown: the seconds to both and to the last result, or a failure.
struct ScanRun {
  double seconds = 0;
  double toLastResult = 0;
  std::string failure;
};
ScanRun scanNowOf(Site& site, std::size_t server) {
  ScanRun run;
  auto& scanNow = *static_cast<CVGScanNow*>(site.window->rightPane()->view(kScanNowView));
  site.select(site.names[server]);
  vg::testing::reinfect(site.trees[server]);
  const int before = site.shownResults();
  site.window->ShowListView(kScanNowView, 1);
  vg::testing::processUntil([&] { return scanNow.isVisible(); });
  control<QRadioButton>(&scanNow, 1010)->click();  // the selected folders
  control<QRadioButton>(&scanNow, 1074)->click();  // all files
  const std::size_t boxes = site.prompts.count();

  const auto began = std::chrono::steady_clock::now();
  control<QPushButton>(&scanNow, 1)->click();
  if (scanNow.monitors().size() != 1) {
    run.failure = "no monitor: " + site.prompts.last();
    return run;
  }
  CScanNowMonitorDlg* monitor = scanNow.monitors().front();
  site.window->ShowListView(kScanNowResults, 1);
  CVGServerStatus& results = site.results();
  bool listed = false;
  const bool done = vg::testing::processUntil(
      [&] {
        if (!listed && results.model().rowCount() >= before + 2) {
          listed = true;
          run.toLastResult =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        }
        return listed && monitor->model().rows()[0].state == ScanMonitorState::Ended;
      },
      kLimitMs);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const ScanMonitorRow row = monitor->model().rows()[0];
  if (!done || row.scanned != static_cast<DWORD>(vg::testing::kScanTreeFiles) ||
      row.viruses != 2 || site.prompts.count() != boxes) {
    run.failure = site.names[server] + ": the scan ended with " + std::to_string(row.scanned) +
                  " files, " + std::to_string(row.viruses) + " viruses, " +
                  std::to_string(results.model().rowCount() - before) + " new results " +
                  site.prompts.last();
    return run;
  }
  control<QPushButton>(monitor, IDOK)->click();
  vg::testing::processUntil([&] { return scanNow.monitors().empty(); });
  return run;
}

// Each iteration: a scan now of the first server, then one of the second (one site: the
// information server and both services are started once for the program). Time: the two scans.
void BM_ConsoleScanNow10000FilesPerServer(benchmark::State& state) {
  Site site;
  if (!site.failure.empty()) return state.SkipWithError(site.failure.c_str());
  double seconds[2] = {0, 0};
  double toLastResult[2] = {0, 0};
  for (auto _ : state) {
    double iteration = 0;
    for (std::size_t server = 0; server < 2; ++server) {
      const ScanRun run = scanNowOf(site, server);
      if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
      seconds[server] += run.seconds;
      toLastResult[server] = run.toLastResult;
      iteration += run.seconds;
    }
    state.SetIterationTime(iteration);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(site.trees[0].bytes) / (1024.0 * 1024.0);
  for (std::size_t server = 0; server < 2; ++server) {
    const std::string name = server == 0 ? "a_" : "b_";
    state.counters[name + "files/s"] = vg::testing::kScanTreeFiles * iterations / seconds[server];
    state.counters[name + "MiB/s"] = mib * iterations / seconds[server];
    state.counters[name + "last_result_s"] = toLastResult[server];
  }
}
BENCHMARK(BM_ConsoleScanNow10000FilesPerServer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// Peer: clamd (default threads) with the same databases, answering before the timing starts;
// clamdscan --multiscan --fdpass over the same tree.
void BM_PeerClamdscanMultiscan10000Files(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const vg::testing::ScanTree tree = vg::testing::makeScanTree(root.path() / "scan-tree");
  const fs::path patterns = filterdriver::test::testPatterns();
  vg::bench::ClamdPeer clamd(root.path() / "clamd", {patterns / "db" / "virus", patterns / "db" / "spyware"});
  if (!clamd.start(std::chrono::milliseconds(20), std::chrono::seconds(120)))
    return state.SkipWithError("clamd did not answer");
  for (auto _ : state) {
    const auto run = clamd.scan({"--multiscan", "--fdpass"}, tree.top);
    if (!run.done) return state.SkipWithError(run.error.c_str());
    if (run.found != 2) return state.SkipWithError("clamdscan did not find both infected files");
  }
  clamd.stop();
  report(state, tree);
}
BENCHMARK(BM_PeerClamdscanMultiscan10000Files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

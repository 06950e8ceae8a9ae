// The whole system's scan now: the console (offscreen, in this process) starts a scan now on two
// scan servers of the information server's domain, each on a host root of its own, over a tree
// of 10,000 files with two infected ones; its monitor shows the scans' progress while they run,
// then their end, and the scan-now result view lists both infections of each server. Each root
// changes only under itself, and no password or key of the run appears in the logs it wrote.
#include <QImage>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/files/browse_model.h"
#include "console/files/scan_folders.h"
#include "console/frame/panes.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/scan_result_view.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/channel/server_key.h"
#include "platform/core/text.h"
#include "tests/integration/scan_now_tree.h"

namespace vg::console {
namespace {

namespace fs = std::filesystem;
using testing::control;
using testing::processUntil;

constexpr int kScanNowView = 2;
constexpr int kScanNowResults = 4;
constexpr int kSelectedFolders = 1010;
constexpr int kAllFiles = 1074;
constexpr int kScanNowButton = 1;
// Bounds against a hang: two scans of 10,000 files under the sanitizers.
constexpr int kScanLimitMs = 600000;
constexpr int kResultLimitMs = 120000;

// The hosts of the step: each scan server's root and computer name, and where its tree lies.
struct ScanNowHosts {
  fs::path firstRoot;  // scan-a, with the information server and the console
  std::string first;
  fs::path secondRoot;  // scan-b
  std::string second;
};

struct StepOutcome {
  std::string failure;  // empty when every check held
  std::vector<fs::path> screenshots;
};

// A picture that was written and shows more than one colour.
std::string checkedScreenshot(QWidget* widget, const std::string& name, StepOutcome& outcome) {
  const fs::path path = testing::saveScreenshot(widget, name);
  QImage image;
  if (!image.load(QString::fromStdString(path.string()))) return "no screenshot at " + path.string();
  const QRgb first = image.pixel(0, 0);
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 3)
    for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != first;
  if (!varied) return "the screenshot " + path.string() + " is blank";
  outcome.screenshots.push_back(path);
  return {};
}

std::string describe(const ScanMonitorRow& row) {
  return row.name + ": state " + std::to_string(static_cast<int>(row.state)) + " image " +
         std::to_string(row.image) + " scanned " + std::to_string(row.scanned) + "/" +
         std::to_string(row.total) + " viruses " + std::to_string(row.viruses);
}

// Console: each server's tree as its scan-now folders, Scan Now on both of the selected servers
// with all file types; the monitor's picture while a scan shows progress, both followed to their
// end; the scan-now result view's two rows of each server, with a picture of each.
StepOutcome scanNowStep(const ScanNowHosts& hosts, MainWindow& window,
                        const std::function<std::string()>& promptsShown) {
  StepOutcome outcome;
  auto fail = [&](std::string what) {
    outcome.failure = std::move(what);
    return outcome;
  };
  struct Server {
    std::string name;
    vg::testing::ScanTree tree;
  };
  std::vector<Server> servers{{hosts.first, vg::testing::makeScanTree(hosts.firstRoot / "scan-tree")},
                              {hosts.second, vg::testing::makeScanTree(hosts.secondRoot / "scan-tree")}};
  for (const Server& server : servers) {
    const DWORD set = setScanNowFolders(
        testing::serverRecord(server.name),
        folderRecords({{platform::toUtf16(server.tree.top.string()), true}}));
    if (set != 0) return fail("the scan-now folders of " + server.name + ": " + std::to_string(set));
  }

  window.ShowListView(kScanNowView, 1);
  auto& view = *static_cast<CVGScanNow*>(window.rightPane()->view(kScanNowView));
  if (!processUntil([&] { return view.isVisible(); })) return fail("the scan-now view is not shown");
  control<QRadioButton>(&view, kSelectedFolders)->click();
  control<QRadioButton>(&view, kAllFiles)->click();
  control<QPushButton>(&view, kScanNowButton)->click();
  if (view.monitors().size() != 1) return fail("no monitor: " + promptsShown());
  CScanNowMonitorDlg* monitor = view.monitors().front();
  if (monitor->model().rows().size() != 2) return fail("the monitor does not follow both servers");

  // Each folder's end is pushed through the information server and polled at once: the picture
  // is taken at the first reply that shows a scan part-way.
  const auto partWay = [&] {
    for (const ScanMonitorRow& row : monitor->model().rows())
      if (row.state == ScanMonitorState::Scanning && row.scanned > 0 &&
          row.scanned < static_cast<DWORD>(vg::testing::kScanTreeFiles))
        return true;
    return false;
  };
  const auto allEnded = [&] {
    const auto& rows = monitor->model().rows();
    return std::all_of(rows.begin(), rows.end(),
                       [](const ScanMonitorRow& row) { return row.state == ScanMonitorState::Ended; });
  };
  if (!processUntil([&] { return partWay() || allEnded(); }, kScanLimitMs) || !partWay())
    return fail("the monitor showed no scan part-way: " +
                describe(monitor->model().rows()[0]) + "; " + describe(monitor->model().rows()[1]));
  if (auto failed = checkedScreenshot(monitor, "scenario-scan-now-monitor-progress", outcome);
      !failed.empty())
    return fail(failed);
  if (!processUntil(allEnded, kScanLimitMs))
    return fail("the scans did not end: " + describe(monitor->model().rows()[0]) + "; " +
                describe(monitor->model().rows()[1]));
  for (const ScanMonitorRow& row : monitor->model().rows()) {
    if (row.image != kMonitorImageCompleted || row.progress != 100 ||
        row.scanned != static_cast<DWORD>(vg::testing::kScanTreeFiles) || row.viruses != 2)
      return fail("a scan ended otherwise: " + describe(row));
  }
  if (!control<QPushButton>(monitor, IDOK)->isEnabled()) return fail("the monitor cannot be closed");
  if (auto failed = checkedScreenshot(monitor, "scenario-scan-now-monitor-completed", outcome);
      !failed.empty())
    return fail(failed);

  // The result view shows the selected servers one at a time; Next steps to the other.
  auto& results = *static_cast<CVGServerStatus*>(window.rightPane()->view(kScanNowResults));
  std::vector<std::string> seen;
  for (std::size_t shown = 0; shown < servers.size(); ++shown) {
    // Each server's rows are read anew when it is shown; pushed virus-found events make the
    // view's reader append what is new.
    const int reads = results.readsShown();
    if (shown == 0)
      window.ShowListView(kScanNowResults, 1);
    else
      results.onNext();
    const bool read = processUntil(
        [&] { return results.readsShown() > reads && results.model().rowCount() >= 2; },
        kResultLimitMs);
    const auto server = results.currentServer();
    const std::string current = server ? std::string(serverRecordName(server->server)) : "";
    const auto found = std::find_if(servers.begin(), servers.end(),
                                    [&](const Server& s) { return s.name == current; });
    if (found == servers.end() || std::find(seen.begin(), seen.end(), current) != seen.end())
      return fail("the result view shows no other server of the scan: " + current);
    seen.push_back(current);
    if (!read || results.model().rowCount() != 2)
      return fail("the result view of " + current + " shows " +
                  std::to_string(results.model().rowCount()) + " rows");
    std::vector<std::string> files;
    for (int row = 0; row < 2; ++row)
      files.push_back(results.model().index(row, 0).data().toString().toStdString());
    std::sort(files.begin(), files.end());
    std::vector<std::string> infected;
    for (const auto& file : found->tree.infected) infected.push_back(file.string());
    std::sort(infected.begin(), infected.end());
    if (files != infected)
      return fail("the result view of " + found->name + " lists " + files[0] + ", " + files[1]);
    if (auto failed = checkedScreenshot(
            &results, "scenario-scan-now-results-" + platform::toLower(found->name), outcome);
        !failed.empty())
      return fail(failed);
  }
  return outcome;
}

// ---- What the roots hold -------------------------------------------------------------------

// Every file below `top` (not below `skip`): its size and time of change.
std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> listing(const fs::path& top,
                                                                          const fs::path& skip = {}) {
  std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(error)) continue;
    files[it->path()] = {it->file_size(error), it->last_write_time(error)};
  }
  return files;
}

std::vector<fs::path> changed(const std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>>& before,
                              const std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>>& after) {
  std::vector<fs::path> files;
  for (const auto& [path, facts] : after) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != facts) files.push_back(path);
  }
  return files;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the file holds `text` as UTF-8 or as UTF-16LE.
bool mentions(const std::string& content, const std::string& text) {
  if (text.empty()) return false;
  if (content.find(text) != std::string::npos) return true;
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  return content.find(wide) != std::string::npos;
}

class ScenarioScanNowTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->alsoSecondServer("scan-b");
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    (void)m_state.timeZoneFirstInit()->set();
    openTree({m_host->computer(), m_host->secondComputer()});
    select({m_host->computer().c_str(), m_host->secondComputer().c_str()});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }
  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(ScenarioScanNowTest, TheConsolesScanNowOfTwoServersIsFollowedAndItsInfectionsListed) {
  const ScanNowHosts hosts{fs::canonical(m_root.path()), m_host->computer(),
                           fs::canonical(m_root.path() / "second"), m_host->secondComputer()};
  const auto firstBefore = listing(hosts.firstRoot, hosts.secondRoot);
  const auto secondBefore = listing(hosts.secondRoot);

  const StepOutcome outcome = scanNowStep(hosts, *m_window, [&] {
    return m_prompts.texts().join(u'\n').toStdString();
  });
  ASSERT_EQ(outcome.failure, "") << testing::InfoHubScanHost::traceTail();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  for (const auto& picture : outcome.screenshots) std::cout << "screenshot: " << picture.string() << "\n";

  // Neither root was written by the other host: the second root's changed files never name the
  // first server's tree, and the first server's own logs (beside the information server, which
  // keeps both servers' reports) never name the second's.
  const auto firstTree = (hosts.firstRoot / "scan-tree").string();
  const auto secondTree = (hosts.secondRoot / "scan-tree").string();
  const auto secondChanged = changed(secondBefore, listing(hosts.secondRoot));
  EXPECT_FALSE(secondChanged.empty());
  for (const auto& file : secondChanged)
    EXPECT_FALSE(mentions(contentOf(file), firstTree)) << file;
  const auto firstChanged = changed(firstBefore, listing(hosts.firstRoot, hosts.secondRoot));
  EXPECT_FALSE(firstChanged.empty());
  const fs::path firstLogs = fs::weakly_canonical(m_host->home() / "VglrLog");
  for (const auto& file : firstChanged) {
    if (file.string().rfind(firstLogs.string(), 0) == 0) {
      EXPECT_FALSE(mentions(contentOf(file), secondTree)) << file;
    }
  }

  // No password or key of the run in what either root logged: the traces and the services' logs.
  const std::vector<std::string> secrets{testing::InfoHubScanHost::kPassword,
                                         testing::InfoHubScanHost::serverKey(), m_host->secondKey()};
  const std::vector<fs::path> logFolders{hosts.firstRoot / "log", firstLogs, hosts.secondRoot / "log",
                                         fs::weakly_canonical(m_host->secondHome() / "VglrLog")};
  int logsRead = 0;
  for (const auto& files : {firstChanged, secondChanged}) {
    for (const auto& file : files) {
      if (std::none_of(logFolders.begin(), logFolders.end(), [&](const fs::path& folder) {
            return file.string().rfind(folder.string() + "/", 0) == 0;
          }))
        continue;
      ++logsRead;
      const std::string content = contentOf(file);
      for (const auto& secret : secrets) EXPECT_FALSE(mentions(content, secret)) << file;
    }
  }
  EXPECT_GT(logsRead, 0);
}

}  // namespace
}  // namespace vg::console

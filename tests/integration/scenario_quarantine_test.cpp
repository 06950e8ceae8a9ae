// The quarantine step of the whole system across host roots: the information server and the
// console host's scan server on the test's root, "scan-a" on a host root of its own. EICAR
// written into scan-a's watched folder is caught by its real-time scanning and moved into its
// quarantine folder; the quarantine tool (offscreen, in this process, logged on to the
// information server as an administrator does) moves it to the console host's server; a second
// run brings it back into scan-a's quarantine, and a restore through the information server
// (the scan server's local file move, 0x30048) puts it out of quarantine on scan-a, whole.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tasks/infection_detail.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/test_support.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/qt_process_until.h"
#include "tests/integration/scenario_checks.h"
#include "tools/quarantine/move_run.h"
#include "tools/quarantine/quarantine_app.h"
#include "tools/quarantine/quarantine_dialog.h"

namespace vg::quarantine {
namespace {

namespace fs = std::filesystem;
using console::testing::control;
using console::testing::InfoHubScanHost;

// The regular files of a folder that hold exactly `bytes`.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& bytes) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file() && filterdriver::test::readFile(it->path()) == bytes)
      found.push_back(it->path());
  }
  return found;
}

// The hosts of the step: the caught file's server (scan-a) and the console host's server, each
// with its quarantine folder, and the information server's address.
struct QuarantineStepHosts {
  std::string isAddress;
  std::string source;  // scan-a's name
  fs::path sourceQuarantine;
  fs::path sourceRestore;  // where the restore puts the file back on scan-a
  std::string target;      // the console host's server
  fs::path targetQuarantine;
  std::string caught;  // the caught file's bytes
};

// What the run saw, for the checks after the tool ended.
struct QuarantineStepResult {
  int stage = 0;
  QStringList summaries;
  QString sourceFolderShown;
  QString targetFolderShown;
  DWORD restore = 0xFFFFFFFF;
};

// The step in the tool's window: log-on, the caught file moved from scan-a to the console host,
// then back, then the restore on scan-a through the tool's connection; then Exit.
// The step's objects outlive the tool's run, which the steps below are part of.
void driveTool(QuarantineDialog& toolWindow, const QuarantineStepHosts& hosts,
               console::testing::ScriptedPrompts& scriptedPrompts, const fs::path& caughtFile,
               QuarantineStepResult& stepResult) {
  auto finished = std::make_shared<int>(0);
  QObject::connect(&toolWindow, &QuarantineDialog::runFinished, [finished] { ++*finished; });
  // Quarantines `source`'s files into `target`: the target chosen, only `source` checked.
  const auto startRun = [win = &toolWindow](const std::string& source, const std::string& target) {
    QuarantineDialog& window = *win;
    window.clickTarget(QString::fromStdString(target));
    const QString wanted = QString::fromStdString(source);
    bool found = false;
    for (QTreeWidgetItem* item : control<QTreeWidget>(&window, 1000)->findItems(
             QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0)) {
      if (item->childCount() != 0) continue;  // a server is a leaf
      const bool want = item->text(0).compare(wanted, Qt::CaseInsensitive) == 0;
      found = found || want;
      if ((item->checkState(0) == Qt::Checked) != want) window.clickSource(item);
    }
    return found;
  };
  vg::testing::stepUntil([startRun, finished, hosts, win = &toolWindow, prompts = &scriptedPrompts,
             quarantined = caughtFile, at = &stepResult] {
    QuarantineDialog& window = *win;
    QuarantineStepResult& result = *at;
    QWidget* modal = QApplication::activeModalWidget();
    switch (result.stage) {
      case 0: {  // the tool's log-on window: the console's password
        if (modal == nullptr || modal->objectName() != "106") return false;
        control<QLineEdit>(modal, 1005)->setText(QString::fromLatin1(InfoHubScanHost::kPassword));
        control<QPushButton>(modal, 1)->click();
        ++result.stage;
        return false;
      }
      case 1: {  // both servers listed; scan-a's folder, then the console host's
        auto* targets = control<QTreeWidget>(&window, 1001);
        if (modal != nullptr || targets->topLevelItemCount() < 2 ||
            control<QTreeWidget>(&window, 1000)->topLevelItemCount() == 0)
          return false;
        window.clickTarget(QString::fromStdString(hosts.source));
        result.sourceFolderShown = control<QLineEdit>(&window, 1011)->text();
        EXPECT_TRUE(startRun(hosts.source, hosts.target));
        result.targetFolderShown = control<QLineEdit>(&window, 1011)->text();
        const fs::path picture = vg::console::testing::saveScreenshot(&window, "scenario_quarantine_tool");
        EXPECT_EQ(integration::pictureProblem(picture), "");
        std::printf("  screenshot %s\n", picture.c_str());
        ++result.stage;
        control<QPushButton>(&window, 2)->click();  // Quarantine Now
        return false;
      }
      case 2: {  // moved; back to scan-a
        if (*finished < 1 || window.busy()) return false;
        result.summaries.append(prompts->texts().back());
        const fs::path picture =
            vg::console::testing::saveScreenshot(&window, "scenario_quarantine_moved");
        EXPECT_EQ(integration::pictureProblem(picture), "");
        std::printf("  screenshot %s\n", picture.c_str());
        // The file lies at the console host's server now, and has left scan-a.
        EXPECT_FALSE(fs::exists(quarantined));
        EXPECT_EQ(filesHolding(hosts.targetQuarantine, hosts.caught).size(), 1u);
        ++result.stage;
        EXPECT_TRUE(startRun(hosts.target, hosts.source));
        control<QPushButton>(&window, 2)->click();
        return false;
      }
      case 3: {  // back in scan-a's quarantine: the restore there, then Exit
        if (*finished < 2 || window.busy()) return false;
        result.summaries.append(prompts->texts().back());
        ++result.stage;
        std::u16string restoredAs = platform::toUtf16((hosts.sourceRestore / quarantined.filename()).string());
        std::u16string from = platform::toUtf16(quarantined.string());
        result.restore = console::moveRemoteFile(makeServerRecord(hosts.source, 0), from, restoredAs);
        control<QPushButton>(&window, 1)->click();  // Exit
        return true;
      }
    }
    return true;
  }, 300000, [] {
    // Past the bound the windows are closed, so that the tool's run returns and the test fails.
    QApplication::closeAllWindows();
  });
}

void runQuarantineStep(const QuarantineStepHosts& hosts, const fs::path& instanceFolder,
                       const fs::path& quarantined, QuarantineStepResult& result) {
  console::testing::ScriptedPrompts prompts;
  CQuarantineApp::Options options;
  options.arguments = {QString::fromStdString(hosts.isAddress)};
  options.instanceFolder = instanceFolder;
  options.prompts = &prompts;
  options.windowReady = [&](QuarantineDialog& window) {
    driveTool(window, hosts, prompts, quarantined, result);
  };
  CQuarantineApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance()) << prompts.texts().join(u'\n').toStdString();
  app.Run();
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(result.stage, 4) << prompts.texts().join(u'\n').toStdString()
                             << InfoHubScanHost::traceTail();
}

TEST(ScenarioQuarantineTest, TheCaughtFileGoesToTheConsoleHostAndIsRestoredOnScanA) {
  vg::testing::TempHostRoot root;
  console::ConsoleState state;
  console::MessageBus bus;
  InfoHubScanHost host(root.path(), state, bus);
  host.alsoSecondServer("scan-a");
  // The tool finds the information server on the console ports, as on an administrator's
  // computer, and logs on itself.
  host.asPeerOnConsolePorts();
  ASSERT_EQ(host.start(), "");

  QuarantineStepHosts hosts;
  hosts.isAddress = InfoHubScanHost::kAddress;
  hosts.source = host.otherComputer(0);
  hosts.sourceQuarantine = host.otherRoot(0) / "bin" / "Virus";
  hosts.sourceRestore = host.otherRoot(0) / "restored";
  hosts.target = host.computer();
  hosts.targetQuarantine = host.home() / "Virus";
  for (const auto& folder : {hosts.sourceQuarantine, hosts.sourceRestore, hosts.targetQuarantine})
    fs::create_directories(folder);

  // scan-a's real-time scanning catches the test file and moves it into its quarantine folder.
  const fs::path written = host.otherRoot(0) / "watched" / "eicar.com";
  filterdriver::test::writeFile(written, filterdriver::test::eicarText());
  hosts.caught = filterdriver::test::eicarText();
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        return !fs::exists(written) && filesHolding(hosts.sourceQuarantine, hosts.caught).size() == 1;
      },
      std::chrono::seconds(60)))
      << InfoHubScanHost::traceTail();
  const fs::path quarantined = filesHolding(hosts.sourceQuarantine, hosts.caught).front();
  std::printf("  %s caught %s into %s\n", hosts.source.c_str(), written.c_str(),
              quarantined.c_str());

  const integration::RootListing before(root.path());
  // The build's programs, which every root's installation links to: no root writes there.
  const fs::path programs = vg::testing::buildBinDir();
  const integration::RootListing programsBefore(programs);
  QuarantineStepResult result;
  runQuarantineStep(hosts, root.path() / "instance", quarantined, result);
  const integration::RootListing after(root.path());
  EXPECT_EQ(integration::RootListing(programs).changedBelow(programsBefore, programs),
            std::vector<fs::path>{});

  EXPECT_EQ(result.sourceFolderShown.toStdString(), hosts.sourceQuarantine.string());
  EXPECT_EQ(result.targetFolderShown.toStdString(), hosts.targetQuarantine.string());
  ASSERT_EQ(result.summaries.size(), 2);
  for (const QString& summary : result.summaries)
    EXPECT_EQ(summary.toStdString(), "Number of Quarantined files moved:\nSuccess:1\nFail:0");
  // Restored on scan-a, whole; in no quarantine folder any more.
  EXPECT_EQ(result.restore, 0u) << InfoHubScanHost::traceTail();
  const fs::path restored = hosts.sourceRestore / quarantined.filename();
  const std::string restoredBytes = filterdriver::test::readFile(restored);
  EXPECT_EQ(restoredBytes, hosts.caught);
  std::printf("  restored on %s: %s, %s\n", hosts.source.c_str(), restored.c_str(),
              restoredBytes == hosts.caught ? "the caught bytes" : "other bytes");
  EXPECT_TRUE(filesHolding(hosts.sourceQuarantine, hosts.caught).empty());
  EXPECT_TRUE(filesHolding(hosts.targetQuarantine, hosts.caught).empty());

  // The file went to the two quarantine folders and the restore folder only: no copy of it
  // was left anywhere else in the roots.
  for (const fs::path& changed : after.changedBelow(before, root.path())) {
    const fs::path folder = changed.parent_path();
    if (folder == hosts.sourceRestore || folder == hosts.sourceQuarantine ||
        folder == hosts.targetQuarantine)
      continue;
    std::error_code error;
    if (fs::file_size(changed, error) != hosts.caught.size() || error) continue;
    EXPECT_NE(filterdriver::test::readFile(changed), hosts.caught) << "a copy in " << changed;
  }
  std::vector<std::string> secrets{InfoHubScanHost::kPassword, host.otherKey(0)};
  EXPECT_EQ(integration::secretsInLogs(root.path(), secrets), "");
}

}  // namespace
}  // namespace vg::quarantine

// The existing-tasks view against the information server program and the scan service on one
// temporary host: a task created at the information server for the scan server is listed,
// performed, its row follows the scan server's states (also as the scan server reports them),
// and the sheet shows its target's status; with a second scan server on a host root of its own,
// a task of both is performed and stopped while its scans run.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/task_records.h"
#include "console/channel/command_channel.h"
#include "console/frame/panes.h"
#include "console/tasks/existing_task_view.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_loader.h"
#include "console/tasks/task_rows.h"
#include "console/tasks/task_server_dialog.h"
#include "console/tasks/task_save.h"
#include "console/tasks/task_sheet.h"
#include "console/tasks/task_wizard.h"
#include "console/testing/dialog_driver.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

constexpr int kExistingTaskView = 1;
// The stopped task's scan folder: folders × files of a few bytes each.
constexpr int kScanFolders = 60;
constexpr int kScanFilesPerFolder = 250;
// The scan-now item's "scan all local drives" flag.
constexpr std::size_t kAllLocalDrivesOffset = 1612;

class TasksOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    if (!m_secondName.empty()) m_host->alsoSecondServer(m_secondName);
    ASSERT_EQ(m_host->start(), "");
    m_computer = m_host->computer();
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    (void)m_state.timeZoneFirstInit()->set();
    if (m_secondName.empty())
      openTree({m_computer});
    else
      openTree({m_computer, m_host->secondComputer()});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }

  // A task at the information server for these scan servers: a scan-now item over a folder
  // (or all local drives when `folder` is empty), then (when `exportAs` is given) an export of
  // the log to "<exportAs>.CSV", not scheduled.
  structTaskHeader createTask(const std::u16string& name, const std::filesystem::path& folder,
                              const std::vector<std::string>& servers,
                              const std::u16string& exportAs = {}) {
    structTaskHeader header{};
    (void)platform::copyToField(std::span<char16_t>(header.Name, 48), name);
    (void)platform::copyToField(std::span<char16_t>(header.Owner, 48), u"admin");
    header.OptionFlag = 1;
    const auto headerBytes = std::as_bytes(std::span(&header, 1));
    engine::STRUCT_NewTimedVirusScanDirector scan{};
    scan.structDirector.bScanAllFileTypes = 1;
    scan.structDirector.dwScanPriority = 2;
    TaskFolderRecord entry{};
    const std::u16string path = platform::toUtf16(folder.string());
    std::memcpy(entry.wszFolder, path.data(), path.size() * 2);
    entry.bIncludeSub = 1;
    const DWORD allDrives = folder.empty() ? 1 : 0;
    std::memcpy(reinterpret_cast<BYTE*>(&scan) + kAllLocalDrivesOffset, &allDrives, sizeof(allDrives));
    const std::vector<std::byte> list =
        folderListBytes(folder.empty() ? std::span<const TaskFolderRecord>() : std::span(&entry, 1));
    std::vector<std::byte> exportItem(taskItemRecordSize(common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG));
    const common::TaskLogRange range{0, 0xFFFF};
    std::memcpy(exportItem.data(), &range, sizeof(range));
    std::memcpy(exportItem.data() + sizeof(range), exportAs.data(), exportAs.size() * 2);
    for (const std::string& name : servers) {
      const auto server = testing::serverRecord(name);
      const auto serverBytes = std::as_bytes(std::span(&server, 1));
      std::vector<std::byte> answer(56);
      // The task is made with its first server; each further one is added to it.
      const TaskReply made =
          name == servers.front()
              ? askTaskCommand(protocol::CMD_NEW_TASK, nullptr, 1, {serverBytes, headerBytes}, answer)
              : askTaskCommand(protocol::CMD_ADD_TASK_APPLY_SERVER, nullptr, 1, {serverBytes, headerBytes}, {});
      EXPECT_TRUE(made.ok) << name << " " << made.result;
      const TaskReply added =
          askTaskCommand(protocol::CMD_ADD_TASK_TIMED_SCANNOW_ITEM, nullptr, 1,
                         {serverBytes, headerBytes, std::as_bytes(std::span(&scan, 1)), list}, answer);
      EXPECT_TRUE(added.ok) << name << " " << added.result;
      if (!exportAs.empty()) {
        const TaskReply exported = askTaskCommand(protocol::CMD_ADD_TASK_EXPORT_LOG_ITEM, nullptr, 1,
                                                  {serverBytes, headerBytes, exportItem}, answer);
        EXPECT_TRUE(exported.ok) << name << " " << exported.result;
      }
      structTaskScheduleInfo schedule{};
      EXPECT_TRUE(askTaskCommand(protocol::CMD_SET_TASK_SCHEDULE, nullptr, 1,
                                 {serverBytes, headerBytes, std::as_bytes(std::span(&schedule, 1))}, answer)
                      .ok)
          << name;
    }
    return header;
  }

  CVGExistingTask& showLoadedView() {
    m_window->ShowListView(kExistingTaskView, 1);
    auto& view = *static_cast<CVGExistingTask*>(m_window->rightPane()->view(kExistingTaskView));
    EXPECT_TRUE(processUntil([&] { return view.isVisible(); }));
    const int loads = view.loadsShown();
    (void)m_state.events.hTaskRefreshEvent.set();
    EXPECT_TRUE(processUntil([&] { return view.loadsShown() > loads; }, 120000));
    return view;
  }

  // Reads the states again until `reached` holds for the first row (true) or the guard passes.
  bool refreshUntil(CVGExistingTask& view, const std::function<bool(const TaskRow&)>& reached) {
    int seen = view.refreshesShown();
    (void)view.loader().statusRefreshEvent().set();
    return processUntil(
        [&] {
          if (view.refreshesShown() == seen) return false;
          seen = view.refreshesShown();
          const TaskRow* now = view.model().rowAt(0);
          if (now != nullptr && reached(*now)) return true;
          (void)view.loader().statusRefreshEvent().set();
          return false;
        },
        120000);
  }

  // Whether the task runs on the server, as the information server relays the server's answer.
  bool runsOn(const structTaskHeader& header, const std::string& server) {
    return isTaskRunningOnServer(nullptr, header, testing::serverRecord(server), {}) != 0;
  }

  // What the information server says of the task now (for failure messages).
  std::string serverState(const structTaskHeader& header) {
    structTaskScheduleInfo schedule{};
    nodelink::structServerName answered{};
    const bool read = getTaskSchedule(nullptr, header, schedule, answered);
    return "schedule read " + std::to_string(read) + " last run " +
           std::to_string(schedule.dwLastPerformTime) + " running " +
           std::to_string(runsOn(header, m_computer));
  }

  // Set by a fixture before SetUp: the second scan server's computer name.
  std::string m_secondName;
  std::string m_computer;
  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(TasksOnInfoHubTest, ATaskIsListedPerformedAndItsStateAndSheetFollowTheScanServer) {
  const auto folder = m_root.path() / "task-scan";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 5; ++i)
    filterdriver::test::writeFile(folder / ("file" + std::to_string(i) + ".txt"), "nothing to see");
  const structTaskHeader header = createTask(u"Nightly", folder, {m_computer});

  CVGExistingTask& view = showLoadedView();
  ASSERT_EQ(view.model().rowCount(), 1) << testing::InfoHubScanHost::traceTail();
  const TaskRow& row = *view.model().rowAt(0);
  EXPECT_EQ(taskText(row.header.Name), "Nightly");
  EXPECT_EQ(row.contents, "Scan Now");
  EXPECT_EQ(row.state, kTaskPending);
  EXPECT_EQ(view.model().rawCell(0, kTaskLastRunColumn), QStringLiteral("---"));

  // Perform Now: the scan server runs it; the states are read again (as after the sheet closes
  // or a pushed working-task event) until the last run appears and the task no longer runs.
  view.list()->selectionModel()->select(view.model().index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  control<QPushButton>(&view, CVGExistingTask::kPerform)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // The scan server reports the change of its running tasks through the information server
  // (0x1F0013, pushed on as 0x800A): the view reads the states again without being asked.
  const int beforePush = view.refreshesShown();
  ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > beforePush; }, 120000))
      << "no pushed task update reached the view" << testing::InfoHubScanHost::traceTail();
  ASSERT_TRUE(refreshUntil(view, [](const TaskRow& now) {
    return now.schedule.dwLastPerformTime != 0 && now.state == kTaskPending;
  }))
      << "refreshes " << view.refreshesShown() << " " << serverState(header)
      << testing::InfoHubScanHost::traceTail();
  EXPECT_GT(view.refreshesShown(), 0);
  EXPECT_NE(view.model().rawCell(0, kTaskLastRunColumn), QStringLiteral("---"));

  // The sheet: the target, and the status page's row for it.
  const TaskEntry entry = *view.model().rowAt(0);
  CTASKView sheet(m_state, m_bus, entry);
  QTreeWidget* tree = control<QTreeWidget>(sheet.page1(), CTASKViewP1::kTree);
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromStdString(m_computer));
  // Its scan folder, read from the scan server through the information server.
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QString::fromStdString(folder.string()));
  sheet.tabs()->setCurrentIndex(2);
  ASSERT_NE(sheet.page3(), nullptr);
  QTreeWidgetItem* status = sheet.page3()->list()->topLevelItem(0);
  EXPECT_EQ(status->text(0), QString::fromStdString(m_computer));
  EXPECT_EQ(status->text(1), QStringLiteral("Pending"));
  EXPECT_NE(status->text(2), QStringLiteral("---"));
  (void)header;
}

class TasksOnTwoServersTest : public TasksOnInfoHubTest {
 protected:
  void SetUp() override {
    m_secondName = "vgscan2";
    TasksOnInfoHubTest::SetUp();
  }
};

TEST_F(TasksOnTwoServersTest, ATaskOfTwoServersIsPerformedOnBothAndStoppedWhileItsScansRun) {
  const std::string second = m_host->secondComputer();
  // Enough files that the scans still run when the stop reaches them; the export after the scan
  // shows whether a task ran to its end.
  const auto folder = m_root.path() / "task-scan";
  for (int group = 0; group < kScanFolders; ++group) {
    const auto sub = folder / ("d" + std::to_string(group));
    std::filesystem::create_directories(sub);
    for (int i = 0; i < kScanFilesPerFolder; ++i)
      filterdriver::test::writeFile(sub / ("f" + std::to_string(i) + ".txt"), "nothing to see here");
  }
  const structTaskHeader header = createTask(u"Weekly", folder, {m_computer, second}, u"after-stop");

  CVGExistingTask& view = showLoadedView();
  ASSERT_EQ(view.model().rowCount(), 1) << testing::InfoHubScanHost::traceTail();
  ASSERT_EQ(view.model().rowAt(0)->targets.size(), 2u);
  EXPECT_EQ(view.model().rowAt(0)->contents, "Scan Now, Export logs");
  view.list()->selectionModel()->select(view.model().index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);

  // Perform Now on both; the row turns Running once a server reports its run.
  control<QPushButton>(&view, CVGExistingTask::kPerform)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  ASSERT_TRUE(refreshUntil(view, [](const TaskRow& now) { return now.state == kTaskRunning; }))
      << serverState(header) << testing::InfoHubScanHost::traceTail();
  ASSERT_TRUE(runsOn(header, m_computer));
  ASSERT_TRUE(runsOn(header, second));

  // Stop (its question answered Yes): both scans end, no later item runs, the row follows.
  control<QPushButton>(&view, CVGExistingTask::kStop)->click();
  ASSERT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(m_prompts.texts().front(), QStringLiteral("Do you really want to stop task [Weekly]?"));
  ASSERT_TRUE(refreshUntil(view, [](const TaskRow& now) {
    return now.state == kTaskPending && now.schedule.dwLastPerformTime != 0;
  })) << serverState(header) << testing::InfoHubScanHost::traceTail();
  EXPECT_FALSE(runsOn(header, m_computer));
  EXPECT_FALSE(runsOn(header, second));
  EXPECT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(u'\n').toStdString();
  for (const auto& home : {m_host->home(), m_host->secondHome()})
    EXPECT_FALSE(std::filesystem::exists(home / "after-stop.CSV")) << home << ": the task ran on";

  // The sheet: both targets, and a Pending row for each on its status page.
  const TaskEntry entry = *view.model().rowAt(0);
  CTASKView sheet(m_state, m_bus, entry);
  QTreeWidget* tree = control<QTreeWidget>(sheet.page1(), CTASKViewP1::kTree);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  sheet.tabs()->setCurrentIndex(2);
  ASSERT_NE(sheet.page3(), nullptr);
  QStringList rows;
  for (int i = 0; i < sheet.page3()->list()->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* status = sheet.page3()->list()->topLevelItem(i);
    rows << status->text(0) + QLatin1Char('=') + status->text(1);
  }
  rows.sort();
  QStringList expected{QString::fromStdString(m_computer) + QStringLiteral("=Pending"),
                       QString::fromStdString(second) + QStringLiteral("=Pending")};
  expected.sort();
  EXPECT_EQ(rows, expected);
}

// Server selection gives the second scan server the task: the information server lists it as a
// target, and the second server answers the task's schedule and its items itself.
TEST_F(TasksOnTwoServersTest, ServerSelectionGivesTheSecondServerTheItemsAndTheSchedule) {
  const std::string second = m_host->secondComputer();
  // Over all local drives: the item goes to a new server as it is (a list of folders would be
  // replaced by the new server's own scan-now folders, of which a new server has none).
  structTaskHeader header = createTask(u"Copied", {}, {m_computer}, u"copied-log");
  // A weekly schedule, Saturday 22:15, to be copied with the items.
  structTaskScheduleInfo weekly{};
  weekly.bScheduled = 1;
  weekly.wFrequency = 2;
  weekly.wWeekDay = 6;
  weekly.wHour = 22;
  weekly.wMinute = 15;
  {
    const auto server = testing::serverRecord(m_computer);
    std::vector<std::byte> answer(56);
    ASSERT_TRUE(askTaskCommand(protocol::CMD_SET_TASK_SCHEDULE, nullptr, 1,
                               {std::as_bytes(std::span(&server, 1)), std::as_bytes(std::span(&header, 1)),
                                std::as_bytes(std::span(&weekly, 1))},
                               answer)
                    .ok);
  }

  CVGExistingTask& view = showLoadedView();
  ASSERT_EQ(view.model().rowCount(), 1) << testing::InfoHubScanHost::traceTail();
  const TaskEntry entry = *view.model().rowAt(0);
  ASSERT_EQ(entry.targets.size(), 1u);
  CVGSelTaskServer dialog(entry, {testing::serverRecord(m_computer), testing::serverRecord(second)});
  auto* existing = control<QListWidget>(&dialog, CVGSelTaskServer::kExisting);
  ASSERT_EQ(existing->count(), 1);
  existing->item(0)->setSelected(true);
  control<QPushButton>(&dialog, CVGSelTaskServer::kAdd)->click();
  dialog.onApply();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  ASSERT_EQ(dialog.targets().size(), 2u);

  std::vector<std::string> targets;
  for (const auto& target : getTaskTargets(nullptr, header)) targets.emplace_back(target.szServerName);
  std::sort(targets.begin(), targets.end());
  std::vector<std::string> expected{m_computer, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(targets, expected);
  // Asked of the second server alone: its copy of the schedule and of each item.
  const auto server = testing::serverRecord(second);
  structTaskScheduleInfo copied{};
  ASSERT_TRUE(getTaskScheduleOn(nullptr, header, server, copied)) << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(copied.bScheduled, 1u);
  EXPECT_EQ(copied.wFrequency, 2);
  EXPECT_EQ(copied.wWeekDay, 6);
  EXPECT_EQ(copied.wHour, 22);
  EXPECT_EQ(copied.wMinute, 15);
  // The second server's own store (its registry, exported with the registry tool on its root)
  // holds the task's items: the scan-now item (type 2) and the log export (type 0x10).
  const auto exported = m_root.path() / "second-store.reg";
  vg::testing::RunOptions options;
  options.environment = {{"VIGILOR_ROOT", (m_root.path() / "second").string()}};
  const auto run = vg::testing::runBuildProgram(
      "vgreg", {"export", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion", exported.string()},
      options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::ifstream file(exported);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A .reg file is UTF-16 or UTF-8 text: compare its characters whatever their width.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  for (const char* item : {"\\Task\\Copied\\T_2]", "\\Task\\Copied\\T_10]"})
    EXPECT_NE(text.find(item), std::string::npos) << item << "\n" << text.substr(0, 4000);
}

// The browse dialog's item of `folder` on the server it shows, each folder on the way listed by
// expanding it; null when a part is missing.
QTreeWidgetItem* browseItem(QTreeWidget* tree, const std::filesystem::path& folder) {
  QTreeWidgetItem* at = nullptr;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == QStringLiteral("/")) at = tree->topLevelItem(i);
  for (const auto& part : folder.relative_path()) {
    if (at == nullptr) return nullptr;
    at->setExpanded(true);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < at->childCount(); ++i)
      if (at->child(i)->text(0) == QString::fromStdString(part.string())) next = at->child(i);
    at = next;
  }
  return at;
}

// The registry tool's export of a scan server's store (text, whatever its width).
std::string exportedStore(const std::filesystem::path& root, const std::filesystem::path& file) {
  vg::testing::RunOptions options;
  options.environment = {{"VIGILOR_ROOT", root.string()}};
  const auto run = vg::testing::runBuildProgram(
      "vgreg", {"export", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion", file.string()}, options);
  if (run.exitCode != 0) return "vgreg failed: " + run.out + run.err;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

// The wizard against the information server and both scan servers: a scheduled scan-now task on
// selected folders is created through Finish with "Perform task now", each server keeps its
// schedule, item and folders (read back through the information server and from each server's
// own store), the run is pushed back to the console as a working-task update; a same-name
// modify then changes the schedule on both and keeps the folders.
TEST_F(TasksOnTwoServersTest, TheWizardCreatesAndChangesATaskOnBothScanServers) {
  const std::string second = m_host->secondComputer();
  const auto folder = m_root.path() / "wizard-scan";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 3; ++i)
    filterdriver::test::writeFile(folder / ("file" + std::to_string(i) + ".txt"), "nothing to see");
  auto pushed = platform::NamedEvent::create("", platform::ResetMode::Manual);
  ASSERT_TRUE(pushed);
  m_state.receivers.taskStatusEvent = &*pushed;

  TaskEntry task;
  task.itemKinds = {common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW};
  task.schedule.bScheduled = 1;
  task.targets = {testing::serverRecord(m_computer), testing::serverRecord(second)};
  {
    CWZSequence wizard(task, false, &m_state);
    wizard.next();
    ASSERT_EQ(wizard.currentPage()->objectName(), QStringLiteral("11154"));
    control<QComboBox>(wizard.currentPage(), 1148)->setCurrentIndex(2);  // daily
    control<QLineEdit>(wizard.currentPage(), 1151)->setText("3");
    control<QLineEdit>(wizard.currentPage(), 1153)->setText("30");
    wizard.next();
    QWidget* target = wizard.currentPage();
    control<QRadioButton>(target, 1010)->click();
    int listed = 0;
    testing::whenDialog("214", [&](QDialog* dialog) {
      auto* tree = control<QTreeWidget>(dialog, 1254);
      for (int server = 0; server < 2; ++server) {
        QTreeWidgetItem* item = browseItem(tree, folder);
        if (item == nullptr) break;
        item->setCheckState(0, Qt::Checked);
        ++listed;
        if (server == 0) control<QPushButton>(dialog, 5)->click();  // the second server
      }
      control<QPushButton>(dialog, IDOK)->click();
    });
    control<QPushButton>(target, 1011)->click();
    ASSERT_EQ(listed, 2) << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
    for (int i = 0; i < 5; ++i) wizard.next();
    ASSERT_EQ(wizard.currentPage()->objectName(), QStringLiteral("124"));
    control<QLineEdit>(wizard.currentPage(), 1082)->setText("Wizard");
    control<QLineEdit>(wizard.currentPage(), 1083)->setText("admin");
    control<QCheckBox>(wizard.currentPage(), 1086)->setChecked(true);
    wizard.finish();
    ASSERT_EQ(wizard.result(), CWZSequence::kFinished)
        << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  }
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // The run the wizard started reaches the console as a working-task update (0x800A).
  EXPECT_TRUE(processUntil([&] { return platform::waitOne(*pushed, 0) == platform::kWaitObject0; }, 120000))
      << "no working-task update was pushed" << testing::InfoHubScanHost::traceTail();
  const structTaskHeader header = task.header;
  EXPECT_TRUE(processUntil([&] { return !runsOn(header, m_computer) && !runsOn(header, second); }, 120000))
      << serverState(header);

  // What each server keeps: the information server's targets, each server's schedule and
  // folders (asked of that server), and the item in each server's own store.
  const auto readBack = [&](WORD hour) {
    std::vector<std::string> targets;
    for (const auto& t : getTaskTargets(nullptr, header)) targets.emplace_back(t.szServerName);
    std::sort(targets.begin(), targets.end());
    std::vector<std::string> expected{m_computer, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
    for (const std::string& name : {m_computer, second}) {
      structTaskScheduleInfo schedule{};
      ASSERT_TRUE(getTaskScheduleOn(nullptr, header, testing::serverRecord(name), schedule)) << name;
      EXPECT_EQ(schedule.bScheduled, 1u) << name;
      EXPECT_EQ(schedule.wFrequency, 1) << name;
      EXPECT_EQ(schedule.wHour, hour) << name;
      EXPECT_EQ(schedule.wMinute, 30) << name;
    }
    TaskEntry stored = task;
    const StoredTask read = readStoredTask(nullptr, stored);
    EXPECT_TRUE(read.items.contains(common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW));
    ASSERT_EQ(read.folders.size(), 2u);
    for (const auto& folders : read.folders) {
      ASSERT_EQ(folders.size(), 1u);
      EXPECT_EQ(platform::fieldText(std::span<const char16_t>(folders[0].wszFolder)),
                platform::toUtf16(folder.string()));
    }
    int n = 0;
    for (const auto& root : {m_root.path(), m_root.path() / "second"}) {
      const std::string text = exportedStore(root, m_root.path() / ("store-" + std::to_string(n++) + ".reg"));
      EXPECT_NE(text.find("\\Task\\Wizard\\T_2]"), std::string::npos) << root << "\n" << text.substr(0, 4000);
    }
  };
  readBack(3);

  // The same name changed: the stored schedule and folders come back into the pages; a new hour
  // goes to both servers.
  {
    CWZSequence wizard(task, true, &m_state);
    wizard.next();
    EXPECT_EQ(control<QLineEdit>(wizard.currentPage(), 1151)->text(), QStringLiteral("3"));
    control<QLineEdit>(wizard.currentPage(), 1151)->setText("5");
    for (int i = 0; i < 6; ++i) wizard.next();
    ASSERT_EQ(wizard.currentPage()->objectName(), QStringLiteral("124"));
    EXPECT_EQ(control<QLineEdit>(wizard.currentPage(), 1082)->text(), QStringLiteral("Wizard"));
    wizard.finish();
    ASSERT_EQ(wizard.result(), CWZSequence::kFinished)
        << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  }
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  readBack(5);
  m_state.receivers.taskStatusEvent = nullptr;
}

}  // namespace
}  // namespace vg::console

// The existing-tasks view against the information server program and the scan service on one
// temporary host: a task created at the information server for the scan server is listed,
// performed, its row follows the scan server's states (also as the scan server reports them),
// and the sheet shows its target's status.
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/frame/panes.h"
#include "console/tasks/existing_task_view.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_loader.h"
#include "console/tasks/task_rows.h"
#include "console/tasks/task_sheet.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

constexpr int kExistingTaskView = 1;

class TasksOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    m_computer = m_host->computer();
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    (void)m_state.timeZoneFirstInit()->set();
    openTree({m_computer});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }

  // A task at the information server for this host's scan server: a scan-now item over a folder
  // of a few files, not scheduled.
  structTaskHeader createTask(const std::u16string& name, const std::filesystem::path& folder) {
    structTaskHeader header{};
    (void)platform::copyToField(std::span<char16_t>(header.Name, 48), name);
    (void)platform::copyToField(std::span<char16_t>(header.Owner, 48), u"admin");
    header.OptionFlag = 1;
    const auto server = testing::serverRecord(m_computer);
    const auto serverBytes = std::as_bytes(std::span(&server, 1));
    const auto headerBytes = std::as_bytes(std::span(&header, 1));
    std::vector<std::byte> answer(56);
    EXPECT_TRUE(askTaskCommand(protocol::CMD_NEW_TASK, nullptr, 1, {serverBytes, headerBytes}, answer).ok);

    engine::STRUCT_NewTimedVirusScanDirector scan{};
    scan.structDirector.bScanAllFileTypes = 1;
    scan.structDirector.dwScanPriority = 2;
    std::vector<std::byte> list(sizeof(TaskFolderListHead) + sizeof(TaskFolderRecord));
    const TaskFolderListHead head{static_cast<DWORD>(list.size()), 1};
    std::memcpy(list.data(), &head, sizeof(head));
    TaskFolderRecord entry{};
    const std::u16string path = platform::toUtf16(folder.string());
    std::memcpy(entry.wszFolder, path.data(), path.size() * 2);
    entry.bIncludeSub = 1;
    std::memcpy(list.data() + sizeof(head), &entry, sizeof(entry));
    const TaskReply added =
        askTaskCommand(protocol::CMD_ADD_TASK_TIMED_SCANNOW_ITEM, nullptr, 1,
                       {serverBytes, headerBytes, std::as_bytes(std::span(&scan, 1)), list}, answer);
    EXPECT_TRUE(added.ok) << added.result;
    structTaskScheduleInfo schedule{};
    EXPECT_TRUE(askTaskCommand(protocol::CMD_SET_TASK_SCHEDULE, nullptr, 1,
                               {serverBytes, headerBytes, std::as_bytes(std::span(&schedule, 1))}, answer)
                    .ok);
    return header;
  }

  // What the information server says of the task now (for failure messages).
  std::string serverState(const structTaskHeader& header) {
    structTaskScheduleInfo schedule{};
    nodelink::structServerName answered{};
    const bool read = getTaskSchedule(nullptr, header, schedule, answered);
    const DWORD running =
        isTaskRunningOnServer(nullptr, header, testing::serverRecord(m_computer), {});
    return "schedule read " + std::to_string(read) + " last run " +
           std::to_string(schedule.dwLastPerformTime) + " running " + std::to_string(running);
  }

  std::string m_computer;
  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(TasksOnInfoHubTest, ATaskIsListedPerformedAndItsStateAndSheetFollowTheScanServer) {
  const auto folder = m_root.path() / "task-scan";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 5; ++i)
    filterdriver::test::writeFile(folder / ("file" + std::to_string(i) + ".txt"), "nothing to see");
  const structTaskHeader header = createTask(u"Nightly", folder);

  m_window->ShowListView(kExistingTaskView, 1);
  auto& view = *static_cast<CVGExistingTask*>(m_window->rightPane()->view(kExistingTaskView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  const int loads = view.loadsShown();
  (void)m_state.events.hTaskRefreshEvent.set();
  ASSERT_TRUE(processUntil([&] { return view.loadsShown() > loads; }, 120000));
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
  int seen = view.refreshesShown();
  (void)view.loader().statusRefreshEvent().set();
  ASSERT_TRUE(processUntil(
      [&] {
        if (view.refreshesShown() == seen) return false;
        seen = view.refreshesShown();
        const TaskRow* now = view.model().rowAt(0);
        if (now != nullptr && now->schedule.dwLastPerformTime != 0 && now->state == kTaskPending)
          return true;
        (void)view.loader().statusRefreshEvent().set();
        return false;
      },
      120000))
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

}  // namespace
}  // namespace vg::console

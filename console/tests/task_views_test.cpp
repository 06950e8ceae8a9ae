// The existing-tasks view, its loader, the task sheet and the task server selection, driven by
// control id against the fake information server's task store.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/datetime/date_time.h"
#include "console/events/event_router.h"
#include "console/frame/busy_count.h"
#include "console/frame/panes.h"
#include "console/lists/report_list.h"
#include "console/tasks/existing_task_view.h"
#include "console/tasks/task_loader.h"
#include "console/tasks/task_rows.h"
#include "console/tasks/task_server_dialog.h"
#include "console/tasks/task_sheet.h"
#include "console/testing/fake_tasks.h"
#include "console/tests/scan_test_support.h"
#include "platform/core/text.h"
#include "testing/child_program.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::processUntil;

// The number picks the view in both ShowListView and rightPane()->view(). The result is cast with
// static_cast, which checks nothing, so the number must stay that of the CVGExistingTask view.
constexpr int kExistingTaskView = 1;

// The package of a pushed working-task event from a server.
std::vector<std::byte> workingTaskEvent(const char* server) {
  // A header of 28 bytes is followed by a server record of 56, and the fifth header word carries
  // the total, 84. The package starts zeroed, which terminates the name as long as it is shorter
  // than 56 characters.
  std::vector<std::byte> package(28 + 56, std::byte{0});
  const DWORD words[] = {0x87654321u, CMD_EVENT_BACK_WORKING_TASK_UPDATE, 0, 0, 28 + 56};
  std::memcpy(package.data(), words, sizeof(words));
  std::memcpy(package.data() + 28, server, std::strlen(server));
  return package;
}

class TaskViewsTest : public testing::ScanViewFixture {
 protected:
  // The order matters: TZ is set before the base fixture builds anything that may format a time,
  // and the task store comes last because it is built on the base fixture's m_fake.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    ScanViewFixture::SetUp();
    m_tasks = std::make_unique<testing::FakeTaskStore>(*m_fake);
  }
  // The window goes first, so that the view and its loader end while the server and the task store
  // still exist. The modify dialogs are static and would otherwise carry over into the next test.
  // The store is released after the base fixture has finished.
  void TearDown() override {
    m_window.reset();
    CVGExistingTask::setModifyDialogs({});
    ScanViewFixture::TearDown();
    m_tasks.reset();
  }

  // The view shown, its loader started; the tree has read its servers unless `zonesKnown` is
  // false.
  CVGExistingTask& openView(const std::vector<std::string>& servers, bool zonesKnown = true) {
    // Setting this event beforehand keeps the first load from waiting for the servers' time zones.
    // Passing false leaves the event unset for the test that examines that wait.
    if (zonesKnown) (void)m_state.timeZoneFirstInit()->set();
    openWithServers(servers);
    m_window->ShowListView(kExistingTaskView, 1);
    auto* view = static_cast<CVGExistingTask*>(m_window->rightPane()->view(kExistingTaskView));
    // An EXPECT is used because the ASSERT macros return without a value and so do not compile in
    // a function that returns a reference.
    EXPECT_TRUE(processUntil([&] { return view->isVisible(); }));
    return *view;
  }
  void load(CVGExistingTask& view) {
    // The counter is read before the event is set, so a load that finishes at once is still
    // noticed. A failing ASSERT leaves this helper only, and the calling test goes on.
    const int before = view.loadsShown();
    (void)m_state.events.hTaskRefreshEvent.set();
    ASSERT_TRUE(processUntil([&] { return view.loadsShown() > before; }));
  }
  void refresh(CVGExistingTask& view) {
    const int before = view.refreshesShown();
    (void)view.loader().statusRefreshEvent().set();
    ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > before; }));
  }
  // Sorting, loading and removing all move rows, so tests look a row up by name each time instead
  // of keeping its number. An unknown name gives -1, which the removal tests use to show that a
  // row has gone.
  static int rowOf(CVGExistingTask& view, const std::string& name) {
    for (int row = 0; row < view.model().rowCount(); ++row)
      if (taskText(view.model().rowAt(row)->header.Name) == name) return row;
    return -1;
  }
  static QString cell(CVGExistingTask& view, const std::string& name, int column) {
    // rawCell returns the text with its marker, such as "\nG" before "Pending", and takes the task
    // column constants. model().index() counts by displayed position instead, which differs once a
    // column has been dragged.
    return view.model().rawCell(rowOf(view, name), column);
  }
  static void selectRows(CVGExistingTask& view, std::initializer_list<const char*> names) {
    auto* selection = view.list()->selectionModel();
    // Clearing first makes the named rows the whole selection. The loop then adds to it, since
    // Select without Clear keeps what is already selected.
    selection->clearSelection();
    for (const char* name : names)
      selection->select(view.model().index(rowOf(view, name), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  static bool enabled(CVGExistingTask& view, int id) {
    return testing::control<QPushButton>(&view, id)->isEnabled();
  }

  std::unique_ptr<testing::FakeTaskStore> m_tasks;
};

TEST_F(TaskViewsTest, LoadShowsEveryTaskAndCostsItsRequestsPerTask) {
  // An OptionFlag of 0 on a scheduled task leads to row image 3, checked further down.
  m_tasks->add(u"Nightly", {"S1"}, {2, 8}, /*scheduled=*/true, /*optionFlag=*/0);
  m_tasks->add(u"Weekly", {"S1", "S2"}, {1}, true);
  m_tasks->add(u"Orphan", {"S3"}, {4});
  m_tasks->add(u"Empty", {}, {4});
  m_tasks->change(u"Nightly", [](testing::FakeTask& task) {
    // The store keys its copies by the server name in lower case, so "S1" is found under "s1".
    task.copies["s1"].nextRun = 1700000000;
    task.copies["s1"].schedule.dwLastPerformTime = 1700004000;  // 23:20 UTC
  });
  m_tasks->setRunning(u"Weekly", "S1", true);
  m_tasks->setUnreachable("S3", true);
  m_tasks->setBias("S1", -19800);
  CVGExistingTask& view = openView({"S1", "S2", "S3"});
  load(view);

  ASSERT_EQ(view.model().rowCount(), 3);  // a task without targets gets no row
  EXPECT_EQ(cell(view, "Nightly", kTaskNameColumn), QStringLiteral("\rBNightly"));
  EXPECT_EQ(cell(view, "Nightly", kTaskContentsColumn), QStringLiteral("Scan Now, Purge logs"));
  EXPECT_EQ(cell(view, "Nightly", kTaskStatusColumn), QStringLiteral("\nGPending"));
  // The next run in the server's wall clock (shifted by its +5:30), the last run in the tree's
  // zone of the first target (an hour east of UTC).
  std::string next, last;
  // Two different shifts apply. The next run uses the bias set in the store for S1, so 22:13:20
  // UTC becomes 03:43:20. The last run uses the tree's zone, so 23:20 UTC becomes 00:20. Both fall
  // on the next day.
  FormatServerDateTime(1700000000, next, -19800);
  FormatServerDateTime(1700004000, last, -3600);
  EXPECT_EQ(cell(view, "Nightly", kTaskNextRunColumn), QString::fromStdString("\nB" + next));
  EXPECT_EQ(cell(view, "Nightly", kTaskLastRunColumn), QString::fromStdString(last));
  std::string unshifted;
  FormatServerDateTime(1700004000, unshifted, 0);
  // Shows that the tree's zone really changes the text. Were the two equal, the check of the last
  // run above would also pass with no shift at all.
  EXPECT_NE(last, unshifted);
  EXPECT_EQ(cell(view, "Weekly", kTaskStatusColumn), QString::fromLatin1(kSeeDetail));
  // Its servers have no next run: none, whatever their zone.
  EXPECT_EQ(cell(view, "Weekly", kTaskNextRunColumn), QStringLiteral("---"));
  EXPECT_EQ(cell(view, "Weekly", kTaskTargetsColumn), QStringLiteral("S1, S2"));
  EXPECT_EQ(cell(view, "Orphan", kTaskStatusColumn), QStringLiteral("Not available"));
  EXPECT_EQ(taskRowImage(*view.model().rowAt(rowOf(view, "Nightly"))), 3);
  // The cell of a task with two targets reads kSeeDetail, so the running state has to be read from
  // the row itself.
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Weekly"))->state, kTaskRunning);
  EXPECT_EQ(taskRowImage(*view.model().rowAt(rowOf(view, "Orphan"))), 4);

  // Per task: two for the targets, one per item kind plus one, one for the schedule, the
  // running check, and a next run per target tried when scheduled.
  struct Cost {
    const char16_t* name;
    int itemTypes, workingChecks, nextRuns;
  };
  // Nightly has two item kinds, so its item requests are 2 + 1 = 3, while Weekly and Orphan with
  // one kind need 2. Weekly has two targets but asks for a next run once, and Orphan is not
  // scheduled and never asks.
  for (const Cost& cost : {Cost{u"Nightly", 3, 1, 1}, Cost{u"Weekly", 2, 1, 1}, Cost{u"Orphan", 2, 0, 0}}) {
    SCOPED_TRACE(platform::toUtf8(cost.name));
    EXPECT_EQ(m_tasks->requestsFor(cost.name, CMD_GET_TASK_APPLY_SERVER_LIST_NUMBERS), 1);
    EXPECT_EQ(m_tasks->requestsFor(cost.name, CMD_GET_TASK_APPLY_SERVER_LIST), 1);
    EXPECT_EQ(m_tasks->requestsFor(cost.name, CMD_GET_TASK_ITEM_TYPE), cost.itemTypes);
    EXPECT_EQ(m_tasks->requestsFor(cost.name, CMD_GET_TASK_SCHEDULE), 1);
    EXPECT_EQ(m_tasks->requestsFor(cost.name, CMD_GET_TASK_NextPerformTime), cost.nextRuns);
  }
  // This count covers all tasks together: one check each for Nightly and Weekly and none for
  // Orphan, whose server cannot be reached.
  EXPECT_EQ(m_fake->requestCount(CMD_GET_TOTAL_WORKING_TASK_NUMBER), 2);
  EXPECT_EQ(m_fake->requestCount(CMD_GET_WORKING_TASK_LIST), 2);  // only S1 runs one

  // The loader used a connection of its own.
  EXPECT_TRUE(view.loader().connected());

  // Sorting twice on a column reverses it.
  view.sortByPosition(0);
  EXPECT_EQ(taskText(view.model().rowAt(0)->header.Name), "Nightly");
  view.sortByPosition(0);
  EXPECT_EQ(taskText(view.model().rowAt(0)->header.Name), "Weekly");
  (void)testing::saveScreenshot(m_window.get(), "existing-tasks");

  // The task name dragged to position 2 (as the header's drag ends): the rows follow their
  // captions.
  auto* list = qobject_cast<CListCtrlSL*>(view.list());
  ASSERT_NE(list, nullptr);
  // The spy records signals from its construction on, so it has to exist before the column is
  // moved. wait() needs the signal to arrive while it is running, which holds as long as the move
  // is announced after the call below has returned.
  QSignalSpy moved(list, &CListCtrlSL::columnMoved);
  const QString owner = view.model().index(0, 1).data().toString();
  // Position 2 is the gap in front of the third column. Once column 0 is taken out it lands at
  // index 1, and the owner column slides to index 0. The first row is Weekly because of the
  // reversed sort above.
  list->dragHeader()->m_pfnMoveColumn(0, 2);
  ASSERT_TRUE(moved.wait(60000));
  EXPECT_EQ(view.model().order()[1], 0);
  EXPECT_EQ(view.model().index(0, 0).data().toString(), owner);
  EXPECT_EQ(view.model().index(0, 1).data().toString(), "Weekly");
  (void)testing::saveScreenshot(m_window.get(), "existing-tasks-after-column-drag");
}

TEST_F(TaskViewsTest, ButtonsFollowTheSelectionAndTheTree) {
  m_tasks->add(u"Idle", {"S1"}, {2});
  m_tasks->add(u"Busy", {"S2"}, {2});
  m_tasks->add(u"Away", {"S3"}, {2});
  m_tasks->setRunning(u"Busy", "S2", true);
  m_tasks->setUnreachable("S3", true);
  CVGExistingTask& view = openView({"S1", "S2", "S3"});
  load(view);
  struct Case {
    std::initializer_list<const char*> rows;
    bool perform, stop, remove, view;
  };
  // Idle and Busy together enable both Perform and Stop, since one selected row that fits is
  // enough. Remove is refused as soon as a running row is among them, and View needs a single row.
  const Case cases[] = {{{"Idle"}, true, false, true, true},
                        {{"Busy"}, false, true, false, true},
                        {{"Away"}, false, false, true, false},
                        {{"Idle", "Busy"}, true, true, false, false}};
  for (const Case& each : cases) {
    selectRows(view, each.rows);
    EXPECT_EQ(enabled(view, CVGExistingTask::kPerform), each.perform);
    EXPECT_EQ(enabled(view, CVGExistingTask::kStop), each.stop);
    EXPECT_EQ(enabled(view, CVGExistingTask::kRemove), each.remove);
    EXPECT_EQ(enabled(view, CVGExistingTask::kView), each.view);
    // Without the task dialogs Modify stays greyed.
    EXPECT_FALSE(enabled(view, CVGExistingTask::kModify));
  }

  // The tree's selection marks the rows of its servers.
  select({"S2"});
  // The tree's selection replaces the one left by the last case, Idle and Busy, so a single row
  // remains: the task whose target is S2.
  view.RefreshView();
  const auto selected = view.list()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), rowOf(view, "Busy"));
}

TEST_F(TaskViewsTest, PerformNamesTheTargetsThatFailedUnderAnAnswerOfSuccess) {
  m_tasks->add(u"Both", {"S1", "S2"}, {2});
  CVGExistingTask& view = openView({"S1", "S2"});
  load(view);
  // The server is cut off after the load, so the row still counts as pending and Perform stays
  // enabled. The failure then comes back in the reply's entry for S2.
  m_tasks->setUnreachable("S2", true);
  selectRows(view, {"Both"});
  testing::control<QPushButton>(&view, CVGExistingTask::kPerform)->click();
  // The size is asserted before front() is used, because front() on an empty list is undefined.
  // The click returns after the message has been shown, so no waiting is needed.
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().startsWith(
      QStringLiteral("Error: Failed to perform a task [Both]:\nS2 (")))
      << m_prompts.texts().front().toStdString();
  // S1 is running although S2 failed: one failed target does not undo the others.
  EXPECT_EQ(m_tasks->snapshot(u"Both")->copies["s1"].running, 2u);

  // The pushed working-task event makes the row follow.
  m_tasks->setUnreachable("S2", false);
  m_state.bConsoleRunning = 1;
  EventRouter router(m_state, m_bus);
  const std::vector<std::byte> package = workingTaskEvent("S1");
  const int before = view.refreshesShown();
  (void)router.route(package, static_cast<int>(package.size()), m_fake->address());
  ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > before; }));
  // One running target is enough to make the whole row running. The cell still reads kSeeDetail,
  // because there are two targets.
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Both"))->state, kTaskRunning);
  EXPECT_EQ(cell(view, "Both", kTaskStatusColumn), QString::fromLatin1(kSeeDetail));
}

TEST_F(TaskViewsTest, StopAsksAndRefreshesTheStates) {
  m_tasks->add(u"One", {"S1"}, {2});
  m_tasks->add(u"Two", {"S1", "S2"}, {2});
  m_tasks->add(u"Three", {"S2"}, {2});
  for (const char16_t* name : {u"One", u"Two", u"Three"}) m_tasks->setRunning(name, "S1", true);
  m_tasks->setRunning(u"Three", "S2", true);
  CVGExistingTask& view = openView({"S1", "S2"});
  load(view);
  ASSERT_EQ(view.model().rowAt(rowOf(view, "Three"))->state, kTaskRunning);

  // One selected: a question box; No stops nothing.
  selectRows(view, {"One"});
  m_prompts.answer(IDNO);
  int refreshed = view.refreshesShown();
  testing::control<QPushButton>(&view, CVGExistingTask::kStop)->click();
  // The view refreshes its states even after No, so the refresh is awaited first and the absence
  // of a stop request is checked after it.
  ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > refreshed; }));
  EXPECT_EQ(m_fake->requestCount(CMD_STOP_WORKING_TASK), 0);
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("Do you really want to stop task [One]?"));

  // Three selected: "No" skips only that task, "Yes to All" stops the rest without asking.
  // "Two" is not running on S2: that is no failure.
  selectRows(view, {"One", "Two", "Three"});
  // Two answers serve three tasks: No for One, then "Yes to All" at Two, which also covers Three
  // without a dialog.
  const std::vector<int> answers{IDNO, IDOK};
  auto answered = std::make_shared<int>(0);
  // The handler serves one dialog and arms itself again after its click, as long as answers are
  // left. It refers to itself by reference, so it has to live until the click on Stop below has
  // returned. The shared counter tells afterwards how many dialogs appeared.
  std::function<void(QDialog*)> drive = [&, answered](QDialog* dialog) {
    if (*answered == 0) (void)testing::saveScreenshot(dialog, "task-stop-confirmation");
    const int answer = answers[static_cast<std::size_t>((*answered)++)];
    testing::control<QPushButton>(dialog, answer)->click();
    if (*answered < static_cast<int>(answers.size())) testing::whenDialog("11185", drive);
  };
  testing::whenDialog("11185", drive);
  const int before = view.refreshesShown();
  const auto shownBefore = m_prompts.texts().size();
  testing::control<QPushButton>(&view, CVGExistingTask::kStop)->click();
  EXPECT_EQ(*answered, 2);
  // An unchanged number of message boxes shows that Two, which runs on S1 and not on S2, was
  // stopped without an error being reported.
  EXPECT_EQ(m_prompts.texts().size(), shownBefore);
  ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > before; }));
  EXPECT_EQ(view.model().rowAt(rowOf(view, "One"))->state, kTaskRunning);
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Two"))->state, kTaskPending);
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Three"))->state, kTaskPending);

  // A target that cannot stop it is named.
  m_tasks->setRunning(u"One", "S1", true);
  // The server is cut off while the row still shows running, so Stop stays enabled and the request
  // itself fails. No answer is set for the question here, and the stop goes ahead.
  m_tasks->setUnreachable("S1", true);
  selectRows(view, {"One"});
  testing::control<QPushButton>(&view, CVGExistingTask::kStop)->click();
  EXPECT_EQ(m_prompts.texts().back(),
            QStringLiteral("Error: Failed to stop the operating task [One] running on the "
                           "following server(s):\nS1"));
}

TEST_F(TaskViewsTest, RemoveKeepsRunningTasksAndFallsBackToForgettingTheTargets) {
  m_tasks->add(u"Old", {"S1", "S2"}, {8});
  m_tasks->add(u"Live", {"S1"}, {2});
  m_tasks->add(u"Spare", {"S2"}, {2});
  m_tasks->setRunning(u"Live", "S1", true);
  CVGExistingTask& view = openView({"S1", "S2"});
  load(view);

  // The delete fails: Yes removes the targets at the information server and the row.
  // With a running task among them the button is greyed; the Delete key still removes the others.
  m_tasks->failNext(CMD_DELETE_TASK, 0x20120100);
  selectRows(view, {"Old", "Live"});
  EXPECT_FALSE(enabled(view, CVGExistingTask::kRemove));
  // The handler has to be armed before the key press, because the dialog is modal and the key
  // press returns only after it has closed.
  testing::whenDialog("11185", [](QDialog* dialog) {
    testing::control<QPushButton>(dialog, IDOK)->click();  // yes to all
  });
  QTest::keyClick(view.list(), Qt::Key_Delete);
  const QStringList texts = m_prompts.texts();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Warning: An error occurred while deleting the task [Old].")));
  EXPECT_EQ(texts[1], QStringLiteral("Warning. You cannot delete a task when it is running."));
  // Old has two targets and each is removed with a request of its own. The task itself stays in
  // the store with an empty target list, and a task without targets gets no row on a load.
  EXPECT_EQ(m_fake->requestCount(CMD_DELETE_TASK_APPLY_SERVER), 2);
  EXPECT_EQ(rowOf(view, "Old"), -1);
  EXPECT_NE(rowOf(view, "Live"), -1);
  EXPECT_TRUE(m_tasks->snapshot(u"Old")->targets.empty());

  // One selected: a plain question, and the task goes from the store.
  selectRows(view, {"Spare"});
  testing::control<QPushButton>(&view, CVGExistingTask::kRemove)->click();
  EXPECT_EQ(m_prompts.texts().last(), QStringLiteral("Do you really want to delete the task [Spare]?"));
  EXPECT_EQ(rowOf(view, "Spare"), -1);
  EXPECT_FALSE(m_tasks->snapshot(u"Spare"));
}

TEST_F(TaskViewsTest, AReloadDuringALoadStartsItOverAndBusyWakeUpsAreDropped) {
  for (int i = 0; i < 4; ++i) m_tasks->add(u"T" + std::u16string(1, static_cast<char16_t>(u'0' + i)), {"S1"}, {2});
  CVGExistingTask& view = openView({"S1"});
  // Holding the item-type replies stops the load in its middle, so the second event is certain to
  // arrive while the first load is still under way. Waiting for the first such request proves that
  // the load has got that far.
  m_fake->hold(CMD_GET_TASK_ITEM_TYPE);
  const int before = view.loadsShown();
  (void)m_state.events.hTaskRefreshEvent.set();
  ASSERT_TRUE(processUntil([&] { return m_fake->requestCount(CMD_GET_TASK_ITEM_TYPE) >= 1; }));
  EXPECT_EQ(view.cursor().shape(), Qt::BusyCursor);
  (void)m_state.events.hTaskRefreshEvent.set();
  m_fake->release();
  ASSERT_TRUE(processUntil([&] { return view.loadsShown() > before; }));
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  // Exactly one restart is counted, and the four rows show that what the broken-off pass had read
  // was not added a second time.
  EXPECT_EQ(view.loader().restarts(), 1);
  EXPECT_EQ(view.model().rowCount(), 4);

  {
    BusyScope busy;
    // While a BusyScope exists a wake-up is counted as dropped and not kept for later, so nothing
    // is loaded when the scope ends.
    const int dropped = view.loader().dropped();
    (void)m_state.events.hTaskRefreshEvent.set();
    ASSERT_TRUE(processUntil([&] { return view.loader().dropped() > dropped; }));
  }
  EXPECT_EQ(view.model().rowCount(), 4);
}

TEST_F(TaskViewsTest, TheFirstLoadWaitsOnceForTheServersZones) {
  m_tasks->add(u"First", {"S1"}, {2});
  // The clock is replaced before the view opens, because the loader starts with the view and would
  // otherwise wait in real time.
  platform::ManualClock& clock = useManualClock();
  CVGExistingTask& view = openView({"S1"}, /*zonesKnown=*/false);
  (void)m_state.events.hTaskRefreshEvent.set();
  // The loader waits (on the test clock) before its first row; time moves only while it does.
  ASSERT_TRUE(processUntil([&] { return view.loader().waitingForZones(); }));
  EXPECT_EQ(view.model().rowCount(), 0);
  // The zones event is never set here, so the wait ends by time alone. The clock is advanced only
  // while the loader reports that it is waiting, since time that passes before the wait begins
  // would not shorten it.
  ASSERT_TRUE(processUntil([&] {
    if (view.loader().waitingForZones()) clock.advance(std::chrono::milliseconds(kFirstInitWaitMs));
    return view.loadsShown() == 1;
  }));
  EXPECT_EQ(view.model().rowCount(), 1);
  // The next load does not wait again.
  load(view);
  EXPECT_EQ(view.model().rowCount(), 1);
  EXPECT_EQ(m_state.bFirstTaskLoad.load(), 0);
}

TEST_F(TaskViewsTest, ASeparateInformationServerProcessByControlId) {
  const std::string address = testing::privateLoopbackAddress();
  const auto portFile = m_root.path() / "fake-is.port";
  vg::testing::ChildProgram fake(
      "console_fake_is",
      {"--address", address, "--port-file", portFile.string(), "--server", "S1", "--server", "S2",
       "--server", "S3", "--task", "Backup:S1+S2:2+8", "--task", "Purge:S2:8", "--running",
       "Purge:S2"});
  ASSERT_TRUE(fake.started());
  unsigned port = 0;
  // The child picks its port and writes it to the file. The file may not exist or may still be
  // empty at first, which reads as 0, so the loop goes on until a real number appears. The next
  // step waits until the port accepts connections.
  ASSERT_TRUE(fake.waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000));
  ASSERT_TRUE(fake.waitForTcpAddress(address, static_cast<std::uint16_t>(port)));
  connectTo(address, port);
  (void)m_state.timeZoneFirstInit()->set();
  openTree({"S1", "S2", "S3"});
  m_window->ShowListView(kExistingTaskView, 1);
  auto& view = *static_cast<CVGExistingTask*>(m_window->rightPane()->view(kExistingTaskView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  load(view);
  ASSERT_EQ(view.model().rowCount(), 2);
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Purge"))->state, kTaskRunning);

  // Perform, then the pushed event turns the row to Running.
  selectRows(view, {"Backup"});
  testing::control<QPushButton>(&view, CVGExistingTask::kPerform)->click();
  // Perform reports failed targets in a message box, so an empty list means that both S1 and S2
  // started the task.
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(QLatin1Char('|')).toStdString();
  m_state.bConsoleRunning = 1;
  EventRouter router(m_state, m_bus);
  const std::vector<std::byte> package = workingTaskEvent("S1");
  int before = view.refreshesShown();
  (void)router.route(package, static_cast<int>(package.size()), address);
  ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > before; }));
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Backup"))->state, kTaskRunning);
  (void)testing::saveScreenshot(m_window.get(), "existing-tasks-process");

  // Stop it: the question box, then the state refresh shows it pending again.
  selectRows(view, {"Backup"});
  before = view.refreshesShown();
  testing::control<QPushButton>(&view, CVGExistingTask::kStop)->click();
  ASSERT_TRUE(processUntil([&] { return view.refreshesShown() > before; }));
  EXPECT_EQ(view.model().rowAt(rowOf(view, "Backup"))->state, kTaskPending);

  // Change its servers: S1 out, S3 in; the task reloads with the new targets.
  TaskModifyDialogs dialogs;
  dialogs.chooseModify = [](QWidget*, bool) {
    return std::optional<TaskModifyDialogs::Choice>(TaskModifyDialogs::Choice{true, false});
  };
  CVGExistingTask::setModifyDialogs(dialogs);
  // The row is selected again after the dialogs are installed, so that the buttons are worked out
  // with them in place. Without the dialogs Modify stays greyed.
  selectRows(view, {"Backup"});
  ASSERT_TRUE(enabled(view, CVGExistingTask::kModify));
  testing::whenDialog("11161", [](QDialog* dialog) {
    auto* existing = testing::control<QListWidget>(dialog, CVGSelTaskServer::kExisting);
    auto* selected = testing::control<QListWidget>(dialog, CVGSelTaskServer::kSelected);
    existing->findItems(QStringLiteral("S3"), Qt::MatchExactly).front()->setSelected(true);
    testing::control<QPushButton>(dialog, CVGSelTaskServer::kAdd)->click();
    selected->findItems(QStringLiteral("S1"), Qt::MatchExactly).front()->setSelected(true);
    testing::control<QPushButton>(dialog, CVGSelTaskServer::kRemove)->click();
    (void)testing::saveScreenshot(dialog, "task-server-selection");
    testing::control<QPushButton>(dialog, CVGSelTaskServer::kApply)->click();
  });
  before = view.loadsShown();
  testing::control<QPushButton>(&view, CVGExistingTask::kModify)->click();
  ASSERT_TRUE(processUntil([&] { return view.loadsShown() > before; }));
  // Only the stop question was asked.
  EXPECT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(QLatin1Char('|')).toStdString();
  // The remaining target keeps its place and the added one goes to the end, so S1, S2 becomes S2,
  // S3.
  EXPECT_EQ(cell(view, "Backup", kTaskTargetsColumn), QStringLiteral("S2, S3"));

  // Remove both (the running one stays, with the warning).
  selectRows(view, {"Backup", "Purge"});
  testing::whenDialog("11185", [](QDialog* dialog) {
    // One Yes is enough, because only Backup is asked about. Purge is running, so it is skipped
    // and leads to the warning.
    testing::control<QPushButton>(dialog, IDYES)->click();
  });
  QTest::keyClick(view.list(), Qt::Key_Delete);
  EXPECT_EQ(m_prompts.texts().last(), QStringLiteral("Warning. You cannot delete a task when it is running."));
  EXPECT_EQ(rowOf(view, "Backup"), -1);
  // The row disappears from the view at once, so a fresh load is needed to show that the server
  // has dropped Backup as well. The row that remains is Purge.
  load(view);
  EXPECT_EQ(view.model().rowCount(), 1);
}

TEST_F(TaskViewsTest, ServerSelectionCopiesItemsAndScheduleAndDropsServers) {
  m_tasks->add(u"Copy", {"S1", "S2"}, {1, 2, 4, 8, 16, 32, 64}, true);
  m_tasks->add(u"Clash", {"S3"}, {2});  // S3 holds a task of the same name below
  CVGExistingTask& view = openView({"S1", "S2", "S3", "S4"});
  load(view);
  // S3 already has "Copy" (the console removes and adds it again); S2 cannot be reached for its
  // removal: No keeps it a target at the information server.
  m_tasks->change(u"Copy", [](testing::FakeTask& task) { task.copies["s3"] = {}; });
  m_tasks->setUnreachable("S2", true);
  m_prompts.answer(IDNO);
  TaskEntry entry = *view.model().rowAt(rowOf(view, "Copy"));
  std::vector<nodelink::structServerName> all;
  for (const char* name : {"S1", "S2", "S3", "S4"}) all.push_back(testing::serverRecord(name));
  CVGSelTaskServer dialog(entry, all);
  auto* existing = testing::control<QListWidget>(&dialog, CVGSelTaskServer::kExisting);
  auto* selected = testing::control<QListWidget>(&dialog, CVGSelTaskServer::kSelected);
  // The left list holds the known servers that are not yet targets: S1 to S4 without S1 and S2
  // leaves two.
  ASSERT_EQ(existing->count(), 2);
  EXPECT_FALSE(testing::control<QPushButton>(&dialog, CVGSelTaskServer::kAdd)->isEnabled());
  existing->item(0)->setSelected(true);
  existing->item(1)->setSelected(true);
  testing::control<QPushButton>(&dialog, CVGSelTaskServer::kAdd)->click();  // S3 and S4, in order
  // The right list now reads S1, S2, S3, S4, so index 1 is S2. With S2 taken out, S3 moves up to
  // index 1.
  selected->item(1)->setSelected(true);
  testing::control<QPushButton>(&dialog, CVGSelTaskServer::kRemove)->click();  // S2
  ASSERT_EQ(selected->count(), 3);
  EXPECT_EQ(selected->item(1)->text(), QStringLiteral("S3"));
  EXPECT_EQ(selected->item(2)->text(), QStringLiteral("S4"));
  dialog.onApply();

  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().startsWith(
      QStringLiteral("Error: Failed to remove task setting from the server [S2].")));
  ASSERT_EQ(dialog.targets().size(), 3u);
  const auto stored = m_tasks->snapshot(u"Copy");
  for (const char* server : {"s3", "s4"}) {
    SCOPED_TRACE(server);
    const auto& copy = stored->copies.at(server);
    EXPECT_EQ(copy.items.size(), 7u);
    EXPECT_EQ(copy.schedule.bScheduled, 1u);
    // The scan-now item over selected folders arrives with the new server's own folders.
    const auto& scan = copy.items.at(2);
    // The fixed scan record of 1692 bytes is followed by an 8-byte list header and 528 bytes for
    // each folder. The second DWORD of that header, at 1692 + 4, is the folder count.
    ASSERT_GE(scan.size(), 1692u + 8u + 528u);
    DWORD folders = 0;
    std::memcpy(&folders, scan.data() + 1692 + 4, sizeof(folders));
    EXPECT_EQ(folders, 1u);
  }
  // S2 stays a target at the information server (No), but leaves the dialog's list.
  EXPECT_EQ(stored->copies.count("s2"), 1u);
  EXPECT_EQ(m_tasks->requestsFor(u"Copy", CMD_REMOVE_TASK_APPLY_SERVER), 2);  // S3 re-added, S2
  // Three adds for two new servers: S3 is tried, removed and added again, and S4 is added once.
  EXPECT_EQ(m_tasks->requestsFor(u"Copy", CMD_ADD_TASK_APPLY_SERVER), 3);
}

TEST_F(TaskViewsTest, TheSheetShowsTargetsItemsAndLiveStatus) {
  m_tasks->add(u"Full", {"S1", "S2"}, {1, 2, 4, 8, 16, 32, 64}, true);
  m_tasks->change(u"Full", [](testing::FakeTask& task) {
    // Scan-now over selected folders: S1 has one without its subfolders.
    std::vector<std::byte> list(8 + 528);
    // The list header holds the length of the whole list, 8 + 528 = 536, and then the number of
    // folders, 1.
    const DWORD head[] = {8 + 528, 1};
    std::memcpy(list.data(), head, sizeof(head));
    const std::u16string path = u"C:\\Data";
    std::memcpy(list.data() + 8, path.data(), path.size() * 2);
    task.copies["s1"].folders = list;
    const DWORD on = 1;
    // Switches the real-time scan on. With this DWORD at 0 the item shows the single row
    // "Disable", and the check for more than five attributes on page 2 would fail.
    std::memcpy(task.items[1].data() + 1612, &on, 4);
    task.copies["s2"].nextRun = 1700004000;  // 23:20 UTC
  });
  CVGExistingTask& view = openView({"S1", "S2"});
  load(view);
  const TaskEntry entry = *view.model().rowAt(0);
  CTASKView sheet(m_state, m_bus, entry);
  sheet.show();
  // Page 1 at once: the servers, S1 with its folder.
  QTreeWidget* tree = testing::control<QTreeWidget>(sheet.page1(), CTASKViewP1::kTree);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("C:\\Data\\."));
  // Pages are created when their tab is first opened, so page2() stays null until the tab changes.
  EXPECT_EQ(sheet.page2(), nullptr);
  (void)testing::saveScreenshot(&sheet, "task-sheet-targets");

  // Page 2: each icon's record is read once.
  sheet.tabs()->setCurrentIndex(1);
  ASSERT_NE(sheet.page2(), nullptr);
  EXPECT_TRUE(sheet.page2()->isVisible());
  QListWidget* icons = testing::control<QListWidget>(sheet.page2(), CTASKViewP2::kSequence);
  ASSERT_EQ(icons->count(), 8);
  for (int icon = 1; icon < 8; ++icon) sheet.page2()->ShowTaskItem(icon);
  // Icon 1 is shown a second time, yet its record is requested once in all, so the page keeps what
  // it has read.
  sheet.page2()->ShowTaskItem(1);
  EXPECT_EQ(m_tasks->requestsFor(u"Full", CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM), 1);
  EXPECT_EQ(sheet.page2()->title(), QStringLiteral("Real-time Scan setting"));
  EXPECT_GT(sheet.page2()->attributes()->topLevelItemCount(), 5);
  (void)testing::saveScreenshot(&sheet, "task-sheet-contents");

  // Page 3: a row per target; a pushed event re-reads only its target's row.
  sheet.tabs()->setCurrentIndex(2);
  CTASKViewP3* status = sheet.page3();
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  // The page registers itself as a receiver when it opens. The pushes below are addressed to that
  // endpoint, so it must exist before the first one is sent.
  EXPECT_NE(m_state.receivers.taskStatusPage.load(), kNoEndpoint);
  EXPECT_EQ(status->rowsRead(), 2);
  std::string next;
  FormatServerDateTime(1700004000, next, -3600);
  EXPECT_EQ(status->list()->topLevelItem(1)->text(3), QString::fromStdString(next));
  m_tasks->setRunning(u"Full", "S2", true);
  auto push = [&](const std::vector<std::byte>& payload) {
    (void)m_bus.send(m_state.receivers.taskStatusPage.load(),
                     Message::withView(WM_TASK_STATUS, 0, 0, payload));
  };
  std::vector<std::byte> payload(56, std::byte{0});
  // S9 is no target of this task, so the push reads nothing and the count stays at the two rows
  // read on opening.
  std::memcpy(payload.data(), "S9", 2);
  push(payload);
  EXPECT_EQ(status->rowsRead(), 2);
  push(std::vector<std::byte>(payload.begin(), payload.begin() + 40));  // short: dropped
  // All 56 bytes are 'S' with no terminator, so the name has no end inside the record and the push
  // is ignored.
  std::vector<std::byte> unterminated(56, std::byte{'S'});
  push(unterminated);
  EXPECT_EQ(status->rowsRead(), 2);
  std::memcpy(payload.data(), "S2", 2);
  push(payload);
  EXPECT_EQ(status->rowsRead(), 3);
  EXPECT_EQ(status->list()->topLevelItem(1)->text(1), QStringLiteral("Running"));
  // The row of S1 is left as it was, in line with the count going up by one and not by two.
  EXPECT_EQ(status->list()->topLevelItem(0)->text(1), QStringLiteral("Pending"));
  (void)testing::saveScreenshot(&sheet, "task-sheet-status");
}

}  // namespace
}  // namespace vg::console

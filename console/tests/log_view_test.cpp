// The log viewer, its detail and statistics dialogs and its print chooser, offscreen against the
// fake information server's logs.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <cstring>

#include "console/app/main_window.h"
#include "console/app/notice_dialog.h"
#include "console/controls/cal_edit.h"
#include "console/frame/panes.h"
#include "console/tasks/log_detail_dialog.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/log_view.h"
#include "console/tasks/print_chooser_dialog.h"
#include "console/tasks/statistics_dialog.h"
#include "console/testing/fake_log_servers.h"
#include "console/tree/server_tree_view.h"
#include "console/tests/scan_test_support.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

namespace vg::console {
namespace {

using namespace protocol;

// Runs the real main window against fake log servers and drives the viewer through its controls.
// The helpers wait on the view's count of finished reads, because a read ends some time after the
// click that started it; a test adds its events and selects servers before the first showAndRead.
class LogViewTest : public testing::ScanViewFixture {
 protected:
  // The number under which the right pane keeps the log viewer. view() casts without checking, so
  // this has to stay in step with the window's own numbering.
  static constexpr int kLogView = 8;
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_logs = std::make_unique<testing::FakeLogServers>(*m_fake);
  }
  void TearDown() override {
    // The dialogs are set on the class, not on one view, so a test's replacements would otherwise
    // carry over into the next test.
    CVGViewLog::setDialogs({});
    ScanViewFixture::TearDown();
    m_logs.reset();
  }
  CVGViewLog& view() { return *static_cast<CVGViewLog*>(m_window->rightPane()->view(kLogView)); }
  template <typename T = QWidget>
  T* ctl(int id) {
    return testing::control<T>(&view(), id);
  }
  // Shows the view (which displays at once) and waits until that read was handed over.
  void showAndRead() {
    // The count is taken before the view is shown, so a read that ends quickly is still noticed.
    // Waiting for a change in the number also keeps an earlier read from passing for this one.
    const int before = view().readsShown();
    m_window->ShowListView(kLogView, 1);
    ASSERT_TRUE(testing::processUntil([&] { return view().isVisible() && view().readsShown() > before; }));
  }
  void display() {
    const int before = view().readsShown();
    ctl<QPushButton>(CVGViewLog::kDisplay)->click();
    ASSERT_TRUE(testing::processUntil([&] { return view().readsShown() > before; }));
  }
  // A day picked in the field's drop-down calendar; the change it posts to the view is handled
  // before anything else the user does (the bus hands posts over in order: a marker posted
  // after it arrives after it).
  void pick(CCalEdit& field, QDate day) {
    field.OnButtonClicked();
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its own
    // checks.
    ASSERT_NE(field.calendar(), nullptr);
    field.OnCalendarPick(day);
    bool reached = false;
    const Endpoint marker = m_bus.registerWindow([&](const Message&) {
      reached = true;
      return LRESULT{1};
    });
    ASSERT_TRUE(m_bus.post(marker, Message(0x400, 0, 0)));
    // This is an EXPECT so that the marker is unregistered even after a timeout; its handler
    // refers to the local variable reached, which ends with this function.
    EXPECT_TRUE(testing::processUntil([&] { return reached; }));
    m_bus.unregisterWindow(marker);
  }
  QString cell(int row, int position) {
    return view().model().index(row, position).data().toString();
  }
  std::unique_ptr<testing::FakeLogServers> m_logs;
};

TEST_F(LogViewTest, DisplaysSortsAndReadsAgainForTheChosenRange) {
  openWithServers({"ALPHA", "BETA"});
  // The events are placed relative to the real clock because the calendar picks below count from
  // the current day as well.
  const DWORD now = static_cast<DWORD>(std::time(nullptr));
  m_logs->addEvent("ALPHA", now - 3600, 12, kLogCategorySystem, 100, "root", "System", "started");
  m_logs->addEvent("ALPHA", now - 60, 3, kLogCategoryVirus, 300, "zed", "Virus/Malware", "EICAR");
  m_logs->addEvent("BETA", now - 10 * 86400, 7, kLogCategoryUpdate, 200, "amy", "Update", "old");
  // BETA's newest record is read first and carries another computer name. That decides for the
  // whole server, so the older BETA row is renamed too.
  m_logs->addEvent("BETA", now - 30, 9, kLogCategoryUpdate, 200, "bob", "Update", "new",
                   "beta-old-name");
  select({"ALPHA", "BETA"});
  showAndRead();
  ASSERT_EQ(view().model().rowCount(), 4);
  // Newest first per server; BETA's first record names another computer: BETA's name is shown.
  EXPECT_EQ(cell(0, 5), "zed");
  EXPECT_EQ(cell(2, 0), "BETA");
  EXPECT_EQ(cell(3, 0), "BETA");
  EXPECT_TRUE(ctl<QPushButton>(CVGViewLog::kPrint)->isEnabled());
  // Purge works on selected rows, and nothing is selected yet.
  EXPECT_FALSE(ctl<QPushButton>(CVGViewLog::kPurge)->isEnabled());
  EXPECT_FALSE(ctl<QWidget>(CVGViewLog::kSubmit)->isVisible());

  // The event column sorts numerically, and a second click reverses it.
  view().sortByPosition(4);
  // The codes are 3, 7, 9 and 12. Compared as text, "12" would come before "3", so the first and
  // last cells tell the two orders apart.
  EXPECT_EQ(cell(0, 4), "3");
  EXPECT_EQ(cell(3, 4), "12");
  view().sortByPosition(4);
  EXPECT_EQ(cell(0, 4), "12");

  // "Selected range" over today and yesterday leaves out the ten-day-old entry; the remembered
  // sort applies to the new rows.
  ctl<QComboBox>(CVGViewLog::kRange)->setCurrentIndex(static_cast<int>(LogDateRange::Selected));
  // Picked in the fields' calendars: a From after To is refused with 109 and the field keeps
  // its text; a To before From with 108.
  auto* from = ctl<CCalEdit>(CVGViewLog::kFromDate);
  auto* to = ctl<CCalEdit>(CVGViewLog::kToDate);
  // To starts out at today. The text is kept to prove that a refused pick leaves a field
  // unchanged.
  const QString today = to->text();
  const qsizetype shown = m_prompts.texts().size();
  // Tomorrow lies after To, which is still today, so this pick is refused with one message.
  pick(*from, QDate::currentDate().addDays(1));
  ASSERT_EQ(m_prompts.texts().size(), shown + 1);
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("\"From\" date must be before \"To\" date."));
  EXPECT_EQ(from->text(), today);
  // Yesterday is accepted. It also keeps the hour-old event in range when the test runs shortly
  // after midnight.
  pick(*from, QDate::currentDate().addDays(-1));
  // Two days ago lies before the From date just set, so the opposite message appears and To stays
  // at today.
  pick(*to, QDate::currentDate().addDays(-2));
  ASSERT_EQ(m_prompts.texts().size(), shown + 2);
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("\"To\" date must be after \"From\" date."));
  pick(*to, QDate::currentDate());
  EXPECT_EQ(to->text(), today);
  EXPECT_NE(from->text(), today);
  display();
  // Of the four events only BETA's ten-day-old one, code 7, falls out of the range.
  ASSERT_EQ(view().model().rowCount(), 3);
  // The order was descending before the new read, so 12 still comes first.
  EXPECT_EQ(cell(0, 4), "12");
  EXPECT_TRUE(ctl<CCalEdit>(CVGViewLog::kFromDate)->isEnabled());
  EXPECT_TRUE(ctl<QPushButton>(CVGViewLog::kStatistics)->isEnabled());
  const LogPeriod period = view().lastQuery().period;
  // Yesterday 00:00:00 to today 23:59:59, both ends included, gives 172800 - 1 seconds.
  EXPECT_EQ(period.end - period.start, 2u * 86400 - 1) << "whole days, unless a clock change is inside";
  testing::saveScreenshot(m_window.get(), "log_viewer_sorted_selected_range");

  // Only the virus box: only that category is asked for.
  for (int id : {CVGViewLog::kSystem, CVGViewLog::kUpdate})
    ctl<QCheckBox>(id)->setChecked(false);
  display();
  LogSearchBlock sent{};
  const auto bytes = m_logs->lastRequest(CMD_FIND_LAST_EVENT_LOG);
  // The size is checked before the copy, because memcpy would otherwise read past a shorter
  // request.
  ASSERT_EQ(bytes.size(), sizeof(sent));
  std::memcpy(&sent, bytes.data(), sizeof(sent));
  EXPECT_EQ(sent.request.wCategoryMask & (kLogCategorySystem | kLogCategoryUpdate), 0);
  // Of the three entries in the range only "zed", the virus event, is left.
  EXPECT_EQ(view().model().rowCount(), 1);
}

TEST_F(LogViewTest, PurgeRemovesTheSelectedRowsAndPurgeAllEmptiesTheQuery) {
  openWithServers({"ALPHA"});
  for (DWORD i = 0; i < 3; ++i)
    m_logs->addEvent("ALPHA", 1000 + i, static_cast<WORD>(i), kLogCategorySystem, 100, "u", "System", "m");
  select({"ALPHA"});
  showAndRead();
  ASSERT_EQ(view().model().rowCount(), 3);
  // Selecting through the model index stands for a click on the middle row. The Rows flag extends
  // the selection over every column.
  view().list()->selectionModel()->select(
      view().model().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(ctl<QPushButton>(CVGViewLog::kPurge)->isEnabled());
  view().onPurge();
  // The row is gone from both the list and the server as soon as onPurge returns, so no wait for a
  // new read is needed here.
  EXPECT_EQ(view().model().rowCount(), 2);
  EXPECT_EQ(m_logs->snapshot("ALPHA").events.size(), 2u);

  // Purge All empties the list through a new read, unlike the purge of single rows, so the count
  // is noted first and awaited afterwards.
  const int before = view().readsShown();
  view().onPurgeAll();
  ASSERT_TRUE(testing::processUntil([&] { return view().readsShown() > before; }));
  EXPECT_EQ(view().model().rowCount(), 0);
  EXPECT_TRUE(m_logs->snapshot("ALPHA").events.empty());
  LogPurgeBlock sent{};
  const auto bytes = m_logs->lastRequest(CMD_PURGE_EVENT_LOG);
  ASSERT_EQ(bytes.size(), sizeof(sent));
  std::memcpy(&sent, bytes.data(), sizeof(sent));
  // This end time is the one the "All dates" period uses, so the purge reaches as far as the query
  // that filled the list.
  EXPECT_EQ(sent.dwEndTime, 0x7FFFFFFFu);
  EXPECT_EQ(sent.dwReserved, 0xFFFFFFFFu);
  // The top bit must not slip into the categories sent with a purge.
  EXPECT_EQ(sent.wCategoryMask & 0x8000, 0);
}

TEST_F(LogViewTest, ExportNamesTheMissingRowsAndDetailsStepWithWrap) {
  openWithServers({"ALPHA", "BETA"});
  m_logs->addEvent("ALPHA", 2000, 1, kLogCategorySystem, 100, "a\"b", "System", "one, \"two\"\nthree");
  m_logs->addEvent("ALPHA", 1000, 2, kLogCategorySystem, 200, "c", "System", "second");
  m_logs->addEvent("BETA", 1500, 3, kLogCategorySystem, 300, "d", "System", "beta");
  select({"ALPHA", "BETA"});
  showAndRead();
  ASSERT_EQ(view().model().rowCount(), 3);

  const std::filesystem::path file = m_root.path() / "ADMIN.CSV";
  LogViewDialogs dialogs;
  dialogs.choosePrinter = [](QWidget*, const std::vector<std::string>&, const std::string&) {
    return std::string();
  };
  // The path is captured by value because the copy handed to setDialogs is called later from
  // inside the view. The view proposes the name without an extension.
  dialogs.chooseExportFile = [file](QWidget*, const QString& name) {
    EXPECT_EQ(name, QStringLiteral("ADMIN"));
    return file;
  };
  CVGViewLog::setDialogs(dialogs);
  // The fault stays in force to the end of the test, so it also hits the detail dialog when that
  // steps to BETA's row.
  m_logs->setFault("BETA", CMD_GET_DETAIL_EVENT_LOG, 1722);
  view().onExport();
  EXPECT_EQ(view().lastReport().written, 2);
  EXPECT_EQ(view().lastReport().skipped, 1);
  ASSERT_FALSE(m_prompts.texts().isEmpty());
  // The user has to learn how many rows are missing, since the file itself does not show the gap.
  EXPECT_TRUE(m_prompts.texts().back().contains(QStringLiteral("1 log item(s)")))
      << m_prompts.texts().back().toStdString();
  // Three rows are the header and ALPHA's two events. Row 1 is the newest, whose line feed was
  // written as a single space.
  const auto read = vg::testing::runPython(
      "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
      "print(len(rows), rows[1][3], rows[1][6])\n",
      {file.string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "3 a\"b one, \"two\" three\n");

  // Details: Next on the last row wraps to the first; a failed request keeps the shown values.
  CVGLogDetailDlg details(view().model(), 1, view().servers(), &view());
  // The dialog opens on row 1, ALPHA's older event, and these values are what must remain after
  // the failed step.
  EXPECT_EQ(details.text(CVGLogDetailDlg::kUser), "c");
  details.onNext();  // row 2: BETA, whose detail fails
  EXPECT_EQ(details.row(), 2);
  EXPECT_EQ(details.text(CVGLogDetailDlg::kUser), "c");
  // From row 2, the last of three, the next step goes to row 0. The earlier failure does not block
  // moving on.
  details.onNext();
  EXPECT_EQ(details.row(), 0);
  // The dialog keeps the line break that the export turns into a space.
  EXPECT_EQ(details.text(CVGLogDetailDlg::kDescription), "one, \"two\"\nthree");
  // Stepping back from row 0 wraps the other way, to row 2.
  details.onPrevious();
  EXPECT_EQ(details.row(), 2);
  details.show();
  testing::saveScreenshot(&details, "log_detail_dialog");
}

TEST_F(LogViewTest, TheBackupCopyNoticeOnceAConsoleRunAndTheDeployLogPreset) {
  QStringList notices;
  // The runner answers every notice with OK at once, so no dialog waits for a user, and it records
  // the text in a local list.
  setNoticeRunner([&](const QString& text, bool) {
    notices << text;
    return NoticeAnswer{IDOK, false};
  });
  // Declared after the list, this guard is destroyed before it, also when an ASSERT ends the test
  // early. The runner therefore never refers to a list that is gone.
  struct Uninstall {
    ~Uninstall() { setNoticeRunner({}); }
  } uninstall;
  openWithServers({"ALPHA"});
  select({"ALPHA"});
  showAndRead();
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices[0].contains(QStringLiteral("dated backup copy"))) << notices[0].toStdString();
  // The second display is a full read again, yet the number of notices must not grow.
  showAndRead();
  EXPECT_EQ(notices.size(), 1);

  // View Deploy Log: the Update category alone over the past 7 days, for every server.
  m_window->runCommand(32846);
  // The command does part of its work through posted messages, so these have to be handled before
  // the view and its boxes are examined.
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(m_window->currentView(), kLogView);
  for (int id : {CVGViewLog::kVirus, CVGViewLog::kSpyware, CVGViewLog::kScanSummary,
                 CVGViewLog::kSystem, CVGViewLog::kAlert, CVGViewLog::kTask})
    EXPECT_FALSE(ctl<QCheckBox>(id)->isChecked()) << id;
  EXPECT_TRUE(ctl<QCheckBox>(CVGViewLog::kUpdate)->isChecked());
  EXPECT_EQ(ctl<QComboBox>(CVGViewLog::kRange)->currentIndex(), 2);
  EXPECT_EQ(view().lastQuery().categoryMask, kLogCategoryUpdate);
  // The preset selects the top node of the tree, although only ALPHA was selected before; that is
  // how the query comes to cover every server.
  EXPECT_EQ(m_window->tree()->firstSelectedNode(), m_window->tree()->treeModel().tree().top());
  EXPECT_EQ(notices.size(), 1);
}

TEST_F(LogViewTest, StatisticsDialogAndPrintChooserShowTheirContents) {
  LogStatistics merged{};
  merged.userCount = 2;
  const char* viruses[] = {"EICAR-Test-File", "Worm.Generic", "Trojan.Agent", "Macro.Melissa"};
  for (int i = 0; i < 4; ++i) {
    const std::u16string name = platform::toUtf16(viruses[i]);
    // The copy brings no terminator along. The zeroed structure supplies it, as long as a name is
    // shorter than its field; the size is doubled because each unit takes two bytes.
    std::memcpy(merged.topViruses[i].name, name.data(), name.size() * 2);
    // Counts fall from 9 to 6, so the list is already in the order in which it is shown.
    merged.topViruses[i].count = static_cast<DWORD>(9 - i);
  }
  CVGStatisticsDlg statistics(0, 0x7FFFFFFF, {"ALPHA", "BETA"}, merged);
  // A period from 0 to 0x7FFFFFFF is shown in words instead of as two dates.
  EXPECT_EQ(statistics.values()[1], "All dates");
  // The top-ten value wraps after a comma into a second row of its group.
  QTreeWidget* list = statistics.list();
  int topRows = 0;
  // The low 16 bits of an item's data are the group number, and 4 is the top-ten list; the mask
  // drops the flag that marks a group's last row. The four names with counts and separators come
  // to 70 characters, enough for two rows.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if ((list->topLevelItem(i)->data(0, Qt::UserRole).toUInt() & 0xFFFF) == 4) ++topRows;
  EXPECT_EQ(topRows, 2);
  statistics.show();
  testing::saveScreenshot(&statistics, "statistics_dialog");

  CPrintChooserDlg chooser({"logs", "office", "spare"}, "office");
  // The chooser starts on the given default, not on the first printer in the list.
  EXPECT_EQ(chooser.printer(), "office");
  chooser.show();
  testing::saveScreenshot(&chooser, "print_chooser");
}

}  // namespace
}  // namespace vg::console

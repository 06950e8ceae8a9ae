// The existing-tasks list's rules, the task sheet's attribute rows and the task replies' counts.
#include <gtest/gtest.h>

#include <cstring>

#include "console/datetime/date_time.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_item_rows.h"
#include "console/tasks/task_rows.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// The record starts zeroed and takes at most 51 bytes, so a longer name is cut and the byte at
// index 51 stays 0. The copy brings no terminator of its own.
nodelink::structServerName server(const std::string& name) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  return record;
}

// Builds a row by hand, without the loader. OptionFlag defaults to 1 and nextRunBias is not set
// here, so a test that needs a shifted next run sets it afterwards.
TaskRow row(const std::u16string& name, std::vector<std::string> targets, LONG state,
            bool scheduled = false, DWORD lastRun = 0, DWORD nextRun = 0, DWORD option = 1) {
  TaskRow entry;
  (void)platform::copyToField(std::span<char16_t>(entry.header.Name, 48), name);
  (void)platform::copyToField(std::span<char16_t>(entry.header.Owner, 48), u"admin");
  entry.header.OptionFlag = option;
  for (const auto& target : targets) entry.targets.push_back(server(target));
  entry.state = state;
  entry.schedule.bScheduled = scheduled ? 1 : 0;
  entry.schedule.dwLastPerformTime = lastRun;
  entry.nextRun = nextRun;
  entry.nextRunUtc = nextRun;
  return entry;
}

class TaskRowsTest : public ::testing::Test {
 protected:
  // TZ has to be set before RefreshTimeZone runs. It is repeated for each test because the
  // daylight-saving test changes TZ for the whole process.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    RefreshTimeZone();
  }
};

TEST_F(TaskRowsTest, CellsFollowStateAndTargetCount) {
  const DWORD last = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* what;
    TaskRow entry;
    int column;
    std::string expected;
  };
  // The state outranks the target count: two targets read kSeeDetail while running, but "Not
  // available" in state kTaskNotAvailable. A row that is not scheduled shows "---" as its next run
  // even though its time stamp is set.
  const Case cases[] = {
      {"name is bold", row(u"Nightly", {"S1"}, kTaskPending), kTaskNameColumn, "\rBNightly"},
      {"pending, one target", row(u"T", {"S1"}, kTaskPending), kTaskStatusColumn, "\nGPending"},
      {"running, one target", row(u"T", {"S1"}, kTaskRunning), kTaskStatusColumn, "\nRRunning"},
      {"two targets", row(u"T", {"S1", "S2"}, kTaskRunning), kTaskStatusColumn, kSeeDetail},
      {"not available wins", row(u"T", {"S1", "S2"}, kTaskNotAvailable), kTaskStatusColumn,
       "Not available"},
      {"never run", row(u"T", {"S1"}, kTaskPending), kTaskLastRunColumn, "---"},
      {"two targets: last run in detail", row(u"T", {"S1", "S2"}, kTaskPending, false, last),
       kTaskLastRunColumn, kSeeDetail},
      {"not available: last run shown", row(u"T", {"S1", "S2"}, kTaskNotAvailable, false, 0),
       kTaskLastRunColumn, "---"},
      {"unscheduled: no next run", row(u"T", {"S1"}, kTaskPending, false, 0, last),
       kTaskNextRunColumn, "---"},
      {"scheduled without a next run", row(u"T", {"S1"}, kTaskPending, true, 0, 0),
       kTaskNextRunColumn, "---"},
      {"targets joined", row(u"T", {"S1", "S2", "S3"}, kTaskPending), kTaskTargetsColumn,
       "S1, S2, S3"},
  };
  for (const Case& each : cases)
    EXPECT_EQ(taskCellText(each.entry, each.column, 0), each.expected) << each.what;

  // Times: the last run in the first target's zone, the next run already shifted.
  const TaskRow one = row(u"T", {"S1"}, kTaskPending, true, last, last);
  // The bias is in seconds and negative to the east: -19800 moves 22:13:20 to 03:43:20 on the next
  // day. If both texts were equal, the checks below would pass whichever zone was used, hence the
  // ASSERT_NE.
  std::string inZone, inUtc;
  FormatServerDateTime(static_cast<LONG>(last), inZone, -19800);
  FormatServerDateTime(static_cast<LONG>(last), inUtc, 0);
  ASSERT_NE(inZone, inUtc);
  EXPECT_EQ(taskCellText(one, kTaskLastRunColumn, -19800), inZone);
  // The bias argument shifts the last run alone. The next run takes its shift from the row's
  // nextRunBias, so the same -19800 leaves it in UTC here.
  EXPECT_EQ(taskCellText(one, kTaskNextRunColumn, -19800), "\nB" + inUtc);
  TaskRow east = one;
  east.nextRunBias = -19800;
  EXPECT_EQ(taskCellText(east, kTaskNextRunColumn, 0), "\nB" + inZone);
  const TaskRow two = row(u"T", {"S1", "S2"}, kTaskPending, true, last, last);
  EXPECT_TRUE(taskCellText(two, kTaskNextRunColumn, 0).ends_with(kSeeDetail));
  const TaskRow away = row(u"T", {"S1", "S2"}, kTaskNotAvailable, true, last, last);
  EXPECT_FALSE(taskCellText(away, kTaskNextRunColumn, 0).ends_with(kSeeDetail));
}

// A next run on the other side of a daylight-saving change from now is still the server's wall
// clock, whatever the console's zone.
TEST_F(TaskRowsTest, TheNextRunKeepsTheServersClockAcrossDaylightSaving) {
  const DWORD summer = 1720000000;  // 2024-07-03 09:46:40 UTC
  const DWORD winter = 1705000000;  // 2024-01-11 19:06:40 UTC
  std::string summerAtUtc, winterEast;
  FormatServerDateTime(static_cast<LONG>(summer), summerAtUtc, 0);
  FormatServerDateTime(static_cast<LONG>(winter), winterEast, -19800);
  // Berlin and New York have summer time in July and not in January, so for both zones one of the
  // two stamps lies across a change from now, whenever the test runs.
  for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
    setenv("TZ", zone, 1);
    RefreshTimeZone();
    SCOPED_TRACE(zone);
    TaskRow row1 = row(u"T", {"S1"}, kTaskPending, true, 0, summer);
    TaskRow row2 = row(u"T", {"S1"}, kTaskPending, true, 0, winter);
    row2.nextRunBias = -19800;
    EXPECT_EQ(taskCellText(row1, kTaskNextRunColumn, 0), "\nB" + summerAtUtc);
    EXPECT_EQ(taskCellText(row2, kTaskNextRunColumn, 0), "\nB" + winterEast);
  }
  EXPECT_NE(summerAtUtc.find("09"), std::string::npos) << summerAtUtc;
}

TEST_F(TaskRowsTest, LongNamesAndTargetListsAreCut) {
  // A 48-character name keeps 47 (the loader forces the 48th to 0).
  TaskRow entry = row(std::u16string(47, u'N'), {"S1"}, kTaskPending);
  // Filling all 48 places leaves no terminator, so the name must not be read as a string until
  // terminateHeader has put 0 in the last place.
  std::fill(std::begin(entry.header.Name), std::end(entry.header.Name), u'N');
  terminateHeader(entry.header);
  EXPECT_EQ(taskCellText(entry, kTaskNameColumn, 0), "\rB" + std::string(47, 'N'));

  std::vector<std::string> many;
  // Sixty names of 10 characters and 59 separators of 2 make 718 characters, more than the cell
  // holds. The three dots count towards kTargetCellChars, so the cut text has exactly that length.
  for (int i = 0; i < 60; ++i) many.push_back("SERVER-" + std::to_string(100 + i));
  const std::string cell = taskCellText(row(u"T", many, kTaskPending), kTaskTargetsColumn, 0);
  ASSERT_EQ(cell.size(), kTargetCellChars);
  EXPECT_TRUE(cell.ends_with("...")) << cell;
  EXPECT_EQ(cell.rfind("SERVER-100, SERVER-101", 0), 0u);

  // 519 characters exactly stay whole.
  std::vector<std::string> exact{std::string(51, 'A'), std::string(51, 'B')};
  std::string joined = exact[0] + ", " + exact[1];
  EXPECT_EQ(taskCellText(row(u"T", exact, kTaskPending), kTaskTargetsColumn, 0), joined);

  const DWORD all[] = {1, 2, 4, 8, 16, 32, 64};
  const std::string contents = taskContentsText(all);
  EXPECT_EQ(contents.size(), kContentsChars);
  EXPECT_EQ(contents.rfind("Real-time Scan, Scan Now, Deploy, Purge logs", 0), 0u);
  // The item kinds are single bits, so 3 is not one of them: it adds no name, yet the separator
  // after "Scan Now" stays.
  const DWORD odd[] = {2, 3};
  EXPECT_EQ(taskContentsText(odd), "Scan Now, ");
}

TEST_F(TaskRowsTest, ImagesSortAndButtons) {
  // Images 0 to 3 add 2 for a scheduled row and 1 for an OptionFlag of 0, so scheduled with flag 0
  // gives 3. A running state changes nothing, while kTaskNotAvailable gives 4 before the other two
  // count.
  EXPECT_EQ(taskRowImage(row(u"T", {"S1"}, kTaskPending, false, 0, 0, 1)), 0);
  EXPECT_EQ(taskRowImage(row(u"T", {"S1"}, kTaskPending, false, 0, 0, 0)), 1);
  EXPECT_EQ(taskRowImage(row(u"T", {"S1"}, kTaskRunning, true, 0, 0, 1)), 2);
  EXPECT_EQ(taskRowImage(row(u"T", {"S1"}, kTaskPending, true, 0, 0, 0)), 3);
  EXPECT_EQ(taskRowImage(row(u"T", {"S1"}, kTaskNotAvailable, true, 0, 0, 0)), 4);

  // The values pull in different directions, Alpha first by name and next run but last by target,
  // status and last run, so comparing the wrong column shows up.
  const TaskRow a = row(u"Alpha", {"S2"}, kTaskRunning, true, 200, 50);
  const TaskRow b = row(u"Beta", {"S1"}, kTaskPending, true, 100, 70);
  const TaskRow none = row(u"Gamma", {}, kTaskPending);
  EXPECT_LT(compareTaskRows(a, b, kTaskNameColumn), 0);
  EXPECT_GT(compareTaskRows(a, b, kTaskTargetsColumn), 0);
  EXPECT_LT(compareTaskRows(none, b, kTaskTargetsColumn), 0);
  EXPECT_GT(compareTaskRows(a, b, kTaskStatusColumn), 0);
  EXPECT_GT(compareTaskRows(a, b, kTaskLastRunColumn), 0);
  EXPECT_LT(compareTaskRows(a, b, kTaskNextRunColumn), 0);
  EXPECT_EQ(compareTaskRows(a, a, kTaskOwnerColumn), 0);

  struct Case {
    std::vector<LONG> states;
    bool perform, stop, modify, remove, view;
  };
  // Perform needs at least one pending row and Stop at least one running row. Remove needs a
  // selection without a running row. Modify takes exactly one pending row, and View exactly one
  // row that is available. A mixed pending and running selection therefore enables both Perform
  // and Stop.
  const Case cases[] = {
      {{}, false, false, false, false, false},
      {{kTaskPending}, true, false, true, true, true},
      {{kTaskRunning}, false, true, false, false, true},
      {{kTaskNotAvailable}, false, false, false, true, false},
      {{kTaskPending, kTaskPending}, true, false, false, true, false},
      {{kTaskPending, kTaskRunning}, true, true, false, false, false},
      {{kTaskNotAvailable, kTaskPending}, true, false, false, true, false},
  };
  for (const Case& each : cases) {
    std::vector<TaskRow> rows;
    for (LONG state : each.states) rows.push_back(row(u"T", {"S1"}, state));
    // The pointers are taken once rows is full, because a push_back that grows the vector would
    // move its elements and leave earlier pointers dangling.
    std::vector<const TaskRow*> selected;
    for (const TaskRow& entry : rows) selected.push_back(&entry);
    const TaskButtons buttons = taskButtons(selected);
    SCOPED_TRACE(each.states.size());
    EXPECT_EQ(buttons.perform, each.perform);
    EXPECT_EQ(buttons.stop, each.stop);
    EXPECT_EQ(buttons.modify, each.modify);
    EXPECT_EQ(buttons.remove, each.remove);
    EXPECT_EQ(buttons.view, each.view);
  }

  // A marker is a control character followed by one letter. Both are taken off the text, and a
  // text without a marker comes back whole.
  EXPECT_EQ(splitMarker("\nRRunning").colour, 'R');
  EXPECT_EQ(splitMarker("\rBName").text, "Name");
  EXPECT_EQ(splitMarker("plain").text, "plain");
}

TEST_F(TaskRowsTest, RepliesAreReadOnlyAsFarAsTheirBytes) {
  // A working-task reply claiming more records than it carries.
  std::vector<std::byte> reply(sizeof(DWORD) + 2 * sizeof(structWorkingTaskItem));
  const DWORD claimed = 1000;
  std::memcpy(reply.data(), &claimed, sizeof(claimed));
  // The result is the smallest of the claimed count, the whole records present and the caller's
  // limit: 1000, 2 and 5 give 2, and a limit of 1 gives 1. Three bytes cannot even hold the count,
  // so they give 0.
  EXPECT_EQ(usableWorkingTasks(reply, 5), 2u);
  EXPECT_EQ(usableWorkingTasks(reply, 1), 1u);
  EXPECT_EQ(usableWorkingTasks(std::span(reply).first(3), 5), 0u);

  // One byte short of three records leaves two whole ones, and the partial third is dropped. Every
  // byte is 'x', so the 0 at index 51 must have been written by targetResults.
  std::vector<std::byte> results(3 * sizeof(TaskTargetResult) - 1, std::byte{'x'});
  const auto entries = targetResults(results, 10, 5);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].szServerName[51], 0);
  EXPECT_TRUE(targetResults(results, 0, 5).empty());
}

TEST_F(TaskRowsTest, ScheduleRowsInTheRegionalClock) {
  structTaskScheduleInfo schedule{};
  EXPECT_EQ(scheduleRows(schedule, {}).size(), 1u);
  schedule.bScheduled = 1;
  schedule.wFrequency = 0;
  schedule.wMinute = 5;
  auto rows = scheduleRows(schedule, {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].second, QStringLiteral("5 minute(s) past every hour"));

  DateTimeFormat twelve{};
  twelve.b24Hour = 0;
  std::strcpy(twelve.szTimeSep, ":");
  DateTimeFormat twentyFour = twelve;
  twentyFour.b24Hour = 1;
  struct Case {
    WORD hour, minute;
    const DateTimeFormat* format;
    const char* expected;
  };
  // On the 12-hour clock both hour 0 and hour 12 show as 12, the first AM and the second PM. Hours
  // below ten keep a leading zero on both clocks.
  const Case cases[] = {{0, 5, &twelve, "12:05AM"},     {13, 30, &twelve, "01:30PM"},
                        {12, 0, &twelve, "12:00PM"},    {0, 5, &twentyFour, "00:05"},
                        {13, 30, &twentyFour, "13:30"}};
  schedule.wFrequency = 1;
  for (const Case& each : cases) {
    schedule.wHour = each.hour;
    schedule.wMinute = each.minute;
    rows = scheduleRows(schedule, *each.format);
    EXPECT_EQ(rows.back().second, QString::fromLatin1(each.expected));
  }
  schedule.wFrequency = 2;
  schedule.wWeekDay = 6;
  rows = scheduleRows(schedule, twentyFour);
  EXPECT_EQ(rows[2].second, QStringLiteral("Saturday"));
}

TEST_F(TaskRowsTest, ItemRowsReadTheirRecords) {
  std::vector<std::byte> realtime(1708);
  auto put = [](std::vector<std::byte>& record, std::size_t offset, DWORD value) {
    std::memcpy(record.data() + offset, &value, sizeof(value));
  };
  auto rows = itemRows(1, realtime);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, QStringLiteral("Disable"));
  // The DWORD at 1612 switches the scan on. While it is 0 the record yields the single row
  // "Disable", so the other settings become visible only once it is set.
  put(realtime, 1612, 1);
  put(realtime, 1616, 3);
  put(realtime, 8, 2);  // clean files
  rows = itemRows(1, realtime);
  EXPECT_EQ(rows[1].second, QStringLiteral("Incoming & Outgoing"));
  bool backup = false;
  for (const auto& [name, value] : rows) backup = backup || name == QStringLiteral("Virus Clean Backup");
  EXPECT_TRUE(backup);

  std::vector<std::byte> scan(1692);
  // The field counts seconds and is shown in whole hours: 3599 adds no such row, and 7200 / 3600
  // gives "2".
  put(scan, 1688, 3599);
  rows = itemRows(2, scan);
  EXPECT_NE(rows.back().first, QStringLiteral("The total hours this task scan perform"));
  put(scan, 1688, 7200);
  rows = itemRows(2, scan);
  EXPECT_EQ(rows.back().second, QStringLiteral("2"));

  std::vector<std::byte> log(8 + 1812);
  // 0x11 | 0x04 sets three bits but the text names two kinds, so a bit and a name do not pair one
  // to one.
  put(log, 4, 0x11 | 0x04);
  const std::u16string device = u"\\\\PRINTSRV\\Laser";
  // The text is UTF-16, so the byte count is twice the length. The row shows the device without
  // its two leading backslashes.
  std::memcpy(log.data() + 8 + 356, device.data(), device.size() * 2);
  rows = itemRows(32, log);
  EXPECT_EQ(rows[0].second, QStringLiteral("Infection,Update"));
  EXPECT_EQ(rows[1].second, QStringLiteral("All dates"));
  EXPECT_EQ(rows[2].second, QStringLiteral("PRINTSRV\\Laser"));
  // A short record reads as zeros past its end.
  EXPECT_EQ(itemRows(64, std::span<const std::byte>()).size(), 4u);

  TaskFolderRecord folder{};
  const std::u16string path = u"C:\\Data";
  std::memcpy(folder.wszFolder, path.data(), path.size() * 2);
  EXPECT_EQ(targetFolderText(folder), QStringLiteral("C:\\Data\\."));
  // "C:\Data" fills places 0 to 6, so this appends a backslash at 7, which must not be doubled in
  // the text. The ending "\." marks a folder without its subfolders, and a bare backslash one that
  // includes them.
  folder.wszFolder[7] = u'\\';
  EXPECT_EQ(targetFolderText(folder), QStringLiteral("C:\\Data\\."));
  folder.bIncludeSub = 1;
  EXPECT_EQ(targetFolderText(folder), QStringLiteral("C:\\Data\\"));
}

}  // namespace
}  // namespace vg::console

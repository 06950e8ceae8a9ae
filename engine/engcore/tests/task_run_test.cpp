// Scheduled tasks running: the scheduler on a manual clock, the runs' items and events, the
// working-task list and its stop, the log-size gate, and the library's start-up and shutdown.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/detail/outbreak_alert.h"
#include "engine/engcore/detail/scan_results.h"
#include "engine/engcore/detail/library_start.h"
#include "engine/engcore/detail/task_performer.h"
#include "engine/engcore/detail/task_scheduler.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_task.h"
#include "engine/engcore/tests/scan_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "testing/cups_server.h"

namespace vg::engine::testing {
namespace {

using common::structTaskHeader;
using common::structTaskScheduleInfo;

// Value-initialised, so fields not set here are zero. The engine calls below find a task by this
// header, and the stop test shows that name and owner match without regard to case.
structTaskHeader taskHeader(std::u16string_view name, std::u16string_view owner = u"admin") {
  structTaskHeader header{};
  platform::copyToField(std::span<char16_t>(header.Name), name);
  platform::copyToField(std::span<char16_t>(header.Owner), owner);
  return header;
}

std::string nameOf(const structTaskHeader& header) {
  return platform::toUtf8(platform::fieldText(std::span<const char16_t>(header.Name)));
}

// ---- Pure pieces

TEST(TaskPerformerPieces, UpdateOptionWord) {
  // One row per option bit, then the mixed and outside cases. 0x7F gives 0x0100 | 0x0400 | 0x0004
  // | 0x0200 | 0x1000 | 0x0800 | 0x2000 = 0x3F04, so the bits are mapped one by one and joined.
  // 0x80 has no counterpart and is dropped without an error.
  struct Case {
    DWORD option;
    WORD word;
  } cases[] = {{0, 0},          {0x01, 0x0100}, {0x02, 0x0400}, {0x04, 0x0004},
               {0x08, 0x0200},  {0x10, 0x1000}, {0x20, 0x0800}, {0x40, 0x2000},
               {0x7F, 0x3F04},  {0x80, 0}};
  for (const auto& c : cases) EXPECT_EQ(updateOptionWord(c.option), c.word) << c.option;
}

// Backslashes become slashes, but the name is not otherwise normalised: "a/../b.csv" comes back as
// written. A ".." is accepted while the path stays below its starting folder; "a/../../x.csv"
// climbs above it and is refused. "a/.." and "." name the folder itself rather than a file in it,
// so they are refused too, as is a drive letter even without a slash after it.
TEST(TaskPerformerPieces, FileNamesFromConsolesStayInTheHomeFolder) {
  struct Case {
    std::u16string_view name;
    std::optional<std::u16string> relative;
  } cases[] = {
      {u"report.csv", u"report.csv"},
      {u"logs\\week.csv", u"logs/week.csv"},
      {u"a/../b.csv", u"a/../b.csv"},
      {u"./x.csv", u"./x.csv"},
      {u"", std::nullopt},
      {u"/etc/passwd", std::nullopt},
      {u"\\\\server\\share\\x.csv", std::nullopt},
      {u"C:\\x.csv", std::nullopt},
      {u"c:x.csv", std::nullopt},
      {u"../x.csv", std::nullopt},
      {u"a/../../x.csv", std::nullopt},
      {u"a\\..\\..\\x.csv", std::nullopt},
      {u"a/..", std::nullopt},
      {u".", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(homeRelativeName(c.name), c.relative) << platform::toUtf8(c.name);
}

TEST(TaskPerformerPieces, TimeStampReplacesTheExtension) {
  std::tm local{};
  // The tm fields count years from 1900 and months from 0, so tm_mon 2 is March and prints as
  // "03".
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 9;
  local.tm_hour = 7;
  local.tm_min = 5;
  local.tm_sec = 3;
  EXPECT_EQ(timeStampedName(u"/home/log.CSV", local), u"/home/log20260309070503.CSV");
  // The dot here belongs to the folder "a.b", not to the file, so nothing is cut off and the stamp
  // goes at the end. In the next case just the last extension goes: "x.y.z" keeps "x.y".
  EXPECT_EQ(timeStampedName(u"/home/a.b/log", local), u"/home/a.b/log20260309070503.CSV");
  EXPECT_EQ(timeStampedName(u"/home/x.y.z", local), u"/home/x.y20260309070503.CSV");
}

TEST(TaskPerformerPieces, LogSizeLimitDoesNotWrap) {
  EXPECT_EQ(logSizeLimitBytes(10), 10u * 1048576u);
  // 4096 MiB is exactly 2^32 bytes, which would be 0 in 32 bits. A limit of 0 would make even the
  // smallest log look too large, so the product has to be formed in 64 bits. The largest input,
  // 0xFFFFFFFF shifted by 20, still fits.
  EXPECT_EQ(logSizeLimitBytes(4096), std::uint64_t{1} << 32);
  EXPECT_EQ(logSizeLimitBytes(0xFFFFFFFF), std::uint64_t{0xFFFFFFFF} << 20);
}

TEST(TaskPerformerPieces, StatisticRowsAndTheirFile) {
  common::structOutputTaskRunStatisticInfo item{};
  // The field is taken by reference so that it stays an array with its own length. Passed by value
  // it would decay to a pointer, and the span could not know where the field ends.
  auto put = [](auto& field, std::u16string_view text) {
    platform::copyToField(std::span<char16_t>(field), text);
  };
  put(item.AttributeNameString, u"Item");
  put(item.ReportValueString, u"Value");
  put(item.ServerString, u"Server");
  put(item.PeriodString, u"Period");
  put(item.AllDatesString, u"All dates");
  put(item.NumberOfInfectedUsersString, u"Users");
  put(item.NumberOfInfectedFilesString, u"Files");
  put(item.Top10VirusName, u"Top viruses");
  put(item.Top10InfectedUserName, u"Top users");
  put(item.NumberOfNonCleanableViruses, u"Not cleanable");
  put(item.NumberOfNonCleanableInfectedFiles, u"Files not cleanable");
  // Entries of topViruses and topUsers that are not filled in stay zero. The expected text ends
  // after "Worm(1)" and "root(6)", so such entries are left out instead of printing as "(0)".
  LogStatistics statistics{};
  statistics.userCount = 2;
  statistics.fileCount = 3;
  statistics.virusCount = 9;
  put(statistics.topViruses[0].name, u"Eicar");
  statistics.topViruses[0].count = 5;
  put(statistics.topViruses[1].name, u"Worm");
  statistics.topViruses[1].count = 1;
  put(statistics.topUsers[0].name, u"root");
  statistics.topUsers[0].count = 6;
  statistics.virusCountClZero = 1;
  statistics.fileCountClZero = 4;
  // dwFromDaysAgo is still 0 here, so the period row shows the "All dates" text and the two times
  // passed in do not appear in the output.
  const auto rows = statisticRows(item, statistics, u"host1", 0, 1000);
  EXPECT_EQ(statisticCsv(rows),
            "\"Item\",\"Value\"\r\n\"Server\",\"host1\"\r\n\"Period\",\"All dates\"\r\n"
            "\"Users\",\"2\"\r\n\"Files\",\"3\"\r\n\"Top viruses\",\"Eicar(5), Worm(1)\"\r\n"
            "\"Top users\",\"root(6)\"\r\n\"Not cleanable\",\"1\"\r\n"
            "\"Files not cleanable\",\"4\"\r\n");
  // With a day count set, the period row shows a span of two dates instead. Row 0 is the heading
  // and row 1 the server, so the period is row 2. The check covers just the separator, not the
  // dates on either side of it.
  item.dwFromDaysAgo = 7;
  const auto dated = statisticRows(item, statistics, u"host1", 0, 86400);
  EXPECT_NE(dated[2].second.find(u" --- "), std::u16string::npos);
}

// ---- Runs with recording neighbours

struct LoggedEvent {
  DWORD id = 0;
  // The first text of the record. In the runs below it holds the task's name for the started
  // event.
  std::string name;
  // The second text of the record. For a failed item it carries the error code in hex, for example
  // "0x26".
  std::string text2;
  BOOL toEventLog = 0;
};

// What the engine handed its neighbours.
class Recorder {
 public:
  // The neighbour callbacks capture nothing, so they reach the recorder through this one instance.
  // It outlives a single test, which is why the fixture clears it in SetUp.
  static Recorder& instance() {
    static Recorder recorder;
    return recorder;
  }
  // Resets the export flags as well as the lists. A release left over from an earlier test would
  // otherwise let the next export pass straight through.
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_exportEntered = false;
    m_exportReleased = false;
    m_purges.clear();
  }
  void add(LoggedEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }
  // Returns a copy, so the caller can walk it while runs go on logging.
  std::vector<LoggedEvent> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<DWORD> ids() {
    std::vector<DWORD> ids;
    // Goes through events(), which takes the lock itself. Locking here as well would deadlock,
    // because std::mutex is not recursive.
    for (const auto& e : events()) ids.push_back(e.id);
    return ids;
  }
  // Waits (hang guard: 20 s real time) until `count` events of `id` were logged.
  std::vector<LoggedEvent> waitFor(DWORD id, std::size_t count) {
    std::unique_lock lock(m_mutex);
    // A timeout is not reported: the events found so far are returned, so the caller has to check
    // the size. With a count of 0 the condition holds at once and nothing is waited for.
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return countOf(id) >= count; });
    std::vector<LoggedEvent> found;
    for (const auto& e : m_events)
      if (e.id == id) found.push_back(e);
    return found;
  }
  // The export blocks until released, so a run stays in its item.
  DWORD blockingExport() {
    std::unique_lock lock(m_mutex);
    // Tells waitForExport() that the run has reached its item. The wait below gives up the mutex,
    // so events can still be recorded and releaseExport() can get in.
    m_exportEntered = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_exportReleased; });
    // Returned after a release and after a timeout alike, so the export item fails in either case.
    // The code is 38, which the failure event shows as "0x26".
    return err::kHandleEof;
  }
  bool waitForExport() {
    std::unique_lock lock(m_mutex);
    // The flag is tested before sleeping, so an export that began earlier is noticed too. False
    // means that the 20 seconds ran out.
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_exportEntered; });
  }
  void releaseExport() {
    std::lock_guard lock(m_mutex);
    // The flag stays set until clear(), so a release that comes before the export is not lost and
    // a second one does no harm.
    m_exportReleased = true;
    m_changed.notify_all();
  }
  void addPurge(std::int64_t to, WORD categories) {
    std::lock_guard lock(m_mutex);
    m_purges.emplace_back(to, categories);
  }
  std::vector<std::pair<std::int64_t, WORD>> purges() {
    std::lock_guard lock(m_mutex);
    return m_purges;
  }

 private:
  // The caller must hold m_mutex. It is called from the condition in waitFor(), which runs with
  // the lock taken, so locking here would deadlock.
  std::size_t countOf(DWORD id) const {
    return std::count_if(m_events.begin(), m_events.end(), [&](const auto& e) { return e.id == id; });
  }
  // Guards the lists and both export flags.
  std::mutex m_mutex;
  // Shared by waits for events, for the export's entry and for its release. That is why it is
  // signalled with notify_all and each waiter tests its own condition.
  std::condition_variable m_changed;
  std::vector<LoggedEvent> m_events;
  bool m_exportEntered = false;
  bool m_exportReleased = false;
  // The end time and the category word of each purge, in call order.
  std::vector<std::pair<std::int64_t, WORD>> m_purges;
};

// Replaces three calls and leaves the others as NeighbourCalls sets them up by default. Tests that
// need more add to the returned copy before installing it.
NeighbourCalls recordingNeighbours() {
  NeighbourCalls calls;
  calls.addEventRecord = [](DWORD id, const void*, const char16_t* t1, const char16_t* t2,
                            const char16_t*, const char16_t*, BOOL toEventLog) -> DWORD {
    // Either text may be null, and a null is recorded as an empty string.
    Recorder::instance().add({id, t1 ? platform::toUtf8(t1) : "", t2 ? platform::toUtf8(t2) : "",
                              toEventLog});
    return 0;
  };
  calls.exportLogFile = [](char16_t*, std::int64_t, std::int64_t, WORD, WORD, DWORD) -> DWORD {
    return Recorder::instance().blockingExport();
  };
  calls.deleteAllRecord = [](std::int64_t, std::int64_t to, WORD, WORD categories, WORD) {
    Recorder::instance().addPurge(to, categories);
  };
  return calls;
}

// A scan-now item over one folder and its subfolders, infections only logged.
void addScanNowItem(const structTaskHeader& header, const std::filesystem::path& folder) {
  // Starts from the current manual scan settings, so what is not overridden below is whatever the
  // engine has stored. A failed ASSERT in a void helper like this leaves just the helper; the
  // calling test goes on.
  STRUCT_NewVirusScanDirectorEx record{};
  ASSERT_TRUE(ENG_GetManualScanConfigInfo(&record));
  record.bScanAllLocalVolume = 0;
  record.bScanAllFileTypes = 1;
  record.structActionInfo.dwActionForFile = kScanActionPass;
  // The list is a header followed by a varying number of folder items, so it is laid out in a byte
  // buffer of the length for one item. The vector zeroes the bytes first, and dwTotalLength must
  // agree with the buffer's size.
  std::vector<BYTE> bytes(targetFolderListLength(1));
  auto* list = reinterpret_cast<structTargetFolderList*>(bytes.data());
  list->dwTotalLength = static_cast<DWORD>(bytes.size());
  list->dwTotalTargetFolderItems = 1;
  platform::copyToField(std::span<char16_t>(list->items[0].wszFolder), folder.u16string());
  list->items[0].bIncludeSub = 1;
  ASSERT_TRUE(ENG_AddTaskScanNowItem(&header, &record, list)) << std::hex << lastError();
}

class TaskRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Recorder::instance().clear();
    setNeighbourCalls(recordingNeighbours());
    setServiceProgramFolder(m_home);
    // The alert settings are the alert library's; nothing is sent.
    AlertCalls alerts;
    alerts.getNotifyConfig = &GetNotifyConfig;
    alerts.getAllNotifyConfig = &GetAllNotifyConfig;
    alerts.getNotifyMessageConfig = &NTF_GetNotifyMessageConfig;
    alerts.getNotifyCategory = &NTF_GetNotifyCategory;
    alerts.getNotifyChannel = &NTF_GetNotifyChannel;
    setAlertCalls(alerts);
  }
  void TearDown() override {
    // The order matters. A run held in the export is let go first, then the scheduler is stopped
    // so that it starts nothing new, and then the runs are waited for. Not until then are the
    // launcher and the other calls that a run may use taken away.
    Recorder::instance().releaseExport();
    (void)taskDeinitial();
    EXPECT_TRUE(waitForTaskRuns(std::chrono::seconds(20)));
    setPatternUpdateLauncher({});
    setServiceProgramFolder(std::nullopt);
    // Covers a test that left early, between a successful start and its own stop. The unloading
    // flag is put back afterwards so that the next test does not begin with it set.
    if (realTimeScanInitialised()) ENG_LibraryStop();
    setLibraryUnloading(false);
    setAlertCalls({});
    EngineTest::TearDown();
  }
  void newTask(const structTaskHeader& header, const structTaskScheduleInfo* schedule = nullptr) {
    ASSERT_TRUE(ENG_NewTask(&header)) << std::hex << lastError();
    if (schedule) {
      // ENG_SetTaskSchedule takes a pointer to non-const data, so it gets a copy and the caller's
      // schedule can serve several tasks. The result is dropped here; a test that depends on it
      // has to check the outcome itself.
      structTaskScheduleInfo copy = *schedule;
      (void)ENG_SetTaskSchedule(&header, &copy);
    }
  }
  void addExport(const structTaskHeader& header, std::u16string_view file) {
    // The second value is the category mask; 0xFFFF has every category bit set.
    common::TaskLogRange range{0, 0xFFFF};
    const std::u16string name(file);
    ASSERT_TRUE(ENG_AddTaskExportLogItem(&header, &range, name.c_str())) << std::hex << lastError();
  }
  void runByHand(const structTaskHeader& header) {
    ASSERT_TRUE(ENG_PerformTask(&header));
    // Waits until no run is left, so the caller can read events and captured data without racing
    // the run's thread.
    ASSERT_TRUE(waitForTaskRuns(std::chrono::seconds(30)));
  }
  // Installs a manual clock that stays until TearDown has stopped the scheduler: its thread may
  // still be waiting on the clock when a test body ends, early or not.
  platform::ManualClock& useManualClock(platform::WallTime start) {
    // The clock has to exist before it is installed, and the scheduler must be started after this
    // call so that it works out its times from the manual clock.
    m_clock.emplace(start);
    m_useClock.emplace(*m_clock);
    return *m_clock;
  }

 private:
  // Declared before m_useClock, so it is destroyed after it: the clock is taken out of use before
  // the object itself goes away.
  std::optional<platform::ManualClock> m_clock;
  std::optional<platform::ScopedClock> m_useClock;
};

// The clock at 09:58:00 local time on a fixed day: an hourly task at minute 0 is due in 120 s.
platform::WallTime localTime(int hour, int minute) {
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 2;
  day.tm_mday = 2;
  day.tm_hour = hour;
  day.tm_min = minute;
  // Lets mktime decide whether daylight saving time applies on that day, so the hour given is the
  // hour on the local wall clock.
  day.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&day));
}

// The fields left at zero carry no last run time, so the first due time follows from the clock and
// the minute alone.
structTaskScheduleInfo hourlyAtMinute(WORD minute) {
  structTaskScheduleInfo schedule{};
  schedule.bScheduled = 1;
  schedule.wFrequency = common::ZQ41_FREQUENCY_HOURLY;
  schedule.wMinute = minute;
  return schedule;
}

// Advances the clock and returns once the scheduler waits again with a deadline ahead.
void advanceAndSettle(platform::ManualClock& clock, std::chrono::seconds by) {
  clock.advance(by);
  const auto seen = clock.looks();
  ASSERT_TRUE(clock.waitForLooks(seen + 1, std::chrono::seconds(60)));
}

// Both tasks are due at 10:00. The clock goes from 9:58 to 9:59, where nothing may start, and then
// to 10:00, where both must. A scheduler that started just the task it reports as next would lose
// the second.
TEST_F(TaskRunTest, TwoTasksDueInTheSameSecondBothStart) {
  platform::ManualClock& clock = useManualClock(localTime(9, 58));
  const auto first = taskHeader(u"First");
  const auto second = taskHeader(u"Second");
  const auto schedule = hourlyAtMinute(0);
  newTask(first, &schedule);
  newTask(second, &schedule);
  structTaskHeader next{};
  EXPECT_FALSE(ENG_GetNextScheduleTaskHeader(&next)) << "no scheduler yet";

  ASSERT_TRUE(taskInitial());
  EXPECT_FALSE(taskInitial()) << "one scheduler";
  // The scheduler works on its own thread. Waiting for its first look at the clock makes sure it
  // has picked a next task before the test asks for it.
  ASSERT_TRUE(clock.waitForLooks(1, std::chrono::seconds(60)));
  ASSERT_TRUE(ENG_GetNextScheduleTaskHeader(&next));
  EXPECT_EQ(nameOf(next), "First") << "ties keep the list order";
  // A schedule written now reaches a running scheduler.
  structTaskScheduleInfo same = schedule;
  EXPECT_TRUE(ENG_SetTaskSchedule(&second, &same)) << std::hex << lastError();
  advanceAndSettle(clock, std::chrono::seconds(60));
  EXPECT_TRUE(Recorder::instance().events().empty()) << "not due yet";
  clock.advance(std::chrono::seconds(60));

  const auto started = Recorder::instance().waitFor(kEventTaskStarted, 2);
  ASSERT_EQ(started.size(), 2u);
  // Compared as a set, because the runs may log their starts in either order.
  EXPECT_EQ((std::set<std::string>{started[0].name, started[1].name}),
            (std::set<std::string>{"First", "Second"}));
  // The stored schedules are read after both runs have ended, so no run is still busy when they
  // are checked.
  ASSERT_EQ(Recorder::instance().waitFor(kEventTaskEnded, 2).size(), 2u);
  // The last perform time is the planned one, 10:00. The next follows from it by one hour: due +
  // 3600 is 11:00.
  const DWORD due = static_cast<DWORD>(std::chrono::system_clock::to_time_t(localTime(10, 0)));
  for (const auto& header : {first, second}) {
    structTaskScheduleInfo stored{};
    ASSERT_TRUE(ENG_GetTaskSchedule(&header, &stored));
    EXPECT_EQ(stored.dwLastPerformTime, due) << nameOf(header);
    EXPECT_EQ(ENG_GetTaskNextPerformTime(&header), due + 3600) << nameOf(header);
  }
  EXPECT_TRUE(taskDeinitial());
  EXPECT_FALSE(ENG_GetNextScheduleTaskHeader(&next));
  // A second stop finds no scheduler and says so, just as a second start is refused above.
  EXPECT_FALSE(taskDeinitial());
}

// The task is due at 10:00 and the clock jumps from 9:55 to 10:05. That makes the start five
// minutes late, beyond the three that are allowed, so no event may appear.
TEST_F(TaskRunTest, AStartMoreThanThreeMinutesLateIsDropped) {
  platform::ManualClock& clock = useManualClock(localTime(9, 55));
  const auto late = taskHeader(u"Late");
  const auto schedule = hourlyAtMinute(0);
  newTask(late, &schedule);
  // A far task keeps the scheduler on its minute tick after the drop.
  structTaskScheduleInfo daily{};
  daily.bScheduled = 1;
  daily.wFrequency = common::ZQ41_FREQUENCY_DAILY;
  daily.wHour = 21;
  newTask(taskHeader(u"Evening"), &daily);
  ASSERT_TRUE(taskInitial());
  ASSERT_TRUE(clock.waitForLooks(1, std::chrono::seconds(60)));
  // Read before the jump, so that the check below can show that the dropped start left this value
  // unchanged.
  const DWORD due = ENG_GetTaskNextPerformTime(&late);
  // The machine slept through the start: ten minutes pass in one step.
  advanceAndSettle(clock, std::chrono::minutes(10));
  EXPECT_TRUE(Recorder::instance().events().empty());
  EXPECT_EQ(ENG_GetTaskNextPerformTime(&late), due) << "the missed time stays until recomputed";
  structTaskHeader next{};
  ASSERT_TRUE(ENG_GetNextScheduleTaskHeader(&next));
  // The dropped task is no longer offered as next, although its own next time still reads 10:00.
  EXPECT_EQ(nameOf(next), "Evening");
}

// The export is added first and blocks in the recorder, which holds the run inside item one. The
// stop is asked for there, so the scan, item two, must not begin once the export returns.
TEST_F(TaskRunTest, WorkingListAndAStopBetweenItems) {
  const auto task = taskHeader(u"Nightly");
  newTask(task);
  addExport(task, u"nightly.csv");
  addScanNowItem(task, m_root.path());
  const platform::SyncHandle* event = ENG_GetTaskEventHandle();
  ASSERT_NE(event, nullptr);
  // The handle belongs to the engine and is the same on every call, so a caller may keep it.
  EXPECT_EQ(ENG_GetTaskEventHandle(), event);

  DWORD count = 0;
  ASSERT_TRUE(ENG_GetWorkingTaskList(nullptr, &count)) << "capacity 0 and nothing running";
  EXPECT_EQ(count, 0u);
  // Stopping reports two different errors: this one when no task is running at all, and
  // kErrorTaskFailed further down when a task is running but not the one named.
  EXPECT_FALSE(ENG_StopWorkingTask(&task));
  EXPECT_EQ(lastError(), kErrorTaskMissing);

  ASSERT_TRUE(ENG_PerformTask(&task));
  ASSERT_TRUE(Recorder::instance().waitForExport());
  ASSERT_TRUE(ENG_GetTotalWorkingTaskNumber(&count));
  EXPECT_EQ(count, 1u);
  count = 0;
  // The count goes in as capacity and comes out as the number of entries filled in. On failure it
  // is 0 and not the size needed, so a caller asks ENG_GetTotalWorkingTaskNumber for that.
  EXPECT_FALSE(ENG_GetWorkingTaskList(nullptr, &count)) << "a running task does not fit";
  EXPECT_EQ(count, 0u);
  structWorkingTaskItem items[2]{};
  count = 2;
  ASSERT_TRUE(ENG_GetWorkingTaskList(items, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(items[0].dwStartTime, 0u) << "started by hand";
  EXPECT_EQ(nameOf(items[0].header), "Nightly");
  EXPECT_EQ(items[0].dwCurrentItemType, common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG);
  EXPECT_EQ(items[0].hScan, 0u);

  const auto other = taskHeader(u"Other");
  EXPECT_FALSE(ENG_StopWorkingTask(&other));
  EXPECT_EQ(lastError(), kErrorTaskFailed);
  // Differs from the stored "Nightly" and "admin" in case alone, and still finds the running task.
  const auto shouting = taskHeader(u"NIGHTLY", u"ADMIN");
  ASSERT_TRUE(ENG_StopWorkingTask(&shouting));
  count = 1;
  ASSERT_TRUE(ENG_GetWorkingTaskList(items, &count));
  // The entry stays in the list while the export is still blocked, but its item type drops to 0 as
  // soon as the stop is asked for.
  EXPECT_EQ(items[0].dwCurrentItemType, 0u) << "stop asked";
  Recorder::instance().releaseExport();
  ASSERT_TRUE(waitForTaskRuns(std::chrono::seconds(20)));

  // The export's failure carries the keeper's code; the scan never started.
  const auto ids = Recorder::instance().ids();
  // The stopped run still logs its end, and the item that was under way still logs its result. An
  // event from the scan would show up as a further id here.
  EXPECT_EQ(ids, (std::vector<DWORD>{kEventTaskStarted, 0xC0060138, kEventTaskEnded}));
  EXPECT_EQ(Recorder::instance().events()[1].text2, "0x26");
  ASSERT_TRUE(ENG_GetTotalWorkingTaskNumber(&count));
  EXPECT_EQ(count, 0u);
  structTaskHeader last{};
  ASSERT_TRUE(ENG_GetTaskLastPerformHeader(&last));
  EXPECT_EQ(nameOf(last), "Nightly");
}

TEST_F(TaskRunTest, PatternUpdateHandsTheOptionsOnAndLogsAFailedLaunch) {
  const auto task = taskHeader(u"Update");
  newTask(task);
  common::TaskUpdateItem item{};
  item.dwUpdateOption = 0x01 | 0x08;
  ASSERT_TRUE(ENG_AddTaskVirusPatternUpdateItem(&task, &item));
  std::vector<PatternUpdateRequest> requests;
  DWORD result = 0;
  // Captures by reference, so changing `result` later alters what the next launch returns. The
  // vector has no lock; it is read after runByHand() has waited for the run to finish.
  setPatternUpdateLauncher([&](const PatternUpdateRequest& request) {
    requests.push_back(request);
    return result;
  });
  runByHand(task);
  ASSERT_EQ(requests.size(), 1u);
  // 0x01 maps to 0x0100 and 0x08 to 0x0200, together 0x0300. The request carries the mapped word,
  // not the item's own option bits.
  EXPECT_EQ(requests[0].options, 0x0300);
  EXPECT_EQ(requests[0].spywarePattern, getSpyVersion());
  EXPECT_EQ(requests[0].cleanupEngine32, 0u) << "not asked for";
  auto succeeded = Recorder::instance().waitFor(0x40060133, 1);
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0].toEventLog, 0) << "a successful update stays out of the event log";

  // 112 is 0x70, the text expected in the failure event. Unlike a success, a failed update is
  // marked for the event log.
  result = 112;
  runByHand(task);
  const auto failed = Recorder::instance().waitFor(0xC0060134, 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text2, "0x70");
  EXPECT_EQ(failed[0].toEventLog, 1);
}

TEST_F(TaskRunTest, PurgeTaskRunsOnlyOnceTheLogIsLarge) {
  const auto task = taskHeader(u"Trim");
  newTask(task);
  common::TaskLogRange range{30, 0x0003};
  ASSERT_TRUE(ENG_AddTaskPurgeLogItem(&task, &range));
  // Names the task that is subject to the size check. It is written as "trim" while the task is
  // "Trim", so this match ignores case as well.
  ASSERT_TRUE(platform::ini::writeString(m_home / "VGNSOPT.DAT", "OPTION", "TaskPurgeLogCheckSize",
                                         "trim"));
  std::filesystem::create_directories(m_home / "VglrLog");
  {
    std::ofstream table(m_home / "VglrLog" / "VglrLog.dbf", std::ios::binary);
    // Exactly 1 MiB, so the file sits right on the limit in the last case below.
    table << std::string(1 << 20, 'x');
  }
  platform::RegistryKey key;
  ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key), 0);

  // A limit of 0 keeps the task from running, and 2 is more than the log holds. 4096 would wrap to
  // 0 bytes in 32 bits and let the task run by mistake. With 1 the size equals the limit, which is
  // enough to run.
  struct Case {
    DWORD maxDbSizeMb;
    bool runs;
  } cases[] = {{0, false}, {2, false}, {4096, false}, {1, true}};
  for (const auto& c : cases) {
    // Empties the purge list too, so the single purge checked after the loop comes from the last
    // case. The cases before it are covered by their empty event lists.
    Recorder::instance().clear();
    ASSERT_TRUE(key.setDword(u"MaxDbSize", c.maxDbSizeMb));
    runByHand(task);
    EXPECT_EQ(!Recorder::instance().events().empty(), c.runs) << c.maxDbSizeMb;
  }
  const auto purges = Recorder::instance().purges();
  ASSERT_EQ(purges.size(), 1u);
  // The item asked for 0x0003, yet the log keeper is handed 0xFF03: the high byte is filled in for
  // this task.
  EXPECT_EQ(purges[0].second, 0xFF03) << "the purge-check task takes every category";
  EXPECT_EQ(Recorder::instance().ids(),
            (std::vector<DWORD>{kEventTaskStarted, 0x40060135, kEventTaskEnded}));
}

// ---- Start-up and shutdown

TEST_F(TaskRunTest, WithoutTheDriverTheEngineDoesNotStart) {
  // Taking the fixture's server away leaves the start without a driver to reach.
  m_server.reset();
  EXPECT_NE(ENG_LibraryStart(), 0u);
  structTaskHeader next{};
  EXPECT_FALSE(ENG_GetNextScheduleTaskHeader(&next)) << "no scheduler thread";
  EXPECT_FALSE(outbreakCountRunning());
  // A count of 0 makes this a plain look without waiting. The id is the one that the successful
  // start in the next test must log.
  EXPECT_TRUE(Recorder::instance().waitFor(0x4007004A, 0).empty());
}

TEST_F(TaskRunTest, StartAndStopRunTheBackgroundParts) {
  // This driver watches no folder: real-time scanning stays off.
  STRUCT_RealTimeConfigInfoEx settings;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&settings));
  settings.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&settings));
  // The outbreak count's template, as the installer leaves it.
  platform::RegistryKey home;
  ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyHome, &home), 0);
  auto defaults = home.createSubkey(u"Default");
  ASSERT_TRUE(defaults);
  const std::u16string message = u"Outbreak %V";
  // Stored as raw UTF-16 bytes with the terminating null: "Outbreak %V" has 11 characters, so (11
  // + 1) * 2 = 24 bytes.
  ASSERT_TRUE(defaults->key.setValue(u"OutBreakAlertMsg", platform::kRegBinary,
                                     reinterpret_cast<const BYTE*>(message.c_str()),
                                     static_cast<DWORD>((message.size() + 1) * 2)));
  ASSERT_EQ(ENG_LibraryStart(), 0u) << std::hex << lastError();
  structTaskHeader next{};
  // The test adds no task of its own. The call is used as a probe, since it fails when no
  // scheduler is running, as the check after the stop shows.
  EXPECT_TRUE(ENG_GetNextScheduleTaskHeader(&next));
  EXPECT_TRUE(outbreakCountRunning());
  EXPECT_TRUE(realTimeScanInitialised());
  ENG_LibraryStop();
  EXPECT_FALSE(ENG_GetNextScheduleTaskHeader(&next));
  EXPECT_FALSE(outbreakCountRunning());
  EXPECT_FALSE(realTimeScanInitialised());
  // Read after the stop, so the events of both the start and the stop are in the list. The two ids
  // are looked for anywhere in it, which leaves room for others in between.
  const auto ids = Recorder::instance().ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 0x4007004A), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 0x80070033), ids.end());
}

TEST_F(TaskRunTest, StartInstallsTheCleanupToolAndTheCleanupEngineStopTakesThemOut) {
  STRUCT_RealTimeConfigInfoEx settings;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&settings));
  settings.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&settings));
  ASSERT_EQ(ENG_LibraryStart(), 0u) << std::hex << lastError();
  // A copy taken while the library runs. The checks after the stop call scanHooks() again, because
  // this copy keeps its old pointers.
  const ScanHooks started = scanHooks();
  ASSERT_NE(started.launchCleanupTool, nullptr) << "manual scans would not run the cleanup tool";
  ASSERT_NE(started.genericClean, nullptr) << "the damage-cleanup engine (RPE) was not taken in";
  // The stand-in cleans nothing: it takes no detection, so the engine still logs and alerts it.
  const filterdriver::IotPatternInfo pattern{};
  EXPECT_EQ(
      started.genericClean(nullptr, &pattern, u"user", kEventVirusManual, kScanKindManual, 0, 0),
      0);
  // No cleanup tool in the home folder: nothing runs.
  EXPECT_EQ(started.launchCleanupTool(), 0u);
  ENG_LibraryStop();
  EXPECT_EQ(scanHooks().launchCleanupTool, nullptr);
  EXPECT_EQ(scanHooks().genericClean, nullptr);
}

struct SentAlert {
  std::string channel;
  std::u16string text;
};
// Global because the alert callbacks capture nothing. There is no lock: the test reads it straight
// after serviceUnloadNotification() returns and relies on the sending being done by then.
std::vector<SentAlert> g_sent;

TEST_F(TaskRunTest, UnloadAlertChannelsAndNumbers) {
  AlertCalls alerts;
  alerts.getNotifyCategory = [](DWORD* mask) -> BOOL {
    *mask = 4;
    return 1;
  };
  alerts.getNotifyMessageConfig = [](DWORD, WCHAR* text) -> BOOL {
    // The callback gets a bare pointer without a size, so 64 characters is what this test assumes
    // the caller's buffer can hold.
    platform::copyToField(std::span<char16_t>(text, 64), u"unloaded");
    return 1;
  };
  // The record is opaque here; its first DWORD is filled with the mask of channels to use. This
  // call reports success with 0, while the BOOL callbacks around it return 1.
  alerts.getNotifyConfig = [](DWORD, void* record) -> DWORD {
    *static_cast<DWORD*>(record) = 1 | 2 | 8 | 16;
    return 0;
  };
  alerts.doMessageBox = [](const notify::NotifyServerList*, const WCHAR* text) -> BOOL {
    g_sent.push_back({"box", text});
    return 1;
  };
  alerts.doPrinter = [](const notify::NotifyPrinterConfig*, const WCHAR* text) -> BOOL {
    g_sent.push_back({"printer", text});
    return 1;
  };
  alerts.doMail = [](const notify::NotifyMailConfig*, const WCHAR* text) -> BOOL {
    g_sent.push_back({"mail", text});
    return 1;
  };
  alerts.doSnmp = [](const notify::NotifySnmpConfig*, const WCHAR* text) -> BOOL {
    g_sent.push_back({"snmp", text});
    return 1;
  };
  setAlertCalls(alerts);
  auto calls = recordingNeighbours();
  // Joins the template from the alert settings and the user's name, so "unloaded" and "svc" become
  // "unloaded by svc".
  calls.serviceUnloadString = [](const WCHAR* user, const WCHAR* templateText, WCHAR* out,
                                 DWORD size, const notify::NotifyServerStamp*) -> BOOL {
    platform::copyToField(std::span<char16_t>(out, size),
                          std::u16string(templateText) + u" by " + user);
    return 1;
  };
  setNeighbourCalls(calls);

  // The UpdateTrapID option selects the number sent along: "4" when it is 0, "64" when it is 1.
  struct Case {
    const char* trapId;
    const char16_t* number;
  } cases[] = {{"0", u"4"}, {"1", u"64"}};
  for (const auto& c : cases) {
    g_sent.clear();
    ASSERT_TRUE(platform::ini::writeString(m_home / "VGNSOPT.DAT", "OPTION", "UpdateTrapID", c.trapId));
    serviceUnloadNotification(u"svc");
    const std::u16string plain = u"unloaded by svc";
    const std::u16string once = plain + u"{//##//}" + c.number;
    // An ASSERT, because the lines below index four entries. It also fixes the order: box, mail,
    // snmp, printer.
    ASSERT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(g_sent[0].channel, "box");
    EXPECT_EQ(g_sent[0].text, plain);
    EXPECT_EQ(g_sent[1].channel, "mail");
    EXPECT_EQ(g_sent[1].text, once);
    EXPECT_EQ(g_sent[2].channel, "snmp");
    // SNMP gets the number twice. With the option at 0 the text is "unloaded by
    // svc{//##//}4{//##//}4", while mail carries it once and the message box not at all.
    EXPECT_EQ(g_sent[2].text, once + u"{//##//}" + c.number);
    EXPECT_EQ(g_sent[3].channel, "printer");
    EXPECT_EQ(g_sent[3].text, plain) << "no receiver numbers on paper";
  }
}

// ---- A run with the real log keeper and a real scan

class TaskScanTest : public ScanTest {
 protected:
  void TearDown() override {
    // Runs use the log keeper and the scan channel, which the base class takes down, so they have
    // to be finished first.
    EXPECT_TRUE(waitForTaskRuns(std::chrono::seconds(30)));
    ScanTest::TearDown();
  }
};

TEST_F(TaskScanTest, ExportThenScanInTheOrderAdded) {
  openChannel();
  // Takes the calls the fixture has installed and adds just the export, so events still go to the
  // real log.
  NeighbourCalls calls = neighbourCalls();
  calls.exportLogFile = symbol<decltype(&::LM_ExportLogFile)>("LM_ExportLogFile");
  setNeighbourCalls(calls);
  const auto folder = m_root.path() / "share";
  std::filesystem::create_directories(folder);
  fd::test::writeFile(folder / "eicar.com", fd::test::eicarText());
  fd::test::writeFile(folder / "clean.txt", "clean\n");
  // Something to export before the task's own events.
  ASSERT_EQ(calls.addEventRecord(0x4006012F, nullptr, u"Earlier", nullptr, nullptr, nullptr, 0), 0u);

  const auto task = taskHeader(u"Weekly");
  ASSERT_TRUE(ENG_NewTask(&task));
  common::TaskLogRange range{0, 0xFFFF};
  // The name has no extension; the run writes "weekly.CSV".
  ASSERT_TRUE(ENG_AddTaskExportLogItem(&task, &range, u"weekly"));
  addScanNowItem(task, folder);

  ASSERT_TRUE(ENG_PerformTask(&task));
  ASSERT_TRUE(waitForTaskRuns(std::chrono::seconds(30)));

  // The run's events in order, and the scan's counts.
  std::vector<std::string> runEvents;
  for (const auto& row : logRows()) {
    // Cuts out the text between the first and second '|', which is the row's event id.
    const auto id = row.substr(row.find('|') + 1, row.find('|', row.find('|') + 1) - row.find('|') - 1);
    // The log rows hold just the low 16 bits of an id in decimal: 0x4006012D & 0xFFFF is 0x12D,
    // which is 301. The rows are walked in log order, so the list shows the order of events as
    // well.
    for (DWORD wanted : {0x4006012Du, 0x40060137u, 0x40020010u, 0x40020012u, 0x40060131u, 0x4006012Eu})
      if (id == std::to_string(wanted & 0xFFFF)) runEvents.push_back(id);
  }
  EXPECT_EQ(runEvents, (std::vector<std::string>{"301", "311", "16", "18", "305", "302"}));
  EXPECT_EQ(rowsOf(kEventVirusTask).size(), 2u) << "the infection row and its copy";

  // The export is a CSV file that Python's csv module reads, written before the scan.
  const auto exported = m_home / "weekly.CSV";
  ASSERT_TRUE(std::filesystem::exists(exported));
  // Event ids are the file's fifth column: the earlier event and the run's start, no item result.
  const auto [code, out, errors] = vg::testing::runPython(
      "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
      "print(' '.join(r[4] for r in rows[1:]))\n",
      {exported.string()});
  ASSERT_EQ(code, 0) << out << errors;
  // 311, the export's own result, must be missing: the file was written before that event was
  // logged.
  EXPECT_EQ(out, "303 301\n") << "exported after the run's start, before its items' results";
}

// Held in the infection's alert, so the scan is still running when the test stops the task.
struct AlertGate {
  // Guards both flags. The test and the scan's thread meet here: the alert sets `entered`, the
  // test sets `released`.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};
// Global because the alert callback captures nothing. It keeps its state between runs of the test,
// so the test resets it before installing the callback.
AlertGate g_alertGate;

TEST_F(TaskScanTest, AStopDuringTheScanEndsItAndNoLaterItemRuns) {
  openChannel();
  {
    std::lock_guard lock(g_alertGate.mutex);
    g_alertGate.entered = g_alertGate.released = false;
  }
  NeighbourCalls calls = neighbourCalls();
  calls.virusInfectionEvent = [](const notify::StructNotifyVirusInfectionEvent*) -> BOOL {
    std::unique_lock lock(g_alertGate.mutex);
    g_alertGate.entered = true;
    g_alertGate.changed.notify_all();
    // Holds the scan inside the alert while the lock is given up. After 20 seconds it goes on by
    // itself, so a failed test cannot hang the run.
    g_alertGate.changed.wait_for(lock, std::chrono::seconds(20), [] { return g_alertGate.released; });
    return kTrue;
  };
  setNeighbourCalls(calls);
  const auto folder = m_root.path() / "share";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 200; ++i) fd::test::writeFile(folder / ("f" + std::to_string(i) + ".txt"), "clean\n");
  // The scan blocks on this file whenever it gets to it, so the test does not depend on the order
  // in which the folder is read.
  fd::test::writeFile(folder / "a-eicar.com", fd::test::eicarText());
  const auto task = taskHeader(u"Stopped");
  ASSERT_TRUE(ENG_NewTask(&task));
  addScanNowItem(task, folder);
  common::TaskLogRange range{0, 0xFFFF};
  // Added after the scan. Its result event and its file must both be missing at the end.
  ASSERT_TRUE(ENG_AddTaskExportLogItem(&task, &range, u"later"));
  ASSERT_TRUE(ENG_PerformTask(&task));
  {
    std::unique_lock lock(g_alertGate.mutex);
    // The condition is tested under the lock, so an alert that came before this wait is not
    // missed.
    ASSERT_TRUE(g_alertGate.changed.wait_for(lock, std::chrono::seconds(20),
                                             [] { return g_alertGate.entered; }));
  }
  structWorkingTaskItem item{};
  DWORD count = 1;
  ASSERT_TRUE(ENG_GetWorkingTaskList(&item, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(item.dwCurrentItemType, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW);
  EXPECT_NE(item.hScan, 0u) << "the running scan's handle";
  // Asked for while the scan is still held in its alert. Releasing the gate first would let the
  // scan finish before the stop arrived.
  ASSERT_TRUE(ENG_StopWorkingTask(&task));
  {
    std::lock_guard lock(g_alertGate.mutex);
    g_alertGate.released = true;
    g_alertGate.changed.notify_all();
  }
  ASSERT_TRUE(waitForTaskRuns(std::chrono::seconds(30)));
  // Even a stopped scan logs its end once, and its item still logs a result.
  EXPECT_EQ(rowsOf(0x40020012).size(), 1u) << "the scan's end is logged";
  EXPECT_EQ(rowsOf(0x40060131).size(), 1u) << "the scan item's result";
  EXPECT_TRUE(rowsOf(0x40060137).empty() && rowsOf(0xC0060138).empty()) << "no item after the stop";
  EXPECT_EQ(rowsOf(kEventTaskEnded).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(m_home / "later.CSV"));
}

// The log printed and the statistics printed or written, through the alert library's list
// printing into a private cupsd's text queue.
class TaskReportTest : public TaskScanTest {
 protected:
  void SetUp() override {
    TaskScanTest::SetUp();
    ASSERT_TRUE(m_cups.started());
    // Has to come before the first print job, so that the jobs go to the private server and not to
    // one on the machine.
    m_cups.useAsLocalServer();
    NeighbourCalls calls = neighbourCalls();
    calls.findFirstEventRecord =
        symbol<decltype(&::LM_FindFirstEventRecord)>("LM_FindFirstEventRecord");
    calls.findNextEventRecord = symbol<decltype(&::LM_FindNextEventRecord)>("LM_FindNextEventRecord");
    calls.closeFindLog = symbol<decltype(&::LM_CloseFindLog)>("LM_CloseFindLog");
    calls.getStatisticsData = symbol<decltype(&::LM_GetStatisticsData)>("LM_GetStatisticsData");
    // The real printing functions, in two open/do pairs, one for lists and one for summaries; a
    // single close call serves both.
    calls.openListPrinter = &NTF_OpenListPrinterNotify;
    calls.doListPrinter = &NTF_DoListPrinterNotify;
    calls.openSummaryPrinter = &NTF_OpenListPrinterNotify4RS;
    calls.doSummaryPrinter = &NTF_DoListPrinterNotify4RS;
    calls.closeListPrinter = &NTF_DoListClosePrinterNotify;
    setNeighbourCalls(calls);
    ASSERT_EQ(calls.addEventRecord(0x4006012F, nullptr, u"Earlier", nullptr, nullptr, nullptr, 0),
              0u);
    m_computer = platform::computerName().value();
  }
  // The printer record of this computer's queue "lists".
  notify::NotifyPrinterConfig printer() {
    notify::NotifyPrinterConfig config{};
    platform::copyToField(std::span<char16_t>(config.szUserName), std::u16string_view(u"printer"));
    // The record holds the password as encrypted text, so it is encrypted into a buffer of the
    // full text size first. Building the view from c_str() then stops at the terminator and leaves
    // out the unused rest.
    std::u16string crypt(common::kWideCryptTextSize, u'\0');
    common::EncryptStringW(u"secret", crypt.data());
    platform::copyToField(std::span<char16_t>(config.szPassword), std::u16string_view(crypt.c_str()));
    // The device is written in the \\computer\queue form, which is why the computer's own name is
    // needed.
    platform::copyToField(std::span<char16_t>(config.szDeviceName),
                          platform::toUtf16("\\\\" + m_computer + "\\lists"));
    return config;
  }
  common::structOutputTaskRunStatisticInfo statistics(bool toFile) {
    common::structOutputTaskRunStatisticInfo item{};
    auto put = [](auto& field, std::u16string_view text) {
      platform::copyToField(std::span<char16_t>(field), text);
    };
    put(item.PageTitleString, u"Weekly report");
    put(item.AttributeNameString, u"Item");
    put(item.ReportValueString, u"Value");
    put(item.ServerString, u"Server");
    put(item.PeriodString, u"Period");
    put(item.AllDatesString, u"All dates");
    put(item.NumberOfInfectedFilesString, u"Infected files");
    item.bOutputToFile = toFile ? 1 : 0;
    // Set in both modes, but used as a file name when output goes to a file: "stats" is written as
    // "stats.CSV".
    put(item.wsFullPathName, u"stats");
    const auto config = printer();
    // The item keeps the printer record as a raw block, so it is copied in byte by byte and not
    // assigned.
    std::memcpy(item.structConfigurePrintJobs, &config, sizeof config);
    return item;
  }
  void runTask(std::u16string_view name, const std::function<void(const structTaskHeader&)>& add) {
    const auto task = taskHeader(name);
    ASSERT_TRUE(ENG_NewTask(&task));
    // The caller adds its items between the task's creation and its run. A failed ASSERT inside
    // the callback ends just the callback, and the task is still run.
    add(task);
    ASSERT_TRUE(ENG_PerformTask(&task));
    ASSERT_TRUE(waitForTaskRuns(std::chrono::seconds(30)));
  }

  // Initialised from m_root, which is a base class member and so already exists at this point.
  vg::testing::CupsServer m_cups{m_root.path() / "cups", {"lists"}};
  std::string m_computer;
};

TEST_F(TaskReportTest, LogListAndStatisticsArePrintedOrWritten) {
  common::PrintLogListInfo print{};
  const auto config = printer();
  std::memcpy(print.structConfigurePrintJobs, &config, sizeof config);
  notify::ListPrintLayout layout{};
  std::strcpy(layout.szTitle, "Task log");
  std::memcpy(print.ListPrintLayout, &layout, sizeof layout);
  runTask(u"Printed", [&](const structTaskHeader& task) {
    common::TaskLogRange range{0, 0xFFFF};
    ASSERT_TRUE(ENG_AddTaskPrintLogItem(&task, &range, &print));
  });
  // One line per record: its date and time, kind, user, computer and level.
  const std::string list = m_cups.waitForOutput("lists", "Information");
  // rfind with position 0 matches at the very start or not at all, so this means "begins with the
  // title".
  EXPECT_EQ(list.rfind("Task log\n", 0), 0u) << list;
  EXPECT_NE(list.find(" Task "), std::string::npos) << list;
  EXPECT_EQ(rowsOf(0x40060139).size(), 1u);

  runTask(u"Nothing to print", [&](const structTaskHeader& task) {
    common::TaskLogRange range{0, 0x4000};  // a category no record has
    ASSERT_TRUE(ENG_AddTaskPrintLogItem(&task, &range, &print));
  });
  // With no matching record the print item fails with its own event instead of printing an empty
  // list.
  EXPECT_EQ(rowsOf(0xC006013A).size(), 1u);

  runTask(u"Summary", [&](const structTaskHeader& task) {
    // The same item is used twice: here it goes to the printer, and in the last run to a file.
    auto item = statistics(false);
    ASSERT_TRUE(ENG_AddTaskRunStatisticItem(&task, &item));
  });
  const std::string summary = m_cups.waitForOutput("lists", "Weekly report");
  EXPECT_NE(summary.find("Item"), std::string::npos) << summary;
  EXPECT_NE(summary.find("All dates"), std::string::npos) << summary;
  EXPECT_NE(summary.find(m_computer), std::string::npos) << summary;

  runTask(u"Summary file", [&](const structTaskHeader& task) {
    auto item = statistics(true);
    ASSERT_TRUE(ENG_AddTaskRunStatisticItem(&task, &item));
  });
  const auto [code, out, errors] = vg::testing::runPython(
      "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline='')))\n"
      "print(len(rows), rows[1][1], rows[2][1], rows[4])\n",
      {(m_home / "stats.CSV").string()});
  // Nine rows are the heading and eight values, written even where the item has no label, as for
  // the user count. Row 4 is the infected files, after server, period and users.
  EXPECT_EQ(out, "9 " + m_computer + " All dates ['Infected files', '0']\n") << errors;
  // One success from the printed summary and one from the file; both ways of output log the same
  // id.
  EXPECT_EQ(rowsOf(0x4006013B).size(), 2u);
}

}  // namespace
}  // namespace vg::engine::testing

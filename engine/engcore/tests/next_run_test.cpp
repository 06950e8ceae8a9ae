// Next run times: a table of schedules and moments in two time zones, with the expected times
// worked out independently by Python's zoneinfo; and the schedule writer on the task store.
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engcore/detail/task_schedule.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_task.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "platform/core/clock.h"
#include "testing/run_program.h"

namespace vg::engine::testing {
namespace {

using common::structTaskScheduleInfo;

// The rule, applied with zoneinfo: the fields replace those of the reference moment's local
// time, which is read back with the reference moment's UTC offset (the C library keeps its
// daylight-saving flag); steps are fixed seconds; a monthly date rolls over month by month, each
// conversion with the offset of the time it starts from.
constexpr char kExpected[] = R"PY(
import sys, datetime
from zoneinfo import ZoneInfo
UTC = datetime.timezone.utc
M = 0xFFFFFFFF

def convert(y, m0, d, h, mi, s, offset):
    y += m0 // 12
    m0 %= 12
    dt = datetime.datetime(y, m0 + 1, 1, tzinfo=UTC) + datetime.timedelta(
        days=d - 1, hours=h, minutes=mi, seconds=s)
    return int(dt.timestamp()) - offset

def fields(t, z):
    c = datetime.datetime.fromtimestamp(t, z)
    return c, int(c.utcoffset().total_seconds())

def nxt(z, now, on, freq, wday, day, hour, minute, last, keep):
    if not on:
        return 0
    if not keep:
        signed = last - (1 << 32) if last >= (1 << 31) else last
        if signed > (now & M):
            now = signed + 1
    c, off = fields(now, z)
    if freq == 0:
        t = convert(c.year, c.month - 1, c.day, c.hour, minute, c.second, off)
        if (t & M) <= (now & M): t += 3600
    elif freq == 1:
        t = convert(c.year, c.month - 1, c.day, hour, minute, c.second, off)
        if (t & M) <= (now & M): t += 86400
    elif freq == 2:
        t = convert(c.year, c.month - 1, c.day, hour, minute, c.second, off)
        t += (wday - (c.weekday() + 1) % 7) * 86400
        if t <= now: t += 604800
    elif freq == 3:
        t = convert(c.year, c.month - 1, day, hour, minute, c.second, off)
        if t <= now:
            c, off = fields(t, z)
            t = convert(c.year, c.month, c.day, c.hour, c.minute, c.second, off)
    else:
        return 0
    return t & M

for line in sys.stdin:
    zone, when, on, freq, wday, day, hour, minute, last, keep = line.split()
    z = ZoneInfo(zone)
    now = int(datetime.datetime.fromisoformat(when).replace(tzinfo=z).timestamp())
    t = nxt(z, now, int(on), int(freq), int(wday), int(day), int(hour), int(minute),
            int(last), keep == "1")
    print(now, t, datetime.datetime.fromtimestamp(t, z).strftime("%Y-%m-%d %H:%M:%S") if t else "-")
)PY";

struct Case {
  const char* zone;
  const char* when;  // local time in the zone
  structTaskScheduleInfo schedule;
  bool keep;
  const char* expectedLocal;  // where the rule's example fixes it ("" where only zoneinfo does)
};

structTaskScheduleInfo every(WORD frequency, WORD weekDay, WORD day, WORD hour, WORD minute,
                             DWORD last = 0) {
  return {1, frequency, weekDay, day, hour, minute, 0, last};
}

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = ::getenv("TZ")) m_old = old;
    ::setenv("TZ", (std::string(":") + zone).c_str(), 1);
  }
  ~ZoneScope() {
    if (m_old) ::setenv("TZ", m_old->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> m_old;
};

TEST(NextPerformTime, AgreesWithZoneinfoAcrossMonthEndsLeapYearsAndDaylightSaving) {
  using common::ZQ41_FREQUENCY_DAILY;
  using common::ZQ41_FREQUENCY_HOURLY;
  using common::ZQ41_FREQUENCY_MONTH;
  using common::ZQ41_FREQUENCY_WEEK;
  const Case cases[] = {
      // Hourly at minute 30: the same minute counts as past; the seconds are the moment's.
      {"Europe/Berlin", "2026-05-06T10:30:00", every(ZQ41_FREQUENCY_HOURLY, 0, 0, 0, 30), false,
       "2026-05-06 11:30:00"},
      {"Europe/Berlin", "2026-05-06T10:29:59", every(ZQ41_FREQUENCY_HOURLY, 0, 0, 0, 30), false,
       "2026-05-06 10:30:59"},
      // Daily 02:30 computed at 10:15:42 runs at 02:30:42.
      {"America/New_York", "2026-06-10T10:15:42", every(ZQ41_FREQUENCY_DAILY, 0, 0, 2, 30), false,
       "2026-06-11 02:30:42"},
      // Daily at midnight on New Year's Eve.
      {"Europe/Berlin", "2026-12-31T08:00:05", every(ZQ41_FREQUENCY_DAILY, 0, 0, 0, 0), false,
       "2027-01-01 00:00:05"},
      // Daily across the spring and autumn changes: fixed steps, an hour off the wall clock.
      {"Europe/Berlin", "2026-03-28T12:00:00", every(ZQ41_FREQUENCY_DAILY, 0, 0, 10, 0), false,
       "2026-03-29 11:00:00"},
      {"Europe/Berlin", "2026-10-24T12:00:00", every(ZQ41_FREQUENCY_DAILY, 0, 0, 10, 0), false,
       "2026-10-25 09:00:00"},
      {"Europe/Berlin", "2026-03-28T12:00:00", every(ZQ41_FREQUENCY_DAILY, 0, 0, 2, 30), false,
       ""},
      {"America/New_York", "2026-03-07T12:00:00", every(ZQ41_FREQUENCY_DAILY, 0, 0, 10, 0),
       false, "2026-03-08 11:00:00"},
      {"America/New_York", "2026-10-31T12:00:00", every(ZQ41_FREQUENCY_DAILY, 0, 0, 10, 0),
       false, "2026-11-01 09:00:00"},
      // Weekly on Sunday: from a Wednesday, and from a Sunday after the set time.
      {"Europe/Berlin", "2026-05-06T09:00:00", every(ZQ41_FREQUENCY_WEEK, 0, 0, 8, 0), false,
       "2026-05-10 08:00:00"},
      {"Europe/Berlin", "2026-05-10T09:00:00", every(ZQ41_FREQUENCY_WEEK, 0, 0, 8, 0), false,
       "2026-05-17 08:00:00"},
      {"America/New_York", "2026-10-28T09:00:00", every(ZQ41_FREQUENCY_WEEK, 0, 0, 8, 0), false,
       ""},
      // Monthly on day 31: rolled over into the next month.
      {"Europe/Berlin", "2026-04-10T09:00:00", every(ZQ41_FREQUENCY_MONTH, 0, 31, 8, 0), false,
       "2026-05-01 08:00:00"},
      {"Europe/Berlin", "2027-01-31T23:59:00", every(ZQ41_FREQUENCY_MONTH, 0, 31, 8, 0), false,
       "2027-03-03 08:00:00"},
      {"America/New_York", "2028-01-31T23:59:00", every(ZQ41_FREQUENCY_MONTH, 0, 31, 8, 0),
       false, "2028-03-02 08:00:00"},
      {"America/New_York", "2026-12-31T10:00:00", every(ZQ41_FREQUENCY_MONTH, 0, 15, 8, 0),
       false, "2027-01-15 08:00:00"},
      // Monthly from winter into summer time keeps the winter flag for the conversion.
      {"Europe/Berlin", "2026-03-10T12:00:00", every(ZQ41_FREQUENCY_MONTH, 0, 5, 10, 0), false,
       ""},
      // A last run recorded a day ahead moves the reference past it, unless kept.
      {"Europe/Berlin", "2026-05-06T10:00:00",
       every(ZQ41_FREQUENCY_DAILY, 0, 0, 9, 0, 1778140800 /* 2026-05-07T08:00:00Z */), false,
       "2026-05-08 09:00:01"},
      {"Europe/Berlin", "2026-05-06T10:00:00",
       every(ZQ41_FREQUENCY_DAILY, 0, 0, 9, 0, 1778140800), true, "2026-05-07 09:00:00"},
      // Off, or an unknown frequency.
      {"Europe/Berlin", "2026-05-06T10:00:00", {0, 1, 0, 0, 9, 0, 0, 0}, false, "-"},
      {"Europe/Berlin", "2026-05-06T10:00:00", every(7, 0, 0, 9, 0), false, "-"},
  };
  std::ostringstream input;
  for (const Case& c : cases) {
    const auto& s = c.schedule;
    input << c.zone << ' ' << c.when << ' ' << s.bScheduled << ' ' << s.wFrequency << ' '
          << s.wWeekDay << ' ' << s.wDay << ' ' << s.wHour << ' ' << s.wMinute << ' '
          << s.dwLastPerformTime << ' ' << (c.keep ? 1 : 0) << '\n';
  }
  const auto run = vg::testing::runPython(kExpected, {}, {.input = input.str()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = vg::testing::outputLines(run.out);
  ASSERT_EQ(lines.size(), std::size(cases)) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    std::istringstream fields(lines[i]);
    std::int64_t now = 0;
    DWORD expected = 0;
    std::string day, time;
    fields >> now >> expected >> day >> time;
    const std::string local = day == "-" ? "-" : day + " " + time;
    ZoneScope zone(c.zone);
    EXPECT_EQ(nextPerformTime(c.schedule, c.keep, now), expected)
        << c.zone << " " << c.when << " → zoneinfo " << local;
    if (*c.expectedLocal) {
      EXPECT_EQ(local, c.expectedLocal) << c.zone << " " << c.when;
    }
  }
}

TEST(NextPerformTime, AnyScheduleWordsGiveZeroOrATime) {
  ZoneScope zone("Europe/Berlin");
  const WORD words[] = {0, 1, 3, 7, 31, 59, 60, 0x7FFF, 0xFFFF};
  for (const WORD frequency : {0, 1, 2, 3, 4, 0xFFFF}) {
    for (const WORD word : words) {
      const structTaskScheduleInfo s{1, frequency, word, word, word, word, word, word};
      (void)nextPerformTime(s, false, 1778140800);
      (void)nextPerformTime(s, true, 0x7FFFFFFF);
    }
  }
}

class TaskScheduleTest : public EngineTest {
 protected:
  // The link takes plain function pointers, so its state is static: each run starts afresh.
  void SetUp() override {
    EngineTest::SetUp();
    s_wakes = 0;
    s_running = false;
  }
  void TearDown() override {
    setTaskSchedulerLink({});
    EngineTest::TearDown();
  }
  static inline int s_wakes = 0;
  static inline bool s_running = false;
};

TEST_F(TaskScheduleTest, SchedulesAreStoredWithTheirNextTimeAndWakeARunningScheduler) {
  common::structTaskHeader task{};
  std::u16string_view name = u"STATISTIC";
  std::copy(name.begin(), name.end(), task.Name);
  std::copy_n(u"Admin", 5, task.Owner);
  ASSERT_TRUE(ENG_NewTask(&task));
  platform::ManualClock manual(std::chrono::system_clock::from_time_t(1778140800));
  platform::ScopedClock clock(manual);
  ZoneScope zone("Europe/Berlin");

  // The scheduler is not running: false, with both values written.
  structTaskScheduleInfo schedule = every(common::ZQ41_FREQUENCY_MONTH, 0, 31, 8, 0, 12345);
  EXPECT_FALSE(ENG_SetTaskSchedule(&task, &schedule));
  EXPECT_EQ(schedule.dwLastPerformTime, 0u) << "a new schedule has no last run";
  const DWORD next = nextPerformTime(schedule, false, 1778140800);
  EXPECT_EQ(ENG_GetTaskNextPerformTime(&task), next);
  structTaskScheduleInfo back{};
  ASSERT_TRUE(ENG_GetTaskSchedule(&task, &back));
  EXPECT_EQ(std::memcmp(&back, &schedule, sizeof(back)), 0);

  s_running = true;
  setTaskSchedulerLink({[] { return s_running; }, [] { ++s_wakes; }});
  schedule.wDay = 1;
  EXPECT_TRUE(ENG_SetTaskSchedule(&task, &schedule)) << lastError();
  EXPECT_EQ(s_wakes, 1);
  EXPECT_NE(ENG_GetTaskNextPerformTime(&task), next);

  // Switched off: stored, the old next time kept.
  const DWORD kept = ENG_GetTaskNextPerformTime(&task);
  schedule.bScheduled = 0;
  EXPECT_TRUE(ENG_SetTaskSchedule(&task, &schedule));
  EXPECT_EQ(ENG_GetTaskNextPerformTime(&task), kept);

  // A recomputation gives every scheduled task its next time from the clock, without waking.
  schedule.bScheduled = 1;
  ASSERT_TRUE(ENG_SetTaskSchedule(&task, &schedule));
  manual.advance(std::chrono::hours(24 * 40));
  EXPECT_TRUE(recomputeAllNextPerformTimes());
  EXPECT_EQ(s_wakes, 2);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       manual.now().time_since_epoch()).count();
  EXPECT_EQ(ENG_GetTaskNextPerformTime(&task), nextPerformTime(schedule, true, now));
}

}  // namespace
}  // namespace vg::engine::testing

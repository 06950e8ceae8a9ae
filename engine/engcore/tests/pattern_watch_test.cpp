// The pattern out-of-date watch on the test clock: the daily alert, the limit of 0, the wait until
// a pattern expires, wake-ups by a limit change, and its stop.
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/detail/pattern_watch.h"
#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/tests/alert_fixture.h"
#include "platform/core/clock.h"

namespace vg::engine::testing {
namespace {

constexpr std::int64_t kDay = 86400;

// Pattern dates the test sets; counts the looks at each.
class FixedDates final : public PatternDateSource {
 public:
  FixedDates(std::optional<PatternDate> virus, std::optional<PatternDate> spyware)
      : m_virus(virus), m_spyware(spyware) {}
  std::optional<PatternDate> virusPatternDate() override {
    ++virusLooks;
    std::lock_guard lock(m_mutex);
    return m_virus;
  }
  std::optional<PatternDate> spywarePatternDate() override {
    ++spywareLooks;
    std::lock_guard lock(m_mutex);
    return m_spyware;
  }
  void setVirus(std::optional<PatternDate> date) {
    std::lock_guard lock(m_mutex);
    m_virus = date;
  }
  std::atomic<int> virusLooks{0};
  std::atomic<int> spywareLooks{0};

 private:
  std::mutex m_mutex;
  std::optional<PatternDate> m_virus;
  std::optional<PatternDate> m_spyware;
};

// Local midnight of a day, and that day as a pattern date.
time_t midnight(int year, int month, int day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  return ::mktime(&t);
}

class PatternWatchTest : public AlertTest {
 protected:
  void TearDown() override {
    deinitPatternOOD();
    setPatternDateSource(nullptr);
    AlertTest::TearDown();
  }
  // Starts the watch at `now` with these dates.
  void start(time_t now, std::optional<PatternDate> virus, std::optional<PatternDate> spyware) {
    m_clock.setNow(std::chrono::system_clock::from_time_t(now));
    m_dates = std::make_shared<FixedDates>(virus, spyware);
    setPatternDateSource(m_dates);
    ASSERT_TRUE(initPatternOOD());
  }
  // Waits until the watch is waiting on the clock again, then moves the clock on.
  void advanceWhenWaiting(std::chrono::seconds by) {
    ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 1, kPatience));
    m_clock.advance(by);
  }
  platform::ManualClock m_clock;
  platform::ScopedClock m_useClock{m_clock};
  std::shared_ptr<FixedDates> m_dates;
};

const PatternDate kMarch1{126, 3, 1};  // 2026-03-01

TEST_F(PatternWatchTest, AnOldPatternAlertsOnceADay) {
  // Released 20 days ago with the default limit of 14: six days overdue.
  start(midnight(2026, 3, 21) + 3600, kMarch1, std::nullopt);
  ASSERT_TRUE(recorder().waitFor("virusOOD", 1));
  EXPECT_EQ(recorder().named("virusOOD")[0].value, 6u);
  const auto events = recorder().named("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, kEventVirusPatternOutOfDate);
  EXPECT_EQ(events[0].text, u"6");

  advanceWhenWaiting(std::chrono::seconds(kDay - 1));
  advanceWhenWaiting(std::chrono::seconds(0));
  EXPECT_EQ(recorder().named("virusOOD").size(), 1u) << "not before a day has passed";
  advanceWhenWaiting(std::chrono::seconds(1));
  ASSERT_TRUE(recorder().waitFor("virusOOD", 2));
  EXPECT_EQ(recorder().named("virusOOD")[1].value, 7u);
}

TEST_F(PatternWatchTest, ALimitOfZeroNeverAlerts) {
  ASSERT_TRUE(ENG_SetVirusPatternOutOfDateDays(0));
  start(midnight(2026, 9, 1), kMarch1, std::nullopt);
  advanceWhenWaiting(std::chrono::seconds(kDay));
  advanceWhenWaiting(std::chrono::seconds(kDay));
  EXPECT_GE(m_dates->virusLooks.load(), 2);
  EXPECT_TRUE(recorder().named("virusOOD").empty());
}

TEST_F(PatternWatchTest, APatternAboutToExpireIsAlertedWhenItDoes) {
  start(midnight(2026, 3, 15) - 3600, kMarch1, std::nullopt);  // 14 days less one hour
  advanceWhenWaiting(std::chrono::seconds(3599));
  advanceWhenWaiting(std::chrono::seconds(0));
  EXPECT_TRUE(recorder().named("virusOOD").empty());
  advanceWhenWaiting(std::chrono::seconds(1));
  ASSERT_TRUE(recorder().waitFor("virusOOD", 1));
  EXPECT_EQ(recorder().named("virusOOD")[0].value, 0u) << "the first day counts 0";
}

TEST_F(PatternWatchTest, ALimitChangeLooksAgainAtThatPatternOnly) {
  start(midnight(2026, 3, 5), kMarch1, kMarch1);  // four days old: within both limits
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 1, kPatience));
  const int virusLooks = m_dates->virusLooks.load();
  ASSERT_TRUE(ENG_SetSPYPatternOutOfDateDays(1));
  ASSERT_TRUE(recorder().waitFor("spywareOOD", 1));
  EXPECT_EQ(recorder().named("spywareOOD")[0].value, 3u);
  EXPECT_EQ(recorder().named("event").at(0).value, kEventSpywarePatternOutOfDate);
  EXPECT_EQ(m_dates->virusLooks.load(), virusLooks);
  EXPECT_TRUE(recorder().named("virusOOD").empty());
}

// The driver stops giving the virus pattern's date after it was looked at: the watch waits the
// day it chose last and looks once, instead of looking again at once, and again.
TEST_F(PatternWatchTest, ADateThatCannotBeReadLaterKeepsTheLastWait) {
  start(midnight(2026, 3, 5), kMarch1, std::nullopt);  // four days old: looked at again in a day
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 1, kPatience));
  m_dates->setVirus(std::nullopt);
  for (int day = 1; day <= 2; ++day) {
    const auto looks = m_clock.looks();
    m_clock.advance(std::chrono::seconds(kDay));
    ASSERT_TRUE(m_clock.waitForLooks(looks + 1, kPatience)) << "the watch waits again, day " << day;
    EXPECT_EQ(m_dates->virusLooks.load(), 1 + day);
  }
  EXPECT_TRUE(recorder().named("virusOOD").empty());
}

TEST_F(PatternWatchTest, NoPatternDateEndsTheWatch) {
  start(midnight(2026, 3, 5), std::nullopt, std::nullopt);
  EXPECT_TRUE(waitForPatternWatchEnd(kPatience));
  EXPECT_EQ(m_dates->virusLooks.load(), 1);
}

TEST_F(PatternWatchTest, StoppingWaitsForTheThread) {
  // The watch's state outlives its thread (the sanitizers see any use after the free).
  for (int i = 0; i < 20; ++i) {
    start(midnight(2026, 3, 21), kMarch1, kMarch1);
    deinitPatternOOD();
    EXPECT_TRUE(waitForPatternWatchEnd(std::chrono::milliseconds(0)));
  }
}

TEST(ComponentVersions, VersionTexts) {
  EXPECT_EQ(makeVersion("1.0.1234"), 0x010004D2u);
  EXPECT_EQ(makeVersion("2.5"), 0x02050000u);
  EXPECT_EQ(makeVersion("300.1.70000"), (300u & 0xFF) << 24 | 1u << 16 | (70000u & 0xFFFF));
  struct Case {
    DWORD version;
    const char* text;
  };
  const Case cases[] = {{999, "999"},           {1000, "1000"},       {1001, "0.10.01"},
                        {1234567, "12.345.67"}, {1200567, "12.5.67"}, {12345678, "99.999.99"}};
  for (const auto& c : cases) EXPECT_EQ(formatPatternVersionText(c.version), c.text);
}

}  // namespace
}  // namespace vg::engine::testing

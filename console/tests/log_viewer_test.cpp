// The log viewer's query, rows, statistics and reader, against the fake information server.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <condition_variable>

#include "console/tasks/log_commands.h"
#include "console/tasks/log_query.h"
#include "console/tasks/log_reader.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/log_statistics.h"
#include "console/tasks/scan_result_rows.h"
#include "console/testing/fake_log_servers.h"
#include "protocol/is_commands.h"
#include "console/tests/scan_test_support.h"
#include "platform/core/text.h"
#include "testing/poll.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

namespace vg::console {
namespace {

using namespace protocol;
using testing::FakeLogServers;

// TZ for the life of a test.
class ZoneScope {
 public:
  // The old value is copied before setenv, because the pointer from getenv may no longer be valid
  // afterwards. tzset makes the C library take up the new zone. The environment belongs to the
  // whole process, so scopes must not overlap between threads.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    // An empty optional means that TZ was not set at all, which differs from being set to an empty
    // value, so the variable is removed in that case.
    if (m_old)
      setenv("TZ", m_old->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

// Turns a wall-clock time into seconds in the zone in force, so a ZoneScope must already exist. tm
// counts years from 1900 and months from 0; tm_isdst of -1 lets mktime decide whether summer time
// applies on that day.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return mktime(&parts);
}

LocalTime date(int year, int month, int day) {
  LocalTime value;
  value.wYear = static_cast<WORD>(year);
  value.wMonth = static_cast<WORD>(month);
  value.wDay = static_cast<WORD>(day);
  return value;
}

TEST(LogQueryTest, CategoryMasksFollowTheBoxesAndTheStoredBits) {
  // Each stored bit ticks its box, and each box carries its query bits; the hidden Submit box
  // counts as loaded.
  struct Case {
    WORD stored;
    LogCategoryMask query;
  };
  // The first box asks for one bit more than it stores: 0x0001 becomes 0x0011. That extra bit,
  // 0x0010, ticks nothing on its own, so it yields an empty query. With all bits stored, the known
  // boxes give 0x02FF.
  const Case cases[] = {{0x0001, 0x0011}, {0x0002, 0x0002}, {0x0004, 0x0004}, {0x0008, 0x0008},
                        {0x0020, 0x0020}, {0x0040, 0x0040}, {0x0080, 0x0080}, {0x0200, 0x0200},
                        {0x0010, 0x0000}, {0xFFFF, 0x02FF}};
  for (const Case& c : cases) {
    const LogCategoryChecks checks = checksOf(c.stored);
    EXPECT_EQ(categoryMaskOf(checks), c.query) << std::hex << c.stored;
    // Going back, 0x0010 is dropped again, so 0xFFFF comes back as 0x02EF: only bits that belong
    // to a box survive the round trip.
    EXPECT_EQ(storedMaskOf(checks), c.stored & 0x02EF) << std::hex << c.stored;
  }
}

TEST(LogQueryTest, PeriodsFollowTheLocalWallClockAcrossDaylightSaving) {
  ZoneScope zone("Europe/Berlin");
  // Summer time began on 29 March 2026 at 02:00.
  const time_t now = localTime(2026, 4, 1, 12, 0, 0);
  // The fixed ranges are computed from now alone; these blank dates only fill the parameters.
  const LocalTime none{};
  const LogPeriod all = logPeriodOf(LogDateRange::AllDates, now, none, none);
  EXPECT_EQ(all.start, 0u);
  EXPECT_EQ(all.end, 0x7FFFFFFFu);

  const LogPeriod day = logPeriodOf(LogDateRange::Past24Hours, now, none, none);
  EXPECT_EQ(day.end, static_cast<DWORD>(now));
  // Both ends belong to the period, so the start is one second later than a full day back and the
  // range holds exactly 86400 seconds.
  EXPECT_EQ(day.start, static_cast<DWORD>(now - 86400 + 1));

  // Seven days back on the wall clock are one hour less than seven times 24 hours.
  const LogPeriod week = logPeriodOf(LogDateRange::Past7Days, now, none, none);
  EXPECT_EQ(week.start, static_cast<DWORD>(localTime(2026, 3, 25, 12, 0, 1)));
  // The hour lost on 29 March lies inside the week: 604800 - 3600 seconds back, plus one because
  // the start is included, which is 25 March at 12:00:01.
  EXPECT_EQ(week.start, static_cast<DWORD>(now - 7 * 86400 + 3600 + 1));

  const LogPeriod month = logPeriodOf(LogDateRange::OneMonth, now, none, none);
  // One month is a step on the calendar, from 1 April to 1 March, and not a fixed number of days.
  EXPECT_EQ(month.start, static_cast<DWORD>(localTime(2026, 3, 1, 12, 0, 1)));

  // From = To covers that whole day, also the short day of the change.
  const LogPeriod selected =
      logPeriodOf(LogDateRange::Selected, now, date(2026, 3, 29), date(2026, 3, 29));
  EXPECT_EQ(selected.start, static_cast<DWORD>(localTime(2026, 3, 29, 0, 0, 0)));
  EXPECT_EQ(selected.end, static_cast<DWORD>(localTime(2026, 3, 29, 23, 59, 59)));
  // The day of the change has 23 hours, so its last second comes 82799 seconds after its first.
  // Adding 86399 to midnight would run into the next day.
  EXPECT_EQ(selected.end - selected.start, 23u * 3600 - 1);
  const LogPeriod plain =
      logPeriodOf(LogDateRange::Selected, now, date(2026, 4, 1), date(2026, 4, 1));
  EXPECT_EQ(plain.end - plain.start, 86399u);
  // Dates outside what the records hold are bounded.
  const LogPeriod wide =
      logPeriodOf(LogDateRange::Selected, now, date(1960, 1, 1), date(2040, 1, 1));
  // 1960 lies before second 0 and 2040 after 0x7FFFFFFF. Without the bounds, converting them to
  // the record's time field would give unrelated dates.
  EXPECT_EQ(wide.start, 0u);
  EXPECT_EQ(wide.end, 0x7FFFFFFFu);
}

TEST(LogRowsTest, BatchCountsBeyondThirtyOrTheBytesReceivedAreRefused) {
  constexpr std::size_t kEvent = sizeof(LogEventRecord);
  struct Case {
    DWORD count;
    DWORD bytes;
    bool accepted;
  };
  // A batch starts with 8 bytes, followed by its records. Two records fit in 8 + 2 * kEvent bytes
  // and a third does not; 0xFFFFFFFF makes sure that a huge count cannot pass through a
  // multiplication that wraps. A count of 0 in 0 bytes is a valid empty batch.
  const Case cases[] = {{0, 0, true},
                        {30, sizeof(LogBatchBlock), true},
                        {31, sizeof(LogBatchBlock), false},
                        {0xFFFFFFFF, sizeof(LogBatchBlock), false},
                        {2, 8 + 2 * kEvent, true},
                        {3, 8 + 2 * kEvent, false},
                        {1, 8, false}};
  for (const Case& c : cases)
    EXPECT_EQ(batchRecordCount(c.count, c.bytes, kEvent).has_value(), c.accepted)
        << c.count << " in " << c.bytes;
}

// Builds a record whose unnamed fields are zero. The key is copied in as bytes, with 1 as its
// first member and the time as its second; the reader tests below get the time back through
// recordKeyOf.
LogEventRecord eventRecord(const char* computer, DWORD time, WORD code = 1, const char* user = "",
                           const char* category = "") {
  LogEventRecord record{};
  const LogRecordKey key{1, time};
  std::memcpy(&record.recordKey, &key, sizeof(key));
  setFieldText(record.computerName, computer);
  setFieldText(record.userName, user);
  setFieldText(record.categoryText, category);
  record.eventCode = code;
  return record;
}

TEST(LogRowsTest, TheFirstRecordDecidesWhetherTheServerNameReplacesTheComputerName) {
  // The rule remembers what it decided on the first record, so the order of the apply calls
  // matters and each server needs its own rule. "alpha" matches "ALPHA" regardless of case.
  ServerNameRule same("ALPHA");
  LogEventRecord first = eventRecord("alpha", 1);
  LogEventRecord later = eventRecord("other", 2);
  same.apply(first);
  same.apply(later);
  EXPECT_STREQ(first.computerName, "alpha");
  // This name differs from the server's, but the decision has already been made, so it stays.
  EXPECT_STREQ(later.computerName, "other");

  ServerNameRule differs("ALPHA");
  LogEventRecord renamed = eventRecord("alpha-old", 1);
  LogEventRecord matching = eventRecord("alpha", 2);
  differs.apply(renamed);
  differs.apply(matching);
  EXPECT_STREQ(renamed.computerName, "ALPHA");
  // Here the first record differed, so even a name that would have matched is overwritten, and the
  // server's own spelling appears.
  EXPECT_STREQ(matching.computerName, "ALPHA");
}

TEST(LogRowsTest, ColumnsCompareBytesTimesTimesOfDayAndNumbers) {
  ZoneScope zone("UTC");
  // The earlier record falls at 01:00 of its day and the later one at 00:01 of the next, so the
  // date and time-of-day columns must order the pair in opposite ways.
  const LogEventRecord early = eventRecord("B", 86400 + 3600, 20, "zed", "Update");
  const LogEventRecord late = eventRecord("a", 2 * 86400 + 60, 3, "Zed", "alert");
  EXPECT_LT(compareLogRows(early, late, 0), 0);  // 'B' < 'a' byte-wise
  EXPECT_LT(compareLogRows(early, late, 1), 0);   // by date
  EXPECT_GT(compareLogRows(early, late, 2), 0);   // 01:00 after 00:01
  EXPECT_LT(compareLogRows(early, late, 3), 0);   // "Update" < "alert"
  EXPECT_GT(compareLogRows(early, late, 4), 0);   // 20 > 3 numerically
  EXPECT_GT(compareLogRows(early, late, 5), 0);   // "zed" > "Zed"
  EXPECT_EQ(compareLogRows(early, early, 4), 0);
  EXPECT_EQ(logColumnText(early, 4, 0), "20");
  EXPECT_EQ(logLevelImage(300), 2);
  EXPECT_EQ(logLevelImage(0), 3);
}

TEST(LogRowsTest, ExportLinesReadBackWithTheSameFields) {
  LogEventRecordEx detail{};
  detail.event = eventRecord("ALPHA", 1000, 7, "O\"Brien, Pat", "Virus, found");
  setFieldText(detail.levelText, "Error");
  // The message holds a CR LF pair, a lone LF, quotes and a comma, so replacing breaks and quoting
  // fields are both exercised.
  setFieldText(detail.message, "line one\r\nline \"two\", end\nthree");
  const auto texts = logPrintTexts(detail, 0);
  // Each break character becomes one space: two for CR LF after "one", one for the LF after "end".
  EXPECT_EQ(texts[6], "line one  line \"two\", end three");

  const std::string plain[] = {"a", "", "b c"};
  // Every field is quoted, even an empty one, and the line ends with CR LF.
  EXPECT_EQ(csvLine(plain, 3), "\"a\",\"\",\"b c\"\r\n");

  // The process number in the name keeps test processes that run at the same time from writing to
  // one file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vg-log-export-" + std::to_string(getpid()) + ".csv");
  // This row goes to csvLine directly and keeps its line break inside the quotes; it is
  // logPrintTexts that replaces breaks, not csvLine.
  const std::string tricky[] = {"say \"hi\"", "a,b", "two\nlines", "plain"};
  {
    // Binary mode keeps the bytes as csvLine made them. The surrounding block closes the stream,
    // so everything is on disk before Python opens the file.
    std::ofstream out(file, std::ios::binary);
    out << csvLine(texts.data(), texts.size()) << csvLine(tricky, 4);
  }
  const auto run = vg::testing::runPython(
      "import csv,sys,json\n"
      "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
      "print(json.dumps(rows))\n",
      {file.string()});
  // The file is removed before the first check that could end the test, so a failure leaves
  // nothing behind.
  std::filesystem::remove(file);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // json.dumps escapes the inner quote with a backslash, so this is the original name with its one
  // quote, not a doubled one.
  EXPECT_NE(run.out.find("\"O\\\"Brien, Pat\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[\"say \\\"hi\\\"\", \"a,b\", \"two\\nlines\", \"plain\"]"),
            std::string::npos)
      << run.out;
}

// Gives the counters different values so that a mix-up between fields shows in the sums. The names
// are copied without a terminator and rely on the zeroed structure; nothing checks that the list
// fits into topViruses.
LogStatistics statistics(std::initializer_list<std::pair<const char*, DWORD>> viruses,
                         DWORD users = 1) {
  LogStatistics s{};
  s.userCount = users;
  s.fileCount = 2;
  s.virusCount = 3;
  s.virusCountClZero = 4;
  s.fileCountClZero = 5;
  std::size_t i = 0;
  for (const auto& [name, count] : viruses) {
    const std::u16string wide = platform::toUtf16(name);
    std::memcpy(s.topViruses[i].name, wide.data(), wide.size() * 2);
    s.topViruses[i].count = count;
    ++i;
  }
  return s;
}

TEST(LogStatisticsTest, MergeSumsAndPicksTheTopTenWithTheFirstServerWinningTies) {
  const LogStatistics servers[] = {statistics({{"EICAR", 5}, {"Worm", 2}}),
                                   statistics({{"EICAR", 7}, {"Trojan", 2}, {"Macro", 1}})};
  // Counters are added, 1 + 1 users and 5 + 5 files, while the name lists are merged by count: 7
  // and 5 lead, then the two entries with 2, then 1.
  const LogStatistics merged = mergeStatistics(servers);
  EXPECT_EQ(merged.userCount, 2u);
  EXPECT_EQ(merged.fileCountClZero, 10u);
  const auto values = statisticsValues(merged, {"A", "B"}, 0, 0x7FFFFFFF, "All dates");
  // The same name from two servers stays twice; the tie at 2 goes to the first server.
  EXPECT_EQ(values[4], "EICAR(7), EICAR(5), Worm(2), Trojan(2), Macro(1)");
  EXPECT_EQ(values[1], "All dates");
  EXPECT_EQ(values[0], "A, B");
  EXPECT_EQ(values[5], "");
}

TEST(LogStatisticsTest, NamesWithoutTerminatorStopAtTheirField) {
  LogStatistics full{};
  for (auto& entry : full.topViruses) {
    // Each name fills its field to the last unit, so a reader that looked for a terminator would
    // run on into the count and the next entry.
    std::fill(std::begin(entry.name), std::end(entry.name), u'x');
    entry.count = 1;
  }
  const LogStatistics merged = mergeStatistics(std::span(&full, 1));
  const auto values = statisticsValues(merged, {}, 0, 0x7FFFFFFF, "");
  // Ten names of 40 characters, each followed by "(1)", plus nine separators of two characters
  // give 448.
  EXPECT_EQ(values[4].size(), 10 * (40 + 3) + 9 * 2);
}

TEST(LogStatisticsTest, LongValuesBreakAfterCommasAndServerNamesStopBefore260) {
  const std::string shortValue(34, 'a');
  EXPECT_EQ(wrapStatisticsValue(shortValue).size(), 1u);
  // Length alone does not break a line: 80 characters without a comma stay whole.
  EXPECT_EQ(wrapStatisticsValue(std::string(80, 'b')).size(), 1u);
  const std::string list = std::string(33, 'a') + ", " + std::string(10, 'b') + ", " +
                           std::string(30, 'c') + ", d";
  const auto lines = wrapStatisticsValue(list);
  ASSERT_EQ(lines.size(), 2u);
  // The first comma is character 34 and does not break the line; the next one does, at character
  // 46. The comma stays on the upper line and the space after it is dropped.
  EXPECT_EQ(lines[0], std::string(33, 'a') + ", " + std::string(10, 'b') + ",");
  EXPECT_EQ(lines[1], std::string(30, 'c') + ", d");

  const auto rows = statisticsRows({"Servers", "Period"}, {list, "x"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Servers");
  EXPECT_EQ(rows[1].name, "");
  // The low part of data is the index of the value. A continuation row repeats it with an empty
  // name, and the group's last row carries the flag; a value on a single row is its own last row.
  EXPECT_EQ(rows[0].data, 0u);
  EXPECT_EQ(rows[1].data, kLastRowOfGroup);
  EXPECT_EQ(rows[2].data, 1u | kLastRowOfGroup);

  std::vector<std::string> servers(40, std::string(10, 's'));
  const std::string joined = joinServerNames(servers);
  // Forty names of ten characters with separators would come to 478. The limit leaves room for the
  // three dots after the cut, and the text before them ends in a name, not in a separator.
  EXPECT_LE(joined.size(), 263u);
  EXPECT_EQ(joined.substr(joined.size() - 4), "s...");
}

// ---- The reader against the fake information server ----

class RecordingSink : public LogRowSink {
 public:
  // The reader calls the sink from its own thread while the test looks at it, hence the lock. Only
  // the rows are emptied: batch sizes and the number of ended reads keep growing over the sink's
  // life.
  void clearRows() override {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    ++m_clears;
  }
  void appendRows(std::vector<LogRow> rows) override {
    std::lock_guard lock(m_mutex);
    m_batches.push_back(rows.size());
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
  }
  // The argument is ignored, so a read that was cut short counts like one that ran to its end. The
  // restart and switch tests rely on that when they wait for the second.
  void readDone(bool) override {
    std::lock_guard lock(m_mutex);
    ++m_done;
    m_changed.notify_all();
  }
  // Waits (bounded, as a hang guard) until `count` reads have ended.
  bool waitDone(int count) {
    std::unique_lock lock(m_mutex);
    // The count runs from the creation of the sink, so a test that starts another read waits for
    // 2, not for 1 again.
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_done >= count; });
  }
  std::vector<LogRow> rows() {
    // Returns a copy made under the lock, so the test can examine it while the reader goes on.
    std::lock_guard lock(m_mutex);
    return m_rows;
  }
  std::vector<std::size_t> batches() {
    std::lock_guard lock(m_mutex);
    return m_batches;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<LogRow> m_rows;
  std::vector<std::size_t> m_batches;
  int m_clears = 0;
  int m_done = 0;
};

// Sets up fake log servers but leaves connecting to each test, since one of them has to begin
// without a connection. The tests run a real LogReader on its own thread against a RecordingSink
// and synchronise on ended reads or on requests the server has received.
class LogReaderTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_logs = std::make_unique<FakeLogServers>(*m_fake);
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_logs.reset();
  }
  ServerTimeZoneRecord server(const char* name) {
    return {testing::serverRecord(name), 0};
  }
  void fill(const char* name, int count, DWORD firstTime) {
    // Times rise by one second per event, so the last one added is the newest: 75 events from 1000
    // end at 1074, which is the row a read has to deliver first.
    for (int i = 0; i < count; ++i)
      m_logs->addEvent(name, firstTime + static_cast<DWORD>(i), static_cast<WORD>(i % 50),
                       kLogCategorySystem, 100, "user", "System", "event");
  }
  // Starts a read of ALPHA's system events; returns once the server holds its first batch.
  void startHeldAtTheFirstBatch(LogReader& reader) {
    reader.setServers({server("ALPHA")});
    reader.setQuery({kLogCategorySystem, {0, 0x7FFFFFFF}});
    // The hold must be in place before the read begins, or the first batch could be answered
    // before the test acts.
    m_fake->hold(CMD_FIND_PREV_30_EVENTLOG, 60000);
    reader.start();
    reader.restartRead();
    // A failure here returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(m_fake->waitForRequests(CMD_FIND_PREV_30_EVENTLOG, 1));
  }
  std::unique_ptr<FakeLogServers> m_logs;
};

TEST_F(LogReaderTest, ReadsEveryServerNewestFirstInBatchesAndStopsEachSearch) {
  connect();
  fill("ALPHA", 75, 1000);
  fill("BETA", 3, 5000);
  // Newer than BETA's other events but of another category: it would come first if the category
  // mask were not applied.
  m_logs->addEvent("BETA", 6000, 9, kLogCategoryUpdate, 200, "u", "Update", "not asked");
  // The sink is declared before the reader and so is destroyed after it; the reader holds on to it
  // while its thread runs.
  RecordingSink sink;
  LogReader reader(m_state, sink, 10000);
  reader.setServers({server("ALPHA"), server("EMPTY"), server("BETA")});
  reader.setQuery({kLogCategorySystem, {0, 0x7FFFFFFF}});
  reader.start();
  reader.restartRead();
  ASSERT_TRUE(sink.waitDone(1));
  const auto rows = sink.rows();
  ASSERT_EQ(rows.size(), 78u);
  EXPECT_EQ(recordKeyOf(rows[0].record).dwTime, 1074u);
  EXPECT_EQ(recordKeyOf(rows[74].record).dwTime, 1000u);
  EXPECT_STREQ(rows[75].server.server.szServerName, "BETA");
  // One first record, then the batches of 30, 30 and 14 as they came.
  const std::vector<std::size_t> expected = {1, 30, 30, 14, 1, 2};
  EXPECT_EQ(sink.batches(), expected);
  // Every opened search was stopped; the empty server got no stop.
  EXPECT_EQ(m_logs->openSearches(), 0);
  EXPECT_EQ(m_fake->requestCount(CMD_STOP_GET_EVENT_LOG_LIST), 2);
  const auto sent = m_logs->lastRequest(CMD_FIND_LAST_EVENT_LOG);
  ASSERT_EQ(sent.size(), sizeof(LogSearchBlock));
  LogSearchBlock block{};
  std::memcpy(&block, sent.data(), sizeof(block));
  // The viewer offers no choice by level, so the request asks for all of them.
  EXPECT_EQ(block.request.wLevelMask, 0xFFFF);
  EXPECT_EQ(block.request.wCategoryMask, kLogCategorySystem);
  EXPECT_EQ(block.request.dwEndTime, 0x7FFFFFFFu);
}

TEST_F(LogReaderTest, TheDisplayLimitStopsInTheMiddleOfABatch) {
  connect();
  fill("ALPHA", 100, 1000);
  RecordingSink sink;
  // The limit of 40 is reached after 1 + 30 records and nine from the second batch; the rest of
  // that batch must be dropped.
  LogReader reader(m_state, sink, 40);
  reader.setServers({server("ALPHA"), server("ALPHA")});
  reader.setQuery({kLogCategorySystem, {0, 0x7FFFFFFF}});
  reader.start();
  reader.restartRead();
  ASSERT_TRUE(sink.waitDone(1));
  EXPECT_EQ(sink.rows().size(), 40u);
  // The same server is listed twice so that a reader which went on after the limit would open a
  // second search.
  EXPECT_EQ(m_fake->requestCount(CMD_FIND_LAST_EVENT_LOG), 1);
  // Stopping at the limit must still close the search on the server.
  EXPECT_EQ(m_logs->openSearches(), 0);
}

TEST_F(LogReaderTest, AFailedBatchEndsThatServerAndARefusedCountUsesNothing) {
  connect();
  fill("ALPHA", 50, 1000);
  fill("BETA", 2, 1000);
  // The search itself succeeds and delivers one record; only the request for the next batch fails.
  // The reader then has to go on to BETA instead of ending the read.
  m_logs->setFault("ALPHA", CMD_FIND_PREV_30_EVENTLOG, 5);
  RecordingSink sink;
  LogReader reader(m_state, sink, 10000);
  reader.setServers({server("ALPHA"), server("BETA")});
  reader.setQuery({kLogCategorySystem, {0, 0x7FFFFFFF}});
  reader.start();
  reader.restartRead();
  ASSERT_TRUE(sink.waitDone(1));
  EXPECT_EQ(sink.rows().size(), 3u);  // ALPHA's first record, then BETA's two

  // A reply whose count passes what it carries adds nothing.
  LogBatchBlock lying{};
  lying.dwCount = 31;
  // The queued reply is used for the next batch request. ALPHA has been taken out of the server
  // list, so that request is BETA's.
  m_fake->queue(CMD_FIND_PREV_30_EVENTLOG, testing::FakeReply::answer(0, 0, testing::bytesOf(lying)));
  reader.setServers({server("BETA")});
  reader.restartRead();
  ASSERT_TRUE(sink.waitDone(2));
  // The new read cleared the earlier rows, and only the record from BETA's opening search is left.
  EXPECT_EQ(sink.rows().size(), 1u);
}

TEST_F(LogReaderTest, AReaderWithoutConnectionAtStartConnectsAtItsNextWakeUp) {
  // The console's information server is not there yet when the view opens.
  m_state.switchServer({"IS-FAKE", "is-fake", "127.0.0.1", 1}, nullptr);
  fill("ALPHA", 2, 1000);
  RecordingSink sink;
  LogReader reader(m_state, sink, 10000);
  reader.setServers({server("ALPHA")});
  reader.setQuery({kLogCategorySystem, {0, 0x7FFFFFFF}});
  reader.start();
  reader.restartRead();
  // Waiting for a failed attempt proves that the reader really started without a server; otherwise
  // connect() could win the race and the test would show nothing.
  ASSERT_TRUE(vg::testing::becomes([&] { return reader.failedConnects() >= 1; },
                                   std::chrono::seconds(30)));
  // The switch to the server that is there now is the reader's next wake-up.
  connect();
  // restartRead is not called again: the read asked for earlier must still be pending and run once
  // the connection exists.
  ASSERT_TRUE(sink.waitDone(1));
  EXPECT_EQ(sink.rows().size(), 2u);
}

TEST_F(LogReaderTest, RestartCutsAHeldRequestShortAndReadsAgain) {
  connect();
  fill("ALPHA", 40, 1000);
  RecordingSink sink;
  LogReader reader(m_state, sink, 10000);
  ASSERT_NO_FATAL_FAILURE(startHeldAtTheFirstBatch(reader));
  reader.restartRead();
  // The first read ends while the server is still holding its batch, so it was cut by the restart
  // and not finished by a reply. That is why release() comes only afterwards.
  ASSERT_TRUE(sink.waitDone(1));
  m_fake->release();
  ASSERT_TRUE(sink.waitDone(2));
  // Exactly 40: the row delivered before the cut was cleared and does not appear twice.
  EXPECT_EQ(sink.rows().size(), 40u);
}

TEST_F(LogReaderTest, AServerSwitchDuringAReadCutsItAndReadsFromTheNewServer) {
  connect();
  fill("ALPHA", 40, 1000);
  // The second server and its logs are declared before the reader, so they are still there when
  // the reader's thread ends.
  testing::FakeInfoServer second;
  FakeLogServers secondLogs(second);
  secondLogs.addEvent("ALPHA", 7000, 1, kLogCategorySystem, 100, "u", "System", "second");
  RecordingSink sink;
  LogReader reader(m_state, sink, 10000);
  ASSERT_NO_FATAL_FAILURE(startHeldAtTheFirstBatch(reader));
  // What the console does on a switch, while the reader waits for the first server's batch.
  m_state.switchServer({"IS-TWO", "is-two", second.address(), second.port()}, nullptr);
  (void)m_state.events.hServerSwitchEvent.pulse();
  // The first end is the read cut on the old server, the second the complete read on the new one;
  // the old server is released only after both.
  ASSERT_TRUE(sink.waitDone(2));
  m_fake->release();
  const auto rows = sink.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(recordKeyOf(rows[0].record).dwTime, 7000u);
  // One search on each server shows that the new read neither went back to the first server nor
  // ran twice.
  EXPECT_EQ(second.requestCount(CMD_FIND_LAST_EVENT_LOG), 1);
  EXPECT_EQ(m_fake->requestCount(CMD_FIND_LAST_EVENT_LOG), 1);
}

}  // namespace
}  // namespace vg::console

// ---- The scan-result views' infection rows ----

namespace vg::console {
namespace {

LogInfectionRecord infection(DWORD time, const char* path, const char* virus, WORD code = 101) {
  LogInfectionRecord record{};
  // The time sits in the upper 32 bits, so comparing whole keys orders records by time first.
  record.recordKey = (std::uint64_t{time} << 32) | 1;
  setFieldText(record.filePath, path);
  setFieldText(record.virusName, virus);
  record.eventCode = code;
  return record;
}

TEST(ScanResultRowsTest, OrdersImagesAndTotals) {
  ZoneScope zone("UTC");
  // The pair falls at 02:00 and, a day later, at 00:01, so the date column and the time-of-day
  // column give opposite results.
  const LogInfectionRecord a = infection(86400 + 7200, "/b", "Worm");
  const LogInfectionRecord b = infection(2 * 86400 + 60, "/a", "EICAR", 104);
  EXPECT_GT(compareScanResultRows(a, b, 0, true), 0);
  // For column 0 the flag turns the result round, so callers must pass the setting that matches
  // the view they sort for.
  EXPECT_LT(compareScanResultRows(a, b, 0, false), 0);
  EXPECT_GT(compareScanResultRows(a, b, 1, true), 0);
  EXPECT_LT(compareScanResultRows(a, b, 4, true), 0);
  EXPECT_GT(compareScanResultRows(a, b, 5, true), 0);  // 02:00 after 00:01
  EXPECT_EQ(compareScanResultRows(a, b, 6, true), 0);
  EXPECT_EQ(scanResultImage(300), 0);
  EXPECT_EQ(scanResultImage(100), 1);
  // The event code decides the count: a, with 101, is given twice and counts as virus, while b,
  // with 104, counts as spyware.
  const ScanResultTotals totals = scanResultTotals({{a}, {b}, {a}});
  EXPECT_EQ(totals.virus, 2);
  EXPECT_EQ(totals.spyware, 1);
  EXPECT_EQ(scanKindOf(ScanResultMode::Task), kScanKindScheduled);
}

TEST_F(LogReaderTest, AnInfectionSearchStartsAtTheLimitAndStaysOpenForLaterRecords) {
  connect();
  for (DWORD i = 0; i < 45; ++i)
    m_logs->addInfection("ALPHA", 5000 + i, 101, kScanKindRealTime, 300, "u", "EICAR", "/x");
  m_logs->addInfection("ALPHA", 9000, 101, kScanKindScanNow, 300, "u", "Other", "/y");
  const structServerName alpha = testing::serverRecord("ALPHA");
  // Of the 45 real-time records at 5000 to 5044 the newest 40 begin at 5005. The scan-now record
  // at 9000 is of another kind and must not shift that.
  EXPECT_EQ(scanResultStartTime(nullptr, alpha, kScanKindRealTime, 40, 77), 5005u);
  // With fewer records than the limit the search starts at 0 and takes them all.
  EXPECT_EQ(scanResultStartTime(nullptr, alpha, kScanKindRealTime, 100, 77), 0u);
  // No scheduled scan has left a record, so the given default, 77, is returned.
  EXPECT_EQ(scanResultStartTime(nullptr, alpha, kScanKindScheduled, 40, 77), 77u);
  m_logs->setFault("BETA", CMD_GET_TIME_OF_INVERSE_nTH_RECORD, 5);
  // A failed request gives 0, not the default, so a search then starts from the beginning and
  // leaves nothing out.
  EXPECT_EQ(scanResultStartTime(nullptr, testing::serverRecord("BETA"), kScanKindRealTime, 40, 77), 0u);

  InfectionSearchBlock first{};
  first.request.dwStartTime = 5005;
  first.request.dwEndTime = 0x7FFFFFFF;
  first.request.wScanKind = kScanKindRealTime;
  ASSERT_EQ(findFirstInfection(nullptr, alpha, first).result, 0u);
  // Infections come oldest first, unlike the event reader's newest first. This call also fills in
  // hSearch, which the later calls need.
  EXPECT_EQ(first.record.recordKey >> 32, 5005u);
  auto batch = std::make_unique<InfectionBatchBlock>();
  LogReply reply = findNext30Infections(nullptr, alpha, first.hSearch, *batch);
  EXPECT_EQ(reply.result, 0u);
  EXPECT_EQ(batch->dwCount, 30u);
  reply = findNext30Infections(nullptr, alpha, first.hSearch, *batch);
  // The end is reported together with the last nine records (40 = 1 + 30 + 9), so a caller has to
  // take the batch before it acts on this result.
  EXPECT_EQ(reply.result, kLogSearchEndFile);
  EXPECT_EQ(batchRecordCount(batch->dwCount, reply.dataBytes, sizeof(LogInfectionRecord)), 9u);

  // A record written later comes through the open search.
  m_logs->addInfection("ALPHA", 6000, 104, kScanKindRealTime, 200, "u", "Adware", "/z");
  InfectionSearchBlock next{};
  // Reaching the end did not close the search, so the same handle finds the new record. It lies at
  // 6000, after the last one delivered.
  ASSERT_EQ(findNextInfection(nullptr, alpha, first.hSearch, next).result, 0u);
  EXPECT_STREQ(next.record.virusName, "Adware");
  EXPECT_EQ(stopInfectionSearch(nullptr, alpha, first.hSearch), 0u);

  EXPECT_EQ(purgeInfectionLog(alpha, kScanKindRealTime), 0u);
  // The purge goes by scan kind: the 45 records and the later one are removed, and the scan-now
  // record stays.
  EXPECT_EQ(m_logs->snapshot("ALPHA").infections.size(), 1u);
}

}  // namespace
}  // namespace vg::console

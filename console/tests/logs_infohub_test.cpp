// The log viewer's and the scan-result views' readers against the information server program and
// the scan service on one temporary host: 10,000 events and 500 infections written through the
// log keeper are read, sorted, purged and exported through the information server, and an
// independent dBASE reader confirms the rows left in the service's log.
#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/tasks/log_commands.h"
#include "console/tasks/log_reader.h"
#include "console/tasks/log_report.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/scan_result_reader.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/keeper_rows.h"
#include "console/tests/scan_test_support.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::processUntil;

constexpr int kEvents = 10000;
constexpr int kInfections = 500;
constexpr int kReadLimitMs = 240000;

DWORD timeOf(const LogEventRecord& record) {
  return static_cast<DWORD>(record.recordKey >> 32);
}

// Rows of the log reader, kept whole.
class CollectingSink : public LogRowSink {
 public:
  void clearRows() override {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
  }
  void appendRows(std::vector<LogRow> rows) override {
    std::lock_guard lock(m_mutex);
    for (LogRow& row : rows) m_rows.push_back(row.record);
  }
  void readDone(bool) override { m_done.fetch_add(1); }
  int done() const { return m_done.load(); }
  std::vector<LogEventRecord> rows() const {
    std::lock_guard lock(m_mutex);
    return m_rows;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<LogEventRecord> m_rows;
  std::atomic<int> m_done{0};
};

// The real-time view's side of the scan-result reader: always shown, on one server.
class InfectionSink : public ScanResultSink {
 public:
  explicit InfectionSink(const ServerTimeZoneRecord& server) : m_server(server) {}
  std::optional<structServerNameEx> currentServer() const override { return m_server; }
  bool listVisible() const override { return true; }
  void clearRows() override {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
  }
  void appendRows(std::vector<LogInfectionRecord> rows) override {
    std::lock_guard lock(m_mutex);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
  }
  void readDone(bool) override { m_done.fetch_add(1); }
  int done() const { return m_done.load(); }
  std::vector<LogInfectionRecord> rows() const {
    std::lock_guard lock(m_mutex);
    return m_rows;
  }

 private:
  ServerTimeZoneRecord m_server;
  mutable std::mutex m_mutex;
  std::vector<LogInfectionRecord> m_rows;
  std::atomic<int> m_done{0};
};

class LogsOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    m_server = {testing::serverRecord(m_host->computer()), 0};
    m_keeper = std::make_unique<testing::KeeperRows>();
    ASSERT_EQ(m_keeper->failure(), "");
  }
  void TearDown() override {
    m_keeper.reset();
    ScanViewFixture::TearDown();
    m_host.reset();
  }

  // One whole read of the log reader (started or cut short and begun again).
  std::vector<LogEventRecord> Read(LogReader& reader, CollectingSink& sink) {
    const int before = sink.done();
    reader.restartRead();
    EXPECT_TRUE(processUntil([&] { return sink.done() > before && !reader.busy(); }, kReadLimitMs))
        << testing::InfoHubScanHost::traceTail();
    return sink.rows();
  }

  // The service's log as python3-dbfread reads it: "<category> <event> <key>" per live row.
  std::vector<std::string> TableRows() {
    const auto table = m_host->home() / "VglrLog" / "VglrLog.dbf";
    EXPECT_TRUE(std::filesystem::exists(table)) << table;
    const auto read = vg::testing::runPython(R"(
import sys
from dbfread import DBF
for row in DBF(sys.argv[1], encoding='latin-1'):
    print(row['CA'], row['EV'], int(row['TI'], 16))
)",
                                             {table.string()});
    EXPECT_EQ(read.exitCode, 0) << "dbfread failed (python3-dbfread installed?)\n" << read.err;
    return vg::testing::outputLines(read.out);
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
  std::unique_ptr<testing::KeeperRows> m_keeper;
  ServerTimeZoneRecord m_server{};
};

TEST_F(LogsOnInfoHubTest, TenThousandEventsAndFiveHundredInfectionsAreReadSortedPurgedAndExported) {
  ASSERT_EQ(m_keeper->addUpdateEvents(kEvents), 0u);
  ASSERT_EQ(m_keeper->addInfections(kInfections), 0u);

  // The events, newest first, as the log viewer reads them: 1 + 334 requests.
  CollectingSink sink;
  LogReader reader(m_state, sink, kEvents);
  reader.setServers({m_server});
  reader.setQuery({kLogCategoryUpdate, {kLogTimeFirst, kLogTimeLast}});
  reader.start();
  std::vector<LogEventRecord> rows = Read(reader, sink);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEvents));
  int errors = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      ASSERT_LT(rows[i].recordKey, rows[i - 1].recordKey) << "newest first";
    }
    // Written in order: the newest is the last written.
    const bool error = (kEvents - 1 - static_cast<int>(i)) % 3 == 0;
    ASSERT_EQ(rows[i].eventCode, error ? 76 : 80);
    ASSERT_EQ(rows[i].level, error ? 300 : 100);
    ASSERT_EQ(strcasecmp(rows[i].computerName, m_host->computer().c_str()), 0)
        << rows[i].computerName;
    errors += error ? 1 : 0;
  }
  EXPECT_EQ(errors, (kEvents + 2) / 3);

  // Sorted by event number, then by date: each order holds over all rows, ties keep their order.
  std::vector<LogEventRecord> sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return compareLogRows(a, b, static_cast<int>(LogColumn::Event)) < 0;
  });
  EXPECT_EQ(sorted[errors - 1].eventCode, 76);
  EXPECT_EQ(sorted[errors].eventCode, 80);
  EXPECT_GT(sorted[errors].recordKey, sorted.back().recordKey) << "ties keep the newest first";
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return compareLogRows(a, b, static_cast<int>(LogColumn::Date)) < 0;
  });
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return timeOf(a) < timeOf(b); }));
  EXPECT_EQ(timeOf(sorted.front()), timeOf(rows.back()));

  // The infections of the real-time view, oldest first, through the scan-result reader.
  {
    InfectionSink infections(m_server);
    ScanResultReader scanReader(m_state, m_bus, 1000);
    scanReader.setSink(ScanResultMode::RealTime, &infections);
    scanReader.start();
    scanReader.requestReload();
    ASSERT_TRUE(
        processUntil([&] { return infections.done() > 0 && !scanReader.loading(); }, kReadLimitMs))
        << testing::InfoHubScanHost::traceTail();
    const auto found = infections.rows();
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kInfections));
    for (int n = 0; n < kInfections; ++n) {
      SCOPED_TRACE(n);
      const LogInfectionRecord& row = found[static_cast<std::size_t>(n)];
      ASSERT_EQ(std::string(row.filePath), "/srv/share/eicar-" + std::to_string(n) + ".com");
      ASSERT_EQ(std::string(row.virusName), "Eicar-Test-File");
      ASSERT_EQ(row.eventCode, 101);
    }
    scanReader.stop();
  }

  // Purge: the three newest entries one by one, then Purge All over a period that ends before
  // the newest thousand or so (all levels of the category, as the view asks).
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(deleteLogRecord(m_server.server, recordKeyOf(rows[static_cast<std::size_t>(i)])), 0u);
  const DWORD purgedUntil = timeOf(rows[1000]) - 1;
  ASSERT_LE(timeOf(rows.back()), purgedUntil) << "the rows were written within one second";
  LogPurgeBlock purge{};
  purge.dwStartTime = kLogTimeFirst;
  purge.dwEndTime = purgedUntil;
  purge.wLevelMask = kLogAllLevels;
  purge.wCategoryMask = kLogCategoryUpdate & 0x7FFF;
  purge.dwReserved = 0xFFFFFFFF;
  ASSERT_EQ(purgeEventLog(m_server.server, purge), 0u);
  ASSERT_EQ(purgeInfectionLog(m_server.server, kScanKindRealTime), 0u);

  std::vector<std::uint64_t> kept;
  for (std::size_t i = 3; i < rows.size() && timeOf(rows[i]) > purgedUntil; ++i)
    kept.push_back(rows[i].recordKey);
  const std::vector<LogEventRecord> left = Read(reader, sink);
  std::vector<std::uint64_t> leftKeys;
  for (const LogEventRecord& row : left) leftKeys.push_back(row.recordKey);
  EXPECT_EQ(leftKeys, kept);
  // No infection is left for the real-time view.
  InfectionSearchBlock first{};
  first.request.dwEndTime = kLogTimeLast;
  first.request.wScanKind = kScanKindRealTime;
  first.request.dwLanguage = GetLogLanguageID();
  EXPECT_NE(findFirstInfection(nullptr, m_server.server, first).result, 0u);

  // What the service's log holds: the kept events, the virus rows without their infection
  // copies.
  std::set<std::uint64_t> tableEvents;
  int virusRows = 0;
  int copies = 0;
  for (const std::string& line : TableRows()) {
    unsigned category = 0, event = 0;
    unsigned long long key = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %llu", &category, &event, &key), 3) << line;
    if (category == 3) tableEvents.insert(key);
    if (category == 1 && event == 101) ++virusRows;
    if (category == 16) ++copies;
  }
  EXPECT_EQ(tableEvents, std::set<std::uint64_t>(kept.begin(), kept.end()));
  EXPECT_EQ(virusRows, kInfections);
  EXPECT_EQ(copies, 0);

  // The export of what is left: one detail request per row, read back by Python's csv module.
  const auto file = m_root.path() / "ADMIN.CSV";
  const LogReportOutcome exported = exportLogRows(
      file, left, {m_server},
      {"Date", "Time", "Category", "Username", "Computer name", "Type", "Description"});
  EXPECT_TRUE(exported.complete()) << exported.error << " skipped " << exported.skipped;
  EXPECT_EQ(exported.written, static_cast<int>(left.size()));
  // Category, type and the number in each row's description: written in order, so the newest
  // kept is row 9996.
  const auto read = vg::testing::runPython(R"py(
import csv, re, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
print(rows[0][6])
for row in rows[1:]:
    m = re.search(r'version 18\."(\d+)", build (\d+)\.|\(error (\d+)\)', row[6])
    if not m or (m.group(1) and m.group(1) != m.group(2)):
        print('unexpected', row)
    else:
        print(row[2], row[5], m.group(1) or m.group(3))
)py",
                                           {file.string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const auto lines = vg::testing::outputLines(read.out);
  ASSERT_EQ(lines.size(), left.size() + 1);
  EXPECT_EQ(lines[0], "Description");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const int n = kEvents - 4 - static_cast<int>(i - 1);
    ASSERT_EQ(lines[i], std::string("Update ") + (n % 3 == 0 ? "Error " : "Information ") +
                            std::to_string(n));
  }
}

}  // namespace
}  // namespace vg::console

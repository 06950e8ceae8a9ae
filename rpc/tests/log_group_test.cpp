// The log group against the real server library and the real log keeper: searches shared by all
// clients, batches of 30, the language rule, counts and times, single records, deletion, export.
#include <filesystem>

#include "logstore/keeper/log_keeper.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/error.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/module.h"
#include "rpc/rpc_func_num.h"
#include "rpc/tests/scan_server_fixture.h"
#include "platform/core/clock.h"

namespace vg::rpc {
namespace {

constexpr DWORD kScanStarted = 0x4002000D;
constexpr DWORD kRealTimeVirus = 0xC0010065;
constexpr std::int64_t kStart = 1709294400;
constexpr DWORD kForever = 0x7FFFFFFF;

class LogGroupTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    ScanServerFixture::SetUp();
    auto keeper = platform::loadModule("LogKeeper");
    ASSERT_TRUE(keeper) << keeper.code();
    m_keeper = *keeper;
    m_addEvent = reinterpret_cast<decltype(&LM_AddEventRecord)>(
        platform::moduleSymbol(m_keeper, "LM_AddEventRecord").value());
    m_addInfection = reinterpret_cast<decltype(&LM_AddInfectionRecordEx_2)>(
        platform::moduleSymbol(m_keeper, "LM_AddInfectionRecordEx_2").value());
  }
  void TearDown() override {
    ScanServerFixture::TearDown();
    (void)platform::freeModule(m_keeper);
  }

  // Events one second apart from kStart.
  void addEvents(int count) {
    for (int i = 0; i < count; ++i) {
      setSeconds(kStart + i);
      ASSERT_EQ(m_addEvent(kScanStarted, nullptr, u"text", nullptr, nullptr, nullptr, 0), 0u);
    }
  }

  // A first-record request (160 bytes): times, two filter words, language.
  std::vector<BYTE> firstRequest(DWORD from, DWORD to, DWORD language = 1033) {
    std::vector<BYTE> request(160);
    putValue<DWORD>(request, 8, from);
    putValue<DWORD>(request, 12, to);
    putValue<WORD>(request, 16, 0xFFFF);
    putValue<WORD>(request, 18, 0xFFFF);
    putValue<DWORD>(request, 20, language);
    return request;
  }
  // The three-filter query of counts and times: from at 4, to at 8, words at 12, 14 and 16.
  std::vector<BYTE> countRequest(DWORD from, DWORD to, DWORD n = 0) {
    std::vector<BYTE> request(24);
    putValue<DWORD>(request, 4, from);
    putValue<DWORD>(request, 8, to);
    for (std::size_t offset : {12, 14, 16}) putValue<WORD>(request, offset, 0xFFFF);
    putValue<DWORD>(request, 20, n);
    return request;
  }

  void setSeconds(std::int64_t seconds) {
    m_clock.setNow(platform::WallTime(std::chrono::seconds(seconds)));
  }

  // Time stands still: no search is closed for idleness between two requests, and the log
  // keeper's unload waits for its threads however long they take.
  platform::ManualClock m_clock{platform::WallTime(std::chrono::seconds(kStart))};
  platform::ScopedClock m_scopedClock{m_clock};
  platform::ModuleHandle m_keeper = nullptr;
  decltype(&LM_AddEventRecord) m_addEvent = nullptr;
  decltype(&LM_AddInfectionRecordEx_2) m_addInfection = nullptr;
};

TEST_F(LogGroupTest, OneSharedSearchReadInBatchesOfThirty) {
  addEvents(40);
  auto first = firstRequest(0, kForever);
  ASSERT_EQ(io(RPCFN_LOG_FindFirstEventLog, first), 0u);
  EXPECT_EQ(valueAt<std::uint64_t>(first, 8) >> 32, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(valueAt<WORD>(first, 16), 13);  // the event code of the first record

  // Another client's next-record requests continue the same search.
  CGdRpcClient other;
  ASSERT_EQ(other.CreateBinding(u"localhost", 0, 0), 0);
  other.SetServerGuid(reinterpret_cast<BYTE*>(m_key));
  std::vector<BYTE> next(160);
  ASSERT_EQ(other.IO(RPCFN_LOG_FindNextEventLog, next.data(), 160), 0u);
  EXPECT_EQ(valueAt<std::uint64_t>(next, 8) >> 32, static_cast<std::uint64_t>(kStart + 1));

  std::vector<BYTE> batch(8 + 30 * sizeof(LogEventRecord));
  ASSERT_EQ(io(RPCFN_LOG_FindNextEventLogBatch, batch), 0u);
  EXPECT_EQ(valueAt<DWORD>(batch, 4), 30u);
  EXPECT_EQ(valueAt<std::uint64_t>(batch, 8 + 29 * sizeof(LogEventRecord)) >> 32,
            static_cast<std::uint64_t>(kStart + 31));
  // Eight left: the batch reports the end as its status, with the eight in place.
  ASSERT_EQ(io(RPCFN_LOG_FindNextEventLogBatch, batch), err::kHandleEof);
  EXPECT_EQ(valueAt<DWORD>(batch, 4), 8u);
  EXPECT_EQ(valueAt<std::uint64_t>(batch, 8 + 7 * sizeof(LogEventRecord)) >> 32,
            static_cast<std::uint64_t>(kStart + 39));

  // Newest first, going back.
  auto last = firstRequest(0, kForever);
  ASSERT_EQ(io(RPCFN_LOG_FindLastEventLog, last), 0u);
  EXPECT_EQ(valueAt<std::uint64_t>(last, 8) >> 32, static_cast<std::uint64_t>(kStart + 39));
  ASSERT_EQ(io(RPCFN_LOG_FindPrevEventLogBatch, batch), 0u);
  EXPECT_EQ(valueAt<std::uint64_t>(batch, 8) >> 32, static_cast<std::uint64_t>(kStart + 38));

  std::vector<BYTE> close(8);
  EXPECT_EQ(io(RPCFN_LOG_CloseFindLog, close), 0u);
  EXPECT_EQ(io(RPCFN_LOG_CloseFindLog, close), 0u);  // none open: still 0
  EXPECT_EQ(io(RPCFN_LOG_FindNextEventLog, next), err::kInvalidHandle);
  // A search that finds nothing reports the end as its status.
  auto none = firstRequest(kStart + 100, kForever);
  EXPECT_EQ(io(RPCFN_LOG_FindFirstEventLog, none), err::kHandleEof);
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST_F(LogGroupTest, AFirstRecordRequestClosesTheSearchItReplaces) {
  addEvents(3);
  auto first = firstRequest(0, kForever);
  ASSERT_EQ(io(RPCFN_LOG_FindFirstEventLog, first), 0u);
  // Each search holds the log table open: replaced searches must not stay behind.
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    first = firstRequest(0, kForever);
    ASSERT_EQ(io(i % 2 ? RPCFN_LOG_FindFirstEventLog : RPCFN_LOG_FindLastEventLog, first), 0u);
  }
  EXPECT_LE(openDescriptors(), before + 2);
}

TEST_F(LogGroupTest, InfectionsCountsTimesAndDeletion) {
  addEvents(3);
  setSeconds(kStart + 10);
  ASSERT_EQ(m_addInfection(kRealTimeVirus, nullptr, u"W32.A", 2, 1, 1, 1, u"/srv/a.exe", u"",
                           0, nullptr, nullptr, nullptr),
            0u);
  std::vector<BYTE> infection(8 + sizeof(LogInfectionRecord));
  putValue<DWORD>(infection, 8, 0);
  putValue<DWORD>(infection, 12, kForever);
  putValue<WORD>(infection, 16, 0xFFFF);
  putValue<DWORD>(infection, 20, 1033);
  ASSERT_EQ(io(RPCFN_LOG_FindFirstInfectionLog, infection), 0u);
  LogInfectionRecord record{};
  std::memcpy(&record, infection.data() + 8, sizeof record);
  EXPECT_STREQ(record.virusName, "W32.A");
  // No search stays open across the deletions below (their pack waits for the log's readers).
  std::vector<BYTE> close(8);
  ASSERT_EQ(io(RPCFN_LOG_CloseFindLog, close), 0u);

  auto count = countRequest(0, kForever);
  ASSERT_EQ(io(RPCFN_LOG_GetLogCount, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 5u);  // three events, the infection and its copy
  auto nth = countRequest(0, kForever, 2);
  ASSERT_EQ(io(RPCFN_LOG_GetTimeOfNthRecord, nth), 0u);
  EXPECT_EQ(valueAt<DWORD>(nth, 0), static_cast<DWORD>(kStart + 2));  // n counts from 0
  auto inverse = countRequest(0, kForever, 1);
  ASSERT_EQ(io(RPCFN_LOG_GetTimeOfInverseNthRecord, inverse), 0u);
  EXPECT_EQ(valueAt<DWORD>(inverse, 0), static_cast<DWORD>(kStart + 10));
  // A time before 1970 counts as 1970.
  auto negative = countRequest(0x80000000u, kForever);
  ASSERT_EQ(io(RPCFN_LOG_GetLogCount, negative), 0u);
  EXPECT_EQ(valueAt<DWORD>(negative, 0), 5u);

  std::vector<BYTE> removeOne(8);
  putValue<std::uint64_t>(removeOne, 0, record.recordKey);
  ASSERT_EQ(io(RPCFN_LOG_DeleteTheRecord, removeOne), 0u);
  std::vector<BYTE> removeRange(16);
  putValue<DWORD>(removeRange, 0, static_cast<DWORD>(kStart));
  putValue<DWORD>(removeRange, 4, static_cast<DWORD>(kStart + 1));
  for (std::size_t offset : {8, 10, 12}) putValue<WORD>(removeRange, offset, 0xFFFF);
  ASSERT_EQ(io(RPCFN_LOG_DeleteAllRecord, removeRange), 0u);
  ASSERT_EQ(io(RPCFN_LOG_GetLogCount, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 2u);  // the third event and the infection's copy
}

TEST_F(LogGroupTest, LanguagesOtherThanTheServersAreAnswered1033) {
  addEvents(1);
  auto first = firstRequest(0, kForever);
  ASSERT_EQ(io(RPCFN_LOG_FindFirstEventLog, first), 0u);
  const auto key = valueAt<std::uint64_t>(first, 8);
  const DWORD server = platform::systemDefaultLanguage();
  for (DWORD asked : {server, server == 1041 ? 1042u : 1041u}) {
    std::vector<BYTE> detail(8 + sizeof(LogEventRecordEx));
    putValue<DWORD>(detail, 0, asked);
    putValue<std::uint64_t>(detail, 8, key);
    ASSERT_EQ(io(RPCFN_LOG_GetEventRecord, detail), 0u);
    EXPECT_EQ(valueAt<DWORD>(detail, 0), asked == server ? server : 1033u) << asked;
    EXPECT_EQ(valueAt<std::uint64_t>(detail, 8), key);
  }
}

TEST_F(LogGroupTest, ExportStatisticsAndFeeds) {
  addEvents(2);
  std::vector<BYTE> exportRequest(520);
  putValue<DWORD>(exportRequest, 4, kForever);
  putValue<WORD>(exportRequest, 8, 0xFFFF);
  putValue<WORD>(exportRequest, 10, 0xFFFF);
  putValue<DWORD>(exportRequest, 12, 1033);
  ASSERT_EQ(io(RPCFN_LOG_ExportLogFile, exportRequest), 0u);
  const std::filesystem::path exported = platform::toUtf8(wideAt(exportRequest, 0));
  EXPECT_TRUE(std::filesystem::exists(exported)) << exported;
  std::filesystem::remove(exported);

  std::vector<BYTE> statistics(1752);
  putValue<DWORD>(statistics, 1744, kForever);
  putValue<WORD>(statistics, 1748, 0xFFFF);
  ASSERT_EQ(io(RPCFN_LOG_GetStatisticsData, statistics), 0u);
  EXPECT_EQ(valueAt<DWORD>(statistics, 0), 0u);  // no infections: no users

  // The feeds: one record per request after the key at 0, the key of the record returned
  // written back, 38 after the last.
  for (const auto& [code, bytes] : {std::pair{RPCFN_LOG_GetNextRecord, std::size_t{2192}},
                                    std::pair{RPCFN_LOG_OV2_GetNextLog, std::size_t{1888}}}) {
    std::vector<BYTE> feed(bytes);
    std::vector<std::uint64_t> keys;
    for (DWORD status = 0; (status = io(code, feed)) == 0;) {
      keys.push_back(valueAt<std::uint64_t>(feed, 0));
      if (code == RPCFN_LOG_GetNextRecord) {
        EXPECT_EQ(valueAt<WORD>(feed, 8 + 56), 13);  // the event code
        EXPECT_NE(valueAt<char>(feed, 8 + 1400), 0);  // the pattern version filled in
      } else {
        EXPECT_EQ(valueAt<DWORD>(feed, 8 + 164), 13u);
      }
      ASSERT_LE(keys.size(), 2u);
    }
    ASSERT_EQ(keys.size(), 2u) << code;
    EXPECT_EQ(keys[0] >> 32, static_cast<std::uint64_t>(kStart));
    EXPECT_EQ(keys[1] >> 32, static_cast<std::uint64_t>(kStart + 1));
    EXPECT_EQ(io(code, feed), err::kHandleEof);
    EXPECT_EQ(valueAt<std::uint64_t>(feed, 0), keys[1]);
  }
  std::vector<BYTE> other(8);
  EXPECT_EQ(io(0x1000A, other), err::kRpcCannotSupport);
}

}  // namespace
}  // namespace vg::rpc

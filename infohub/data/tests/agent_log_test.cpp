// Tests of the information server's event log file: pages, handles, purge, bounds, idle readers
// and the trim.
#include "infohub/data/agent_log.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "infohub/data/raw_registry_file.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

// The store under test lives in a temporary host root and reads a manual clock, so record times
// and readers' idle times move only when a test advances it. m_root has to be declared before
// m_log, because the constructor builds the log's path from it.
class AgentLogTest : public ::testing::Test {
 protected:
  AgentLogTest() : m_log(m_root.path() / "program" / "ISLog") {}

  // Appends records whose command word numbers them from `first`.
  void Append(DWORD count, DWORD first = 0) {
    // The command word serves as the record's serial number. Append(5000) writes 0 to 4999, so
    // Append(1, 5000) continues the series without a gap.
    for (DWORD i = 0; i < count; ++i) {
      AgentLogRecord record{};
      record.dwCommand = first + i;
      ASSERT_EQ(m_log.Add(&record), 0u);
    }
  }
  std::uintmax_t Records() const {
    // The file is bare records without a header, so its size divided by the record size is the
    // count. file_size throws when the file does not exist, so call this only once something has
    // created it.
    return std::filesystem::file_size(m_log.LogFile()) / sizeof(AgentLogRecord);
  }
  // Pages on until `pages` pages were read; the first command word of the last page.
  DWORD SkipPages(AgentLogPage* page, int pages) {
    // Each step expects 0, which the store returns only while the log goes on, so the last short
    // page must not be among those skipped. With FindFirstLog having read records 0 to 49, 49 more
    // pages leave a page that starts at 49 * 50 = 2450.
    for (int i = 0; i < pages; ++i) EXPECT_EQ(m_log.FindNextLog(page), 0u);
    return page->Records[0].dwCommand;
  }

  ::vg::testing::TempHostRoot m_root;
  platform::ManualClock m_clock;
  platform::ScopedClock m_scopedClock{m_clock};
  AgentLogStore m_log;
};

// The end of the log is reported together with the last short page, not by an extra empty one: 120
// records come as 50 with 0, 50 with 0, then 20 with kHandleEof. When the count is an exact
// multiple, as with 50, the end shows only on a following page of 0 records. FindFirstLog returns
// 0 even for an empty log, and creates the file.
TEST_F(AgentLogTest, PagesOfFiftyEndWithThirtyEight) {
  struct Case {
    DWORD records;
    std::vector<std::pair<DWORD, DWORD>> nextPages;  // (count, result) after the first page
    DWORD firstCount;
  };
  const Case cases[] = {
      {0, {{0, err::kHandleEof}}, 0},
      {50, {{0, err::kHandleEof}}, 50},
      {120, {{50, 0}, {20, err::kHandleEof}}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    // Starting each case without a file keeps the records of the previous case out of the counts.
    // The first case has no file yet, which remove accepts.
    std::filesystem::remove(m_log.LogFile());
    Append(c.records);
    auto page = std::make_unique<AgentLogPage>();
    ASSERT_EQ(m_log.FindFirstLog(page.get()), 0u);
    EXPECT_TRUE(std::filesystem::exists(m_log.LogFile()));
    EXPECT_NE(page->dwHandle, 0u);
    EXPECT_EQ(page->dwCount, c.firstCount);
    // The number runs on across the pages, so a record skipped or delivered twice at a page border
    // fails the comparison.
    DWORD next = 0;
    for (DWORD i = 0; i < page->dwCount; ++i) {
      EXPECT_EQ(page->Records[i].dwCommand, next++);
      EXPECT_EQ(page->Records[i].dwSize, 264u);
    }
    for (const auto& [count, result] : c.nextPages) {
      EXPECT_EQ(m_log.FindNextLog(page.get()), result);
      EXPECT_EQ(page->dwCount, count);
      for (DWORD i = 0; i < page->dwCount; ++i) EXPECT_EQ(page->Records[i].dwCommand, next++);
      // Unused slots are zero.
      EXPECT_EQ(page->Records[kAgentLogPageRecords - 1].dwSize, count == 50 ? 264u : 0u);
    }
    EXPECT_EQ(m_log.CloseLog(page->dwHandle), 0u);
    // A handle is good for one close; the second finds no reader.
    EXPECT_EQ(m_log.CloseLog(page->dwHandle), err::kInvalidHandle);
  }
}

TEST_F(AgentLogTest, AddStampsSizeAndTime) {
  AgentLogRecord record{};
  // A size set by the caller is overwritten, and the stamps go into the caller's own record as
  // well, which is where they are checked.
  record.dwSize = 7;
  ASSERT_EQ(m_log.Add(&record), 0u);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      m_clock.now().time_since_epoch());
  EXPECT_EQ(record.dwSize, 264u);
  EXPECT_EQ(record.dwTime, static_cast<DWORD>(now.count()));
}

// The manual clock stands still here, so both readers open at the same instant and a handle made
// from the time alone would collide. With 60 records each reader's second page holds the remaining
// 10, whatever the other has read or closed.
TEST_F(AgentLogTest, ReadersOpenedInOneSecondGetTheirOwnHandles) {
  Append(60);
  auto first = std::make_unique<AgentLogPage>();
  auto second = std::make_unique<AgentLogPage>();
  ASSERT_EQ(m_log.FindFirstLog(first.get()), 0u);
  ASSERT_EQ(m_log.FindFirstLog(second.get()), 0u);
  ASSERT_NE(first->dwHandle, second->dwHandle);
  // Each keeps its own place.
  EXPECT_EQ(m_log.FindNextLog(first.get()), err::kHandleEof);
  EXPECT_EQ(first->dwCount, 10u);
  EXPECT_EQ(m_log.CloseLog(first->dwHandle), 0u);
  EXPECT_EQ(m_log.FindNextLog(second.get()), err::kHandleEof);
  EXPECT_EQ(second->dwCount, 10u);
}

TEST_F(AgentLogTest, ADamagedRecordEndsThePage) {
  Append(5);
  {
    // Opening for both input and output keeps the existing contents; output alone would empty the
    // file.
    std::fstream file(m_log.LogFile(), std::ios::in | std::ios::out | std::ios::binary);
    // Records are 264 bytes each, so offset 528 is the start of the third one, where its size word
    // stands.
    file.seekp(2 * 264);
    const DWORD wrong = 100;
    file.write(reinterpret_cast<const char*>(&wrong), 4);
  }
  auto page = std::make_unique<AgentLogPage>();
  // The error comes with a usable page: the two whole records before the damage are delivered, and
  // the handle stays valid for the next call.
  EXPECT_EQ(m_log.FindFirstLog(page.get()), kAgentLogBadRecordSize);
  EXPECT_EQ(page->dwCount, 2u);
  EXPECT_EQ(page->Records[2].dwSize, 0u);
  // The reader stops there as at the end of the log.
  EXPECT_EQ(m_log.FindNextLog(page.get()), err::kHandleEof);
  EXPECT_EQ(page->dwCount, 0u);
}

TEST_F(AgentLogTest, SetLogBoundKeepsLowerBelowUpper) {
  struct Case {
    DWORD lower, upper, wantLower, wantUpper;
  };
  // The upper bound is first raised to at least 10, and only then is the lower one raised to at
  // least 5 and held to upper - 1. So 3000 and 8 become 9 and 10, while 7 and 7 become 7 and 10;
  // limiting the lower bound before raising the upper would give 7 and 6 there instead.
  const Case cases[] = {
      {3000, 8, 9, 10}, {0, 0, 5, 10}, {3000, 5000, 3000, 5000}, {7, 7, 7, 10},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(m_log.SetLogBound(c.lower, c.upper), 0u);
    EXPECT_EQ(m_log.LowBound(), c.wantLower) << c.lower << "," << c.upper;
    EXPECT_EQ(m_log.UpBound(), c.wantUpper) << c.lower << "," << c.upper;
  }
}

TEST_F(AgentLogTest, PurgeOfAMissingFileKeepsReadersAndLeavesItsRecord) {
  auto page = std::make_unique<AgentLogPage>();
  ASSERT_EQ(m_log.FindFirstLog(page.get()), 0u);
  std::filesystem::remove(m_log.LogFile());
  // The purge is logged even when it fails, and appending that record creates the file anew. That
  // is why one record is found afterwards.
  EXPECT_EQ(m_log.PurgeAll(u"a-console-with-a-long-name"), kFileErrorNotFound);
  EXPECT_EQ(m_log.ReaderCount(), 1u);
  ASSERT_EQ(Records(), 1u);
  auto other = std::make_unique<AgentLogPage>();
  ASSERT_EQ(m_log.FindFirstLog(other.get()), 0u);
  ASSERT_EQ(other->dwCount, 1u);
  EXPECT_EQ(other->Records[0].dwCommand, 0x11u);
  EXPECT_EQ(other->Records[0].dwResult, kFileErrorNotFound);
  // The name is cut to 15 characters and still ends in a null, since the view built from the field
  // stops at the first one.
  EXPECT_EQ(std::u16string_view(other->Records[0].wszConsoleName), u"a-console-with-");

  // A purge that deletes the file drops every reader.
  EXPECT_EQ(m_log.PurgeAll(u"op"), 0u);
  EXPECT_EQ(m_log.ReaderCount(), 0u);
  EXPECT_EQ(m_log.FindNextLog(page.get()), err::kInvalidHandle);
  // The count stays at 1 instead of growing to 2: the earlier purge record went with the old file,
  // and the new file holds only the record of this purge.
  EXPECT_EQ(Records(), 1u);
}

TEST_F(AgentLogTest, IdleReadersAreDroppedByTheirWholeIdleTime) {
  // With 120 records the second page is a full one, so the renewing call below returns 0 and not
  // the end of the log.
  Append(120);
  auto page = std::make_unique<AgentLogPage>();
  ASSERT_EQ(m_log.FindFirstLog(page.get()), 0u);
  m_clock.advance(std::chrono::seconds(119));
  ASSERT_EQ(m_log.DoGarbageCollector(), 0u);
  ASSERT_EQ(m_log.FindNextLog(page.get()), 0u);  // renews the reader
  m_clock.advance(std::chrono::seconds(119));
  ASSERT_EQ(m_log.DoGarbageCollector(), 0u);
  EXPECT_EQ(m_log.ReaderCount(), 1u);
  // The idle time counts from the last page read: 119 seconds are still allowed, and this one
  // makes it 120, at which the reader is dropped.
  m_clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(m_log.DoGarbageCollector(), 0u);
  EXPECT_EQ(m_log.FindNextLog(page.get()), err::kInvalidHandle);

  // An hour and a half minute idle is idle, whatever the minutes of the span say.
  ASSERT_EQ(m_log.FindFirstLog(page.get()), 0u);
  // 3630 seconds are 1 hour, 0 minutes and 30 seconds, so a check of the minutes part alone would
  // see 0 and keep the reader.
  m_clock.advance(std::chrono::seconds(3630));
  ASSERT_EQ(m_log.DoGarbageCollector(), 0u);
  EXPECT_EQ(m_log.ReaderCount(), 0u);
}

// 5000 records are at the bound and stay; the 5001st goes past it. The cut then removes 5001 -
// 3000 = 2001 records, leaving numbers 2001 to 5000. A reader's place must be shifted by the same
// amount: the late one, at 2500, continues 499 records into the new file, while the early one, at
// 100, has lost its place and is set to the start.
TEST_F(AgentLogTest, TheAppendPastTheUpperBoundTrimsAtTheCollectorsPass) {
  ASSERT_EQ(m_log.SetLogBound(3000, 5000), 0u);
  Append(5000);
  // Two readers: one before the cut (after 100 records), one after it (after 2500).
  auto early = std::make_unique<AgentLogPage>();
  auto late = std::make_unique<AgentLogPage>();
  ASSERT_EQ(m_log.FindFirstLog(early.get()), 0u);
  (void)SkipPages(early.get(), 1);
  ASSERT_EQ(m_log.FindFirstLog(late.get()), 0u);
  ASSERT_EQ(SkipPages(late.get(), 49), 2450u);

  ASSERT_EQ(m_log.DoGarbageCollector(), 0u);
  EXPECT_EQ(Records(), 5000u);  // not past the bound yet
  Append(1, 5000);
  ASSERT_EQ(m_log.DoGarbageCollector(), 0u);
  ASSERT_EQ(Records(), 3000u);
  // The trim must not leave this file behind beside the log.
  EXPECT_FALSE(std::filesystem::exists(m_log.LogFile().parent_path() / "_IS.dat"));

  // The newest 3000 are kept; the early reader goes on from the new start, the late one where
  // it was.
  ASSERT_EQ(m_log.FindNextLog(early.get()), 0u);
  EXPECT_EQ(early->Records[0].dwCommand, 2001u);
  ASSERT_EQ(m_log.FindNextLog(late.get()), 0u);
  EXPECT_EQ(late->Records[0].dwCommand, 2500u);
  auto fresh = std::make_unique<AgentLogPage>();
  ASSERT_EQ(m_log.FindFirstLog(fresh.get()), 0u);
  EXPECT_EQ(fresh->Records[0].dwCommand, 2001u);

  // Nothing more to cut until the next append past the bound.
  EXPECT_EQ(m_log.CutDownLogSize(), static_cast<DWORD>(-1));
  EXPECT_EQ(Records(), 3000u);
}

TEST_F(AgentLogTest, PagesReadDuringAppendsAndTrimsHoldWholeRecordsInOrder) {
  // Low bounds make the 3000 appends go past the upper one many times, so trims really happen
  // while pages are being read.
  ASSERT_EQ(m_log.SetLogBound(200, 400), 0u);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (DWORD i = 0; i < 3000; ++i) {
      AgentLogRecord record{};
      record.dwCommand = i;
      // A failed ASSERT would return from the thread's function before done is set, and the
      // reading loop would then never end. EXPECT records the failure and carries on.
      EXPECT_EQ(m_log.Add(&record), 0u);
      if (i % 100 == 0) (void)m_log.DoGarbageCollector();
    }
    done = true;
  });
  // The reading runs in a function of its own, so that a failed assertion still joins the writer.
  const auto readAll = [&] {
    auto page = std::make_unique<AgentLogPage>();
    int pages = 0;
    // The test on pages forces at least one pass even when the writer has finished before the
    // reader starts.
    while (!done || pages == 0) {
      ASSERT_EQ(m_log.FindFirstLog(page.get()), 0u);
      DWORD result = 0;
      do {
        ++pages;
        for (DWORD i = 0; i < page->dwCount; ++i) {
          ASSERT_EQ(page->Records[i].dwSize, 264u);
          if (i > 0) {
            // Consecutive numbers are demanded only within a page. Between two pages a trim may
            // move the reader forward to the new start of the log, so a gap there is legitimate.
            ASSERT_EQ(page->Records[i].dwCommand, page->Records[i - 1].dwCommand + 1);
          }
        }
        result = m_log.FindNextLog(page.get());
      } while (result == 0);
      ASSERT_EQ(result, err::kHandleEof);
      ASSERT_EQ(m_log.CloseLog(page->dwHandle), 0u);
    }
  };
  readAll();
  writer.join();
}

}  // namespace
}  // namespace vg::infohub

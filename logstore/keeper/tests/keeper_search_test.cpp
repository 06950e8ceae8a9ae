// Searches, record forms, single records, counts and positions through the LM_ exports.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "logstore/keeper/tests/keeper_fixture.h"

namespace vg::logstore::testing {
namespace {

// Adds rows at chosen clock times through the loaded library's exports and reads them back by
// search, key, count and position. One added infection makes two rows, the event and a copy that
// infection searches read, and many checks turn on which of the two a call sees. A find-first or
// find-last call gives a handle, the matching next or prev call moves it, and LM_CloseFindLog ends
// it. Forms are often filled with 0xCC before a call, so that bytes the keeper leaves unwritten
// show up.
constexpr DWORD kRealTimeVirus = 0xC0010065;
constexpr DWORD kManualVirus = 0xC0010066;
// Level bits 01 (level 100), category 2 and code 0x0D: searches return it with eventCode 13 and
// the category text "Scan".
constexpr DWORD kScanStarted = 0x4002000D;

std::string host() {
  // The buffer starts zeroed and its last byte is never offered to gethostname, so even a name
  // that is cut short stays terminated. The result is cut to the 31 characters expected in a
  // record's computerName.
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return std::string(name).substr(0, 31);
}

// True when every byte of a text field after its terminator is zero.
template <std::size_t N>
bool cleanAfterText(const char (&field)[N]) {
  // strnlen returns N when there is no terminator; the loop then has nothing to check and the
  // final comparison returns false. In a four-byte field, "ab", 0, 0xCC fails at index 3.
  const std::size_t length = strnlen(field, N);
  for (std::size_t i = length; i < N; ++i) {
    if (field[i] != 0) return false;
  }
  return length < N;
}

// Tests call the helper themselves, so one that needs an empty table can search before any row
// exists.
class LogKeeperSearchTest : public LogKeeperTest {
 protected:
  // Three rows: an event at kStart, a virus and its copy at kStart + 1.
  void addEventAndVirus() {
    m_clock.setSeconds(kStart);
    ASSERT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"text", nullptr, nullptr, nullptr, 0),
              0u);
    // One second later, so that time alone fixes the order: the scan event is the oldest row and
    // the virus is newer.
    m_clock.setSeconds(kStart + 1);
    ASSERT_EQ(lm.LM_AddInfectionRecordEx_2(kRealTimeVirus, nullptr, u"W32.A", 2, 1, 1, 1,
                                           u"C:\\a.exe", u"remark", 0, nullptr, nullptr, u"client"),
              0u);
  }
};

TEST_F(LogKeeperSearchTest, EventSearchesLeaveOutCopiesAndFillZeroedForms) {
  addEventAndVirus();
  LogEventRecord record;
  std::memset(&record, 0xCC, sizeof(record));
  LmSearchHandle search = lm.LM_FindFirstEventLog(&record, 0, kForever, 0xFFFF, 0xFFFF, 1033);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(lastError(), 0u);
  // The upper half of a record key is the time in seconds at which the row was added.
  EXPECT_EQ(record.recordKey >> 32, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(record.eventCode, 13);
  EXPECT_STREQ(record.categoryText, "Scan");
  EXPECT_EQ(record.userName, processUser());
  EXPECT_EQ(record.computerName, host());
  EXPECT_EQ(record.level, 100);
  EXPECT_EQ(record.reserved, 0);
  EXPECT_TRUE(cleanAfterText(record.categoryText) && cleanAfterText(record.userName) &&
              cleanAfterText(record.computerName));

  // Filled again so that nothing left from the first record can make the checks on the second one
  // pass.
  std::memset(&record, 0xCC, sizeof(record));
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), 0u);
  EXPECT_EQ(record.eventCode, 101);
  EXPECT_STREQ(record.categoryText, "Virus");
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), err::kHandleEof);  // the copy is not an event
  lm.LM_CloseFindLog(&search);
  EXPECT_EQ(search, nullptr);
  EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF), 3u);  // counts include copies
  // 0x8000 in the category filter picks out the infection copies: one of the three rows.
  EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0x8000, 0xFFFF), 1u);

  // Newest first, then back to the start.
  search = lm.LM_FindLastEventLog(&record, 0, kForever, 0xFFFF, 0xFFFF, 1033);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(record.eventCode, 101);
  EXPECT_EQ(lm.LM_FindPrevEventLog(search, &record), 0u);
  EXPECT_EQ(record.eventCode, 13);
  // Running off the old end gives a different code from running off the new end, where the next
  // call returns kHandleEof.
  EXPECT_EQ(lm.LM_FindPrevEventLog(search, &record), err::kNegativeSeek);
  lm.LM_CloseFindLog(&search);

  // Nothing matched: no handle, the reason left behind.
  EXPECT_EQ(lm.LM_FindFirstEventLog(&record, kStart + 5, kForever, 0xFFFF, 0xFFFF, 0), nullptr);
  EXPECT_EQ(lastError(), err::kHandleEof);
  // A range whose start lies after its end is refused as a bad parameter, not treated as an empty
  // one.
  EXPECT_EQ(lm.LM_FindFirstEventLog(&record, 10, 5, 0xFFFF, 0xFFFF, 0), nullptr);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(LogKeeperSearchTest, LongFormsCarryTheFullMessageWithTheInfectionSource) {
  addEventAndVirus();
  LogEventRecordEx record;
  std::memset(&record, 0xCC, sizeof(record));
  LmSearchHandle search = lm.LM_FindFirstEventRecord(&record, 0, kForever, 0xFFFF, 0xFFFF, 1041);
  ASSERT_NE(search, nullptr);
  EXPECT_STREQ(record.levelText, "Information");  // no Japanese text: English
  EXPECT_STREQ(record.message, "Manual scan started.");
  EXPECT_TRUE(cleanAfterText(record.levelText) && cleanAfterText(record.message));
  ASSERT_EQ(lm.LM_FindNextEventRecord(search, &record), 0u);
  EXPECT_STREQ(record.levelText, "Error");
  // The last argument of LM_AddInfectionRecordEx_2, "client", comes back as the infection source
  // line after the message.
  EXPECT_STREQ(
      record.message,
      "Real-time scan found virus W32.A in C:\\a.exe: Cleaned.\r\nInfection source is: client.");
  lm.LM_CloseFindLog(&search);

  LogEventRecordEx byKey{};
  // Only the key is filled in. The forms start from different bytes, zeros here and 0xCC in the
  // search's form, so the memcmp below passes only if both calls write the whole form alike. The
  // languages 0 and 1041 both end in English text.
  byKey.event.recordKey = record.event.recordKey;
  EXPECT_EQ(lm.LM_GetEventRecord(&byKey, 0), 0u);
  EXPECT_EQ(std::memcmp(&byKey, &record, sizeof(record)), 0);
  // No row has this key, as its time half is 0. The lookup returns 2 here, not the kHandleEof of a
  // search.
  byKey.event.recordKey = 1;
  EXPECT_EQ(lm.LM_GetEventRecord(&byKey, 0), 2u);
}

TEST_F(LogKeeperSearchTest, ASuccessEventHasNoLevelTextRatherThanTheExportHeader) {
  // The top two bits are 00, which is level 0; category 7 gives the text "Service".
  ASSERT_EQ(lm.LM_AddEventRecord(0x00070001, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0u);
  LogEventRecordEx record;
  std::memset(&record, 0xCC, sizeof(record));
  LmSearchHandle search = lm.LM_FindFirstEventRecord(&record, 0, kForever, 0xFFFF, 0xFFFF, 0);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(record.event.level, 0);
  EXPECT_STREQ(record.levelText, "");
  EXPECT_STREQ(record.event.categoryText, "Service");
  EXPECT_TRUE(cleanAfterText(record.levelText));
  lm.LM_CloseFindLog(&search);
}

TEST_F(LogKeeperSearchTest, InfectionSearchesReadTheCopies) {
  LogInfectionRecord record;
  LmSearchHandle search = lm.LM_FindFirstInfectionLog(&record, 0, kForever, 1, 1033);
  ASSERT_NE(search, nullptr);  // empty: the handle comes back with 38
  EXPECT_EQ(lastError(), err::kHandleEof);
  // Unlike an event search, an infection search that matches nothing still returns a handle, and
  // the caller has to close it.
  lm.LM_CloseFindLog(&search);
  EXPECT_EQ(search, nullptr);

  addEventAndVirus();
  m_clock.setSeconds(kStart + 2);
  ASSERT_EQ(
      lm.LM_AddInfectionRecord(kManualVirus, nullptr, u"W32.M", 1, 1, 1, 2, u"D:\\m", nullptr, 0),
      0u);
  std::memset(&record, 0xCC, sizeof(record));
  search = lm.LM_FindFirstInfectionLog(&record, 0, kForever, 1, 1033);  // real-time scanning only
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(lastError(), 0u);
  EXPECT_EQ(record.eventCode, 101);
  EXPECT_EQ(record.userName, processUser());
  EXPECT_STREQ(record.virusName, "W32.A");
  EXPECT_STREQ(record.actionResultText, "Cleaned");
  EXPECT_STREQ(record.filePath, "C:\\a.exe");
  EXPECT_EQ(record.level, 300);
  EXPECT_EQ(record.reserved, 0);
  EXPECT_TRUE(cleanAfterText(record.virusName) && cleanAfterText(record.actionResultText) &&
              cleanAfterText(record.filePath));
  // The manual scan's copy is also in the time range, but the filter value 1 leaves it out.
  EXPECT_EQ(lm.LM_FindNextInfectionLog(search, &record), err::kHandleEof);
  lm.LM_CloseFindLog(&search);

  // The long form of the copy; reading it marks it read.
  EXPECT_EQ(lm.LM_IsVirusFound(), kTrue);
  LogInfectionRecordEx detail;
  std::memset(&detail, 0xCC, sizeof(detail));
  detail.infection.recordKey = record.recordKey;
  // Saved here because the next search writes the manual scan's copy over record.
  const std::uint64_t copyKey = record.recordKey;
  search = lm.LM_FindFirstInfectionLog(&record, 0, kForever, 2, 0);
  ASSERT_NE(search, nullptr);
  const std::uint64_t manualCopy = record.recordKey;
  lm.LM_CloseFindLog(&search);
  detail.infection.recordKey = copyKey;
  ASSERT_EQ(lm.LM_GetInfectionRecord(&detail, 0), 0u);
  EXPECT_EQ(detail.infection.level, 300);  // shown unread this once
  EXPECT_EQ(std::u16string(detail.filePathWide), u"C:\\a.exe");
  EXPECT_EQ(std::u16string(detail.remarkWide), u"remark");
  EXPECT_STREQ(detail.remark, "remark");
  EXPECT_EQ(detail.virusType, 2);
  EXPECT_EQ(detail.cleanFlags, 1);
  EXPECT_EQ(detail.action, 1);
  EXPECT_EQ(detail.actionResult, 1);
  EXPECT_EQ(lm.LM_IsVirusFound(), kTrue);  // the manual scan's copy is still unread
  detail.infection.recordKey = manualCopy;
  ASSERT_EQ(lm.LM_GetInfectionRecord(&detail, 0), 0u);
  // Both copies have now been read by key, so none is left to report.
  EXPECT_EQ(lm.LM_IsVirusFound(), kFalse);
}

TEST_F(LogKeeperSearchTest, ModifyChangesOnlyInfectionCopies) {
  addEventAndVirus();
  LogInfectionRecord copy;
  LmSearchHandle search = lm.LM_FindFirstInfectionLog(&copy, 0, kForever, 1, 0);
  ASSERT_NE(search, nullptr);
  lm.LM_CloseFindLog(&search);
  LogEventRecord original;
  // Category 1 leaves out the scan event, so the newest match is the virus event itself, not its
  // copy.
  search = lm.LM_FindLastEventLog(&original, 0, kForever, 0xFFFF, 0x1, 0);  // the category-1 row
  ASSERT_NE(search, nullptr);
  lm.LM_CloseFindLog(&search);

  // The key exists, but it belongs to the event and not to a copy, so the call answers as if there
  // were no such record.
  EXPECT_EQ(lm.LM_ModifyInfectionRecord(original.recordKey, 100, 2, 2, u"no"), err::kHandleEof);
  EXPECT_EQ(lm.LM_ModifyInfectionRecord(copy.recordKey, 100, 2, 2, u"deleted by hand"), 0u);
  LogInfectionRecordEx detail{};
  detail.infection.recordKey = copy.recordKey;
  ASSERT_EQ(lm.LM_GetInfectionRecord(&detail, 0), 0u);
  EXPECT_EQ(detail.infection.level, 100);
  EXPECT_EQ(detail.action, 2);
  EXPECT_STREQ(detail.infection.actionResultText, "Deleted");
  EXPECT_EQ(std::u16string(detail.remarkWide), u"deleted by hand");
  // A null remark leaves the stored one alone, while level, action and result are still replaced.
  EXPECT_EQ(lm.LM_ModifyInfectionRecord(copy.recordKey, 300, 1, 1, nullptr), 0u);  // remark kept
  ASSERT_EQ(lm.LM_GetInfectionRecord(&detail, 0), 0u);
  EXPECT_EQ(std::u16string(detail.remarkWide), u"deleted by hand");

  lm.LM_DeleteTheRecord(copy.recordKey);
  // Deleting the copy leaves its event in place: the scan event and the virus event remain.
  EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF), 2u);
  lm.LM_DeleteAllRecord(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF), 0u);
}

TEST_F(LogKeeperSearchTest, TimesOfTheNthMatchFromEitherEnd) {
  for (int i = 0; i < 3; ++i) {
    // The rows lie at kStart, kStart + 10 and kStart + 20, which leaves gaps for ranges that hold
    // no row.
    m_clock.setSeconds(kStart + 10 * i);
    ASSERT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0u);
  }
  struct Case {
    bool inverse;
    std::int64_t from, to, n;
    std::int64_t expected;
    DWORD error;  // the last error when it is set
  };
  // n counts steps from the first match, or from the newest one in the inverse call. The range
  // kStart + 1 to kStart + 5 lies between two rows: the next row, at kStart + 10, is past its end,
  // so the to-time comes back with kNoMoreItems. From kStart + 100 there is no later row at all,
  // hence kHandleEof. Three inverse steps from the newest of three rows go one too far and give
  // the from-time, 0.
  const Case cases[] = {
      {false, 0, kForever, 0, kStart, 0},  // the oldest match
      {false, 0, kForever, 2, kStart + 20, 0},
      {false, 0, kForever, -5, kStart, 0},          // no steps
      {false, 7, kForever, 3, 7, err::kHandleEof},  // beyond the matches: the from-time
      {false, kStart + 100, kStart + 200, 0, kStart + 200,
       err::kHandleEof},  // empty range: the to-time
      {false, kStart + 1, kStart + 5, 0, kStart + 5,
       err::kNoMoreItems},                     // first match past the range
      {true, 0, kForever, 0, kStart + 20, 0},  // the newest match
      {true, 0, kForever, 1, kStart + 10, 0},
      {true, 0, kForever, 3, 0, err::kNegativeSeek},
      {true, kStart + 100, kStart + 200, 0, kStart + 200,
       err::kNoMoreItems},                           // all before the range
      {false, 5, 1, 0, -1, err::kInvalidParameter},  // reversed range
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the case before cannot satisfy this one.
    setLastError(0);
    const auto nth = c.inverse ? lm.LM_GetTimeOfInverseNthRecord : lm.LM_GetTimeOfNthRecord;
    EXPECT_EQ(nth(c.from, c.to, 0xFFFF, 0xFFFF, 0xFFFF, c.n), c.expected)
        << c.inverse << " " << c.from << " " << c.n;
    if (c.error != 0) {
      EXPECT_EQ(lastError(), c.error) << c.inverse << " " << c.from << " " << c.n;
    }
  }
}

TEST_F(LogKeeperSearchTest, OnlyAWholeCheckPeriodWithoutStepsClosesASearch) {
  using std::chrono::seconds;
  constexpr seconds kPeriod(60);  // the idle check's period
  // The library was loaded in SetUp and this clock has not been advanced since, so the idle checks
  // fall due at start plus 60 s, 120 s and so on.
  const platform::MonoTime start = m_clock.monotonic();
  addEventAndVirus();
  LogEventRecord record;
  LmSearchHandle search = lm.LM_FindFirstEventLog(&record, 0, kForever, 0xFFFF, 0xFFFF, 0);
  ASSERT_NE(search, nullptr);
  // However slowly this thread runs, the idle thread only keeps looking at its first deadline
  // while the clock stands: real time is no idleness.
  ASSERT_TRUE(m_clock.waitForWaiter(start + kPeriod, 200));
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), 0u);

  // A step in each period keeps the search open across checks. Each wait for the next deadline
  // shows that the check before it is done.
  m_clock.advance(kPeriod);
  ASSERT_TRUE(m_clock.waitForWaiter(start + 2 * kPeriod));
  m_clock.advance(kPeriod - seconds(1));
  // A step that finds no more records still counts as use. This one, at 119 s, falls between the
  // checks at 60 s and 120 s and so keeps the search open past the second.
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), err::kHandleEof);
  m_clock.advance(seconds(1));
  ASSERT_TRUE(m_clock.waitForWaiter(start + 3 * kPeriod));
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), err::kHandleEof);

  // Two checks with no step between them close it, and every other kind of search the same way.
  LogInfectionRecord infection;
  LmSearchHandle infections = lm.LM_FindFirstInfectionLog(&infection, 0, kForever, 0xFFFF, 0);
  LogEventRecordEx longForm;
  LmSearchHandle longForms = lm.LM_FindFirstEventRecord(&longForm, 0, kForever, 0xFFFF, 0xFFFF, 0);
  LmSearchHandle backwards = lm.LM_FindLastEventLog(&record, 0, kForever, 0xFFFF, 0xFFFF, 0);
  ASSERT_TRUE(infections != nullptr && longForms != nullptr && backwards != nullptr);
  // The check at 180 s still sees the step and the new searches made at 120 s, so it closes
  // nothing. The check at 240 s finds no use since then and closes all four. Each wait lets one
  // check finish before the clock moves on.
  m_clock.advance(kPeriod);
  ASSERT_TRUE(m_clock.waitForWaiter(start + 4 * kPeriod));
  m_clock.advance(kPeriod);
  ASSERT_TRUE(m_clock.waitForWaiter(start + 5 * kPeriod));
  // The handle stays known after the idle close, so the caller learns that the search timed out;
  // kInvalidHandle is kept for handles that are not in the list.
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), err::kTimeout);  // 1460
  EXPECT_EQ(lm.LM_FindNextInfectionLog(infections, &infection), err::kTimeout);
  EXPECT_EQ(lm.LM_FindNextEventRecord(longForms, &longForm), err::kTimeout);
  EXPECT_EQ(lm.LM_FindPrevEventLog(backwards, &record), err::kTimeout);
  for (LmSearchHandle* other : {&infections, &longForms, &backwards}) lm.LM_CloseFindLog(other);
  // The address of a local record was never given out as a handle, so it must be turned down
  // without being used as a search.
  EXPECT_EQ(lm.LM_FindNextEventLog(reinterpret_cast<LmSearchHandle>(&record), &record),
            err::kInvalidHandle);
  // The idle-closed search no longer blocks deletions' pack, and the handle is freed by the caller.
  lm.LM_CloseFindLog(&search);
  EXPECT_EQ(search, nullptr);
  // LM_CloseFindLog has set search to null, so this call passes a null handle.
  EXPECT_EQ(lm.LM_FindNextEventLog(search, &record), err::kInvalidHandle);
}

TEST_F(LogKeeperSearchTest, ActionResultTextsForAlerts) {
  char16_t text[128];
  // Filled with x so that the comparison below can only pass if the keeper writes the terminator
  // too.
  std::fill(std::begin(text), std::end(text), u'x');
  EXPECT_EQ(lm.LM_GetInfectionActionResult4Notify(text, 1), 0u);
  EXPECT_EQ(std::u16string(text), u"Cleaned");
  EXPECT_EQ(lm.LM_GetInfectionActionResult4Notify(text, 999), err::kMrMidNotFound);
  // For an unknown result the buffer is emptied, so "Cleaned" from the call before cannot end up
  // in an alert.
  EXPECT_EQ(text[0], 0);
}

}  // namespace
}  // namespace vg::logstore::testing

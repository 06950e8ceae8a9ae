// The task wizard's page values: records of both scan kinds, profiles, the schedule, the log
// items with the kept password, the checks of each page, the page run and the back history.
#include <gtest/gtest.h>

#include <cstring>

#include "common/crypt_text.h"
#include "console/tasks/wizard_pages.h"
#include "platform/core/text.h"
#include "testing/run_program.h"
#include "tools/cryptext/cryptext_tool.h"

#include <sstream>

namespace vg::console::wizard {
namespace {

// Checks the conversions between wizard page values and the fixed-layout records behind them,
// mostly as round trips: a page or record is built, converted, examined and converted back. Many
// checks read raw bytes at fixed offsets, so a field that moves is caught even when its name stays
// the same. Later tests turn to the checks that answer with a message number, where 0 means the
// page is accepted, and to page order and Back. The tests share no changing state, so they can run
// in any order.
constexpr char16_t kDefaults[] = u"COM;DOC;EXE";

// Copies four bytes out of the record's memory at a byte offset, which avoids the alignment and
// aliasing trouble of a cast pointer. Nothing checks the offset: at + 4 must stay within
// sizeof(record).
template <typename T>
DWORD fieldAt(const T& record, std::size_t at) {
  DWORD value = 0;
  std::memcpy(&value, reinterpret_cast<const std::byte*>(&record) + at, 4);
  return value;
}

// Reads a 32-bit value, not a 16-bit one; at + 4 must not pass the end.
DWORD wordAt(std::span<const std::byte> bytes, std::size_t at) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Collects UTF-16 units up to the first zero unit or the end of the span. Field sizes are unknown
// here, so a field without a terminator would run on into the next one.
std::u16string wideAt(std::span<const std::byte> bytes, std::size_t at) {
  std::u16string text;
  for (std::size_t i = at; i + 1 < bytes.size(); i += 2) {
    char16_t unit = 0;
    std::memcpy(&unit, bytes.data() + i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The zeroed record has no enhance signature, so the block's limits and layers come from defaults,
// while the ordinary fields beside it are taken as stored. Writing the item back adds the
// signature.
TEST(WizardScanRecords, AScanNowRecordWithoutTheMagicShowsTheBlockDefaultsAndRoundTrips) {
  STRUCT_NewTimedVirusScanDirector stored{};
  auto& director = stored.structDirector;
  // The first DWORD is the boot action; the fifth, at 4 * 4 = byte 16, is the action for a failed
  // boot clean. Both are looked up again below.
  director.structActionInfo = {3, 0, 4, 1, 2, 3, 1};
  director.bScanAllFileTypes = 0;
  (void)platform::copyToField(std::span<char16_t>(director.sSelectedFileExtentionList, 257), u"ZIP;RAR");
  director.dwScanPriority = 2;
  director.bScanAllLocalVolume = 0;
  director.dwDecompressLayer = 3;
  director.bScanCompressFile = 1;
  // Holds seconds in spite of its name: 7200 / 3600 gives the 2 hours expected on the page.
  stored.ScanTimeInHour = 7200;

  ScanNowItem item = scanNowItemOfRecord(stored, kDefaults);
  EXPECT_EQ(item.options.limits.value, (std::array<DWORD, 3>{500, 99, 10}));
  EXPECT_EQ(item.options.oleLayers, 5);
  EXPECT_TRUE(item.options.scanOle);
  EXPECT_EQ(item.options.fileTypes, 2);
  EXPECT_EQ(item.options.extensions, u"ZIP;RAR");
  EXPECT_EQ(item.options.priority, 1);
  EXPECT_EQ(item.target.choice, 1);
  EXPECT_TRUE(item.options.timed);
  EXPECT_EQ(item.options.hours, 2);
  EXPECT_EQ(item.actions.boot, 1);  // a stored boot action other than clean shows bypass
  EXPECT_EQ(item.actions.file, 2);
  EXPECT_EQ(item.actions.macro, 1);
  EXPECT_EQ(item.actions.choice, 1);

  const auto record = recordOfScanNowItem(item);
  EXPECT_EQ(record.structDirector.structScanNowEnhance.dwEnhanceSignature, 0xCC90CC90u);
  EXPECT_EQ(fieldAt(record, 1624 + 44), 1u);  // reserved words take their defaults
  EXPECT_EQ(fieldAt(record, 1612), 0u);        // selected folders
  EXPECT_EQ(fieldAt(record, 1616), 2u);        // middle priority
  EXPECT_EQ(fieldAt(record, 1688), 7200u);
  EXPECT_EQ(fieldAt(record, 16), 2u);          // the clean-fail boot action left as stored
  EXPECT_EQ(fieldAt(record, 0), 3u);           // bypass boot
  // Read back, the pages are the same.
  const ScanNowItem again = scanNowItemOfRecord(record, kDefaults);
  EXPECT_EQ(again.options.extensions, item.options.extensions);
  // The signature is now present, so these limits are read from the block; equality proves that
  // the defaults were written into it.
  EXPECT_EQ(again.options.limits.value, item.options.limits.value);
  EXPECT_EQ(again.options.hours, 2);
}

// Page and stored numbers often differ: priority 2 is stored as 1, direction 2 as 3. Enhance
// fields are addressed from a base, 1624 in a scan-now record and 1640 in a real-time one.
TEST(WizardScanRecords, PageFieldsLandAtTheirOffsetsForBothKinds) {
  ScanNowItem scan = newScanNowItem(kDefaults);
  scan.options.fileTypes = 1;
  scan.options.typeSure = true;
  scan.options.priority = 2;
  scan.options.oleLayers = 4;
  scan.options.aftercare = false;
  scan.actions.choice = 0;
  const auto scanRecord = recordOfScanNowItem(scan);
  EXPECT_EQ(fieldAt(scanRecord, 1596), 1u);  // TypeSure counts as all file types
  EXPECT_EQ(fieldAt(scanRecord, 1612), 1u);  // all drives
  EXPECT_EQ(fieldAt(scanRecord, 1616), 1u);  // high
  EXPECT_EQ(fieldAt(scanRecord, 1620), 0u);  // Aftercare
  EXPECT_EQ(fieldAt(scanRecord, 1624 + 28), 1u);
  EXPECT_EQ(fieldAt(scanRecord, 1624 + 52), 1u);
  // The layer count is the last DWORD before the scan time: 1624 + 60 + 4 = 1688.
  EXPECT_EQ(fieldAt(scanRecord, 1624 + 60), 4u);
  EXPECT_EQ(wideAt(std::as_bytes(std::span(&scanRecord, 1)), 1080), kDefaults);

  RealtimeItem realtime = newRealtimeItem(kDefaults);
  realtime.settings.direction = 2;
  realtime.settings.fileTypes = 2;
  realtime.settings.enabled = false;
  realtime.settings.networkDrive = false;
  realtime.settings.oleLayers = 3;
  const auto rtRecord = recordOfRealtimeItem(realtime);
  EXPECT_EQ(fieldAt(rtRecord, 1596), 0u);
  EXPECT_EQ(fieldAt(rtRecord, 1612), 0u);  // real-time off
  EXPECT_EQ(fieldAt(rtRecord, 1616), 3u);  // both directions
  EXPECT_EQ(fieldAt(rtRecord, 1624), 1u);  // floppy at shutdown
  EXPECT_EQ(fieldAt(rtRecord, 1632), 1u);  // DocSentry
  EXPECT_EQ(fieldAt(rtRecord, 1640), 0xCC77CC77u);
  EXPECT_EQ(fieldAt(rtRecord, 1640 + 8), 100u);
  EXPECT_EQ(fieldAt(rtRecord, 1640 + 56), 0u);
  EXPECT_EQ(fieldAt(rtRecord, 1640 + 64), 3u);
  // A different default list is passed on purpose: getting kDefaults back proves that the list
  // came from the record and not from the argument.
  const RealtimeItem back = realtimeItemOfRecord(rtRecord, u"OTHER");
  EXPECT_EQ(back.settings.direction, 2);
  EXPECT_FALSE(back.settings.enabled);
  EXPECT_EQ(back.settings.extensions, kDefaults);  // selected file types keep the record's list
}

// With all file types stored, the record's own list OLD is ignored and the caller's default list
// is shown. The missing signature makes limits, network drive and layer count fall back too.
TEST(WizardScanRecords, RealtimeDefaultsWithoutMagicOleClampAndAllFilesTakeTheDefaultList) {
  STRUCT_RealTimeConfigInfoEx stored{};
  stored.structRealTimeConfigInfo.bScanAllFileTypes = 1;
  (void)platform::copyToField(
      std::span<char16_t>(stored.structRealTimeConfigInfo.sSelectedFileExtentionList, 257), u"OLD");
  RealtimeItem noMagic = realtimeItemOfRecord(stored, kDefaults);
  EXPECT_EQ(noMagic.settings.limits.value, (std::array<DWORD, 3>{100, 95, 2}));
  EXPECT_TRUE(noMagic.settings.networkDrive);
  EXPECT_EQ(noMagic.settings.oleLayers, 1);
  EXPECT_EQ(noMagic.settings.extensions, kDefaults);
  EXPECT_EQ(noMagic.record.structRealTimeEnhance.dwReserved5, 1u);

  stored.structRealTimeEnhance.dwEnhanceSignature = engine::kRealTimeEnhanceSignature;
  // With the signature set the stored layer count is used: 9 is too high and becomes 5, where the
  // unsigned record gave 1.
  stored.structRealTimeEnhance.dwOleLayers = 9;
  EXPECT_EQ(realtimeItemOfRecord(stored, kDefaults).settings.oleLayers, 5);
}

// Next checks the text and returns a message; Back instead drops an unusable entry, leaving the
// timer off and the hours at 1. Their limits differ: 150 is refused by Next but kept by Back,
// while 1000 fails both.
TEST(WizardScanRecords, TimedScanHoursOnNextAndBack) {
  struct Case {
    bool timed;
    std::u16string text;
    int forward;  // message
    bool backTimed;
    int backHours;
  } cases[] = {
      {true, u"0", kMsgIntegerRange, false, 1},   {true, u"150", kMsgIntegerRange, true, 150},
      {true, u"abc", kMsgEnterInteger, false, 1}, {true, u"12", 0, true, 12},
      {true, u"-3", kMsgIntegerRange, false, 1},  {true, u"1000", kMsgIntegerRange, false, 1},
      {false, u"5", 0, false, 1},
  };
  for (const Case& c : cases) {
    ScanNowOptionsPage forward;
    forward.timed = c.timed;
    EXPECT_EQ(leaveOptionsForward(forward, c.text), c.forward) << platform::toUtf8(c.text);
    ScanNowOptionsPage back;
    back.timed = c.timed;
    leaveOptionsBack(back, c.text);
    if (c.timed) {
      EXPECT_EQ(back.timed, c.backTimed) << platform::toUtf8(c.text);
      EXPECT_EQ(back.hours, c.backHours) << platform::toUtf8(c.text);
    }
  }
}

// The answer is the index of the first target whose folder list is empty. Targets 0 and 2 have
// folders, so the first call gives 1.
TEST(WizardScanRecords, SelectedFoldersNeedOneFolderPerTarget) {
  ScanNowTargetPage page;
  page.choice = 1;
  page.folders.resize(3);
  page.folders[0].resize(1);
  page.folders[2].resize(2);
  EXPECT_EQ(targetWithoutFolder(page, 3), std::optional<std::size_t>(1));
  page.folders[1].resize(1);
  EXPECT_EQ(targetWithoutFolder(page, 3), std::nullopt);
  // Choice 0 needs no folders, so the check must not look into the list, which is empty here
  // although three targets are passed.
  page.choice = 0;
  page.folders.clear();
  EXPECT_EQ(targetWithoutFolder(page, 3), std::nullopt);
}

TEST(WizardProfiles, ReplyRecordsAreBoundedTerminatedAndLongLimitsDropped) {
  std::vector<protocol::ScanNowProfileRecord> records(2);
  // Every name is filled without a terminator, so the reader has to supply one; 47 characters are
  // left below because the last place goes to it.
  for (auto& record : records)
    std::fill(std::begin(record.szProfileName), std::end(record.szProfileName), u'A');
  // 360000 seconds is exactly 100 hours and is dropped to 0; one second less is kept.
  records[0].ScanNowEnhance.dwScanTimeLimit = 360000;
  records[1].ScanNowEnhance.dwScanTimeLimit = 359999;
  const auto bytes = std::as_bytes(std::span(records));
  // A count beyond the bytes reads only the whole records; a cut record is not read.
  EXPECT_EQ(scanNowProfilesOfReply(bytes, 50).size(), 2u);
  EXPECT_EQ(scanNowProfilesOfReply(bytes.first(bytes.size() - 1), 50).size(), 1u);
  const auto read = scanNowProfilesOfReply(bytes, 2);
  EXPECT_EQ(read[0].ScanNowEnhance.dwScanTimeLimit, 0u);
  EXPECT_EQ(read[1].ScanNowEnhance.dwScanTimeLimit, 359999u);
  EXPECT_EQ(profileName(read[0].szProfileName).size(), 47u);
  EXPECT_TRUE(realtimeProfilesOfReply({}, 3).empty());
}

TEST(WizardProfiles, ScanNowProfileAppliedAndBuiltBack) {
  protocol::ScanNowProfileRecord profile{};
  (void)platform::copyToField(std::span<char16_t>(profile.SelectedFileExtentionList, 258), u"DOC");
  // Stored action codes are not page positions: boot 2 becomes 0, file 1 stays 1 and macro 5
  // becomes 3. The macro action returns to 5 when the profile is rebuilt.
  profile.ActionForBoot = 2;
  profile.ActionForFile = 1;
  profile.ActionForMacro = 5;
  profile.ActionOnCleanFailForFile = 5;
  profile.ActionOnCleanFailForMacro = 1;
  profile.BackupBeforeClean = 1;
  profile.ScanAllFileTypes = 0;
  profile.ScanPriority = 1;
  profile.DecompressLayer = 4;
  profile.ScanCompressFile = 1;
  profile.EnableRPE = 1;
  auto& block = profile.ScanNowEnhance.Enhance;
  block.dwEnhanceSignature = engine::kScanNowEnhanceSignature;
  block.bUseRemedySet = 1;
  block.dwExtractFileCountLimit = 77;
  block.bScanOleLayers = 1;
  block.dwOleLayers = 3;
  // A marker in a reserved word. It is found again at 1624 + 36 and in the rebuilt profile, so the
  // conversions must carry the whole block along.
  block.dwReserved2 = 42;
  profile.ScanNowEnhance.dwScanTimeLimit = 3 * 3600;
  profile.DontScanBackupFolder = 0;
  profile.DontScanMovedFolder = 7;

  ScanNowItem item = newScanNowItem(kDefaults);
  applyProfile(profile, item);
  EXPECT_EQ(item.options.fileTypes, 2);
  EXPECT_EQ(item.options.priority, 2);
  EXPECT_EQ(item.options.hours, 3);
  EXPECT_EQ(item.actions.choice, 0);
  EXPECT_EQ(item.actions.boot, 0);
  EXPECT_EQ(item.actions.file, 1);
  EXPECT_EQ(item.actions.macro, 3);
  const auto record = recordOfScanNowItem(item);
  WORD words[2]{};
  std::memcpy(words, reinterpret_cast<const std::byte*>(&record) + 1072, 4);
  EXPECT_EQ(words[0], 2);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(fieldAt(record, 1624 + 36), 42u);  // the block came whole from the profile

  const auto built = profileOfItem(item);
  EXPECT_EQ(built.ScanPriority, 1u);
  EXPECT_EQ(built.ScanNowEnhance.dwScanTimeLimit, 3u * 3600);
  EXPECT_EQ(built.ScanNowEnhance.Enhance.dwExtractFileCountLimit, 77u);
  EXPECT_EQ(built.ScanNowEnhance.Enhance.dwReserved2, 42u);
  EXPECT_EQ(built.ActionForMacro, 5u);
  EXPECT_EQ(built.ScanAllFileTypes, 0u);
}

TEST(WizardProfiles, RealtimeProfileOffAndDirections) {
  protocol::RealtimeProfileRecord profile{};
  profile.Enable = 0;
  profile.Direction = 3;
  profile.RealTimeEnhance.dwEnhanceSignature = engine::kRealTimeEnhanceSignature;
  profile.RealTimeEnhance.bScanNetworkDrive = 1;
  profile.RealTimeEnhance.dwOleLayers = 2;
  RealtimeItem item = newRealtimeItem(kDefaults);
  applyProfile(profile, item);
  EXPECT_FALSE(item.settings.enabled);
  EXPECT_EQ(item.settings.direction, 2);
  EXPECT_EQ(fieldAt(recordOfRealtimeItem(item), 1612), 0u);
  const auto built = profileOfItem(item);
  EXPECT_EQ(built.Direction, 3u);
  EXPECT_EQ(built.RealTimeEnhance.dwOleLayers, 2u);
  EXPECT_EQ(built.RealTimeEnhance.dwEnhanceSignature, engine::kRealTimeEnhanceSignature);
}

// Midnight and noon are the edge cases, since both show as 12: hour 0 is 12 AM and hour 12 is 12
// PM. After noon 12 is subtracted, so 23 shows as 11 PM.
TEST(WizardSchedule, TwelveHourClockBothWays) {
  struct Case {
    WORD storedHour;
    int hour;
    bool pm;
  } cases[] = {{0, 12, false}, {12, 12, true}, {13, 1, true}, {11, 11, false}, {23, 11, true}};
  for (const Case& c : cases) {
    structTaskScheduleInfo record{};
    record.wFrequency = common::ZQ41_FREQUENCY_DAILY;
    record.wHour = c.storedHour;
    const SchedulePage page = scheduleOfRecord(record);
    EXPECT_EQ(page.hour, c.hour) << c.storedHour;
    EXPECT_EQ(page.pm, c.pm) << c.storedHour;
    EXPECT_EQ(page.frequency, 2);
    structTaskScheduleInfo back{};
    // Markers that scheduleToRecord must leave alone: it changes an existing record and does not
    // build a new one.
    back.bScheduled = 1;
    back.dwLastPerformTime = 99;
    scheduleToRecord(page, back);
    EXPECT_EQ(back.wHour, c.storedHour);
    EXPECT_EQ(back.wFrequency, common::ZQ41_FREQUENCY_DAILY);
    EXPECT_EQ(back.bScheduled, 1u);
    EXPECT_EQ(back.dwLastPerformTime, 99u);
  }
  // Values out of range are replaced, not refused. Day 40 goes to the first day and weekday 9 to
  // 0, but minute 75 goes to the highest minute, 59.
  structTaskScheduleInfo odd{};
  odd.wFrequency = 0;
  odd.wDay = 40;
  odd.wWeekDay = 9;
  odd.wMinute = 75;
  const SchedulePage clamped = scheduleOfRecord(odd);
  EXPECT_EQ(clamped.frequency, 3);  // hourly
  EXPECT_EQ(clamped.day, 1);
  EXPECT_EQ(clamped.weekday, 0);
  EXPECT_EQ(clamped.minute, 59);
}

// Days may run from 0 to 10000, both ends included. Text that is no integer gets its own message.
// The first row has valid days, so only the missing category can be reported.
TEST(WizardLogItems, PurgeChecksAndBits) {
  struct Case {
    bool anyType;
    std::u16string days;
    int message;
  } cases[] = {{false, u"7", kMsgSelectCategory}, {true, u"-1", kMsgPurgeDaysRange},
               {true, u"10001", kMsgPurgeDaysRange}, {true, u"0", 0},
               {true, u"10000", 0}, {true, u"x7", kMsgEnterInteger}};
  for (const Case& c : cases) {
    PurgePage page;
    page.types.system = c.anyType;
    DWORD days = 12345;
    page.days = c.days;
    EXPECT_EQ(checkPurge(page, days), c.message) << platform::toUtf8(c.days);
  }
  LogTypes types;
  types.virus = true;
  types.spyware = true;
  types.submit = true;
  // 0x291 is 0x200 + 0x80 + 0x10 + 0x01: four bits for three chosen types, so bits and check boxes
  // do not match one to one.
  EXPECT_EQ(logBitsOf(types), 0x291u);
  const PurgePage back = purgePageOf(purgeItemOf(types, 30));
  EXPECT_TRUE(back.types.virus);
  EXPECT_TRUE(back.types.spyware);
  EXPECT_EQ(back.days, u"30");
  // Bit 0 alone brings the virus check back.
  EXPECT_TRUE(logTypesOf(0x01).virus);
  EXPECT_FALSE(logTypesOf(0x10).virus);
}

// The extension is added unless the name already ends in .csv in any letter case. The dot counts:
// csv becomes csv.CSV, while .csv stays.
TEST(WizardLogItems, ExportFileNameAndPeriods) {
  EXPECT_EQ(csvFileName(u"report"), u"report.CSV");
  EXPECT_EQ(csvFileName(u"report.csv"), u"report.csv");
  EXPECT_EQ(csvFileName(u"report.CsV"), u"report.CsV");
  EXPECT_EQ(csvFileName(u"csv"), u"csv.CSV");
  EXPECT_EQ(csvFileName(u".csv"), u".csv");
  // The rows test the edges of the bands: 1 day is range 1, 2 and 7 are range 2, 8 and 31 are
  // range 3. Zero and 32 fall outside and become range 0.
  const std::pair<DWORD, int> periods[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2},
                                           {8, 3}, {15, 3}, {31, 3}, {32, 0}};
  for (const auto& [days, range] : periods) EXPECT_EQ(rangeOfPeriod(days), range) << days;
  ExportPage page;
  page.file = u"logs";
  page.range = rangeOfPeriod(15);
  EXPECT_EQ(checkExport(page), 0);
  const auto item = exportItemOf(page);
  // Two DWORDs, then a file name field of 520 bytes, room for 260 UTF-16 units: 8 + 520 = 528.
  ASSERT_EQ(item.size(), 528u);
  EXPECT_EQ(wordAt(item, 0), 30u);  // a stored 15 days is saved back as a month
  EXPECT_EQ(wordAt(item, 4), 0x31u);
  EXPECT_EQ(wideAt(item, 8), u"logs.CSV");
  EXPECT_EQ(exportPageOf(item).file, u"logs.CSV");
  page.file.clear();
  EXPECT_EQ(checkExport(page), kMsgFillBlanks);
  page.file = u"x";
  page.types = {};
  EXPECT_EQ(checkExport(page), kMsgSelectCategory);
}

TEST(WizardLogItems, PrintRecordLayoutAndTheKeptPassword) {
  PrintPage page;
  page.user = u"printer-user";
  page.printer = u"host\\queue";
  page.password.edit = u"s3cret";
  page.range = 2;
  ASSERT_EQ(checkPrint(page), 0);
  const auto item = printItemOf(page);
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->size(), 8u + 1812u);
  // Leaves out the two leading DWORDs, days and log bits, so that the offsets below count from the
  // start of the print record.
  const std::span<const std::byte> record(item->data() + 8, 1812);
  EXPECT_EQ(wordAt(*item, 0), 7u);
  EXPECT_EQ(wideAt(record, 0), u"printer-user");
  EXPECT_EQ(wideAt(record, 356), u"\\\\host\\queue");
  // The password field lies between 98 and 356, so the marker and the enciphered text share 258
  // bytes.
  const std::u16string crypt = wideAt(record, 98);
  ASSERT_EQ(crypt.rfind(u"!CRYPT!", 0), 0u);
  EXPECT_EQ(crypt.find(u"s3cret"), std::u16string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 1392), "Date");
  // Column names are narrow text in steps of 49 bytes, so the fifth is at 1392 + 196. Seven of
  // them end at 1392 + 343 = 1735, where the title starts.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 1392 + 49 * 4), "Computer name");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 1735), "Vigilor Log Report");
  const DWORD layout[7] = {1000, 7, 1, 1, 1, 1, 1};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(wordAt(record, 1784 + 4 * i), layout[i]);

  // Read back: the edit shows the mask, the password is kept, the backslashes are gone.
  PrintPage stored = printPageOf(*item);
  EXPECT_EQ(stored.password.edit, kPasswordMask);
  EXPECT_EQ(stored.password.kept, u"s3cret");
  EXPECT_EQ(stored.printer, u"host\\queue");
  EXPECT_EQ(stored.range, 2);
  // Finish untouched, or with exactly fourteen asterisks typed: the stored password again.
  const auto resent = printItemOf(stored);
  ASSERT_TRUE(resent.has_value());
  EXPECT_EQ(printPageOf(*resent).password.kept, u"s3cret");
  stored.password.edit = u"new";
  EXPECT_EQ(printPageOf(*printItemOf(stored)).password.kept, u"new");

  // No user name stored: the mask is kept and the edit is empty.
  const KeptPassword none = keptPasswordOf(u"", {});
  EXPECT_TRUE(none.edit.empty());
  EXPECT_EQ(none.kept, kPasswordMask);
  // A printer already beginning with a backslash is left alone; a stored "\\" stays.
  EXPECT_EQ(printerToSave(u"\\\\p"), u"\\\\p");
  EXPECT_EQ(printerToSave(u"\\p"), u"\\p");
  EXPECT_EQ(printerOfRecord(u"\\\\"), u"\\\\");
  // A password the record cannot hold is refused, never stored in the clear.
  page.password.edit = std::u16string(57, u'x');
  EXPECT_FALSE(printItemOf(page).has_value());
}

// The print item against bytes Python's struct module builds, the password read back by the
// operators' cryptext tool.
TEST(WizardLogItems, PrintItemMatchesItsGoldenBytes) {
  PrintPage page;
  page.types.virus = true;
  page.types.task = true;
  page.range = 3;
  page.user = u"ops";
  page.printer = u"lp-2";
  page.password.edit = u"pr1nt";
  const auto item = printItemOf(page);
  ASSERT_TRUE(item.has_value());
  // The raw string hands the backslashes to Python unchanged, and Python's escaping turns the four
  // before lp-2 into two. The script uses none of the console's code, so an error shared by writer
  // and reader would show.
  const char* script = R"(
import struct, sys
out = bytearray(8 + 1812)
struct.pack_into('<II', out, 0, 30, 0x31)
r = 8
u = 'ops'.encode('utf-16le'); out[r:r+len(u)] = u
p = '\\\\lp-2'.encode('utf-16le'); out[r+356:r+356+len(p)] = p
for i, c in enumerate(['Date','Time','Category','Username','Computer name','Type','Description']):
    out[r+1392+49*i:r+1392+49*i+len(c)] = c.encode()
t = b'Vigilor Log Report'; out[r+1735:r+1735+len(t)] = t
struct.pack_into('<7I', out, r+1784, 1000, 7, 1, 1, 1, 1, 1)
sys.stdout.write(out.hex())
)";
  const auto run = vg::testing::runPython(script, {});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::byte> golden(run.out.size() / 2);
  for (std::size_t i = 0; i < golden.size(); ++i)
    golden[i] = static_cast<std::byte>(std::stoi(run.out.substr(2 * i, 2), nullptr, 16));
  ASSERT_EQ(golden.size(), item->size());
  std::vector<std::byte> built = *item;
  // The enciphered password is read back by the tool; the rest is compared byte for byte.
  const std::u16string crypt = wideAt(std::span<const std::byte>(built).subspan(8), 98);
  // Blanks the 258-byte password field in the copy, since the script leaves it zero. The text was
  // taken out just before.
  std::fill(built.begin() + 8 + 98, built.begin() + 8 + 356, std::byte{0});
  EXPECT_EQ(built, golden);
  std::istringstream in(platform::toUtf8(crypt) + "\n");
  std::ostringstream out, err;
  const std::string_view args[] = {"decrypt", "prefixed"};
  ASSERT_EQ(tools::runCryptText(args, in, out, err), tools::kCryptTextOk) << err.str();
  EXPECT_EQ(out.str(), "pr1nt\n");
}

TEST(WizardLogItems, PrintChecksInOrder) {
  PrintPage page;
  EXPECT_EQ(checkPrint(page), kMsgFillBlanks);
  page.user = u"u";
  page.printer = u"p";
  page.password.edit = u"w";
  page.types = {};
  EXPECT_EQ(checkPrint(page), kMsgSelectCategory);
  page.types.task = true;
  page.printer = std::u16string(260, u'p');
  EXPECT_EQ(checkPrint(page), kMsgPrinterTooLong);
  // The longest accepted name has 259 characters; 260 was refused above.
  page.printer.resize(259);
  EXPECT_EQ(checkPrint(page), 0);
}

// Text lies in slots of 96 bytes, 48 UTF-16 units each, addressed below by slot number. Sixteen
// slots end at 16 * 96 = 1536, where the days follow.
TEST(WizardLogItems, StatisticsRecord) {
  StatisticsPage page;
  page.output = 1;
  page.file = u"stats";
  page.range = 3;
  EXPECT_EQ(checkStatistics(page), 0);
  const auto item = statisticsItemOf(page);
  ASSERT_TRUE(item.has_value());
  const auto bytes = std::as_bytes(std::span(&*item, 1));
  EXPECT_EQ(wideAt(bytes, 0), u"Vigilor Statistics Report");
  EXPECT_EQ(wideAt(bytes, 96), u"Attribute Name");
  EXPECT_EQ(wideAt(bytes, 2 * 96), u"Value");
  EXPECT_EQ(wideAt(bytes, 3 * 96), u"Server(s)");
  EXPECT_EQ(wideAt(bytes, 5 * 96), u"All dates");
  EXPECT_EQ(wideAt(bytes, 6 * 96), u"");
  EXPECT_EQ(wideAt(bytes, 9 * 96), u"Number of infected users");
  EXPECT_EQ(wideAt(bytes, 11 * 96), u"Number of viruses");
  EXPECT_EQ(wideAt(bytes, 15 * 96), u"Number of non-cleanable infected files");
  EXPECT_EQ(wordAt(bytes, 1536), 30u);
  EXPECT_EQ(wordAt(bytes, 1540), 1u);
  EXPECT_EQ(wideAt(bytes, 1544), u"stats.CSV");
  // Without a printer name the field still gets the two leading backslashes; printerOfRecord
  // leaves such a bare pair alone.
  EXPECT_EQ(wideAt(bytes, 2422), u"\\\\");

  page.output = 0;
  EXPECT_EQ(checkStatistics(page), kMsgFillBlanks);
  page.printer = u"lp";
  page.user = u"me";
  page.password.edit = u"pw";
  const auto printed = statisticsItemOf(page);
  ASSERT_TRUE(printed.has_value());
  const StatisticsPage back = statisticsPageOf(*printed);
  EXPECT_EQ(back.output, 0);
  EXPECT_EQ(back.printer, u"lp");
  EXPECT_EQ(back.password.kept, u"pw");
  EXPECT_EQ(back.password.edit, kPasswordMask);
}

TEST(WizardRun, PagesTitlesAndWelcomeColumns) {
  const PagePlan none = planPages({}, false);
  ASSERT_EQ(none.pages.size(), 2u);
  EXPECT_EQ(none.pages[1].page, PageKind::Final);
  EXPECT_EQ(none.pages[1].title, "Step 1: Task Information");

  const DWORD kinds[] = {2, 32};
  // One welcome page, one schedule page, five for the scan, one for printing and the final page
  // make nine. The schedule takes step 1, so the scan is step 2.
  const PagePlan plan = planPages(kinds, true);
  ASSERT_EQ(plan.pages.size(), 9u);
  EXPECT_EQ(plan.pages[1].page, PageKind::Schedule);
  EXPECT_EQ(plan.pages[2].page, PageKind::ScanNowTarget);
  EXPECT_EQ(plan.pages[6].page, PageKind::OptionList);
  EXPECT_EQ(plan.pages[7].page, PageKind::Print);
  EXPECT_EQ(plan.pages[8].page, PageKind::Final);
  for (int page = 2; page <= 6; ++page)
    EXPECT_EQ(plan.pages[page].title, "Step 2 - " + std::to_string(page - 1) + ": Scan Now");
  EXPECT_EQ(plan.leftColumn,
            "1. Scheduled setting\r\n2. Scan Now\r\n3. Print logs\r\n4. Task Information\r\n");
  EXPECT_TRUE(plan.rightColumn.empty());

  // 999 is no known kind and gets neither page nor step. The five others are steps 1 to 5; the
  // left column holds four entries, so the rest go right.
  const DWORD many[] = {1, 8, 16, 64, 4, 999};
  const PagePlan big = planPages(many, false);
  EXPECT_EQ(big.rightColumn, "5. Deploy\r\n6. Task Information\r\n");
  EXPECT_EQ(big.pages.size(), 1u + 4 + 4 + 1);
}

// next records the page being left and returns it plus the step, 1 unless given. back returns the
// last recorded page, so a jump is undone in one go; subtracting 1 would land on a skipped page.
TEST(WizardRun, BackRetracesTheJumps) {
  // Real-time off: the settings page (2) jumps to the list page (4); Back returns to 2.
  BackHistory history;
  int page = history.next(0);
  page = history.next(page);  // profile page 1 → settings 2
  EXPECT_EQ(page, 2);
  page = history.next(page, 2);
  EXPECT_EQ(page, 4);
  page = history.back(page, 6);
  EXPECT_EQ(page, 2);
  // A chosen profile: the profile page (1) jumps four pages on; Back returns to it.
  page = history.back(page, 6);
  EXPECT_EQ(page, 1);
  page = history.next(page, 4);
  EXPECT_EQ(page, 5);
  EXPECT_EQ(history.back(page, 6), 1);
  // Only the welcome page recorded: Back goes to the previous page in order.
  EXPECT_EQ(history.back(1, 6), 0);
  EXPECT_EQ(history.back(3, 6), 2);
}

TEST(WizardRun, DeployLastAndTaskNameChecks) {
  std::vector<DWORD> kinds{4, 2, 8};
  keepDeployLast(kinds);
  EXPECT_EQ(kinds, (std::vector<DWORD>{2, 8, 4}));
  struct Case {
    std::u16string name, owner;
    int message;
  } cases[] = {{u"  nightly  ", u" me ", 0}, {u"   ", u"me", kMsgFillBlanks},
               {u"a", u"", kMsgFillBlanks}, {u"a\\b", u"me", kMsgInvalidTaskName}};
  // Copied and not taken by reference, because checkTaskName trims both strings in place. Trimming
  // comes before the check, so a name of blanks counts as empty.
  for (Case c : cases) EXPECT_EQ(checkTaskName(c.name, c.owner), c.message);
  std::u16string name = u"  nightly ", owner = u" me";
  (void)checkTaskName(name, owner);
  EXPECT_EQ(name, u"nightly");
  EXPECT_EQ(owner, u"me");
}

}  // namespace
}  // namespace vg::console::wizard

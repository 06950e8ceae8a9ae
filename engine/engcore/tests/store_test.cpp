// The scan settings store: defaults on first use, upgrades of stored older forms, byte-for-byte
// compares, the change notices through the log keeper, the target folder list and the temporary
// folder.
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/record_defaults.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/os/ini.h"
#include "notify/notification.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/module.h"
#include "platform/service/service_store.h"
#include "platform/service/storage_checker.h"

namespace vg::engine::testing {
namespace {

using StoreTest = EngineTest;

// A missing value gives 0xFFFFFFFF, so a size check can tell it apart from a value that is stored
// but empty, which gives 0.
DWORD valueSize(const platform::RegistryKey& key, std::u16string_view name) {
  auto value = key.value(name);
  return value ? static_cast<DWORD>(value->data.size()) : 0xFFFFFFFF;
}

// The host root starts with no stored records, so the first read has to build the defaults, write
// them to the registry and hand them to the caller. The test checks both the returned bytes and
// the sizes of the stored values.
TEST_F(StoreTest, FreshServerStoresAndReturnsTheDefaults) {
  STRUCT_NewVirusScanDirectorEx manual;
  ASSERT_TRUE(ENG_GetManualScanConfigInfo(&manual)) << lastError();
  // The compare covers the whole struct, padding and the unused ends of the text fields included,
  // so the defaults must be built the same way down to the last byte.
  const auto expected = defaultManualRecord(home16());
  EXPECT_EQ(std::memcmp(&manual, &expected, sizeof(manual)), 0);
  const auto key = engineKey();
  // The read above is what created these two values. One manual record is kept as a main value and
  // a separate enhanced value, and both must be there after the first use.
  EXPECT_EQ(valueSize(key, u"ManualScanCfg"), 1688u);
  EXPECT_EQ(valueSize(key, u"ManualScanEnhCfg"), 64u);

  // The scan direction follows the storage vendor's checker service.
  for (const bool checker : {false, true}) {
    // The first pass runs without the service and leaves a record with direction 1 in the registry
    // and in the cache. Both have to go before the second pass, or the read would return that
    // record and the new service would have no effect on it.
    if (checker) {
      platform::ServiceConfig config;
      config.binaryPathName = u"/opt/checker/cava";
      ASSERT_TRUE(platform::detail::writeService(platform::kStorageCheckerServiceName, config));
      ASSERT_TRUE(key.deleteValue(u"RealTimeScanCfg"));
      resetRealTimeCache();
    }
    STRUCT_RealTimeConfigInfoEx realTime;
    ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&realTime)) << lastError();
    EXPECT_EQ(realTime.structRealTimeConfigInfo.dwScanDirection, checker ? 3u : 1u);
    const auto defaults = defaultRealTimeRecord(home16(), checker);
    EXPECT_EQ(std::memcmp(&realTime.structRealTimeConfigInfo, &defaults, sizeof(defaults)), 0);
    const auto enhance = defaultRealTimeEnhance();
    EXPECT_EQ(std::memcmp(&realTime.structRealTimeEnhance, &enhance, sizeof(enhance)), 0);
    EXPECT_EQ(valueSize(key, u"RealTimeScanCfg"), 1640u);
    EXPECT_EQ(valueSize(key, u"RealTimeScanEnhCfg"), 68u);
  }
  // None of the reads above may count as a scan, so the call still has no time to report.
  DWORD lastScan = 0;
  EXPECT_FALSE(ENG_GetLastScanTime(&lastScan)) << "no manual scan yet";
}

// Each case plants raw bytes of a given size, reads through the exports and checks two things:
// that the value was rewritten at the current size, and whether the old content survived. A known
// older size is upgraded with its fields kept; an unknown size, smaller or larger, is replaced by
// the defaults.
TEST_F(StoreTest, StoredRecordsOfOtherSizesAreUpgradedOrReplaced) {
  const auto key = engineKey();
  auto manualDefaults = defaultManualRecord(home16());
  auto realTimeDefaults = defaultRealTimeRecord(home16(), false);
  struct Case {
    const char* what;
    bool manual;
    std::vector<BYTE> stored;
    DWORD macWord;  // dwScanMacFileTypes afterwards: kept by an upgrade, 0 in the defaults
  };
  // The older manual form gets the first 1620 bytes of the current defaults, and its last 64 bytes
  // stay zero.
  std::vector<BYTE> oldManual(1684, 0);
  std::memcpy(oldManual.data(), &manualDefaults, 1620);
  // The marker goes to offset 1600, which the checks below read back as dwScanMacFileTypes. The
  // defaults hold 0 there, so finding 0x5A5A0001 afterwards proves that the old bytes were carried
  // over and not replaced.
  const DWORD marker = 0x5A5A0001;
  std::memcpy(oldManual.data() + 1600, &marker, 4);
  std::vector<BYTE> oldRealTime(1636, 0);
  // This older form is the current 1640-byte record without its last four bytes, which the upgrade
  // has to supply.
  std::memcpy(oldRealTime.data(), &realTimeDefaults, 1636);
  std::memcpy(oldRealTime.data() + 1600, &marker, 4);
  // The two junk cases are filled with 0xEE. If such a record were taken over by mistake, the word
  // at offset 1600 would read 0xEEEEEEEE instead of the 0 expected here.
  const Case cases[] = {
      {"1684-byte manual", true, oldManual, marker},
      {"1636-byte real-time", false, oldRealTime, marker},
      {"100-byte manual", true, std::vector<BYTE>(100, 0xEE), 0},
      {"2000-byte real-time", false, std::vector<BYTE>(2000, 0xEE), 0},
  };
  for (const auto& c : cases) {
    // Without the reset, the real-time read would be answered from memory and the bytes planted
    // below would not be looked at.
    resetRealTimeCache();
    const std::u16string value = c.manual ? u"ManualScanCfg" : u"RealTimeScanCfg";
    ASSERT_TRUE(key.setBinary(value, c.stored));
    STRUCT_NewVirusScanDirectorEx manual;
    STRUCT_RealTimeConfigInfoEx realTime;
    // Both records are read in each pass, though the case plants just one of them; the other must
    // still read without error.
    ASSERT_TRUE(ENG_GetManualScanConfigInfo(&manual)) << c.what;
    ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&realTime)) << c.what;
    EXPECT_EQ(valueSize(key, value), c.manual ? 1688u : 1640u)
        << c.what << ": rewritten on the first read";
    const auto& r = realTime.structRealTimeConfigInfo;
    // The case picks the record to look at. Its word is the marker after an upgrade and 0 after a
    // replacement, while bEnableRPE must be 1 either way.
    EXPECT_EQ(c.manual ? manual.dwScanMacFileTypes : r.dwScanMacFileTypes, c.macWord) << c.what;
    EXPECT_EQ(c.manual ? manual.bEnableRPE : r.bEnableRPE, 1) << c.what;
  }
}

// A writer alternates two manual records, each with its own enhanced part, while a reader reads
// the record: every read sees one record whole, its enhanced copy with it.
TEST_F(StoreTest, TheManualRecordAndItsEnhancedCopyAreWrittenAndReadAsOne) {
  // Each record carries its own number twice, once in the main part and once in the enhanced part:
  // 1 and 1, or 2 and 2. A read that pairs 1 with 2 has caught the two stored values from
  // different writes.
  auto one = defaultManualRecord(home16());
  one.dwScanPriority = 1;
  one.structScanNowEnhance.dwExtractFileCountLimit = 1;
  auto two = one;
  two.dwScanPriority = 2;
  two.structScanNowEnhance.dwExtractFileCountLimit = 2;
  // Storing one record before the thread starts gives the reader something complete to find on its
  // very first read.
  ASSERT_TRUE(storeManualRecord(one, false));
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // The loop starts with the second record because the first is already stored, so each write
    // differs from the one before it.
    for (int i = 0; i < 500; ++i) (void)storeManualRecord(i % 2 == 0 ? two : one, false);
    written = true;
  });
  int reads = 0;
  int mixed = 0;
  int failed = 0;
  while (!written) {
    STRUCT_NewVirusScanDirectorEx read;
    // Failures are counted here and checked after the join. A fatal assertion in this loop would
    // leave the function while the writer is still joinable, and the std::thread destructor would
    // then end the whole process.
    if (!readManualRecord(read)) {
      ++failed;
      continue;
    }
    ++reads;
    if (read.dwScanPriority != read.structScanNowEnhance.dwExtractFileCountLimit) ++mixed;
  }
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  // With no successful read at all, the count of mixed reads would be 0 and prove nothing, so at
  // least one is required.
  EXPECT_GT(reads, 0);
}

// The log keeper and the alert library, loaded by name on the test's host root, as the engine's
// neighbours.
class NoticeTest : public StoreTest {
 protected:
  // The base goes first because it sets up the host root on which the modules are then loaded.
  // Each handle is saved as soon as its module loads, so when the second load fails, TearDown
  // still frees the first and skips the empty one.
  void SetUp() override {
    StoreTest::SetUp();
    for (auto [name, handle] : {std::pair{"LogKeeper", &m_keeper}, {"Notification", &m_alerts}}) {
      auto module = platform::loadModule(name);
      ASSERT_TRUE(module) << name << ": " << module.code();
      *handle = *module;
    }
    // The table starts empty and gets just the four functions the change notices need here: one
    // that writes to the log and three that belong to the alert settings.
    NeighbourCalls calls;
    bind(m_keeper, "LM_AddEventRecord", calls.addEventRecord);
    bind(m_alerts, "NTF_ConfigurationChange", calls.configurationChange);
    bind(m_alerts, "NTF_GetNotifyChannel", calls.getNotifyChannel);
    bind(m_alerts, "NTF_GetNotifyCategory", calls.getNotifyCategory);
    setNeighbourCalls(calls);
  }
  // The base is torn down while both modules are still loaded, because the installed function
  // pointers lead into their code.
  void TearDown() override {
    StoreTest::TearDown();
    for (auto handle : {m_keeper, m_alerts}) {
      if (handle) (void)platform::freeModule(handle);
    }
  }
  // The result goes into a reference parameter because ASSERT_TRUE can be used only in a function
  // that returns void. Function is deduced from the table's member, so the cast takes the exact
  // type of the slot it fills.
  template <typename Function>
  void bind(platform::ModuleHandle module, const char* name, Function& function) {
    auto symbol = platform::moduleSymbol(module, name);
    ASSERT_TRUE(symbol) << name;
    function = reinterpret_cast<Function>(*symbol);
  }
  // The event codes logged so far, oldest first.
  std::vector<WORD> loggedEvents() {
    // The log functions are looked up by name in the loaded keeper, so the rows come from the same
    // module instance that the engine writes to.
    auto first = reinterpret_cast<decltype(&LM_FindFirstEventLog)>(
        *platform::moduleSymbol(m_keeper, "LM_FindFirstEventLog"));
    auto next = reinterpret_cast<decltype(&LM_FindNextEventLog)>(
        *platform::moduleSymbol(m_keeper, "LM_FindNextEventLog"));
    auto close = reinterpret_cast<decltype(&LM_CloseFindLog)>(
        *platform::moduleSymbol(m_keeper, "LM_CloseFindLog"));
    std::vector<WORD> codes;
    LogEventRecord record{};
    LmSearchHandle search = first(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0);
    // An empty log gives no search handle, which is a valid answer here: no codes, and nothing to
    // close.
    if (!search) return codes;
    // The first call has already filled the record, so the loop takes its code before asking for
    // the next. A nonzero result ends the search.
    do {
      codes.push_back(record.eventCode);
    } while (next(search, &record) == 0);
    close(&search);
    return codes;
  }
  platform::ModuleHandle m_keeper{};
  platform::ModuleHandle m_alerts{};
};

// The list of logged codes grows step by step: reading a fresh store adds 0x35, the console's
// change adds another 0x35, the identical record adds nothing, and the change made by a task adds
// 0x37.
TEST_F(NoticeTest, RealTimeChangesAreLoggedByOriginAndUnchangedOnesNotAtAll) {
  STRUCT_RealTimeConfigInfoEx record;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&record));
  EXPECT_EQ(loggedEvents(), (std::vector<WORD>{0x35})) << "defaults written on first use";

  record.structRealTimeConfigInfo.bMacroCheck = 0;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&record)) << "the console";
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&record)) << "the same again: a success";
  record.structRealTimeConfigInfo.bMacroCheck = 1;
  // The field has to change again here, because an unchanged record would be accepted without a
  // notice and the task's code would not show up.
  ASSERT_TRUE(applyRealTimeRecord(record, kConfigOriginTask));
  EXPECT_EQ(loggedEvents(), (std::vector<WORD>{0x35, 0x35, 0x37}));

  std::set<DWORD> ids;
  // Five origins collapse into three ids, so some origins share one. The low word of an id is the
  // code in the log: 0x80070037 goes with 0x37.
  for (DWORD origin : {0u, 1u, 2u, 3u, 7u}) ids.insert(configChangeEventId(origin));
  EXPECT_EQ(ids, (std::set<DWORD>{0x80070035, 0x80070036, 0x80070037}));
}

// One console change is made under each combination of alert settings, and the event log is
// counted before and after. A copy needs both the channel bit 0x20 and the category bit 8; other
// bits make no difference.
TEST_F(NoticeTest, ChangesAreCopiedToTheEventLogWhenTheAlertSettingsAskForIt) {
  auto setChannels = reinterpret_cast<decltype(&NTF_SetNotifyChannel)>(
      *platform::moduleSymbol(m_alerts, "NTF_SetNotifyChannel"));
  auto setCategories = reinterpret_cast<decltype(&NTF_SetNotifyCategory)>(
      *platform::moduleSymbol(m_alerts, "NTF_SetNotifyCategory"));
  // An event log that cannot be read counts as holding no events.
  auto copies = [] {
    std::size_t n = 0;
    for (const auto& event : platform::readEvents().valueOr({})) n += event.eventId == 0x80070035;
    return n;
  };
  STRUCT_RealTimeConfigInfoEx record;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&record));
  // The last two rows each lack one needed bit. 0x1F sets the five bits below 0x20, and 0x1F7 is
  // 0x1FF without 8, so neither passes just because many bits are set.
  struct Case {
    DWORD channels;
    DWORD categories;
    bool copied;
  } cases[] = {
      {0x20, 8, true},        // the event-log channel and the configuration category
      {0x20 | 1, 8 | 4, true},
      {0x1F, 8, false},       // no event-log channel
      {0x20, 0x1F7, false},   // not the configuration category
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(setChannels(c.channels));
    ASSERT_TRUE(setCategories(c.categories));
    EXPECT_EQ(needNotifyEventLog(kCategoryConfigChange), c.copied);
    // Events pile up over the cases, and reading the defaults may have added some too, so the
    // check uses the difference and not the total.
    const std::size_t before = copies();
    // Flipping the lowest bit makes every pass a real change. The same record sent twice would
    // raise no notice, and the copy would be missing for the wrong reason.
    record.structRealTimeConfigInfo.dwDecompressLayer ^= 1;
    ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&record));
    EXPECT_EQ(copies() - before, c.copied ? 1u : 0u) << std::hex << c.channels << " " << c.categories;
  }
}

// The signature tells whether the caller filled in the enhanced part. With 0 there, the main part
// is stored and the stored enhanced value stays as it was, though the cache still takes the buffer
// as given.
TEST_F(StoreTest, RecordWithoutSignatureKeepsTheStoredEnhancedPart) {
  openChannel();
  STRUCT_RealTimeConfigInfoEx record;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&record));
  const auto key = engineKey();
  // This copy of the stored bytes is taken before the change, to compare with afterwards.
  const auto storedEnhance = key.value(u"RealTimeScanEnhCfg")->data;

  record.structRealTimeEnhance.dwEnhanceSignature = 0;
  // The 7 follows both paths: it comes back from the cache, but after the reset the stored limit
  // of 100 is read, because the 7 did not reach the registry.
  record.structRealTimeEnhance.dwExtractFileCountLimit = 7;
  record.structRealTimeConfigInfo.dwDecompressLayer = 3;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&record));
  EXPECT_EQ(key.value(u"RealTimeScanEnhCfg")->data, storedEnhance);
  EXPECT_EQ(valueSize(key, u"RealTimeScanCfg"), 1640u);

  // The apply leaves the caller's whole buffer in the cache.
  STRUCT_RealTimeConfigInfoEx cached;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&cached));
  EXPECT_EQ(std::memcmp(&cached, &record, sizeof(record)), 0);
  // The next process reads the stored parts again.
  resetRealTimeCache();
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&cached));
  EXPECT_EQ(cached.structRealTimeConfigInfo.dwDecompressLayer, 3u);
  EXPECT_EQ(cached.structRealTimeEnhance.dwEnhanceSignature, kRealTimeEnhanceSignature);
  EXPECT_EQ(cached.structRealTimeEnhance.dwExtractFileCountLimit, 100u);
}

// The part exports work on one block inside a larger record, so the test writes through one
// export, reads back through another, and checks that neighbouring blocks and the other record
// stay as they were.
TEST_F(StoreTest, PartExportsReadAndWriteTheirBlockOfTheRecords) {
  structActionInfo actions{kScanActionDelete, 0, kScanActionRename, kScanActionPass,
                           kScanActionPass, kScanActionDelete, kScanActionMove};
  ASSERT_TRUE(ENG_SetManualScanActionConfigInfo(&actions));
  structActionInfo read{};
  ASSERT_TRUE(ENG_GetManualScanActionConfigInfo(&read));
  EXPECT_EQ(std::memcmp(&read, &actions, sizeof(read)), 0);
  ASSERT_TRUE(ENG_GetRealTimeScanActionConfigInfo(&read));
  EXPECT_EQ(read.dwActionForBoot, kScanActionClean) << "the real-time record is apart";

  // The struct is zeroed first because it is later compared byte for byte, and because the memcpy
  // below takes the four characters of the extension without a terminator.
  structGlobalInfo global{};
  platform::copyToField(std::span(global.wszMoveActionFullPath), u"/srv/quarantine");
  platform::copyToField(std::span(global.wszCleanBackupFullPath), u"/srv/backup");
  std::memcpy(global.sRenameActionExtentionName, ".VIR", 4);
  ASSERT_TRUE(ENG_SetScanGlobalConfigInfo(&global));
  structGlobalInfo back{};
  ASSERT_TRUE(ENG_GetScanGlobalConfigInfo(&back));
  EXPECT_EQ(std::memcmp(&back, &global, sizeof(global)), 0);
  // Reading the whole record shows the new global block next to the actions set earlier, so
  // writing one part must not reset another to its default.
  STRUCT_NewVirusScanDirectorEx manual;
  ASSERT_TRUE(ENG_GetManualScanConfigInfo(&manual));
  EXPECT_EQ(std::memcmp(&manual.structGlobalInfo, &global, sizeof(global)), 0);
  EXPECT_EQ(manual.structActionInfo.dwActionForBoot, kScanActionDelete) << "the rest is kept";

  EXPECT_FALSE(ENG_GetManualScanConfigInfo(nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(StoreTest, TargetFolderList) {
  // The 99 shows that the failing call itself writes 0 to the size.
  DWORD size = 99;
  EXPECT_FALSE(ENG_GetManualScanTargetFolderListSize(&size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(lastError(), kNoTargetFolderList);

  // The list is one block of variable length: 8 bytes of header plus 528 for each folder, so three
  // folders take 8 + 3 * 528 = 1592 bytes. The length field must agree with the item count.
  std::vector<BYTE> bytes(targetFolderListLength(3), 0);
  auto* list = reinterpret_cast<structTargetFolderList*>(bytes.data());
  list->dwTotalLength = static_cast<DWORD>(bytes.size());
  list->dwTotalTargetFolderItems = 3;
  const char16_t* folders[] = {u"/srv/a", u"/srv/b", u"/srv/c"};
  for (int i = 0; i < 3; ++i) {
    platform::copyToField(std::span(list->items[i].wszFolder), std::u16string_view(folders[i]));
    list->items[i].bIncludeSub = i % 2;
  }
  EXPECT_EQ(list->dwTotalLength, 1592u);
  ASSERT_TRUE(ENG_SetManualScanTargetFolderList(list));
  ASSERT_TRUE(ENG_GetManualScanTargetFolderListSize(&size));
  EXPECT_EQ(size, 1592u);

  // The buffer is one byte too short, and the 0xCC fill would reveal even a partial copy.
  std::vector<BYTE> back(1591, 0xCC);
  EXPECT_FALSE(ENG_GetManualScanTargetFolderList(
      reinterpret_cast<structTargetFolderList*>(back.data()), 1591));
  EXPECT_EQ(back, std::vector<BYTE>(1591, 0xCC)) << "a short buffer is not written";
  // A buffer larger than needed is fine. The compare stops after the 1592 bytes of the list, so
  // what follows it is not checked.
  back.assign(2000, 0xCC);
  ASSERT_TRUE(ENG_GetManualScanTargetFolderList(
      reinterpret_cast<structTargetFolderList*>(back.data()), 2000));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));

  // A length that is not what the items make would copy past the caller's list.
  list->dwTotalLength = 8 + 528 * 4;
  EXPECT_FALSE(ENG_SetManualScanTargetFolderList(list));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  ASSERT_TRUE(ENG_GetManualScanTargetFolderListSize(&size));
  EXPECT_EQ(size, 1592u) << "the stored list is kept";
}

TEST_F(StoreTest, LastScanTimeAndTemporaryFolder) {
  ASSERT_TRUE(updateLastScanTime());
  DWORD time = 0;
  ASSERT_TRUE(ENG_GetLastScanTime(&time));
  // The clock is read after the update, so the stored time cannot be later than now. The lower
  // bound of an hour leaves room for a slow run and still catches a value in the wrong unit or
  // from another epoch.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(static_cast<std::int64_t>(time), now);
  EXPECT_GT(static_cast<std::int64_t>(time), now - 3600);

  // With no folder configured, the path falls back to Temp under the home folder, and that folder
  // exists once the call returns.
  const auto temp = engineTempPath();
  ASSERT_TRUE(temp);
  EXPECT_EQ(*temp, home16() + u"/Temp");
  EXPECT_TRUE(std::filesystem::is_directory(m_home / "Temp"));

  // The setting is written after the first call and must take effect on the next one, so the
  // earlier answer may not be remembered.
  ASSERT_TRUE(platform::ini::writeString(m_home / "VGNSOPT.DAT", "OPTION", "TempFolder",
                                         "/no/such/folder"));
  EXPECT_EQ(engineTempPath(), u"/no/such/folder") << "as given, even when missing";
  EXPECT_FALSE(std::filesystem::exists("/no/such/folder"));
}

// Unlike the real-time record, where an unchanged set raises no notice, a manual set reaches the
// filer module each time. The test module counts those calls.
TEST_F(StoreTest, ManualChangesAlwaysTellTheFilerModule) {
  auto filer = platform::loadModule(
      (vg::testing::buildBinDir() / "test-modules" / "FilerRpc.so").string());
  ASSERT_TRUE(filer) << "the test filer module: " << filer.code();
  auto calls = reinterpret_cast<DWORD (*)()>(*platform::moduleSymbol(*filer, "VgTestNotifyCount"));
  STRUCT_NewVirusScanDirectorEx record;
  ASSERT_TRUE(ENG_GetManualScanConfigInfo(&record));
  // The count is taken after the first read, so the difference below holds just the two sets.
  const DWORD before = calls();
  ASSERT_TRUE(ENG_SetManualScanConfigInfo(&record)) << "unchanged";
  record.dwScanPriority = 3;
  ASSERT_TRUE(ENG_SetManualScanConfigInfo(&record)) << "changed";
  EXPECT_EQ(calls() - before, 2u);
  // Unloading the module here sets up the last step, in which the engine no longer finds it.
  EXPECT_TRUE(platform::freeModule(*filer));
  // Without the module nothing is called and the store still works.
  record.dwScanPriority = 2;
  EXPECT_TRUE(ENG_SetManualScanConfigInfo(&record));
}

}  // namespace
}  // namespace vg::engine::testing

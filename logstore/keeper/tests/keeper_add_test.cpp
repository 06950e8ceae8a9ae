// Writing events and infections through the LM_Add exports: the rows an independent DBF reader
// sees, the exclusion list, the infection copies, the new-infection event and the event log.
#include <filesystem>
#include <fstream>
#include <string>

#include "logstore/keeper/infection_signal.h"
#include "logstore/keeper/tests/keeper_fixture.h"
#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"

namespace vg::logstore::testing {
namespace {

constexpr DWORD kRealTimeVirus = 0xC0010065;    // error, category 1, code 101
constexpr DWORD kRealTimeSpyware = 0xC00A0068;  // error, category 10, code 104
constexpr DWORD kArchiveVirus = 0x80050065;     // warning, category 5, code 101
constexpr DWORD kScanStarted = 0x4002000D;      // information, category 2, code 13

using LogKeeperAddTest = LogKeeperTest;

TEST_F(LogKeeperAddTest, RowsCarryTheFieldsOfEachForm) {
  ASSERT_EQ(::access(vg::testing::kPython, X_OK), 0)
      << "python3 (Debian) is needed: scripts/install-deps";
  EXPECT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"t1", nullptr, u"t3 ignored", u"t4", 0),
            0u);
  EXPECT_EQ(lm.LM_AddEventRecordEx(0x00070001, nullptr, 9, u"9.850.1008", u"18.123.00", u"a", u"b",
                                   u"c", u"d", 0),
            0u);
  EXPECT_EQ(lm.LM_AddInfectionRecord(kArchiveVirus, nullptr, u"EICAR-Test-File-Name-Longer-Than-19",
                                     3, 1, 2, 1, u"C:\\a.zip", nullptr, 0),
            0u);
  EXPECT_EQ(lm.LM_AddInfectionRecordEx_2(kRealTimeVirus, nullptr, u"W32.Worm", 2, 0, 1, 6,
                                         u"\\\\filer\\s\\x.exe", u"remark", 0, u"filer-user",
                                         u"/#ENGINE:9.850.1008/#PATTERN:18.123.00/#",
                                         u"client-name-longer-than-twenty"),
            0u);
  EXPECT_EQ(lm.LM_AddInfectionRecordEx_(kRealTimeVirus, nullptr, u"V", 2, 0, 1, 6, u"p", nullptr, 0,
                                        nullptr, u"/#ENGINE:9.850.1008"),
            0u);

  const std::vector<std::string> rows = dbfRows("FU VN VT CL IO PN EI DA AR FP RM R1 R2");
  ASSERT_EQ(rows.size(), 7u);
  const auto rest = [&](std::size_t i) { return rows[i].substr(17); };  // after the key
  const std::string me = processUser();
  EXPECT_EQ(rest(0), "100|2|13|" + me + "||0|0|4|||0|0|t1|||");
  EXPECT_EQ(rest(1), "0|7|1|" + me + "||0|0|9|18.123.00|9.850.1008|0|0|a|b|c|d");
  EXPECT_EQ(rest(2), "200|5|101|" + me + "|EICAR-Test-File-Nam|3|1|4|||2|1|C:\\a.zip|||");
  const std::string filer =
      "filer-user|W32.Worm|2|0|4|18.123.00|9.850.1008|1|6|\\\\filer\\s\\x.exe|remark|"
      "client-name-longer-t|";
  EXPECT_EQ(rest(3), "300|1|101|" + filer);
  EXPECT_EQ(rest(4), "300|16|101|" + filer);  // the infection copy
  EXPECT_EQ(rest(5),
            "300|1|101|" + me + "|V|2|0|4|||1|6|p|||");  // no closing "/#": no engine version
  EXPECT_EQ(rest(6), "300|16|101|" + me + "|V|2|0|4|||1|6|p|||");
  EXPECT_EQ(rows[3].substr(0, 8), rows[4].substr(0, 8));  // same second, next sequence
  EXPECT_NE(rows[3].substr(0, 16), rows[4].substr(0, 16));
}

TEST_F(LogKeeperAddTest, ExclusionListDropsEventsButNeverInfections) {
  struct Case {
    const char* option;
    DWORD eventId;
    bool excluded;
  };
  const Case cases[] = {
      {"0x65,12,abc,7", kRealTimeVirus, true},  // code 0x65
      {"0x65,12,abc,7", 0x4002000C, true},      // code 12
      {"0x65,12,abc,7", 0x40020007, false},     // 7 came after the entry that ended the list
      {"0xC0010065", kRealTimeVirus, false},    // above 0xFFFF: never equals a code
  };
  for (const Case& c : cases) {
    writeOptions(std::string("[OPTION]\nExcludeVGEventID=") + c.option + "\n");
    reload();
    const DWORD before = lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF);
    EXPECT_EQ(lm.LM_AddEventRecord(c.eventId, nullptr, u"t", nullptr, nullptr, nullptr, 1), 0u);
    const DWORD after = lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF);
    EXPECT_EQ(after - before, c.excluded ? 0u : 1u) << c.option << " " << std::hex << c.eventId;
    // Infections do not consult the list: a row and its copy.
    EXPECT_EQ(lm.LM_AddInfectionRecordEx((c.eventId & 0xFFFF) | 0xC0010000, nullptr, u"v", 1, 1, 4,
                                         u"e", u"p", 1, 1, u"f", nullptr, 0),
              0u);
    EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF) - after, 2u) << c.option;
  }
}

TEST_F(LogKeeperAddTest, InfectionCopiesAndTheNewInfectionEvent) {
  auto event = platform::NamedEvent::open(kNewInfectionEventName);
  ASSERT_TRUE(event) << event.code();
  struct Case {
    const char* name;
    std::function<DWORD()> add;
    DWORD rows;
  };
  const Case cases[] = {
      {"virus",
       [&] {
         return lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"v", 1, 1, 1, 1, u"f", nullptr,
                                         0);
       },
       2},
      {"spyware, plain form",
       [&] {
         return lm.LM_AddInfectionRecord(kRealTimeSpyware, nullptr, u"s", 1, 1, 1, 1, u"f", nullptr,
                                         0);
       },
       1},
      {"spyware, Ex form",
       [&] {
         return lm.LM_AddInfectionRecordEx(kRealTimeSpyware, nullptr, u"s", 1, 1, 4, nullptr,
                                           nullptr, 1, 1, u"f", nullptr, 0);
       },
       2},
      {"archive member",
       [&] {
         return lm.LM_AddInfectionRecordEx(kArchiveVirus, nullptr, u"a", 1, 1, 4, nullptr, nullptr,
                                           1, 1, u"f", nullptr, 0);
       },
       1},
  };
  for (const Case& c : cases) {
    const DWORD before = lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF);
    ASSERT_EQ(c.add(), 0u) << c.name;
    EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF) - before, c.rows) << c.name;
    // Nobody was waiting when it was logged: the event is still set, and taken once.
    EXPECT_EQ(platform::waitOne(*event, 0), platform::kWaitObject0) << c.name;
    EXPECT_EQ(platform::waitOne(*event, 0), platform::kWaitTimeout) << c.name;
  }
  // A burst wakes the waiter once.
  for (int i = 0; i < 3; ++i)
    lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"v", 1, 1, 1, 1, u"f", nullptr, 0);
  EXPECT_EQ(platform::waitOne(*event, 0), platform::kWaitObject0);
  EXPECT_EQ(platform::waitOne(*event, 0), platform::kWaitTimeout);
  // Events are not infections.
  lm.LM_AddEventRecord(kScanStarted, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(platform::waitOne(*event, 0), platform::kWaitTimeout);
}

TEST_F(LogKeeperAddTest, EventLogCopiesTakeTheTextsOrTheActionResultReference) {
  auto setFix = [](DWORD value) {
    auto key = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService"));
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setDword(u"isFixEnabled", value));
  };
  EXPECT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"one", nullptr, u"three", nullptr, 1), 0u);
  EXPECT_EQ(
      lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"W32.A", 1, 1, 2, 1, u"C:\\a", u"rm", 1),
      0u);
  EXPECT_EQ(lm.LM_AddInfectionRecordEx(kArchiveVirus, nullptr, u"W32.B", 1, 1, 4, nullptr, nullptr,
                                       2, 2, u"C:\\b", nullptr, 1),
            0u);
  setFix(1);
  reload();
  EXPECT_EQ(lm.LM_AddInfectionRecordEx(kArchiveVirus, nullptr, u"W32.C", 1, 1, 4, nullptr, nullptr,
                                       2, 3, u"C:\\c", u"rm", 1),
            0u);
  EXPECT_EQ(
      lm.LM_AddInfectionRecord(kArchiveVirus, nullptr, u"W32.D", 1, 1, 2, 4, u"C:\\d", u"rm", 1),
      0u);

  const auto events = platform::readEvents({.source = u"VglrLog"});
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 5u);
  const std::vector<std::vector<std::u16string>> strings = {
      {u"one"},                       // the texts end at the first absent one
      {u"W32.A", u"C:\\a", u"%%21"},  // message (action result + 20) of the parameter file
      {u"W32.B", u"C:\\b", u""},      // archive member without the fix: the (empty) remark
      {u"W32.C", u"C:\\c", u"%%23"},  // with isFixEnabled 1, Ex form
      {u"W32.D", u"C:\\d", u"rm"},    // the plain form ignores the fix
  };
  for (std::size_t i = 0; i < strings.size(); ++i) EXPECT_EQ((*events)[i].strings, strings[i]) << i;
  EXPECT_EQ((*events)[1].eventId, kRealTimeVirus);
  EXPECT_EQ((*events)[1].type, platform::EventType::Error);
  EXPECT_EQ((*events)[1].category, 1);
}

TEST_F(LogKeeperAddTest, TheHostsEventLogExclusionsKeepTheRowButSkipTheEventLog) {
  // The event-log list is apart from the log's own: decimal identifiers of the whole id's low word.
  writeOptions("[OPTION]\nExcludeWindowEventID=13,101\n");
  reload();
  EXPECT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"excluded", nullptr, nullptr, nullptr, 1),
            0u);
  EXPECT_EQ(
      lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"W32.A", 1, 1, 2, 1, u"C:\\a", nullptr, 1),
      0u);
  EXPECT_EQ(lm.LM_AddEventRecord(0x40020007, nullptr, u"kept", nullptr, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF),
            4u);  // the virus row and its copy
  const auto events = platform::readEvents({.source = u"VglrLog"});
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].eventId, 0x40020007u);
  EXPECT_EQ((*events)[0].strings, std::vector<std::u16string>{u"kept"});
}

TEST_F(LogKeeperAddTest, ResultCombinesTheLogAndTheEventLog) {
  // The log folder is a file: the log database cannot open its table (status -1410).
  unload();
  std::filesystem::remove_all(home() / "VglrLog");
  std::ofstream(home() / "VglrLog") << "not a folder";
  load();
  const DWORD logFailure =
      lm.LM_AddEventRecord(kScanStarted, nullptr, u"t", nullptr, nullptr, nullptr, 0);
  EXPECT_NE(logFailure, 0u);
  // The event log cannot be written either: both failed.
  std::filesystem::create_directories(m_root.path() / "data" / "eventlog.db");
  EXPECT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"t", nullptr, nullptr, nullptr, 1),
            0xFFFFFFFFu);
  std::filesystem::remove(m_root.path() / "data" / "eventlog.db");
  EXPECT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"t", nullptr, nullptr, nullptr, 1),
            logFailure);
  // An infection whose append failed is still reported, gives no signal and no copy.
  auto event = platform::NamedEvent::open(kNewInfectionEventName);
  ASSERT_TRUE(event);
  EXPECT_EQ(lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"v", 1, 1, 1, 1, u"f", nullptr, 0),
            logFailure);
  EXPECT_EQ(platform::waitOne(*event, 0), platform::kWaitTimeout);
}

// The keeper refuses its load (1114) without the new-infection event or without its message
// catalogue, and loads once they are there.
TEST(LogKeeperLoadTest, RefusesToLoadWithoutItsEventOrItsMessages) {
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(storeHomeFolder(root.path()));
  namespace fs = std::filesystem;

  // Named objects cannot be made while a file stands where their folder goes.
  fs::create_directories(root.path() / "run");
  std::ofstream(root.path() / "run" / "objects") << "in the way";
  EXPECT_EQ(platform::loadModule("LogKeeper").code(), err::kDllInitFailed);
  fs::remove(root.path() / "run" / "objects");
  auto loaded = platform::loadModule("LogKeeper");
  ASSERT_TRUE(loaded) << loaded.code();
  ASSERT_TRUE(platform::freeModule(*loaded));

  // A program whose folder has no "EvtText2.mc" beside it loads the same library.
  const fs::path lonely = root.path() / "bin" / "vg_test_child";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(vg::testing::buildBinDir() / "vg_test_child", lonely);
  const std::string library = (vg::testing::buildBinDir() / "libLogKeeper.so").string();
  const vg::testing::RunOptions options{
      .environment = {{"LD_LIBRARY_PATH", vg::testing::buildBinDir().string()}}};
  const auto without = vg::testing::runProgram(lonely, {"load", library}, options);
  EXPECT_EQ(without.exitCode, 0) << without.err;
  EXPECT_EQ(without.out, std::to_string(err::kDllInitFailed) + "\n") << without.err;
  fs::copy_file(vg::testing::buildBinDir() / "EvtText2.mc", lonely.parent_path() / "EvtText2.mc");
  const auto with = vg::testing::runProgram(lonely, {"load", library}, options);
  EXPECT_EQ(with.out, "0\n") << with.err;
}

}  // namespace
}  // namespace vg::logstore::testing

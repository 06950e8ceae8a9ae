// The server information records and their collectors: the version texts, the cached component
// versions and dates, and the four records as a client receives them.
#include <gtest/gtest.h>

#include <fstream>

#include "common/gdcommon/gdcommon.h"
#include "logstore/tests/home_setting.h"
#include "platform/os/ini.h"
#include "protocol/server_info_records.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/server/server_info.h"
#include "rpc/tests/engine_double_loader.h"
#include "rpc/tests/scan_server_fixture.h"

namespace vg::rpc {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineDouble;

// Checks how version information is turned into text, cached and sent to a client. The text tests
// call the formatting and file helpers directly, without a server. The fixture tests put a home
// folder in place, let the base fixture bring the library up and stop its version collection, then
// store values under the engine key and read them back through the cache functions or through io()
// requests. The stored values, files and engine double settings must be in place before the read
// that expects them.
TEST(VersionTexts, NumbersBecomeTheTextsTheRecordsCarry) {
  struct PatternCase {
    DWORD number;
    const char* text;
  };
  // Up to 9999999 the number is expected in plain decimal, without padding. With eight digits, as
  // in 10000000, the fixed text 99.999.99 stands in for it.
  for (const auto& c : {PatternCase{1000, "1000"}, PatternCase{1234567, "1234567"},
                        PatternCase{9999999, "9999999"}, PatternCase{999, "999"},
                        PatternCase{10000000, "99.999.99"}}) {
    EXPECT_EQ(patternNumberText(c.number), c.text) << c.number;
  }
  // Here the digits are grouped: 1234567 splits into 12, 345 and 67. The last two groups are
  // zero-padded, so 1001 gives 0, 010 and 01, while 1000 and 7 stay plain. 12345678 is too large
  // for the groups and gives the fixed text.
  for (const auto& c : {PatternCase{1234567, "12.345.67"}, PatternCase{1000, "1000"},
                        PatternCase{1001, "0.010.01"}, PatternCase{12345678, "99.999.99"},
                        PatternCase{7, "7"}}) {
    EXPECT_EQ(spywarePatternText(c.number), c.text) << c.number;
  }
  // The first part goes into the top byte, the second into the next byte and the third into the
  // low 16 bits, so 5.2.1234 becomes 0x050204D2.
  EXPECT_EQ(versionNumber("5.2.1234"), (5u << 24) | (2u << 16) | 1234u);
  // 70000 does not fit in 16 bits and is cut to 4464, which keeps it from spilling into the byte
  // of the second part.
  EXPECT_EQ(versionNumber("1.0.70000"), (1u << 24) | (70000u & 0xFFFF));
  EXPECT_EQ(versionNumber(""), 0u);
}

TEST(VersionTexts, AFileVersionTextJoinsTheLeastSignificantWords) {
  vg::testing::TempHostRoot root;
  std::ofstream(root.path() / "rsx64") << "program";
  // The two versions differ, so the result shows which one is read: ProductVersion. Its last two
  // words join into one number, 1 * 65536 + 2 = 65538.
  std::ofstream(root.path() / "rsx64.ver") << "[Version]\nFileVersion=9.9.9.9\nProductVersion=3.5.1.2\n";
  EXPECT_EQ(fileVersionText(root.path() / "rsx64"), "3.5.65538");
  // A file that does not exist gives an empty text, and a date of 0, instead of an error.
  EXPECT_EQ(fileVersionText(root.path() / "rsx"), "");
  EXPECT_EQ(fileDate(root.path() / "missing"), 0u);
  EXPECT_NE(fileDate(root.path() / "rsx64"), 0u);
}

class ServerInfoTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    // The home folder setting and the folder itself must exist before the base SetUp, because the
    // library already works with them when it starts.
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    fs::create_directories(home());
    ScanServerFixture::SetUp();
    // The library refreshes both caches once at its start: the tests set them after that.
    stopVersionCollection(std::chrono::seconds(20));
  }
  fs::path home() const { return m_root.path() / "home"; }
  // Opens the key anew on each call and moves it out of the result, so the caller owns it. A key
  // that cannot be opened gives nullopt.
  std::optional<platform::RegistryKey> engineKey() {
    auto key = detail::openHomeKey(1);
    if (!key) return std::nullopt;
    return std::move(*key);
  }
  // As a member it is constructed before SetUp runs, so the double exists by the time the base
  // fixture starts.
  EngineDouble m_engine;
};

TEST_F(ServerInfoTest, CachedVersionsAreReadWithoutTheCleanupEngine) {
  // Both numbers are cached as plain DWORDs and come back unchanged in their slots; grouping into
  // 12.345.00 belongs to the text form.
  ASSERT_TRUE(engineKey()->setDword(std::u16string_view(u"rptversion"), 1234));
  ASSERT_TRUE(engineKey()->setDword(std::u16string_view(u"spywareversion"), 1234500));
  DWORD versions[kComponentSlots];
  DWORD dates[kComponentSlots];
  GetEngineAndPatternInfoEx(versions, dates);
  EXPECT_EQ(versions[kSlotCleanupPattern], 1234u);
  EXPECT_EQ(versions[kSlotSpyware], 1234500u);
  // No engine driver file and no update time: no engine date.
  EXPECT_EQ(versions[kSlotPattern], 0u);
  // The pattern slot of the versions array carries a time: EngineUpdateTime is expected there,
  // while RptUpdateTime goes to the dates array.
  ASSERT_TRUE(engineKey()->setDword(std::u16string_view(u"EngineUpdateTime"), 1700000000));
  ASSERT_TRUE(engineKey()->setDword(std::u16string_view(u"RptUpdateTime"), 1700000001));
  GetEngineAndPatternInfoEx(versions, dates);
  EXPECT_EQ(versions[kSlotPattern], 1700000000u);
  EXPECT_EQ(dates[kSlotCleanupPattern], 1700000001u);
  EXPECT_EQ(dates[kSlotCleanupService], 0u);
  EXPECT_EQ(versions[kSlotCleanupService], 0u);
  // Forced, the cleanup pattern is read again (none here) and the cache follows.
  DWORD version = 99;
  // version starts at 99, so a 0 proves that the call wrote it. The forced read also replaces the
  // cached 1234, which the last check confirms through a newly opened key.
  ASSERT_EQ(Get_RPT_Version(&version, nullptr, true), 0u);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(engineKey()->dwordValue(std::u16string_view(u"rptversion")).value(), 0u);
}

TEST_F(ServerInfoTest, TheFourRecordsAsAClientReceivesThem) {
  // This one number is expected as narrow text in the first and last records and as UTF-16 in the
  // status record.
  m_engine->patternVersion = 1234567;
  m_engine->lastScanTime = 1700000000;
  std::ofstream(home() / "NvLdxNS.ini") << "[SLF_PRODUCT_VGLR]\nEnable=1\n";
  std::ofstream(home() / "rsx64") << "program";
  // This version is expected in two forms: as the text 8.1.1101, since 0 * 65536 + 1101 = 1101,
  // and packed into a DWORD in the status record.
  std::ofstream(home() / "rsx64.ver") << "[Version]\nProductVersion=8.1.0.1101\n";
  ASSERT_TRUE(engineKey()->setDword(std::u16string_view(u"rptversion"), 1407));
  ASSERT_TRUE(engineKey()->setDword(std::u16string_view(u"spywareversion"), 1234500));

  // The 0xEE fill makes the zero checks below meaningful: a field the server left untouched would
  // not read as 0.
  std::vector<BYTE> info(668, 0xEE);
  ASSERT_EQ(io(0xA0006, info), 0u);
  protocol::ServerInfoRecord record{};
  // Copying the bytes into a record gives an aligned object to read from; the buffer must be at
  // least as large as the record.
  std::memcpy(&record, info.data(), sizeof record);
  EXPECT_EQ(record.dwReserved, 0u);
  EXPECT_STREQ(record.Ptn, "1234567");
  EXPECT_EQ(record.dwLdxEnable, 1u);
  EXPECT_STREQ(record.Prog, "5.80.0.1200");
  EXPECT_EQ(std::string(record.szHomeDirectory), home().string());
  EXPECT_STREQ(record.szOSVersion, "NT 5.2");
  EXPECT_EQ(record.Last, 1700000000u);
  EXPECT_EQ(record.BDC, 0u);
  EXPECT_EQ(record.Reserved1[0], 0);
  EXPECT_EQ(record.Reserved2, 0u);

  std::vector<BYTE> extended(840);
  ASSERT_EQ(io(0xA0036, extended), 0u);
  protocol::ServerInfoRecordEx ex{};
  std::memcpy(&ex, extended.data(), sizeof ex);
  EXPECT_STREQ(ex.Prog, "5.80.0.1200");
  EXPECT_EQ(ex.WinPlatform, 1u);
  EXPECT_STREQ(ex.SpywareActiveMonitorPattern, "12.345.00");
  EXPECT_STREQ(ex.RPE, "8.1.1101");
  EXPECT_STREQ(ex.RPT, "1407");
  EXPECT_EQ(ex.LanguageID, 1033u);

  std::vector<BYTE> status(1368);
  ASSERT_EQ(io(0xA0031, status), 0u);
  protocol::ServerStatusRecord st{};
  std::memcpy(&st, status.data(), sizeof st);
  EXPECT_EQ(std::u16string(st.wszComputerName), u"SCANHOST");
  EXPECT_EQ(std::u16string(st.wszPatternVersion), u"1234567");
  EXPECT_EQ(std::u16string(st.wszOldestEvent), u"n/a");
  EXPECT_EQ(std::u16string(st.wszNewestEvent), u"n/a");
  EXPECT_EQ(st.ComponentVersions[kSlotCleanupPattern], 1407u);
  EXPECT_EQ(st.ComponentVersions[kSlotCleanup64], (8u << 24) | (1u << 16) | 1101u);
  EXPECT_EQ(st.dwOne, 1u);

  std::vector<BYTE> legacy(441);
  ASSERT_EQ(io(0xA0007, legacy), 0u);
  protocol::LegacyServerRecord old{};
  std::memcpy(&old, legacy.data(), sizeof old);
  EXPECT_STREQ(old.szDomain, "Default");
  EXPECT_STREQ(old.szComputerName, "SCANHOST");
  EXPECT_STREQ(old.szPattern, "1234567");
  EXPECT_STREQ(old.szProductVersion, "5.80.0.1200");
  EXPECT_STREQ(old.szUser, "user");
  EXPECT_EQ(std::strlen(old.szPassword), 5u);
  EXPECT_STREQ(old.szMaker, "Norvale Soft");
  EXPECT_STREQ(old.szProduct2, "Vigilor for Windows NT");
  // Division truncates toward zero, so the sign has to come from TZ itself: -1800 seconds gives 0
  // hours yet is expected as "-00", while 19800 gives "+05".
  const LONG hours = record.TZ / 3600;
  EXPECT_EQ(std::string(old.szTimeZone),
            hours >= 0 && record.TZ >= 0 ? platform::formatNarrow("+%02d", hours)
                                         : platform::formatNarrow("-%02d", -hours));
}

}  // namespace
}  // namespace vg::rpc

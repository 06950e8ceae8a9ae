// The status, virus and event messages, decoded by the fake management server's decoder and
// compared with the product's message layouts; the component, version and time helpers.
#include "mgmt/agent2/prodlib/status_messages.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/os/ini.h"
#include "testing/run_program.h"

namespace vg::prodlib {
namespace {

// Runs with a fixed zone 8 hours east of UTC, no daylight saving.
class ScopedZone {
 public:
  // POSIX counts the offset in TZ westward, so "UTC-8" is 8 hours ahead of UTC: local 08:00 is
  // 00:00 UTC.
  explicit ScopedZone(const char* zone = "UTC-8") {
    const char* old = std::getenv("TZ");
    // Copied before setenv runs, because the text getenv points to may be overwritten or freed by
    // it.
    if (old != nullptr) m_old = old;
    m_had = old != nullptr;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    // An unset TZ and an empty one mean different zones to the C library, so a variable that was
    // absent is removed again rather than set to "".
    if (m_had)
      ::setenv("TZ", m_old.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

// Gives each test its own server.ini and Product.ini under the temporary root, and a way to have a
// built message checked by the Python decoder.
class StatusMessagesTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    m_files.serverIni = m_root.path() / "server.ini";
    m_files.productIni = m_root.path() / "Product.ini";
    // A pattern's version stands between the first and second comma, an engine's between the
    // second and third: P.4 gives "1.234.00 ", E.10 gives 8.500-1001 and E.21080000 gives 9.1. The
    // unnamed stream closes at the end of the statement, so the file is complete before a test
    // reads it.
    std::ofstream(m_files.serverIni)
        << "[PATTERN]\nP.4=a, 1.234.00 ,b\nP.800=only one, comma\n"
        << "[ENGINE]\nE.10=a,b, 8.500-1001 ,c\nE.20=one,comma\nE.21080000=x,y,9.1,z\n";
  }
  // The decoder's verdict on a message: "ok" or the first difference.
  std::string decoded(agent2::EnHandle message, const std::string& options) {
    // The file holds the options as one JSON line, then the encoded items. Taking the items reads
    // the message to its end, so a message can be decoded once.
    const auto file = m_root.path() / "message.bin";
    {
      // The inner scope closes the stream, so everything is on disk before the script opens the
      // file.
      std::ofstream out(file, std::ios::binary);
      out << options << "\n" << testing::itemsOf(message).encode();
    }
    const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
    const auto run =
        vg::testing::runProgram(vg::testing::kPython, {script.string(), "check", file.string()});
    // The script's first line lists the decoded items and its last is the verdict. With no output
    // at all, its error text is returned, so a failing script shows its reason in the test's
    // message.
    const auto lines = vg::testing::outputLines(run.out);
    m_decodedItems = lines.empty() ? "" : lines.front();
    return lines.empty() ? run.err : lines.back();
  }

  ComponentFiles m_files;
  std::string m_decodedItems;
  // Built with the fixture before SetUp and destroyed after TearDown, so a whole test runs in the
  // +8 zone.
  ScopedZone m_zone;
};

// The times are given as local text; with the +8 zone, 08:00 must show up as 00:00 in the UTC
// item.
TEST_F(StatusMessagesTest, InformationServerStatusWithServerIniComponents) {
  StatusLogValues values;
  values.sourceGuid = u"guid";
  values.entityType = kEntityInformationServer;
  values.generationTime = u"2026-01-02 08:00:00";
  const agent2::EnHandle message = newMessage();
  ASSERT_EQ(Pro_GenerateStatusLog(message, values, m_files), 0);
  EXPECT_EQ(decoded(message, R"({"kind": "status", "entity": 4})"), "ok") << m_decodedItems;
  // UTC in 2189, the local text in 2190.
  EXPECT_NE(
      m_decodedItems.find(R"([2189, 2, "2026-01-02 00:00:00"], [2190, 2, "2026-01-02 08:00:00"])"),
      std::string::npos)
      << m_decodedItems;
  // P.800 with one comma and E.20 likewise: empty versions; the engines after them their own.
  EXPECT_NE(m_decodedItems.find(R"([2052, 7, 4], [2053, 2, "1.234.00 "])"), std::string::npos);
  // The key names in server.ini are hexadecimal and the items decimal: P.800 is type 2048, E.20 is
  // 32 and E.21080000 is 554172416.
  EXPECT_NE(m_decodedItems.find(R"([2052, 7, 2048], [2053, 2, ""])"), std::string::npos);
  EXPECT_NE(m_decodedItems.find(R"([2052, 7, 32], [2053, 2, ""])"), std::string::npos);
  EXPECT_NE(m_decodedItems.find(R"([2052, 7, 554172416], [2053, 2, "9.1"])"), std::string::npos);
  // Product.ini keeps what was pushed.
  const auto& ini = m_files.productIni;
  // The counts follow the component types pushed, not the entries found: server.ini has two
  // patterns and three engines, yet 3 and 6 are recorded.
  EXPECT_EQ(platform::ini::readString(ini, "pattern_info", "Count", ""), "3");
  EXPECT_EQ(platform::ini::readString(ini, "engine_info", "Count", ""), "6");
  // The first entry's keys have no number; later ones do, so the second is Version2 and the fifth
  // Name5.
  EXPECT_EQ(platform::ini::readString(ini, "engine_info", "Name", ""), "0x00000010");
  EXPECT_EQ(platform::ini::readString(ini, "engine_info", "Version", ""), "8.500-1001");
  EXPECT_EQ(platform::ini::readString(ini, "engine_info", "Name5", ""), "0x21000080");
  // The default "x" tells an empty version that was written from a key that is missing.
  EXPECT_EQ(platform::ini::readString(ini, "pattern_info", "Version2", "x"), "");
}

// A version containing "=" cannot be stored in Product.ini. The message still carries it, its Name
// is still written, and the following components are stored as usual.
TEST_F(StatusMessagesTest, ComponentVersionsProductIniRefusesAreLeftOutAlone) {
  std::ofstream(m_files.serverIni) << "[PATTERN]\nP.4=a,1=2,b\nP.800=a,3.0,b\n";
  const agent2::EnHandle message = newMessage();
  ASSERT_EQ(Pro_GetAndPushComponentInfo(message, false, false, m_files), 1);
  // Pushed as read: group 3002, group 3001, the type, then the version.
  const auto items = testing::itemsOf(message).items();
  // Stops the test here if the message is too short, since items[3] is read next.
  ASSERT_GT(items.size(), 3u);
  EXPECT_EQ(items[3].id, 2053u);
  EXPECT_EQ(agent2::wideText(items[3]), u"1=2");
  const auto& ini = m_files.productIni;
  EXPECT_EQ(platform::ini::readString(ini, "pattern_info", "Version", "absent"), "absent");
  EXPECT_EQ(platform::ini::readString(ini, "pattern_info", "Name", ""), "0x00000004");
  EXPECT_EQ(platform::ini::readString(ini, "pattern_info", "Version2", ""), "3.0");
  // This server.ini has no ENGINE section at all, and six engines are counted all the same.
  EXPECT_EQ(platform::ini::readString(ini, "engine_info", "Count", ""), "6");
}

TEST_F(StatusMessagesTest, ScanServerStatusWithAComponentTable) {
  // Versions sit at fixed places in the table, here at 1 and 97. The zeros around them end each
  // text.
  std::u16string table(200, u'\0');
  table[0] = 10;
  table.replace(1, 3, u"1.0");
  table.replace(97, 3, u"2.0");
  StatusLogValues values;
  values.entityType = kEntityScanServer;
  // Such a time has no UTC form in the conversion, so item 2189 is expected to carry the local
  // text unchanged.
  values.generationTime = u"2040-01-01 00:00:00";  // past the 32-bit limit
  values.lastStartUpTime = u"2026-01-01 00:00:00";
  values.componentTable = table;
  values.deleteComponents = true;
  const agent2::EnHandle message = newMessage();
  ASSERT_EQ(Pro_GenerateStatusLog(message, values, m_files), 0);
  EXPECT_EQ(decoded(message,
                    R"({"kind": "status", "entity": 5, "table": [[3002, [true, true, true, true]],)"
                    R"( [3003, [true, true, true]]]})"),
            "ok")
      << m_decodedItems;
  EXPECT_NE(m_decodedItems.find(R"([2189, 2, "2040-01-01 00:00:00"])"), std::string::npos);
  // The version from place 97 appears under type 570425346, which is 0x22000002.
  EXPECT_NE(
      m_decodedItems.find(
          R"([2052, 7, 570425346], [2053, 2, "2.0"], [2054, 2, "1970-01-01 00:00:00"], [2272, 4, 0])"),
      std::string::npos)
      << m_decodedItems;

  // Without the switch and on another platform: one pattern (time "N/A"), one engine; no
  // start-up time while it is "n/a".
  values.deleteComponents = false;
  values.platformCode = 2;
  values.lastStartUpTime = u"n/a";
  table[0] = 0;
  const agent2::EnHandle other = newMessage();
  ASSERT_EQ(Pro_GenerateStatusLog(other, values, m_files), 0);
  EXPECT_EQ(decoded(other, R"({"kind": "status", "entity": 5, "startup": false,)"
                           R"( "table": [[3002, [true]], [3003, [true]]]})"),
            "ok")
      << m_decodedItems;
  EXPECT_EQ(Pro_GenerateStatusLog(0, values, m_files), kNoMessage);
}

TEST_F(StatusMessagesTest, VirusAndEventLogs) {
  std::array<LogValue, 46> virus{};
  // The texts repeat after 26 values, so 0 and 26 are both "va", but the numbers differ for each
  // value.
  for (std::size_t i = 0; i < virus.size(); ++i)
    virus[i] = {u"v" + std::u16string(1, u'a' + i % 26), static_cast<std::int64_t>(i)};
  const agent2::EnHandle message = newMessage();
  ASSERT_EQ(Pro_GenerateVirusLog(message, virus), 0);
  EXPECT_EQ(decoded(message, R"({"kind": "virus"})"), "ok") << m_decodedItems;
  // Value-initialised entries: the event layout must be complete even when no field was filled in.
  std::array<LogValue, 17> event{};
  const agent2::EnHandle log = newMessage();
  ASSERT_EQ(Pro_GenerateEventLog(log, event), 0);
  EXPECT_EQ(decoded(log, R"({"kind": "event"})"), "ok") << m_decodedItems;
  EXPECT_EQ(Pro_GenerateEventLog(0, event), kNoMessage);
}

TEST_F(StatusMessagesTest, VersionAndTimeHelpers) {
  // The major number is cut to 16 bits (70000 - 65536 = 4464), then follow three digits of the
  // second number and four of the third: 1 and 2 become 0010002. Missing numbers count as zero.
  const std::pair<std::u16string, std::u16string> versions[] = {{u"8.500-1001", u"8.5001001"},
                                                                {u"6.810.1005", u"6.8101005"},
                                                                {u"7", u"7.0000000"},
                                                                {u"70000.1.2", u"4464.0010002"}};
  for (const auto& [given, made] : versions) {
    // The text is converted in place. The zeroed buffer ends the copied text, and its spare room
    // takes a longer result such as "7.0000000".
    char16_t text[32] = {};
    std::copy(given.begin(), given.end(), text);
    EXPECT_EQ(MakeVersion(text, 32), static_cast<int>(made.size()));
    EXPECT_EQ(std::u16string(text), made);
  }
  char16_t empty[4] = {};
  EXPECT_EQ(MakeVersion(empty, 4), -1);
  EXPECT_EQ(MakeVersion(nullptr, 4), -1);

  const std::pair<std::u16string, std::u16string> times[] = {
      {u"2026-01-02 08:00:00", u"2026-01-02 00:00:00"},
      {u"1970-01-01 08:00:00", u"1970-01-01 00:00:00"},
      {u"2038-01-19 11:14:07", u"2038-01-19 03:14:07"},  // the last 32-bit second
      {u"2038-01-19 11:14:08", u""},
      {u"2040-01-01 00:00:00", u""},
      {u"1970-01-01 07:59:59", u""},
      {u"2024-02-29 08:00:00", u"2024-02-29 00:00:00"},
      {u"2026-02-31 08:00:00", u"2026-03-03 00:00:00"},  // days run on into the next month
      {u"2026-13-01 08:00:00", u"2027-01-01 00:00:00"},  // and months into the next year
      {u"2026-1-2 8:0:0", u"2026-01-02 00:00:00"},
      {u"2026-01-02 08:00:001", u"2026-01-02 00:00:01"},  // the digits all read as seconds
      {u"2026-01-02 08:00:00 and more", u"2026-01-02 00:00:00"},
      {u"not a time", u""}};
  for (const auto& [local, utc] : times) {
    char16_t out[32] = {};
    // A refused time returns 0 and leaves an empty text, which is what an empty expected value
    // stands for.
    EXPECT_EQ(LocalTimeToUTCTime(local.c_str(), out, 32), utc.empty() ? 0 : 1) << local.size();
    EXPECT_EQ(std::u16string(out), utc);
  }

  {
    // A zone with daylight saving: the offset in force at that moment is used.
    ScopedZone central("CET-1CEST,M3.5.0,M10.5.0/3");
    // In July the zone is two hours ahead of UTC and in January one, so noon becomes 10:00 and
    // 11:00.
    const std::pair<std::u16string, std::u16string> dst[] = {
        {u"2026-07-01 12:00:00", u"2026-07-01 10:00:00"},
        {u"2026-01-01 12:00:00", u"2026-01-01 11:00:00"}};
    for (const auto& [local, utc] : dst) {
      char16_t out[32] = {};
      EXPECT_EQ(LocalTimeToUTCTime(local.c_str(), out, 32), 1);
      EXPECT_EQ(std::u16string(out), utc);
    }
  }

  // The mark shows whether a failed lookup wrote to the buffer.
  char16_t version[8] = {u'#', 0};
  EXPECT_FALSE(GetEngineVerFromServerIni(m_files.serverIni, "E.20", version, 8));
  EXPECT_EQ(version[0], u'#');  // untouched
  EXPECT_TRUE(GetEngineVerFromServerIni(m_files.serverIni, "E.10", version, 8));
  EXPECT_EQ(std::u16string(version), u"8.500-1");  // at most size - 1 characters
  EXPECT_FALSE(GetPatternVerFromServerIni(m_files.serverIni, nullptr, version, 8));

  const agent2::EnHandle message = newMessage();
  EXPECT_EQ(PushComponentInfo(message, 4, u"1.0", u"", false, 0), 0);
  EXPECT_EQ(PushComponentInfo(message, 4, nullptr, u"", false, 0), 0);
  // Held by value, because the list itemsOf returns is gone at the end of the statement.
  const auto items = testing::itemsOf(message).items();
  // One component makes five items: group start, type, version, time and group end. The null
  // version therefore added none, though its call returned 0. The empty time became the 1970 one.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(agent2::wideText(items[3]), u"1970-01-01 00:00:00");
}

}  // namespace
}  // namespace vg::prodlib

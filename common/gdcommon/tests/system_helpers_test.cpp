// Event log writes with the exclusion list, message texts with the English fallback, folder
// trees, engine version, crash-report module text, address lookup and processor time.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "common/gdcommon/detail/exclusions.h"
#include "common/gdcommon/detail/processor_sampler.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/event_log.h"
#include "platform/identity/identity.h"
#include "platform/os/ini.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RootKey;

// Sets up host state, calls the exported DUDU_ helpers and a few functions behind them, then
// compares return codes, last error and output buffers. Tests that touch files or the registry use
// SystemHelpersTest, whose temporary root holds them, while tests of plain calculations need no
// fixture. Registry values go in through underHome, and option files go in the folder that
// HomeDirectory names, so this seeding has to come before the call that reads it. Clock and
// resolver are swapped by scoped objects that last until the end of their block.
constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

// An empty path gives the home key itself; otherwise the path is joined with a backslash, so
// u"Engine" becomes ...\CurrentVersion\Engine. The key is created if it is missing, which lets a
// test write to it at once.
RegistryKey underHome(std::u16string_view path) {
  std::u16string full(kHome);
  if (!path.empty()) full += u"\\" + std::u16string(path);
  return RegistryKey::create(RootKey::LocalMachine, full)->key;
}

class SystemHelpersTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts with its own root.
  testing::TempHostRoot m_root;
};

TEST(ExclusionList, ParsesUntilZeroOrThirtyTwo) {
  // A zero ends the list, so the 7 after it is not taken.
  EXPECT_EQ(detail::parseExclusionList("50013,0,7"), (std::vector<DWORD>{50013}));
  // The space before 2 is accepted, while the x ends the list just as a zero does, and 3 is not
  // reached.
  EXPECT_EQ(detail::parseExclusionList("1, 2,x,3"), (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(detail::parseExclusionList(""), (std::vector<DWORD>{}));
  std::string many;
  // Forty valid numbers with a trailing comma: eight more than the list takes, so the result stops
  // at 32.
  for (int i = 1; i <= 40; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(detail::parseExclusionList(many).size(), 32u);
}

// The exclusion list is read once per process, so one test writes every event.
TEST_F(SystemHelpersTest, EventsWithTypesAndExclusions) {
  // Folder, registry value and option file must all exist before the first event is reported. A
  // list read without them would stay empty for the rest of the process.
  const fs::path home = m_root.path() / "home";
  fs::create_directories(home);
  ASSERT_TRUE(underHome(u"").setString(u"HomeDirectory", platform::toUtf16(home.string())));
  ASSERT_TRUE(
      platform::ini::writeString(home / "VGNSOPT.DAT", "OPTION", "ExcludeWindowEventID", "1,77"));

  const WCHAR* strings[] = {u"first", u"second"};
  struct Case {
    DWORD id;
    platform::EventType type;
  };
  // The two top bits of an id hold its severity: 0xC is error, 0x8 warning, 0x4 information and
  // 0x0 success. The low words 2 to 5 stay clear of the excluded 1 and 77.
  const Case written[] = {{0xC0040002, platform::EventType::Error},
                          {0x80040003, platform::EventType::Warning},
                          {0x40040004, platform::EventType::Information},
                          {0x00040005, platform::EventType::Success}};
  for (const Case& c : written) ASSERT_EQ(DUDU_Report2NtEventLog(c.id, nullptr, 2, strings), 0u);
  // Only the low 16 bits are compared with the list.
  EXPECT_EQ(DUDU_Report2NtEventLog(0xC0040001, nullptr, 0, nullptr), 0u);
  // 0x4D is 77, so this id is excluded although its upper half differs from the one above. An
  // excluded event still returns 0, so the caller cannot tell it from a written one.
  EXPECT_EQ(DUDU_Report2NtEventLog(0x4001004D, nullptr, 0, nullptr), 0u);

  const auto events = platform::readEvents();
  ASSERT_TRUE(events);
  // Four entries for six calls prove that the two excluded events left nothing. The check is an
  // ASSERT because the loop below indexes the entries.
  ASSERT_EQ(events->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Entries are matched by position, so this also checks that events are read back in the order
    // they were written.
    const auto& event = (*events)[i];
    EXPECT_EQ(event.source, u"VglrLog");
    EXPECT_EQ(event.eventId, written[i].id);
    EXPECT_EQ(event.type, written[i].type);
    EXPECT_EQ(event.category, 4);
    EXPECT_EQ(event.strings, (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_EQ(event.userSid, platform::processUserSid());
  }
}

TEST_F(SystemHelpersTest, MessageTextsFallBackToEnglish) {
  const fs::path file = m_root.path() / "texts.mc";
  // Message 0x10 has only an English text, while 0x11 has both languages. The header maps Japanese
  // to 0x411, which is the 1041 passed as the language below.
  std::ofstream(file) << "LanguageNames=(Japanese=0x411:MSG00411)\n"
                         "MessageId=0x10\nLanguage=English\nFile %1 has %2!d! infections.\n.\n"
                         "MessageId=0x11\nLanguage=English\nEnglish only "
                         "%1!S!.\n.\nLanguage=Japanese\nJ %1!S!.\n.\n";
  const std::string catalogue = file.string();
  // Each argument travels as one pointer-sized integer: the address of a UTF-16 string for %1 and
  // the plain value 3 for %2!d!.
  const std::uintptr_t arguments[] = {reinterpret_cast<std::uintptr_t>(u"a.exe"), 3};
  WCHAR wide[100];
  // Japanese is asked for, but 0x10 lacks it, so the English text comes back. The line end of the
  // catalogue is returned as a carriage return and line feed.
  const DWORD length = DUDU_FormatMessageW(kFormatMessageFromModule | kFormatMessageArgumentArray,
                                           catalogue.c_str(), 0x10, 1041, wide, 100, arguments);
  EXPECT_EQ(std::u16string(wide, length), u"File a.exe has 3 infections.\r\n");

  // In the narrow call the !S! insert stands for a wide string, so the argument is UTF-16 although
  // the output is not.
  const std::uintptr_t narrowArgument[] = {reinterpret_cast<std::uintptr_t>(u"wide")};
  char narrow[100];
  ASSERT_GT(DUDU_FormatMessageA(kFormatMessageFromModule, catalogue.c_str(), 0x11, 1041, narrow,
                                100, narrowArgument),
            0u);
  EXPECT_STREQ(narrow, "J wide.\r\n");

  // An id in no language returns 0, and the reason is found only in the last error.
  EXPECT_EQ(
      DUDU_FormatMessageW(kFormatMessageFromModule, catalogue.c_str(), 0x99, 0, wide, 100, nullptr),
      0u);
  EXPECT_EQ(lastError(), err::kMrMidNotFound);
  // The finished text has 30 characters, so a buffer of 5 fails with an error instead of returning
  // a cut text.
  EXPECT_EQ(
      DUDU_FormatMessageW(kFormatMessageFromModule, catalogue.c_str(), 0x10, 0, wide, 5, arguments),
      0u);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  // With the from-string flag the second parameter is the text itself, not a catalogue path.
  // Ignoring inserts keeps %1 as it stands, which is why null arguments are fine here.
  EXPECT_GT(DUDU_FormatMessageW(kFormatMessageFromString | kFormatMessageIgnoreInserts, u"keep %1",
                                0, 0, wide, 100, nullptr),
            0u);
  EXPECT_EQ(std::u16string(wide), u"keep %1");
}

TEST_F(SystemHelpersTest, FolderTrees) {
  const fs::path deep = m_root.path() / "a" / "b" / "c";
  // Neither a, b nor c exists yet, so one call has to create all three levels.
  EXPECT_EQ(DUDU_CreateDirectoryW(platform::toUtf16(deep.string()).c_str(), nullptr), 0u);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(DUDU_CreateDirectoryA(deep.c_str(), nullptr), 0u);  // existing: success
  std::ofstream(m_root.path() / "file") << "x";
  // A plain file stands where a parent folder is needed, so nothing can be created below it.
  EXPECT_EQ(DUDU_CreateDirectoryA((m_root.path() / "file" / "sub").c_str(), nullptr),
            err::kPathNotFound);

  std::ofstream(deep / "read-only") << "x";
  // A file without write permission and the dot file below must not stop the removal of the tree.
  fs::permissions(deep / "read-only", fs::perms::owner_read);
  std::ofstream(m_root.path() / "a" / ".hidden") << "x";
  // Links to a folder and to a file outside the tree: the tree goes, what they point to stays.
  const fs::path outside = m_root.path() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "folder" / "kept") << "folder content";
  std::ofstream(outside / "file") << "file content";
  fs::create_symlink(outside / "folder", deep / "folder-link");
  fs::create_symlink(outside / "file", deep / "file-link");
  EXPECT_EQ(DUDU_DeleteTree(platform::toUtf16((m_root.path() / "a").string()).c_str()), 0u);
  EXPECT_FALSE(fs::exists(m_root.path() / "a"));
  // A missing file reads as an empty string, so the comparisons below also prove that the files
  // still exist.
  const auto content = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(content(outside / "folder" / "kept"), "folder content");
  EXPECT_EQ(content(outside / "file"), "file content");
  // Deleting a tree that is already gone is an error, unlike creating a folder that already
  // exists.
  EXPECT_EQ(DUDU_DeleteTree(platform::toUtf16((m_root.path() / "a").string()).c_str()),
            err::kFileNotFound);
}

TEST_F(SystemHelpersTest, SmallHelpers) {
  DWORD words[16] = {};
  EXPECT_EQ(DUDU_SetScanNowDefaultEnhanceSetting(words), 0u);
  // All sixteen words are compared in order, so a change to any default shows up here.
  const DWORD expected[16] = {0xCC90CC90, 1, 500, 1, 99, 1, 10, 0, 0, 0, 0, 1, 0, 0, 1, 5};
  EXPECT_TRUE(std::equal(words, words + 16, expected));
  EXPECT_FALSE(DUDU_IsEMCScanner());

  char text[300];
  // With this buffer the call returns 299 for a found module and for a null address alike, so only
  // the text tells the two apart.
  EXPECT_EQ(DUDU_GetExceptModuleBase(reinterpret_cast<const void*>(&DUDU_IsEMCScanner), text, 300),
            299);
  // Only the module name and the opening bracket are checked, not the number that follows.
  EXPECT_NE(std::string(text).find("gdcommon_tests ("), std::string::npos) << text;
  EXPECT_EQ(DUDU_GetExceptModuleBase(nullptr, text, 300), 299);
  EXPECT_STREQ(text, "unknown (00000000)");
  // Eight characters hold "unknown" and its terminator, so the text is cut there and still ends
  // properly.
  char small[8];
  DUDU_GetExceptModuleBase(nullptr, small, 8);
  EXPECT_STREQ(small, "unknown");
}

TEST_F(SystemHelpersTest, EngineVersion) {
  // The service key does not exist yet. A version of 0 means failure, with the reason in the last
  // error.
  EXPECT_EQ(DUDU_GetQorbeVersion(), 0u);
  EXPECT_EQ(lastError(), err::kServiceDoesNotExist);
  const auto service =
      RegistryKey::create(RootKey::LocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\QorbeNT");
  ASSERT_TRUE(service->key.setString(u"ImagePath", u"\\SystemRoot\\system\\qorbent.sys"));
  fs::create_directories(m_root.path() / "system");
  std::ofstream(m_root.path() / "system" / "qorbent.sys.ver")
      << "[Version]\nProductVersion=8.0.1.2\nFileVersion=8.0.1.2\n[StringFileInfo]\nFileVersion=8."
         "0.1002\n";
  // 524300 is 8 * 65536 + 12, so the major version 8 sits in the high word.
  EXPECT_EQ(DUDU_GetQorbeVersion(), 524300u);

  WCHAR wide[20];
  DWORD size = 20;
  ASSERT_EQ(DUDU_GetQorbeVersionStringW(wide, &size), 0u);
  EXPECT_EQ(std::u16string(wide), u"8.0.1002");
  // From here on the Version value in the registry takes precedence over the text in the version
  // file.
  ASSERT_TRUE(service->key.setString(u"Version", u"8.0.1099"));
  size = 4;
  EXPECT_EQ(DUDU_GetQorbeVersionStringW(wide, &size), err::kMoreData);
  // The size needed includes the terminator: 8 characters and 1 make 9.
  EXPECT_EQ(size, 9u);
  char narrow[20];
  // The failed call above changed size, so it has to be set again before the next use.
  size = 20;
  ASSERT_EQ(DUDU_GetQorbeVersionStringA(narrow, &size), 0u);
  EXPECT_STREQ(narrow, "8.0.1099");

  // A bare file name without the prefix is refused as a bad path, and the numeric version is 0
  // again.
  ASSERT_TRUE(service->key.setString(u"ImagePath", u"qorbent.sys"));
  EXPECT_EQ(DUDU_GetQorbeVersion(), 0u);
  EXPECT_EQ(lastError(), err::kBadPathname);
}

TEST(TimeZone, DaylightBiasOnlyInDaylightTime) {
  struct Case {
    const char* zone;
    int month;  // of 2024
    DWORD answer;
    // Minutes to add to local time to get UTC, so Berlin has -60 and New York 300. The daylight
    // bias is nonzero only if the test date itself lies in daylight time.
    LONG bias, daylightBias;
    // The months of the two switches are filled in all year round, and stay 0 for a zone without
    // switches.
    WORD daylightMonth, standardMonth;
  };
  const Case cases[] = {
      {"Europe/Berlin", 7, kTimeZoneIdDaylight, -60, -60, 3, 10},
      {"Europe/Berlin", 1, kTimeZoneIdStandard, -60, 0, 3, 10},
      {"America/New_York", 8, kTimeZoneIdDaylight, 300, -60, 3, 11},
      {"UTC", 7, kTimeZoneIdUnknown, 0, 0, 0, 0},
  };
  const char* saved = std::getenv("TZ");
  // TZ belongs to the whole process, so the old value is restored at the end. It is copied because
  // setenv may invalidate the pointer from getenv.
  const std::string previous = saved ? saved : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 is 2024 and July is 6.
    when.tm_year = 124;
    when.tm_mon = c.month - 1;
    when.tm_mday = 15;
    // With the clock fixed at the 15th of the chosen month, the answer does not depend on the day
    // the test runs.
    platform::ManualClock clock(std::chrono::system_clock::from_time_t(::timegm(&when)));
    platform::ScopedClock scoped(clock);
    TimeZoneInformation info{};
    EXPECT_EQ(DUDU_GetTimeZoneInformation(&info), c.answer) << c.zone;
    EXPECT_EQ(info.Bias, c.bias) << c.zone;
    EXPECT_EQ(info.DaylightBias, c.daylightBias) << c.zone;
    EXPECT_EQ(info.DaylightDate.wMonth, c.daylightMonth) << c.zone;
    EXPECT_EQ(info.StandardDate.wMonth, c.standardMonth) << c.zone;
  }
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Knows a single host and fails every reverse lookup, so the test's results do not depend on the
// network's name service.
class NoNames final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    // Byte by byte, 0xC0A80105 is 192.168.1.5.
    if (host == "known") return std::vector{platform::SocketAddress::ipv4(0xC0A80105, port)};
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> nameOf(const platform::SocketAddress&, bool) override {
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> hostName() override { return std::string("here"); }
};

TEST_F(SystemHelpersTest, ComputerAddresses) {
  NoNames resolver;
  platform::ScopedResolver scoped(resolver);
  const std::string self = *platform::computerName();
  const fs::path home = m_root.path() / "home";
  fs::create_directories(home);
  ASSERT_TRUE(underHome(u"").setString(u"HomeDirectory", platform::toUtf16(home.string())));

  // Folds both outcomes into one string: the address on success, otherwise "code " and the number.
  const auto address = [](const std::string& name) {
    char result[32] = {};
    const int code = DUDU_GetComputerIP(name.c_str(), result);
    return code == 0 ? std::string(result) : "code " + std::to_string(code);
  };
  // Leading zeros are dropped and the parts are read as decimal, so 010 becomes 10 and not the
  // octal 8.
  EXPECT_EQ(address("010.001.002.003"), "10.1.2.3");
  EXPECT_EQ(address("known"), "192.168.1.5");
  EXPECT_EQ(address("unknown"), "code -1");  // no NetBIOS here either

  ASSERT_TRUE(
      platform::ini::writeString(home / "VGNSOPT.DAT", "FixedComputerIP", "HostName", "10.9.9.9"));
  EXPECT_EQ(address(self), "10.9.9.9");
  EXPECT_EQ(address("known"), "192.168.1.5");  // the option file names only this computer

  const RegistryKey fixed = underHome(u"FixedComputerIP");
  // HostName stands for this computer, while other computers are entered under their own names,
  // like "known" below.
  ASSERT_TRUE(fixed.setString("HostName", std::string_view("10.8.8.8")));
  ASSERT_TRUE(fixed.setString("known", std::string_view("172.16.0.1")));
  // These 19 characters are more than the 15 that the longest dotted IPv4 address takes.
  ASSERT_TRUE(fixed.setString("long", std::string_view("1234.1234.1234.1234")));
  // The lower-case spelling still counts as this computer.
  EXPECT_EQ(address(platform::toLower(self)), "10.8.8.8");  // the registry wins
  // The fixed entry comes before the resolver, which would have answered 192.168.1.5.
  EXPECT_EQ(address("known"), "172.16.0.1");
  EXPECT_EQ(address("long"), "code 122");
}

TEST(ProcessorTime, PercentBetweenSamples) {
  struct Case {
    platform::ProcessorTimes before, after;
    DWORD percent;
  };
  // Each pair is busy time, then total time. In the first case 50 busy units out of 100 passed
  // make 50 percent.
  const Case cases[] = {
      {{100, 1000}, {150, 1100}, 50},
      {{0, 0}, {0, 0}, 0},            // no time passed
      {{500, 1000}, {400, 1100}, 0},  // counters went back
      {{0, 0}, {300, 200}, 100},      // more busy than total
      // Large counters: the product with 100 needs 64 bits.
      {{0, 0}, {0xFFFFFFFFull * 3, 0xFFFFFFFFull * 4}, 75},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::percentBetween(c.before, c.after), c.percent);
}

TEST(ProcessorTime, SamplerMeasuresSinceTheLastCall) {
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  // Running totals, not differences: the first step is 10 of 100 and the second 50 of 100.
  std::vector<platform::ProcessorTimes> samples = {{0, 0}, {10, 100}, {60, 200}};
  std::size_t next = 0;
  detail::ProcessorSampler sampler([&]() -> Expected<platform::ProcessorTimes> {
    if (next >= samples.size()) return fail(err::kFileNotFound);
    return samples[next++];
  });
  EXPECT_EQ(*sampler.percent(), 10u);  // two samples on the first call
  // One new sample is enough here, because the sampler kept the last one: (60 - 10) of (200 - 100)
  // is 50 percent.
  EXPECT_EQ(*sampler.percent(), 50u);
  // The samples are used up, so the error of the source comes through unchanged.
  EXPECT_EQ(sampler.percent().code(), err::kFileNotFound);
}

TEST_F(SystemHelpersTest, ProcessorTimeExport) {
  // With the skip setting on, the call succeeds and overwrites the 55 with 0.
  ASSERT_TRUE(underHome(u"Engine").setDword(u"SkipUtilCPU", 1));
  DWORD percent = 55;
  EXPECT_EQ(DUDU_GetProcessorTime(&percent), 0u);
  EXPECT_EQ(percent, 0u);
  ASSERT_TRUE(underHome(u"Engine").setDword(u"SkipUtilCPU", 0));
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  // 555 is no valid percentage, so a call that left the output untouched would fail the check
  // below. The real load varies, so only the range is checked.
  percent = 555;
  EXPECT_EQ(DUDU_GetProcessorTime(&percent), 0u);
  EXPECT_LE(percent, 100u);
}

}  // namespace
}  // namespace vg::common

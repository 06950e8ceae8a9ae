// Host facts: the mapping tables, and the time zone against the date program.
#include "mgmt/router/host_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mgmt/router/tests/test_doubles.h"
#include "platform/core/clock.h"
#include "testing/run_program.h"

namespace vg::mgmt::router {
namespace {

// Checks the host facts in two ways: the mapping functions against fixed inputs and results, and
// writeHostFacts by comparing what it stores in a config table with the structure it returns. The
// time zone test takes its expected offsets from the system's date program, so both have to look
// at the same instant. It changes the TZ variable of the whole process for each case and removes
// it at the end.
TEST(HostFactsTest, MappingTables) {
  // The part after the dot or @ does not affect the result here; zh_HK shares the zh_TW name, and
  // an unlisted or empty locale falls back to en_US.
  for (const auto& [locale, name] : std::vector<std::pair<const char*, const char*>>{
           {"ja_JP.UTF-8", "ja_JP"}, {"zh_CN.GB18030", "zh_CN"}, {"zh_TW", "zh_TW"},
           {"zh_HK.UTF-8", "zh_TW"}, {"ko_KR.EUC-KR", "ko_KR"}, {"fr_CA.UTF-8", "fr_FR"},
           {"fr_FR.UTF-8", "en_US"}, {"de_DE@euro", "en_US"}, {"C", "en_US"}, {"", "en_US"}})
    EXPECT_STREQ(codePageNameOf(locale), name) << locale;

  struct OsCase {
    std::uint32_t major, minor;
    const char* name;
    std::uint16_t code;
  };
  // Under major 5, minors 0 to 2 have their own names; pairs outside the table, such as 5.15 and
  // 6.1, share the last name and code 999.
  for (const OsCase& c : {OsCase{4, 19, "Windows_NT4", 112}, OsCase{5, 0, "Windows_2000", 113},
                          OsCase{5, 1, "Windows_XP", 114}, OsCase{5, 2, "Windows_2003", 115},
                          OsCase{5, 15, "Windows_NextVersion", 999},
                          OsCase{6, 1, "Windows_NextVersion", 999}}) {
    EXPECT_STREQ(osTypeOf(c.major, c.minor).name, c.name);
    EXPECT_EQ(osTypeOf(c.major, c.minor).code, c.code);
  }

  // Only the leading major and minor count, and both must be there: "6" alone gives no version.
  EXPECT_EQ(versionOf("6.1.0-18-amd64"), std::make_pair(6u, 1u));
  EXPECT_EQ(versionOf("5.15"), std::make_pair(5u, 15u));
  EXPECT_EQ(versionOf("6"), std::nullopt);
  EXPECT_EQ(versionOf("x.1"), std::nullopt);

  // The digits are filled with zeros on the right or cut to three, so "8" becomes 800 and not 8,
  // and "1234" becomes 123.
  EXPECT_EQ(threeDigitMinor("8"), 800u);
  EXPECT_EQ(threeDigitMinor("12"), 120u);
  EXPECT_EQ(threeDigitMinor("1"), 100u);
  EXPECT_EQ(threeDigitMinor("1234"), 123u);
  EXPECT_EQ(threeDigitMinor(""), 0u);

  // The type tells processors apart while the platform code groups them: x86_64 and i386 share
  // 10001, and aarch64 has 0.
  EXPECT_EQ(processorOf("x86_64").type, 8664u);
  EXPECT_EQ(processorOf("x86_64").platformCode, 10001u);
  EXPECT_EQ(processorOf("i686").type, 586u);
  EXPECT_EQ(processorOf("i386").type, 386u);
  EXPECT_EQ(processorOf("i386").platformCode, 10001u);
  EXPECT_EQ(processorOf("aarch64").platformCode, 0u);
}

// Seconds east of Greenwich that `date +%z` gives for `zone` at `when`.
long dateOffset(const char* zone, std::time_t when) {
  // The "@" form gives date a count of seconds since 1970, and the zone goes in through the
  // child's environment.
  const testing::ProgramRun run = testing::runProgram(
      "/bin/date", {"-d", "@" + std::to_string(when), "+%z"}, {.environment = {{"TZ", zone}}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string text = run.out.substr(0, 5);  // +hhmm
  // The sign covers hours and minutes together: +0530 gives 5 * 3600 + 30 * 60 = 19800, and -0400
  // gives -14400.
  const long sign = text[0] == '-' ? -1 : 1;
  return sign * (std::stol(text.substr(1, 2)) * 3600 + std::stol(text.substr(3, 2)) * 60);
}

TEST(HostFactsTest, TimeZoneAndDaylightSavingAgreeWithDate) {
  struct Case {
    const char* zone;
    const char* daylight;
  };
  // New York is on daylight time in July, which is why its case expects "1".
  const std::time_t july = 1784116800;  // 2026-07-15 12:00 UTC
  for (const Case& c : {Case{"Asia/Shanghai", "0"}, Case{"America/New_York", "1"},
                        Case{"UTC", "0"}, Case{"Asia/Kolkata", "0"}}) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    // The clock is fixed at the instant given to date, so the result does not depend on the day
    // the test runs.
    platform::ManualClock clock(std::chrono::system_clock::from_time_t(july));
    platform::ScopedClock useClock(clock);
    TableSource config;
    FakeResolver names;
    std::mutex lookup;
    const HostFacts facts = writeHostFacts(config, names, lookup);
    // The stored value counts seconds west of Greenwich, the opposite sign to date: Shanghai's
    // +0800 is 28800 there and -28800 here.
    EXPECT_EQ(config.values["TIME_ZONE"], std::to_string(-dateOffset(c.zone, july)));
    EXPECT_EQ(facts.timeZone, -dateOffset(c.zone, july));
    EXPECT_EQ(config.values["DAYLIGHT_SAVING"], c.daylight);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(HostFactsTest, WrittenKeysAndKeptValues) {
  TableSource config;
  FakeResolver names;
  names.names["local"] = {"10.1.2.3"};
  std::mutex lookup;
  const HostFacts facts = writeHostFacts(config, names, lookup);
  for (const char* key : {"Hostname", "CodePage", "TIME_ZONE", "DAYLIGHT_SAVING", "OS_TYPE",
                          "OS_VER", "PLATFORM_ID", "HostFQDN"})
    EXPECT_FALSE(config.values[key].empty()) << key;
  EXPECT_EQ(facts.hostName, config.values["Hostname"]);
  // A resolver without official names: the computer name stands for the qualified name.
  EXPECT_EQ(facts.fqdn, facts.hostName);
  // OS_VER is parsed back to check the numeric fields; a version of 6.1 has to give major 6 and
  // minor 100.
  const auto version = versionOf(config.values["OS_VER"]);
  ASSERT_TRUE(version);
  EXPECT_EQ(facts.osMajor, version->first);
  EXPECT_EQ(facts.osMinor, threeDigitMinor(std::to_string(version->second)));

  // A value that cannot be stored is not kept.
  TableSource refusing;
  // With every set refused, the optional facts must stay empty and the platform code 0, so the
  // structure never claims a value the table lacks.
  refusing.refuseSets = true;
  const HostFacts none = writeHostFacts(refusing, names, lookup);
  EXPECT_FALSE(none.hostName);
  EXPECT_FALSE(none.codePage);
  EXPECT_FALSE(none.fqdn);
  EXPECT_EQ(none.platformCode, 0u);
}

}  // namespace
}  // namespace vg::mgmt::router

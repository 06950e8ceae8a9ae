// Dates and times: regional formats, the cached format, and server times shown as the server's
// wall-clock time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>

#include "console/datetime/date_time.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

// Puts each separator in the first character of its field and the parts in the order given. The
// index is not checked against szDatePart, so a caller must not pass more parts than that array
// holds. A copy takes at most 15 characters, and the parts used here are far shorter, so strncpy
// also fills in their terminator.
DateTimeFormat formatOf(DWORD hours24, char timeSeparator, char dateSeparator,
                        std::initializer_list<const char*> parts) {
  DateTimeFormat format;
  format.b24Hour = hours24;
  format.szTimeSep[0] = timeSeparator;
  format.szDateSep[0] = dateSeparator;
  int i = 0;
  for (const char* part : parts) std::strncpy(format.szDatePart[i++], part, 15);
  return format;
}

TEST(DateTimeFormatTest, DatesInTheRegionalOrder) {
  const LocalTime march5{2009, 3, 5, 13, 7, 9};
  // The first three rows differ in order, separator and width: "dd" pads 5 to "05" while "d"
  // leaves "5", and "yy" keeps "09" of 2009. The last three cannot be used as a date pattern (an
  // unknown part "gg", only two parts, no parts at all). They fall back to month/day/year with
  // slashes, even where the format's separator is a dot.
  const struct {
    DateTimeFormat format;
    const char* expected;
  } cases[] = {
      {formatOf(1, ':', '.', {"dd", "MM", "yyyy"}), "05.03.2009"},
      {formatOf(1, ':', '/', {"M", "d", "yy"}), "3/5/09"},
      {formatOf(1, ':', '-', {"yyyy", "MM", "dd"}), "2009-03-05"},
      {formatOf(1, ':', '.', {"dd", "gg", "yyyy"}), "03/05/2009"},
      {formatOf(1, ':', '.', {"dd", "MM"}), "03/05/2009"},
      {DateTimeFormat{}, "03/05/2009"},
  };
  for (const auto& each : cases) {
    std::string text;
    FormatDate(&march5, each.format, text);
    EXPECT_EQ(text, each.expected);
  }
  // Starts from a non-empty string to show that a null time clears the output instead of leaving
  // the old text in it.
  std::string text = "old";
  FormatDate(nullptr, cases[0].format, text);
  EXPECT_EQ(text, "");
}

// On the 12-hour clock, hour 0 is 12AM, hour 12 is 12PM and hour 13 becomes "01", padded to two
// digits. The 24-hour clock adds no suffix.
TEST(DateTimeFormatTest, TimesOnBothClocks) {
  const DateTimeFormat twelve = formatOf(0, ':', '/', {});
  const DateTimeFormat day = formatOf(1, '.', '/', {});
  const struct {
    LocalTime time;
    const DateTimeFormat* format;
    bool seconds;
    const char* expected;
  } cases[] = {
      {{2009, 1, 1, 0, 7, 0}, &twelve, false, "12:07AM"},
      {{2009, 1, 1, 13, 7, 9}, &twelve, true, "01:07:09PM"},
      {{2009, 1, 1, 12, 0, 0}, &twelve, false, "12:00PM"},
      {{2009, 1, 1, 13, 7, 9}, &day, true, "13.07.09"},
  };
  for (const auto& each : cases) {
    std::string text;
    FormatTime(&each.time, *each.format, each.seconds, text);
    EXPECT_EQ(text, each.expected);
  }
}

// FormatDateText and FormatTimeText work from a cached format, so the first expectations hold only
// while nothing in the process has called RefreshDateTimeFormat. A case that refreshes must not
// run before this one.
TEST(DateTimeFormatTest, RegionalSettingsFromTheUsersKey) {
  vg::testing::TempHostRoot root;
  // Before the first refresh the cache is empty: 12-hour clock, no separators, no parts.
  const LocalTime time{2009, 3, 5, 13, 7, 9};
  std::string date, clock;
  FormatDateText(&time, date);
  FormatTimeText(&time, false, clock);
  EXPECT_EQ(date, "03/05/2009");
  EXPECT_EQ(clock, "0107PM");

  auto key = platform::RegistryKey::create(platform::RootKey::CurrentUser,
                                           std::string_view("Control Panel\\International"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->key.setString(std::string_view("iTime"), std::string_view("1")));
  ASSERT_TRUE(key->key.setString(std::string_view("sTime"), std::string_view(".")));
  ASSERT_TRUE(key->key.setString(std::string_view("sDate"), std::string_view("-|")));
  ASSERT_TRUE(key->key.setString(std::string_view("sShortDate"), std::string_view("yyyy-MM-dd")));
  // Writing the registry values changes nothing by itself; the text functions see them only after
  // this refresh.
  RefreshDateTimeFormat();
  const DateTimeFormat cached = cachedDateTimeFormat();
  EXPECT_EQ(cached.b24Hour, 1u);
  EXPECT_STREQ(cached.szTimeSep, ".");
  // A two-character separator cannot be read: "/" instead, and the pattern splits at it.
  EXPECT_STREQ(cached.szDateSep, "/");
  // The pattern holds no "/", so it is not split and lands whole in the first part.
  EXPECT_STREQ(cached.szDatePart[0], "yyyy-MM-dd");
  FormatTimeText(&time, true, clock);
  EXPECT_EQ(clock, "13.07.09");

  ASSERT_TRUE(key->key.setString(std::string_view("sDate"), std::string_view(".")));
  ASSERT_TRUE(key->key.setString(std::string_view("sShortDate"), std::string_view("dd.MM.yyyy")));
  // With a separator of one character the pattern splits into dd, MM and yyyy, and the same time
  // now reads 05.03.2009.
  RefreshDateTimeFormat();
  FormatDateText(&time, date);
  EXPECT_EQ(date, "05.03.2009");
}

// A bias is the number of seconds to subtract from UTC to get wall-clock time, so zones east of
// UTC have a negative one: midnight - (-28800) is 08:00.
TEST(ServerTimeTest, ServerWallClockTimeWhateverTheConsolesZone) {
  vg::testing::TempHostRoot root;
  auto key = platform::RegistryKey::create(platform::RootKey::CurrentUser,
                                           std::string_view("Control Panel\\International"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->key.setString(std::string_view("iTime"), std::string_view("1")));
  ASSERT_TRUE(key->key.setString(std::string_view("sTime"), std::string_view(":")));
  ASSERT_TRUE(key->key.setString(std::string_view("sDate"), std::string_view("/")));
  ASSERT_TRUE(key->key.setString(std::string_view("sShortDate"), std::string_view("yyyy/MM/dd")));
  RefreshDateTimeFormat();

  const char* previous = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid after the setenv calls below.
  const std::string saved = previous ? previous : "";
  const LONG midnight = 1236211200;  // 2009-03-05 00:00:00 UTC
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    ::setenv("TZ", zone, 1);
    std::string text;
    FormatServerDateTime(midnight, text, -28800);  // 8 hours east of UTC
    EXPECT_EQ(text, "2009/03/05  08:00") << zone;
    std::string date, clock;
    // One hour west of UTC crosses midnight: 00:00:59 becomes 23:00:59 on the day before, so date
    // and clock must come from the same shifted value.
    FormatServerDateAndTime(midnight + 59, &date, &clock, 3600);
    EXPECT_EQ(date, "2009/03/04") << zone;
    EXPECT_EQ(clock, "23:00:59") << zone;
  }

  ::setenv("TZ", "Asia/Tokyo", 1);
  // consoleBias is read after this refresh, which picks up the new TZ. Tokyo is 9 hours east,
  // hence -32400.
  RefreshTimeZone();
  EXPECT_EQ(consoleBias(), -32400);
  LONG value = midnight;
  // Adds the console's bias minus the server's, here -32400 - 0.
  AdjustForServerTimeZone(value, 0);  // a server on UTC
  EXPECT_EQ(value, midnight - 32400);
  // A server's bias from outside whose difference passes 32 bits wraps, as the time does.
  value = midnight;
  AdjustForServerTimeZone(value, std::numeric_limits<LONG>::min());
  // Compared as unsigned numbers, since the sum 1236211200 + 2147451248 = 3383662448 does not fit
  // a signed 32-bit value.
  EXPECT_EQ(static_cast<std::uint32_t>(value),
            static_cast<std::uint32_t>(midnight) + static_cast<std::uint32_t>(-32400 + 2147483648LL));

  ServerTimeZoneRecord records[2] = {};
  std::strcpy(records[0].server.szServerName, "ALPHA");
  records[0].server.ServerType = 3;
  records[0].bias = 18000;
  std::strcpy(records[1].server.szServerName, "BETA");
  LONG bias = 0;
  // The name matches whatever its case; the return value is the record's server type, and the bias
  // goes to the last argument.
  EXPECT_EQ(FindServerTimeZone(records, 2, "alpha", &bias), 3);
  EXPECT_EQ(bias, 18000);
  // For an unknown server the result is 0 and the bias becomes the console's own, replacing the
  // 18000 left by the call before. The -32400 depends on the Tokyo refresh above.
  EXPECT_EQ(FindServerTimeZone(records, 2, "GAMMA", &bias), 0);
  EXPECT_EQ(bias, -32400);

  if (previous)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  // The console's bias is shared by the process, so it is taken again once TZ is back.
  RefreshTimeZone();
}

}  // namespace
}  // namespace vg::console

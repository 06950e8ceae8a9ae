// This machine's facts in a server status record.
#include <gtest/gtest.h>

#include <cstring>

#include "common/machine_status.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

// Checks the facts reported about the host: Windows version, workgroup, addresses and time zone.
// The version test writes settings below a temporary root and follows them into the binary record,
// while the address and zone tests ask the real machine and so check form or fixed moments. This
// helper turns a fixed-size UTF-16 field into UTF-8 for comparison.
std::string text(std::span<const char16_t> field) {
  return platform::toUtf8(platform::fieldText(field));
}

TEST(MachineStatus, TheWindowsVersionAndWorkgroupComeFromTheSettings) {
  testing::TempHostRoot root;
  // Read before any setting is written, so this is the built-in version. The root must exist
  // first, or the host's own configuration could be read.
  const CompatibilityVersion standard = compatibilityVersion();
  EXPECT_EQ(osVersionText(standard), "NT 5.2");
  platform::ensureDirectory(platform::configDir());
  const auto file = platform::productConfigFile();
  ASSERT_TRUE(platform::ini::writeString(file, "Machine", "WindowsVersion", "6.1.7601"));
  ASSERT_TRUE(platform::ini::writeString(file, "Machine", "ServicePack", "Service Pack 1"));
  ASSERT_TRUE(platform::ini::writeString(file, "Machine", "Workgroup", "SALES"));
  const CompatibilityVersion configured = compatibilityVersion();
  EXPECT_EQ(osVersionText(configured), "NT 6.1");

  protocol::ServerStatusRecord record{};
  fillMachineStatus(record);
  DWORD words[5];
  std::memcpy(words, record.OsVersionInfo, sizeof words);
  // Five 4-byte words and 128 UTF-16 units of 2 bytes make 20 + 256 = 276, the size the structure
  // states in its first word.
  EXPECT_EQ(words[0], 276u);
  EXPECT_EQ(words[1], 6u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 7601u);
  EXPECT_EQ(words[4], 2u);
  char16_t pack[128];
  // The service pack text begins behind the five words, at byte 5 * 4 = 20.
  std::memcpy(pack, record.OsVersionInfo + 20, sizeof pack);
  EXPECT_EQ(text(pack), "Service Pack 1");
  EXPECT_EQ(text(record.wszWorkgroup), "SALES");
  EXPECT_EQ(text(record.wszProductVersion), "5.80");
  EXPECT_EQ(record.dwLanguage, 1033u);
  EXPECT_EQ(record.dwFixed86, 86u);
  EXPECT_EQ(record.dwBuild, 1200u);
  EXPECT_EQ(record.dwOne, 1u);
}

TEST(MachineStatus, AddressesLeaveOutLoopbackAndAdaptersAreDashedHex) {
  const std::string addresses = ipAddressList();
  EXPECT_EQ(addresses.find("127."), std::string::npos);
  EXPECT_TRUE(addresses.empty() || addresses.back() != ';');
  const std::string adapters = adapterAddressList();
  // An address is 17 characters and a separator adds one, so n addresses take 18n - 1: 17 for one,
  // 35 for two. No adapter at all is also accepted.
  EXPECT_TRUE(adapters.empty() || adapters.size() % 18 == 17) << adapters;
  if (!adapters.empty()) {
    EXPECT_EQ(adapters[2], '-');
  }
}

TEST(MachineStatus, ZoneIsTheStandardOffsetWestAndTheDaylightFlag) {
  const char* old = ::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", ":Europe/Berlin", 1);
  const ZoneNow winter = zoneNow(1736942400);  // 2025-01-15 12:00 UTC
  const ZoneNow summer = zoneNow(1752580800);  // 2025-07-15 12:00 UTC
  // A TZ that was not set has to be removed again, since an empty one would mean UTC and not the
  // system's zone.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(winter.standardWestSeconds, -3600);
  EXPECT_FALSE(winter.daylight);
  // Berlin is two hours ahead in July, yet the offset stays at the standard hour; only the flag
  // tells of daylight time.
  EXPECT_EQ(summer.standardWestSeconds, -3600);
  EXPECT_TRUE(summer.daylight);
}

}  // namespace
}  // namespace vg::common

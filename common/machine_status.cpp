// This machine's facts in a server status record.
#include "common/machine_status.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"

namespace vg::common {
namespace {

// Gathers the host's facts and writes them into the fixed fields of a status record.
// fillMachineStatus drives the rest: it takes one clock reading, derives the local time text and
// the zone from it, then adds the configured system version, the address lists and the workgroup.
// A lookup that fails yields an empty text or a default, so filling reports no error.
constexpr std::size_t kMostAddresses = 8;
constexpr DWORD kLanguageEnglish = 1033;
constexpr DWORD kBuildNumber = 1200;
constexpr DWORD kPlatformNt = 2;
constexpr std::string_view kMachineSection = "Machine";

template <std::size_t N>
void putText(WCHAR (&field)[N], std::string_view text) {
  platform::copyToField(std::span<char16_t>(field, N), text);
}

}  // namespace

CompatibilityVersion compatibilityVersion() {
  CompatibilityVersion version;
  const auto file = platform::productConfigFile();
  const std::string text = platform::ini::readString(file, kMachineSection, "WindowsVersion", "");
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
  // sscanf returns how many numbers it read, and at least major and minor are needed to replace
  // the defaults. "6.1.7601" sets all three, "6.1" sets build 0 rather than keeping 3790, and "6"
  // or an empty setting leaves 5.2.3790 whole.
  const int read = std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &build);
  if (read >= 2) {
    version.major = major;
    version.minor = minor;
    version.build = read == 3 ? build : 0;
  }
  version.servicePack =
      platform::ini::readString(file, kMachineSection, "ServicePack", version.servicePack);
  return version;
}

std::string osVersionText(const CompatibilityVersion& version) {
  return platform::formatNarrow("NT %u.%u", version.major, version.minor);
}

void fillOsVersionInfo(std::span<BYTE, kOsVersionInfoBytes> info,
                       const CompatibilityVersion& version) {
  std::fill(info.begin(), info.end(), BYTE{0});
  // Five 4-byte words take bytes 0 to 19 and the 128 text units the other 256: 20 + 256 = 276, so
  // resizing either array breaks the fixed layout.
  const DWORD words[5] = {static_cast<DWORD>(kOsVersionInfoBytes), version.major, version.minor,
                          version.build, kPlatformNt};
  std::memcpy(info.data(), words, sizeof words);
  char16_t servicePack[128] = {};
  platform::copyToField(std::span<char16_t>(servicePack), version.servicePack);
  std::memcpy(info.data() + sizeof words, servicePack, sizeof servicePack);
}

std::string workgroupName() {
  std::string name =
      platform::ini::readString(platform::productConfigFile(), kMachineSection, "Workgroup", "");
  if (!name.empty()) return name;
  // The length passed is one less than the zeroed buffer, so the text stays terminated. Linux
  // reports "(none)" when no domain is set, which counts as no name.
  char domain[256] = {};
  if (::getdomainname(domain, sizeof domain - 1) == 0 && domain[0] != '\0' &&
      std::strcmp(domain, "(none)") != 0) {
    return domain;
  }
  return "WORKGROUP";
}

std::string ipAddressList() {
  std::string text;
  auto addresses = platform::localIpv4Addresses();
  if (!addresses) return text;
  std::size_t count = 0;
  for (const auto& address : *addresses) {
    if (count == kMostAddresses) break;
    const bool zero = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
    // A skipped address does not use up one of the eight places, because count rises only after
    // one is written.
    if (zero || address[0] == 127) continue;
    if (!text.empty()) text += ';';
    text += platform::formatNarrow("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    ++count;
  }
  return text;
}

std::string adapterAddressList() {
  std::string text;
  auto adapters = platform::hardwareAddresses();
  if (!adapters) return text;
  std::size_t count = 0;
  for (const auto& mac : *adapters) {
    if (count == kMostAddresses) break;
    if (!text.empty()) text += ';';
    text += platform::formatNarrow("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                                   mac[4], mac[5]);
    ++count;
  }
  return text;
}

// tzset runs first because localtime_r need not read the TZ setting itself. A time that cannot be
// converted gives offset 0 and no daylight time.
ZoneNow zoneNow(std::time_t now) {
  ZoneNow zone;
  ::tzset();
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return zone;
  zone.daylight = local.tm_isdst > 0;
  // tm_gmtoff counts seconds east of UTC and includes daylight time, taken here as one hour. New
  // York in summer has -14400; less 3600 that is -18000, and the changed sign gives 18000.
  const long standard = local.tm_gmtoff - (zone.daylight ? 3600 : 0);
  zone.standardWestSeconds = static_cast<LONG>(-standard);
  return zone;
}

std::string localTimeText(std::time_t time) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %X", &local);
  return text;
}

void fillMachineStatus(protocol::ServerStatusRecord& record, std::string_view workgroup) {
  putText(record.wszComputerName, platform::computerName().valueOr(std::string()));
  putText(record.wszProductVersion, "5.80");
  record.dwLanguage = kLanguageEnglish;
  // One reading serves both the time text and the zone, so they describe the same moment.
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  putText(record.wszLocalTime, localTimeText(now));
  const ZoneNow zone = zoneNow(now);
  record.lTimeZone = zone.standardWestSeconds;
  record.dwDaylight = zone.daylight ? 1 : 0;
  fillOsVersionInfo(std::span<BYTE, kOsVersionInfoBytes>(record.OsVersionInfo),
                    compatibilityVersion());
  record.dwSystemLanguage = platform::systemDefaultLanguage();
  record.dwFixed86 = 86;
  putText(record.wszIpAddresses, ipAddressList());
  putText(record.wszAdapterAddresses, adapterAddressList());
  putText(record.wszWorkgroup, workgroup.empty() ? workgroupName() : std::string(workgroup));
  record.dwBuild = kBuildNumber;
  record.dwOne = 1;
}

}  // namespace vg::common

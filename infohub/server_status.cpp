// The server status record built by the information server for itself and for other-OS servers.
#include "infohub/server_status.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "infohub/home_key.h"
#include "infohub/is_settings.h"
#include "infohub/local_machine.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"

namespace vg::infohub {
namespace {

constexpr DWORD kLanguageEnglish = 1033;
constexpr DWORD kBuildNumber = 1200;
constexpr std::size_t kMostAddresses = 8;
constexpr const char* kFixedEventTime = "2002-10-10 10:10:10";

template <std::size_t N>
void PutText(WCHAR (&field)[N], std::string_view text) {
  platform::copyToField(std::span<char16_t>(field), text);
}

void PutTextAt(BYTE* at, std::size_t chars, std::string_view text) {
  std::u16string wide = platform::toUtf16(text);
  if (wide.size() > chars - 1) wide.resize(chars - 1);
  std::memcpy(at, wide.data(), wide.size() * sizeof(char16_t));
}

std::string LocalTimeText(std::time_t time, const char* format) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[64] = {};
  std::strftime(text, sizeof(text), format, &local);
  return text;
}

// The home folder: the stored "HomeDirectory", else the host root's default.
std::filesystem::path HomeFolder() {
  if (auto home = OpenHomeKey()) {
    if (auto stored = home->stringValue(std::u16string_view(u"HomeDirectory"));
        stored && !stored->empty()) {
      return platform::toUtf8(*stored);
    }
  }
  return platform::homeDir();
}

// The OS version record: size, major, minor, build, platform 2, service-pack text.
void PutOsVersion(BYTE* info) {
  const DWORD size = 276;
  DWORD words[5] = {size, 0, 0, 0, 2};
  utsname names{};
  if (::uname(&names) == 0) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    (void)std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    words[1] = major;
    words[2] = minor;
    words[3] = build;
    PutTextAt(info + sizeof(words), 128, names.sysname);
  }
  std::memcpy(info, words, sizeof(words));
}

// "a.b.c.d;e.f.g.h" for this machine's IPv4 addresses.
std::string AddressList() {
  DWORD addresses[kMostAddresses] = {};
  DWORD count = kMostAddresses;
  if (GetIpAddrList(addresses, &count) != 0) return {};
  std::string text;
  for (DWORD i = 0; i < count; ++i) {
    BYTE bytes[4];
    std::memcpy(bytes, &addresses[i], 4);
    if (!text.empty()) text += ';';
    text += std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
            std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
  }
  return text;
}

// There is no NetBIOS transport: the hardware addresses of the network adapters stand in,
// "00-11-22-33-44-55" each, separated by ";".
std::string AdapterList() {
  WCHAR slots[kMostAddresses][16] = {};
  DWORD count = kMostAddresses;
  if (GetNetBTAddresses(slots, &count) != 0) return {};
  std::string text;
  for (DWORD i = 0; i < count; ++i) {
    const std::string hex =
        platform::toUtf8(platform::fieldText(std::span<const char16_t>(slots[i])));
    if (!text.empty()) text += ';';
    for (std::size_t at = 0; at < hex.size(); at += 2) {
      if (at != 0) text += '-';
      text += hex.substr(at, 2);
    }
  }
  return text;
}

std::string WorkgroupText() {
  const auto configured = ReadInformationServerStrings(u"Workgroup");
  if (!configured.empty() && !configured.front().empty()) return configured.front();
  WCHAR name[32] = {};
  if (GetWorkgroupName(name, 32) != 0) return {};
  return platform::toUtf8(platform::fieldText(std::span<const char16_t>(name)));
}

}  // namespace

void BuildLocalServerStatus(ServerStatusRecord* record) {
  *record = ServerStatusRecord{};
  PutText(record->wszComputerName, platform::computerName().valueOr(std::string()));
  PutText(record->wszProductVersion, "5.80");
  record->dwLanguage = kLanguageEnglish;
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  PutText(record->wszLocalTime, LocalTimeText(now, "%Y-%m-%d %X"));
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) {
    // The zone's standard offset, west positive, as the bias in minutes times 60.
    const long standard = local.tm_gmtoff - (local.tm_isdst > 0 ? 3600 : 0);
    record->lTimeZone = static_cast<LONG>(-standard);
  }
  record->dwDaylight = static_cast<DWORD>(GetDaylightFlag());
  PutOsVersion(record->OsVersionInfo);
  record->dwSystemLanguage = platform::systemDefaultLanguage();
  record->dwFixed86 = 86;
  PutText(record->wszIpAddresses, AddressList());
  PutText(record->wszAdapterAddresses, AdapterList());
  PutText(record->wszWorkgroup, WorkgroupText());
  record->dwBuild = kBuildNumber;
  PutText(record->wszNewestEvent, kFixedEventTime);

  const std::filesystem::path serverIni = HomeFolder() / "VglrShare" / "server.ini";
  std::string pattern = platform::ini::readString(serverIni, "PATTERN", "Version", "0");
  if (pattern.size() > 7) pattern.resize(7);
  PutText(record->wszPatternVersion, pattern);
  std::error_code error;
  const auto written = std::filesystem::last_write_time(serverIni, error);
  if (!error) {
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::string text =
        LocalTimeText(std::chrono::system_clock::to_time_t(system), "%Y-%m-%d %H:%M:%S");
    PutTextAt(reinterpret_cast<BYTE*>(record->ComponentDates), 32, text);
    PutTextAt(reinterpret_cast<BYTE*>(record->ComponentVersions), 32, text);
  }
}

void BuildServerStatusFromInfo(const BYTE* info, const char* serverName,
                               ServerStatusRecord* record) {
  *record = ServerStatusRecord{};
  auto textAt = [info](std::size_t offset, std::size_t bytes) {
    return std::string(platform::fieldText(
        std::span<const char>(reinterpret_cast<const char*>(info) + offset, bytes)));
  };
  std::string name = serverName ? serverName : "";
  if (name.size() > 31) name.resize(31);
  PutText(record->wszComputerName, name);

  // "5.80.0.1200": the text before the second '.' and the number after the last one.
  const std::string product = textAt(24, 20);
  const std::size_t firstDot = product.find('.');
  std::string version =
      firstDot == std::string::npos ? product : product.substr(0, product.find('.', firstDot + 1));
  if (version.size() > 7) version.resize(7);
  PutText(record->wszProductVersion, version);
  const std::size_t lastDot = product.rfind('.');
  record->dwBuild =
      lastDot == std::string::npos
          ? 0xFFFFFFFFu
          : static_cast<DWORD>(std::strtoul(product.c_str() + lastDot + 1, nullptr, 10));

  LONG zone = 0;
  std::memcpy(&zone, info + 660, sizeof(zone));
  record->lTimeZone = zone;
  std::memcpy(&record->dwDirection, info + 44, sizeof(DWORD));
  std::string pattern = textAt(4, 20);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "VGLW: pattern 0 =[%s][%d]",
                        pattern, static_cast<int>(pattern.size()));
  if (pattern.size() > 7) pattern.resize(7);
  PutText(record->wszPatternVersion, pattern);
  std::string engine = textAt(52, 20);
  if (engine.size() > 15) engine.resize(15);
  PutText(record->wszEngineVersion, engine);
}

}  // namespace vg::infohub

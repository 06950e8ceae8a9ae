// This host's facts for KHV.cfg, from the locale, the time zone, uname and the resolver.
#include "mgmt/router/host_facts.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "mgmt/router/router_config.h"
#include "platform/core/clock.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"

namespace vg::mgmt::router {

namespace {

// Locales whose OEM code page has a name of its own in KHV.cfg.
struct LocaleCodePage {
  std::string_view locale;  // language_territory
  const char* name;
};
// Matching is on the full language and territory, so a bare "ja" finds no entry and gets the
// default.
constexpr LocaleCodePage kCodePages[] = {
    {"fr_CA", "fr_FR"},  // 863
    {"ja_JP", "ja_JP"},  // 932
    {"zh_CN", "zh_CN"},  // 936
    {"zh_SG", "zh_CN"},  // 936
    {"ko_KR", "ko_KR"},  // 949
    {"zh_TW", "zh_TW"},  // 950
    {"zh_HK", "zh_TW"},  // 950
    {"zh_MO", "zh_TW"},  // 950
};

// Follows the POSIX precedence for the character type category: LC_ALL overrides LC_CTYPE, which
// overrides LANG. A variable set to an empty string counts as unset.
std::string currentLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

}  // namespace

const char* codePageNameOf(std::string_view locale) {
  // Cuts off codeset and modifier, so "zh_HK.UTF-8" is looked up as "zh_HK" and gives "zh_TW".
  // Without either suffix the search returns npos and the whole text is kept.
  const std::string_view languageTerritory = locale.substr(0, locale.find_first_of(".@"));
  for (const LocaleCodePage& entry : kCodePages)
    if (entry.locale == languageTerritory) return entry.name;
  return "en_US";
}

// The caller passes the kernel's version, so a 6.1 kernel is reported as "Windows_NextVersion" and
// a 4.19 one as "Windows_NT4".
OsType osTypeOf(std::uint32_t major, std::uint32_t minor) {
  if (major < 5) return {"Windows_NT4", 112};
  if (major == 5 && minor == 0) return {"Windows_2000", 113};
  if (major == 5 && minor == 1) return {"Windows_XP", 114};
  if (major == 5 && minor == 2) return {"Windows_2003", 115};
  return {"Windows_NextVersion", 999};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> versionOf(std::string_view release) {
  std::uint32_t parts[2] = {0, 0};
  std::size_t position = 0;
  for (int part = 0; part < 2; ++part) {
    const std::size_t start = position;
    // Reading stops once the value reaches 100000, which caps it at 999999 and keeps the
    // arithmetic from overflowing. A longer major then fails the dot test below, while surplus
    // digits of a minor are ignored.
    while (position < release.size() && release[position] >= '0' && release[position] <= '9' &&
           parts[part] < 100000)
      parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(release[position++] - '0');
    if (position == start) return std::nullopt;
    // Just the major needs a dot after it; whatever follows the minor, such as "-18-amd64", is not
    // looked at.
    if (part == 0) {
      if (position >= release.size() || release[position] != '.') return std::nullopt;
      ++position;
    }
  }
  return std::make_pair(parts[0], parts[1]);
}

std::uint32_t threeDigitMinor(std::string_view digits) {
  std::uint32_t value = 0;
  int used = 0;
  for (; used < 3 && used < static_cast<int>(digits.size()) && digits[used] >= '0' &&
         digits[used] <= '9';
       ++used)
    value = value * 10 + static_cast<std::uint32_t>(digits[used] - '0');
  // Pads by place, so "1" becomes 100; a text with no leading digit stays 0.
  for (; used < 3; ++used) value *= 10;
  return value;
}

Processor processorOf(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return {8664, 10001};
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    const std::uint32_t generation = static_cast<std::uint32_t>(machine[1] - '0');
    // i386 and i486 keep their own number (3 * 100 + 86 = 386), while i586 and i686 both give 586.
    return {generation >= 5 ? 586u : generation * 100 + 86, 10001};
  }
  if (machine.starts_with("mips")) return {4000, 10002};
  if (machine.starts_with("alpha")) return {21064, 10003};
  if (machine.starts_with("ppc")) return {601, 10004};
  return {0, 0};
}

// Each fact is stored first and kept in the result only if that write succeeded, so the result
// does not claim a value the configuration refused. A failed write leaves that field at its
// default and does not stop the rest.
HostFacts writeHostFacts(ConfigSource& config, platform::Resolver& resolver,
                         std::mutex& hostLookupLock) {
  HostFacts facts;
  const auto store = [&](const char* key, const std::string& value) {
    return config.set(key, value) == 0;
  };

  auto name = platform::computerName();
  if (name && store("Hostname", *name)) facts.hostName = *name;

  const std::string codePage = codePageNameOf(currentLocale());
  if (store("CodePage", codePage)) facts.codePage = codePage;

  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_gmtoff counts seconds east of Greenwich, hence the sign change: one hour east gives -3600.
  const std::int32_t west = static_cast<std::int32_t>(-local.tm_gmtoff);
  if (store("TIME_ZONE", std::to_string(west))) facts.timeZone = west;
  // A negative tm_isdst means the daylight state is unknown and is recorded as 0.
  const std::int32_t daylight = local.tm_isdst > 0 ? 1 : 0;
  if (store("DAYLIGHT_SAVING", std::to_string(daylight))) facts.daylightSaving = daylight;

  struct utsname system {};
  ::uname(&system);
  // The structure starts zeroed, so if uname fails the release is empty and, like an unreadable
  // one, counts as version 0.0.
  const auto version = versionOf(system.release).value_or(std::make_pair(0u, 0u));
  const OsType type = osTypeOf(version.first, version.second);
  if (store("OS_TYPE", type.name)) facts.osType = type.code;
  const std::string minorText = std::to_string(version.second);
  // The file gets the plain minor and the result the padded one: release 6.1 is written as "6.1"
  // but kept as 6 and 100.
  if (store("OS_VER", std::to_string(version.first) + "." + minorText)) {
    facts.osMajor = version.first;
    facts.osMinor = threeDigitMinor(minorText);
  }
  const Processor processor = processorOf(system.machine);
  if (store("PLATFORM_ID", std::to_string(processor.type))) facts.platformCode = processor.platformCode;

  // The computer name is the fallback, replaced only if both lookups below succeed.
  std::string fqdn = name.valueOr(std::string());
  {
    // The lock covers both resolver calls and is released before the configuration is written.
    std::lock_guard guard(hostLookupLock);
    if (auto own = resolver.hostName()) {
      if (auto official = resolver.officialName(*own)) fqdn = *official;
    }
  }
  // With no name from either source the key is left unwritten.
  if (!fqdn.empty() && store("HostFQDN", fqdn)) facts.fqdn = fqdn;
  return facts;
}

}  // namespace vg::mgmt::router

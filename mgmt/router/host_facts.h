// The facts about this host that the router writes into KHV.cfg for the management side and
// keeps for its host registration: names, code page, time zone, operating system, processor.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vg::platform {
class Resolver;
}

namespace vg::mgmt::router {

class ConfigSource;

struct HostFacts {
  std::optional<std::string> hostName;
  std::optional<std::string> codePage;
  std::optional<std::string> fqdn;
  std::int32_t timeZone = 0;  // seconds west of Greenwich
  std::int32_t daylightSaving = 0;
  std::uint16_t osType = 0;
  std::uint32_t osMajor = 0;
  std::uint32_t osMinor = 0;  // three digits: 5.1 is kept as 5 and 100
  std::uint32_t platformCode = 0;
};

// The code-page name of a locale ("ja_JP.UTF-8"): the one of its OEM code page where that is
// 863, 932, 936, 949 or 950, else "en_US".
const char* codePageNameOf(std::string_view locale);

struct OsType {
  const char* name;
  std::uint16_t code;
};
// The OS type of a version: below 5 "Windows_NT4", 5.0 to 5.2 by minor, anything later
// "Windows_NextVersion" (999).
OsType osTypeOf(std::uint32_t major, std::uint32_t minor);

// "major.minor..." of a kernel release ("6.1.0-18-amd64" gives 6 and 1); nullopt without both.
std::optional<std::pair<std::uint32_t, std::uint32_t>> versionOf(std::string_view release);

// The first three digits of a minor-version text, padded right with zeros ("8" gives 800,
// "12" 120); digits end at the first other character.
std::uint32_t threeDigitMinor(std::string_view digits);

struct Processor {
  std::uint32_t type;          // e.g. 586, 8664
  std::uint32_t platformCode;  // 10001 to 10004 for architectures 0 to 3, else 0
};
// By the machine name of uname ("x86_64", "i686", …); x86 and x86-64 count as architecture 0.
Processor processorOf(std::string_view machine);

// Gathers the facts, writes "Hostname", "CodePage", "TIME_ZONE", "DAYLIGHT_SAVING", "OS_TYPE",
// "OS_VER", "PLATFORM_ID" and "HostFQDN" and keeps each value whose write succeeded. The
// fully qualified name (the resolver's official name of this host's name, else the computer name)
// is looked up under `hostLookupLock`.
HostFacts writeHostFacts(ConfigSource& config, platform::Resolver& resolver,
                         std::mutex& hostLookupLock);

}  // namespace vg::mgmt::router

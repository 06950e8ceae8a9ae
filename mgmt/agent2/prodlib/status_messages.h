// The status, virus and event messages the product library hands to the agent SDK, the component
// information (pattern and engine versions) of status messages, and their version and time
// helpers. Sending and freeing a message is the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "mgmt/agent2/sdk/ov_agent_sdk.h"

namespace vg::prodlib {

inline constexpr int kNoMessage = -1000;
inline constexpr std::uint32_t kStatusLogKind = 1701;
inline constexpr std::uint32_t kVirusLogKind = 1703;
inline constexpr std::uint32_t kEventLogKind = 1501;
inline constexpr std::uint16_t kEntityInformationServer = 4;
inline constexpr std::uint16_t kEntityScanServer = 5;

// The values of one status log, in the order the management side documents them.
struct StatusLogValues {
  std::u16string sourceGuid;
  std::uint32_t productCode = 0;
  std::u16string computerName;  // the status record's first field
  std::uint16_t entityType = kEntityInformationServer;
  std::u16string generationTime;  // local time, "%Y-%m-%d %H:%M:%S"
  std::int16_t timeZone = 0;
  std::int16_t daylight = 0;
  std::int16_t statusCode = 0;
  std::u16string lastStartUpTime;  // "n/a" leaves it out
  std::u16string ipAddresses;
  std::u16string macAddresses;
  std::u16string productVersion;
  std::uint32_t buildNumber = 0;
  std::uint32_t platformCode = 4;
  std::uint32_t languageCode = 0;
  std::u16string patternVersion, patternTime;
  std::u16string pattern2Version, pattern2Time;
  std::u16string pattern3Version, pattern3Time;
  // The component table in wide characters (at least 193; each entry a version text followed by
  // its update-time text); empty: the components of server.ini.
  std::span<const char16_t> componentTable;
  const void* osVersionRecord = nullptr;  // the Windows OS version record, or null
  std::u16string domainName;
  // The status-log thread's delete-components switch (Product.ini DeleteComponents).
  bool deleteComponents = false;
};

// A value of a virus or event log: its text or its number, as the item's type takes it.
struct LogValue {
  std::u16string text;
  std::int64_t number = 0;
};

// Where the component information is read from and kept.
struct ComponentFiles {
  std::filesystem::path serverIni;   // "<home>/VglrShare/server.ini"
  std::filesystem::path productIni;  // Product.ini
};
// The product home's server.ini and the library's Product.ini.
ComponentFiles defaultComponentFiles();

int Pro_GenerateStatusLog(agent2::EnHandle message, const StatusLogValues& values,
                          const ComponentFiles& files = defaultComponentFiles());
int Pro_GenerateVirusLog(agent2::EnHandle message, std::span<const LogValue, 46> values);
int Pro_GenerateEventLog(agent2::EnHandle message, std::span<const LogValue, 17> values);

// Group 3001 with the component's type, version, update time ("1970-01-01 00:00:00" when empty)
// and, when asked for, the mark: the result of closing the group, or 0 when the message, the
// version or the time is missing.
int PushComponentInfo(agent2::EnHandle message, std::uint32_t type, const char16_t* version,
                      const char16_t* updateTime, bool withMark, std::int16_t mark);
// The pattern (group 3002, unless skipped) and engine (group 3003) components of server.ini,
// also written to Product.ini: non-zero when server.ini's time could be read, else 0.
int Pro_GetAndPushComponentInfo(agent2::EnHandle message, bool skipPatterns, bool mark,
                                const ComponentFiles& files = defaultComponentFiles());

// The version of `key` in section PATTERN (second comma field) or ENGINE (third): true when found;
// the buffer then holds at most size - 1 characters.
bool GetPatternVerFromServerIni(const std::filesystem::path& file, const char* key, char16_t* out,
                                std::size_t size);
bool GetEngineVerFromServerIni(const std::filesystem::path& file, const char* key, char16_t* out,
                               std::size_t size);

// "a.b-c" or "a.b.c" rewritten as "%1u.%03u%04u": the characters written, or -1.
int MakeVersion(char16_t* text, std::size_t size);
// A local "%d-%d-%d %d:%d:%d" time as UTC "%04d-%02d-%02d %02d:%02d:%02d": 1, or 0 when it
// can't be read or lies outside the 32-bit seconds from 1970.
int LocalTimeToUTCTime(const char16_t* local, char16_t* out, std::size_t size);

}  // namespace vg::prodlib

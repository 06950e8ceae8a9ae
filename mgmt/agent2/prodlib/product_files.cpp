// Product.ini and Agent.ini: language codes, OS names and the refresh from the information server.
#include "mgmt/agent2/prodlib/product_files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/settings/agent_files.h"
#include "nodelink/records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_version.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"

namespace vg::prodlib {
namespace {

// Refreshes Product.ini and Agent.ini from the local information server and turns version and
// language values into the texts stored there. GetAndSaveISInfo is the main path: it derives the
// build number from the library's file version, fetches one ServerStatusRecord through a command
// sender and stores its fields with writeFact. Its writes pass through writeProfile, which refuses
// text that would break the line structure of an INI file. OS names come from an OsVersionMap,
// which has to be loaded beforehand.
constexpr DWORD kStatusTimeOutMs = 60000;
// The OS version record's fields (OSVERSIONINFOW).
constexpr std::size_t kMajorOffset = 4;
constexpr std::size_t kMinorOffset = 8;
// The record opens with five 4-byte numbers, so the fourth starts at 3 * 4 = 12 and the
// service-pack text at 20.
constexpr std::size_t kBuildOffset = 12;

// Copies the bytes instead of casting the pointer, so the record needs no DWORD alignment.
DWORD wordAt(const void* record, std::size_t offset) {
  DWORD word;
  std::memcpy(&word, static_cast<const char*>(record) + offset, sizeof word);
  return word;
}

// A refused or failed write is only traced, so one bad fact does not keep the others out of the
// file.
void writeFact(const std::filesystem::path& file, const char* key, const std::string& value) {
  if (!writeProfile(file, kProductInfoSection, key, value)) {
    TraceMsgA("[Error] GetAndSaveISInfo, %s not written", key);
  }
}

std::string hexText(std::uint32_t value) {
  // The longest text, "0xffffffff", takes 11 bytes with its null.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

std::uint32_t languageCodeOf(WORD languageId) {
  return entproduct::managementLanguage(languageId).code;
}

// The equals sign counts as well, so a value such as "a=b" is refused although it has no line
// break.
bool forgesProfileLines(std::string_view text) {
  return text.find_first_of("\r\n=") != std::string_view::npos;
}

Status writeProfile(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view value) {
  if (forgesProfileLines(key) || forgesProfileLines(value)) return fail(err::kInvalidParameter);
  return platform::ini::writeString(file, section, key, value);
}

void OsVersionMap::load(const std::filesystem::path& productIni) {
  std::size_t listed = 0;
  for (const auto& entry : platform::ini::readValues(productIni, kWindowsVersionSection)) {
    // Each key counts with one separator. Keys like "10.0" take 5, so 207 of them make 1035 and
    // the 208th reaches 1040 and ends the load.
    listed += entry.key.size() + 1;
    if (listed > 1039) break;  // past the key list's 1040 characters
    std::string value = entry.value.empty() ? "unknow" : entry.value;
    if (value.size() > 260) value.resize(260);
    // A second load only adds new keys; names already held are not updated.
    m_names.try_emplace(entry.key, value);
  }
}

std::string OsVersionMap::name(long major, long minor) const {
  // Two longs of up to 20 characters, the dot and the null need 42 bytes.
  char key[48];
  std::snprintf(key, sizeof key, "%ld.%ld", major, minor);
  const auto found = m_names.find(key);
  return found == m_names.end() ? "N/A" : found->second;
}

int GetOSInfo(const void* versionRecord, const OsVersionMap& names, char* name,
              std::size_t nameSize, char* version, std::size_t versionSize) {
  if (versionRecord == nullptr || name == nullptr || version == nullptr || nameSize == 0 ||
      versionSize == 0) {
    return -1;
  }
  const long major = static_cast<long>(wordAt(versionRecord, kMajorOffset));
  const long minor = static_cast<long>(wordAt(versionRecord, kMinorOffset));
  const long build = static_cast<long>(wordAt(versionRecord, kBuildOffset));
  // Version 10, 0, 19045 gives "10.0 (Build 19045)". Text too long for the buffer is cut and
  // null-terminated, and the result is still 0.
  std::snprintf(version, versionSize, "%ld.%ld (Build %ld)", major, minor, build);
  std::snprintf(name, nameSize, "%s", names.name(major, minor).c_str());
  return 0;
}

int GetAndSaveISInfo(const std::filesystem::path& productIni, const std::filesystem::path& agentIni,
                     const OsVersionMap& names, int port) {
  // The flag works once: it is cleared before the work starts, so a failure further down is not
  // retried until the flag is set again.
  if (platform::ini::readInt(productIni, kProductInfoSection, "UpdateInfo", 0) == 0) return 0;
  (void)writeProfile(productIni, kProductInfoSection, "UpdateInfo", "0");

  const auto failed = [](const char* why, DWORD error) {
    TraceMsgA("[Error] GetAndSaveISInfo, szErr=[%s], GetLastError=[%u]", why, error);
    return static_cast<int>(error);
  };
  const std::string productPath = productIni.string();
  const std::size_t slash = productPath.find_last_of('/');
  if (slash == std::string::npos) return failed("Error product cfg file path!", err::kPathNotFound);
  // The slash stays in the folder part: "/opt/a/Product.ini" gives "/opt/a/" and then the
  // library's name.
  const std::filesystem::path library = productPath.substr(0, slash + 1) + kProdLibFileName;
  const auto info = platform::readFileVersion(library);
  if (!info) return failed("GetFileVersionInfoSize failed!", info.code());
  const std::uint32_t build =
      (std::uint32_t{info->fileVersion[2]} << 16) | std::uint32_t{info->fileVersion[3]};
  std::string productVersion =
      platform::ini::readString(productIni, kProductInfoSection, "ProductVersion", "5.80");
  if (productVersion.size() > 50) productVersion.resize(50);
  const std::string buildText = std::to_string(build);
  // Version "5.80" and build 1234 make "5.80.1234". The second write is tried only when the first
  // succeeds, and a failure here does not stop the refresh.
  if (!writeProfile(agentIni, agent2::kCommonSection, "Agent_BuildNumber", buildText) ||
      !writeProfile(agentIni, agent2::kCommonSection, "Agent_Version",
                    productVersion + "." + buildText)) {
    TraceMsgA("[Error] GetAndSaveISInfo, the agent's version not written");
  }

  nodelink::structServerName self{};
  const auto host = platform::computerName();
  // If the host name can't be read, the request still goes out with an empty one.
  std::snprintf(self.szServerName, sizeof self.szServerName, "%s", host ? host->c_str() : "");
  self.ServerType = 2;
  // Value-initialised, so fields that the answer does not fill read as zero.
  auto record = std::unique_ptr<protocol::ServerStatusRecord>(new (std::nothrow)
                                                                  protocol::ServerStatusRecord{});
  if (!record) return -1037;
  std::unique_ptr<ProdLibCommandSender> sender =
      port == 0 ? std::make_unique<ProdLibCommandSender>()
                : std::make_unique<ProdLibCommandSender>(port, entproduct::productRunState());
  DWORD result = 0;
  if (!sender->IOCommand(protocol::CMD_GET_SERVER_STATUS_INFO, 1, nullptr, &self, sizeof self,
                         nullptr, 0, nullptr, 0, record.get(), sizeof *record, nullptr, 0, &result,
                         true, false, kStatusTimeOutMs)) {
    // A failure without a code of its own becomes kGenFailure, so it can't be mistaken for the 0
    // of success.
    return failed("Get IS Status log failed.", result != 0 ? result : err::kGenFailure);
  }

  writeFact(productIni, "ProductLanguageCode",
            hexText(languageCodeOf(static_cast<WORD>(record->dwLanguage))));
  writeFact(productIni, "ProductBuildNumber", std::to_string(record->dwBuild));
  writeFact(productIni, "DomainName",
            platform::toUtf8(platform::fieldText(std::span<const char16_t>(record->wszWorkgroup))));
  // Integer division drops the remainder toward zero: -330 is written as -5.
  writeFact(productIni, "TimeZone", std::to_string(record->lTimeZone / 60));
  writeFact(productIni, "TimeSaving", std::to_string(static_cast<int>(record->dwDaylight)));
  // GetOSInfo cuts the name to 49 characters and the version text to 29.
  char osName[50];
  char osVersion[30];
  if (GetOSInfo(record->OsVersionInfo, names, osName, sizeof osName, osVersion, sizeof osVersion) ==
      0) {
    writeFact(productIni, "OSName", osName);
    writeFact(productIni, "OSVersion", osVersion);
  }
  char16_t servicePack[128];
  // Copies 256 bytes from offset 20, so OsVersionInfo has to hold at least 276.
  std::memcpy(servicePack, record->OsVersionInfo + 20, sizeof servicePack);
  writeFact(productIni, "OSServicePackVersion",
            platform::toUtf8(platform::fieldText(std::span<const char16_t>(servicePack))));
  writeFact(productIni, "OSLanguage",
            hexText(languageCodeOf(static_cast<WORD>(record->dwSystemLanguage))));
  writeFact(productIni, "OSCountryCode", std::to_string(static_cast<int>(record->dwFixed86)));
  // Reached even when single facts were not written; those show only in the trace.
  return 0;
}

}  // namespace vg::prodlib

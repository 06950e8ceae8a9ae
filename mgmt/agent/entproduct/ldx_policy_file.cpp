// Composition of the outbreak-prevention policy file from the policy document.
#include "mgmt/agent/entproduct/ldx_policy_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::entproduct {
namespace {

constexpr std::uint32_t kInitialBuffer = 1024;
constexpr int kBufferTooSmall = -1009;
constexpr const char* kCannotRead = "Cannot get the setting from XML.";

// The comparison is exact, so values must be lower-cased first, as Compose does for the switches
// it reads.
bool isYes(const std::string& value) { return value == "yes" || value == "true"; }

// Turns a result of the group reader into trace text only. GetLdxGroupParam returns an empty
// string for each of these codes alike.
const char* groupErrorName(int code) {
  switch (code) {
    case -1016: return "invalid buffer";
    case -1014: return "GLED_ERR_XMLOBJ_PARSE_FAIL";
    case -1013: return "for made handle fail.r";
    case -1010: return "GLED_ERR_RETRIEVED_DATA_FAIL";
    case -1009: return "GLED_ERR_BUFFER_SIZE_TOO_SMALL";
    case -1000: return "for xml message format invalid.";
    default: return "unknown error";
  }
}

// A wide reader called with a buffer of 1024 characters, grown once to the size it asks for.
template <typename Reader>
int readWide(Reader read, std::u16string& value) {
  // `length` carries the capacity in and the needed size out, both counted in characters. If the
  // reader asks for 3000, the buffer grows to 3000 and the second call gets that same number as
  // its capacity.
  std::vector<char16_t> buffer(kInitialBuffer);
  std::uint32_t length = kInitialBuffer;
  int result = read(buffer.data(), &length);
  // The size test keeps a reader that reports a short buffer without asking for more from being
  // called again; its code is returned as a failure and `value` stays untouched.
  if (result == kBufferTooSmall && length > buffer.size()) {
    buffer.assign(length, 0);
    result = read(buffer.data(), &length);
  }
  if (result != 0) return result;
  value = platform::fieldText(std::span<const char16_t>(buffer));
  return 0;
}

// The low 32 bits of the high-resolution clock: differs from one composition to the next.
std::uint32_t compositionNumber() {
  return static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
}

// The pieces of `text` between ';' separators, in order.
std::vector<std::string> splitAtSemicolons(const std::string& text) {
  // The result holds at least one piece, since the text after the last separator is added even
  // when empty: "80;443" gives two pieces, "a;" gives "a" and "", and an empty text gives one
  // empty piece.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(';'); at != std::string::npos; at = text.find(';', start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A value on one line: line breaks from the document would otherwise start lines of their own.
std::string oneLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

std::filesystem::path defaultPolicyPath() {
  char home[260];
  DWORD size = sizeof home;
  if (!DUDU_GetHomeDirectoryA(home, &size)) {
    EP_TRACE(kTraceError, "DUDU_GetHomeDirectory returns an error code.", 0);
    return kLdxPolicyFileName;
  }
  return std::filesystem::path(home) / kLdxPolicyFileName;
}

}  // namespace

std::mutex& policyFileLock() {
  // Created by the first caller; the language guarantees that simultaneous first calls construct
  // it once. As it is never destroyed, threads still running during process exit can go on using
  // it.
  static std::mutex* lock = new std::mutex;  // lives until the process ends
  return *lock;
}

std::string issueTimeAsLocal(const std::string& utcText) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six numbers must be read, otherwise the text goes back unchanged. Anything after the
  // seconds is ignored.
  if (std::sscanf(utcText.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return utcText;
  std::tm utc{};
  // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm takes the fields as UTC, where mktime would take them as local time and lose the shift.
  // On a computer two hours ahead of UTC, "2024-03-05 22:30:00" becomes "2024-03-06 00:30:00".
  const std::time_t when = ::timegm(&utc);
  std::tm local{};
  if (when == static_cast<std::time_t>(-1) || ::localtime_r(&when, &local) == nullptr)
    return utcText;
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return utcText;
  return text;
}

// The checksum keys are read once, here; a later change of the setting reaches only objects
// constructed after it.
LdxPolicyFile::LdxPolicyFile()
    : LdxPolicyFile(defaultPolicyPath(), kLdxTemplateFileName, iniChecksumKeysSetting()) {}

LdxPolicyFile::LdxPolicyFile(std::filesystem::path policyFile, std::filesystem::path templateFile,
                             IniChecksumKeys keys)
    : m_policyFile(std::move(policyFile)), m_templateFile(std::move(templateFile)), m_keys(keys) {}

// A failed read is traced and becomes an empty string, which SaveLdxSetting takes as "leave this
// key out". Callers therefore cannot tell a missing attribute from an empty one.
std::string LdxPolicyFile::GetLdxAttr(const char* name, const char* document) {
  std::u16string value;
  const std::u16string wideName = platform::toUtf16(name);
  const int result = readWide(
      [&](char16_t* buffer, std::uint32_t* length) {
        return agent::EN_Get_Msg_AttW(document, wideName.c_str(), buffer, length);
      },
      value);
  if (result != 0) {
    EP_TRACE(kTraceError, kCannotRead, result);
    return {};
  }
  return oneLine(platform::toUtf8(value));
}

std::string LdxPolicyFile::GetLdxParam(const char16_t* name, const char* document) {
  std::u16string value;
  const int result = readWide(
      [&](char16_t* buffer, std::uint32_t* length) {
        return agent::EN_LookUpParameter(document, name, buffer, length);
      },
      value);
  if (result != 0) {
    EP_TRACE(kTraceError, kCannotRead, result);
    return {};
  }
  return oneLine(platform::toUtf8(value));
}

std::string LdxPolicyFile::GetLdxGroupParam(const char16_t* name, const char* document) {
  std::u16string value;
  const int result = readWide(
      [&](char16_t* buffer, std::uint32_t* length) {
        return agent::EN_LookUpGroupParameter(document, name, buffer, length);
      },
      value);
  if (result != 0) {
    EP_TRACE(kTraceError, groupErrorName(result), result);
    EP_TRACE(kTraceError, kCannotRead, result);
    return {};
  }
  return oneLine(platform::toUtf8(value));
}

// Every value member is assigned anew, so an object can compose several documents in turn without
// carrying values over. Missing values do not stop the composition; the result depends on
// SaveLdxSetting alone.
bool LdxPolicyFile::Compose(const char* document) {
  EP_TRACE(kTraceDebug, "LdxPolicyFile::Compose() begin of function.", 0);
  std::error_code ignored;
  // Removed before anything is read, so that a failure further on cannot leave the previous policy
  // in place. The error is ignored because having no file yet is a normal case.
  std::filesystem::remove(m_policyFile, ignored);

  m_version = GetLdxAttr("Version", document);
  EP_TRACE(kTraceDebug, "LdxPolicyFile::Compose() Version: " + m_version, 0);
  m_beaconId = GetLdxParam(u"BeaconID", document);
  EP_TRACE(kTraceDebug, "LdxPolicyFile::Compose() BeaconID: " + m_beaconId, 0);
  m_beaconDescription = GetLdxParam(u"BeaconDescription", document);
  EP_TRACE(kTraceDebug, "LdxPolicyFile::Compose() BeaconDescription: " + m_beaconDescription, 0);
  m_issueTime = GetLdxParam(u"IssueTime", document);
  if (!m_issueTime.empty()) m_issueTime = issueTimeAsLocal(m_issueTime);
  EP_TRACE(kTraceDebug, "LdxPolicyFile::Compose() IssueTime: " + m_issueTime, 0);

  const std::string duration = GetLdxParam(u"MaxOutbreakPreventionPolicyDuration", document);
  // Cleared first, since the assignment below is skipped when the document has no duration. The
  // division drops the remainder: "7200" gives "120" and "59" gives "0". Text without a leading
  // number also gives "0".
  m_maxOutbreakDuration.clear();
  if (!duration.empty())
    m_maxOutbreakDuration = std::to_string(std::strtoll(duration.c_str(), nullptr, 10) / 60);
  EP_TRACE(kTraceDebug, "LdxPolicyFile::Compose() MaxOutbreakDuration: " + m_maxOutbreakDuration,
           0);

  // The switches and the action are lower-cased because SaveLdxSetting compares them exactly with
  // "yes", "true" and "readonly".
  m_blockSharedFolder = platform::toLower(GetLdxGroupParam(u"BlockSharedFolder", document));
  m_blockSharedFolderAction =
      platform::toLower(GetLdxGroupParam(u"BlockSharedFolderAction", document));
  m_blockPort = platform::toLower(GetLdxGroupParam(u"BlockPort", document));
  m_blockingPorts = platform::toLower(GetLdxGroupParam(u"BlockingPorts", document));
  m_denyWrite = platform::toLower(GetLdxGroupParam(u"DenyWrite", document));
  // Kept in the document's spelling, as these are file names to be written out and not words to be
  // compared.
  m_denyWriteFileNames = GetLdxGroupParam(u"DenyWriteFileNames", document);
  EP_TRACE(kTraceDebug,
           "LdxPolicyFile::Compose() BlockSharedFolder: " + m_blockSharedFolder +
               " BlockSharedFolderAction: " + m_blockSharedFolderAction +
               " BlockPort: " + m_blockPort + " BlockingPorts: " + m_blockingPorts +
               " DenyWrite: " + m_denyWrite + " DenyWriteFileNames: " + m_denyWriteFileNames,
           0);
  return SaveLdxSetting();
}

// Works from the members that Compose filled. The order matters: template first, then the values
// over it, then the checksum, which is calculated from the finished section in the file.
bool LdxPolicyFile::SaveLdxSetting() {
  EP_TRACE(kTraceDebug, "LdxPolicyFile::SaveLdxSetting() begin of function.", 0);
  std::error_code error;
  std::filesystem::copy_file(m_templateFile, m_policyFile,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    EP_TRACE(kTraceError, "NormalServer.CopyPolicyTemplate() Cannot copy policy template file.",
             error.value());
    return false;
  }
  // copy_file carries the template's permissions over, so a read-only template would give a policy
  // file that cannot be written. A failure here is not examined; it shows when the keys are
  // written.
  std::filesystem::permissions(m_policyFile, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add, error);

  std::vector<platform::ini::Entry> entries{{"Enable", "1"}};
  // An empty value adds no entry, so writeKeys is not given that key at all.
  const auto addIfSet = [&](const char* key, const std::string& value) {
    if (!value.empty()) entries.push_back({key, value});
  };
  addIfSet("Version", m_version);
  addIfSet("BeaconID", m_beaconId);
  addIfSet("Ldxdescription", m_beaconDescription);
  addIfSet("IssueTime", m_issueTime);
  addIfSet("MaxOutbreakDuration", m_maxOutbreakDuration);

  // A missing switch adds no entry, while a present one that is not yes or true gives "Disable".
  // For a switch that is on, "readonly" gives "Partial" and any other action, even a missing one,
  // gives "Full".
  if (!m_blockSharedFolder.empty()) {
    const char* share = "Disable";
    if (isYes(m_blockSharedFolder))
      share = m_blockSharedFolderAction == "readonly" ? "Partial" : "Full";
    entries.push_back({"BlockShareFolder", share});
  }

  if (isYes(m_blockPort)) {
    entries.push_back({"BlockAllPorts", "false"});
    // Separators at the end are dropped before the split so that they do not count as ports:
    // "80;443;;" becomes "80;443" and the total is 2.
    std::string ports = m_blockingPorts;
    while (!ports.empty() && ports.back() == ';') ports.pop_back();
    const std::vector<std::string> pieces = splitAtSemicolons(ports);
    // The key names count from 1 and the pieces from 0, hence n - 1. Ports "80;443" give
    // BlockPortNumber1 and BlockPortNumber2, each with its protocol and direction.
    for (std::size_t n = 1; n <= pieces.size(); ++n) {
      entries.push_back({"BlockPortNumber" + std::to_string(n), pieces[n - 1]});
      entries.push_back({"BlockPortProtocol" + std::to_string(n), "TCP_UDP"});
      entries.push_back({"BlockPortDirection" + std::to_string(n), "SD_Both"});
    }
    entries.push_back({"TotalBlockPortNumber", std::to_string(pieces.size())});
  }

  if (isYes(m_denyWrite)) {
    std::vector<std::string> names = splitAtSemicolons(m_denyWriteFileNames);
    // back() is valid because the split returns at least one piece. Dropping an empty last piece
    // makes "a.exe;b.exe;" count as two names and an empty list as none.
    if (names.back().empty()) names.pop_back();
    entries.push_back({"TotalDenyWriteFileName", std::to_string(names.size())});
    for (std::size_t m = 1; m <= names.size(); ++m)
      entries.push_back({"DenyWriteFileName" + std::to_string(m), names[m - 1]});
  } else {
    entries.push_back({"TotalDenyWriteFileName", "0"});
  }
  // Must be added before the checksum is made, because its line belongs to the section and is
  // summed with the others.
  entries.push_back({"LDXNUMBER", std::to_string(compositionNumber())});

  const Status written = platform::ini::writeKeys(m_policyFile, kLdxSection, entries);
  // The checksum is made by reading the section back from the file, so it can only follow a
  // successful write. If the keys could not be written, the step is skipped and counts as failed.
  const int checksum = written ? writeIniSectionChecksum(m_policyFile, kLdxSection,
                                                         kLdxChecksumKey, m_keys)
                               : kIniChecksumWriteFailed;
  EP_TRACE(kTraceDebug, "LdxPolicyFile::SaveLdxSetting() end of function.", checksum);
  if (checksum == kIniChecksumDone) return true;
  // A half-written policy is never left to be applied.
  EP_TRACE(kTraceError, "LdxPolicyFile::SaveLdxSetting() Cannot write the policy file.",
           written ? checksum : static_cast<int>(written.code()));
  std::filesystem::remove(m_policyFile, error);
  return false;
}

}  // namespace vg::entproduct

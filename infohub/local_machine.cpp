// Small questions about this machine and about scan servers.
#include "infohub/local_machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "infohub/home_key.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

// Byte offsets into the bundle. The order must match kVirusFolderTraces, because one index serves
// both arrays.
constexpr DWORD kVirusFolderOffsets[] = {1574, 1052, 3282, 2760};
constexpr const char* kVirusFolderTraces[] = {"real-time backup[%s]", "real-time move dir[%s]",
                                              "scan backup[%s]", "scan move[%s]"};
// Counts UTF-16 characters including the closing zero, so a folder text may have at most 259.
constexpr std::size_t kFolderChars = 260;

}  // namespace

int GetDaylightFlag() {
  // The standard bias is 0 everywhere; the daylight bias is negative (an hour ahead) where
  // daylight time exists, so the flag is whether daylight time is in force now.
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  // A negative tm_isdst means that the state is unknown and counts as 0, as does a failed
  // conversion.
  return local.tm_isdst > 0 ? 1 : 0;
}

// *count is the capacity on entry and is set to 0 before anything can fail, so a caller that
// ignores the error still sees an empty list.
DWORD GetIpAddrList(DWORD* addresses, DWORD* count) {
  const DWORD capacity = *count;
  *count = 0;
  auto own = platform::localIpv4Addresses();
  if (!own) return own.code();
  for (const auto& address : *own) {
    if (*count >= capacity) break;
    DWORD stored = 0;
    std::memcpy(&stored, address.data(), sizeof(stored));
    if (stored == 0 || stored == 0x0100007F) continue;
    addresses[(*count)++] = stored;
  }
  return err::kSuccess;
}

DWORD GetNetBTAddresses(WCHAR (*slots)[16], DWORD* count) {
  const DWORD capacity = *count;
  *count = 0;
  std::error_code error;
  std::vector<std::filesystem::path> adapters;
  // With the error argument, a folder that cannot be opened yields an empty range instead of an
  // exception, so the error is tested after the loop.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    adapters.push_back(entry.path());
  }
  if (error) return err::fromErrno(error.value());
  // Directory order is not defined. Sorting by name keeps the results in a steady order and
  // decides which adapters remain when there are more than slots.
  std::sort(adapters.begin(), adapters.end());
  for (const auto& adapter : adapters) {
    if (*count >= capacity) break;
    std::ifstream file(adapter / "address");
    std::string text;
    // An adapter without a readable address takes no slot, so the filled slots stay contiguous.
    if (!std::getline(file, text)) continue;
    std::string hex;
    // Drops the colons and raises the letters: "02:1a:4b:00:00:07" becomes "021A4B000007", 12
    // characters that fit a slot with its closing zero.
    for (char c : text) {
      if (c != ':') hex.push_back(static_cast<char>(platform::upperCase(static_cast<char32_t>(c))));
    }
    if (hex.empty() || hex.find_first_not_of('0') == std::string::npos) continue;  // loopback
    platform::copyToField(std::span<char16_t>(slots[*count], 16), hex);
    ++*count;
  }
  return err::kSuccess;
}

DWORD GetWorkgroupName(WCHAR* text, DWORD chars) {
  char domain[256] = {};
  std::string name = "WORKGROUP";
  // Linux reports "(none)" when no domain is set, which counts as no name. The byte held back from
  // the zeroed buffer keeps the text terminated.
  if (::getdomainname(domain, sizeof(domain) - 1) == 0 && domain[0] != '\0' &&
      std::strcmp(domain, "(none)") != 0) {
    name = domain;
  }
  platform::copyToField(std::span<char16_t>(text, chars), name);
  return err::kSuccess;
}

// An unknown server, an unreadable flag and a nonzero flag all give 0, so a caller cannot tell
// them apart.
int CheckRpcDeadFlag(const char* serverName) {
  if (serverName == nullptr || *serverName == '\0') return 0;
  auto home = OpenHomeKey();
  if (!home) return 0;
  auto server = home->openSubkey(std::string("RPC\\") + serverName);
  if (!server) return 0;
  auto flag = server->dwordValue(std::string_view("DeadFlag"));
  if (!flag || *flag != 0) return 0;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "#58686: CheckRpcDeadFlag(): [%s] is OK", serverName);
  return 1;
}

// With the home folder C:\Home and drive D, a field holding "c:\home\virus" becomes
// "D:\home\virus". Fields that hold another folder are left alone, and 1 is returned even when
// nothing changed.
int ModifyVirusBackupQuarantineDir(std::span<BYTE> bundle, char drive,
                                   std::string_view homeFolder) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "#57989: ModifyVirusBackupQuarantineDir begin: RemoteDrive[%c]", drive);
  const std::u16string folder = platform::toUtf16(std::string(homeFolder) + "\\Virus");
  if (folder.size() > kFolderChars - 1) return 0;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "#57989: ModifyVirusBackupQuarantineDir default[%s]", folder);
  // Goes through unsigned char so that a character above 0x7F is not sign-extended into a
  // different UTF-16 value.
  const char16_t letter = static_cast<char16_t>(static_cast<unsigned char>(drive));
  for (std::size_t i = 0; i < std::size(kVirusFolderOffsets); ++i) {
    const std::size_t offset = kVirusFolderOffsets[i];
    if (offset >= bundle.size()) continue;
    // Limits the copy to what the bundle still holds: with 1700 bytes, the field at 1574 gives
    // (1700 - 1574) / 2 = 63 characters.
    const std::size_t chars = std::min(kFolderChars, (bundle.size() - offset) / 2);
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), bundle.data() + offset, chars * 2);
    // Cuts at the first zero; a field without one is taken whole.
    text.resize(text.find(u'\0') == std::u16string::npos ? chars : text.find(u'\0'));
    // The empty test comes first because text[0] is read last. A field already on the wanted drive
    // is skipped, whatever the case of its letter.
    if (text.empty() || !platform::equalsNoCase(text, folder) ||
        platform::upperCase(text[0]) == platform::upperCase(letter)) {
      continue;
    }
    // Writes only the two bytes of the first character, leaving the rest of the path as stored.
    // The change to `text` below serves the trace alone.
    std::memcpy(bundle.data() + offset, &letter, sizeof(letter));
    text[0] = letter;
    platform::tracePrintf(
        kTraceInfoHub, platform::kTraceLevelInfo,
        std::string("#57989: ModifyVirusBackupQuarantineDir ") + kVirusFolderTraces[i], text);
  }
  return 1;
}

}  // namespace vg::infohub

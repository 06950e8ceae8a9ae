// Converters between the manual-scan settings record of current and older Windows scan servers.
#include "infohub/data/record_converters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace vg::infohub {
namespace {
// Shifts the fields of scan-settings records inside the caller's own buffer, so a record changes
// between server layouts without a second allocation. Going to an older form closes the gap over
// each dropped word and zeroes the freed end; coming from one opens the gap and zeroes the
// inserted word. Source and target ranges overlap, hence memmove. FormatBuildVersion stands apart
// and works on text alone.
constexpr DWORD kBlockBytes = kManualScanConfigOldBytes - kManualScanConfigNewWordOffset;
static_assert(kBlockBytes == 64);
}  // namespace

void ConvertManualScanConfigToOldNT(BYTE* record) {
  if (record == nullptr) return;
  std::memmove(record + kManualScanConfigNewWordOffset, record + kManualScanConfigNewWordOffset + 4,
               kBlockBytes);
  std::memset(record + kManualScanConfigOldBytes, 0, 4);
}

void ConvertManualScanConfigFromOldNT(BYTE* record) {
  if (record == nullptr) return;
  // Comes before the memset, because bytes 1620-1623 hold the block's first word until it has
  // moved.
  std::memmove(record + kManualScanConfigNewWordOffset + 4, record + kManualScanConfigNewWordOffset,
               kBlockBytes);
  std::memset(record + kManualScanConfigNewWordOffset, 0, 4);
}

void ConvertTimedScanNowItemToOldNT(BYTE* item) {
  ConvertTimedScanNowListToOldNT(item, kTimedScanNowItemBytes);
}

void ConvertTimedScanNowItemFromOldNT(BYTE* item) {
  if (item == nullptr) return;
  std::memmove(item + kTimedScanNowNewWordOffset + 4, item + kTimedScanNowNewWordOffset,
               kTimedScanNowItemOldBytes - kTimedScanNowNewWordOffset);
  std::memset(item + kTimedScanNowNewWordOffset, 0, 4);
}

void ConvertTimedScanNowItemFromNW(BYTE* item) {
  if (item == nullptr) return;
  // In the other-OS form the run time's place (1884 in the current form) is at 1880.
  constexpr DWORD tailFrom = kTimedScanNowRunTimeOffset - 4;
  // The last 12 bytes (1880-1891) go to 1888-1899 first; the next move writes 1820-1883 and would
  // overwrite their first word.
  std::memmove(item + kTimedScanNowRunTimeOffset + 4, item + tailFrom,
               kTimedScanNowItemOtherOsBytes - tailFrom);
  std::memmove(item + kTimedScanNowNewWordOffset + 4, item + kTimedScanNowNewWordOffset,
               tailFrom - kTimedScanNowNewWordOffset);
  std::memset(item + kTimedScanNowNewWordOffset, 0, 4);
  std::memset(item + kTimedScanNowRunTimeOffset, 0, 4);
}

void ConvertTimedScanNowListToOldNT(BYTE* item, DWORD size) {
  // The size is unsigned, so this lower bound also keeps the subtraction below from wrapping.
  if (item == nullptr || size < kTimedScanNowAddLeastBytes) return;
  std::memmove(item + kTimedScanNowNewWordOffset, item + kTimedScanNowNewWordOffset + 4,
               size - kTimedScanNowNewWordOffset - 4);
  std::memset(item + size - 4, 0, 4);
}

void ConvertTimedScanNowListToNW(BYTE* item, DWORD size) {
  if (item == nullptr || size < kTimedScanNowAddLeastBytes) return;
  std::memmove(item + kTimedScanNowNewWordOffset, item + kTimedScanNowNewWordOffset + 4,
               kTimedScanNowRunTimeOffset - kTimedScanNowNewWordOffset - 4);
  // Must run second: its target starts at 1880, a word the first move still has to read. With size
  // 1896 it moves the 8 bytes at 1888 to 1880.
  std::memmove(item + kTimedScanNowRunTimeOffset - 4, item + kTimedScanNowRunTimeOffset + 4,
               size - kTimedScanNowRunTimeOffset - 4);
  std::memset(item + size - 8, 0, 8);
}

void FormatBuildVersion(char* text, DWORD size) {
  if (text == nullptr || size == 0) return;
  text[size - 1] = '\0';  // ended within its field, whatever came in
  const std::string given(text, ::strnlen(text, size));
  // At most nine digits fit a 32-bit unsigned long, so stoul cannot overflow. A text already
  // rewritten contains dots and is left alone by a second call.
  if (given.empty() || given.find_first_not_of("0123456789") != std::string::npos ||
      given.size() > 9) {
    return;
  }
  const unsigned long n = std::stoul(given);
  if (n < 1000) return;
  char formatted[32] = {};
  std::snprintf(formatted, sizeof(formatted), "%lu.%03lu.%02lu", n / 100000, (n / 100) % 1000,
                n % 100);
  std::memset(text, 0, size);
  std::memcpy(text, formatted, std::min<std::size_t>(std::strlen(formatted), size - 1));
}

}  // namespace vg::infohub

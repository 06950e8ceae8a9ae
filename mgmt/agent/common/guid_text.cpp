// GUID text formatting and parsing.
#include "mgmt/agent/common/guid_text.h"

#include <cstring>

#include "platform/core/text.h"

namespace vg::agent {
namespace {

// The cast keeps characters above 0x7F from reaching the lookup as negative values.
int hexValue(char c) {
  return platform::hexDigitValue(static_cast<unsigned char>(c));
}

}  // namespace

char* formatGuidText(const unsigned char* bytes, char* buffer) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  static constexpr int kDashAfterDigits[] = {12, 20, 24, 28};
  int out = 0;
  int dash = 0;
  for (int digit = 0; digit < 32; ++digit) {
    // Positions count digits, not output characters. The dash < 4 test comes first, so the table
    // is not read past its end after the last dash.
    if (dash < 4 && digit == kDashAfterDigits[dash]) {
      buffer[out++] = '-';
      ++dash;
    }
    const unsigned char byte = bytes[digit / 2];
    // The high half of each byte goes first: 0x3F becomes "3F".
    buffer[out++] = kDigits[digit % 2 == 0 ? byte >> 4 : byte & 0x0F];
  }
  buffer[out] = 0;
  return buffer;
}

int parseGuidText(const char* text, unsigned char* bytes) {
  if (!text || !bytes || std::strlen(text) > kGuidTextLength) return 0;
  // Starts at zero because digits are merged in with OR: for "A7" the first byte becomes 0xA0,
  // then 0xA7.
  unsigned char parsed[16] = {};
  int digits = 0;
  for (const char* c = text; *c; ++c) {
    if (*c == '-') continue;
    const int value = hexValue(*c);
    // The digit count is tested before the write, so a 33rd digit cannot land beyond the 16 bytes.
    if (value < 0 || digits == 32) return 0;
    parsed[digits / 2] =
        static_cast<unsigned char>(parsed[digits / 2] | (digits % 2 == 0 ? value << 4 : value));
    ++digits;
  }
  if (digits != 32) return 0;
  std::memcpy(bytes, parsed, sizeof parsed);
  return 1;
}

}  // namespace vg::agent

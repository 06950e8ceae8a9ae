// Random GUID texts.
#include "mgmt/agent2/sdk/sdk_guid.h"

#include <cstdio>
#include <random>

namespace vg::agent2 {

// Draws 16 random bytes in four reads, fixes the version and variant bits and prints the bytes in
// order as hexadecimal.
std::string newGuidText() {
  std::random_device source;  // the kernel's random source
  unsigned char bytes[16];
  for (int at = 0; at < 16; at += 4) {
    const unsigned value = source();
    for (int shift = 0; shift < 4; ++shift)
      bytes[at + shift] = static_cast<unsigned char>(value >> (8 * shift));
  }
  // Only the upper bits are replaced: 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes
  // 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace vg::agent2

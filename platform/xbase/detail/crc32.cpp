// CRC-32 for the index file's checksums.
#include <array>

#include "platform/xbase/detail/bytes.h"

namespace vg::platform::xbase::detail {
namespace {

constexpr std::array<DWORD, 256> makeTable() {
  std::array<DWORD, 256> table{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<DWORD, 256> kTable = makeTable();

}  // namespace

DWORD crc32(const void* data, std::size_t size, DWORD crc) {
  const auto* bytes = static_cast<const BYTE*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace vg::platform::xbase::detail

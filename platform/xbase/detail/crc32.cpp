// CRC-32 for the index file's checksums: zlib's, the same polynomial and conditioning.
#include <zlib.h>

#include "platform/xbase/detail/bytes.h"

namespace vg::platform::xbase::detail {

DWORD crc32(const void* data, std::size_t size, DWORD crc) {
  return static_cast<DWORD>(::crc32_z(crc, static_cast<const Bytef*>(data), size));
}

}  // namespace vg::platform::xbase::detail

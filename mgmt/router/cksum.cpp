// The header checksum.
#include "mgmt/router/cksum.h"

#include <cstring>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

// Adds the bytes as native-order 16-bit words, folds carries back until the sum fits 16 bits and
// stores its complement; the 64-bit sum cannot overflow, and a zero length gives 0xffff.
int cksumHdr(const unsigned char* bytes, std::uint32_t length, std::uint16_t& checksum) {
  if (!bytes || length % 2 != 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < length; i += 2) {
    std::uint16_t word;
    std::memcpy(&word, bytes + i, 2);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  checksum = static_cast<std::uint16_t>(~sum);
  return KHV_OK;
}

}  // namespace vg::mgmt::router

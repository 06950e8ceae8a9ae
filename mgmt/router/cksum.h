// The 16-bit one's-complement header checksum of the router's hop and end-to-end headers.
#pragma once

#include <cstdint>

namespace vg::mgmt::router {

// Sums `length` bytes as 16-bit words in memory order, folds the carries back twice and gives
// the one's complement, in memory order. A header whose stored checksum is right sums to 0.
// KHV_ERR_ILLEGAL_PARAM (recorded) without bytes or for an odd length.
int cksumHdr(const unsigned char* bytes, std::uint32_t length, std::uint16_t& checksum);

}  // namespace vg::mgmt::router

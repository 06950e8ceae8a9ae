// Ports for programs a test starts.
#pragma once

#include <cstdint>

namespace vg::testing {

// The first of `count` consecutive ports reserved for this process as freeTcpPort reserves one,
// not checked for use: the caller binds what it needs (0 when no block is found).
std::uint16_t reservePortBlock(int count);

}  // namespace vg::testing

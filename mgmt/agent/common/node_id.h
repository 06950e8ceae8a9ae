// This host's node id: the first hardware address of an interface other than loopback, or a
// random id starting with "TZ" when the host has none.
#pragma once

#include <cstdint>

namespace vg::agent {

// Fills 6 bytes; always 1 (the random id is the fallback). The interfaces are asked at most once
// a second of the platform clock; calls within that second get the same id. Thread-safe.
int EN_getNodeId(std::uint8_t* nodeId);
// A random node id: three 16-bit draws, then the first two bytes set to "TZ".
void randomNodeId(std::uint8_t* nodeId);

}  // namespace vg::agent

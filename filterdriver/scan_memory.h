// How the scanning process holds the memory its scans free.
#pragma once

#include <cstddef>

namespace vg::filterdriver {

// Blocks of at least this many bytes get a mapping of their own, given back when freed.
inline constexpr std::size_t kOwnMappingBlock = 256 * 1024;

// The engine makes and frees large buffers on every scan thread (an image decoded for its fuzzy
// hash takes tens of MiB). The C library's allocator answers such a free by raising its mapping
// threshold to that block's size and its trim threshold to twice that, after which each scan
// thread's arena keeps up to that much freed memory resident for good: a scan of a tree with a few
// large images held 60 MiB more at its peak. This fixes both thresholds for the process (the
// mapping one at kOwnMappingBlock), so freed blocks go back to the system. Call it once at start,
// before threads scan; it does nothing where another allocator stands in (the sanitizers').
void returnFreedScanMemory();

}  // namespace vg::filterdriver

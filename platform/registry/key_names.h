// Registry names: path splitting and the case-insensitive form names are compared and sorted by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vg::platform {

// The components of a backslash-separated key path; empty components (doubled, leading or
// trailing backslashes) are skipped.
std::vector<std::u16string_view> splitKeyPath(std::u16string_view path);

// The compare form of a name: every UTF-16 unit upper-cased (one unit to one unit, surrogates
// kept), written big-endian so that comparing the bytes orders names by their upper-case units.
std::string foldName(std::u16string_view name);

// UTF-16 text as little-endian bytes and back (an odd last byte is dropped).
std::string toLittleEndianBytes(std::u16string_view text);
std::u16string fromLittleEndianBytes(const void* bytes, std::size_t size);

}  // namespace vg::platform

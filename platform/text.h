// Text: UTF-16 and UTF-8 conversion (more text helpers join here).
#pragma once

#include <string>
#include <string_view>

namespace vg::platform {

// UTF-16LE → UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 → UTF-16LE. Invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view text);

}  // namespace vg::platform

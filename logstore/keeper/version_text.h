// The engine and pattern versions in a filer's version text "/#ENGINE:<e>/#PATTERN:<p>/#".
#pragma once

#include <string_view>

namespace vg::logstore {

inline constexpr std::u16string_view kEngineKey = u"/#ENGINE:";
inline constexpr std::u16string_view kPatternKey = u"/#PATTERN:";

// The text between `key` and the next "/#" after it; empty when the key is missing or the value
// has no closing "/#".
std::u16string_view versionValue(std::u16string_view versionText, std::u16string_view key);

}  // namespace vg::logstore

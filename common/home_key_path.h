// Where the product keeps its settings: the home key under HKEY_LOCAL_MACHINE of the host's
// settings store. Libraries that read a setting or two without the common library use this path.
#pragma once

#include <string_view>

namespace vg::common {

inline constexpr std::u16string_view kHomeKeyPath =
    u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

}  // namespace vg::common

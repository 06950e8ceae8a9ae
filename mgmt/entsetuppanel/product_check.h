// The information server product on this or another machine: its folder and whether its version
// can take this agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vg::mgmt::entsetup {

inline constexpr int kProductTooOld = -702;

// The product folder: "HomeDirectory" of the local product key (an empty machine), or the
// remote key's "UncHomeDirectory" with its host replaced by `machine` ("\\machine\rest"; a value
// without "\\" or without "\" after the host stays as it is). Nothing when it cannot be read.
std::optional<std::string> productHome(std::string_view machine);
// The UNC rewrite alone.
std::string withTargetHost(std::string_view unc, std::string_view machine);

// 0 when the information server program in the product folder has a product version above 5.49;
// -702 when it is 5.49 or older; -1 when the folder, the program or its version cannot be read.
int checkProductVersion(std::string_view machine);

}  // namespace vg::mgmt::entsetup

// The event identifiers a host never writes to the event log ("ExcludeWindowEventID").
#pragma once

#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::common::detail {

// Decimal numbers separated by commas; reading stops at the 32nd number or at the first entry
// that reads as 0 (empty or not a number).
std::vector<DWORD> parseExclusionList(std::string_view text);

}  // namespace vg::common::detail

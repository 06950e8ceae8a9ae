// AlertText: an alert followed by "{//##//}" and its event id; multi-string settings fields.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::notify {

// TakeAlertEventId: the id after the first marker (its leading decimal digits; 0 without digits,
// 0xFFFFFFFF beyond 32 bits); the text is cut at the marker. Without a marker: 0, text unchanged.
DWORD takeAlertEventId(std::u16string& text);
// AppendAlertEventId: the text, the marker and the id ("%s%u").
std::u16string appendAlertEventId(std::u16string_view text, DWORD eventId);

// SplitMultiString: the names of a multi-string field, in order, up to the first empty one or the
// end of the field (a last name without its zero ends at the field's end).
std::vector<std::u16string> splitMultiString(std::span<const char16_t> field);

}  // namespace vg::notify

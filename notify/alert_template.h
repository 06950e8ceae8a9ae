// Alert templates: the administrator's text with %-placeholders and "\n" line breaks, expanded
// into an alert text; the current time as alerts show it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.h"

namespace vg::notify {

// The value of a placeholder letter (given upper-cased); nullopt for a letter the builder does not
// know. Called only for the placeholders the template uses.
using PlaceholderValues = std::function<std::optional<std::u16string>(char16_t letter)>;

// Expands a template into at most size − 1 characters (size counts the terminator):
// - "%" and a character: the placeholder's value when it fits whole, else nothing; both
//   characters are consumed. A "%" that ends the template ends the text.
// - "\" and "N" or "n": a carriage return and a line feed (left out when both do not fit).
// - any other "\" is copied, and the character after it is handled by itself.
// - the text ends at the template's end or when it is full.
std::u16string expandAlertTemplate(std::u16string_view templateText, std::size_t size,
                                   const PlaceholderValues& values);

// FormatAlertDate: the local date and time as "%c", then " (GMT+09:00)" with the whole hours of
// the time-zone offset (minutes west of UTC: 0 or less shows "+").
std::u16string formatAlertDate(platform::WallTime now);
// The offset part alone, from the offset in minutes west of UTC.
std::u16string gmtOffsetText(long minutesWest);

}  // namespace vg::notify

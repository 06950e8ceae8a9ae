// The mail channel: one mail per recipient through the kit's mail operation.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::notify {

// Limits of the texts handed to the kit, in bytes.
inline constexpr std::size_t kMailServerBytes = 48;
inline constexpr std::size_t kMailSubjectBytes = 64;
inline constexpr std::size_t kMailAddressBytes = 48;
inline constexpr std::size_t kMailBodyBytes = 1024;
// The key "subject#<id>" of section "MailNotification" in VGNSOPT.DAT: at most this many
// characters (a longer one is not used).
inline constexpr std::size_t kSubjectPrefixChars = 31;

// GetMailNotifySubjectString: cuts the event id off the AlertText and returns the subject: the
// configured one, or "<prefix>:<configured>" when the event's prefix is set and that fits in 64
// characters.
std::u16string mailNotifySubject(std::u16string& alertText, std::u16string_view configured);

// Text in the mail's charset: ISO-2022-JP through Shift-JIS, other sets directly (see
// mail_charset.h); at most maxBytes (ISO-2022-JP: one more, for its closing escape).
std::string mailText(std::u16string_view text, std::string_view charset, std::size_t maxBytes);

}  // namespace vg::notify

// The system language value both installations (the information server's and the scan
// service's) leave in the settings store: "sLanguage" under
// HKEY_USERS\.Default\Control Panel\International, the three-letter abbreviation the information
// server compares with a far computer's before it moves there.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::common {

// The abbreviation of a POSIX locale name ("de_DE.UTF-8", "zh_TW", "C"): its language, or its
// language and territory where the territory makes the difference (zh_CN, zh_TW, pt_BR). "ENU"
// for C, POSIX and every language not in the table.
std::u16string_view systemLanguageOfLocale(std::string_view locale);

// The locale this host's messages are in: the first non-empty of LC_ALL, LC_MESSAGES and LANG;
// "C" when none is set.
std::string hostMessagesLocale();

// Writes "sLanguage" (REG_SZ) from the host's locale when the value does not exist yet; an
// existing value, of whatever type, is kept. The error of the settings store otherwise.
Status writeMissingSystemLanguage();

}  // namespace vg::common

// Registering the console with an information server (the logon's exchange).
#pragma once

#include <functional>
#include <string>

#include "console/state/console_state.h"
#include "platform/core/types.h"

namespace vg::console {

// A registration result besides the product codes of platform/core/error.h: the server is an
// edition that no console can manage.
inline constexpr DWORD kResultEditionNotManageable = 0x20120423;

// The reply text a registration may carry (52 wide characters).
inline constexpr int kRegistrationReplyChars = 52;

// Registers this console with the server (caller value 0) with the password's CryptText; the
// reply's text goes to *replyText. Returns the reply's Result or the exchange's error (10060 on
// a time-out).
using RegisterConsoleFunction =
    std::function<DWORD(const InformationServer& server, const std::u16string& cryptText,
                        std::u16string* replyText, DWORD timeoutMs)>;

// The node link's registration (DUDU_RegisterConsole).
RegisterConsoleFunction nodeLinkRegistration();

// The CryptText of a typed password (at most 127 characters are taken), or "" when the password
// is too long to be enciphered.
std::u16string encipherPassword(const std::u16string& password);

}  // namespace vg::console

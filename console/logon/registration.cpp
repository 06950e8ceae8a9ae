// Registration through the node link and password enciphering.
#include "console/logon/registration.h"

#include <string.h>

#include <array>

#include "common/crypt_text.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"

namespace vg::console {

// Supplies the registration call over the node link and turns typed passwords into the CryptText
// that is sent. The registration is a function object without captures, so a caller may store it
// or put another of the same type in its place. Its reply text is handed over whatever the result,
// so success must be judged by the returned DWORD.
RegisterConsoleFunction nodeLinkRegistration() {
  return [](const InformationServer& server, const std::u16string& cryptText,
            std::u16string* replyText, DWORD timeoutMs) -> DWORD {
    std::array<char16_t, kRegistrationReplyChars> reply{};
    const DWORD result =
        DUDU_RegisterConsole(server.strISAddress.c_str(), static_cast<int>(server.nISPort),
                             nodelink::kConsoleTypeInteractive, cryptText.c_str(),
                             static_cast<int>(cryptText.size() + 1), reply.data(),
                             static_cast<int>(reply.size()), timeoutMs);
    // The text is the server's: at most its field, whatever it holds.
    reply.back() = u'\0';
    if (replyText) *replyText = platform::fieldText(std::span<const char16_t>(reply));
    return result;
  };
}

std::u16string encipherPassword(const std::u16string& password) {
  // Works on its own copy, which is wiped after enciphering; the caller's string is left as it is.
  std::u16string plain = std::u16string(platform::utf16Prefix(password, 127));
  std::array<char16_t, common::kWideCryptTextSize> text{};
  const int written = common::EncryptStringW(plain.c_str(), text.data());
  ::explicit_bzero(plain.data(), plain.size() * sizeof(char16_t));
  // A failure becomes "", which putField() refuses, so it cannot be sent as a password.
  if (written == 0) return {};
  return std::u16string(text.data());
}

}  // namespace vg::console

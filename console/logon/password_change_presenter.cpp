// The password change request and its messages.
#include "console/logon/password_change_presenter.h"

#include <string.h>

#include <array>
#include <cstring>

#include "console/channel/command_channel.h"
#include "console/logon/logon_presenter.h"
#include "console/logon/registration.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Checks a typed password change, packs the two CryptTexts into one block and sends it to the
// server. The checks go from local to remote: the confirmation, the new password's length, the
// original's, then the server's answer. Input the user can correct returns kStayOpen; success and
// other command errors both return IDOK, so IDOK means "close", not "changed".
constexpr UINT kStrPasswordsDiffer = 3256;
constexpr UINT kStrOriginalIncorrect = 3445;
constexpr UINT kStrPasswordTooLong = 40001;

// Writes a CryptText into a field; false when it does not fit with its terminator.
bool putField(char16_t* field, const std::u16string& text) {
  // The terminator counts: 127 characters just fill the field of 128, and 128 are refused. Empty
  // text is refused as well, because that is how encipherPassword() reports a failure.
  if (text.empty() || text.size() + 1 > kPasswordFieldChars) return false;
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

}  // namespace

PasswordChangePresenter::PasswordChangePresenter(QString serverName, UserPrompts& prompts)
    : m_serverName(std::move(serverName)), m_prompts(prompts) {}

int PasswordChangePresenter::accept(const QString& original, const QString& password,
                                    const QString& confirmation) {
  if (password != confirmation) {
    (void)m_prompts.messageBox(resString(kStrPasswordsDiffer), {}, BoxIcon::Error, BoxButtons::Ok);
    return kStayOpen;
  }
  // Zeroed at the start, so the rest of each field behind its terminator goes out as zeros, not as
  // stale stack content.
  std::array<char16_t, 2 * kPasswordFieldChars> block{};
  // The new password takes the second half, from character 128 (byte 256). It is tested first, so
  // when both are too long the message is about the new one.
  if (!putField(block.data() + kPasswordFieldChars, encipherPassword(password.toStdU16String()))) {
    (void)m_prompts.messageBox(resString(kStrPasswordTooLong), {}, BoxIcon::Error, BoxButtons::Ok);
    return kStayOpen;
  }
  if (!putField(block.data(), encipherPassword(original.toStdU16String()))) {
    // No server holds a password too long to encipher.
    (void)m_prompts.messageBox(resString(kStrOriginalIncorrect), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    emit originalRejected();
    return kStayOpen;
  }

  DWORD result = 0;
  // The block is 2 * 128 * 2 = 512 bytes. It is wiped before the result is looked at, so the
  // returns below all leave it cleared.
  const BOOL done = IOCommand(protocol::CMD_SET_AGENT_PASSWORD, nullptr, 0, nullptr,
                              {block.data(), static_cast<DWORD>(kPasswordChangeBlockSize)}, {}, {},
                              {}, {}, &result, kTrue, kFalse, kFalse);
  ::explicit_bzero(block.data(), sizeof(block));
  if (done) return IDOK;
  if (result == err::kProductWrongPassword) {
    (void)m_prompts.messageBox(resString(kStrOriginalIncorrect), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    emit originalRejected();
    return kStayOpen;
  }
  // An exchange that never ran leaves no result: report it as not responding.
  ShowCommandError(m_prompts, result == 0 ? kResultNotResponding : result, kStrFailedToSetPassword);
  return IDOK;
}

}  // namespace vg::console

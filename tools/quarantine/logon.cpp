// The tool's logon rules.
#include "tools/quarantine/logon.h"

#include <string.h>

#include "console/messages/user_prompts.h"
#include "platform/core/error.h"
#include "tools/quarantine/texts.h"

namespace vg::quarantine {
namespace {

// Turns a typed password into a logon with the information server and tells the dialog whether to
// close. The accept method enciphers the password, refuses one whose cipher text does not fit,
// registers with a short time-out and repeats with a longer one while the user agrees, then maps
// the last result code to a message and an answer. IDOK and IDCANCEL close the dialog, while
// kStayOpen leaves it for another try.
QString message(int id) { return QString::fromStdString(text(id)); }

}  // namespace

int QuarantineLogonPresenter::accept(const QString& password) {
  using console::BoxButtons;
  using console::BoxIcon;
  const QString title = message(kTextApplicationTitle);
  std::u16string cryptText = console::encipherPassword(password.toStdU16String());
  // Past the cipher's own limit it gives no text at all.
  if (cryptText.size() > kLogonCryptTextChars || (cryptText.empty() && !password.isEmpty())) {
    ::explicit_bzero(cryptText.data(), cryptText.size() * sizeof(char16_t));
    (void)m_prompts.messageBox(message(kTextPasswordTooLong), title, BoxIcon::Warning,
                               BoxButtons::Ok);
    emit passwordRejected();
    return console::kStayOpen;
  }
  std::u16string replyText;
  // An empty password gives an empty cipher text, which counts as a wrong password without any
  // request being sent.
  DWORD result = cryptText.empty() ? err::kProductWrongPassword
                                   : registerOnce(cryptText, &replyText, kLogonTimeOutMs);
  // Answering anything but Yes leaves the loop with the result still a time-out, and the switch
  // below turns that into IDCANCEL.
  while (result == err::kWsaTimedOut) {
    if (m_prompts.messageBox(message(kTextNetworkTimeout), title, BoxIcon::Question,
                             BoxButtons::YesNo) != console::IDYES)
      break;
    result = registerOnce(cryptText, &replyText, kLogonRetryTimeOutMs);
  }
  int answer = console::kStayOpen;
  switch (result) {
    case err::kSuccess:
      // The state receives the enciphered text, not the typed password, and must get it before the
      // buffer is wiped below.
      m_state.setLogonPassword(cryptText);
      answer = console::IDOK;
      break;
    case err::kWsaTimedOut:  // "No": another information server is the user's to choose
      answer = console::IDCANCEL;
      break;
    case err::kProductWrongPassword:
      (void)m_prompts.messageBox(message(kTextInvalidPassword), title, BoxIcon::Error,
                                 BoxButtons::Ok);
      emit passwordRejected();
      break;
    case err::kProductOtherConsoleOnline:
      (void)m_prompts.messageBox(
          message(kTextManagedByOther)
              .replace(QStringLiteral("%s"), QString::fromStdU16String(replyText).left(128)),
          title, BoxIcon::Error, BoxButtons::Ok);
      answer = console::IDCANCEL;
      break;
    case err::kProductAgentLocked:
      (void)m_prompts.messageBox(message(kTextLocked), title, BoxIcon::Error, BoxButtons::Ok);
      answer = console::IDCANCEL;
      break;
    default:
      (void)m_prompts.messageBox(message(kTextLogonFailed), title, BoxIcon::Error, BoxButtons::Ok);
      break;
  }
  ::explicit_bzero(cryptText.data(), cryptText.size() * sizeof(char16_t));
  return answer;
}

}  // namespace vg::quarantine

// The logon rules of the tools that log on to an information server.
#include "console/logon/tool_logon_presenter.h"

#include <string.h>

#include <utility>

#include "console/messages/user_prompts.h"
#include "platform/core/error.h"

namespace vg::console {

// Turns a typed password into a registration with the information server and maps the result to
// the dialog's answer. The password is enciphered first, checked against the field's length, then
// sent and re-sent for as long as the user agrees after a time-out. The final result picks the
// message and decides whether the dialog stays open, closes with IDOK or closes with IDCANCEL. The
// enciphered text is zeroed on both ways out.
ToolLogonPresenter::ToolLogonPresenter(ToolLogonTexts texts, ConsoleState& state,
                                       InformationServer server, UserPrompts& prompts,
                                       RegisterConsoleFunction registerConsole)
    : LogonPresenter(state, std::move(server), prompts, std::move(registerConsole)),
      m_texts(std::move(texts)) {}

int ToolLogonPresenter::accept(const QString& password) {
  const QString title = m_texts.text(m_texts.title);
  std::u16string cryptText = encipherPassword(password.toStdU16String());
  // Past the cipher's own limit it gives no text at all.
  if (cryptText.size() > kToolLogonCryptTextChars || (cryptText.empty() && !password.isEmpty())) {
    ::explicit_bzero(cryptText.data(), cryptText.size() * sizeof(char16_t));
    (void)m_prompts.messageBox(m_texts.text(m_texts.passwordTooLong), title, BoxIcon::Warning,
                               BoxButtons::Ok);
    emit passwordRejected();
    return kStayOpen;
  }
  std::u16string replyText;
  // An empty text here can only come from an empty password, since a cipher failure was refused
  // above. It counts as a wrong password and nothing is sent.
  DWORD result = cryptText.empty() ? err::kProductWrongPassword
                                   : registerOnce(cryptText, &replyText, kToolLogonTimeOutMs);
  while (result == err::kWsaTimedOut) {
    // Any answer but Yes leaves `result` at the time-out, which the switch below turns into
    // IDCANCEL.
    if (m_prompts.messageBox(m_texts.text(m_texts.networkTimeout), title, BoxIcon::Question,
                             BoxButtons::YesNo) != IDYES)
      break;
    result = registerOnce(cryptText, &replyText, kToolLogonRetryTimeOutMs);
  }
  int answer = kStayOpen;
  switch (result) {
    case err::kSuccess:
      // Must come before the zeroing at the end, which clears this same buffer.
      m_state.setLogonPassword(cryptText);
      answer = IDOK;
      break;
    case err::kWsaTimedOut:  // "No": another information server is the user's to choose
      answer = IDCANCEL;
      break;
    case err::kProductWrongPassword:
      (void)m_prompts.messageBox(m_texts.text(m_texts.invalidPassword), title, BoxIcon::Error,
                                 BoxButtons::Ok);
      emit passwordRejected();
      break;
    case err::kProductOtherConsoleOnline:
      (void)m_prompts.messageBox(
          m_texts.text(m_texts.managedByOther)
              .replace(QStringLiteral("%s"), QString::fromStdU16String(replyText).left(128)),
          title, BoxIcon::Error, BoxButtons::Ok);
      answer = IDCANCEL;
      break;
    case err::kProductAgentLocked:
      (void)m_prompts.messageBox(m_texts.text(m_texts.locked), title, BoxIcon::Error,
                                 BoxButtons::Ok);
      answer = IDCANCEL;
      break;
    // The dialog stays open, but passwordRejected is not emitted, as the password was not what
    // failed.
    default:
      (void)m_prompts.messageBox(m_texts.text(m_texts.logonFailed), title, BoxIcon::Error,
                                 BoxButtons::Ok);
      break;
  }
  ::explicit_bzero(cryptText.data(), cryptText.size() * sizeof(char16_t));
  return answer;
}

}  // namespace vg::console

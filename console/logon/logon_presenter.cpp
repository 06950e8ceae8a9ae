// The logon's registration loop and its messages.
#include "console/logon/logon_presenter.h"

#include "console/bus/ui_wait.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/text/console_trace.h"
#include "platform/core/error.h"

namespace vg::console {

// Turns one press of OK into a registration with the server and maps its result to a dialog code.
// The password is enciphered first, then sent, and sent again for as long as time-outs occur and
// the user agrees. Only a success stores the enciphered password in the console state; the other
// results show a message and either end the logon or leave the dialog open.
LogonPresenter::LogonPresenter(ConsoleState& state, InformationServer server, UserPrompts& prompts,
                               RegisterConsoleFunction registerConsole)
    : m_state(state),
      m_server(std::move(server)),
      m_prompts(prompts),
      m_register(std::move(registerConsole)) {}

QString LogonPresenter::serverName() const {
  return QString::fromStdString(m_server.strISName);
}

DWORD LogonPresenter::registerOnce(const std::u16string& cryptText, std::u16string* replyText,
                                   DWORD timeoutMs) {
  // The lambda captures this frame's parameters by reference, which works because the wait returns
  // only with the registration's result.
  const DWORD result =
      callKeepingUiAlive([&] { return m_register(m_server, cryptText, replyText, timeoutMs); });
  TracePrintf("DUDU_RegisterConsole return %x", result);
  return result;
}

int LogonPresenter::accept(const QString& password) {
  // Enciphered once: each attempt sends the same text, and a success stores it.
  const std::u16string cryptText = encipherPassword(password.toStdU16String());
  if (cryptText.empty()) {
    // Too long to encipher: no server can hold such a password.
    (void)m_prompts.messageBox(resString(3107), {}, BoxIcon::Error, BoxButtons::Ok);
    emit passwordRejected();
    return kStayOpen;
  }

  std::u16string replyText;
  DWORD result = registerOnce(cryptText, &replyText, kFirstRegistrationTimeOutMs);
  int attempts = 1;
  // With three attempts the waits are 10, 20 and 20 seconds. The question also follows the third
  // time-out: No cancels the logon, while Yes leaves the loop with the time-out still in result,
  // so the default case below reports it.
  while (result == err::kWsaTimedOut) {
    if (m_prompts.messageBox(resString(3558), {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
      return IDCANCEL;
    if (attempts == kRegistrationAttempts) break;
    result = registerOnce(cryptText, &replyText, kRepeatedRegistrationTimeOutMs);
    ++attempts;
  }

  switch (result) {
    case err::kSuccess:
      m_state.setLogonPassword(cryptText);
      return IDOK;
    case err::kProductWrongPassword:
      (void)m_prompts.messageBox(resString(3107), {}, BoxIcon::Error, BoxButtons::Ok);
      emit passwordRejected();
      return kStayOpen;
    case err::kProductOtherConsoleOnline:
      (void)m_prompts.messageBox(resFormat(3489, QString::fromStdU16String(replyText).left(128)),
                                 {}, BoxIcon::Error, BoxButtons::Ok);
      return IDCANCEL;
    case err::kProductAgentLocked:
      (void)m_prompts.messageBox(resString(3611), {}, BoxIcon::Error, BoxButtons::Ok);
      return IDCANCEL;
    case kResultEditionNotManageable:
      (void)m_prompts.messageBox(resString(3657), {}, BoxIcon::Error, BoxButtons::Ok);
      return IDCANCEL;
    // No passwordRejected here, so the typed password stays in the field and OK can be pressed
    // again.
    default:
      ShowCommandError(m_prompts, result, kStrFailedToLogOn);
      return kStayOpen;
  }
}

}  // namespace vg::console

// The logon to an information server: registers the console with the typed password.
#pragma once

#include <QObject>
#include <QString>

#include "console/logon/registration.h"
#include "console/state/console_state.h"

namespace vg::console {

class UserPrompts;

// The dialog's answer to OK: close with IDOK or IDCANCEL, or stay open.
inline constexpr int kStayOpen = 0;

// Receive time-outs of the registration: the first try, then each repetition the user asks for.
inline constexpr DWORD kFirstRegistrationTimeOutMs = 10000;
inline constexpr DWORD kRepeatedRegistrationTimeOutMs = 20000;
// Attempts in all before a time-out is reported as an error.
inline constexpr int kRegistrationAttempts = 3;

// No widgets: the logon dialog forwards OK here. Registration runs off the UI thread (the UI
// keeps painting); messages go through `prompts`. On success the password's CryptText becomes
// the console's logon password.
class LogonPresenter : public QObject {
  Q_OBJECT

 public:
  LogonPresenter(ConsoleState& state, InformationServer server, UserPrompts& prompts,
                 RegisterConsoleFunction registerConsole = nodeLinkRegistration());

  const InformationServer& server() const { return m_server; }
  QString serverName() const;

  // OK with the typed password: IDOK (registered), IDCANCEL, or kStayOpen. Tools that carry
  // the logon dialog with rules of their own override it.
  virtual int accept(const QString& password);

 signals:
  // The password was wrong: empty the field and give it the focus.
  void passwordRejected();

 protected:
  // One registration, the UI kept alive meanwhile: the result (10060 on a time-out).
  DWORD registerOnce(const std::u16string& cryptText, std::u16string* replyText, DWORD timeoutMs);

  ConsoleState& m_state;
  InformationServer m_server;
  UserPrompts& m_prompts;
  RegisterConsoleFunction m_register;
};

}  // namespace vg::console

// The logon rules of the tools that log on to an information server as a console (the quarantine
// and remote install tools): the console's logon dialog (106) with the tool's own texts and its
// time-out loop (ask, then wait 30 s per try for as long as the answer is a time-out).
#pragma once

#include <cstddef>
#include <functional>

#include "console/logon/logon_presenter.h"

namespace vg::console {

inline constexpr DWORD kToolLogonTimeOutMs = 10000;
inline constexpr DWORD kToolLogonRetryTimeOutMs = 30000;
// The longest CryptText the registration carries (its field's 127 characters and the
// terminator).
inline constexpr std::size_t kToolLogonCryptTextChars = 127;

// The texts the logon shows: `text` gives the tool's text of a number; the numbers follow.
struct ToolLogonTexts {
  std::function<QString(int)> text;
  int title = 0;
  int networkTimeout = 0;
  int invalidPassword = 0;
  int managedByOther = 0;  // "%s": the managing console's name
  int locked = 0;
  int logonFailed = 0;
  int passwordTooLong = 0;
};

class ToolLogonPresenter : public LogonPresenter {
  Q_OBJECT

 public:
  ToolLogonPresenter(ToolLogonTexts texts, ConsoleState& state, InformationServer server,
                     UserPrompts& prompts,
                     RegisterConsoleFunction registerConsole = nodeLinkRegistration());

  // 0 logs on (IDOK); 0x20120414 empties the field and stays; 0x20120413 and 0x20120410 close
  // without a logon; 10060 asks whether to try again; anything else stays with the logon-failed
  // text. A password whose CryptText does not fit the field is refused before anything is sent
  // (a cut text would never read back as the password).
  int accept(const QString& password) override;

 private:
  ToolLogonTexts m_texts;
};

}  // namespace vg::console

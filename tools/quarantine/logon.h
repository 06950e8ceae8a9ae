// The tool's logon window rules: the console's logon dialog (106) with the tool's messages and
// its time-out loop (ask, then wait 30 s per try for as long as the answer is a time-out).
#pragma once

#include "console/logon/logon_presenter.h"

namespace vg::quarantine {

inline constexpr DWORD kLogonTimeOutMs = 10000;
inline constexpr DWORD kLogonRetryTimeOutMs = 30000;
// The longest CryptText the registration carries (its field's 127 characters and the
// terminator).
inline constexpr std::size_t kLogonCryptTextChars = 127;

class QuarantineLogonPresenter : public console::LogonPresenter {
  Q_OBJECT

 public:
  using console::LogonPresenter::LogonPresenter;

  // 0 logs on (IDOK); 0x20120414 empties the field and stays; 0x20120413 and 0x20120410 close
  // without a logon; 10060 asks whether to try again; anything else stays with message 111. A
  // password whose CryptText does not fit the field is refused before anything is sent (a cut
  // text would never read back as the password).
  int accept(const QString& password) override;
};

}  // namespace vg::quarantine

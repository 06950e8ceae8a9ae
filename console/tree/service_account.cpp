// Asking the information server for its service account, and giving it one.
#include "console/tree/service_account.h"

#include <QDialog>

#include <cstring>

#include "console/channel/command_channel.h"
#include "console/logon/credential_dialogs.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/tree/remote_operation.h"
#include "protocol/remote_operation_records.h"

namespace vg::console {
namespace {

// Makes sure the information server holds an account to work with, either for one scan server or
// for itself. It asks first, and when the answer is not a clear yes it loops over a password
// dialog, sending what was typed until the server takes it or the user cancels. The null test on
// `server` picks the command for the question and again for the setting, so both must choose the
// same side.
constexpr DWORD kAskScanServerAccount = 0x1100E;
constexpr DWORD kAskInformationServerAccount = 0x1100F;
constexpr DWORD kSetScanServerAccount = 0x1100A;
constexpr DWORD kSetInformationServerAccount = 0x1100B;
constexpr int kUserChars = 23;

}  // namespace

bool EnsureImpersonateUser(const nodelink::structServerName* server, const QString& shownName,
                           QWidget* parent) {
  UserPrompts& prompts = UserPrompts::current();
  DWORD result = 0;
  const BOOL has =
      server ? IOCommand(kAskScanServerAccount, nullptr, 1, nullptr, {server, sizeof(*server)}, {},
                         {}, {}, {}, &result, kFalse, kTrue, kFalse)
             : IOCommand(kAskInformationServerAccount, nullptr, 0, nullptr, {}, {}, {}, {}, {},
                         &result, kFalse, kTrue, kFalse);
  // A call that went through but left a nonzero result leads to the dialog just as a failed call
  // does.
  if (has && result == 0) return true;
  for (;;) {
    AdminPasswordDialog dialog(shownName, prompts, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    protocol::ServiceAccountBlock block{};
    // The cut to 23 UTF-16 units comes before the copy because memcpy has no bound of its own; a
    // shorter name is followed by the zeros of `block{}`.
    const std::u16string user = dialog.userName().left(kUserChars).toStdU16String();
    std::memcpy(block.UserName, user.data(), user.size() * sizeof(char16_t));
    if (!encipherInto(dialog.password(), block.Password, std::size(block.Password))) {
      (void)prompts.messageBox(QDialog::tr("Error: The password is too long."), {},
                               BoxIcon::Error, BoxButtons::Ok);
      continue;
    }
    const BOOL set =
        server ? IOCommand(kSetScanServerAccount, nullptr, 1, nullptr, {server, sizeof(*server)},
                           {&block, sizeof(block)}, {}, {}, {}, &result, kTrue, kFalse, kFalse)
               : IOCommand(kSetInformationServerAccount, nullptr, 0, nullptr,
                           {&block, sizeof(block)}, {}, {}, {}, {}, &result, kTrue, kFalse, kFalse);
    std::memset(&block, 0, sizeof(block));
    if (set) return true;
    // A failed call that left no code is shown as a server that does not respond; then the loop
    // opens a fresh dialog.
    ShowCommandError(prompts, result == 0 ? kResultNotResponding : result);
  }
}

}  // namespace vg::console

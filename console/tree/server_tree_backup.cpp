// The tree's commands on the information server's data: backing it up and restoring it, and
// pairing every Windows scan server with the restored information server again.
#include <QDialog>

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/move_dialogs.h"
#include "console/tree/remote_operation.h"
#include "console/tree/repairing.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/service_account.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"
#include "protocol/schedule_records.h"

namespace vg::console {
namespace {

constexpr UINT kStrBadAccount = 338;
constexpr UINT kStrBadGuid = 339;
constexpr UINT kStrRepairPrompt = 341;
constexpr UINT kStrBackedUp = 371;
constexpr UINT kStrRestored = 372;
constexpr UINT kStrServerExists = 3352;
constexpr UINT kStrNoResponse = 3411;
constexpr UINT kStrAddFailed = 3414;
constexpr UINT kStrBackupSettingsFailed = 3575;
constexpr UINT kStrBackupFailed = 3576;
constexpr UINT kStrOverwriteBackup = 3592;
constexpr DWORD kResultNeedsAccount = 0x20120302;
// Not a final failure: backupISData answers it with the overwrite question.
constexpr DWORD kResultFileExists = 80;
constexpr DWORD kResultWrongAccount = 1326;
constexpr DWORD kResultWrongKey = 0x20120306;
constexpr DWORD kResultAlreadyThere = 0x201204B1;
constexpr DWORD kResultNotAnswering = 0x20120426;


// A failed request may leave 0 when no code came back. failureOf(0) gives kResultNotResponding,
// while failureOf(80) stays 80.
DWORD failureOf(DWORD result) { return result == 0 ? kResultNotResponding : result; }

// Sends a request of the information server's own; when it lacks its service account the first
// time, asks for one and sends once more. True on success.
template <typename Send>
bool sendWithAccount(Send send, DWORD& result, QWidget* parent, const QString& server) {
  // result must be the same variable that send writes its code to, since it is read right after
  // the call to decide whether a second try makes sense.
  if (send()) return true;
  // Any other failure, or an account that was not given, leaves the first code in result for the
  // caller to show.
  if (result != kResultNeedsAccount || !EnsureImpersonateUser(nullptr, server, parent)) return false;
  // Cleared so that a second failure without a code is not reported as the missing account again.
  result = 0;
  return send();
}

// Cuts the text to N - 1 units and writes no terminator, so the field has to be zeroed beforehand,
// as the records here are. The 260-unit folder field takes 259 units at most.
template <std::size_t N>
void putWide(char16_t (&field)[N], const QString& text) {
  const std::u16string wide = text.left(static_cast<qsizetype>(N - 1)).toStdU16String();
  std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
}

}  // namespace

// Stores the backup settings first and then, unless the user only saved them, runs a backup at
// once. Declining to overwrite an older backup returns false, yet the settings sent before remain
// stored.
bool ServerTreeView::backupISData() {
  UserPrompts& prompts = UserPrompts::current();
  const QString server = QString::fromStdString(m_state.server().strISName);
  protocol::AgentBackupRecord record{};
  bool doNow = false;
  {
    CVGMoveISDlg dialog(CVGMoveISDlg::kBackup, server, BrowseRequest{}, networkPasswordPrompt(this),
                        prompts, this);
    const int answer = dialog.exec();
    // Two answers carry on: Accepted stores the settings and backs up now, the save button only
    // stores them.
    if (answer != QDialog::Accepted && answer != CVGMoveISDlg::kSaveButton) return false;
    doNow = answer == QDialog::Accepted;
    record.Schedule = dialog.schedule();
    putWide(record.wszShareUser, dialog.user());
    // A password that does not fit its field once enciphered ends the command before anything is
    // sent, rather than going out cut.
    if (!encipherInto(dialog.password(), record.wszSharePassword,
                      std::size(record.wszSharePassword))) {
      (void)prompts.messageBox(tr("Error: The password is too long."), {}, BoxIcon::Error,
                               BoxButtons::Ok);
      return false;
    }
    putWide(record.wszShareName, dialog.target());
    record.bBackupAuto = dialog.automatic() ? 1 : 0;
  }
  DWORD result = 0;
  const bool stored = sendWithAccount(
      [&] {
        return IOCommand(protocol::CMD_SET_AGENT_BACKUP_INFO, nullptr, 0, nullptr,
                         {&record, sizeof(record)}, {}, {}, {}, {}, &result, kTrue, kFalse,
                         kFalse) != 0;
      },
      result, this, server);
  // Cleared only after sendWithAccount has returned, because its second try sends the same record
  // again.
  std::memset(&record, 0, sizeof(record));
  if (!stored) {
    ShowCommandError(prompts, failureOf(result), kStrBackupSettingsFailed);
    return false;
  }
  if (doNow) {
    // The argument is the overwrite flag: 0 lets an existing backup fail with kResultFileExists, 1
    // is sent only after the user has agreed. result is reset on each call so that the second one
    // does not show the code of the first.
    const auto backup = [&](DWORD overwrite) {
      result = 0;
      return IOCommand(protocol::CMD_DO_AGENT_BACKUP, nullptr, 0, nullptr,
                       {&overwrite, sizeof(overwrite)}, {}, {}, {}, {}, &result, kTrue, kTrue,
                       kFalse) != 0;
    };
    bool done = backup(0);
    if (!done && result == kResultFileExists) {
      if (prompts.messageBox(resString(kStrOverwriteBackup), {}, BoxIcon::Question,
                             BoxButtons::YesNo) != IDYES)
        return false;
      done = backup(1);
    }
    if (!done) {
      ShowCommandError(prompts, failureOf(result), kStrBackupFailed);
      return false;
    }
  }
  (void)prompts.messageBox(resString(kStrBackedUp), {}, BoxIcon::Information, BoxButtons::Ok);
  return true;
}

// Sends the logon and the folder to the information server, with the main socket's time-out raised
// for the length of the request, and then pairs the restored servers again. True means that the
// restore itself succeeded, whatever became of the pairing.
bool ServerTreeView::restoreISData() {
  UserPrompts& prompts = UserPrompts::current();
  const QString server = QString::fromStdString(m_state.server().strISName);
  protocol::NetCredentialBlock logon{};
  // Sent whole, 520 bytes, so the zero fill both ends the name and keeps stray stack contents out
  // of the request.
  char16_t folder[260] = {};
  {
    CVGMoveISDlg dialog(CVGMoveISDlg::kRestore, server, BrowseRequest{},
                        networkPasswordPrompt(this), prompts, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    putWide(logon.UserName, dialog.user());
    if (!encipherInto(dialog.password(), logon.Password, std::size(logon.Password))) {
      (void)prompts.messageBox(tr("Error: The password is too long."), {}, BoxIcon::Error,
                               BoxButtons::Ok);
      return false;
    }
    putWide(folder, dialog.target());
  }
  // The restore may take as long as a remote operation.
  const std::shared_ptr<CSendSocket> shared = m_state.mainSocket();
  // Holds the socket's own time-out so that it can be put back after the request. Without a main
  // socket there is nothing to change and the request is sent as it is.
  int before = 0;
  if (shared) {
    before = shared->m_nTimeOut;
    (void)shared->SetTimeOut(static_cast<int>(m_remoteSetupTimeOutMs));
  }
  DWORD result = 0;
  const bool restored = sendWithAccount(
      [&] {
        return IOCommand(protocol::CMD_DO_AGENT_RESTORE, nullptr, 0, nullptr,
                         {&logon, sizeof(logon)}, {folder, sizeof(folder)}, {}, {}, {}, &result,
                         kFalse, kTrue, kFalse) != 0;
      },
      result, this, server);
  // Put back before the result is looked at, so the failure path below cannot leave the long
  // time-out on a socket that other requests share.
  if (shared) (void)shared->SetTimeOut(before);
  std::memset(&logon, 0, sizeof(logon));
  if (!restored) {
    ShowCommandError(prompts, failureOf(result));
    return false;
  }
  // Runs before the success message, so the user answers the pairing questions first.
  isRestore();
  (void)prompts.messageBox(resString(kStrRestored), {}, BoxIcon::Information, BoxButtons::Ok);
  return true;
}

// Goes through the restored Windows servers and adds each one again with a logon from the user. A
// refused logon asks again for the same server; other failures are shown and the next server
// follows. No outcome is returned to the caller.
void ServerTreeView::isRestore() {
  UserPrompts& prompts = UserPrompts::current();
  const RestoredServers restored = readRestoredServers();
  // reused holds the logon that the user applied to all servers and is used only while reusing is
  // true. Say it was given at the first server and refused at the second: the second is asked
  // again, and the third follows whatever that new answer says.
  protocol::ServerLogonBlock reused{};
  bool reusing = false;
  for (const auto& [domain, server] : restored) {
    if (server.ServerType != kServerTypeWindows) continue;
    const QString name = QString::fromStdString(
        std::string(server.szServerName, strnlen(server.szServerName, sizeof(server.szServerName))));
    // One round per try for the same server: break goes on to the next server, continue asks
    // again.
    for (;;) {
      // Works on a copy, because the logon is cleared after each request while reused has to last
      // for the servers that follow.
      protocol::ServerLogonBlock logon = reused;
      if (!reusing) {
        CVGConnectGUIDDlg dialog(2, prompts, this);
        dialog.setPrompt(resFormat(kStrRepairPrompt, name));
        if (dialog.exec() != QDialog::Accepted) {
          // Cancelling with "apply to all" ends the pairing for all remaining servers; without it
          // only this one is left out.
          if (dialog.applyToAll()) {
            std::memset(&reused, 0, sizeof(reused));
            return;
          }
          break;  // this server is skipped
        }
        logon = dialog.logonBlock();
        // A logon by GUID is never carried over to other servers, even with "apply to all" ticked.
        reusing = !dialog.useGuid() && dialog.applyToAll();
        if (reusing) reused = logon;
      }
      DWORD result = 0;
      const bool added =
          IOCommand(protocol::CMD_ADD_SERVER_EX, nullptr, 1, nullptr, {&server, sizeof(server)},
                    {&domain, sizeof(domain)}, {&logon, sizeof(logon)}, {}, {}, &result, kTrue,
                    kFalse, kFalse) != 0;
      std::memset(&logon, 0, sizeof(logon));
      if (added) break;
      const QString failed = resFormat(kStrAddFailed, name);
      if (result == kResultWrongAccount || result == kResultWrongKey) {
        (void)prompts.messageBox(
            failed + QStringLiteral("\n") +
                resString(result == kResultWrongAccount ? kStrBadAccount : kStrBadGuid),
            {}, BoxIcon::Error, BoxButtons::Ok);
        // Forces the dialog open in the next round; otherwise the same refused logon would be sent
        // over and over.
        reusing = false;
        continue;  // the same server is asked again
      }
      // This case and the next say nothing against the logon, so reusing stays as it is and the
      // remaining servers still go without a question.
      if (result == kResultAlreadyThere) {
        (void)prompts.messageBox(resFormat(kStrServerExists, name), {}, BoxIcon::Error,
                                 BoxButtons::Ok);
      } else if (result == kResultNotAnswering) {
        (void)prompts.messageBox(resFormat(kStrNoResponse, name), {}, BoxIcon::Error,
                                 BoxButtons::Ok);
      } else {
        TracePrintf(">> CVigilorTreeView::ISRestore--->ErrorCode:[%d]", static_cast<int>(result));
        (void)prompts.messageBox(failed + QStringLiteral("\nErrorCode:[%1]\n").arg(static_cast<int>(result)) +
                                     resString(kStrBadAccount),
                                 {}, BoxIcon::Error, BoxButtons::Ok);
        // The cause is unknown and may be the logon, so the next server gets its own dialog; this
        // one is not tried again.
        reusing = false;
      }
      break;
    }
  }
  std::memset(&reused, 0, sizeof(reused));
}

}  // namespace vg::console

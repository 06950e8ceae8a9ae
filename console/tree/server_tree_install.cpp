// The tree's remote installations: the source server, the targets and their logons, the batch
// started on the remote-operation worker, and its completion.
#include <QDialog>

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "console/channel/server_key.h"
#include "console/islog/upgrade_old_server.h"
#include "console/logon/target_logon_dialog.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/is_log_strings.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/domain_dialogs.h"
#include "console/tree/install_target_dialogs.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/service_account.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/sync/named_objects.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

constexpr UINT kStrSourceServer = 3612;
constexpr UINT kStrNoSourceServer = 3454;
constexpr UINT kStrAlreadyInTree = 3428;
constexpr UINT kStrAlreadyInstalled = 3417;
constexpr UINT kStrOtherManager = 3448;
// This code and the next one lead to the same message in runRemoteInstall, and the target is left
// out.
constexpr DWORD kResultManagedElsewhere = 0x20120424;
constexpr DWORD kResultManagedElsewhere2 = 0x20120425;
// Counts as a success in completeRemoteOperation, with a note added behind the server's name.
constexpr DWORD kResultPatchOs = 0x20120305;
// Listed among the failures for the user, yet such a server is still taken off the older
// information server's list.
constexpr DWORD kResultRebootNeeded = 3010;
constexpr int kKindUpgrade = 32;
// Applied to characters when the chosen names are read and to bytes when a record is built; in
// both places a longer name is cut and not refused.
constexpr std::size_t kTargetNameChars = 51;

// The record starts zeroed, so a name cut at the limit still has its terminator.
nodelink::structServerName nameRecord(const std::string& name, BYTE type) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(),
              std::min(name.size(), kTargetNameChars));
  record.ServerType = type;
  return record;
}

// Writes neither a terminator nor the rest of the field, so the field must be zero before the
// call; the same goes for putNarrow below.
template <std::size_t N>
void putWide(char16_t (&field)[N], const QString& text) {
  const std::u16string wide = text.left(static_cast<qsizetype>(N - 1)).toStdU16String();
  std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
}

template <std::size_t N>
void putNarrow(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

// Asks for the source, the targets and their logons in turn, builds one request per target and
// hands the whole batch to RemoteOperation. Cancelling any dialog returns false with no
// installation started. True means only that the batch is running; completeRemoteOperation deals
// with its results later.
bool ServerTreeView::runRemoteInstall(int kind) {
  // m_remote holds a single batch, so a second one cannot start before the first has ended.
  if (m_remote && m_remote->active()) return false;
  ServerNode* chosen = firstSelectedNode();
  if (!chosen) return false;
  // With a server selected, its domain is the one installed into. The domain's name is copied,
  // since the node may go while the dialogs are open.
  ServerNode* domainNode = chosen->kind() == kKindDomain ? chosen : chosen->parent;
  if (!domainNode || domainNode->kind() != kKindDomain) return false;
  const std::string domainName = domainNode->text;
  UserPrompts& prompts = UserPrompts::current();
  // 45 gives SPX, 46 gives TCP and any other kind, the upgrade included, gives 0. The type later
  // decides which form of request is filled.
  const BYTE type = kind == 45 ? kServerTypeSpx : (kind == 46 ? kServerTypeTcp : 0);

  // The source server the information server copies from.
  nodelink::structServerName source{};
  {
    CSelectSource select(m_model.tree().top(), type, this);
    if (select.candidates() == 0) {
      (void)prompts.messageBox(resString(kStrNoSourceServer), {}, BoxIcon::Error, BoxButtons::Ok);
      return false;
    }
    if (select.run() != IDOK) return false;
    source = nameRecord(select.name(), select.type());
  }
  const QString sourceName = QString::fromStdString(std::string(source.szServerName, strnlen(source.szServerName, sizeof(source.szServerName))));
  const bool upgrade = kind == kKindUpgrade;
  if (!upgrade && prompts.messageBox(resFormat(kStrSourceServer, sourceName), {},
                                     BoxIcon::Information, BoxButtons::OkCancel) != IDOK)
    return false;
  // Only type 0 needs the service account on the source server. Failing here comes before any
  // target has been asked for.
  if (type == 0 && !EnsureImpersonateUser(&source, sourceName, this)) {
    (void)prompts.messageBox(resString(kStrNoSourceServer), {}, BoxIcon::Error, BoxButtons::Ok);
    return false;
  }

  // The targets: chosen, checked, and each one's logon.
  // An upgrade's targets are the older information server's servers the user chose.
  QStringList names;
  OldServerSource oldServer;
  if (upgrade) {
    CUpgradeOldServer dialog(this);
    if (dialog.exec() != QDialog::Accepted) return false;
    names = dialog.servers();
    oldServer.server = dialog.oldServerRecord();
    // The account is copied out as bytes because the dialog that holds it is destroyed at the end
    // of this block, long before the batch uses it.
    const auto* account = reinterpret_cast<const std::byte*>(&dialog.account());
    oldServer.account.assign(account, account + sizeof(OldServerAccount));
  } else {
    CVGAddServer dialog(kind, BrowseRequest{}, networkPasswordPrompt(this), this);
    if (dialog.exec() != QDialog::Accepted) return false;
    names = dialog.chosen();
  }
  std::vector<InstallTarget> rows;
  // A target that fails one of the checks is reported and left out, and the others go on. If none
  // remains, the command ends after the loop.
  for (const QString& name : names) {
    const std::string text = name.left(kTargetNameChars).toStdString();
    // An upgrade's targets run the older product already, so the checks for an existing
    // installation are not applied to them.
    if (upgrade) {
      rows.push_back({QString::fromStdString(text), {}, {}, {}, {}, {}, 0});
      continue;
    }
    if (m_model.tree().findServer(text)) {
      (void)prompts.messageBox(resFormat(kStrAlreadyInTree, name), {}, BoxIcon::Warning,
                               BoxButtons::Ok);
      continue;
    }
    const nodelink::structServerName record = nameRecord(text, type);
    DWORD result = 0;
    // Success is the bad case here: a server that answers has the product already. A failure is
    // what a new target normally gives, and only the two codes tested below still rule it out.
    if (IOCommand(protocol::CMD_TEST_NS, nullptr, 1, nullptr, {&record, sizeof(record)}, {}, {},
                  {}, {}, &result, kTrue, kFalse, kFalse)) {
      (void)prompts.messageBox(resFormat(kStrAlreadyInstalled, name), {}, BoxIcon::Warning,
                               BoxButtons::Ok);
      continue;
    }
    if (result == kResultManagedElsewhere || result == kResultManagedElsewhere2) {
      (void)prompts.messageBox(resFormat(kStrOtherManager, name), {}, BoxIcon::Error,
                               BoxButtons::Ok);
      continue;
    }
    rows.push_back({QString::fromStdString(text), {}, {}, {}, {}, {}, 0});
  }
  if (rows.empty()) return false;
  // Asks for one logon per target until the user applies one to all. Cancelling any of them drops
  // the whole command, not just that target.
  for (std::size_t index = 0; index < rows.size(); ++index) {
    TargetLogonPresenter presenter(kind, rows[index].server, prompts);
    TargetLogonDialog dialog(presenter, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    const TargetLogon& logon = dialog.logon();
    const QString user =
        logon.domain.isEmpty() ? logon.userName : logon.domain + QLatin1Char('\\') + logon.userName;
    // "Apply to all" fills from the current row to the end and leaves earlier rows alone. With
    // five rows, ticking it at index 2 fills rows 2 to 4, while rows 0 and 1 keep their own
    // logons.
    const std::size_t last = logon.applyToAll ? rows.size() : index + 1;
    for (std::size_t each = index; each < last; ++each) {
      rows[each].user = user;
      rows[each].password = logon.password;
      rows[each].drive = logon.defaultDrive;
      rows[each].volume = logon.volume;
      rows[each].unloadPassword = logon.unloadPassword;
    }
    if (logon.applyToAll) break;
  }
  std::vector<InstallTarget> targets;
  bool noInteraction = false;
  {
    CDlgMultExpand list(kind, rows, prompts, this);
    if (list.exec() != QDialog::Accepted) return false;
    // From here on the list's own targets count and not rows, because the user may have changed
    // them in that dialog.
    targets = list.targets();
    noInteraction = list.noInteraction();
  }
  if (targets.empty()) return false;

  // One request per target, passwords enciphered in their fields; one that does not fit is
  // refused rather than cut.
  const DWORD language = platform::systemDefaultLanguage();
  std::vector<RemoteTarget> batch(targets.size());
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const InstallTarget& target = targets[index];
    protocol::RemoteOperationEntry& entry = batch[index].entry;
    const std::string name = target.server.toStdString();
    const nodelink::structServerName record = nameRecord(name, type);
    bool fits = true;
    // Type 0, upgrades included, uses the agent form with wide text; SPX and TCP targets use the
    // other form with narrow text. The later reading of the entry has to follow the same choice,
    // which is why the kind travels with the batch.
    if (type == 0) {
      protocol::AgentMoveRequest& request = entry.agent;
      putWide(request.TargetName, target.server);
      // Only the first character of the drive counts, so "D:" gives D, and an empty drive gives C.
      // An upgrade does not set the field.
      if (!upgrade) request.Drive = target.drive.isEmpty() ? u'C' : target.drive.at(0).unicode();
      putWide(request.Account, target.user);
      // The result is checked after both branches, so that a password that does not fit is refused
      // in one place for either form.
      fits = encipherInto(target.password, request.Password, std::size(request.Password));
      request.LanguageId = language;
      request.Target = nameRecord(name, 0);
      request.Source = source;
      putNarrow(request.Domain, domainName);
    } else {
      protocol::OtherOSInstallRequest& request = entry.otherOs;
      request.Target = record;
      request.Domain = nameRecord(domainName, 0);
      putNarrow(request.Volume, target.volume.toStdString());
      putNarrow(request.Account, target.user.toStdString());
      fits = encipherInto(target.password, request.Password, sizeof(request.Password)) &&
             encipherInto(target.unloadPassword, request.UnloadPassword,
                          sizeof(request.UnloadPassword));
      request.LanguageId = language;
      request.TargetAgain = record;
      request.Source = source;
      request.DomainAgain = request.Domain;
    }
    // One password that does not fit stops the whole batch, including the targets whose requests
    // were already built, since nothing has been started yet.
    if (!fits) {
      std::memset(&entry, 0, sizeof(entry));
      (void)prompts.messageBox(
          tr("Error: The password for [%1] is too long to be sent.").arg(target.server), {},
          BoxIcon::Error, BoxButtons::Ok);
      return false;
    }
  }
  // Created on first use and kept for later batches.
  if (!m_remote) m_remote = std::make_unique<RemoteOperation>(m_state, m_bus, m_endpoint, this);
  // Handed over before start, so that the older server's record and account are in place when the
  // worker begins.
  if (upgrade) m_remote->setOldServer(std::move(oldServer));
  const bool started = m_remote->start(kind, std::move(batch), noInteraction, domainName,
                                       m_remoteSetupTimeOutMs);
  if (started && upgrade)
    (void)prompts.messageBox(resString(kStrCloseOldConsoles), {}, BoxIcon::Information,
                             BoxButtons::Ok);
  return started;
}

// Takes over the finished batch, sorts its targets into successes and failures, adds nodes for new
// servers and shows one summary. After an upgrade it also has the upgraded servers removed from
// the older information server's list. Moving the information server itself follows its own path
// and returns early.
void ServerTreeView::completeRemoteOperation() {
  if (!m_remote) return;
  RemoteOperationResult outcome = m_remote->finish();
  if (outcome.kind == kMoveInformationServer) {
    completeInformationServerMove(outcome);
    return;
  }
  QStringList succeeded, failed;
  // Not const: the loop rewrites a result that counts as success, and the upgrade step further
  // down reads it again.
  for (RemoteTarget& target : outcome.targets) {
    const std::string name = remoteTargetName(outcome.kind, target.entry);
    const QString shown = QString::fromStdString(name);
    if (!target.attempted) {
      // The batch ended before this target (a reboot notice): not installed.
      failed.append(shown + tr(" (not attempted)"));
      continue;
    }
    // A reference and not a copy, so that the reset to 0 below reaches the entry.
    DWORD& result = target.entry.Result;
    // Has its own text instead of GetErrorMsg and counts as a failure, so the server stays on the
    // older list.
    if (result == kResultOldServerKept) {
      failed.append(shown + QStringLiteral("(") + resFormat(kStrOldServerKept, shown) +
                    QStringLiteral(")"));
      continue;
    }
    if (result != 0 && result != kResultPatchOs) {
      failed.append(shown + GetErrorMsg(result));
      continue;
    }
    // Remembered before the result is overwritten. Setting the result to 0 makes a server that
    // merely needs a patch pass the later test for upgraded servers, just like a plain success.
    const bool patch = result == kResultPatchOs;
    result = 0;
    // Searches the whole tree, while addServerNode only checks the one domain; an upgraded server
    // may already have its node. For a new server that does not answer yet, addServerNode can
    // spend up to 12 s in pauses, and the summary appears only after that.
    if (!m_model.tree().findServer(name)) {
      // Derived from the kind in the same way as in runRemoteInstall, so the node gets the type
      // the request was sent with.
      const BYTE type = outcome.kind == 45 ? kServerTypeSpx
                                           : (outcome.kind == 46 ? kServerTypeTcp : 0);
      (void)addServerNode(outcome.chosenDomain, nameRecord(name, type));
    }
    succeeded.append(patch ? shown + QStringLiteral(" (") + tr("Please patch your OS and IIS") +
                                 QStringLiteral(")")
                           : shown);
  }
  const bool upgrade = outcome.kind == kKindUpgrade;
  // A batch without targets shows no summary at all.
  if (!outcome.targets.empty() && upgrade) {
    QString text;
    // Successes are joined on one line, whereas failures get a line each because every one carries
    // its own error text.
    if (!succeeded.isEmpty())
      text += tr("Successfully upgrade the following server(s):\r\n%1\r\n")
                  .arg(succeeded.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
      text += tr("Failed to upgrade the following server(s):\r\n%1")
                  .arg(failed.join(QStringLiteral("\r\n")));
    (void)UserPrompts::current().messageBox(text, {}, BoxIcon::Information, BoxButtons::Ok);
  } else if (!outcome.targets.empty()) {
    QString text;
    if (!succeeded.isEmpty())
      text += tr("Successfully install the following server(s):\r\n"
                 "=====================================\r\n%1\r\n")
                  .arg(succeeded.join(QStringLiteral(", "))) +
              QStringLiteral("\r\n");
    if (!failed.isEmpty())
      text += tr("Failed to install the following server(s):\r\n"
                 "==============================\r\n%1")
                  .arg(failed.join(QStringLiteral("\r\n")));
    (void)UserPrompts::current().messageBox(text, {}, BoxIcon::Information, BoxButtons::Ok);
  }
  // The upgraded servers leave the older information server's list.
  if (upgrade && !succeeded.isEmpty() &&
      outcome.oldServer.account.size() == sizeof(OldServerAccount)) {
    // Every server whose old product went: the upgraded ones and those waiting for a restart.
    // (Counting them against the successes alone would keep a later upgraded server on the old
    // list in place of one waiting for its restart.)
    std::vector<nodelink::structServerName> upgraded;
    // With three attempted targets that ended in 0, 3010 and some other error, the first two are
    // sent for removal and the third stays on the old list.
    for (const RemoteTarget& target : outcome.targets)
      if (target.attempted &&
          (target.entry.Result == 0 || target.entry.Result == kResultRebootNeeded))
        upgraded.push_back(target.entry.agent.Target);
    DWORD result = 0;
    // The summary has been shown by now, so a failure here only goes to the trace and the upgrade
    // still counts as done.
    if (!upgraded.empty() &&
        !IOCommand(protocol::CMD_4_DELETE_SERVER, nullptr, static_cast<DWORD>(upgraded.size()),
                   nullptr, {&outcome.oldServer.server, sizeof(outcome.oldServer.server)},
                   {outcome.oldServer.account.data(),
                    static_cast<DWORD>(outcome.oldServer.account.size())},
                   {upgraded.data(), static_cast<DWORD>(upgraded.size() * sizeof(upgraded[0]))},
                   {}, {}, &result, kTrue, kFalse, kFalse))
      TracePrintf("CMD_4_DELETE_SERVER failed [%x]", result);
    std::fill(outcome.oldServer.account.begin(), outcome.oldServer.account.end(), std::byte{0});
  }
  // Reached even when every target failed; only the move of the information server has returned
  // before this point.
  if (m_state.events.hTaskRefreshEvent.valid()) (void)m_state.events.hTaskRefreshEvent.set();
}

}  // namespace vg::console

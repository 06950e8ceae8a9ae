// The information server's own move to another computer: the checks and the lock before it, the
// move dialog and the language check, the move on the remote-operation worker, and afterwards
// the search for the moved server, the registration with it and the switch to it.
#include <QDialog>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/tasks/scan_now_view.h"
#include "console/text/console_trace.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/move_dialogs.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/service_account.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/eventlog/message_catalogue.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Moves the information server to another computer in two stages that share one lock. The first
// stage checks that a move is possible, locks the server, collects the target and account from a
// dialog, compares languages and hands a single target to the remote-operation worker. The second
// takes the worker's outcome, searches for the server under its new name, registers with it and
// switches the console's connection. If the worker starts, the lock stays held between the stages
// and the second one releases it; otherwise the first stage releases it before returning.
constexpr UINT kStrDefaultDomain = 3412;
constexpr UINT kStrScanRunning = 3421;
constexpr UINT kStrOtherConsoles = 3466;
constexpr UINT kStrOtherLanguage = 3608;
constexpr UINT kStrNetWareServers = 3665;
constexpr UINT kStrOverseerAgent = 3680;
constexpr DWORD kResultNeedsAccount = 0x20120302;
constexpr DWORD kResultOtherLanguage = 0x20120418;
constexpr std::size_t kTargetNameChars = 51;
// After the move: the pause before each look for the moved server, and how often it is looked for.
constexpr std::chrono::milliseconds kSearchPause{3000};
constexpr int kSearchTries = 5;
constexpr DWORD kSearchTimeOutMs = 5000;
constexpr DWORD kRegisterTimeOutMs = 90000;
constexpr int kConnectTimeOutMs = 180000;

// Copies at most N - 1 characters and writes no terminator, so the field must already be zeroed.
// With N = 4, "abcdef" is stored as "abc" and the last element keeps its zero.
template <std::size_t N>
void putWide(char16_t (&field)[N], const QString& text) {
  const std::u16string wide = text.left(static_cast<qsizetype>(N - 1)).toStdU16String();
  std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
}

// A command can fail while leaving its result at zero; this turns that into a code that can be
// shown as an error.
DWORD failureOf(DWORD result) { return result == 0 ? kResultNotResponding : result; }

// A failed unlock is only traced, so callers carry on the same way in either case.
void unlockInformationServer() {
  DWORD result = 0;
  if (!IOCommand(protocol::CMD_AGENT_UNLOCK, nullptr, 0, nullptr, {}, {}, {}, {}, {}, &result,
                 kTrue, kFalse, kFalse))
    TracePrintf("CMD_AGENT_UNLOCK failed [0x%x]", result);
}

}  // namespace

// Replaces the search used after a move. With an empty function, completeInformationServerMove
// falls back to DUDU_SearchForAgentByName.
void ServerTreeView::setAgentSearch(std::function<bool(const std::string&, DWORD*)> search) {
  m_agentSearch = std::move(search);
}

// Returns true only when the worker has started, not when the move is complete. A refused check, a
// cancelled dialog and a failed start all return false.
bool ServerTreeView::moveInformationServer() {
  if (m_remote && m_remote->active()) return false;
  UserPrompts& prompts = UserPrompts::current();
  const QString server = QString::fromStdString(m_state.server().strISName);
  // The agent query stops the move only when it fails with a nonzero result; a failure that leaves
  // zero here lets the checks continue.
  DWORD result = 0;
  // The central management product's agent answers for this information server: it goes first.
  if (!IOCommand(protocol::CMD_IS_OVAGENT_INSTALLED, nullptr, 0, nullptr, {}, {}, {}, {}, {},
                 &result, kTrue, kFalse, kFalse) &&
      result != 0) {
    (void)prompts.messageBox(resString(kStrOverseerAgent), {}, BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  // This check comes before the lock is taken, so returning here has nothing to unlock.
  if (IsScanNowRunning()) {
    (void)prompts.messageBox(resString(kStrScanRunning), {}, BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  result = 0;
  if (!IOCommand(protocol::CMD_AGENT_LOCK, nullptr, 0, nullptr, {}, {}, {}, {}, {}, &result, kTrue,
                 kFalse, kFalse)) {
    (void)prompts.messageBox(resString(kStrOtherConsoles), {}, BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  // From here the information server is locked: every way out unlocks it.
  if (m_presence.hasSpx || m_presence.hasTcp)
    (void)prompts.messageBox(resString(kStrNetWareServers), {}, BoxIcon::Warning, BoxButtons::Ok);

  std::vector<RemoteTarget> batch(1);
  // A reference into batch, so batch must not grow or be moved from until the last use of request.
  protocol::AgentMoveRequest& request = batch.front().entry.agent;
  QString user;
  {
    CVGMoveISDlg dialog(CVGMoveISDlg::kMove, server, BrowseRequest{}, networkPasswordPrompt(this),
                        prompts, this);
    if (dialog.exec() != QDialog::Accepted) {
      unlockInformationServer();
      return false;
    }
    // The dialog is gone at the end of this block, so what later steps need is copied into request
    // and user.
    request.Drive = static_cast<char16_t>(dialog.targetDrive());
    // Shortened once here, so the move request and the language check's logon start from the same
    // account name.
    user = dialog.user().left(static_cast<qsizetype>(protocol::kInstallUserChars));
    putWide(request.Account, user);
    // A password whose enciphered text does not fit its field is refused, never cut.
    if (!encipherInto(dialog.password(), request.Password, std::size(request.Password))) {
      // Unlocked before the message appears, so the server is not kept locked while the box waits
      // for an answer.
      unlockInformationServer();
      (void)prompts.messageBox(tr("Error: The password is too long."), {}, BoxIcon::Error,
                               BoxButtons::Ok);
      return false;
    }
    request.LanguageId = platform::systemDefaultLanguage();
    const std::string target = dialog.target().toStdString();
    std::memcpy(request.Target.szServerName, target.data(),
                std::min(target.size(), kTargetNameChars));
    request.Target.ServerType = 0;
    const std::string domain = resString(kStrDefaultDomain).toStdString();
    std::memcpy(request.Domain, domain.data(), std::min(domain.size(), sizeof(request.Domain) - 1));
  }

  // The destination must use this information server's language.
  protocol::NetCredentialBlock logon{};
  putWide(logon.UserName, user);
  // The password is passed on in the enciphered form already held by the request. The size is that
  // of the source field, so the logon field must be at least as large.
  std::memcpy(logon.Password, request.Password, sizeof(request.Password));
  // Clears result on each call, so the code examined afterwards belongs to the latest attempt and
  // not to an earlier command.
  const auto check = [&] {
    result = 0;
    return IOCommand(protocol::CMD_CHECK_AGENT_LANGUAGE_TYPE_WITH_SERVER, nullptr, 1, nullptr,
                     {&request.Target, sizeof(request.Target)}, {&logon, sizeof(logon)}, {}, {},
                     {}, &result, kTrue, kTrue, kFalse) != 0;
  };
  // A second attempt is made only when the first one reports that an account is needed and
  // EnsureImpersonateUser succeeds. Other failures go straight to the error below.
  bool same = check();
  if (!same && result == kResultNeedsAccount && EnsureImpersonateUser(nullptr, server, this))
    same = check();
  // Must follow the last check(), which reads logon by reference and would otherwise send blank
  // credentials.
  std::memset(&logon, 0, sizeof(logon));
  if (!same) {
    unlockInformationServer();
    // A language mismatch has its own text; other results go through failureOf, so a zero is
    // reported as no response.
    if (result == kResultOtherLanguage)
      (void)prompts.messageBox(resString(kStrOtherLanguage), {}, BoxIcon::Error, BoxButtons::Ok);
    else
      ShowCommandError(prompts, failureOf(result));
    return false;
  }

  // Created on the first move and reused later; the active() test at the top keeps a running
  // operation from being started again.
  if (!m_remote) m_remote = std::make_unique<RemoteOperation>(m_state, m_bus, m_endpoint, this);
  // The batch is given away here, which leaves request unusable. On success the lock is
  // deliberately left in place for completeInformationServerMove.
  if (!m_remote->start(kMoveInformationServer, std::move(batch), false, {},
                       m_remoteSetupTimeOutMs)) {
    unlockInformationServer();
    return false;
  }
  return true;
}

// Runs with the lock from moveInformationServer still held. A move that did not succeed skips the
// search and the switch, but still reaches the unlock and the refresh event at the end.
void ServerTreeView::completeInformationServerMove(const RemoteOperationResult& outcome) {
  // Result alone is not enough: an entry that was never attempted does not count as moved, even if
  // its Result is 0.
  const bool moved = !outcome.targets.empty() && outcome.targets.front().attempted &&
                     outcome.targets.front().entry.Result == 0;
  if (moved) {
    const std::string name = remoteTargetName(kMoveInformationServer, outcome.targets.front().entry);
    TracePrintf("Information server moved to [%s]: looking for it", name.c_str());
    std::function<bool(const std::string&, DWORD*)> search = m_agentSearch;
    if (!search)
      search = [](const std::string& host, DWORD* port) {
        return DUDU_SearchForAgentByName(host.c_str(), port, kSearchTimeOutMs) != 0;
      };
    DWORD port = 0;
    // With the default search, five tries of a 3000 ms pause and a 5000 ms time-out come to about
    // 40 seconds before giving up. The successful try leaves the server's port in port.
    const bool found = callKeepingUiAlive([&] {
      for (int attempt = 0; attempt < kSearchTries; ++attempt) {
        platform::clock().sleepFor(kSearchPause);
        if (search(name, &port)) return true;
      }
      return false;
    });
    bool switched = false;
    if (found) {
      // A local copy keeps the characters alive while the registration call uses a pointer to
      // them. The length passed includes the terminator, so 8 characters are given as 9.
      const std::u16string password = m_state.wszLogonPassword();
      auto socket = std::make_shared<CSendSocket>();
      switched = callKeepingUiAlive([&] {
        const DWORD registered = DUDU_RegisterConsole(
            name.c_str(), static_cast<int>(port), nodelink::kConsoleTypeInteractive,
            password.empty() ? nullptr : password.c_str(), static_cast<int>(password.size() + 1),
            nullptr, 0, kRegisterTimeOutMs);
        // Zero means registered. The socket is connected only after that, and both must succeed
        // for the switch to happen.
        if (registered != 0) {
          TracePrintf("Registering with the moved information server failed [0x%x]", registered);
          return false;
        }
        return socket->Initial(name, static_cast<int>(port), kConnectTimeOutMs) == 0;
      });
      if (switched) {
        // Starts from the current server's data, so fields other than name, address and port carry
        // over.
        InformationServer server = m_state.server();
        server.strISName = name;
        server.strISAddress = name;
        server.nISPort = port;
        // The state is switched before the reconnect notice is posted, so whoever handles the
        // notice finds the new server in place.
        m_state.switchServer(server, socket);
        (void)m_bus.post(m_endpoint, Message(WM_CONSOLE_NOTICE, kTreeReconnect, 0));
      }
    }
    // Covers both a server that was not found and one that could not be registered with or
    // connected to; in these cases switchServer has not been called.
    if (!switched)
      (void)UserPrompts::current().messageBox(
          resFormat(kStrFailedToConnectServer, QString::fromStdString(name)), {}, BoxIcon::Error,
          BoxButtons::Ok);
  }
  // The lock taken before the move ends here, whatever became of it.
  unlockInformationServer();
  // Set after failed moves as well as successful ones, provided the event exists.
  if (m_state.events.hTaskRefreshEvent.valid()) (void)m_state.events.hTaskRefreshEvent.set();
}

}  // namespace vg::console

// The tree's move of scan servers to another information server: the destination (from
// ADMIN.INI or the selection dialog), its IPX listen address, the log-on for Windows servers and
// one request per server.
#include <QDialog>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/app/server_select_dialog.h"
#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "console/text/console_trace.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/confirm_series.h"
#include "console/tree/move_target_dialogs.h"
#include "console/tree/server_tree_view.h"
#include "nodelink/node_link.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

constexpr UINT kStrBadAccount = 338;
constexpr UINT kStrBadGuid = 339;
constexpr UINT kStrMoveLogonPrompt = 340;
constexpr UINT kStrNoResponse = 3411;
constexpr UINT kStrAddFailed = 3414;
constexpr UINT kStrMoveWait = 3650;
constexpr UINT kStrMoveFailed = 3651;
constexpr UINT kStrMoveQuestion = 3652;
// 1326 is the Windows error ERROR_LOGON_FAILURE; the two key results next to it are codes of the
// information server's own.
constexpr DWORD kResultWrongAccount = 1326;
constexpr DWORD kResultBadKey = 0x20120307;
// The information server's answer to a typed text that is no key.
constexpr DWORD kResultNotAKey = 0x20120306;
constexpr DWORD kResultNotAnswering = 0x20120426;
constexpr DWORD kRegisterTimeOutMs = 90000;
constexpr DWORD kUnregisterTimeOutMs = 60000;
constexpr int kListenSocketTimeOutMs = 180000;
constexpr std::size_t kIpxAddressSize = 14;

// Zeroes the whole field, then copies at most N - 1 bytes, so the text always ends in a zero: in a
// 52-byte field a longer name keeps its first 51 bytes.
template <std::size_t N>
void putText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The length search stops at size, so a field filled to its last byte without a terminator is
// still read within its bounds.
std::string fieldText(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// The destination's IPX listen address through a short registration of its own; zeros when any
// step fails (the move goes on).
std::array<BYTE, kIpxAddressSize> listenIpxAddress(const nodelink::structAgentAvailable& target) {
  std::array<BYTE, kIpxAddressSize> address{};
  const std::string host = fieldText(target.szIPAddress, sizeof(target.szIPAddress));
  const int port = static_cast<int>(target.dwListenPort);
  const char16_t noPassword[1] = {};
  // Up to 90 s when the destination is silent: the window keeps painting meanwhile.
  const DWORD registered = callKeepingUiAlive([&] {
    return DUDU_RegisterConsole(host.c_str(), port, nodelink::kConsoleTypeProgram, noPassword, 1,
                                nullptr, 0, kRegisterTimeOutMs);
  });
  TracePrintf("DUDU_RegisterConsole [%s] return %x", host.c_str(),
              static_cast<unsigned>(registered));
  // Zero means registered. On a failure there is no registration to withdraw, so this return skips
  // the unregister call at the end.
  if (registered != 0) return address;
  {
    // The inner block ends the socket's life before the registration is withdrawn, so the
    // connection never outlasts the registration it was opened under.
    CSendSocket socket;
    if (socket.Initial(host, port, kListenSocketTimeOutMs) == 0) {
      DWORD result = 0;
      if (IOCommand(protocol::CMD_GET_AGENT_LISTEN_IPXADDR, &socket, 0, nullptr, {}, {}, {},
                    {address.data(), static_cast<DWORD>(address.size())}, {}, &result, kFalse,
                    kFalse, kFalse)) {
        TracePrintf("CMD_GET_AGENT_LISTEN_IPXADDR success");
      } else {
        // The command was given this buffer to write into, so it is cleared again: callers get
        // either a complete address or all zeros.
        address.fill(0);
      }
      (void)socket.Close();
    }
  }
  // Reached whether or not the socket or the command succeeded, since the registration exists in
  // both cases. Its result is dropped because the address is already settled.
  runKeepingUiAlive(
      [&] { (void)DUDU_UnRegisterConsole(host.c_str(), port, kUnregisterTimeOutMs); });
  return address;
}

}  // namespace

// Settles the destination first, then takes the servers one at a time: look up, log-on if needed,
// refresh, confirm, request, remove from the tree. The result tells runTreeCommandBody whether to
// ask for a full refresh.
bool ServerTreeView::moveServersToOtherIS() {
  const std::vector<ServerNode*> selected = selectedNodes();
  if (selected.empty()) return false;
  UserPrompts& prompts = UserPrompts::current();

  nodelink::structAgentAvailable destination{};
  const std::string configured = getProfileString(kAdminServerSection, "MoveNS#IS_Name", "");
  TracePrintf("GetNewISFromIni()=[%s]", configured.c_str());
  // A configured name replaces the dialog. The one text fills all three name fields, and
  // dwListenPort keeps the zero of the initialisation.
  if (!configured.empty()) {
    putText(destination.szComputerName, configured);
    putText(destination.szHostName, configured);
    putText(destination.szIPAddress, configured);
  } else {
    CVGSelectIStoMoveDlg dialog(QString::fromStdString(m_state.server().strISName),
                                ServerSearchServices::defaults().search, prompts, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    const DiscoveredServer& chosen = dialog.selection();
    putText(destination.szComputerName, chosen.name);
    putText(destination.szHostName, chosen.hostName);
    putText(destination.szIPAddress, chosen.address);
    destination.dwListenPort = chosen.port;
  }
  const QString target = QString::fromStdString(
      fieldText(destination.szComputerName, sizeof(destination.szComputerName)));
  // Fetched once, before the loop, and reused for every server that is not a Windows one.
  const std::array<BYTE, kIpxAddressSize> ipx = listenIpxAddress(destination);

  // Names instead of node pointers: the wait above, the dialogs and the requests below all let
  // messages through, and these may remove nodes. From here on `selected` serves for its size
  // alone.
  const std::vector<ServerRef> refs = selectedServerRefs();
  // The flag counts selected rows, not movable servers: one server selected together with one
  // domain already makes a series.
  ConfirmSeries confirm(prompts, selected.size() > 1, this);
  protocol::ServerLogonBlock logon{};
  // The log-on is asked for at the first Windows server and then reused, so a selection of three
  // Windows servers shows the dialog once, and a selection without any never shows it.
  bool haveLogon = false;
  bool done = false;
  // Both ways out of the loop go through this: the cancelled log-on calls it directly, and a break
  // or the normal end reaches the call after the loop. A new return inside the loop has to call it
  // too.
  const auto wipe = [&logon] { std::memset(&logon, 0, sizeof(logon)); };
  for (const ServerRef& ref : refs) {
    ServerNode* node = findRef(ref);
    if (!node) continue;
    // Copied out of the record, because the node may be gone by the time the request is sent.
    const nodelink::structServerName server = node->record->ServerName;
    const bool windows = server.ServerType == kServerTypeWindows;
    const QString text = QString::fromStdString(node->text);
    if (windows && !haveLogon) {
      CVGConnectGUIDDlg dialog(1, prompts, this);
      dialog.setPrompt(resFormat(kStrMoveLogonPrompt, target));
      if (dialog.exec() != QDialog::Accepted) {
        wipe();
        return false;
      }
      logon = dialog.logonBlock();
      haveLogon = true;
    }
    // The node found above may be stale after the log-on dialog and this request, so the pointer
    // is replaced by the one returned. Null means the server is silent, gone or in another domain;
    // it is passed over without a question.
    node = refreshServerInformation(ref, server);
    if (!node) continue;
    const ConfirmAnswer answer = confirm.ask(resFormatAll(kStrMoveQuestion, {text, target}));
    // Cancel ends the series but keeps the moves already made, so `done` still reports them; No
    // skips just this server.
    if (answer == ConfirmAnswer::Cancel) break;
    if (answer == ConfirmAnswer::No) continue;
    nodelink::structServerName domain{};
    putText(domain.szServerName, ref.domain);
    // Held in a variable so that the characters behind wait.c_str() live until the request
    // returns.
    const std::u16string wait =
        resFormatAll(kStrMoveWait, {QString::fromStdString(ref.name), target}).toStdU16String();
    DWORD result = 0;
    // The server's record, its domain's, the destination and the log-on block (Windows) or the
    // destination's IPX address.
    const CommandBlock last = windows ? CommandBlock{&logon, sizeof(logon)}
                                      : CommandBlock{ipx.data(), static_cast<DWORD>(ipx.size())};
    const bool moved =
        IOCommandEx(windows ? protocol::CMD_MOVE_NS_TO_ANOTHER_IS_EX
                            : protocol::CMD_MOVE_NS_TO_ANOTHER_IS,
                    nullptr, 1, nullptr, {&server, sizeof(server)}, {&domain, sizeof(domain)},
                    {&destination, sizeof(destination)}, last, {}, {}, {}, &result, kTrue, kTrue,
                    kFalse, wait.c_str()) != 0;
    if (moved) {
      done = true;
      // Looked up again by name: a pushed event may have taken the node away while the request
      // ran.
      if (ServerNode* gone = findRef(ref)) m_model.removeNode(*gone);
      continue;
    }
    const QString name = QString::fromStdString(ref.name);
    // A silent server has its own message. For Windows servers the wrong account gives
    // kStrBadAccount and both key results give kStrBadGuid; the same codes from another server
    // type fall to the general message. There a result of 0 is replaced by kResultNotResponding,
    // so that a failure never shows as code 0.
    if (result == kResultNotAnswering) {
      (void)prompts.messageBox(resFormat(kStrNoResponse, name), {}, BoxIcon::Error, BoxButtons::Ok);
    } else if (windows && (result == kResultWrongAccount || result == kResultBadKey ||
                           result == kResultNotAKey)) {
      (void)prompts.messageBox(resFormat(kStrAddFailed, name) + QStringLiteral("\n") +
                                   resString(result == kResultWrongAccount ? kStrBadAccount
                                                                           : kStrBadGuid),
                               {}, BoxIcon::Error, BoxButtons::Ok);
    } else {
      ShowCommandError(prompts, result == 0 ? kResultNotResponding : result, kStrMoveFailed);
    }
  }
  wipe();
  return done;
}

}  // namespace vg::console

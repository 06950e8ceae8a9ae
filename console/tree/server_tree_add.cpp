// The tree's commands that add one server to a domain and move servers to another domain, and
// the node of a server added while the tree stands.
#include <QApplication>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/channel/server_key.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/confirm_series.h"
#include "console/tree/move_target_dialogs.h"
#include "console/tree/server_tree_view.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// The five attempts have at most four pauses of 3000 ms between them, so a server that never
// answers costs up to 12 s of waiting besides the time of the requests themselves.
constexpr int kAddServerAttempts = 5;
constexpr DWORD kAddServerRetryMs = 3000;
constexpr UINT kStrAddNormalServerPrompt = 341;
constexpr UINT kStrAddressMapped = 3623;
constexpr UINT kStrNoResponseFromServer = 3613;
constexpr UINT kStrMoveToDomainQuestion = 3662;
constexpr UINT kStrMoveToDomainFailed = 3661;

// The field may be filled to its last byte with no terminator; strnlen stops at width, so such a
// field gives a string of exactly width characters.
std::string fixedText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// The record starts zeroed and at most one byte less than the field is copied, so the name always
// ends in a terminator and a longer one is cut. ServerType stays 0.
nodelink::structServerName nameRecord(const std::string& name) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(),
              std::min(name.size(), sizeof(record.szServerName) - 1));
  return record;
}

// The two domains of a move, zero-filled.
struct structDomainMove {
  char from[52];
  char to[52];
  BYTE reserved[76];
};
// 52 + 52 + 76 = 180. The struct is sent as raw bytes, so a change to a field that alters the
// total stops the build here.
static_assert(sizeof(structDomainMove) == 180);

}  // namespace

// Looks only at the direct children of the domain node and passes over children without a record.
// A domain that is not in the tree counts as not holding the server.
bool ServerTreeView::serverUnderDomain(const std::string& domainName, const std::string& name) {
  ServerNode* domain = ServerTree::findTreeNode(m_model.tree().top(), domainName, kKindDomain);
  if (!domain) return false;
  return std::any_of(domain->children.begin(), domain->children.end(), [&](const auto& child) {
    return child->record && sameServerName(recordName(*child->record), name);
  });
}

// Queries the server's information first and touches the tree only afterwards. A server that does
// not answer is still added, without information and marked as not reachable. Returns null when
// the domain already holds a server of that name, so a caller that needs the node then has to look
// it up itself, as addOneServer does.
ServerNode* ServerTreeView::addServerNode(const std::string& domainName,
                                          const nodelink::structServerName& name) {
  const nodelink::structServerName request = name;
  // Asked while the window goes on painting; the tree may change meanwhile, so the domain is
  // looked up again afterwards.
  ServerInformation info{};
  // True on the first reply; false after the fifth failure or as soon as the stop event is set. A
  // stop ends only the query: the node is added below all the same.
  const bool ok = callKeepingUiAlive([&] {
    for (int attempt = 0; attempt < kAddServerAttempts; ++attempt) {
      DWORD count = 0, result = 0;
      if (IOCommand(protocol::CMD_GET_SERVER_INFO_EX, nullptr, 1, &count,
                    {&request, sizeof(request)}, {}, {}, {&info, sizeof(info)}, {}, &result, kFalse,
                    kFalse, kFalse))
        return true;
      // The wait on the stop event is also the pause between attempts, so closing down does not
      // have to sit out the 3 s. Without a valid event the attempts follow each other with no
      // pause, and the last failure is not followed by a wait.
      if (attempt + 1 < kAddServerAttempts && m_state.events.hStopEvent.valid() &&
          platform::waitOne(m_state.events.hStopEvent, kAddServerRetryMs) == platform::kWaitObject0)
        return false;
    }
    return false;
  });
  const std::string text = fixedText(name.szServerName, sizeof(name.szServerName));
  // Checked after the query and not before it, because a pushed event may have added the same
  // server while the query ran; a second node for it would appear otherwise.
  if (serverUnderDomain(domainName, text)) return nullptr;
  ServerNode* domain = ServerTree::findTreeNode(m_model.tree().top(), domainName, kKindDomain);
  // The domain may be new or may have gone during the query; either way it is created here so that
  // the server has a parent.
  if (!domain) domain = m_model.addDomain(domainName);
  const BYTE type = name.ServerType;
  // The flags are only ever switched on here: the first three say that a server of the type is in
  // the tree, the three under ok that one has answered. A server that fails its query therefore
  // never clears what another one has set.
  m_presence.hasWindows |= type == kServerTypeWindows;
  m_presence.hasSpx |= type == kServerTypeSpx;
  m_presence.hasTcp |= type == kServerTypeTcp;
  if (ok) {
    m_presence.windowsReachable |= type == kServerTypeWindows;
    m_presence.spxReachable |= type == kServerTypeSpx;
    m_presence.tcpReachable |= type == kServerTypeTcp;
  }
  // Null is passed for a failed query so that the zeroed info is not taken for real data.
  ServerNode* node = m_model.addServer(*domain, request, ok ? &info : nullptr, ok);
  requestFullRefresh();
  return node;
}

// Selects the node first and then tests the server, so the row is already shown while the request
// runs. A reply leads to a refresh of that server, a failure to the no-response message. A null
// node does nothing.
void ServerTreeView::showAndPingServer(ServerNode* node, const QString& name) {
  (void)name;
  if (!node) return;
  ClearSelection();
  selectNode(node);
  setFocus();
  SelectionChanged(node, true);
  if (!node->record) return;
  // The record and the name are copied out before the request, because the node pointer may no
  // longer be valid once it returns.
  const nodelink::structServerName request = node->record->ServerName;
  const std::string key(recordName(*node->record));
  DWORD result = 0;
  if (IOCommand(protocol::CMD_TEST_NS, nullptr, 1, nullptr, {&request, sizeof(request)}, {}, {},
                {}, {}, &result, kTrue, kFalse, kFalse)) {
    // The node may have gone while the request ran.
    if (ServerNode* current = m_model.tree().findServerByKey(serverKey(key), key))
      (void)refreshOneServer(*current, true);
    return;
  }
  (void)UserPrompts::current().messageBox(
      resFormat(kStrNoResponseFromServer, QString::fromStdString(key)), {}, BoxIcon::None,
      BoxButtons::Ok);
}

// Returns true once the information server has accepted the server, even if no node for it can be
// found afterwards. False covers a cancelled dialog, a refused request and a server that is
// already in the tree, which is selected and tested instead of being added.
bool ServerTreeView::addOneServer() {
  ServerNode* domain = firstSelectedNode();
  if (!domain || domain->kind() != kKindDomain) return false;
  // Only the name is used from here on: the dialogs and requests below let the tree change, and
  // the node pointer might not outlive them.
  const std::string domainName = domain->text;
  const nodelink::structServerName domainRecord = nameRecord(domainName);
  UserPrompts& prompts = UserPrompts::current();

  nodelink::structServerName server{};
  int type = 0;
  bool useAddress = false;
  QString address;
  IpxAddressBlock ipx;
  {
    // The browse list makes a connection of its own.
    CVGConnectSrvDlg dialog(BrowseRequest{}, networkPasswordPrompt(this), prompts,
                            this);
    if (dialog.exec() != QDialog::Accepted) return false;
    server = dialog.serverRecord();
    type = dialog.type();
    useAddress = dialog.useAddress();
    address = dialog.address();
    ipx = dialog.ipx();
  }
  // Kept apart from server, which may be replaced by the answer of an address test further down;
  // the messages need the name as it was typed.
  const std::string typed = fixedText(server.szServerName, sizeof(server.szServerName));
  ServerNode* top = m_model.tree().top();
  // The search starts at the top and not at the chosen domain, and runs once for each of the two
  // server kinds, since a lookup matches a single kind.
  ServerNode* existing = ServerTree::findTreeNode(top, typed, kKindServer);
  if (!existing) existing = ServerTree::findTreeNode(top, typed, kKindServer64);
  if (existing) {
    showAndPingServer(existing, QString::fromStdString(typed));
    return false;
  }

  DWORD result = 0;
  BOOL added = kFalse;
  // A type other than 0 is added by name alone; type 0 also needs a logon, which goes along as the
  // third block of CMD_ADD_SERVER_EX.
  if (type != 0) {
    if (useAddress) {
      nodelink::structServerName answer{};
      DWORD count = 0;
      BOOL tested = kFalse;
      // Type 1 sends the address as a TCP block, any other non-zero type as an IPX block. A failed
      // test is not reported here: the add request still follows with the typed name.
      if (type == 1) {
        const NwTcpAddressBlock block = tcpAddressBlock(address.toStdU16String());
        tested = IOCommand(protocol::CMD_TEST_NS_BY_TCP_NW, nullptr, 1, &count,
                           {&server, sizeof(server)}, {&block, sizeof(block)}, {},
                           {&answer, sizeof(answer)}, {}, &result, kTrue, kFalse, kFalse);
      } else {
        tested = IOCommand(protocol::CMD_TEST_NS_BY_IPX_NW, nullptr, 1, &count,
                           {&server, sizeof(server)}, {&ipx, sizeof(ipx)}, {},
                           {&answer, sizeof(answer)}, {}, &result, kTrue, kFalse, kFalse);
      }
      // The address may belong to another server than the one typed. The comparison ignores case,
      // so "FS1" answered by "fs1" passes silently, while "FS2" raises the question.
      if (tested && ::strncasecmp(answer.szServerName, server.szServerName, 52) != 0) {
        const QString found =
            QString::fromStdString(fixedText(answer.szServerName, sizeof(answer.szServerName)));
        const QString text = resFormatAll(
            kStrAddressMapped, {address, QString::fromStdString(typed), found, found});
        if (prompts.messageBox(text, {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
          return false;
        // The answer came from outside, so its terminator is set before the whole record, type
        // included, takes the place of the typed one.
        answer.szServerName[sizeof(answer.szServerName) - 1] = '\0';
        server = answer;
      }
    } else {
      // Only wakes the server: the add request says whether it answers.
      (void)IOCommand(protocol::CMD_TEST_NS, nullptr, 1, nullptr, {&server, sizeof(server)}, {},
                      {}, {}, {}, &result, kTrue, kFalse, kFalse);
    }
    added = IOCommand(protocol::CMD_ADD_SERVER, nullptr, 1, nullptr, {&server, sizeof(server)},
                      {&domainRecord, sizeof(domainRecord)}, {}, {}, {}, &result, kTrue, kFalse,
                      kFalse);
  } else {
    protocol::ServerLogonBlock logon{};
    {
      CVGConnectGUIDDlg dialog(0, prompts, this);
      dialog.setPrompt(resFormat(kStrAddNormalServerPrompt, QString::fromStdString(typed)));
      if (dialog.exec() != QDialog::Accepted) return false;
      logon = dialog.logonBlock();
    }
    added = IOCommand(protocol::CMD_ADD_SERVER_EX, nullptr, 1, nullptr, {&server, sizeof(server)},
                      {&domainRecord, sizeof(domainRecord)}, {&logon, sizeof(logon)}, {}, {},
                      &result, kTrue, kFalse, kFalse);
    std::memset(&logon, 0, sizeof(logon));
  }
  // Read again from the record, because the name may now be the one that answered at the address.
  const std::string name = fixedText(server.szServerName, sizeof(server.szServerName));
  if (!added) {
    // A result of 0 on failure means that no error code came back, so it is shown as not
    // responding.
    const AddServerFailure failure =
        addServerFailure(result == 0 ? kResultNotResponding : result, QString::fromStdString(name));
    (void)prompts.messageBox(failure.text, {}, failure.icon, BoxButtons::Ok);
    return false;
  }
  ServerNode* node = addServerNode(domainName, server);
  // Null means that a pushed event added the node while addServerNode was asking, so that node is
  // looked up and selected instead.
  if (!node) node = m_model.tree().findServerByKey(serverKey(name), name);
  if (node) {
    ClearSelection();
    selectNode(node);
    setFocus();
    SelectionChanged(node, true);
    if (m_state.events.hTaskRefreshEvent.valid()) (void)m_state.events.hTaskRefreshEvent.set();
  }
  return true;
}

// Only sends the move requests and leaves the nodes where they are. True when at least one
// confirmed server was moved or was in the target domain already.
bool ServerTreeView::moveServersToDomain() {
  const std::vector<ServerNode*> selected = selectedNodes();
  if (selected.empty()) return false;
  std::string target;
  {
    std::vector<std::string> domains;
    for (const auto& child : m_model.tree().top()->children)
      if (child->kind() == kKindDomain) domains.push_back(child->text);
    CVGSelectDomaintoMoveDlg dialog(domains, m_domainFilter, this);
    if (dialog.run() != QDialog::Accepted) return false;
    target = dialog.domainName();
  }
  // The servers by name: the questions and requests let pushed events change the tree meanwhile.
  struct Move {
    nodelink::structServerName server;
    std::string domain;
  };
  std::vector<Move> moves;
  // Rows that are not servers directly below a domain are passed over, so selecting a domain here
  // does not move its servers.
  for (ServerNode* node : selected) {
    const int kind = node->kind();
    if ((kind != kKindServer && kind != kKindServer64) || !node->record || !node->parent ||
        node->parent->kind() != kKindDomain)
      continue;
    moves.push_back({node->record->ServerName, node->parent->text});
  }
  UserPrompts& prompts = UserPrompts::current();
  ConfirmSeries confirm(prompts, selected.size() > 1, this);
  bool done = false;
  for (const Move& move : moves) {
    const QString name = QString::fromStdString(
        fixedText(move.server.szServerName, sizeof(move.server.szServerName)));
    const ConfirmAnswer answer =
        confirm.ask(resFormatAll(kStrMoveToDomainQuestion, {name, QString::fromStdString(target)}));
    // Cancel ends the series, but the moves already made stay; No skips just this server.
    if (answer == ConfirmAnswer::Cancel) break;
    if (answer == ConfirmAnswer::No) continue;
    // The server is where the user wants it, so it counts as done without a request.
    if (platform::equalsNoCase(move.domain, target)) {
      done = true;
      continue;
    }
    // Each name is cut to 51 bytes, and the zero fill supplies the terminator.
    structDomainMove pair{};
    std::memcpy(pair.from, move.domain.data(), std::min(move.domain.size(), sizeof(pair.from) - 1));
    std::memcpy(pair.to, target.data(), std::min(target.size(), sizeof(pair.to) - 1));
    DWORD result = 0;
    if (IOCommand(protocol::CMD_MOVE_SERVER, nullptr, 1, nullptr,
                  {&move.server, sizeof(move.server)}, {&pair, sizeof(pair)}, {}, {}, {}, &result,
                  kTrue, kFalse, kFalse)) {
      done = true;
    } else {
      // A failure is reported and the loop goes on with the next server.
      ShowCommandError(prompts, result == 0 ? kResultNotResponding : result,
                       kStrMoveToDomainFailed);
    }
  }
  return done;
}

}  // namespace vg::console

// The tree's commands on the selected nodes: deleting empty domains, deleting servers that no
// longer answer, uninstalling the product, trying a server again and restarting its service.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/channel/server_key.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/tree/confirm_series.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

constexpr UINT kStrDeleteDomainQuestion = 134;
constexpr UINT kStrUninstallQuestion = 3404;
constexpr UINT kStrOnlyEmptyDomains = 3418;
constexpr UINT kStrDeleteServerQuestion = 3453;
constexpr UINT kStrUninstallFailed = 3574;
constexpr UINT kStrUninstallWait = 3597;
constexpr UINT kStrOutbreakPolicyApplied = 3681;
constexpr DWORD kResultOutbreakPolicy = 0x20120121;

// The record starts as zeros and one byte is held back from the copy, so a name that is too long
// is cut and still terminated.
nodelink::structServerName domainRecord(const std::string& name) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(),
              std::min(name.size(), sizeof(record.szServerName) - 1));
  return record;
}

// A command can fail and leave its result at 0. Shown as it is, that would read as success, so 0
// becomes kResultNotResponding, while a code such as 5 passes unchanged.
DWORD failureCode(DWORD result) { return result == 0 ? kResultNotResponding : result; }

}  // namespace

// Turns the selection into pairs of server name and domain name, which stay usable when nodes are
// removed or rebuilt during an operation. The display order of selectedNodes is kept. The top,
// domains and servers without a record or not directly under a domain are left out.
std::vector<ServerTreeView::ServerRef> ServerTreeView::selectedServerRefs() const {
  std::vector<ServerRef> servers;
  for (const ServerNode* node : selectedNodes()) {
    const int kind = node->kind();
    if ((kind != kKindServer && kind != kKindServer64) || !node->record || !node->parent ||
        node->parent->kind() != kKindDomain)
      continue;
    servers.push_back({std::string(recordName(*node->record)), node->parent->text});
  }
  return servers;
}

// The way back from a ServerRef to a live node. A server that now sits under another domain gives
// null as well, so an operation does not go on with the old domain name in its request. The
// pointer is good only until the next dialog or request.
ServerNode* ServerTreeView::findRef(const ServerRef& ref) {
  ServerNode* node = m_model.tree().findServerByKey(serverKey(ref.name), ref.name);
  if (!node || !node->record || !node->parent || node->parent->text != ref.domain) return nullptr;
  return node;
}

// Asks the server for its information and returns the node to go on with, or null if the server
// did not answer or is no longer where ref says. Callers must drop the pointer they held before
// and use this one.
ServerNode* ServerTreeView::refreshServerInformation(const ServerRef& ref,
                                                     const nodelink::structServerName& server) {
  ServerInformation info{};
  DWORD count = 0, result = 0;
  const bool answered =
      IOCommand(protocol::CMD_GET_SERVER_INFO, nullptr, 1, &count, {&server, sizeof(server)}, {},
                {}, {&info, static_cast<DWORD>(kServerInformationV1Size)}, {}, &result, kTrue,
                kFalse, kFalse) != 0;
  // Looked up after the request, not before, since messages served meanwhile may have removed the
  // node.
  ServerNode* node = findRef(ref);
  if (!node) return nullptr;
  if (!answered) {
    // A silent server gets the stop sign and nothing more.
    node->record->bReachable = false;
    m_model.setServerImage(*node, kImageStopSign);
    return nullptr;
  }
  // Only the first kServerInformationV1Size bytes were asked for, so only these are overwritten;
  // whatever the record holds beyond them stays.
  std::memcpy(&node->record->info, &info, kServerInformationV1Size);
  return node;
}

// For each name: find the domain, make sure that it is empty, confirm, send the request and remove
// the node. True if at least one domain was deleted.
bool ServerTreeView::deleteDomains() {
  const std::vector<ServerNode*> selected = selectedNodes();
  // Counted over all selected rows, before those that are not domains are dropped. It decides how
  // a domain that still has servers is treated below.
  const bool several = selected.size() > 1;
  // By name: a pushed event or a question's event loop may remove nodes meanwhile.
  std::vector<std::string> names;
  for (const ServerNode* node : selected)
    if (node->kind() == kKindDomain && !node->text.empty()) names.push_back(node->text);
  UserPrompts& prompts = UserPrompts::current();
  ConfirmSeries confirm(prompts, several, this);
  bool done = false;
  for (const std::string& name : names) {
    // Looked up anew in every round, as the question and the request of the round before may have
    // let the tree change.
    ServerNode* domain = ServerTree::findTreeNode(m_model.tree().top(), name, kKindDomain);
    if (!domain) continue;
    const nodelink::structServerName record = domainRecord(name);
    // Children in the tree settle the matter without a request. Only a domain that looks empty
    // here is checked with the information server, which may know of servers that the tree does
    // not show.
    bool empty = domain->children.empty();
    if (empty) {
      DWORD count = 0, result = 0;
      // A failed question counts as empty.
      if (IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count, {&record, sizeof(record)},
                    {}, {}, {}, {}, &result, kTrue, kFalse, kFalse) &&
          count > 0)
        empty = false;
    }
    if (!empty) {
      // In a multiple selection a domain with servers is passed over silently. With a single row
      // the user is told why nothing happens; there is at most one name then, so `done` is still
      // false at the return.
      if (several) continue;
      (void)prompts.messageBox(resString(kStrOnlyEmptyDomains), {}, BoxIcon::None,
                               BoxButtons::Ok);
      return done;
    }
    const ConfirmAnswer answer =
        confirm.ask(resFormat(kStrDeleteDomainQuestion, QString::fromStdString(name)));
    if (answer == ConfirmAnswer::Cancel) break;
    if (answer == ConfirmAnswer::No) continue;
    DWORD result = 0;
    if (!IOCommand(protocol::CMD_DELETE_DOMAIN, nullptr, 0, nullptr, {&record, sizeof(record)}, {},
                   {}, {}, {}, &result, kTrue, kFalse, kFalse)) {
      ShowCommandError(prompts, failureCode(result));
      continue;
    }
    done = true;
    // The pushed delete event may have removed the domain while the request ran, so it is searched
    // for again instead of using `domain`.
    if (ServerNode* gone = ServerTree::findTreeNode(m_model.tree().top(), name, kKindDomain))
      m_model.removeNode(*gone);
  }
  return done;
}

// Offers only servers that do not answer. Each one is asked for its information first, and an
// answer takes it out of the operation. True if at least one was deleted.
bool ServerTreeView::deleteServers() {
  const bool several = selectedNodes().size() > 1;
  UserPrompts& prompts = UserPrompts::current();
  ConfirmSeries confirm(prompts, several, this);
  bool done = false;
  for (const ServerRef& ref : selectedServerRefs()) {
    ServerNode* node = findRef(ref);
    if (!node) continue;
    const nodelink::structServerName server = node->record->ServerName;
    ServerInformation info{};
    DWORD count = 0, result = 0;
    if (IOCommand(protocol::CMD_GET_SERVER_INFO_EX, nullptr, 1, &count, {&server, sizeof(server)},
                  {}, {}, {&info, sizeof(info)}, {}, &result, kTrue, kFalse, kFalse)) {
      // It answers: kept, and shown as reachable again; nothing asked.
      if (ServerNode* current = findRef(ref)) {
        // The answer is not wasted: it brings the record, the reachable flag and the image up to
        // date, on a node looked up after the request.
        current->record->info = info;
        current->record->bReachable = true;
        m_model.setServerImage(*current, serverImage(true, *current->record));
      }
      continue;
    }
    const ConfirmAnswer answer =
        confirm.ask(resFormat(kStrDeleteServerQuestion, QString::fromStdString(ref.name)));
    // Cancel leaves the loop instead of the method, so servers deleted before it still count in
    // the result.
    if (answer == ConfirmAnswer::Cancel) break;
    if (answer == ConfirmAnswer::No) continue;
    const nodelink::structServerName domain = domainRecord(ref.domain);
    if (!IOCommand(protocol::CMD_DELETE_SERVER, nullptr, 1, nullptr, {&server, sizeof(server)},
                   {&domain, sizeof(domain)}, {}, {}, {}, &result, kTrue, kFalse, kFalse)) {
      ShowCommandError(prompts, failureCode(result));
      continue;
    }
    done = true;
    if (ServerNode* gone = findRef(ref)) m_model.removeNode(*gone);
  }
  return done;
}

// The counterpart of deleteServers: here the server has to answer, because
// refreshServerInformation returns null for a silent one and the loop moves on.
bool ServerTreeView::uninstallServers() {
  const bool several = selectedNodes().size() > 1;
  UserPrompts& prompts = UserPrompts::current();
  ConfirmSeries confirm(prompts, several, this);
  bool done = false;
  for (const ServerRef& ref : selectedServerRefs()) {
    ServerNode* node = findRef(ref);
    if (!node) continue;
    const nodelink::structServerName server = node->record->ServerName;
    // Taken before the refresh, while the node is known to exist; the question below uses this
    // copy.
    const QString text = QString::fromStdString(node->text);
    node = refreshServerInformation(ref, server);
    if (!node) continue;
    const ConfirmAnswer answer = confirm.ask(resFormat(kStrUninstallQuestion, text));
    if (answer == ConfirmAnswer::Cancel) break;
    if (answer == ConfirmAnswer::No) continue;
    const nodelink::structServerName domain = domainRecord(ref.domain);
    // The wait text must outlive the request, which is given a bare pointer to its characters.
    const std::u16string wait =
        resFormat(kStrUninstallWait, QString::fromStdString(ref.name)).toStdU16String();
    DWORD result = 0;
    if (!IOCommand(protocol::CMD_UNINSTALL_SERVER, nullptr, 1, nullptr, {&server, sizeof(server)},
                   {&domain, sizeof(domain)}, {}, {}, {}, &result, kTrue, kTrue, kFalse,
                   wait.c_str())) {
      // This refusal gets its own text; every other failure goes to the general message with its
      // code.
      if (result == kResultOutbreakPolicy)
        (void)prompts.messageBox(resString(kStrOutbreakPolicyApplied), {}, BoxIcon::Error,
                                 BoxButtons::Ok);
      else
        ShowCommandError(prompts, failureCode(result), kStrUninstallFailed);
      continue;
    }
    done = true;
    if (ServerNode* gone = findRef(ref)) {
      // Read before the removal, since `gone` must not be touched afterwards.
      ServerNode* parent = gone->parent;
      m_model.removeNode(*gone);
      if (parent && parent->children.empty()) m_presence.windowsReachable = false;
    }
  }
  return done;
}

// Works on the first selected node alone: the rest of a multiple selection is cleared, so that
// what is shown as selected is the server acted upon. On success the server's information is
// fetched again.
void ServerTreeView::restartServer() {
  ServerNode* node = firstSelectedNode();
  if (!node) return;
  ClearSelection();
  selectNode(node);
  setFocus();
  SelectionChanged(node, true);
  // The top and the domains have no record. For them the method ends here, with the selection
  // already reduced to that node.
  if (!node->record) return;
  // Name and record are copied because the node may be replaced while the request runs; the lookup
  // after it uses the copy.
  const nodelink::structServerName server = node->record->ServerName;
  const std::string name(recordName(*node->record));
  DWORD result = 0;
  if (!IOCommand(protocol::CMD_PING_WATCHDOG, nullptr, 1, nullptr, {&server, sizeof(server)}, {},
                 {}, {}, {}, &result, kTrue, kFalse, kFalse)) {
    ShowCommandError(UserPrompts::current(), failureCode(result));
    return;
  }
  if (ServerNode* current = m_model.tree().findServerByKey(serverKey(name), name)) {
    (void)refreshOneServer(*current, true);
    if (current->parent) (void)ServerTree::updateDomainImage(*current->parent);
    m_model.nodeChanged(*current);
  }
}

}  // namespace vg::console

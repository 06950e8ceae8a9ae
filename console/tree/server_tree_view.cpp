// The server tree view: selection, keys, menus, columns and the tree's messages.
#include "console/tree/server_tree_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cstring>
#include <utility>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/devices/device_dialogs.h"
#include "console/frame/busy_count.h"
#include "console/logon/relogon.h"
#include "console/messages/user_prompts.h"
#include "console/lists/header_settings.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/text/console_trace.h"
#include "console/messages/command_errors.h"
#include "console/tree/debug_manager_dialog.h"
#include "console/tree/domain_dialogs.h"
#include "console/tasks/mail_dialogs.h"
#include "console/tree/find_dialog.h"
#include "console/tree/remote_operation.h"
#include "console/tree/tree_refresher.h"
#include "console/tree/tree_settings.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

constexpr int kTreeColumnWidth = 150;
constexpr int kStatusColumnWidth = 40;
// Room for the tree column and the eleven status columns: 1 + 11 = 12.
constexpr int kMaxWidthEntries = 12;
constexpr int kHeaderMenuHeight = 17;
constexpr int kConnectTimeOutMs = 180000;
constexpr UINT kStrDomainNotFound = 3406;
constexpr UINT kStrServerNotFound = 3407;
constexpr UINT kStrDomainFiltered = 3467;
constexpr UINT kStrServerFiltered = 3468;

// Menu 137: the column commands in bit order.
constexpr UINT kColumnCommands[] = {32890, 32891, 32892, 32893, 32894, 32834,
                                    32835, 32858, 32855, 32857, 32856};

// The path of rows from the top, for ordering nodes as they are displayed.
std::vector<int> pathOf(const ServerNode* node) {
  // Vectors compare entry by entry, and a prefix sorts before the longer path, so a parent comes
  // before its children. Below the top, the second server of the first domain ends in 0, 1 and so
  // sorts before the second domain, which ends in 1.
  std::vector<int> path;
  for (; node; node = node->parent) path.push_back(node->row());
  std::reverse(path.begin(), path.end());
  return path;
}

// Null when the payload is too short for a whole record at that offset, so callers test the
// pointer instead of the size. The pointer leads into the payload and must not be kept beyond it.
const nodelink::structServerName* nameRecordAt(std::span<const std::byte> payload,
                                               std::size_t offset) {
  if (payload.size() < offset + sizeof(nodelink::structServerName)) return nullptr;
  return reinterpret_cast<const nodelink::structServerName*>(payload.data() + offset);
}

// Stops at the width if there is no zero byte, so a completely filled name field is read without
// running into the next one.
std::string fixedName(const char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return std::string(field, length);
}

}  // namespace

// The model is set before loadSettings, which sets column widths. The endpoint is registered last,
// so a message finds the view with its settings loaded, and only then is it published in m_state
// for others to send to.
ServerTreeView::ServerTreeView(ConsoleState& state, MessageBus& bus, Endpoint frame,
                               std::function<void(UINT)> command,
                               std::function<bool(UINT)> enabled, QWidget* parent)
    : QTreeView(parent),
      m_state(state),
      m_bus(bus),
      m_frame(frame),
      m_command(std::move(command)),
      m_enabled(std::move(enabled)) {
  setObjectName(QStringLiteral("VGTreeView"));
  setModel(&m_model);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformRowHeights(true);
  setRootIsDecorated(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  connect(this, &QWidget::customContextMenuRequested, this, &ServerTreeView::showContextMenu);
  connect(header(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { showHeaderMenu(position); });
  loadSettings();
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  m_state.receivers.treeView = m_endpoint;
}

ServerTreeView::~ServerTreeView() {
  // The refresher was given pointers to this view and the bus, so it goes while both are still
  // whole. The endpoint is then taken out of m_state before it is unregistered, so that no sender
  // picks up a dead one.
  m_remote.reset();
  m_refresher.reset();
  m_state.receivers.treeView = kNoEndpoint;
  m_bus.unregisterWindow(m_endpoint);
}

// A second call does nothing, so there is at most one refresher for each view.
void ServerTreeView::startRefreshThread() {
  if (m_refresher) return;
  m_refresher = std::make_unique<TreeRefresher>(m_state, m_bus, this, m_frame);
  m_refresher->start();
}

void ServerTreeView::loadSettings() {
  m_domainNamesAsTyped = getProfileInt(kUiSection, "DomainDistinguishName", 0) != 0;
  TracePrintf("iDomainDistinguishName=[%d]", m_domainNamesAsTyped ? 1 : 0);
  // The shown columns come first: they decide columnCount, over which the widths are handed out
  // below.
  m_model.setShownColumns(
      parseShownColumns(getProfileString(kAdminServerSection, kServerHeaderDisplay)));
  std::vector<int> widths;
  LoadHeaderWidthList(kAdminServerSection, kServerHeaderWidthList, kMaxWidthEntries, false,
                      kStatusColumnWidth, widths);
  m_remoteSetupTimeOutMs =
      remoteSetupTimeOutMs(getProfileInt(kAdminServerSection, "RemoteSetupTimeOut", 0));
  for (int column = 0; column < m_model.columnCount(); ++column) {
    // Columns beyond the list that was read get defaults. With three widths for five columns,
    // columns 3 and 4 become 40 wide; with an empty list column 0 becomes 150 and the others 40.
    const int width = column < static_cast<int>(widths.size())
                          ? widths[column]
                          : (column == 0 ? kTreeColumnWidth : kStatusColumnWidth);
    setColumnWidth(column, width);
  }
  m_domainFilter = loadDomainFilter();
  m_lastClientName = getProfileString(kAdminServerSection, "LastClientName");
  // The default 3 is the same value that SelectionChanged stores when nothing is selected.
  m_lastSelectedType = getProfileInt(kAdminServerSection, "LastSelectedType", 3);
}

// Saves what loadSettings reads back. The widths are those of the columns shown now, in their
// order, so they belong to the column setting written together with them; changing one without the
// other would shift widths to the wrong columns.
void ServerTreeView::saveSettings() {
  std::vector<int> widths;
  for (int column = 0; column < m_model.columnCount(); ++column)
    widths.push_back(columnWidth(column));
  const std::vector<platform::ini::Entry> entries = {
      {kServerHeaderWidthList, formatHeaderWidthList(widths)},
      {"LastClientName", m_lastClientName},
      {"LastSelectedType", std::to_string(m_lastSelectedType)},
      {kServerHeaderDisplay, formatShownColumns(m_model.shownColumns())}};
  (void)writeProfileKeys(kAdminServerSection, entries);
}

// Null stands for the first selected node, here and in the methods below that take a node.
int ServerTreeView::GetItemKind(const ServerNode* node) const {
  if (!node) node = firstSelectedNode();
  return node ? node->kind() : kKindNone;
}

bool ServerTreeView::IsNodeUnavailable(const ServerNode* node) const {
  if (!node) node = firstSelectedNode();
  // With nothing selected the answer is unavailable, which keeps callers from acting on no node.
  if (!node) return true;
  return ServerTree::isNodeUnavailable(node);
}

// Returns the selection from top to bottom as displayed, whatever order the rows were picked in.
// The pointers hold only until the tree changes, so operations with dialogs or requests turn them
// into names first.
std::vector<ServerNode*> ServerTreeView::selectedNodes() const {
  std::vector<ServerNode*> nodes;
  if (!selectionModel()) return nodes;
  for (const QModelIndex& index : selectionModel()->selectedRows(0))
    if (ServerNode* node = ServerTreeModel::nodeOf(index)) nodes.push_back(node);
  std::vector<std::pair<std::vector<int>, ServerNode*>> ordered;
  // Each path is worked out once and sorted together with its node, instead of walking up the tree
  // again in every comparison.
  for (ServerNode* node : nodes) ordered.emplace_back(pathOf(node), node);
  std::sort(ordered.begin(), ordered.end());
  nodes.clear();
  for (auto& entry : ordered) nodes.push_back(entry.second);
  return nodes;
}

ServerNode* ServerTreeView::firstSelectedNode() const {
  const auto nodes = selectedNodes();
  return nodes.empty() ? nullptr : nodes.front();
}

int ServerTreeView::CollectSelectedServers(std::vector<nodelink::structServerName>& out) const {
  SelectionFlags flags;
  const auto nodes = selectedNodes();
  return collectSelectedServers(nodes, out, flags);
}

// Records the node as current, remembers its text and kind for saveSettings, and returns the kind,
// or 3 without a node. The frame is told to refresh its view only if the node differs from the
// last one or force is set.
int ServerTreeView::SelectionChanged(ServerNode* node, bool force) {
  if (!node) node = firstSelectedNode();
  // Compared before m_current is overwritten; the other way round the two would always be equal.
  if (force || node != m_current)
    (void)m_bus.post(m_frame, Message(WM_REFRESH_VIEW, 0, 0));
  m_current = node;
  if (node) {
    m_lastClientName = node->text;
    m_lastSelectedType = node->kind();
    return m_lastSelectedType;
  }
  m_lastClientName.clear();
  m_lastSelectedType = 3;
  return 3;
}

void ServerTreeView::ClearSelection() {
  if (selectionModel()) selectionModel()->clearSelection();
}

// Adds the node to the selection without clearing it, so callers that want it alone call
// ClearSelection first. It does not report the change either: that is left to SelectionChanged.
void ServerTreeView::selectNode(ServerNode* node) {
  if (!node) return;
  const QModelIndex index = m_model.indexOf(node);
  // All ancestors are opened first, because a row inside a closed branch has no place on the
  // screen to scroll to.
  for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
    expand(parent);
  selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // NoUpdate moves the keyboard position to the row without touching the selection just made.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  scrollTo(index);
}

void ServerTreeView::toggleColumn(DWORD bit) {
  if (bit == 0) return;
  // Read before the model changes its columns and put back afterwards, so that the tree column
  // keeps the width the user gave it.
  const int treeWidth = columnWidth(0);
  const bool shown = (m_model.shownColumnMask() & bit) != 0;
  m_model.toggleColumn(bit);
  if (!shown) setColumnWidth(m_model.columnCount() - 1, kStatusColumnWidth);
  setColumnWidth(0, treeWidth);
  viewport()->update();
}

// Moves m_current to the next or previous selected node in display order and wraps at the ends:
// with A, B and C selected and C current, next gives A. The selection itself stays as it is.
// Returns 1 after a step and 0 if nothing is selected.
LRESULT ServerTreeView::stepSelection(bool next) {
  const auto nodes = selectedNodes();
  if (!m_current) {
    if (nodes.empty()) return 0;
    // Without a current node the step starts from the first selected one and still goes on: with
    // A, B and C, next gives B, and previous wraps to C.
    m_current = nodes.front();
  }
  if (nodes.empty()) return 0;
  // Positions are compared, not pointers, so the step also works when the current node is not
  // among the selected ones; its nearest selected neighbour is taken.
  const auto current = pathOf(m_current);
  ServerNode* chosen = nullptr;
  if (next) {
    for (ServerNode* node : nodes)
      if (pathOf(node) > current) {
        chosen = node;
        break;
      }
    if (!chosen) chosen = nodes.front();
  } else {
    // Walked backwards, so the first smaller path found is the closest one above.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
      if (pathOf(*it) < current) {
        chosen = *it;
        break;
      }
    if (!chosen) chosen = nodes.back();
  }
  m_current = chosen;
  setFocus();
  return 1;
}

// The single entry for messages from the bus. Node pointers travel as integers in wParam or
// lParam, and only the tree's owner can tell whether they still mean something, which is why
// contains is used before a node is changed.
LRESULT ServerTreeView::handle(const Message& message) {
  switch (message.id()) {
    case WM_TREE_TOGGLE_COLUMN:
      toggleColumn(static_cast<DWORD>(message.wParam()));
      return 0;
    case WM_TREE_STEP_SELECTION:
      return stepSelection(message.wParam() == 1);
    case WM_CONSOLE_NOTICE:
      runTreeCommand(message.wParam(), message);
      return 0;
    case WM_SET_NODE_IMAGE:
      setNodeImage(reinterpret_cast<ServerNode*>(message.wParam()),
                   static_cast<int>(message.lParam()));
      return 0;
    case WM_EVENT_BACK: {
      bool refresh = false;
      {
        BusyScope busy;
        refresh = handleServerEvent(message.wParam(), message.data());
      }
      // A refresh the event's work asked for is this one: left set, the next tree command would
      // ask for a second.
      refresh = std::exchange(m_refreshAfterCommand, false) || refresh;
      // Asked once the event's own work has ended, so the refresh is not dropped for it.
      if (refresh && m_state.events.hTreeRefreshEvent.valid())
        (void)m_state.events.hTreeRefreshEvent.set();
      return 0;
    }
    // Lets a sender walk the tree without knowing its classes: 0 gives the first node under the
    // top, 1 the first child, 2 the next sibling, and a result of 0 ends the walk. The pointers
    // returned remain the tree's property.
    case WM_TREE_QUERY: {
      auto* node = reinterpret_cast<ServerNode*>(message.lParam());
      switch (message.wParam()) {
        case 0:
          return m_model.tree().top()->children.empty()
                     ? 0
                     : reinterpret_cast<LRESULT>(m_model.tree().top()->children.front().get());
        case 1:
          return node && !node->children.empty()
                     ? reinterpret_cast<LRESULT>(node->children.front().get())
                     : 0;
        case 2: {
          if (!node || !node->parent) return 0;
          // In a parent with three children, the node in row 2 gives row 3, which is not below 3,
          // so the last sibling answers 0.
          const int row = node->row() + 1;
          return row < static_cast<int>(node->parent->children.size())
                     ? reinterpret_cast<LRESULT>(node->parent->children[row].get())
                     : 0;
        }
        case 3:
          return node && !node->children.empty() ? 1 : 0;
        case 4:
          if (node) QApplication::clipboard()->setText(QString::fromStdString(node->text));
          return 0;
        case 11:
          return node ? reinterpret_cast<LRESULT>(node->record) : 0;
        default:
          return 0;
      }
    }
    default:
      return 0;
  }
}

// Compares addresses and never reads through `node`, so a pointer to a node that no longer exists
// may be passed in. Null gives false.
bool ServerTreeView::contains(const ServerNode* node) {
  bool found = false;
  m_model.tree().forEach([&](ServerNode& candidate) { found = found || &candidate == node; });
  return found;
}

void ServerTreeView::setNodeImage(ServerNode* node, int image) {
  // The pointer comes from a message and may be out of date by now, so it is checked before use.
  // The top is refused because it is not a server.
  if (!contains(node) || node == m_model.tree().top()) return;
  m_model.setServerImage(*node, image);
}

// Asks one server for its full information and updates record, reachable flag and image. The
// result tells whether it answered, even if the node has gone meanwhile. Pushed events pass false
// for failureClearsReachable and keep the old flag; a refresh or restart by command passes true.
bool ServerTreeView::refreshOneServer(ServerNode& node, bool failureClearsReachable) {
  if (!node.record) return false;
  // Request and name are copied before the command, and `node` is not read after it, since the
  // reference may be dead by then.
  const nodelink::structServerName request = node.record->ServerName;
  const std::string name(recordName(*node.record));
  ServerInformation info{};
  DWORD count = 0, result = 0;
  const bool ok = IOCommand(protocol::CMD_GET_SERVER_INFO_EX, nullptr, 1, &count,
                            {&request, sizeof(request)}, {}, {}, {&info, sizeof(info)}, {},
                            &result, kFalse, kFalse, kFalse) != 0;
  if (m_refresher) m_refresher->clearLastVirusNotice();
  // The window went on serving messages while the request ran: a refresh or a pushed event may
  // have replaced or removed the node meanwhile, so it is looked up again.
  ServerNode* current = m_model.tree().findServerByKey(serverKey(name), name);
  if (!current || !current->record) return ok;
  structServerNodeInfo& record = *current->record;
  if (ok) {
    record.info = info;
    record.bReachable = true;
    const BYTE type = record.ServerName.ServerType;
    // The presence flags are only raised here. A server that fails does not lower them, as others
    // of its type may still be reachable.
    m_presence.windowsReachable |= type == kServerTypeWindows;
    m_presence.spxReachable |= type == kServerTypeSpx;
    m_presence.tcpReachable |= type == kServerTypeTcp;
  } else if (failureClearsReachable) {
    // Cleared, so the status columns no longer show what the server answered before.
    record.bReachable = false;
  }
  // The image is chosen by this answer and not by bReachable, so a failed request shows even when
  // the flag was left standing.
  m_model.setServerImage(*current, serverImage(ok, record));
  return ok;
}

// Searches the tree for a typed domain or server name and selects the hit. Otherwise the message
// tells a name hidden by a filter from one that is unknown.
void ServerTreeView::findNode(bool domain) {
  // Declared outside the block so that the text outlives the dialog, which is destroyed before the
  // search begins.
  QString typed;
  {
    CVGFindDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    typed = dialog.name();
  }
  const std::string name = typed.toStdString();
  ServerTree& tree = m_model.tree();
  ServerNode* found = domain ? ServerTree::findTreeNode(tree.top(), name, kKindDomain)
                             : tree.findServer(name);
  if (found) {
    ClearSelection();
    selectNode(found);
    SelectionChanged(found, true);
    return;
  }
  const auto& hidden = domain ? m_domainFilter : m_hiddenServers;
  // Nodes that a filter keeps out of the tree cannot be found above, so the lists are consulted
  // after a miss, only to choose the text. The comparison is exact, letter case included.
  const bool filtered = std::find(hidden.begin(), hidden.end(), name) != hidden.end();
  const UINT text = domain ? (filtered ? kStrDomainFiltered : kStrDomainNotFound)
                           : (filtered ? kStrServerFiltered : kStrServerNotFound);
  (void)UserPrompts::current().messageBox(resFormat(text, typed), {}, BoxIcon::Information,
                                          BoxButtons::Ok);
}

void ServerTreeView::runTreeCommand(WPARAM code, const Message& message) {
  {
    // A user operation: the tree refresh and the views' reloads wait for its end.
    BusyScope busy;
    runTreeCommandBody(code, message);
  }
  // Takes the request left by requestFullRefresh and clears it in the same step, so one command
  // leads to one refresh. It stands after the busy block because the refresh waits for the end of
  // that block.
  if (std::exchange(m_refreshAfterCommand, false) && m_state.events.hTreeRefreshEvent.valid())
    (void)m_state.events.hTreeRefreshEvent.set();
  // Emitted for every code, including those the switch does not handle, and whatever the outcome
  // of the command.
  emit treeCommandRun(static_cast<int>(code));
}

void ServerTreeView::runTreeCommandBody(WPARAM code, const Message& message) {
  switch (code) {
    case kTreeFindDomain:
    case kTreeFindServer:
      findNode(code == kTreeFindDomain);
      break;
    case kTreeReconnect:
      // The same event is pulsed at the end of offerServer, after the state has been switched to
      // another server.
      if (m_state.events.hServerSwitchEvent.valid()) (void)m_state.events.hServerSwitchEvent.pulse();
      break;
    case kTreeClear:
      // Reset before the nodes are destroyed, or m_current would be left pointing at one of them.
      m_current = nullptr;
      m_model.clearTree();
      break;
    case kTreeSelectNode: {
      // A node named by another thread may have gone with a pushed event meanwhile.
      auto* node = reinterpret_cast<ServerNode*>(message.lParam());
      if (!contains(node)) node = nullptr;
      // The top is opened in any case, even if the named node has gone and nothing gets selected.
      expand(m_model.indexOf(m_model.tree().top()));
      if (node) selectNode(node);
      break;
    }
    case kTreeAfterRefresh: {
      auto* node = reinterpret_cast<ServerNode*>(message.lParam());
      if (!contains(node)) node = nullptr;
      // A domain's image depends on its servers, so the domains are brought up to date now that
      // the refresh has settled them.
      m_model.updateDomainImages();
      ClearSelection();
      // If the node to return to did not survive the refresh, the top takes its place, so there is
      // always a selection. SelectionChanged is forced because a rebuilt tree needs its view
      // refreshed even for the same node.
      selectNode(node ? node : m_model.tree().top());
      SelectionChanged(node ? node : m_model.tree().top(), true);
      setFocus();
      break;
    }
    case kTreeRefreshOneServer: {
      // A payload too short for a name record, or a name not in the tree, ends the command without
      // a message.
      if (const auto* name = nameRecordAt(message.data(), 0))
        if (ServerNode* node = m_model.tree().findServer(fixedName(name->szServerName, 52)))
          (void)refreshOneServer(*node, true);
      break;
    }
    case kNoticeServerAvailable:
      // Copied into a local only after the size check: a shorter payload is ignored, and
      // offerServer gets a record that does not depend on the message.
      if (message.data().size() >= sizeof(nodelink::structAgentAvailable)) {
        nodelink::structAgentAvailable available;
        std::memcpy(&available, message.data().data(), sizeof(available));
        offerServer(available);
      }
      break;
    case kTreeDebugInfo:
      showDebugLogDialog();
      break;
    case kTreeAddDomain:
      // The methods that change the tree's structure return true if something was done, and only
      // then is the tree read again.
      if (addDomain()) requestFullRefresh();
      break;
    case kTreeRenameDomain:
      (void)renameDomain();
      break;
    case kTreeAddServer:
      (void)addOneServer();
      break;
    case kTreeDeleteDomains:
      (void)deleteDomains();
      break;
    case kTreeDeleteServers:
      (void)deleteServers();
      break;
    case kTreeUninstallServers:
      (void)uninstallServers();
      break;
    case kTreeRetryServer:
      showAndPingServer(firstSelectedNode(), {});
      break;
    case kTreeRestartServer:
      restartServer();
      break;
    case kTreeInstallServers:
    case kTreeUpgradeServers:
    case kTreeInstallOtherOsIpx:
    case kTreeInstallOtherOsIp:
      (void)runRemoteInstall(static_cast<int>(code));
      break;
    case kTreeMoveInformationServer:
      (void)moveInformationServer();
      break;
    case kTreeRemoteOperationDone:
      completeRemoteOperation();
      break;
    case kTreeBackupData:
      (void)backupISData();
      break;
    case kTreeRestoreData:
      (void)restoreISData();
      // Asked for whatever restoreISData returned, unlike the commands around it.
      requestFullRefresh();
      break;
    case kTreeMoveToDomain:
      if (moveServersToDomain()) requestFullRefresh();
      break;
    case kTreeDeviceList: {
      // One scan server: its device list.
      std::vector<nodelink::structServerName> servers;
      // With no server or more than one in the selection there is no single device list to show,
      // so nothing opens.
      if (CollectSelectedServers(servers) != 1) break;
      CFilerListDlg dialog(servers.front(), UserPrompts::current(), this);
      dialog.exec();
      break;
    }
    case kTreeMoveToOtherIS:
      if (moveServersToOtherIS()) requestFullRefresh();
      break;
    case kTreeDomainFilter:
      editDomainFilter();
      break;
    case kTreeSubmitFile: {
      // The file is picked on the selected server's disk.
      const ServerNode* node = firstSelectedNode();
      if (node != nullptr && node->record != nullptr &&
          (node->kind() == kKindServer || node->kind() == kKindServer64))
        SubmitSuspiciousFile(node->record->ServerName, {}, this);
      break;
    }
    case kTreeSelectInformationServer:
      ClearSelection();
      selectNode(m_model.tree().top());
      SelectionChanged(m_model.tree().top(), true);
      break;
    default:
      // The other commands' dialogs and operations are not in the console yet; the main window
      // keeps their menu items greyed (console/frame/frame_commands.cpp).
      break;
  }
}

namespace {

constexpr UINT kStrDomainNameUsed = 3463;
constexpr UINT kStrCreateDomainFailed = 3572;
constexpr UINT kStrRenameDomainFailed = 3573;

// The two names of a rename or a move, zero-filled.
struct structDomainNamePair {
  // First the old or source name, then the new or target one; handleServerEvent reads pairs from
  // pushed events in the same order.
  char first[52];
  char second[52];
  BYTE reserved[76];
};
// The struct is sent as raw bytes, so its size must not drift: 52 + 52 + 76 = 180, with no padding
// between byte arrays.
static_assert(sizeof(structDomainNamePair) == 180);

// Does not clear the field first, so it relies on a zero-filled record for the terminator. Up to
// 51 bytes are copied and the last one stays zero.
void putName(char (&field)[52], const std::string& name) {
  std::memcpy(field, name.data(), std::min(name.size(), sizeof(field) - 1));
}

}  // namespace

// Only raises a flag. The event that starts the refresh is set later by runTreeCommand or by the
// event branch of handle, after their busy block has ended; setting it here would be too early.
void ServerTreeView::requestFullRefresh() {
  m_refreshAfterCommand = true;
}

bool ServerTreeView::addDomain() {
  ServerNode* top = m_model.tree().top();
  // A domain can only be added under the information server, so the top has to be the first
  // selected node.
  if (firstSelectedNode() != top) return false;
  UserPrompts& prompts = UserPrompts::current();
  CNewDomainDlg dialog(top, true, m_domainNamesAsTyped, prompts, this);
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::string name =
      adjustDomainName(dialog.domainName(), m_domainNamesAsTyped).toStdString();
  return createDomain(name, dialog.chosen());
}

// Creates the domain on the information server, adds it to the tree and then moves the chosen
// servers into it. The result is true as soon as the domain exists; a server that fails to move
// does not change that.
bool ServerTreeView::createDomain(const std::string& name,
                                  const std::vector<std::pair<std::string, BYTE>>& chosen) {
  ServerNode* top = m_model.tree().top();
  UserPrompts& prompts = UserPrompts::current();
  // Checked locally first, so a name already in the tree costs no request.
  if (ServerTree::findTreeNode(top, name, kKindDomain)) {
    (void)prompts.messageBox(resFormat(kStrDomainNameUsed, QString::fromStdString(name)), {},
                             BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  nodelink::structServerName domain{};
  putName(domain.szServerName, name);
  DWORD result = 0;
  if (!IOCommand(protocol::CMD_CREATE_DOMAIN, nullptr, 0, nullptr,
                 {&domain, static_cast<DWORD>(sizeof(domain))}, {}, {}, {}, {}, &result, kTrue,
                 kFalse, kFalse)) {
    ShowCommandError(prompts, result == 0 ? kResultNotResponding : result,
                     kStrCreateDomainFailed);
    return false;
  }
  (void)m_model.addDomain(name);
  for (const auto& server : chosen) {
    // The search goes by exact kind, and a server may be of either, so the second is tried when
    // the first finds nothing.
    ServerNode* node = ServerTree::findTreeNode(top, server.first, kKindServer);
    if (!node) node = ServerTree::findTreeNode(top, server.first, kKindServer64);
    if (!node || !node->record || !node->parent) continue;
    structDomainNamePair pair{};
    // The source domain is read from the tree at this moment and not from the dialog's list, since
    // earlier moves may have changed it.
    putName(pair.first, node->parent->text);
    putName(pair.second, name);
    // A copy, as the node's own record may move or vanish while the request runs.
    const nodelink::structServerName serverRecord = node->record->ServerName;
    // The moves show through the pushed events and the full refresh.
    (void)IOCommand(protocol::CMD_MOVE_SERVER, nullptr, 1, nullptr,
                    {&serverRecord, static_cast<DWORD>(sizeof(serverRecord))},
                    {&pair, static_cast<DWORD>(sizeof(pair))}, {}, {}, {}, &result, kTrue, kFalse,
                    kFalse);
  }
  return true;
}

// Renames the first selected node if it is a domain. The request goes out first, and the tree is
// changed only after it succeeds, so a refusal leaves the old name on display.
bool ServerTreeView::renameDomain() {
  ServerNode* node = firstSelectedNode();
  if (!node || node->kind() != kKindDomain) return false;
  UserPrompts& prompts = UserPrompts::current();
  CRenameDomainDlg dialog(QString::fromStdString(node->text), m_domainNamesAsTyped, prompts, this);
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::string name = adjustDomainName(dialog.newName(), m_domainNamesAsTyped).toStdString();
  // Any domain of that name, this one included: a change of letter case only is refused too.
  if (ServerTree::findTreeNode(m_model.tree().top(), name, kKindDomain)) {
    (void)prompts.messageBox(resFormat(kStrDomainNameUsed, QString::fromStdString(name)), {},
                             BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  // The braces clear both names and the reserved bytes, which putName relies on.
  structDomainNamePair pair{};
  putName(pair.first, node->text);
  putName(pair.second, name);
  DWORD result = 0;
  if (!IOCommand(protocol::CMD_RENAME_DOMAIN, nullptr, 0, nullptr,
                 {&pair, static_cast<DWORD>(sizeof(pair))}, {}, {}, {}, {}, &result, kTrue, kFalse,
                 kFalse)) {
    ShowCommandError(prompts, result == 0 ? kResultNotResponding : result,
                     kStrRenameDomainFailed);
    return false;
  }
  // The node may have gone with a pushed event while the request ran.
  if (contains(node)) m_model.renameNode(*node, name);
  return true;
}

void ServerTreeView::editDomainFilter() {
  CVGDomainFilter dialog(m_model.tree().top(), m_domainFilter, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The new list does not hide anything by itself; it takes effect with the refresh asked for
  // next. findNode reads it to explain a miss.
  m_domainFilter = dialog.filtered();
  requestFullRefresh();
}

void ServerTreeView::showDebugLogDialog() {
  ServerNode* node = firstSelectedNode();
  // With an empty selection the node last made current is used instead.
  if (!node) node = m_current;
  if (!node) return;
  // A copy, so the name shown in the dialog's title and the target stay the same while it is open.
  const InformationServer server = m_state.server();
  nodelink::structServerName target{};
  if (node == m_model.tree().top()) {
    // The information server itself, marked by its type byte.
    std::memcpy(target.szServerName, server.strISName.data(),
                std::min(server.strISName.size(), sizeof(target.szServerName) - 1));
    target.ServerType = nodelink::kServerTypeInformationServer;
  } else if (node->record) {
    target = node->record->ServerName;
  } else {
    // A domain is neither the information server nor a scan server, so it has no log to show.
    return;
  }
  CDebugManagerDlg dialog(target, QString::fromStdString(server.strISName), UserPrompts::current(),
                          this);
  (void)dialog.exec();
}

// Asks, connects, logs on again, and only then switches the console's state. Declining the
// question or failing at a step returns before switchServer, so the current server stays in the
// state.
void ServerTreeView::offerServer(const nodelink::structAgentAvailable& available) {
  const std::string name = fixedName(available.szComputerName, sizeof(available.szComputerName));
  if (name.empty()) return;
  const QString qname = QString::fromStdString(name);
  if (UserPrompts::current().messageBox(
          tr("Information Server [%1] is available again.\nDo you want to connect to it right now?")
              .arg(qname),
          {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
    return;
  InformationServer server{name, fixedName(available.szHostName, sizeof(available.szHostName)),
                           fixedName(available.szIPAddress, sizeof(available.szIPAddress)),
                           available.dwListenPort};
  // Shared because switchServer is given the connected socket for further use; on an early return
  // it is released with this last reference.
  auto socket = std::make_shared<CSendSocket>();
  const bool connected = callKeepingUiAlive([&] {
    const int port = static_cast<int>(server.nISPort);
    // The host name is tried only if the address fails. Each attempt has a time-out of 180 s, so
    // both together can take about 360 s, which is why the window is kept painting.
    return socket->Initial(server.strISAddress, port, kConnectTimeOutMs) == 0 ||
           socket->Initial(server.strISHostName, port, kConnectTimeOutMs) == 0;
  });
  if (!connected) {
    (void)UserPrompts::current().messageBox(resFormat(kStrFailedToConnectServer, qname), {},
                                            BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  if (RelogonConsole(server.strISName, server.strISAddress, server.nISPort) != 1) return;
  m_state.switchServer(server, socket);
  // Comes after switchServer, so that whoever waits for the event finds the new server in the
  // state.
  if (m_state.events.hServerSwitchEvent.valid()) (void)m_state.events.hServerSwitchEvent.pulse();
}

// Applies a change pushed by the information server to the tree. True asks handle for a full
// refresh, which only a newly added server does; the other events are complete once the node is
// changed. An event whose payload is too short or whose names are unknown is dropped.
bool ServerTreeView::handleServerEvent(WPARAM code, std::span<const std::byte> payload) {
  using namespace protocol;
  ServerTree& tree = m_model.tree();
  // Null for a payload shorter than one record. Every case that reads it has to test it first.
  const auto* server = nameRecordAt(payload, 0);
  switch (code) {
    case CMD_EVENT_BACK_VERSION_UPDATE:
    case CMD_EVENT_BACK_SERVER_ONLINE:
    case CMD_EVENT_BACK_SERVER_OFFLINE:
    case CMD_EVENT_BACK_VERSION_UPDATEEX: {
      if (!server) return false;
      const std::string name = fixedName(server->szServerName, 52);
      ServerNode* node = tree.findServerByKey(serverKey(name), name);
      if (!node) return false;
      // Going offline needs no request, as it would only wait for a server known to be away. The
      // other three codes fetch the information again.
      if (code == CMD_EVENT_BACK_SERVER_OFFLINE)
        m_model.setServerImage(*node, kImageStopSign);
      else
        (void)refreshOneServer(*node, false);
      return false;
    }
    case CMD_EVENT_BACK_CREATE_DOMAIN:
      if (server) {
        const std::string name = fixedName(server->szServerName, 52);
        // The domain may be there already: createDomain adds it itself, and the event for the same
        // change can arrive as well.
        if (!ServerTree::findTreeNode(tree.top(), name, kKindDomain)) m_model.addDomain(name);
      }
      return false;
    case CMD_EVENT_BACK_DELETE_DOMAIN:
      if (server)
        if (ServerNode* domain = ServerTree::findTreeNode(
                tree.top(), fixedName(server->szServerName, 52), kKindDomain))
          m_model.removeNode(*domain);
      return false;
    case CMD_EVENT_BACK_RENAME_DOMAIN: {
      // Two names of 52 bytes each: 2 * 52 = 104, the old one at 0 and the new one at 52.
      if (payload.size() < 104) return false;
      const auto* bytes = reinterpret_cast<const char*>(payload.data());
      const std::string oldName = fixedName(bytes, 52), newName = fixedName(bytes + 52, 52);
      ServerNode* domain = ServerTree::findTreeNode(tree.top(), oldName, kKindDomain);
      // If the new name is already taken, the rename is left out, so the tree does not end up with
      // two domains of one name.
      if (domain && !ServerTree::findTreeNode(tree.top(), newName, kKindDomain))
        m_model.renameNode(*domain, newName);
      return false;
    }
    case CMD_EVENT_BACK_MOVE_SERVER: {
      // The server record takes the first 56 bytes and the name pair follows: source at 56, target
      // at 56 + 52 = 108, end at 160.
      if (!server || payload.size() < 56 + 104) return false;
      const auto* bytes = reinterpret_cast<const char*>(payload.data());
      ServerNode* node = tree.findServer(fixedName(server->szServerName, 52));
      ServerNode* from = ServerTree::findTreeNode(tree.top(), fixedName(bytes + 56, 52), kKindDomain);
      ServerNode* to = ServerTree::findTreeNode(tree.top(), fixedName(bytes + 108, 52), kKindDomain);
      // The source domain is only required to exist; the node moves from wherever it is now to the
      // target.
      if (node && from && to) m_model.moveNode(*node, *to);
      return false;
    }
    case CMD_EVENT_BACK_ADD_SERVER: {
      const auto* domainRecord = nameRecordAt(payload, 56);
      if (!server || !domainRecord) return false;
      const nodelink::structServerName request = *server;
      const std::string name = fixedName(server->szServerName, 52);
      const std::string domainName = fixedName(domainRecord->szServerName, 52);
      // A server already shown under that domain needs neither a node nor a refresh, so a repeated
      // event has no effect.
      if (serverUnderDomain(domainName, name)) return false;
      return addServerNode(domainName, request) != nullptr;
    }
    case CMD_EVENT_BACK_AGENT_SHUTDOWN:
      (void)UserPrompts::current().messageBox(
          tr("Warning: Information Server shuts down. Please close the Management Console or "
             "select another Information Server."),
          {}, BoxIcon::Warning, BoxButtons::Ok);
      return false;
    case CMD_EVENT_BACK_DELETE_SERVER: {
      const auto* domainRecord = nameRecordAt(payload, 56);
      if (!server || !domainRecord) return false;
      ServerNode* domain = ServerTree::findTreeNode(
          tree.top(), fixedName(domainRecord->szServerName, 52), kKindDomain);
      if (!domain) return false;
      const std::string name = fixedName(server->szServerName, 52);
      // Only the named domain's children are searched, so a server of the same name elsewhere in
      // the tree is left alone.
      for (auto& child : domain->children)
        if (child->record && sameServerName(recordName(*child->record), name)) {
          m_model.removeNode(*child);
          // Required, not just quicker: the removal changes the list this loop runs over, so it
          // must not take another step.
          break;
        }
      if (domain->children.empty()) m_presence.windowsReachable = false;
      return false;
    }
    default:
      return false;
  }
}

// The menu is built on the first call and kept; the check marks are set on every call, since the
// columns may have been changed in between.
QMenu* ServerTreeView::columnMenu() {
  if (!m_columnMenu) {
    m_columnMenu = new QMenu(this);
    m_columnMenu->setObjectName(QStringLiteral("137"));
    const QStringList captions = resString(57645).split(QLatin1Char(','));
    for (int number = 0; number < kStatusColumnCount; ++number) {
      // value() gives an empty caption when the resource text has fewer parts than there are
      // columns, where an index would run past the end.
      QAction* action = m_columnMenu->addAction(captions.value(number));
      action->setObjectName(QString::number(kColumnCommands[number]));
      action->setCheckable(true);
      // Copied into the lambda by value, as the connection lives on long after this loop.
      const UINT id = kColumnCommands[number];
      connect(action, &QAction::triggered, this, [this, id] {
        if (m_command) m_command(id);
      });
    }
  }
  // Bit n belongs to action n, so a mask of 5 (binary 101) checks actions 0 and 2. Setting the
  // mark from code emits toggled but not triggered, so no column command is run by it.
  const DWORD mask = m_model.shownColumnMask();
  for (int number = 0; number < kStatusColumnCount; ++number)
    m_columnMenu->actions().at(number)->setChecked((mask & (DWORD{1} << number)) != 0);
  return m_columnMenu;
}

QMenu* ServerTreeView::itemMenu() {
  if (!m_itemMenu) {
    m_itemMenu = new QMenu(this);
    m_itemMenu->setObjectName(QStringLiteral("149"));
    struct Item {
      UINT id;
      const char* text;
    };
    static constexpr Item kItems[] = {
        {32790, QT_TRANSLATE_NOOP("ServerTreeView", "&Add New Domain")},
        {32775, QT_TRANSLATE_NOOP("ServerTreeView", "&Rename Domain")},
        {32791, QT_TRANSLATE_NOOP("ServerTreeView", "&Delete Domain")},
        {32818, QT_TRANSLATE_NOOP("ServerTreeView", "&Install New VGLR(s)")},
        {32831, QT_TRANSLATE_NOOP("ServerTreeView", "&Uninstall Vigilor")},
        {32840, QT_TRANSLATE_NOOP("ServerTreeView", "Dele&te Vigilor")},
        {32854, QT_TRANSLATE_NOOP("ServerTreeView", "Restart Normal &Server")},
        {32867, QT_TRANSLATE_NOOP("ServerTreeView", "Device &List")},
        {32794, QT_TRANSLATE_NOOP("ServerTreeView", "Refres&h")},
    };
    for (const Item& item : kItems) {
      QAction* action = m_itemMenu->addAction(tr(item.text));
      // The command id doubles as the object name. The loop at the end reads it back to ask
      // m_enabled, so renaming an action would break its enabling.
      action->setObjectName(QString::number(item.id));
      const UINT id = item.id;
      connect(action, &QAction::triggered, this, [this, id] {
        if (m_command) m_command(id);
      });
    }
  }
  // Asked at every opening, because what is allowed depends on the selection of the moment.
  // Without an m_enabled callback all items are enabled.
  for (QAction* action : m_itemMenu->actions())
    action->setEnabled(!m_enabled || m_enabled(action->objectName().toUInt()));
  return m_itemMenu;
}

void ServerTreeView::showContextMenu(const QPoint& position) {
  const QModelIndex index = indexAt(position);
  if (!index.isValid()) return;
  // The clicked node becomes current before itemMenu asks which items are enabled, so the answers
  // can refer to it.
  SelectionChanged(ServerTreeModel::nodeOf(index), false);
  itemMenu()->popup(viewport()->mapToGlobal(position));
}

void ServerTreeView::showHeaderMenu(const QPoint& position) {
  if (position.y() > kHeaderMenuHeight) return;
  columnMenu()->popup(header()->mapToGlobal(position));
}

// Commands are sent to the view's own endpoint and come back through handle and runTreeCommand,
// which gives them the busy scope and the refresh afterwards; calling the methods from here would
// bypass both.
void ServerTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F12 || event->key() == Qt::Key_F11)
    SetDebugLogKeys(event->key() == Qt::Key_F12);
  const ServerNode* first = firstSelectedNode();
  if (first) {
    const int kind = first->kind();
    switch (event->key()) {
      case Qt::Key_Tab:
        (void)m_bus.post(m_frame, Message(WM_FOCUS_PANE, 1, 0));
        // Tab is used up here; passed on to the base class, it would be handled a second time.
        event->accept();
        return;
      case Qt::Key_Delete:
        // A domain sends code 2. A server sends 8 if it is unavailable and 7 if it is not, so the
        // same key leads to two different commands.
        if (kind == kKindDomain)
          (void)m_bus.post(m_endpoint, Message(WM_CONSOLE_NOTICE, 2, 0));
        else if (kind == kKindServer || kind == kKindServer64)
          (void)m_bus.post(m_endpoint, Message(WM_CONSOLE_NOTICE,
                                               ServerTree::isNodeUnavailable(first) ? 8 : 7, 0));
        break;
      case Qt::Key_F2:
        if (kind == kKindDomain) (void)m_bus.post(m_endpoint, Message(WM_CONSOLE_NOTICE, 1, 0));
        break;
      default:
        break;
    }
  }
  QTreeView::keyPressEvent(event);
  // After the base class has moved the current row, or the node from before the key would be
  // reported. Not forced, so a key at the end of the list that moves nothing causes no view
  // refresh.
  if (first && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down))
    SelectionChanged(ServerTreeModel::nodeOf(currentIndex()), false);
}

void ServerTreeView::mouseReleaseEvent(QMouseEvent* event) {
  // The release that ends a drag is consumed, so it is not also taken as a click that changes the
  // selection.
  if (m_dragging && event->button() == Qt::LeftButton) {
    endDrag();
    event->accept();
    return;
  }
  m_pressed = false;
  QTreeView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  // A click on a row forces a view refresh even if that row was current already. A click on the
  // empty area passes null without force, and SelectionChanged then falls back to the first node
  // still selected.
  SelectionChanged(index.isValid() ? ServerTreeModel::nodeOf(index) : nullptr, index.isValid());
}

}  // namespace vg::console

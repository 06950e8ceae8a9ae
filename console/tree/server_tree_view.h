// The server tree view of the middle pane: selection rules, keys, context menus, status columns
// and their ADMIN.INI keys, and the tree's window messages.
#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/bus/message.h"
#include "console/tree/server_selection.h"
#include "console/tree/server_tree_model.h"

class QMenu;

namespace vg::console {

class ConsoleState;
class MessageBus;
class RemoteOperation;
struct RemoteOperationResult;
class TreeRefresher;

// The tree's private messages.
inline constexpr UINT WM_TREE_STEP_SELECTION = 0x7F6;
inline constexpr UINT WM_TREE_TOGGLE_COLUMN = 0x7FB;
inline constexpr UINT WM_SET_NODE_IMAGE = 0x800;

// Tree command codes handled by the tree itself (WM_CONSOLE_NOTICE wParam).
inline constexpr WPARAM kTreeAddDomain = 0;
inline constexpr WPARAM kTreeRenameDomain = 1;
inline constexpr WPARAM kTreeDeleteDomains = 2;
inline constexpr WPARAM kTreeUninstallServers = 7;
inline constexpr WPARAM kTreeDeleteServers = 8;
inline constexpr WPARAM kTreeRetryServer = 27;
inline constexpr WPARAM kTreeRestartServer = 29;
inline constexpr WPARAM kTreeInstallServers = 6;
inline constexpr WPARAM kTreeUpgradeServers = 32;
inline constexpr WPARAM kTreeInstallOtherOsIpx = 45;
inline constexpr WPARAM kTreeInstallOtherOsIp = 46;
inline constexpr WPARAM kTreeRemoteOperationDone = 26;
inline constexpr WPARAM kTreeMoveInformationServer = 9;
inline constexpr WPARAM kTreeBackupData = 10;
inline constexpr WPARAM kTreeRestoreData = 11;
inline constexpr WPARAM kTreeAddServer = 43;
inline constexpr WPARAM kTreeMoveToDomain = 48;
inline constexpr WPARAM kTreeMoveToOtherIS = 47;
inline constexpr WPARAM kTreeDomainFilter = 5;
inline constexpr WPARAM kTreeFindDomain = 21;
inline constexpr WPARAM kTreeFindServer = 22;
inline constexpr WPARAM kTreeSubmitFile = 23;
inline constexpr WPARAM kTreeReconnect = 25;
inline constexpr WPARAM kTreeAfterRefresh = 28;
inline constexpr WPARAM kTreeDebugInfo = 34;
inline constexpr WPARAM kTreeClear = 35;
inline constexpr WPARAM kTreeSelectNode = 36;
inline constexpr WPARAM kTreeRefreshOneServer = 38;
inline constexpr WPARAM kTreeSelectInformationServer = 44;
inline constexpr WPARAM kTreeDeviceList = 50;

// The view of the server tree (object name "VGTreeView"). UI thread only.
class ServerTreeView : public QTreeView {
  Q_OBJECT

 public:
  // `frame` receives WM_REFRESH_VIEW, WM_FOCUS_PANE and the status counts; `command` runs the
  // menu commands of the context menus (the main window's handler) and `enabled` says whether
  // one is enabled now (none given: every item is).
  ServerTreeView(ConsoleState& state, MessageBus& bus, Endpoint frame,
                 std::function<void(UINT)> command, std::function<bool(UINT)> enabled = {},
                 QWidget* parent = nullptr);
  ~ServerTreeView() override;

  Endpoint endpoint() const { return m_endpoint; }
  ServerTreeModel& treeModel() { return m_model; }

  // Starts the tree refresh thread (when the console has a server); its first pass loads at once.
  void startRefreshThread();
  TreeRefresher* refresher() { return m_refresher.get(); }

  // Lookups.
  int GetItemKind(const ServerNode* node = nullptr) const;
  bool IsNodeUnavailable(const ServerNode* node = nullptr) const;
  // The nodes of the selected rows in display order.
  std::vector<ServerNode*> selectedNodes() const;
  ServerNode* firstSelectedNode() const;
  // CollectSelectedServers: the eligible servers below the selection.
  int CollectSelectedServers(std::vector<nodelink::structServerName>& out) const;
  int SelectionChanged(ServerNode* node, bool force);
  void ClearSelection();
  void selectNode(ServerNode* node);
  ServerNode* currentNode() const { return m_current; }

  const std::string& lastClientName() const { return m_lastClientName; }
  int lastSelectedType() const { return m_lastSelectedType; }
  DWORD remoteSetupTimeOut() const { return m_remoteSetupTimeOutMs; }
  const std::vector<std::string>& domainFilter() const { return m_domainFilter; }
  bool domainNamesAsTyped() const { return m_domainNamesAsTyped; }

  // Debug-log keys: F12 (on) and F11 (off) write the trace library's settings.
  static void SetDebugLogKeys(bool on);
  bool dragging() const { return m_dragging; }
  // The remote operation (null before the first one).
  RemoteOperation* remoteOperation() const { return m_remote.get(); }
  // How the moved information server is looked for by its name (tests; none given: the console
  // ports of the host are probed).
  void setAgentSearch(std::function<bool(const std::string& host, DWORD* port)> search);
  // The node of the drop-highlighted row while dragging (null when none).
  ServerNode* dropTarget() const;

  // The presence flags of the last refresh.
  struct Presence {
    bool hasWindows = false, hasSpx = false, hasTcp = false;
    bool windowsReachable = false, spxReachable = false, tcpReachable = false;
    int domainCount = 0;
  };
  Presence& presence() { return m_presence; }
  // Servers of the domains that the domain filter hides (Find Server names them).
  std::vector<std::string>& hiddenServerNames() { return m_hiddenServers; }

  // Creates the domain (its name as the tree keeps it) and moves the chosen servers (names with
  // their type bytes) into it; true when the domain was created.
  bool createDomain(const std::string& name,
                    const std::vector<std::pair<std::string, BYTE>>& chosen);

  // Writes the column widths, shown columns and remembered selection to ADMIN.INI.
  void saveSettings();

  // The column menu (137) with its check marks, and the item menu (149) with each item enabled
  // by the main window's rules for the selection, as they are about to pop up.
  QMenu* columnMenu();
  QMenu* itemMenu();

  LRESULT handle(const Message& message);

 signals:
  // A tree command (WM_CONSOLE_NOTICE code) ran.
  void treeCommandRun(int code);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

 private:
  void loadSettings();
  void toggleColumn(DWORD bit);
  LRESULT stepSelection(bool next);
  void runTreeCommand(WPARAM code, const Message& message);
  void runTreeCommandBody(WPARAM code, const Message& message);
  // True when the event asks for a full refresh.
  bool handleServerEvent(WPARAM code, std::span<const std::byte> payload);
  void showContextMenu(const QPoint& position);
  void showHeaderMenu(const QPoint& position);
  // True when the node is in the tree now.
  bool contains(const ServerNode* node);
  void setNodeImage(ServerNode* node, int image);
  void offerServer(const nodelink::structAgentAvailable& available);
  // Asks the server's information on the shared connection and shows the answer; a failure
  // clears the server's reachable flag only when asked (the refresh a view requested). True
  // when the request succeeded.
  bool refreshOneServer(ServerNode& node, bool failureClearsReachable);
  // Find Domain and Find Server.
  void findNode(bool domain);
  // "Create Debug Info": the debug log dialog for the selected node.
  void showDebugLogDialog();
  // Add New Domain (on the information-server node) and Rename Domain: true when done.
  bool addDomain();
  bool renameDomain();
  // Add one server (on a selected domain): "Connect to Server(s)", the address test, the account
  // or pairing key, the add request and its messages; true when the server was added.
  bool addOneServer();
  // Move the selected servers to the domain "Select Destination Domain" names: true when every
  // move asked for succeeded (the pushed events and the full refresh move the nodes).
  bool moveServersToDomain();
  // Moves the selected scan servers to another information server (tree command 47).
  bool moveServersToOtherIS();
  // AddServerNode: the server's information asked (five times, 3 s apart, while it fails) and
  // its node added under the domain (made when missing), sorted; a full refresh asked for.
  ServerNode* addServerNode(const std::string& domainName, const nodelink::structServerName& name);
  // ShowAndPingServer: the node shown and selected, then tested and its information asked again
  // (3613 when it does not answer); 3468 when the domain filter hides it.
  void showAndPingServer(ServerNode* node, const QString& name);
  // True when the domain of that name holds a server of that name.
  bool serverUnderDomain(const std::string& domainName, const std::string& name);
  // A server held across requests and questions by its name and domain: the node itself may go
  // meanwhile with a pushed event or a refresh.
  struct ServerRef {
    std::string name;
    std::string domain;
  };
  // The selected servers (kind 3 or 4, under a domain, with a record) in display order.
  std::vector<ServerRef> selectedServerRefs() const;
  // The node of that server now, or null when it has gone or changed domain.
  ServerNode* findRef(const ServerRef& ref);
  // Asks the server of `ref` for its information (version 1 record) and keeps it in its node:
  // the node, or null when the node is gone meanwhile or the server is silent (it then shows
  // the stop sign and is marked unreachable).
  ServerNode* refreshServerInformation(const ServerRef& ref,
                                       const nodelink::structServerName& server);
  // Delete Domain: the empty selected domains, after the question; true when one was deleted.
  bool deleteDomains();
  // Delete Vigilor: the selected servers that do not answer, after the question; a server that
  // answers is shown reachable again. True when one was deleted.
  bool deleteServers();
  // Uninstall: the selected servers that answer, after the question; a silent one gets the stop
  // sign. True when one was uninstalled.
  bool uninstallServers();
  // Restart Normal Server on the first selected node.
  void restartServer();
  // RunRemoteOperation for the installs (6, 45, 46): the source server, the targets, their
  // logons and the target list, then the batch on the worker; true when it started.
  bool runRemoteInstall(int kind);
  // The completion (code 26): the results listed, installed servers added under the domain.
  void completeRemoteOperation();
  // RunRemoteOperation for the information server's own move (9): the checks, the lock, the move
  // dialog and the language check, then the move on the worker; true when it started.
  bool moveInformationServer();
  // Its completion: the moved server looked for, registered with and switched to; the lock
  // released in every case.
  void completeInformationServerMove(const RemoteOperationResult& outcome);
  // BackupISData: the settings stored and, with "&Do", a backup made (the overwrite question on
  // 80); true when done. RestoreISData: the restore, then the re-pairing pass (ISRestore).
  bool backupISData();
  bool restoreISData();
  void isRestore();
  // Drag and drop of servers between domains.
  void beginDrag(const QPoint& position);
  void moveDrag(const QPoint& position);
  void endDrag();
  void dropOn(ServerNode* target);
  void clearDragImage();
  // Domain Filter: the dialog, then the new list and a full refresh.
  void editDomainFilter();
  // Asks the refresh thread for a full refresh once the running tree command has ended: asked
  // while the command still counts as busy, the refresh would be dropped.
  void requestFullRefresh();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_frame;
  std::function<void(UINT)> m_command;
  std::function<bool(UINT)> m_enabled;
  Endpoint m_endpoint = kNoEndpoint;
  ServerTreeModel m_model;
  ServerNode* m_current = nullptr;
  std::string m_lastClientName;
  int m_lastSelectedType = 3;
  DWORD m_remoteSetupTimeOutMs = 0;
  bool m_domainNamesAsTyped = false;
  std::vector<std::string> m_domainFilter;
  bool m_refreshAfterCommand = false;
  Presence m_presence;
  std::vector<std::string> m_hiddenServers;
  QMenu* m_columnMenu = nullptr;
  QMenu* m_itemMenu = nullptr;
  std::unique_ptr<TreeRefresher> m_refresher;
  std::unique_ptr<RemoteOperation> m_remote;
  std::function<bool(const std::string&, DWORD*)> m_agentSearch;
  // Drag and drop.
  QPoint m_pressPosition;
  bool m_pressed = false;
  bool m_dragging = false;
  // The node under the cursor at the start (its name and kind), the dragged servers by name,
  // and the row that shows the drop highlight.
  std::string m_dragStartText;
  int m_dragStartKind = kKindNone;
  std::string m_dragStartParent;
  std::vector<ServerRef> m_dragged;
  QPersistentModelIndex m_dropIndex;
  QWidget* m_dragImage = nullptr;
};

}  // namespace vg::console

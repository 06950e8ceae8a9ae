// The main window's menu 128: building it, enabling its items by the tree's selection and
// running its commands.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "console/app/about_dialog.h"
#include "console/app/connected_consoles.h"
#include "console/app/main_window.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/frame/panes.h"
#include "console/islog/is_log_dialog.h"
#include "console/logon/password_change_dialog.h"
#include "console/logon/password_change_presenter.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Builds the menu bar from one static table and keeps one QAction per command in m_actions, under
// the command's id. Triggering an action leads to runCommand, which looks the id up among the
// frame commands, checks it against the tree's selection and then switches a view, posts a message
// to the tree or opens a dialog. selectionState gathers what enabling depends on, both when a menu
// opens and when a command runs, so both follow the same rules. buildMenus has to run before
// UpdateConnectingConsoleMenu, which needs the View menu and the action made there.
constexpr UINT kConnectingConsole = 32847;
constexpr UINT kStrAddNormalServer = 3646;

struct MenuItem {
  UINT id;  // 0: a separator; kSubmenu: the items up to kEnd form a submenu
  const char* text;
};
// The ids 0, 1 and 2 steer buildMenus and never become actions, so a real command cannot use them.
constexpr UINT kSubmenu = 1;
constexpr UINT kEnd = 2;

// An initializer_list does not own its items. The arrays behind these lists live as long as the
// kPopups table, so a Popup has to be part of such a lasting object and not be filled from a
// temporary list.
struct Popup {
  const char* title;
  std::initializer_list<MenuItem> items;
};

#define ITEM(id, text) MenuItem{id, QT_TRANSLATE_NOOP("MainWindow", text)}
// The order here is the order on screen. Items between kSubmenu and kEnd go one level down, so
// "Scan &Options" holds 32813, 32795 and 32797, and a tab in a text parts the label from its
// shortcut.
const Popup kPopups[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "&Console"),
     {ITEM(32833, "&Select Information Server"), ITEM(32841, "Vi&ew Information Server Log"),
      ITEM(32816, "&Move Information Server"), ITEM(32821, "&Backup IS Data"),
      ITEM(32822, "Res&tore IS Data"), ITEM(0, ""), ITEM(57665, "E&xit")}},
    {QT_TRANSLATE_NOOP("MainWindow", "&Edit"),
     {ITEM(32790, "&Add New Domain \tIns"), ITEM(32775, "&Rename Domain\tF2"),
      ITEM(32791, "&Delete Domain"), ITEM(32811, "Domain &Filter"), ITEM(0, ""),
      ITEM(32818, "&Install New VGLR(s)"), ITEM(32831, "&Uninstall Vigilor"),
      ITEM(32840, "Dele&te Vigilor"), ITEM(32845, "Add a &Normal Server"),
      ITEM(32849, "&Move NS(s) to Another IS"), ITEM(32851, "Mo&ve NS(s) to Another Domain"),
      ITEM(33001, "Device &List"), ITEM(0, ""), ITEM(32794, "Refres&h\tF5")}},
    {QT_TRANSLATE_NOOP("MainWindow", "Con&figure"),
     {ITEM(kSubmenu, "Scan &Options"), ITEM(32813, "&Real-time Scan"),
      ITEM(32795, "&Exclusion List"), ITEM(32797, "&Deny Write List"), ITEM(kEnd, ""),
      ITEM(kSubmenu, "&Notifications"), ITEM(32798, "&Standard Alert"),
      ITEM(32799, "&Outbreak Alert"), ITEM(kEnd, ""), ITEM(32801, "&Tree Refresh Frequency...")}},
    {QT_TRANSLATE_NOOP("MainWindow", "&View"),
     {ITEM(32846, "View &Deploy Log"), ITEM(32804, "&View Log"),
      ITEM(kSubmenu, "View Scan &Result"), ITEM(32827, "&Real-time Scan"),
      ITEM(32828, "Scan &Now"), ITEM(32829, "&Task Scan"), ITEM(kEnd, ""),
      ITEM(32805, "Vie&w Virus Encyclopedia")}},
    {QT_TRANSLATE_NOOP("MainWindow", "&Do"),
     {ITEM(32802, "&Create Task"), ITEM(32803, "&Existing Task"), ITEM(32806, "&Scan Now"),
      ITEM(32796, "&Update"), ITEM(32807, "&Rollback"),
      ITEM(32909, "Overseer (OV) &Agent Setting")}},
    {QT_TRANSLATE_NOOP("MainWindow", "&Tools"),
     {ITEM(32809, "Change &Password"), ITEM(32824, "Find Do&main"), ITEM(32825, "&Find Server"),
      ITEM(32836, "C&onnect to Server with STOP Sign"), ITEM(32830, "Su&bmit File"),
      ITEM(32832, "Create &Debug Info"), ITEM(32810, "Send &Feature Request")}},
    {QT_TRANSLATE_NOOP("MainWindow", "&Help"),
     {ITEM(57670, "&Contents and Index"), ITEM(57664, "&About")}},
};
#undef ITEM

}  // namespace

void MainWindow::buildMenus() {
  menuBar()->setObjectName(QStringLiteral("128"));
  for (const Popup& popup : kPopups) {
    QMenu* menu = menuBar()->addMenu(tr(popup.title));
    QMenu* target = menu;
    for (const MenuItem& item : popup.items) {
      if (item.id == 0) {
        target->addSeparator();
      } else if (item.id == kSubmenu) {
        // A submenu hangs from the popup and not from target, so the table allows one level of
        // nesting: a second kSubmenu before kEnd would open a sibling, not a child.
        target = menu->addMenu(tr(item.text));
      } else if (item.id == kEnd) {
        target = menu;
      } else {
        QString text = tr(item.text);
        QString shortcut;
        // "&Add New Domain \tIns" gives the shortcut "Ins" and the label "&Add New Domain", the
        // blank before the tab being trimmed. Without a tab the text stays whole and no shortcut
        // is set.
        if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
          shortcut = text.mid(tab + 1).trimmed();
          text = text.left(tab).trimmed();
        }
        QAction* action = target->addAction(text);
        action->setObjectName(QString::number(item.id));
        // F2 stays with the tree, which renames only what is selected there.
        if (shortcut == QLatin1String("Ins")) action->setShortcut(Qt::Key_Insert);
        if (shortcut == QLatin1String("F5")) action->setShortcut(Qt::Key_F5);
        const UINT id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
        m_actions[id] = action;
      }
    }
    // The states are worked out afresh each time a popup opens, because the tree's selection may
    // have changed since the last time.
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateCommandStates);
    // Both sides go through tr, so the match holds for a translated title too.
    // UpdateConnectingConsoleMenu does nothing while m_viewMenu is unset.
    if (menu->title() == tr("&View")) m_viewMenu = menu;
  }
  // The column menu's commands, and commands of the tree's context menu without an item here.
  for (const FrameCommand& command : frameCommands()) {
    // An id that already has a menu item keeps that action, so enabling and check marks act on one
    // object.
    if (m_actions.count(command.id) != 0) continue;
    auto* action = new QAction(this);
    action->setObjectName(QString::number(command.id));
    const UINT id = command.id;
    connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
    m_actions[id] = action;
  }
  // Made here but put into no menu yet; UpdateConnectingConsoleMenu does that. The window is its
  // parent, so taking it out of the menu does not delete it.
  m_connectingConsole = new QAction(resString(3654), this);
  m_connectingConsole->setObjectName(QString::number(kConnectingConsole));
  connect(m_connectingConsole, &QAction::triggered, this,
          [this] { runCommand(kConnectingConsole); });
  m_actions[kConnectingConsole] = m_connectingConsole;
}

// Brings the View menu in line with bOtherConsoles. Presence is tested first, so repeated calls
// neither add the item twice nor change its place.
void MainWindow::UpdateConnectingConsoleMenu() {
  if (!m_viewMenu) return;
  const bool present = m_viewMenu->actions().contains(m_connectingConsole);
  if (m_state.bOtherConsoles.load() && !present) m_viewMenu->addAction(m_connectingConsole);
  if (!m_state.bOtherConsoles.load() && present) m_viewMenu->removeAction(m_connectingConsole);
}

// Takes one snapshot of the selection and of what the tree holds. With askDeviceList false no
// request is sent and deviceListAvailable keeps its default. With nothing selected first can be
// null, which is why leafUnavailable tests it before reading children.
SelectionState MainWindow::selectionState(bool askDeviceList) const {
  SelectionState state;
  state.treeCommandsEnabled = m_bTreeCommandsEnabled;
  const ServerNode* first = m_tree->firstSelectedNode();
  state.kind = m_tree->GetItemKind(first);
  state.unavailable = m_tree->IsNodeUnavailable(first);
  state.leafUnavailable = first && first->children.empty() && ServerTree::isNodeUnavailable(first);
  const auto& presence = const_cast<ServerTreeView*>(m_tree)->presence();
  state.windowsReachable = presence.windowsReachable;
  state.spxReachable = presence.spxReachable;
  state.tcpReachable = presence.tcpReachable;
  state.domainCount = presence.domainCount;
  // The local test comes first, so when it fails no server is asked.
  if (askDeviceList && enableForSelection(state, 3, false)) {
    // The device list is offered only for one server that answers one of its two requests.
    std::vector<nodelink::structServerName> servers;
    // None or several selected servers leave deviceListAvailable as it was; both requests below go
    // to servers[0] alone.
    if (m_tree->CollectSelectedServers(servers) == 1) {
      DWORD count = 0, result = 0;
      state.deviceListAvailable =
          IOCommand(0x101A, nullptr, 1, &count, {&servers[0], sizeof(servers[0])}, {}, {}, {}, {},
                    &result, kTrue, kFalse, kFalse) != 0;
      // The second request is sent only when the first returned 0; a nonzero result from either is
      // enough.
      if (!state.deviceListAvailable) {
        std::vector<std::byte> filer(1136);
        state.deviceListAvailable =
            IOCommand(protocol::CMD_GET_FILER_INFO, nullptr, 1, &count,
                      {&servers[0], sizeof(servers[0])}, {}, {},
                      {filer.data(), static_cast<DWORD>(filer.size())}, {}, &result, kTrue,
                      kFalse, kFalse) != 0;
      }
    }
  }
  return state;
}

// An id without an entry in the frame commands is refused, except kConnectingConsole, which works
// without one. A command that is not built never causes the device list request.
bool MainWindow::commandEnabledNow(UINT id) const {
  const FrameCommand* command = findFrameCommand(id);
  if (!command) return id == kConnectingConsole;
  return commandEnabled(*command,
                        selectionState(command->built && command->rule == EnableRule::DeviceList));
}

void MainWindow::updateCommandStates() {
  // The device list is asked of the server only when a menu really opens and a built command
  // needs it.
  bool wantsDeviceList = false;
  // sender() is null on a plain call from outside a slot, and then no server is asked.
  if (sender() != nullptr)
    for (const FrameCommand& command : frameCommands())
      wantsDeviceList |= command.built && command.rule == EnableRule::DeviceList;
  const SelectionState state = selectionState(wantsDeviceList);
  const DWORD shown = m_tree->treeModel().shownColumnMask();
  for (const FrameCommand& command : frameCommands()) {
    QAction* item = action(command.id);
    if (!item) continue;
    item->setEnabled(commandEnabled(command, state));
    // Each column command carries its bit of the mask: with 5 shown, argument 4 is checked and
    // argument 2 is not.
    if (command.action == CommandAction::Column) {
      item->setCheckable(true);
      item->setChecked((shown & static_cast<DWORD>(command.argument)) != 0);
    }
  }
}

// Posted rather than sent, so the caller does not wait for the tree to carry the command out.
void MainWindow::postTreeCommand(WPARAM code) {
  (void)m_bus.post(m_tree->endpoint(), Message(WM_CONSOLE_NOTICE, code, 0));
}

// Runs a command from a menu, a shortcut or the tree's callback. A known command that is not
// built, or not allowed for the selection, ends silently.
void MainWindow::runCommand(UINT id) {
  const FrameCommand* command = findFrameCommand(id);
  if (command && !command->built) return;
  // Checked again here because the enabled state of an action dates from the last update, and a
  // shortcut such as F5 works without opening a menu. For a DeviceList rule this asks the server
  // once more.
  if (command && command->rule != EnableRule::Always &&
      !commandEnabled(*command, selectionState(command->rule == EnableRule::DeviceList)))
    return;
  if (command) {
    switch (command->action) {
      case CommandAction::View:
        (void)ShowListView(command->argument, command->group);
        return;
      case CommandAction::TreeCommand:
        // The information box comes before the post, so the tree gets the command only after the
        // box has returned.
        if (id == 32845)
          (void)UserPrompts::current().messageBox(resString(kStrAddNormalServer), {},
                                                  BoxIcon::Information, BoxButtons::Ok);
        postTreeCommand(static_cast<WPARAM>(command->argument));
        return;
      case CommandAction::Column:
        (void)m_bus.post(m_tree->endpoint(),
                         Message(WM_TREE_TOGGLE_COLUMN, static_cast<WPARAM>(command->argument), 0));
        return;
      // The window carries these out itself in the switch below, which ids without a frame command
      // reach as well.
      case CommandAction::Frame:
        break;
    }
  }
  switch (id) {
    case 32833:
      onSelectInformationServer();
      return;
    case 32841: {
      CViewISLog dialog(this);
      dialog.exec();
      return;
    }
    case 57665:
      // Exit goes through closeEvent like any other close, so it can be put off while threads are
      // still running.
      close();
      return;
    case 32794:
    // Both ids share one refresh, which OnRefresh may drop if it comes too soon after the last.
    case 32783:
      OnRefresh();
      return;
    case 32801:
      onTreeRefreshFrequency();
      return;
    case 32846:
      onViewDeployLog();
      return;
    case 32805:
      OnVirusEncyclopedia();
      return;
    case kConnectingConsole:
      ShowConnectedConsoles(m_state, UserPrompts::current());
      return;
    case 32809: {
      // Declared before the dialog that uses it, so it is destroyed after the dialog.
      PasswordChangePresenter presenter(QString::fromStdString(m_state.server().strISName),
                                        UserPrompts::current());
      PasswordChangeDialog dialog(presenter, this);
      dialog.exec();
      return;
    }
    case 32810:
      OnSendFeatureRequest();
      return;
    case 57670:
      openHelpFile(helpFile(), 0);
      return;
    case 57664: {
      AboutDialog dialog(this);
      dialog.exec();
      return;
    }
    default:
      return;
  }
}

}  // namespace vg::console

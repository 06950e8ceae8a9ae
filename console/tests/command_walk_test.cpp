// Every menu item and every button of the right pane's views, walked offscreen against the fake
// information server: each one that is enabled does something a user can see (a dialog, a
// message, a view, a request, a change on the screen), or it is greyed.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "console/app/main_window.h"
#include "console/frame/form_view.h"
#include "console/frame/panes.h"
#include "console/messages/help_topic.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::processUntil;

constexpr UINT kExit = 57665;
constexpr UINT kUninstall = 32831;

// What a user could notice after a command.
struct Seen {
  int dialogs = 0;
  int prompts = 0;
  int helps = 0;
  int title = 0;
  int refreshes = 0;
  DWORD columns = 0;
  std::size_t requests = 0;
  int windows = 0;
  QString texts;
  bool operator==(const Seen&) const = default;
};

class CommandWalkTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    setHelpFile(QStringLiteral("/nowhere/KXM_ENU.CHM"));
    setHelpOpener([this](const QString&, int) { ++m_helps; });
    // Every modal dialog a command opens is looked at and closed with Cancel.
    m_closer = new QTimer(qApp);
    QObject::connect(m_closer, &QTimer::timeout, m_closer, [this] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        ++m_dialogs;
        dialog->reject();
      }
    });
    m_closer->start(5);
  }
  void TearDown() override {
    delete m_closer;
    setHelpOpener({});
    setHelpFile({});
    ScanViewFixture::TearDown();
  }

  Seen seen(QWidget* view) {
    Seen now;
    now.dialogs = m_dialogs;
    now.prompts = static_cast<int>(m_prompts.shown().size());
    now.helps = m_helps;
    now.title = m_window->titleView()->view();
    now.refreshes = m_window->refreshesRequested();
    now.columns = m_window->tree()->treeModel().shownColumnMask();
    // Requests of the user's commands (the scan monitor's polls go on by themselves).
    for (const auto& request : m_fake->requests())
      if (request.code != protocol::CMD_GET_MANUAL_SCAN_STATUS) ++now.requests;
    now.windows = static_cast<int>(QApplication::topLevelWidgets().size());
    if (view)
      for (const QLabel* label : view->findChildren<QLabel*>()) now.texts += label->text();
    return now;
  }
  // Runs the command and waits (bounded) until the user could notice something.
  bool doesSomething(const std::function<void()>& run, QWidget* view = nullptr) {
    const Seen before = seen(view);
    run();
    return processUntil([&] { return !(seen(view) == before); }, 15000);
  }

  QTimer* m_closer = nullptr;
  int m_dialogs = 0;
  int m_helps = 0;
};

std::vector<QAction*> itemsOf(QMenu* menu) {
  std::vector<QAction*> items;
  for (QAction* action : menu->actions()) {
    if (action->menu()) {
      const auto inner = itemsOf(action->menu());
      items.insert(items.end(), inner.begin(), inner.end());
    } else if (!action->isSeparator()) {
      items.push_back(action);
    }
  }
  return items;
}

TEST_F(CommandWalkTest, EveryEnabledMenuItemDoesSomethingOrIsGreyed) {
  // Every server answers, so no command marks S1 with the stop sign on the way.
  for (const auto& [code, size] : {std::pair{protocol::CMD_GET_SERVER_INFO, 668u},
                                   std::pair{protocol::CMD_GET_SERVER_INFO_EX, 840u}})
    m_fake->on(code, [size](const testing::FakeRequest&) {
      return testing::FakeReply::answer(0, 0, std::vector<std::byte>(size));
    });
  MainWindow& window = openWithServers({"S1", "S2"}, {"N1"});
  ServerTreeView& tree = *window.tree();
  ServerNode* top = tree.treeModel().tree().top();
  const std::vector<ServerNode*> selections = {top,
                                               ServerTree::findTreeNode(top, "Sales", kKindDomain),
                                               tree.treeModel().tree().findServer("S1")};
  std::map<UINT, bool> walked;  // command id → did something
  std::set<UINT> greyed;
  bool exitSeen = false;
  for (ServerNode* selection : selections) {
    std::vector<QAction*> items;
    for (QAction* popup : window.menuBar()->actions())
      if (popup->menu()) {
        const auto inner = itemsOf(popup->menu());
        items.insert(items.end(), inner.begin(), inner.end());
      }
    for (QMenu* menu : {tree.itemMenu(), tree.columnMenu()})
      for (QAction* item : menu->actions()) items.push_back(item);
    for (QAction* item : items) {
      const UINT id = item->objectName().toUInt();
      // Each command from where the user starts: the first view, the selection in the tree.
      window.ShowListView(0, 0);
      ASSERT_TRUE(testing::handlePostedMessages(m_bus));
      tree.ClearSelection();
      tree.selectNode(selection);
      window.updateCommandStates();
      (void)tree.itemMenu();
      if (!item->isEnabled()) {
        greyed.insert(id);
        continue;
      }
      if (id == kExit) {
        exitSeen = true;
        continue;
      }
      if (walked.count(id) != 0) continue;
      window.titleView()->SetTitleView(16);  // no view has this number
      // Uninstall asks first; the walk keeps its server.
      if (id == kUninstall) m_prompts.answer(IDNO);
      walked[id] = doesSomething([&] { item->trigger(); });
    }
  }
  for (const auto& [id, did] : walked)
    EXPECT_TRUE(did) << "command " << id << " is enabled and does nothing";
  // What the console has today: the dialogs, views and actions that are built, and the tree
  // commands that a later part brings stay greyed.
  for (UINT id : {32833u, 32824u, 32825u, 32801u, 32846u, 32804u, 32813u, 32809u, 32810u, 32805u,
                  57670u, 57664u, 32794u, 32890u, 32832u, 32790u, 32775u, 32811u, 32830u, 32845u,
                  32791u, 32831u, 32841u, 32816u})
    EXPECT_EQ(walked.count(id), 1u) << id;
  for (UINT id : {33001u, 32867u}) {
    EXPECT_EQ(walked.count(id), 0u) << id;
    EXPECT_EQ(greyed.count(id), 1u) << id;
  }
  ASSERT_TRUE(exitSeen);
  window.action(kExit)->trigger();
  EXPECT_TRUE(processUntil([&] { return !window.isVisible(); }));
}

TEST_F(CommandWalkTest, EveryEnabledButtonOfTheViewsDoesSomethingOrIsGreyed) {
  MainWindow& window = openWithServers({"S1", "S2"}, {"N1"});
  select({"S1", "S2", "N1"});
  std::map<std::string, bool> clicked;  // view/button → did something
  std::set<std::string> greyed;
  for (int number = 0; number < kViewCount; ++number) {
    window.ShowListView(number, -1);
    CFormViewEx* view = window.rightPane()->view(number);
    ASSERT_TRUE(processUntil([&] { return view->isVisible(); }));
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
    for (QPushButton* button : view->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      const std::string name =
          view->objectName().toStdString() + "/" + button->objectName().toStdString();
      if (!button->isEnabled()) {
        greyed.insert(name);
        continue;
      }
      clicked[name] = doesSomething([&] { button->click(); }, view);
    }
  }
  for (const auto& [name, did] : clicked)
    EXPECT_TRUE(did) << name << " is enabled and does nothing";
  // The buttons of the dialogs that are not in the console yet are greyed.
  for (const char* name :
       {"VGRealtime/1054", "VGRealtime/1207", "VGScanNow/1054", "VGScanNow/1207", "VGScanNow/1011"})
    EXPECT_EQ(greyed.count(name), 1u) << name;
  for (const char* name : {"VGScanNow/1", "VGViewLog/1070", "VGRealtime/50", "VGServerStatus/1034"})
    EXPECT_EQ(clicked.count(name), 1u) << name;
}

}  // namespace
}  // namespace vg::console

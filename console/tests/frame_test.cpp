// The main window offscreen: list bar, views, title strip, splitters, status bar, menus, the
// server tree's columns, keys and menus, the close with a hanging worker, the shutdown notice,
// the outside actions, and the tree filled from the fake information server.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include "console/alerts/ov_agent_view.h"
#include "console/app/main_window.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/frame/busy_count.h"
#include "console/frame/form_view.h"
#include "console/tasks/new_task_view.h"
#include "console/frame/list_bar.h"
#include "console/frame/panes.h"
#include "console/frame/worker_registry.h"
#include "console/tasks/scan_result_view.h"
#include "console/state/profile.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/tree_fixture.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_lookups.h"
#include "console/datetime/date_time.h"
#include "console/tree/tree_refresher.h"
#include "platform/core/clock.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "platform/core/text.h"
#include "platform/os/process.h"
#include "platform/os/window_registry.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::processUntil;
using testing::ScriptedPrompts;

// Runs the real main window offscreen against a temporary host root and checks what a user would
// see: views, splitters, status text, menus, tree nodes and message boxes. Settings and services
// must be prepared before open() builds the window, because it takes them up at that point. After
// that, tests act through menu commands, keys or bus messages, and read the results from the
// widgets, the tree model, the profile file or the scripted prompts. Work that is posted runs only
// in the message loop, so tests wait with processUntil or handlePostedMessages before they look.
// Tests that need a server use a fake one on loopback.
class FrameTest : public ::testing::Test {
 protected:
  // Sets the process-wide objects, which are the profile file, the prompts and the registered
  // threads, to a known state, so nothing left by an earlier test counts.
  void SetUp() override {
    m_profile = m_root.path() / "ADMIN.INI";
    setProfileFile(m_profile);
    ASSERT_TRUE(m_state.events.create());
    UserPrompts::setCurrent(&m_prompts);
    RegisteredThreads::instance().clear();
    m_services = MainWindowServices::defaults();
    // Most tests fill the tree by hand and have no server, so the automatic load stays off unless
    // a test turns it on.
    m_services.startTreeRefresh = false;
    m_services.shutdownNoticeMs = 50;
    // Ending the process becomes a flag that the shutdown test can wait for.
    m_services.endProcess = [this] { m_ended = true; };
  }
  // The window goes first, while the prompts it may use are still in place; then the global
  // pointer to the fixture's prompts is cleared.
  void TearDown() override {
    m_window.reset();
    UserPrompts::setCurrent(nullptr);
    RegisteredThreads::instance().clear();
  }
  // Called by the test and not by SetUp, so that profile values and services can be set first.
  MainWindow& open() {
    m_window = std::make_unique<MainWindow>(m_state, m_bus, m_images, m_services);
    // A fixed size: the close test expects to find 1100 and 640 in the saved settings.
    m_window->resize(1100, 640);
    m_window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    return *m_window;
  }
  ServerTreeView& tree() { return *m_window->tree(); }
  // Looks for a domain first and then for a server, so a domain wins if both have the name. The
  // result is null when neither exists, which tests use to check that a node has gone.
  ServerNode* node(const std::string& name) {
    ServerTree& t = tree().treeModel().tree();
    if (ServerNode* found = ServerTree::findTreeNode(t.top(), name, kKindDomain)) return found;
    return t.findServer(name);
  }
  // Replaces the selection: selectNode adds to what is selected, so the old selection is cleared
  // first.
  void select(std::initializer_list<ServerNode*> nodes) {
    tree().ClearSelection();
    for (ServerNode* n : nodes) tree().selectNode(n);
  }
  std::string profileText() {
    std::ifstream in(m_profile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_profile;
  ConsoleState m_state;
  MessageBus m_bus;
  // Stands in for message boxes: it keeps their texts and gives the answers a test has set.
  ScriptedPrompts m_prompts;
  ListBarImages m_images = loadListBarImages();
  MainWindowServices m_services;
  // Made by open() from the members above and released in TearDown, before they are destroyed.
  std::unique_ptr<MainWindow> m_window;
  bool m_ended = false;
};

TEST_F(FrameTest, ListBarGroupsViewsAndTitleStrip) {
  MainWindow& window = open();
  ListBar& bar = *window.listBar();
  ASSERT_EQ(bar.count(), ListBar::kGroupCount);
  for (int group = 0; group < ListBar::kGroupCount; ++group) {
    QListWidget* list = testing::control<QListWidget>(&bar, ListBar::kFirstGroupId + group);
    ASSERT_NE(list, nullptr) << group;
    bar.openGroupAt(group);
    processUntil([&] { return list->isVisible(); });
    testing::saveScreenshot(&window, "frame_list_bar_group_" + std::to_string(group));
  }
  // A click on "Task Scan" of the scan-result group shows view 5 and names it in the title.
  bar.openGroupAt(2);
  QListWidget* results = bar.group(2);
  ASSERT_TRUE(processUntil([&] { return results->isVisible(); }));
  // The click goes to the viewport because visualItemRect gives viewport coordinates.
  QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                    results->visualItemRect(results->item(2)).center());
  EXPECT_EQ(window.currentView(), 5);
  EXPECT_EQ(window.rightPane()->currentWidget()->objectName(), QStringLiteral("VGTaskScanLog"));
  EXPECT_EQ(window.titleView()->caption(), m_images.captions.value(5));
  EXPECT_EQ(window.titleView()->height(), kTitleHeight);

  // In the order of the view indexes 0 to 14. The loop below runs to kViewCount, so a further view
  // needs its label here or the loop reads past the array.
  const char* labels[] = {"VGNewTask",      "VGExistingTask",  "VGScanNow",       "VGServerStatus",
                          "VGScanNowLog",   "VGTaskScanLog",   "VGUpdate",        "VGRollback",
                          "VGViewLog",      "VGRealtime",      "VGExclusion",     "VGDenyWriteList",
                          "VGNotification", "VGOutbreakAlert", "VGOVAgentSetting"};
  ASSERT_EQ(window.rightPane()->count(), kViewCount);
  for (int view = 0; view < kViewCount; ++view)
    EXPECT_EQ(window.rightPane()->widget(view)->objectName(), QString::fromLatin1(labels[view]));
  // Views 3, 4 and 5 share one class and differ by mode. The cast gives null for a view of another
  // class, so this works for those three only.
  auto kind = [&](int view) {
    return static_cast<int>(qobject_cast<CVGServerStatus*>(window.rightPane()->widget(view))->mode());
  };
  EXPECT_EQ(kind(3), 0);
  EXPECT_EQ(kind(4), 2);
  EXPECT_EQ(kind(5), 1);
  EXPECT_NE(window.rightPane()->widget(3), window.rightPane()->widget(4));

  // Showing a view always refreshes it; an index outside the views refreshes the active one.
  auto* view0 = qobject_cast<CVGNewTask*>(window.rightPane()->widget(0));
  window.rightPane()->ShowView(0);
  window.rightPane()->ShowView(0);
  window.rightPane()->ShowView(15);
  window.rightPane()->ShowView(-1);
  // Two shows of view 0 plus the two indexes outside 0 to 14 make four refreshes.
  EXPECT_EQ(view0->refreshCount(), 4);
  // A title index outside the views falls back to the caption of view 0.
  window.titleView()->SetTitleView(20);
  EXPECT_EQ(window.titleView()->caption(), m_images.captions.value(0));
}

TEST_F(FrameTest, UpdateViewsCollapseTheTreeAndOthersRestoreIt) {
  // Both saved widths are below the minimum, so the window must open with the minimum widths
  // instead of 40 and 100.
  ASSERT_TRUE(writeProfileInt(kUiSection, "VigilorOutlookWidth", 40));
  ASSERT_TRUE(writeProfileInt(kUiSection, "VigilorTreeViewWidth", 100));
  MainWindow& window = open();
  EXPECT_EQ(window.outerSplitter()->sizes().value(0), kMinimumListBarWidth);
  EXPECT_EQ(window.paneSplitter()->sizes().value(0), kMinimumTreeWidth);

  (void)m_bus.send(window.endpoint(), Message(WM_SHOW_LIST_VIEW, 6, 3));
  EXPECT_EQ(window.listBar()->openGroup(), 3);
  // View 6 takes the whole pane: the tree is squeezed to width 0, and its commands are switched
  // off with it.
  EXPECT_EQ(window.paneSplitter()->sizes().value(0), 0);
  EXPECT_FALSE(window.treeCommandsEnabled());
  // The actions keep their last state until this call works it out again.
  window.updateCommandStates();
  EXPECT_FALSE(window.action(32824)->isEnabled());  // Find Domain follows the tree
  // The condition is never true, so this just runs the event loop for 50 ms before the picture is
  // taken.
  processUntil([] { return false; }, 50);
  testing::saveScreenshot(&window, "frame_view6_collapsed");

  // F5 on the agent setting view (as on the update views) refreshes only the view.
  (void)m_bus.send(window.endpoint(), Message(WM_SHOW_LIST_VIEW, 14, 3));
  ASSERT_NE(qobject_cast<CVGOVAgentSetting*>(window.rightPane()->widget(14)), nullptr);
  window.OnRefresh();
  EXPECT_EQ(window.currentView(), 14);
  // No tree refresh was requested, although OnRefresh is the same handler that reloads the tree
  // elsewhere.
  EXPECT_EQ(window.refreshesRequested(), 0);

  (void)m_bus.send(window.endpoint(), Message(WM_SHOW_LIST_VIEW, 9, 5));
  // Only a lower bound, since the tree may come back wider than the minimum.
  EXPECT_GE(window.paneSplitter()->sizes().value(0), kMinimumTreeWidth);
  EXPECT_TRUE(window.treeCommandsEnabled());

  // View 20 shows view 0; a group of 9 leaves the open group.
  (void)m_bus.send(window.endpoint(), Message(WM_SHOW_LIST_VIEW, 20, 9));
  EXPECT_EQ(window.currentView(), 0);
  // The view falls back to 0, but the group has no such fallback and stays at 5 from the message
  // before.
  EXPECT_EQ(window.listBar()->openGroup(), 5);
}

TEST_F(FrameTest, RefreshRequestsWithinFiveSecondsAreIgnored) {
  // Time stands still unless the test moves it, so the five-second limit is checked without real
  // waiting.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  // With the marquee off its pane stays empty, which the check after open() confirms.
  ASSERT_TRUE(writeProfileInt(kUiSection, "ShowMarquee", 0));
  MainWindow& window = open();
  EXPECT_TRUE(window.statusPane(1)->text().isEmpty());
  // The first request counts at second 0; the F5 key at the same moment is ignored.
  window.OnRefresh();
  QTest::keyClick(&window, Qt::Key_F5);
  clock.advance(std::chrono::seconds(3));
  (void)m_bus.send(window.endpoint(), Message(WM_REFRESH_VIEW, 1, 0));  // the timer
  EXPECT_EQ(window.refreshesRequested(), 1);
  // Now six seconds after the accepted request but three after the ignored one. That the next
  // request counts shows that ignored requests do not restart the wait.
  clock.advance(std::chrono::seconds(3));
  window.OnRefresh();
  EXPECT_EQ(window.refreshesRequested(), 2);
}

// Message boxes that let another status message arrive while they are open.
class NestingPrompts final : public UserPrompts {
 public:
  NestingPrompts(MessageBus& bus, Endpoint window) : m_bus(bus), m_window(window) {}
  // Sends the same large count again before the box is answered. The text is noted first, so a
  // second box would be counted, and without a guard in the window the two would call each other
  // without end.
  int messageBox(const QString& text, const QString&, BoxIcon, BoxButtons) override {
    texts.append(text);
    (void)m_bus.send(m_window, Message(WM_STATUS_COUNT, 0, 10000));
    return IDOK;
  }
  QStringList texts;

 private:
  MessageBus& m_bus;
  Endpoint m_window;
};

TEST_F(FrameTest, StatusCountsAndTheTooManyLogItemsBoxOneAtATime) {
  MainWindow& window = open();
  // Made after open() because it needs the endpoint of the window.
  NestingPrompts prompts(m_bus, window.endpoint());
  UserPrompts::setCurrent(&prompts);
  (void)m_bus.send(window.endpoint(), Message(WM_STATUS_COUNT, 2, 42));
  // The first parameter selects the wording: 2 for servers, 1 for task items and 0 for log items.
  EXPECT_EQ(window.statusPane(0)->text(), QStringLiteral("42 server(s)."));
  (void)m_bus.send(window.endpoint(), Message(WM_STATUS_COUNT, 1, 3));
  EXPECT_EQ(window.statusPane(0)->text(), QStringLiteral("3 task item(s)."));
  (void)m_bus.send(window.endpoint(), Message(WM_STATUS_COUNT, 0, -1));
  // A count of -1 leaves the pane as it was.
  EXPECT_EQ(window.statusPane(0)->text(), QStringLiteral("3 task item(s)."));
  (void)m_bus.send(window.endpoint(), Message(WM_STATUS_COUNT, 0, 10000));
  EXPECT_EQ(window.statusPane(0)->text(), QStringLiteral("10000 log item(s)."));
  // The nested message with the same count did not open a second box.
  EXPECT_EQ(prompts.texts.size(), 1);
  // The nesting prompts are a local, so the fixture's prompts are put back before the test ends.
  UserPrompts::setCurrent(&m_prompts);
  EXPECT_FALSE(window.statusPane(1)->text().isEmpty());  // the marquee
  EXPECT_FALSE(window.statusPane(2)->text().isEmpty());  // the date
  EXPECT_FALSE(window.statusPane(3)->text().isEmpty());  // the time
}

TEST_F(FrameTest, TreeColumnsMenusKeysAndTheEnablingRules) {
  // Each character is a hexadecimal bit number and their order is the column order: 3 gives 8, a
  // gives 1024 and 2 gives 4.
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "ServerHeaderDisplay", "3a2"));
  MainWindow& window = open();
  ServerTreeModel& model = tree().treeModel();
  ASSERT_EQ(model.shownColumns(), (std::vector<DWORD>{8, 1024, 4}));
  // Section 0 is the tree column itself, so section 1 is the first of the configured columns, the
  // one with value 8.
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Virus Pattern"));
  EXPECT_EQ(tree().columnWidth(0), 150);

  // Every kind of node: IS, domains, 32/64-bit, other-OS, stop sign, flame, alarm, question.
  auto fixture = testing::makeFixture(3, 6);
  fixture[0].servers[0].info = testing::sampleInformation(false, false, false);
  fixture[0].servers[1].info = testing::sampleInformation(true, true, true);
  fixture[0].servers[2].type = kServerTypeSpx;
  fixture[0].servers[3].answers = false;
  fixture[1].servers[0].info = testing::sampleInformation(false, false, true);
  model.setTopText("Vigilor (IS-FIXTURE)");
  testing::loadFixture(model, fixture);
  // Adds one zeroed record that holds only a name. Nothing is known about that server yet, so it
  // shows the question mark.
  ServerNode* pending = model.addServers(*node("Domain2"),
                                         std::vector<nodelink::structServerName>(1, [] {
                                           nodelink::structServerName name{};
                                           std::strcpy(name.szServerName, "NEW-SERVER");
                                           return name;
                                         }()))[0];
  EXPECT_EQ(pending->image, kImageQuestion);
  EXPECT_EQ(node("SRV-0-1")->image, kImageServer64AlarmFlame);
  EXPECT_EQ(node("SRV-0-3")->image, kImageStopSign);
  // The domain shows the infection of a server below it, here SRV-0-1.
  EXPECT_EQ(node("Domain0")->image, kImageDomainInfected);

  // Toggle the other columns on through their menu commands.
  const UINT columnCommands[] = {32890, 32891, 32894, 32834, 32835, 32858, 32855, 32857};
  for (const UINT id : columnCommands) window.runCommand(id);
  // The tree column, the three configured columns and the eight switched on here make 12.
  ASSERT_TRUE(processUntil([&] { return model.columnCount() == 12; }));
  tree().expandAll();
  window.resize(1600, 700);
  window.paneSplitter()->setSizes({1150, 250});
  processUntil([] { return false; }, 50);
  testing::saveScreenshot(&window, "tree_all_columns");

  // A column toggled off and on comes back last; the tree column keeps its width.
  tree().setColumnWidth(0, 210);
  // The first call hides the column with value 8 and the second shows it again, now behind all the
  // others.
  window.runCommand(32893);
  window.runCommand(32893);
  ASSERT_TRUE(processUntil([&] { return model.shownColumns().back() == 8; }));
  EXPECT_EQ(tree().columnWidth(0), 210);

  QMenu* columns = tree().columnMenu();
  EXPECT_TRUE(columns->findChild<QAction*>(QStringLiteral("32892"))->isChecked());
  // popup returns at once, unlike exec, so the test can go on while the menu is open.
  columns->popup(window.mapToGlobal(QPoint(300, 120)));
  ASSERT_TRUE(processUntil([&] { return columns->isVisible(); }));
  testing::saveScreenshot(columns, "tree_column_menu");
  columns->close();

  // Enabling by selection, in the menu bar and item by item in the tree's item menu: on a server
  // with the stop sign only Delete Vigilor and Refresh; commands whose operation is not in the
  // console yet stay greyed whatever is selected.
  auto itemStates = [&] {
    std::map<UINT, bool> states;
    for (QAction* item : tree().itemMenu()->actions())
      states[item->objectName().toUInt()] = item->isEnabled();
    return states;
  };
  select({node("SRV-0-3")});
  window.updateCommandStates();
  EXPECT_TRUE(window.action(32840)->isEnabled());  // Delete Vigilor
  EXPECT_TRUE(window.action(32825)->isEnabled());   // Find Server
  const std::map<UINT, bool> onServer = itemStates();
  ASSERT_EQ(onServer.size(), 9u);
  for (const auto& [id, enabled] : onServer) EXPECT_EQ(enabled, id == 32794 || id == 32840) << id;
  select({node("Domain1")});
  window.updateCommandStates();
  EXPECT_TRUE(window.action(32775)->isEnabled());  // Rename Domain
  EXPECT_TRUE(itemStates().at(32775));
  EXPECT_TRUE(itemStates().at(32791));  // Delete Domain
  // A view that hides the tree greys the tree's commands, Refresh aside.
  window.ShowListView(kViewUpdate, 3);
  window.updateCommandStates();
  EXPECT_FALSE(window.action(32825)->isEnabled());
  EXPECT_TRUE(itemStates().at(32794));
  // Brings the tree back; the key presses below need it visible.
  window.ShowListView(0, 0);

  // Keys: Delete and F2 by kind.
  QSignalSpy commands(&tree(), &ServerTreeView::treeCommandRun);
  tree().setFocus();
  // Selects one node, presses the key and handles what was posted. Returns the number of the first
  // tree command that ran, or -1 if the key started none.
  auto press = [&](ServerNode* target, Qt::Key key) {
    select({target});
    commands.clear();
    QTest::keyClick(&tree(), key);
    EXPECT_TRUE(testing::handlePostedMessages(m_bus));
    return commands.isEmpty() ? -1 : commands.first().first().toInt();
  };
  // The same key runs command 8 on a server with the stop sign, 7 on a server that answers and 2
  // on a domain.
  EXPECT_EQ(press(node("SRV-0-3"), Qt::Key_Delete), 8);
  EXPECT_EQ(press(node("SRV-0-0"), Qt::Key_Delete), 7);
  // Uninstall finds no information server here: the server gets the stop sign.
  EXPECT_TRUE(node("SRV-0-0")->unavailable);
  EXPECT_EQ(press(node("Domain1"), Qt::Key_Delete), 2);
  // F2 on a domain opens "Rename a Domain"; cancelled, nothing is sent.
  testing::whenDialog("139", [](QDialog* dialog) { dialog->reject(); });
  // The dialog handler was set before the key press, because the dialog has to be answered while
  // press() is still handling messages.
  EXPECT_EQ(press(node("Domain1"), Qt::Key_F2), 1);
  // F2 does nothing on a server, just as Delete does nothing on the top node.
  EXPECT_EQ(press(node("SRV-0-0"), Qt::Key_F2), -1);
  EXPECT_EQ(press(model.tree().top(), Qt::Key_Delete), -1);

  // Stepping through a selection of one keeps it.
  select({node("SRV-1-1")});
  // With one node selected, the step leads back to that node, and the message returns 1.
  EXPECT_EQ(m_bus.send(tree().endpoint(), Message(WM_TREE_STEP_SELECTION, 1, 0)), 1);
  EXPECT_EQ(tree().currentNode(), node("SRV-1-1"));

  // The views collect from the tree: a domain with one of its servers counts each once.
  select({node("Domain1"), node("SRV-1-2")});
  auto* view = qobject_cast<CVGFormViewEx*>(window.rightPane()->widget(0));
  std::vector<nodelink::structServerName> servers;
  EXPECT_EQ(view->GetSelectedServers(servers), 5);  // six servers, one does not answer
  // 19 with records, two do not answer and SRV-0-0 was marked by the uninstall above.
  EXPECT_EQ(view->GetAllServerCount(), 16);
}

TEST_F(FrameTest, CloseWaitsForAHangingWorkerTwentyTimesAndWritesTheSettingsOnce) {
  MainWindow& window = open();
  testing::loadFixture(tree().treeModel(), testing::makeFixture(2, 3));
  // This selection is what must appear later as LastClientName.
  tree().SelectionChanged(node("SRV-1-2"), true);
  // The handle is registered but never marked as finished, so the window sees a worker that does
  // not stop.
  auto hanging = std::make_shared<WorkerHandle>();
  RegisterWorkerThread(hanging);
  // Closing asks the workers to stop and puts the real close off while one is still registered.
  window.close();
  EXPECT_TRUE(window.isVisible());  // put off
  EXPECT_TRUE(m_state.stopRequested());
  EXPECT_EQ(m_state.bConsoleClosing.load(), 1);
  // Written after the close has begun. If a retry saved the settings again, the real position
  // would replace 777.
  ASSERT_TRUE(writeProfileInt(kUiSection, "ADMINInitX", 777));
  ASSERT_TRUE(processUntil([&] { return !window.isVisible(); }, 20000));
  // After twenty attempts the window closes although the worker still hangs.
  EXPECT_EQ(window.closeRetries(), 20);
  EXPECT_EQ(getProfileInt(kUiSection, "ADMINInitX", 0), 777);  // written once only

  // Python's configparser reads what the close wrote.
  const auto script = m_root.path() / "read.py";
  // Setting optionxform to str keeps the letter case of the keys, so the script finds them only if
  // they were written exactly like this. The six values are printed on one line with spaces
  // between them.
  std::ofstream(script) << "import configparser, sys\n"
                           "c = configparser.ConfigParser()\n"
                           "c.optionxform = str\n"
                           "c.read(sys.argv[1])\n"
                           "print(c['UI']['ADMINInitCX'], c['UI']['ADMINInitCY'],\n"
                           "      c['UI']['VigilorOutlookWidth'], c['UI']['VigilorTreeViewWidth'],\n"
                           "      c['ADMINServer']['LastClientName'],\n"
                           "      c['ADMINServer']['ServerHeaderWidthList'])\n";
  const auto output = m_root.path() / "read.out";
  // The leading colons are needed because the fixture's own open() hides the system call.
  const int out = ::open(output.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  platform::StartOptions options;
  // The output of the script goes to a file, which is read once the process has ended.
  options.standardOutput = out;
  auto python = platform::Process::start("/usr/bin/python3", {script.string(), m_profile.string()},
                                         options);
  ::close(out);
  ASSERT_TRUE(python);
  ASSERT_EQ(python->wait(30000), 0u);
  ASSERT_EQ(python->exitCode().valueOr(1), 0u);
  std::ifstream in(output);
  std::string cx, cy, outlook, treeWidth, last, widths;
  in >> cx >> cy >> outlook >> treeWidth >> last >> widths;
  // The size is the one set in open(); the two pane widths are the defaults, since this test saved
  // none beforehand.
  EXPECT_EQ(cx, "1100");
  EXPECT_EQ(cy, "640");
  EXPECT_EQ(outlook, "150");
  EXPECT_EQ(treeWidth, "230");
  EXPECT_EQ(last, "SRV-1-2");
  EXPECT_EQ(widths, "150");
}

TEST_F(FrameTest, ShutdownShowsTheNoticeAndEndsWithoutWritingSettings) {
  MainWindow& window = open();
  // Posted and not sent, so the notice appears while the loop below is running.
  ASSERT_TRUE(m_bus.post(window.endpoint(), Message(WM_CONSOLE_SHUTDOWN, 0, 0)));
  QWidget* notice = nullptr;
  // The condition also fills the notice pointer that the screenshot needs. It looks again each
  // time, because the notice does not exist until the message is handled.
  ASSERT_TRUE(processUntil([&] {
    notice = window.findChild<QWidget*>(QStringLiteral("11193"));
    return notice && notice->isVisible();
  }));
  testing::saveScreenshot(notice, "shutdown_notice");
  EXPECT_TRUE(m_state.stopRequested());
  // The end comes once the 50 ms set in SetUp have passed.
  ASSERT_TRUE(processUntil([&] { return m_ended; }));
  // This test writes no setting itself, so a profile file could only come from the shutdown.
  EXPECT_FALSE(std::filesystem::exists(m_profile));
}

TEST_F(FrameTest, OtherProgramsFindTheMainWindowByClassAndTitle) {
  MainWindow& window = open();
  const std::string title = window.windowTitle().toStdString();
  // An empty title matches any title, and in the same way an empty class below matches any class.
  auto found = platform::findWindow("Norvale_VG5_Admin_MainWnd", {});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, title);
  window.setWindowTitle(QStringLiteral("Norvale Soft Vigilor Management Console 5.9"));
  EXPECT_TRUE(platform::findWindow({}, "Norvale Soft Vigilor Management Console 5.9").has_value());
  // The registered title follows the window, so the old one must no longer be found.
  EXPECT_FALSE(platform::findWindow({}, title).has_value());
  m_window.reset();
  // Destroying the window takes its entry out of the registry.
  EXPECT_FALSE(platform::findWindow("Norvale_VG5_Admin_MainWnd", {}).has_value());
}

TEST_F(FrameTest, EncyclopediaOpensTheRegisteredBrowserWithTheAddress) {
  MainWindow& window = open();
  // The temporary root starts with no browser registered, so the first call ends in the error box.
  window.OnVirusEncyclopedia();
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_EQ(m_prompts.texts().front(), QStringLiteral("Error: Cannot find an Internet browser."));

  // A recording program stands in for the browser.
  const auto recorder = m_root.path() / "record-browser";
  const auto record = m_root.path() / "browser.args";
  // The script writes its arguments, except the first, to the file that the first one names.
  std::ofstream(recorder) << "#!/usr/bin/python3\nimport sys\nopen(sys.argv[1], 'w')"
                             ".write('\\n'.join(sys.argv[2:]))\n";
  // Without the execute permission the script could not be started as a program.
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  auto key = platform::RegistryKey::create(platform::RootKey::ClassesRoot,
                                           std::string_view("htmlfile\\shell\\open\\command\\"));
  ASSERT_TRUE(key);
  // The program path is quoted and the record file follows as the first argument; the address must
  // come after it.
  const std::string command = "\"" + recorder.string() + "\" " + record.string();
  // The empty name sets the default value of the key.
  ASSERT_TRUE(key->key.setString(std::u16string_view(), platform::toUtf16(command)));
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "NorvaleVirusEncyclopedia",
                                 "https://vinfo.example.invalid/virusencyclo/default.asp"));
  window.OnVirusEncyclopedia();
  // The file exists before it has content, so the wait is for a line that is not empty.
  ASSERT_TRUE(processUntil([&] {
    std::ifstream in(record);
    std::string line;
    return std::getline(in, line) && !line.empty();
  }));
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "https://vinfo.example.invalid/virusencyclo/default.asp");
}

TEST_F(FrameTest, FeatureRequestMailGoesToTheProductManagerOrTheDefaultAddress) {
  std::vector<std::vector<std::string>> sent;
  // Captured by reference below, so changing it later decides how the next mail ends; 0 means
  // sent.
  DWORD answer = 0;
  // Stands in for the dialog and returns the mail server, the sender and the text. It must be set
  // before open().
  m_services.askFeatureRequest = [] {
    return std::optional<MainWindowServices::MailRequest>(
        {"127.0.0.1:2525", "admin@example.invalid", "More columns, please."});
  };
  m_services.sendMail = [&](const std::string& server, const std::string& subject,
                            const std::string& from, const std::string& to,
                            const std::string& body) {
    sent.push_back({server, subject, from, to, body});
    return answer;
  };
  MainWindow& window = open();
  window.runCommand(32810);
  ASSERT_EQ(sent.size(), 1u);
  // With no ProductManager in the profile, the mail goes to the default address.
  EXPECT_EQ(sent[0], (std::vector<std::string>{"127.0.0.1:2525", "Send Feature Request",
                                               "admin@example.invalid",
                                               "features@example.invalid",
                                               "More columns, please."}));
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "ProductManager", "pm@example.invalid"));
  // A result other than 0 counts as failure and leads to the error box.
  answer = 10061;
  window.runCommand(32810);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1][3], "pm@example.invalid");
  // One text in all, so the first mail, which succeeded, showed no box.
  EXPECT_EQ(m_prompts.texts(), QStringList{QStringLiteral("Error: Failed to complete this operation.")});
}

TEST_F(FrameTest, TheTreeLoadsFromTheInformationServerAndClosesCleanly) {
  testing::FakeInfoServer fake;
  ASSERT_TRUE(fake.listening());
  // The third domain is also named in the domain filter written below, so it must not appear in
  // the tree.
  fake.setDomains({{"Sales", {"S1", "S2", "S3"}}, {"Labs", {"L1"}}, {"Hidden", {"H1"}}});
  // Answers by server name, read from the start of the payload: S2 gets an error code, S3 a 64-bit
  // record and the others a 32-bit one.
  fake.on(0x1020, [](const testing::FakeRequest& request) {
    const std::string name(reinterpret_cast<const char*>(request.payload.data()));
    if (name == "S2") return testing::FakeReply::answer(0x20120426);
    return testing::FakeReply::answer(
        0, 1, testing::bytesOf(testing::sampleInformation(name == "S3", false, false)));
  });
  ASSERT_TRUE(writeProfileString("Domain Filter", "Domain0", "Hidden,Other"));
  // The console needs a connected main socket and a channel before the window opens, because the
  // tree starts loading with the window.
  auto mainSocket = std::make_shared<CSendSocket>();
  ASSERT_EQ(mainSocket->Initial(fake.address(), static_cast<int>(fake.port()), 10000), 0u);
  m_state.switchServer({"IS-FAKE", "is-fake", fake.address(), fake.port()}, mainSocket);
  CommandChannel channel(m_state, nullptr);
  CommandChannel::setInstance(&channel);
  m_services.startTreeRefresh = true;
  MainWindow& window = open();
  ServerTreeModel& model = tree().treeModel();
  // The refresher may not exist yet when the wait begins, so it is tested before its count.
  ASSERT_TRUE(processUntil([&] {
    return tree().refresher() && tree().refresher()->refreshes() == 1;
  }));
  // The counts the refresh posted to the frame come after it.
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(model.tree().top()->text, "Vigilor (IS-FAKE)");
  ASSERT_EQ(model.tree().top()->children.size(), 2u);  // "Hidden" is filtered out
  // Labs comes before Sales although the server listed it second.
  EXPECT_EQ(model.tree().top()->children[0]->text, "Labs");
  // The servers of a filtered domain are remembered by name, which lets a search explain why they
  // are not shown.
  EXPECT_EQ(tree().hiddenServerNames(), std::vector<std::string>{"H1"});
  EXPECT_EQ(node("S1")->image, kImageServer32);
  EXPECT_EQ(node("S3")->image, kImageServer64);
  EXPECT_EQ(node("S2")->image, kImageStopSign);
  EXPECT_TRUE(node("S2")->unavailable);
  EXPECT_TRUE(tree().presence().windowsReachable);
  EXPECT_EQ(window.statusPane(0)->text(), QStringLiteral("4 server(s)."));
  // One request each for S1, S2, S3 and L1; the hidden H1 was not asked about.
  EXPECT_EQ(fake.requestCount(0x1020), 4);

  // F5 loads the tree again from nothing.
  window.OnRefresh();
  ASSERT_TRUE(processUntil([&] { return tree().refresher()->refreshes() == 2; }));
  // What the refresh posted runs under the busy count: handled before the event below, so the
  // refresh the event asks for never meets it (the refresher drops requests while busy).
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  // One such request per full load, so two after F5.
  EXPECT_EQ(fake.requestCount(0x1004), 2);
  // Still four records: the second load replaced the first and did not add to it.
  EXPECT_EQ(model.tree().records().size(), 4u);

  // A server added meanwhile comes with its image, under its domain.
  std::array<nodelink::structServerName, 2> added{};
  std::strcpy(added[0].szServerName, "S9");
  std::strcpy(added[1].szServerName, "Labs");
  (void)m_bus.send(tree().endpoint(), Message::withView(WM_EVENT_BACK, 0x800F, 0,
                                                        std::as_bytes(std::span(added))));
  ASSERT_NE(node("S9"), nullptr);
  EXPECT_EQ(node("S9")->image, kImageServer32);
  EXPECT_EQ(node("S9")->parent->text, "Labs");
  // The event adds the node at once and also asks for a refresh, which is the third one.
  ASSERT_TRUE(processUntil([&] { return tree().refresher()->refreshes() == 3; }))
      << "refreshes " << tree().refresher()->refreshes() << ", dropped "
      << tree().refresher()->dropped();

  window.close();
  ASSERT_TRUE(processUntil([&] { return !window.isVisible(); }));
  // Fewer than 20 retries means that the workers really stopped and the limit was not what closed
  // the window.
  EXPECT_LT(window.closeRetries(), 20);
  // The channel is a local of this test and must not stay set as the instance.
  CommandChannel::setInstance(nullptr);
}

TEST_F(FrameTest, LookupsOfOneServerForTheOtherViews) {
  open();
  auto fixture = testing::makeFixture(1, 4);
  // This server has a node in the tree but does not answer, so it counts as unavailable like a
  // name that is not there.
  fixture[0].servers[3].answers = false;
  testing::loadFixture(tree().treeModel(), fixture);
  auto name = [](const char* text) {
    nodelink::structServerName record{};
    std::strcpy(record.szServerName, text);
    return record;
  };
  // The lower-case name finds SRV-0-0, so letter case does not matter.
  EXPECT_TRUE(IsServerAvailable(name("srv-0-0")));
  EXPECT_FALSE(IsServerAvailable(name("SRV-0-3")));
  EXPECT_FALSE(IsServerAvailable(name("NOWHERE")));
  std::string text;
  ASSERT_TRUE(GetServerVersionText(name("SRV-0-1"), text));
  EXPECT_EQ(text, "Program Version: 5.80.0.1200\nEngine Version: 8.000.1007\nPattern Version: "
                  "2.125.00\n");
  // An unlikely start value, to show that the failed lookup writes the console's own bias instead
  // of leaving the variable alone.
  LONG bias = 12345;
  EXPECT_FALSE(GetServerTimeZone(name("NOWHERE"), bias));
  EXPECT_EQ(bias, consoleBias());
  EXPECT_TRUE(GetServerTimeZone(name("SRV-0-1"), bias));
  EXPECT_EQ(bias, -3600);
}

TEST_F(FrameTest, PushedNoticesOnTheTree) {
  open();
  testing::loadFixture(tree().treeModel(), testing::makeFixture(2, 2));
  // An information server available again: declined, nothing changes.
  nodelink::structAgentAvailable available{};
  std::strcpy(available.szComputerName, "IS-OTHER");
  std::strcpy(available.szIPAddress, "127.0.0.1");
  available.dwListenPort = 5005;
  // The answer must be ready before the message is sent, because the question is asked while it is
  // being handled.
  m_prompts.answer(IDNO);
  (void)m_bus.send(tree().endpoint(),
                   Message::withView(WM_CONSOLE_NOTICE, kNoticeServerAvailable, 0,
                                     std::as_bytes(std::span(&available, 1))));
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().contains(QStringLiteral("[IS-OTHER] is available again")));
  // Still no server name: the offer was declined, so the console did not switch.
  EXPECT_EQ(m_state.server().strISName, "");

  // Server events: off line marks the server, a domain is created, renamed and deleted.
  nodelink::structServerName server{};
  std::strcpy(server.szServerName, "SRV-1-0");
  (void)m_bus.send(tree().endpoint(),
                   Message::withView(WM_EVENT_BACK, 0x8014, 0, std::as_bytes(std::span(&server, 1))));
  EXPECT_TRUE(node("SRV-1-0")->unavailable);
  nodelink::structServerName domain{};
  std::strcpy(domain.szServerName, "Annex");
  (void)m_bus.send(tree().endpoint(),
                   Message::withView(WM_EVENT_BACK, 0x800C, 0, std::as_bytes(std::span(&domain, 1))));
  ASSERT_NE(node("Annex"), nullptr);
  // Two names of 52 bytes each, the old one at offset 0 and the new one at offset 52.
  char names[104] = {};
  std::strcpy(names, "Annex");
  std::strcpy(names + 52, "Branch");
  (void)m_bus.send(tree().endpoint(),
                   Message::withView(WM_EVENT_BACK, 0x800E, 0, std::as_bytes(std::span(names))));
  EXPECT_EQ(node("Annex"), nullptr);
  ASSERT_NE(node("Branch"), nullptr);
  std::strcpy(domain.szServerName, "Branch");
  (void)m_bus.send(tree().endpoint(),
                   Message::withView(WM_EVENT_BACK, 0x800D, 0, std::as_bytes(std::span(&domain, 1))));
  // The delete names the domain by its new name, so it also shows that the rename reached the
  // node.
  EXPECT_EQ(node("Branch"), nullptr);
  // The information server shuts down: the warning.
  (void)m_bus.send(tree().endpoint(), Message(WM_EVENT_BACK, 0x8011, 0));
  EXPECT_TRUE(m_prompts.texts().back().startsWith(QStringLiteral("Warning: Information Server")));
}

TEST_F(FrameTest, FindDomainAndFindServerSelectTheNodeOrSayWhyNot) {
  ASSERT_TRUE(writeProfileString("Domain Filter", "Domain0", "Hidden"));
  MainWindow& window = open();
  testing::loadFixture(tree().treeModel(), testing::makeFixture(2, 3));
  // Filled by hand, because without a server no refresh collects the hidden names.
  tree().hiddenServerNames() = {"H1"};
  select({node("SRV-0-0")});
  // Runs the command, types the name into its dialog and presses OK. Returns the text of a message
  // box that appeared during this call, or an empty string; the count taken first keeps an older
  // text from being returned.
  auto find = [&](UINT command, const QString& name) {
    const auto shown = m_prompts.texts().size();
    bool asked = false;
    testing::whenDialog("11170", [&](QDialog* dialog) {
      asked = true;
      testing::control<QLineEdit>(dialog, 1200)->setText(name);
      testing::control<QPushButton>(dialog, IDOK)->click();
    });
    window.runCommand(command);
    EXPECT_TRUE(testing::handlePostedMessages(m_bus));
    EXPECT_TRUE(asked) << name.toStdString();
    return m_prompts.texts().size() > shown ? m_prompts.texts().back() : QString();
  };
  struct Case {
    UINT command;
    const char* name;
    const char* selected;  // the node found, or null
    const char* message;
  } cases[] = {
      {32824, "domain1", "Domain1", nullptr},  // letter case aside
      {32825, "srv-1-2", "SRV-1-2", nullptr},
      {32824, "Hidden", nullptr, "The target domain [Hidden] is in the domain filter list."},
      {32825, "H1", nullptr, "The target server [H1] is in the domain filter list."},
      {32824, "Nowhere", nullptr, "Domain [Nowhere] cannot be found."},
      {32825, "Domain1", nullptr, "Server [Domain1] cannot be found."},  // a domain is no server
  };
  for (const Case& c : cases) {
    // Each case starts from the same node, so a failed search can be seen to leave the selection
    // alone.
    select({node("SRV-0-0")});
    const QString said = find(c.command, QString::fromLatin1(c.name));
    if (c.selected) {
      EXPECT_TRUE(said.isEmpty()) << c.name;
      // The selection is exactly the found node, so SRV-0-0 is no longer part of it.
      EXPECT_EQ(tree().selectedNodes(), std::vector<ServerNode*>{node(c.selected)}) << c.name;
      EXPECT_EQ(tree().currentNode(), node(c.selected));
    } else {
      EXPECT_EQ(said, QString::fromLatin1(c.message)) << c.name;
      EXPECT_EQ(tree().firstSelectedNode(), node("SRV-0-0")) << c.name;
    }
  }

  // An empty name is refused and the dialog stays until Cancel.
  bool stayed = false;
  testing::whenDialog("11170", [&](QDialog* dialog) {
    // OK with nothing typed leaves the dialog open, so Cancel has to follow or the command would
    // not return.
    testing::control<QPushButton>(dialog, IDOK)->click();
    stayed = dialog->isVisible();
    testing::control<QPushButton>(dialog, IDCANCEL)->click();
  });
  window.runCommand(32825);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_TRUE(stayed);
  EXPECT_EQ(m_prompts.texts().back(),
            QStringLiteral("Fill in all the blank fields before proceeding."));
}

TEST_F(FrameTest, ARefreshOfOneServerAskedByAViewClearsWhatAFailedServerShowed) {
  testing::FakeInfoServer fake;
  ASSERT_TRUE(fake.listening());
  auto mainSocket = std::make_shared<CSendSocket>();
  ASSERT_EQ(mainSocket->Initial(fake.address(), static_cast<int>(fake.port()), 10000), 0u);
  m_state.switchServer({"IS-FAKE", "is-fake", fake.address(), fake.port()}, mainSocket);
  CommandChannel channel(m_state, nullptr);
  CommandChannel::setInstance(&channel);
  // Clears the instance on every way out, including a failed ASSERT. Declared after the channel,
  // it is destroyed first, so the instance never points to a dead channel.
  struct Uninstall {
    ~Uninstall() { CommandChannel::setInstance(nullptr); }
  } uninstall;
  open();
  ServerTreeModel& model = tree().treeModel();
  // With one column shown, section 1 holds the program version that programCell reads.
  model.setShownColumns({1});
  testing::loadFixture(model, testing::makeFixture(1, 3));
  ASSERT_EQ(node("SRV-0-0")->image, kImageServer32);
  // Kept to show at the end that the server next to the deleted one was not touched.
  const int otherImage = node("SRV-0-2")->image;
  auto programCell = [&] {
    return model.data(model.indexOf(node("SRV-0-0"), 1), Qt::DisplayRole).toString();
  };
  ASSERT_FALSE(programCell().isEmpty());

  // Captured by reference: while it is not 0 the fake server fails the request with this code, and
  // with 0 it sends a 64-bit record.
  DWORD answer = 0x20120426;
  fake.on(protocol::CMD_GET_SERVER_INFO_EX, [&answer](const testing::FakeRequest&) {
    if (answer != 0) return testing::FakeReply::answer(answer);
    return testing::FakeReply::answer(
        0, 1, testing::bytesOf(testing::sampleInformation(true, false, false)));
  });
  nodelink::structServerName name{};
  // Lower case on purpose; the tree holds SRV-0-0.
  std::strcpy(name.szServerName, "srv-0-0");
  // Asks as another view would, by a posted notice. It carries a copy of the record because it is
  // handled later, while serverEvent sends directly and can pass a view.
  auto refreshAsked = [&] {
    (void)m_bus.post(tree().endpoint(), Message::withCopy(WM_CONSOLE_NOTICE, kTreeRefreshOneServer,
                                                          0, std::as_bytes(std::span(&name, 1))));
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  };
  auto serverEvent = [&](DWORD code) {
    (void)m_bus.send(tree().endpoint(),
                     Message::withView(WM_EVENT_BACK, code, 0, std::as_bytes(std::span(&name, 1))));
  };
  // A failed refresh that a view asked for: the stop sign, and no longer the old versions.
  refreshAsked();
  EXPECT_EQ(node("SRV-0-0")->image, kImageStopSign);
  EXPECT_FALSE(node("SRV-0-0")->record->bReachable);
  // The failed request also marks the record as unreachable, which is why the cell has nothing to
  // show.
  EXPECT_TRUE(programCell().isEmpty());
  // An answer brings the server back with what it says now.
  answer = 0;
  refreshAsked();
  EXPECT_EQ(node("SRV-0-0")->image, kImageServer64);
  EXPECT_TRUE(node("SRV-0-0")->record->bReachable);
  EXPECT_EQ(programCell(), QStringLiteral("5.80.0.1200"));
  // A version event whose request fails marks the server but keeps what it showed.
  answer = 0x20120426;
  std::strcpy(name.szServerName, "SRV-0-0");
  serverEvent(protocol::CMD_EVENT_BACK_VERSION_UPDATE);
  EXPECT_EQ(node("SRV-0-0")->image, kImageStopSign);
  // Here the image and the record differ: the stop sign is set, but the record still counts as
  // reachable and keeps its versions.
  EXPECT_TRUE(node("SRV-0-0")->record->bReachable);

  // The server's node goes (a pushed delete) while its refresh waits for the answer: the answer
  // finds no node and changes nothing else.
  answer = 0;
  // Holds the answer back, so the delete can fall between the request and its answer.
  fake.hold(protocol::CMD_GET_SERVER_INFO_EX, 60000);
  nodelink::structServerName pair[2]{};
  std::strcpy(pair[0].szServerName, "SRV-0-1");
  std::strcpy(pair[1].szServerName, "Domain0");
  // Set up before the refresh is asked for, because it has to run while that refresh is waiting.
  testing::repeatUntil([&] {
    // Three requests came before: the failed refresh, the good one and the version event. The
    // fourth is the one being held.
    if (fake.requestCount(protocol::CMD_GET_SERVER_INFO_EX) < 4) return false;
    (void)m_bus.send(tree().endpoint(),
                     Message::withView(WM_EVENT_BACK, protocol::CMD_EVENT_BACK_DELETE_SERVER, 0,
                                       std::as_bytes(std::span(pair))));
    // Released only after the node has gone, so the answer surely arrives too late.
    fake.release();
    return true;
  });
  std::strcpy(name.szServerName, "SRV-0-1");
  refreshAsked();
  EXPECT_EQ(node("SRV-0-1"), nullptr);
  EXPECT_EQ(node("SRV-0-2")->image, otherImage);
}

TEST_F(FrameTest, AViewIsNotReloadedUnderARunningCommandButOnceRightAfterIt) {
  MainWindow& window = open();
  auto* view0 = qobject_cast<CVGNewTask*>(window.rightPane()->widget(0));
  window.rightPane()->ShowView(0);
  // Taken after a first show, so the checks below count only the refreshes that follow.
  const int before = view0->refreshCount();
  {
    // As long as this scope lives, the console counts as busy with a command.
    BusyScope busy;
    (void)m_bus.send(window.endpoint(), Message(WM_REFRESH_VIEW, 0, 0));
    // The second request for the same view; together with the message above it must lead to one
    // reload.
    window.rightPane()->ShowView(0);
    EXPECT_EQ(view0->refreshCount(), before);
    // The wish to refresh is remembered, not lost.
    EXPECT_TRUE(window.rightPane()->refreshPending());
  }
  ASSERT_TRUE(processUntil([&] { return view0->refreshCount() > before; }));
  // Lets a second reload run if one was posted, so that the exact count below means something.
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(view0->refreshCount(), before + 1);
  EXPECT_FALSE(window.rightPane()->refreshPending());
}

TEST_F(FrameTest, FeatureRequestMailReachesAnSmtpServer) {
  const std::filesystem::path aiosmtpd = "/usr/bin/aiosmtpd";
  ASSERT_TRUE(std::filesystem::exists(aiosmtpd)) << "python3-aiosmtpd is not installed";
  // A free port keeps the mail server from meeting one that already runs on the machine.
  const auto port = vg::testing::freeTcpPort();
  const auto mailbox = m_root.path() / "mailbox";
  // Starts a real SMTP server on that port, which stores incoming mail in the given directory; -n
  // keeps it from changing to another user.
  vg::testing::ChildProgram sink(aiosmtpd.string(),
                                 {"-n", "-l", "127.0.0.1:" + std::to_string(port), "-c",
                                  "aiosmtpd.handlers.Mailbox", mailbox.string()});
  // The mail is sent at once after the command, so the server must be accepting connections first.
  ASSERT_TRUE(sink.waitForTcpPort(port));
  // Starts again from the default services, so the mail goes out through the real sender; only the
  // dialog is replaced.
  m_services = MainWindowServices::defaults();
  m_services.startTreeRefresh = false;
  m_services.askFeatureRequest = [port] {
    return std::optional<MainWindowServices::MailRequest>(
        {"127.0.0.1:" + std::to_string(port), "admin@example.invalid", "More columns, please."});
  };
  MainWindow& window = open();
  window.runCommand(32810);
  // An error box would be the sign that sending failed.
  EXPECT_TRUE(m_prompts.texts().isEmpty());
  std::string mail;
  ASSERT_TRUE(processUntil([&] {
    // The directory appears only when the mail server creates it, and iterating over a missing one
    // would throw.
    if (!std::filesystem::exists(mailbox / "new")) return false;
    for (const auto& entry : std::filesystem::directory_iterator(mailbox / "new")) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      mail = text.str();
    }
    return !mail.empty();
  }));
  EXPECT_NE(mail.find("Subject: Send Feature Request"), std::string::npos);
  EXPECT_NE(mail.find("To: features@example.invalid"), std::string::npos);
}

}  // namespace
}  // namespace vg::console

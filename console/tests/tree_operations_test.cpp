// The tree's operations on its nodes against the fake information server: deleting domains and
// servers, uninstalling, restarting a service, dragging servers between domains, moving them to
// another information server, the debug-log keys and the refresh frequency dialog.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "console/app/main_window.h"
#include "console/state/profile.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/refresh_frequency_dialog.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeReply;
using testing::FakeRequest;
using testing::saveScreenshot;
using testing::whenDialog;

// Command ids of the tree's menu, handed as they are to runCommand on the main window. A wrong
// number would run another command or none, so they have to stay equal to the ids the window
// handles.
constexpr UINT kDeleteDomain = 32791;
constexpr UINT kUninstall = 32831;
constexpr UINT kDeleteServer = 32840;
constexpr UINT kRetry = 32836;
constexpr UINT kRestart = 32854;
constexpr UINT kMoveToOtherIS = 32849;

// Opens the main window on a fake information server and lets a test act as the user: select
// nodes, run a command or drag, then compare both sides, the nodes left in the tree and the
// domains and request counts kept by the fake. Servers are silent until answering() names them.
// Dialogs are answered by whenDialog, message boxes by m_prompts.
class TreeOperationsTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_fake->setDomains({{"Sales", {"S1", "S2", "S3"}}, {"Lab", {}}, {"Busy", {"B1"}}});
    // The servers named in m_answering answer both information requests.
    const auto info = [this](std::size_t size) {
      // The inner lambda copies `size`, since it is called long after this helper has returned. It
      // looks the name up at the time of the request, so a later answering() changes the replies
      // without a new handler.
      return [this, size](const FakeRequest& request) {
        // The request starts with the server's name in a field of 52 bytes. strnlen stops there,
        // so a name that fills the field without a terminating zero is still read correctly.
        const std::string name(reinterpret_cast<const char*>(request.payload.data()),
                               strnlen(reinterpret_cast<const char*>(request.payload.data()), 52));
        std::lock_guard lock(m_mutex);
        // A named server replies with result 0 and a zero-filled block of the size the request
        // expects. Any other name gets the error 0x20120426, which the commands under test take as
        // a silent server.
        return m_answering.count(name) ? FakeReply::answer(0, 0, std::vector<std::byte>(size))
                                       : FakeReply::answer(0x20120426);
      };
    };
    m_fake->on(protocol::CMD_GET_SERVER_INFO_EX, info(840));
    m_fake->on(protocol::CMD_GET_SERVER_INFO, info(668));
    openWithServers({"S1", "S2", "S3"});
    // "Busy" shows no servers in this tree, but the information server counts one.
    testing::loadFixture(tree().treeModel(), {{"Lab", {}}, {"Busy", {}}});
    // Dragging needs the rows laid out: centre() takes a node's rectangle from the view, and a row
    // inside a collapsed domain has none.
    tree().expandAll();
  }
  // Replaces the whole set instead of adding to it: answering({"S2"}) after answering({"S1",
  // "S3"}) leaves S1 and S3 silent.
  void answering(std::set<std::string> names) {
    std::lock_guard lock(m_mutex);
    m_answering = std::move(names);
  }
  ServerTreeView& tree() { return *m_window->tree(); }
  ServerNode* top() { return tree().treeModel().tree().top(); }
  // Looks the node up afresh on each call and gives null once the domain is gone, which is how the
  // tests check a deletion. After a command, call it again instead of keeping the old pointer.
  ServerNode* domain(const std::string& name) {
    return ServerTree::findTreeNode(top(), name, kKindDomain);
  }
  ServerNode* server(const std::string& name) { return tree().treeModel().tree().findServer(name); }
  void selectNodes(std::initializer_list<ServerNode*> nodes) {
    tree().ClearSelection();
    for (ServerNode* node : nodes) tree().selectNode(node);
  }
  // Returns when the command has ended and the messages it posted to the windows are handled, so
  // the checks that follow see the final tree. A dialog the command opens must be armed with
  // whenDialog beforehand. The assertion ends this helper alone; the test goes on after it.
  void run(UINT command) {
    m_window->runCommand(command);
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  }
  // The texts add up over the whole test and are not reset by run(), so a second message shows as
  // size 2.
  QStringList texts() const { return m_prompts.texts(); }

  // A mouse event straight to the tree's viewport.
  void mouse(QEvent::Type type, const QPoint& position, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    QWidget* viewport = tree().viewport();
    QMouseEvent event(type, QPointF(position), viewport->mapToGlobal(QPointF(position)), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  QPoint centre(ServerNode* node) {
    return tree().visualRect(tree().treeModel().indexOf(node)).center();
  }
  // Presses on `from`, moves onto `to` and, unless `picture` names a screenshot to take while
  // the drag is in progress first, releases there.
  void drag(ServerNode* from, ServerNode* to, const std::string& picture = {}) {
    const QPoint start = centre(from), end = centre(to);
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // A short move with the button held comes before the jump to the target, as with a real mouse.
    // Its 12 pixels exceed Qt's default start-drag distance of 10.
    mouse(QEvent::MouseMove, start + QPoint(0, 12), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    // Checked before the release, while the drag is still on. The target has to be `to` even for a
    // node that will refuse the drop, as the test of refused targets relies on this too.
    EXPECT_TRUE(tree().dragging());
    EXPECT_EQ(tree().dropTarget(), to);
    if (!picture.empty()) saveScreenshot(m_window.get(), picture);
    mouse(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(tree().dragging());
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  }

  // Guards m_answering, which the request handlers read, and also the list of payloads in the test
  // of moves to another information server. It is not recursive: a holder must not call
  // answering().
  std::mutex m_mutex;
  std::set<std::string> m_answering;
};

TEST_F(TreeOperationsTest, OnlyEmptyDomainsAreDeleted) {
  // Two selected: "Busy" counts a server at the information server and is skipped quietly.
  selectNodes({domain("Lab"), domain("Busy")});
  bool asked = false;
  whenDialog("11185", [&](QDialog* dialog) {
    asked = true;
    saveScreenshot(dialog, "tree_delete_confirmation");
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("1216")) != nullptr);
    control<QPushButton>(dialog, IDYES)->click();
  });
  run(kDeleteDomain);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(texts().isEmpty()) << texts().join(u'\n').toStdString();
  EXPECT_EQ(m_fake->domains().count("Lab"), 0u);
  EXPECT_EQ(domain("Lab"), nullptr);
  EXPECT_NE(domain("Busy"), nullptr);
  // One request for two selected domains: "Busy" was left out before anything was sent, although
  // its row in the tree looks as empty as "Lab".
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DELETE_DOMAIN), 1);

  // One selected, not empty: the message and nothing sent.
  selectNodes({domain("Busy")});
  run(kDeleteDomain);
  EXPECT_EQ(texts(), QStringList{QStringLiteral("You can only delete empty domain(s).")});
  // "Busy" is refused because of the information server's count, "Sales" has its servers in the
  // tree as well. Both end in the same message, and the request count stays at 1.
  selectNodes({domain("Sales")});
  run(kDeleteDomain);
  EXPECT_EQ(texts().size(), 2);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DELETE_DOMAIN), 1);
  EXPECT_EQ(m_fake->domains().count("Busy"), 1u);
}

TEST_F(TreeOperationsTest, DeleteKeepsAnsweringServersAndRemovesSilentOnes) {
  answering({"S1"});
  // S1 starts with the stop sign, the image of a server that did not answer, so the command has a
  // state to put right.
  tree().treeModel().setServerImage(*server("S1"), kImageStopSign);
  selectNodes({server("S1")});
  run(kDeleteServer);
  // It answers: shown reachable again, nothing asked.
  EXPECT_TRUE(texts().isEmpty());
  ASSERT_NE(server("S1"), nullptr);
  EXPECT_FALSE(server("S1")->unavailable);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DELETE_SERVER), 0);

  // One scripted No, used up by the first question about S2. When the command runs again the
  // script is empty, ScriptedPrompts falls back to Yes, and S2 is deleted from the tree and from
  // "Sales".
  m_prompts.answer(IDNO);
  tree().treeModel().setServerImage(*server("S2"), kImageStopSign);
  selectNodes({server("S2")});
  run(kDeleteServer);
  EXPECT_EQ(texts().back(),
            QStringLiteral("Are you sure you want to delete Vigilor program from the server [S2]?"));
  EXPECT_NE(server("S2"), nullptr);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DELETE_SERVER), 0);

  selectNodes({server("S2")});
  run(kDeleteServer);
  EXPECT_EQ(server("S2"), nullptr);
  EXPECT_EQ(m_fake->domains().at("Sales"), (std::vector<std::string>{"S1", "S3"}));
}

TEST_F(TreeOperationsTest, UninstallMarksSilentServersAndAsksForAnsweringOnes) {
  answering({"S1", "S3"});
  // Several rows: "Yes to All" answers for the rest; the silent S2 is only marked.
  whenDialog("11185", [](QDialog* dialog) { control<QPushButton>(dialog, IDOK)->click(); });
  selectNodes({server("S1"), server("S2"), server("S3")});
  run(kUninstall);
  EXPECT_TRUE(texts().isEmpty()) << texts().join(u'\n').toStdString();
  EXPECT_EQ(server("S1"), nullptr);
  EXPECT_EQ(server("S3"), nullptr);
  ASSERT_NE(server("S2"), nullptr);
  EXPECT_TRUE(server("S2")->unavailable);
  EXPECT_EQ(server("S2")->image, kImageStopSign);
  // Two requests for three rows: S1 and S3 answered and were uninstalled, S2 was marked without a
  // request.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_UNINSTALL_SERVER), 2);
  EXPECT_EQ(m_fake->domains().at("Sales"), std::vector<std::string>{"S2"});

  // An outbreak policy in force has its own message.
  answering({"S2"});
  // Takes away the stop sign left by the first pass, so S2 enters the second one as an ordinary
  // server that now answers.
  tree().treeModel().setServerImage(*server("S2"), kImageServer32);
  // Makes the next uninstall request fail with 0x20120121. With a single row the question is a
  // message box, answered Yes by default, so two texts follow: the question and the policy
  // message. S2 stays in the tree.
  m_fake->queue(protocol::CMD_UNINSTALL_SERVER, FakeReply::answer(0x20120121));
  selectNodes({server("S2")});
  run(kUninstall);
  ASSERT_EQ(texts().size(), 2);
  EXPECT_TRUE(texts()[0].startsWith(
      QStringLiteral("Are you sure you want to uninstall Vigilor software from the server [S2]?")));
  EXPECT_TRUE(texts()[1].startsWith(QStringLiteral("An outbreak prevention policy")));
  EXPECT_NE(server("S2"), nullptr);
}

TEST_F(TreeOperationsTest, RetryAndRestartAskTheServerAgain) {
  m_fake->setAnsweringServer("S1", "S1");
  answering({"S1"});
  tree().treeModel().setServerImage(*server("S1"), kImageStopSign);
  selectNodes({server("S1")});
  run(kRetry);
  EXPECT_TRUE(texts().isEmpty());
  EXPECT_FALSE(server("S1")->unavailable);

  // S2 is silent, yet the request goes out and its failure gives one message. S1 then brings the
  // request count to 2 while the texts stay at 1, so a restart that works says nothing.
  selectNodes({server("S2")});
  run(kRestart);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PING_WATCHDOG), 1);
  ASSERT_EQ(texts().size(), 1);
  selectNodes({server("S1")});
  run(kRestart);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PING_WATCHDOG), 2);
  EXPECT_EQ(texts().size(), 1);
}

TEST_F(TreeOperationsTest, RefusedDropTargetsSayCannotDrop) {
  // The nodes are looked up once for all cases. That holds because a refused drop leaves the tree
  // unchanged; a case that moved something would need a fresh lookup.
  const struct {
    const char* what;
    ServerNode* target;
  } cases[] = {{"its own domain", domain("Sales")},
               {"a server", server("S3")},
               {"the information server", top()}};
  for (const auto& each : cases) {
    selectNodes({server("S1")});
    drag(server("S1"), each.target);
    EXPECT_EQ(texts().back(), QStringLiteral("Cannot drop on this item.")) << each.what;
  }
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_MOVE_SERVER), 0);
  EXPECT_EQ(server("S1")->parent, domain("Sales"));
}

TEST_F(TreeOperationsTest, ADraggedDomainMovesAllItsServersAfterOneQuestion) {
  selectNodes({domain("Sales")});
  drag(domain("Sales"), domain("Lab"), "tree_drag");
  // The question names the first server and stands for the rest with "...". The domain itself is
  // not moved: its three servers go in three requests, and "Lab" receives them in their old order.
  EXPECT_EQ(texts(), QStringList{QStringLiteral(
                         "Are you sure you want to move Normal Server [S1...] to another domain "
                         "[Lab]?")});
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_MOVE_SERVER), 3);
  EXPECT_EQ(m_fake->domains().at("Lab"), (std::vector<std::string>{"S1", "S2", "S3"}));
  for (const char* name : {"S1", "S2", "S3"}) EXPECT_EQ(server(name)->parent, domain("Lab"));
}

// Answers Yes, and removes a node from the tree while the question is open (as a pushed event
// handled meanwhile would).
class RemovingPrompts final : public UserPrompts {
 public:
  explicit RemovingPrompts(std::function<void()> remove) : m_remove(std::move(remove)) {}
  int messageBox(const QString& text, const QString&, BoxIcon, BoxButtons) override {
    texts.append(text);
    // The exchange empties m_remove before the call, so the removal happens once even if another
    // box is shown. A second run would look up S2 again and dereference null.
    if (m_remove) std::exchange(m_remove, nullptr)();
    return IDYES;
  }
  QStringList texts;

 private:
  std::function<void()> m_remove;
};

TEST_F(TreeOperationsTest, ServersGoneDuringTheQuestionAreSkipped) {
  RemovingPrompts prompts([this] { tree().treeModel().removeNode(*server("S2")); });
  // `prompts` lives on this test's stack, so m_prompts has to be set back before the test ends.
  UserPrompts::setCurrent(&prompts);
  selectNodes({server("S1"), server("S2")});
  drag(server("S1"), domain("Lab"));
  UserPrompts::setCurrent(&m_prompts);
  EXPECT_EQ(prompts.texts.size(), 1);
  // S1 and S2 were selected, but S2 left the tree while the box was open, so one move is sent. The
  // command has to look its servers up again after the question instead of using nodes it held
  // before.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_MOVE_SERVER), 1);
  EXPECT_EQ(server("S1")->parent, domain("Lab"));
  EXPECT_EQ(server("S2"), nullptr);
}

// The destination named in ADMIN.INI: no selection dialog, port 0 (so no IPX address: zeros).
// One log-on for the pass; a silent server is only marked; each refusal has its message.
TEST_F(TreeOperationsTest, ServersMoveToTheInformationServerNamedInTheSettings) {
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "MoveNS#IS_Name", "localhost"));
  answering({"S1", "S3"});
  std::vector<std::vector<std::byte>> sent;
  m_fake->on(protocol::CMD_MOVE_NS_TO_ANOTHER_IS_EX, [&](const FakeRequest& request) {
    std::lock_guard lock(m_mutex);
    sent.push_back(request.payload);
    const std::string name(reinterpret_cast<const char*>(request.payload.data()));
    // S1 is accepted; S3 gets 0x20120307, which the console reports as an incorrect GUID.
    return FakeReply::answer(name == "S1" ? 0 : 0x20120307);
  });
  std::vector<QString> asked;
  // Both dialogs are armed before run(), since the command waits in them. This one is the log-on:
  // the radio button selects the key, and `asked` counts the showings, one for the two servers
  // sent.
  whenDialog("11209", [&](QDialog* dialog) {
    asked.push_back(dialog->windowTitle() + u'|' + control<QLabel>(dialog, 1006)->text());
    control<QRadioButton>(dialog, 1365)->setChecked(true);
    control<QLineEdit>(dialog, 1008)->setText(QStringLiteral("KEY-9"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  whenDialog("11185", [](QDialog* dialog) { control<QPushButton>(dialog, IDOK)->click(); });
  selectNodes({server("S1"), server("S2"), server("S3")});
  run(kMoveToOtherIS);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QStringLiteral("Move NS(s) to another IS|Type User name and Password, or "
                                     "GUID for the target Information Server.\n\n [localhost]"));
  EXPECT_EQ(server("S1"), nullptr) << "moved";
  ASSERT_NE(server("S2"), nullptr);
  EXPECT_TRUE(server("S2")->unavailable);
  EXPECT_NE(server("S3"), nullptr);
  EXPECT_EQ(texts(), QStringList{QStringLiteral(
                         "Error: Failed to add server (S3) to the default domain.\n"
                         "Incorrect GUID. Please type the correct GUID.")});
  // Held to the end of the test, as the handler fills `sent` under the same mutex. Nothing below
  // may call answering(), which would wait for it forever.
  std::lock_guard lock(m_mutex);
  ASSERT_EQ(sent.size(), 2u);
  // The server's record, its domain's, the destination and the log-on block.
  ASSERT_EQ(sent[0].size(), 56u + 56u + 104u + 640u);
  const auto text = [&](std::size_t at) {
    return std::string(reinterpret_cast<const char*>(sent[0].data() + at));
  };
  EXPECT_EQ(text(0), "S1");
  EXPECT_EQ(text(56), "Sales");
  EXPECT_EQ(text(112), "localhost");
  EXPECT_EQ(text(112 + 52), "localhost");
  EXPECT_EQ(text(112 + 84), "localhost");
  // Starts at 1 so that the zero checked below must come from the payload.
  DWORD port = 1;
  std::memcpy(&port, sent[0].data() + 112 + 100, sizeof(port));
  EXPECT_EQ(port, 0u);
  char key[129] = {};
  // The key travels encrypted at offset 512 of the log-on block, 216 + 512 = 728 in the payload,
  // and is decrypted here for comparison with what was typed.
  common::DecryptStringA(text(216 + 512).c_str(), key);
  EXPECT_STREQ(key, "KEY-9");
}

TEST(DebugLogKeysTest, F11AfterF12ClearsOnlyTheModuleBit) {
  vg::testing::TempHostRoot root;
  // The two calls belong together: true switches the keys on, false is applied to what that left.
  // The values checked are those after both, and the method and type masks are still set.
  ServerTreeView::SetDebugLogKeys(true);
  ServerTreeView::SetDebugLogKeys(false);
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string_view("Software\\NorvaleSoft\\DebugLog\\VGLR"));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key->dwordValue(std::string_view("ModuleMask")), 0x200u);
  EXPECT_EQ(*key->dwordValue(std::string_view("MethodMask")), 0x2u);
  EXPECT_EQ(*key->dwordValue(std::string_view("TypeMask")), 0x1u);
  EXPECT_FALSE(key->stringValue(std::string_view("HomeDirectory"))->empty());
}

TEST(RefreshFrequencyDialogTest, RefusesValuesOutsideTheRange) {
  testing::ScriptedPrompts prompts;
  UserPrompts::setCurrent(&prompts);
  // The nearest values outside 1 to 10000 on either side. accept() is called without showing the
  // dialog; a refusal leaves result() at Rejected, its initial value, so a fresh dialog is made
  // for each value.
  for (const char* typed : {"0", "10001"}) {
    CVGRefreshTreeDlg dialog(5);
    control<QLineEdit>(&dialog, 1153)->setText(QString::fromLatin1(typed));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << typed;
    EXPECT_EQ(prompts.texts().back(),
              QStringLiteral("Please enter an integer between 1 and 10000."));
  }
  CVGRefreshTreeDlg dialog(5);
  saveScreenshot(&dialog, "refresh_frequency");
  control<QLineEdit>(&dialog, 1153)->setText(QStringLiteral("10000"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.minutes(), 10000);
  // `prompts` is a local object, so the current prompts must stop pointing to it before it is
  // destroyed.
  UserPrompts::setCurrent(nullptr);
}

}  // namespace
}  // namespace vg::console

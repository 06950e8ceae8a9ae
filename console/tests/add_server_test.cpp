// The tree's commands that add one server and move servers to another domain, against the fake
// information server, and the destination pickers.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/install_target_dialogs.h"
#include "console/tree/move_target_dialogs.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeReply;
using testing::FakeRequest;
using testing::saveScreenshot;
using testing::ScriptedPrompts;

// Drives the console's add-server and move-server commands by control id and checks the results in
// three places: the prompts shown, the fake server's domains and request counts, and the tree. The
// fixture opens a window on two domains, and its tests run a command while a handler fills in the
// dialog that opens. Handlers and scripted answers have to be in place before the click that needs
// them. The later tests build the picker and install-target dialogs directly, feeding them literal
// lists or a scripted network instead of the fake server.
constexpr UINT kAddNormalServer = 32845;
constexpr UINT kMoveToDomain = 32851;

// Tests using this fixture share the window, the fake server and the prompt script within one
// test, so request counts and domain contents carry over from one step to the next.
class AddServerTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    // The fake must know both domains and answer information requests before the window opens and
    // a command can reach it. Lab starts empty, so a server found there later got there through
    // the command under test.
    m_fake->setDomains({{"Sales", {"S1", "S2"}}, {"Lab", {}}});
    // Every server added answers its information request.
    m_fake->on(protocol::CMD_GET_SERVER_INFO_EX, [](const FakeRequest&) {
      return FakeReply::answer(0, 0, std::vector<std::byte>(840));
    });
    openWithServers({"S1", "S2"});
    // Puts the empty Lab domain into the tree as well, so that domainNode can find it. The domain
    // count is then set by hand to 2, for Sales and Lab.
    testing::loadFixture(tree().treeModel(), {{"Lab", {}}});
    tree().presence().domainCount = 2;
  }
  ServerTreeView& tree() { return *m_window->tree(); }
  ServerNode* domainNode(const std::string& name) {
    return ServerTree::findTreeNode(tree().treeModel().tree().top(), name, kKindDomain);
  }
  void selectDomain(const std::string& name) {
    // A successful add leaves the new server selected, so the old selection is dropped first and
    // the command runs on the domain alone.
    tree().ClearSelection();
    tree().selectNode(domainNode(name));
  }
  // "Add a Normal Server" on the domain with the name typed and the server's type chosen; `more`
  // fills the rest of "Connect to Server(s)" (the address) and, for a Windows server, the key.
  void addServer(const QString& name, int typeId, const QString& address, const QString& key) {
    // The handler works on copies of the arguments and runs once the dialog is open. It sets the
    // name and type first, then the optional parts, and clicks OK last.
    runWithDialog(kAddNormalServer, "11180", [=](QDialog* dialog) {
      control<QLineEdit>(dialog, 1014)->setText(name);
      control<QRadioButton>(dialog, typeId)->setChecked(true);
      if (!address.isEmpty()) {
        control<QCheckBox>(dialog, 1294)->setChecked(true);
        control<QLineEdit>(dialog, 1077)->setText(address);
      }
      // A null key means that no key dialog is expected, while an empty but non-null string would
      // still arm the handler. It is armed before OK is clicked because the key dialog opens as a
      // result of that click.
      if (!key.isNull()) {
        testing::whenDialog("11209", [key](QDialog* logon) {
          // The expected label is fixed to NEW1, so a call that passes a key must also use that
          // server name.
          EXPECT_TRUE(control<QLabel>(logon, 1006)->text().contains(QStringLiteral("[NEW1]")));
          control<QRadioButton>(logon, 1365)->setChecked(true);
          control<QLineEdit>(logon, 1008)->setText(key);
          control<QPushButton>(logon, IDOK)->click();
        });
      }
      control<QPushButton>(dialog, IDOK)->click();
    });
  }
  // Gives a null string when no prompt has been shown, since back() on an empty list is undefined.
  QString lastText() const {
    const auto shown = m_prompts.shown();
    return shown.empty() ? QString() : shown.back().text;
  }
};

TEST_F(AddServerTest, AWindowsServerIsAddedWithItsPairingKey) {
  m_fake->setPairingKey("NEW1", "KEY-1");
  selectDomain("Lab");
  // The fake expects KEY-1, so KEY-2 is refused. The empty address leaves the address checkbox and
  // field untouched.
  addServer(QStringLiteral("NEW1"), 1292, {}, QStringLiteral("KEY-2"));
  EXPECT_EQ(lastText(), QStringLiteral("Error: Failed to add server (NEW1) to the default domain.\n"
                                       "Incorrect GUID. Please type the correct GUID."));
  // A refused key must leave no trace on either side: Lab stays empty on the server and the tree
  // gains no node.
  EXPECT_TRUE(m_fake->domains().at("Lab").empty());
  EXPECT_EQ(tree().treeModel().tree().findServer("NEW1"), nullptr);

  selectDomain("Lab");
  addServer(QStringLiteral("NEW1"), 1292, {}, QStringLiteral("KEY-1"));
  EXPECT_EQ(m_fake->domains().at("Lab"), std::vector<std::string>{"NEW1"});
  ServerNode* added = tree().treeModel().tree().findServer("NEW1");
  ASSERT_NE(added, nullptr);
  // The new node has to hang under the domain that was selected when the command ran, and it
  // becomes the selection.
  EXPECT_EQ(added->parent, domainNode("Lab"));
  EXPECT_EQ(tree().firstSelectedNode(), added);
  EXPECT_FALSE(added->unavailable);

  // A name already in the tree is shown and tested; nothing is added.
  const int adds = m_fake->requestCount(protocol::CMD_ADD_SERVER_EX);
  selectDomain("Lab");
  runWithDialog(kAddNormalServer, "11180", [](QDialog* dialog) {
    // Typed in lower case on purpose: the lookup must still find S1, although Lab is selected and
    // S1 sits in another domain.
    control<QLineEdit>(dialog, 1014)->setText(QStringLiteral("s1"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  // Compared with the count taken just before, not with zero, because the earlier steps of this
  // test have already sent add requests.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_ADD_SERVER_EX), adds);
  EXPECT_EQ(tree().firstSelectedNode(), tree().treeModel().tree().findServer("S1"));
  EXPECT_GE(m_fake->requestCount(protocol::CMD_TEST_NS), 1);
  // The message uses the tree's spelling S1, not the typed s1.
  EXPECT_EQ(lastText(), QStringLiteral("No response from server [S1]."));
}

TEST_F(AddServerTest, ANetWareAddressMappedToAnotherNameIsConfirmedFirst) {
  m_fake->setAnsweringServer("NW1", "NWREAL");
  selectDomain("Sales");
  m_prompts.answer(IDOK);  // the frame's note before the command
  // Answers are used in the order queued, so this No goes to the address question that follows the
  // frame's note.
  m_prompts.answer(IDNO);
  addServer(QStringLiteral("NW1"), 1285, QStringLiteral("127.0.0.9"), QString());
  EXPECT_EQ(lastText(),
            QStringLiteral("The IP address [127.0.0.9] you assign for server [NW1] is mapped to "
                           "server [NWREAL]. Press 'Yes' to connect to server [NWREAL], or press "
                           "'No' to cancel."));
  // The address is tested before the question is asked, so one test request is expected even
  // though No stops the add.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_TEST_NS_BY_TCP_NW), 1);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_ADD_SERVER), 0);

  // The same input again with no answers queued: this time the command goes through and sends its
  // single add request.
  selectDomain("Sales");
  addServer(QStringLiteral("NW1"), 1285, QStringLiteral("127.0.0.9"), QString());
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_ADD_SERVER), 1);
  const auto sales = m_fake->domains().at("Sales");
  // The server is registered under the name that answered, NWREAL, not the typed NW1. A search is
  // used because Sales already holds other servers.
  EXPECT_NE(std::find(sales.begin(), sales.end(), "NWREAL"), sales.end());
  ServerNode* added = tree().treeModel().tree().findServer("NWREAL");
  ASSERT_NE(added, nullptr);
  // Stops the test here if the node has no record, since the next line dereferences it.
  ASSERT_NE(added->record, nullptr);
  EXPECT_EQ(added->record->ServerName.ServerType, kServerTypeTcp);

  // An IPX address in the wrong form: 3636, the dialog stays; Cancel then sends nothing.
  selectDomain("Sales");
  runWithDialog(kAddNormalServer, "11180", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1014)->setText(QStringLiteral("NW2"));
    control<QRadioButton>(dialog, 1286)->setChecked(true);
    control<QCheckBox>(dialog, 1294)->setChecked(true);
    control<QLineEdit>(dialog, 1077)->setText(QStringLiteral("3de10465.0001"));
    control<QPushButton>(dialog, IDOK)->click();
    // A refused address leaves the dialog open after OK, so the handler has to press Cancel itself
    // to end it.
    EXPECT_TRUE(dialog->isVisible());
    control<QPushButton>(dialog, IDCANCEL)->click();
  });
  EXPECT_TRUE(lastText().startsWith(QStringLiteral("Vigilor detects the IP address")));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_TEST_NS_BY_IPX_NW), 0);
}

// Needs no window or server, because addServerFailure is called directly with a result code and a
// name. Code 5 is the row without a specific explanation: it gets the general sentence alone and
// the Error icon, while the other rows expect no icon.
TEST(AddServerFailureTest, EachResultHasItsMessage) {
  const QString name = QStringLiteral("SRV9");
  const struct {
    DWORD result;
    QString text;
    BoxIcon icon;
  } cases[] = {
      {0x20120424,
       "Error: Server [SRV9] is currently being managed by another Information Server. A Normal "
       "Server can only be managed by one IS at one time.",
       BoxIcon::None},
      {0x20120425,
       "Error: Server [SRV9] is a SOHO version Normal Server and it can only be managed by its "
       "local Information Server.",
       BoxIcon::None},
      {0x20120426, "No response from the server [SRV9].", BoxIcon::None},
      {1326,
       "Error: Failed to add server (SRV9) to the default domain.\nIncorrect user name and/or "
       "password. Please type the correct user name and password.",
       BoxIcon::None},
      {0x20120306,
       "Error: Failed to add server (SRV9) to the default domain.\nIncorrect GUID. Please type the "
       "correct GUID.",
       BoxIcon::None},
      {5, "Error: Failed to add server (SRV9) to the default domain.", BoxIcon::Error},
  };
  for (const auto& each : cases) {
    const AddServerFailure failure = addServerFailure(each.result, name);
    // The code is printed in hex to identify the failing row; 1326, for example, appears as 52e.
    EXPECT_EQ(failure.text, each.text) << std::hex << each.result;
    EXPECT_EQ(failure.icon, each.icon) << std::hex << each.result;
  }
}

TEST_F(AddServerTest, ServersMoveToTheDomainChosenAndASameDomainMoveSendsNothing) {
  select({"S1"});
  runWithDialog(kMoveToDomain, "11207", [](QDialog* dialog) {
    auto* list = control<QListWidget>(dialog, 1171);
    // The list offers both domains, including Sales, where S1 already is. That is what makes the
    // same-domain move further down possible.
    ASSERT_EQ(list->count(), 2);
    list->setCurrentItem(list->findItems(QStringLiteral("Lab"), Qt::MatchExactly).front());
    control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_EQ(lastText(),
            QStringLiteral("Are you sure you want to move Normal Server [S1] to another domain "
                           "[Lab]?"));
  EXPECT_EQ(m_fake->domains().at("Lab"), std::vector<std::string>{"S1"});
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_MOVE_SERVER), 1);

  select({"S2"});
  runWithDialog(kMoveToDomain, "11207", [](QDialog* dialog) {
    auto* list = control<QListWidget>(dialog, 1171);
    list->setCurrentItem(list->findItems(QStringLiteral("Sales"), Qt::MatchExactly).front());
    control<QPushButton>(dialog, IDOK)->click();
  });
  // Still 1, the request from the first move: choosing Sales for a server already in Sales sends
  // nothing.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_MOVE_SERVER), 1);
  // S1 left with the first move and S2 stayed, so S2 is the one name remaining.
  EXPECT_EQ(m_fake->domains().at("Sales"), std::vector<std::string>{"S2"});
}

TEST(MoveTargetDialogs, TheDomainPickerMarksFilteredDomains) {
  // With no domains of either kind there is nothing to choose, and run() comes back Rejected
  // without a handler to close the dialog.
  CVGSelectDomaintoMoveDlg empty({}, {}, nullptr);
  EXPECT_EQ(empty.run(), QDialog::Rejected);

  CVGSelectDomaintoMoveDlg dialog({"Lab", "Sales"}, {"Sales", "Hidden"}, nullptr);
  // Qt reports a child as visible only while its window is shown, so the checks on the note depend
  // on this call.
  dialog.show();
  auto* list = control<QListWidget>(&dialog, 1171);
  // The two lists are merged without repeats: Lab and Sales come from the first, and Hidden is
  // added from the second, where Sales is a duplicate. That makes 2 + 2 - 1 = 3 rows, with Hidden
  // at index 2.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("Hidden"));
  EXPECT_EQ(list->currentRow(), 0);
  auto* note = control<QLabel>(&dialog, 1305);
  EXPECT_FALSE(note->isVisible());
  list->setCurrentRow(2);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), QStringLiteral("Note: This is a filtered domain."));
  saveScreenshot(&dialog, "select_destination_domain");
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.domainName(), "Hidden");

  // Every domain filtered: the filtered names, the note shown.
  CVGSelectDomaintoMoveDlg filtered({}, {"North"}, nullptr);
  filtered.show();
  EXPECT_TRUE(control<QLabel>(&filtered, 1305)->isVisible());
}

TEST(MoveTargetDialogs, TheServerPickerLeavesOutTheCurrentServer) {
  ScriptedPrompts prompts;
  DWORD searched = 0;
  // The current server is given in lower case while the search returns IS-HUB, and it must still
  // be left out.
  CVGSelectIStoMoveDlg dialog(
      QStringLiteral("is-hub"),
      [&](DWORD searchMs) {
        searched = searchMs;
        return std::vector<DiscoveredServer>{{"IS-HUB", "127.0.0.1", "is-hub", 5005},
                                             {"IS-TWO", "127.0.0.2", "is-two", 5006},
                                             {"is-two", "127.0.0.2", "is-two", 5006},
                                             {"IS-THREE", "127.0.0.3", "is-three", 5007}};
      },
      prompts);
  // The search has already run inside the constructor, before the dialog is shown, with a limit of
  // 1000 ms.
  EXPECT_EQ(searched, 1000u);
  dialog.show();
  auto* list = control<QListWidget>(&dialog, 1171);
  // Four records become two rows: IS-HUB is the current server, and IS-TWO and is-two collapse
  // into one row that keeps the first spelling.
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("IS-TWO"));
  EXPECT_EQ(list->currentRow(), 0);
  auto* ok = control<QPushButton>(&dialog, IDOK);
  EXPECT_TRUE(ok->isEnabled());
  saveScreenshot(&dialog, "select_destination_information_server");
  // Row 1 is the fourth record found, IS-THREE. The selection must therefore follow the reduced
  // list; using the row as an index into the search result would give IS-TWO.
  list->setCurrentRow(1);
  ok->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.selection().address, "127.0.0.3");
  EXPECT_EQ(dialog.selection().port, 5007u);

  CVGSelectIStoMoveDlg none(QStringLiteral("IS-HUB"),
                            [](DWORD) { return std::vector<DiscoveredServer>{}; }, prompts);
  // An empty search leaves nothing to pick, so OK is disabled from the start.
  EXPECT_FALSE(control<QPushButton>(&none, IDOK)->isEnabled());
}

// A small network answered without a server: the top level's domains and LAB's servers.
BrowseRequest scriptedNetwork() {
  // The container's name decides the level: an empty name is the top and yields LAB, LAB yields
  // two servers, and any other name gets an answer with zero records.
  return [](const protocol::NetBrowseRecord& container, DWORD, const protocol::NetCredentialBlock*) {
    const std::u16string name(container.RemoteName);
    BrowseAnswer answer;
    auto add = [&](DWORD type, const std::u16string& entry) {
      // Zeroing the record also terminates the name, because the copy below leaves out the
      // terminator. Entries must therefore be shorter than the RemoteName array.
      protocol::NetBrowseRecord record{};
      record.NetType = container.NetType;
      record.DisplayType = type;
      // The length is in bytes, two for each UTF-16 unit: the seven characters of \\ALPHA take 14.
      std::memcpy(record.RemoteName, entry.data(), entry.size() * 2);
      answer.records.push_back(record);
    };
    if (name.empty()) {
      add(1, u"LAB");
    } else if (name == u"LAB") {
      add(2, u"\\\\ALPHA");
      add(2, u"\\\\BETA");
    }
    answer.count = static_cast<DWORD>(answer.records.size());
    return answer;
  };
}

TEST(InstallTargetDialogs, AddServersToDomainCollectsNamesOnce) {
  // The first argument decides which network is offered: 6 gives the Windows network here, and 45
  // gives the NetWare one at the end of the test.
  CVGAddServer dialog(6, scriptedNetwork(), {});
  dialog.show();
  NetworkBrowseList& browse = dialog.browseList();
  ASSERT_EQ(browse.count(), 1) << "the Windows network only";
  browse.setCurrentRow(0);
  EXPECT_EQ(browse.expandSelection(), 1);
  browse.setCurrentRow(browse.model().findItem(-1, u"LAB"));
  // Returns 1 although LAB brings in two servers, so the result is not the number of rows added.
  EXPECT_EQ(browse.expandSelection(), 1);
  // The rows are the network, LAB, and its two servers: 1 + 1 + 2 = 4.
  ASSERT_EQ(browse.count(), 4);
  auto* remove = control<QPushButton>(&dialog, 1091);
  auto* removeAll = control<QPushButton>(&dialog, 1093);
  EXPECT_FALSE(remove->isEnabled());

  // Selecting a server names it; Add moves the name over once, whatever its case.
  browse.setCurrentRow(browse.model().findItem(-1, u"\\\\ALPHA"));
  // The name field gets the server name without its leading backslashes.
  EXPECT_EQ(control<QLineEdit>(&dialog, 1244)->text(), QStringLiteral("ALPHA"));
  control<QPushButton>(&dialog, 1089)->click();
  EXPECT_TRUE(control<QLineEdit>(&dialog, 1244)->text().isEmpty());
  control<QLineEdit>(&dialog, 1244)->setText(QStringLiteral("alpha"));
  control<QPushButton>(&dialog, 1089)->click();
  // A double-click puts a server straight into the list.
  browse.setCurrentRow(browse.model().findItem(-1, u"\\\\BETA"));
  // The signal is emitted directly, so the list's reaction is tested without simulating mouse
  // events.
  emit browse.itemDoubleClicked(browse.currentItem());
  auto* chosen = control<QListWidget>(&dialog, 1197);
  // ALPHA and BETA: the second Add, with alpha in lower case, created no extra row.
  ASSERT_EQ(chosen->count(), 2);
  chosen->item(0)->setSelected(true);
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_TRUE(removeAll->isEnabled());
  saveScreenshot(&dialog, "add_servers_to_domain");
  chosen->item(0)->setSelected(false);
  EXPECT_FALSE(remove->isEnabled());
  control<QLineEdit>(&dialog, 1244)->setText(QStringLiteral("GAMMA"));
  control<QPushButton>(&dialog, 1089)->click();
  control<QPushButton>(&dialog, 1089)->setFocus();
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Names come back in the order they were added, and ALPHA keeps its first spelling.
  EXPECT_EQ(dialog.chosen(), (QStringList{"ALPHA", "BETA", "GAMMA"}));

  CVGAddServer netWare(45, scriptedNetwork(), {});
  ASSERT_EQ(netWare.browseList().count(), 1);
  EXPECT_EQ(netWare.browseList().item(0)->text().trimmed(),
            QStringLiteral("+ NetWare or compatible network"));
}

TEST(InstallTargetDialogs, TheTargetListEditsAndRemovesRows) {
  ScriptedPrompts prompts;
  // The first argument sets the form of the list: 32 gives the upgrade title and two columns,
  // while 6 below gives the add title and a third column for the drive.
  CDlgMultExpand upgrade(32, {{"OLD1", "admin", "pw", "C:", {}, {}, 0}}, prompts);
  EXPECT_EQ(upgrade.windowTitle(), QStringLiteral("Upgrade Server(s) List"));
  EXPECT_EQ(control<QTreeWidget>(&upgrade, 1243)->columnCount(), 2);

  CDlgMultExpand dialog(6,
                        {{"NEW1", "CORP\\admin", "secret", "D:", {}, {}, 7},
                         {"NEW2", "admin", "other", "C:", {}, {}, 0}},
                        prompts);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add Other Server(s)"));
  auto* list = control<QTreeWidget>(&dialog, 1243);
  ASSERT_EQ(list->columnCount(), 3);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("D:"));
  auto* modify = control<QPushButton>(&dialog, 1258);
  auto* remove = control<QPushButton>(&dialog, 1146);
  EXPECT_FALSE(modify->isEnabled());
  saveScreenshot(&dialog, "target_list");

  // Modify the first row: the domain and user split, the password kept while masked.
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(modify->isEnabled());
  // Registered before modify() is called, because that call opens the logon dialog.
  testing::whenDialog("223", [](QDialog* logon) {
    EXPECT_EQ(control<QLineEdit>(logon, 1243)->text(), QStringLiteral("CORP"));
    EXPECT_EQ(control<QLineEdit>(logon, 1240)->text(), QStringLiteral("admin"));
    // The mask is longer than the six characters of the password, so it does not show the real
    // length. The handler leaves it untouched, which is how the stored password survives the edit.
    EXPECT_EQ(control<QLineEdit>(logon, 1241)->text(), QStringLiteral("**************"));
    control<QLineEdit>(logon, 1243)->clear();
    control<QLineEdit>(logon, 1240)->setText(QStringLiteral("root"));
    control<QPushButton>(logon, IDOK)->click();
  });
  dialog.modify();
  // With the domain field cleared, the user is stored as plain root with no domain prefix or
  // backslash.
  EXPECT_EQ(dialog.targets()[0].user, QStringLiteral("root"));
  EXPECT_EQ(dialog.targets()[0].password, QStringLiteral("secret"));
  EXPECT_EQ(dialog.targets()[0].drive, QStringLiteral("D:"));
  // The flag has no field among those edited, and the edit must carry it over unchanged.
  EXPECT_EQ(dialog.targets()[0].flag, 7);
  // Modifying a row leaves the button disabled, so a row has to be made current again before the
  // next action.
  EXPECT_FALSE(modify->isEnabled());

  // Removing rows down to none leaves both buttons disabled.
  list->setCurrentItem(list->topLevelItem(1));
  dialog.remove();
  list->setCurrentItem(list->topLevelItem(0));
  dialog.remove();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  // The targets must shrink together with the visible rows, because callers read the targets and
  // not the list.
  EXPECT_TRUE(dialog.targets().empty());
  EXPECT_FALSE(modify->isEnabled());
  EXPECT_FALSE(remove->isEnabled());
  control<QCheckBox>(&dialog, 1234)->setChecked(true);
  control<QPushButton>(&dialog, IDOK)->click();
  // The checkbox state is read after OK has been clicked, and OK is pressed here with an empty
  // target list.
  EXPECT_TRUE(dialog.noInteraction());
}

}  // namespace
}  // namespace vg::console

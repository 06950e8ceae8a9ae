// The domain dialogs: create, rename, filter and source-server choice, with ADMIN.INI.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/state/profile.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"
#include "console/testing/tree_fixture.h"
#include "console/tests/test_support.h"
#include "console/tree/domain_dialogs.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_model.h"
#include "console/tree/tree_settings.h"
#include "platform/os/process.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FixtureDomain;
using testing::FixtureServer;
using testing::saveScreenshot;
using testing::ScriptedPrompts;

// Drives the dialogs through their numeric control ids, first on their own and then through the
// tree's commands. The tests on DomainDialogsTest load an in-memory tree, click through a dialog
// and read back its result, its prompts and the profile file. The tests on DomainCommandsTest run
// commands by number against a fake information server, then compare what the server stored, what
// it was asked and what the tree shows. Prompts pile up over a test, so checks by index or count
// depend on the order of the steps before them.
QStringList itemsOf(QListWidget* list) {
  QStringList texts;
  for (int row = 0; row < list->count(); ++row) texts.append(list->item(row)->text());
  return texts;
}

// The sample information already holds a program version, so the field is zeroed before the new
// text goes in. The copy leaves out the terminator and relies on those zeros, which means the
// version text must be shorter than Prog.
FixtureServer server(const std::string& name, BYTE type = kServerTypeWindows,
                     const char* program = "5.80.0.1200") {
  FixtureServer each{name, type, true, testing::sampleInformation(false, false, false)};
  std::memset(each.info.Prog, 0, sizeof(each.info.Prog));
  std::memcpy(each.info.Prog, program, std::strlen(program));
  return each;
}

class DomainDialogsTest : public ::testing::Test {
 protected:
  // Points the profile functions at a file under the temporary root, so filter keys written by one
  // test stay out of a real ADMIN.INI and out of the next test.
  void SetUp() override { setProfileFile(m_root.path() / "ADMIN.INI"); }
  // Adds to the tree instead of replacing it: a second load in the same test leaves the earlier
  // servers in place, and the source-server test counts on that.
  void load(const std::vector<FixtureDomain>& domains) { testing::loadFixture(m_model, domains); }
  const ServerNode* top() { return m_model.tree().top(); }
  // QAbstractButton::click does nothing on a disabled button, so a click that has an effect also
  // shows that the dialog had enabled the button by then.
  void click(QWidget* dialog, int id) { control<QPushButton>(dialog, id)->click(); }

  vg::testing::TempHostRoot m_root;
  ServerTreeModel m_model;
  ScriptedPrompts m_prompts;
};

// With asTyped false the first letter goes up and the rest down, and 60 characters are cut to 51:
// one X and 50 x. With asTyped true the letter case stays as it was.
TEST(DomainNameTest, StoredNamesAreCutAndCased) {
  const struct {
    QString typed;
    bool asTyped;
    QString stored;
  } cases[] = {
      {"sAlEs dEPT", false, "Sales dept"},
      {"sAlEs dEPT", true, "sAlEs dEPT"},
      {QString(60, 'X'), false, "X" + QString(50, 'x')},
      {QString::fromUtf8("ÉLAN"), false, QString::fromUtf8("élan")},  // not ASCII: all lower
      {"", false, ""},
  };
  for (const auto& each : cases)
    EXPECT_EQ(adjustDomainName(each.typed, each.asTyped), each.stored) << each.typed.toStdString();
}

TEST_F(DomainDialogsTest, NewDomainListsServersAndChecksTheName) {
  load({{"Sales", {server("S1"), server("S2", kServerTypeTcp)}}, {"Lab", {server("L1")}}});
  // The tree must be loaded before this, because the dialog is built from its top node. The false
  // argument is the one that turns on upper-casing while typing; the second dialog below passes
  // true there.
  CNewDomainDlg dialog(top(), true, false, m_prompts);
  dialog.show();
  auto* available = control<QListWidget>(&dialog, 1194);
  auto* chosen = control<QListWidget>(&dialog, 1197);
  auto* typed = control<QLineEdit>(&dialog, 1244);
  // Children before their node, domains in tree order.
  EXPECT_EQ(itemsOf(available), (QStringList{"L1", "S1", "S2"}));
  // Nothing is typed or selected and the chosen list is empty, so neither the add button (1089)
  // nor Remove All (1093) has anything to work on.
  EXPECT_FALSE(control<QPushButton>(&dialog, 1089)->isEnabled());
  EXPECT_FALSE(control<QPushButton>(&dialog, 1093)->isEnabled());

  // A typed name in neither list: 180, both lists unchanged.
  typed->setText("NOPE");
  click(&dialog, 1089);
  // value(0) yields an empty string when no prompt was recorded, so a missing message fails the
  // comparison instead of reading past the end of the list.
  EXPECT_EQ(m_prompts.texts().value(0), QStringLiteral("The client you specified does not exist."));
  EXPECT_EQ(available->count(), 3);
  EXPECT_EQ(chosen->count(), 0);
  EXPECT_TRUE(typed->text().isEmpty());
  // A typed name moves (letter case aside); typed again it is ignored.
  typed->setText("s2");
  click(&dialog, 1089);
  typed->setText("S2");
  click(&dialog, 1089);
  // The moved entry keeps the spelling of the list, S2, not the typed s2.
  EXPECT_EQ(itemsOf(chosen), QStringList{"S2"});
  // Still the one message from NOPE: a name already chosen is passed over silently, unlike a name
  // found in neither list.
  EXPECT_EQ(m_prompts.texts().size(), 1);
  // The selection moves; Remove All brings them back and greys itself.
  available->item(0)->setSelected(true);
  click(&dialog, 1089);
  // With S2 gone, row 0 of the available list is L1. It lands after S2, so the chosen list keeps
  // the order of moving and is not sorted.
  EXPECT_EQ(itemsOf(chosen), (QStringList{"S2", "L1"}));
  EXPECT_TRUE(control<QPushButton>(&dialog, 1093)->isEnabled());
  saveScreenshot(&dialog, "create_new_domain");

  // The name field upper-cases what is typed while names are not kept as typed.
  auto* name = control<QLineEdit>(&dialog, 1000);
  // Real key events are needed here. Text put in with setText keeps its case, as "West Wing"
  // further down shows.
  QTest::keyClicks(name, "a\\b");
  EXPECT_EQ(name->text(), QStringLiteral("A\\B"));
  click(&dialog, IDOK);
  EXPECT_EQ(m_prompts.texts().value(1),
            QStringLiteral("Warning! Domain name cannot contain '\\' character."));
  // Blanks alone count as an empty name, since the name is trimmed before it is checked.
  name->setText("   ");
  click(&dialog, IDOK);
  EXPECT_EQ(m_prompts.texts().value(2), QStringLiteral("Please fill in the data completely.\n"));
  EXPECT_TRUE(dialog.isVisible());
  name->setText("  West Wing ");
  click(&dialog, IDOK);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The dialog trims the name but leaves its case alone. The capital-first form is applied later,
  // when the command creates the domain.
  EXPECT_EQ(dialog.domainName(), QStringLiteral("West Wing"));
  // Has to hold before the two entries are indexed. Each entry pairs a name with its server type,
  // in the order the servers were moved.
  ASSERT_EQ(dialog.chosen().size(), 2u);
  EXPECT_EQ(dialog.chosen()[0], std::make_pair(std::string("S2"), kServerTypeTcp));
  EXPECT_EQ(dialog.chosen()[1], std::make_pair(std::string("L1"), kServerTypeWindows));

  // Names kept as typed: the field keeps the case.
  CNewDomainDlg typedCase(top(), true, true, m_prompts);
  QTest::keyClicks(control<QLineEdit>(&typedCase, 1000), "mixed Case");
  EXPECT_EQ(control<QLineEdit>(&typedCase, 1000)->text(), QStringLiteral("mixed Case"));
}

TEST_F(DomainDialogsTest, RenameChecksTheNewName) {
  CRenameDomainDlg dialog("Sales", true, m_prompts);
  dialog.show();
  EXPECT_TRUE(control<QLineEdit>(&dialog, 1001)->isReadOnly());
  const struct {
    QString to;
    QString message;
  } refused[] = {{"", "Enter a new domain name."},
                 {"  ", "Enter a new domain name."},
                 {"North\\East", "Warning! Domain name cannot contain '\\' character."}};
  // A refused name leaves the dialog open, so one dialog serves for every row and for the accepted
  // name after the loop.
  for (const auto& each : refused) {
    control<QLineEdit>(&dialog, 1004)->setText(each.to);
    click(&dialog, IDOK);
    EXPECT_EQ(m_prompts.texts().last(), each.message) << each.to.toStdString();
    EXPECT_TRUE(dialog.isVisible());
  }
  control<QLineEdit>(&dialog, 1004)->setText(" North ");
  saveScreenshot(&dialog, "rename_domain");
  click(&dialog, IDOK);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.newName(), QStringLiteral("North"));
}

TEST(DomainFilterPackingTest, NamesArePackedBelowTheKeyLimit) {
  std::vector<std::string> forty;
  // Counting from 1000 makes every name 10 characters long, which keeps the sizes below easy to
  // work out.
  for (int index = 0; index < 40; ++index) forty.push_back("Domain" + std::to_string(1000 + index));
  const auto texts = packDomainFilter(forty);
  ASSERT_EQ(texts.size(), 2u);
  // 23 * 10 + 22 = 252. A 24th name with its comma would make 263, so it starts the second text,
  // which takes the remaining 17.
  EXPECT_EQ(texts[0].size(), 252u);  // 23 names and 22 separators
  EXPECT_EQ(splitDomainFilter(texts[0]).size(), 23u);
  EXPECT_EQ(splitDomainFilter(texts[1]).size(), 17u);
  // An empty list still packs to one empty text, not to none. That is why saving an emptied filter
  // still writes key Domain0.
  EXPECT_EQ(packDomainFilter({}), std::vector<std::string>{""});
  EXPECT_EQ(packDomainFilter({"A", "B"}), std::vector<std::string>{"A,B"});
}

TEST_F(DomainDialogsTest, FilterMovesDomainsAndWritesAdminIni) {
  load({{"Sales", {server("S1")}}, {"Lab", {server("L1")}}, {"Hidden", {}}});
  // "Gone" is filtered but is not in the tree. It must stay listed and survive the save, or a
  // domain that is absent for a while would drop out of the filter.
  CVGDomainFilter dialog(top(), {"Gone"}, nullptr);
  dialog.show();
  auto* available = control<QListWidget>(&dialog, 11102);
  auto* filtered = control<QListWidget>(&dialog, 11101);
  EXPECT_EQ(itemsOf(filtered), QStringList{"Gone"});
  EXPECT_EQ(itemsOf(available), (QStringList{"Hidden", "Lab", "Sales"}));
  EXPECT_FALSE(control<QPushButton>(&dialog, 11103)->isEnabled());
  available->item(0)->setSelected(true);
  EXPECT_TRUE(control<QPushButton>(&dialog, 11103)->isEnabled());
  click(&dialog, 11103);
  EXPECT_EQ(itemsOf(filtered), (QStringList{"Gone", "Hidden"}));
  // The move leaves nothing selected in the available list, so the button greys again.
  EXPECT_FALSE(control<QPushButton>(&dialog, 11103)->isEnabled());
  saveScreenshot(&dialog, "domain_filter");
  // Three old keys stand in for a longer earlier filter. The new one fits into Domain0 as
  // "Gone,Hidden", so saving has to blank Domain1 and Domain2, or Old2 and Old3 could be read back
  // as filtered domains.
  ASSERT_TRUE(writeProfileString(kDomainFilterSection, "Domain0", "Old1"));
  ASSERT_TRUE(writeProfileString(kDomainFilterSection, "Domain1", "Old2"));
  ASSERT_TRUE(writeProfileString(kDomainFilterSection, "Domain2", "Old3"));
  click(&dialog, IDOK);
  EXPECT_EQ(loadDomainFilter(), (std::vector<std::string>{"Gone", "Hidden"}));
  EXPECT_EQ(getProfileString(kDomainFilterSection, "Domain1"), "");
  EXPECT_EQ(getProfileString(kDomainFilterSection, "Domain2"), "");

  // An emptied list leaves key 0 present and empty; Python's configparser reads the file.
  CVGDomainFilter emptied(top(), {"Gone", "Hidden"}, nullptr);
  emptied.show();
  control<QListWidget>(&emptied, 11101)->selectAll();
  click(&emptied, 11104);
  click(&emptied, IDOK);
  const auto script = m_root.path() / "read.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts. Setting optionxform to str stops configparser from lower-casing the
  // keys, so they are matched exactly as spelled.
  std::ofstream(script) << "import configparser, sys\n"
                           "c = configparser.ConfigParser()\n"
                           "c.optionxform = str\n"
                           "c.read(sys.argv[1])\n"
                           "s = c['Domain Filter']\n"
                           "print(repr(s['Domain0']), repr(s.get('Domain1')),\n"
                           "      repr(s.get('Domain2')), 'Domain0' in s)\n";
  const auto output = m_root.path() / "read.out";
  const int out = ::open(output.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  platform::StartOptions options;
  options.standardOutput = out;
  auto python = platform::Process::start(
      "/usr/bin/python3", {script.string(), (m_root.path() / "ADMIN.INI").string()}, options);
  ::close(out);
  ASSERT_TRUE(python);
  // The script must have ended before its output is read, otherwise the line could be missing or
  // cut short.
  ASSERT_EQ(python->wait(30000), 0u);
  std::ifstream in(output);
  std::string line;
  std::getline(in, line);
  // The later keys print as '' and not None, so blanking keeps them in the file with an empty
  // value instead of removing them.
  EXPECT_EQ(line, "'' '' '' True");
}

TEST_F(DomainDialogsTest, SourceServerCandidatesByVersionAndType) {
  load({{"Sales", {server("OLD", kServerTypeWindows, "4.90"), server("UX", kServerTypeTcp),
                   server("NEW")}}});
  // One candidate: taken unseen.
  CSelectSource one(top(), kServerTypeWindows);
  // OLD fails on its version and UX on its type, which leaves NEW. With a single candidate run()
  // returns at once without showing the dialog.
  EXPECT_EQ(one.run(), IDOK);
  EXPECT_FALSE(one.isVisible());
  EXPECT_EQ(one.name(), "NEW");
  EXPECT_EQ(one.type(), kServerTypeWindows);
  // None of the type: Cancel.
  CSelectSource none(top(), kServerTypeSpx);
  EXPECT_EQ(none.run(), IDCANCEL);

  load({{"Lab", {server("A1"), server("A2")}}});
  CSelectSource two(top(), kServerTypeWindows);
  // NEW from the first load plus A1 and A2.
  EXPECT_EQ(two.candidates(), 3);
  two.show();
  auto* list = control<QTreeWidget>(&two, 1209);
  EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("Pattern version"));
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
  saveScreenshot(&two, "select_source_server");
  list->setCurrentItem(list->topLevelItem(1));
  click(&two, IDOK);
  EXPECT_EQ(two.result(), QDialog::Accepted);
  // Compared with the row's own text, so the check does not depend on how the list is ordered.
  EXPECT_EQ(two.name(), list->topLevelItem(1)->text(0).toStdString());
}

// ---- The tree's domain commands against the fake information server ------------------------------

class DomainCommandsTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    // The override hides the base SetUp, which has to run first because m_fake is used on the next
    // line.
    ScanViewFixture::SetUp();
    m_fake->setDomains({{"Sales", {"S1", "S2", "S3"}}, {"Lab", {}}});
  }
  ServerTreeView& tree() { return *m_window->tree(); }
  // Returns null when no domain has that name, which is how the tests show that an old name has
  // left the tree.
  ServerNode* domainNode(const std::string& name) {
    return ServerTree::findTreeNode(tree().treeModel().tree().top(), name, kKindDomain);
  }
};

TEST_F(DomainCommandsTest, CreateMovesTheChosenServersAndRenameRefusesANameInUse) {
  openWithServers({"S1", "S2", "S3"});
  // Lab has no servers, so it is added to the tree separately to match the domains set on the
  // fake.
  testing::loadFixture(tree().treeModel(), {{"Lab", {}}});
  tree().ClearSelection();
  tree().selectNode(tree().treeModel().tree().top());
  runWithDialog(32790, "138", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1000)->setText("  nORTH wing ");
    for (const char* name : {"S1", "S3"}) {
      control<QLineEdit>(dialog, 1244)->setText(name);
      control<QPushButton>(dialog, 1089)->click();
    }
    control<QPushButton>(dialog, IDOK)->click();
  });
  const auto domains = m_fake->domains();
  // Trimmed and cased from "  nORTH wing ". It is asserted because at() on the next line throws
  // for a missing key.
  ASSERT_EQ(domains.count("North wing"), 1u);
  EXPECT_EQ(domains.at("North wing"), (std::vector<std::string>{"S1", "S3"}));
  EXPECT_EQ(domains.at("Sales"), std::vector<std::string>{"S2"});
  EXPECT_NE(domainNode("North wing"), nullptr);
  // One move request for each chosen server, S1 and S3; S2 stays in Sales.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_MOVE_SERVER), 2);

  // A name in use (letter case aside) and a backslash: nothing is sent.
  const int created = m_fake->requestCount(protocol::CMD_CREATE_DOMAIN);
  tree().selectNode(tree().treeModel().tree().top());
  runWithDialog(32790, "138", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1000)->setText("lab");
    control<QPushButton>(dialog, IDOK)->click();
  });
  ASSERT_FALSE(m_prompts.texts().isEmpty());
  EXPECT_EQ(m_prompts.texts().last(), QStringLiteral("Error: The domain name [Lab] has been used."));
  // The dialog itself refuses a backslash and stays open, so Cancel is needed to end it.
  runWithDialog(32790, "138", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1000)->setText("a\\b");
    control<QPushButton>(dialog, IDOK)->click();
    control<QPushButton>(dialog, IDCANCEL)->click();
  });
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_CREATE_DOMAIN), created);

  // Rename onto another domain's name: 3463, nothing sent; then a free name.
  tree().ClearSelection();
  tree().selectNode(domainNode("Lab"));
  runWithDialog(32775, "139", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1004)->setText("SALES");
    control<QPushButton>(dialog, IDOK)->click();
  });
  ASSERT_FALSE(m_prompts.texts().isEmpty());
  EXPECT_EQ(m_prompts.texts().last(),
            QStringLiteral("Error: The domain name [Sales] has been used."));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_RENAME_DOMAIN), 0);
  tree().selectNode(domainNode("Lab"));
  runWithDialog(32775, "139", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1004)->setText("research");
    control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_EQ(m_fake->domains().count("Research"), 1u);
  EXPECT_NE(domainNode("Research"), nullptr);
  EXPECT_EQ(domainNode("Lab"), nullptr);

  // A failed rename says so and leaves the node.
  const auto shown = m_prompts.texts().size();
  // Queues a non-zero result for the next rename, so the fake answers with a failure and its
  // stored domain keeps the name Research.
  m_fake->queue(protocol::CMD_RENAME_DOMAIN, testing::FakeReply::answer(0x201204B4));
  tree().selectNode(domainNode("Research"));
  runWithDialog(32775, "139", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1004)->setText("Other");
    control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_EQ(m_prompts.texts().size(), shown + 1);
  EXPECT_EQ(m_fake->domains().count("Research"), 1u);
  EXPECT_NE(domainNode("Research"), nullptr);
}

// As the information server does, the fake tells a second console (a program of its own,
// registered with it) of the domain this console creates and renames.
TEST_F(DomainCommandsTest, AnotherConsoleHearsOfCreatedAndRenamedDomains) {
  // m_scans is built on the fake server, so it goes before the fake is replaced and is made again
  // on the new one.
  m_scans.reset();
  m_fake = std::make_unique<testing::FakeInfoServer>("secret", 5005, "127.0.0.1");
  ASSERT_TRUE(m_fake->listening());
  m_scans = std::make_unique<testing::FakeScanServers>(*m_fake);
  // The domains given in SetUp went with the old fake, so the new one needs its own.
  m_fake->setDomains({{"Sales", {}}});
  // The second console logs on without a password, as a program of this computer does.
  m_fake->on(0x2, [](const testing::FakeRequest&) {
    return testing::FakeReply::answer(0, 0, std::vector<std::byte>(104));
  });
  infohub::testing::ConsolePeer other(m_root.path(), static_cast<int>(m_fake->port()), "other");
  ASSERT_EQ(other.Result(), 0u);
  // Checked before this console opens, so the one registration counted is the peer's.
  ASSERT_EQ(m_fake->registeredConsoles(), 1);
  openWithServers({});
  createAndRenameDomain();
  EXPECT_EQ(m_fake->domains().count("West wing"), 1u);
  expectDomainChangesHeard(other);
}

TEST_F(DomainCommandsTest, FilterCommandKeepsTheListAndAsksForARefresh) {
  openWithServers({"S1"});
  // Opening the window may already have set the event. Clearing it ties the signal checked at the
  // end to the filter command.
  ASSERT_TRUE(m_state.events.hTreeRefreshEvent.reset());
  runWithDialog(32811, "11111", [](QDialog* dialog) {
    // Sales is the one domain in the tree, so it is row 0.
    control<QListWidget>(dialog, 11102)->item(0)->setSelected(true);
    control<QPushButton>(dialog, 11103)->click();
    control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_EQ(tree().domainFilter(), std::vector<std::string>{"Sales"});
  EXPECT_EQ(loadDomainFilter(), std::vector<std::string>{"Sales"});
  // A timeout of 0 only polls: the event must already be set when the command returns.
  EXPECT_EQ(platform::waitOne(m_state.events.hTreeRefreshEvent, 0), platform::kWaitObject0);
}

}  // namespace
}  // namespace vg::console

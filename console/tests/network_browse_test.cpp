// The network browse list against the fake information server: expanding and collapsing, the
// growing entry count, the account prompt; and the NetWare address rules.
#include "console/tree/network_browse.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/testing/fake_info_server.h"
#include "console/tests/test_support.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/user_browse_list.h"
#include "platform/core/text.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeInfoServer;
using testing::saveScreenshot;
using testing::ScriptedPrompts;
using Entry = FakeInfoServer::NetworkEntry;

// Browse requests in these tests travel through a real socket to the fake server in the same
// process. Members are built in the order they are declared and destroyed in reverse, so
// m_channel, which refers to m_state, has to stay below it.
class NetworkBrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    // The socket must be connected before the state takes it. A failed ASSERT here skips the test
    // body, so no test runs against a half-built connection.
    auto socket = std::make_shared<CSendSocket>();
    ASSERT_EQ(socket->Initial(m_fake.address(), static_cast<int>(m_fake.port()), 10000), 0u);
    m_state.switchServer({"IS", "is", m_fake.address(), m_fake.port()}, socket);
    // The channel is registered by address and is a member of the fixture, so TearDown has to
    // clear the instance before the fixture is destroyed.
    CommandChannel::setInstance(&m_channel);

    // SRV100 to SRV144: 45 entries are too many for the model's first request, which forces the
    // second attempt checked below. Three-digit numbers keep the names in numeric order when
    // sorted as text.
    std::vector<Entry> servers;
    for (int i = 0; i < 45; ++i) servers.push_back({2, 0, u"\\\\SRV" + platform::toUtf16(std::to_string(100 + i))});
    // Each key is a container and the empty one is the top of the network. WORKGROUP is listed
    // before LAB on purpose, so that the model has to do the sorting. In the last row the second
    // number tells a share (1) from a printer (2).
    m_fake.setNetwork({{u"", {{1, 0, u"WORKGROUP"}, {1, 0, u"LAB"}}},
                       {u"WORKGROUP", servers},
                       {u"LAB", {{2, 0, u"\\\\ALPHA"}}},
                       {u"\\\\ALPHA", {{3, 1, u"\\\\ALPHA\\data"}, {3, 2, u"\\\\ALPHA\\laser"}}}});
  }
  // This runs even when SetUp failed part way, so the pointer never outlives the channel.
  void TearDown() override { CommandChannel::setInstance(nullptr); }

  // The first option asks for printers and the second for shares, as the cases of the printer and
  // share test show. With the defaults neither is listed and servers are the last level. The
  // prompt callback captures the fixture, so a model must not outlive the test.
  NetworkBrowseModel model(NetworkBrowseModel::Options options = {false, false, false, true}) {
    return NetworkBrowseModel(options, channelBrowseRequest(nullptr), [this](const std::u16string& name) {
      m_prompted.push_back(name);
      return m_answer;
    });
  }
  // Starting at -1 covers the list from its first row, and a negative result means the name is
  // absent. Rows shift whenever something above them expands or collapses, so look an index up
  // again instead of keeping it.
  int indexOf(const NetworkBrowseModel& list, const std::u16string& name) {
    return list.findItem(-1, name);
  }

  vg::testing::TempHostRoot m_root;
  FakeInfoServer m_fake;
  ConsoleState m_state;
  CommandChannel m_channel{m_state, nullptr};
  // Containers for which the model asked for an account, in the order it asked.
  std::vector<std::u16string> m_prompted;
  // An empty value plays the user pressing Cancel.
  std::optional<NetworkAccount> m_answer;
};

// expandSelection is a toggle: it opens a closed container and closes an open one. It returns 1
// when it did so and 0 when nothing changed.
TEST_F(NetworkBrowseTest, DomainsExpandUnderTheNetworkAndCollapseExactlyTheirOwnItems) {
  NetworkBrowseModel list = model();
  list.addRoots();
  ASSERT_EQ(list.items().size(), 1u);
  EXPECT_EQ(list.items()[0].kind, 'R');
  EXPECT_EQ(list.itemText(0), u"Microsoft Windows Network");
  EXPECT_EQ(list.expandSelection(0), 1);
  ASSERT_EQ(list.items().size(), 3u);
  EXPECT_EQ(list.itemName(1), u"LAB") << "children sort under their parent";
  EXPECT_EQ(list.items()[1].kind, 'C');
  // The indent grows by 15 a level: 20 for a domain here and 35 for the servers under it.
  EXPECT_EQ(list.items()[1].indent, 20);
  // The key is the parent's text, a space and the item's own name. A child's key thus begins with
  // its parent's, which keeps it sorted below the parent.
  EXPECT_EQ(list.items()[1].sortKey, "Microsoft Windows Network LAB");

  // The domain of 45 servers is read in a second attempt asking for all of them.
  const int workgroup = indexOf(list, u"WORKGROUP");
  EXPECT_EQ(list.expandSelection(workgroup), 1);
  EXPECT_EQ(list.lastAttempts(), 2);
  // The root and two domains make 3, plus the 45 servers. The retry must replace the first
  // attempt's result, since keeping both would leave more rows.
  EXPECT_EQ(list.items().size(), 3u + 45u);
  EXPECT_EQ(list.items()[static_cast<std::size_t>(workgroup) + 1].kind, 'E');
  EXPECT_EQ(list.items()[static_cast<std::size_t>(workgroup) + 1].indent, 35);
  // itemName drops the leading backslashes, while findItem is given the full form with them.
  EXPECT_EQ(list.itemName(workgroup + 1), u"SRV100");
  // A server does not expand when the list shows neither shares nor printers.
  EXPECT_EQ(list.expandSelection(workgroup + 1), 0);

  const int lab = indexOf(list, u"LAB");
  ASSERT_EQ(list.expandSelection(lab), 1);
  // 48 rows plus ALPHA. LAB sorts above WORKGROUP, so the new row pushes WORKGROUP down by one and
  // the index taken earlier is stale; the next line looks it up afresh.
  EXPECT_EQ(list.items().size(), 49u);
  EXPECT_EQ(list.expandSelection(indexOf(list, u"WORKGROUP")), 1) << "collapsed again";
  // 49 rows less the 45 servers leaves the root, LAB, ALPHA and WORKGROUP. Removing by indent
  // alone or to the end of the list could take ALPHA too if the order changed, so its presence is
  // checked by name.
  ASSERT_EQ(list.items().size(), 4u);
  EXPECT_EQ(list.itemName(1), u"LAB");
  EXPECT_EQ(list.itemName(2), u"ALPHA") << "the other domain's server stays";
  // Row 3 is WORKGROUP. Its flag has to be cleared together with its rows, or the next toggle
  // would go the wrong way.
  EXPECT_FALSE(list.items()[3].expanded);

  // Type-ahead and the search by name.
  EXPECT_EQ(list.typeAhead(u'w', 0), 3);
  // Row 3 is the last one, so the search has to wrap round to find ALPHA at row 2. Letter case is
  // ignored, and a letter no row begins with gives -1.
  EXPECT_EQ(list.typeAhead(u'a', 3), 2);
  EXPECT_EQ(list.typeAhead(u'z', 0), -1);
  // The search started at row 2 still finds row 2 itself, with the name in lower case.
  EXPECT_EQ(list.findItem(2, u"\\\\alpha"), 2);
}

TEST_F(NetworkBrowseTest, APrinterListOrAShareListOfAServer) {
  // Each case names the item that must appear and the one that must not. The fake's ALPHA holds
  // one share and one printer, so a missing filter shows up at once.
  const struct {
    NetworkBrowseModel::Options options;
    DWORD resourceType;
    const char16_t* shown;
    char kind;
    const char16_t* text;
    const char16_t* absent;
  } cases[] = {
      {{true, false, false, true}, 2, u"\\\\ALPHA\\laser", 'P', u"laser", u"\\\\ALPHA\\data"},
      {{false, true, false, true}, 1, u"\\\\ALPHA\\data", 'F', u"ALPHA\\data", u"\\\\ALPHA\\laser"},
  };
  for (const auto& c : cases) {
    NetworkBrowseModel list = model(c.options);
    list.addRoots();
    ASSERT_EQ(list.expandSelection(0), 1) << list.lastResult();
    ASSERT_EQ(list.expandSelection(indexOf(list, u"LAB")), 1);
    // The server expands here because one of the two options is set; with the default options the
    // same call returns 0.
    ASSERT_EQ(list.expandSelection(indexOf(list, u"\\\\ALPHA")), 1);
    const int item = indexOf(list, c.shown);
    ASSERT_GE(item, 0) << c.kind;
    EXPECT_EQ(list.items()[static_cast<std::size_t>(item)].kind, c.kind);
    // A printer is compared by its displayed text, the bare "laser", and a share by its name,
    // which keeps the server in front: "ALPHA\\data".
    EXPECT_EQ(c.kind == 'P' ? list.itemText(item) : list.itemName(item), c.text);
    EXPECT_LT(indexOf(list, c.absent), 0) << "only the kind asked for";
    const auto requests = m_fake.requests();
    // The last request was the one that opened the server. Its record shows that the kind was
    // asked for on the wire and not only filtered afterwards.
    protocol::NetBrowseRecord asked{};
    std::memcpy(&asked, requests.back().payload.data(), sizeof(asked));
    EXPECT_EQ(asked.ResourceType, c.resourceType);
    EXPECT_EQ(asked.Usage, 3u);
  }
}

// One container goes through cancel, a wrong password and the right one. An earlier failure must
// leave it closed but still able to open.
TEST_F(NetworkBrowseTest, ARefusedContainerAsksForAnAccount) {
  m_fake.protectContainer(u"LAB", u"admin", u"pw");
  NetworkBrowseModel list = model();
  list.addRoots();
  ASSERT_EQ(list.expandSelection(0), 1) << list.lastResult();
  const int lab = indexOf(list, u"LAB");

  // m_answer is still empty, so the prompt is cancelled. The container's name is recorded all the
  // same, because the callback notes it before it answers.
  EXPECT_EQ(list.expandSelection(lab), 0) << "Cancel";
  EXPECT_EQ(m_prompted, std::vector<std::u16string>{u"LAB"});
  EXPECT_FALSE(list.items()[static_cast<std::size_t>(lab)].expanded);

  m_answer = NetworkAccount{u"admin", u"wrong"};
  EXPECT_EQ(list.expandSelection(lab), 0) << "a wrong password ends the attempt";
  // One request in total: the cancelled prompt sent none, and the wrong password was sent once and
  // not retried.
  EXPECT_EQ(m_fake.requestCount(0xB002), 1);

  m_answer = NetworkAccount{u"admin", u"pw"};
  EXPECT_EQ(list.expandSelection(lab), 1);
  EXPECT_TRUE(list.items()[static_cast<std::size_t>(lab)].expanded);
  EXPECT_EQ(list.itemName(lab + 1), u"ALPHA");
  // The password went enciphered.
  const auto requests = m_fake.requests();
  // This refers into the local copy of the requests, so that copy has to stay in scope for as long
  // as it is used.
  const auto& last = requests.back();
  ASSERT_EQ(last.code, 0xB002u);
  protocol::NetCredentialBlock sent{};
  std::memcpy(&sent, last.payload.data(), sizeof(sent));
  // rfind with position 0 can only match at the start, so a result of 0 means the text begins with
  // the marker.
  EXPECT_EQ(std::u16string(sent.Password).rfind(u"!CRYPT!", 0), 0u);
}

// The total rises with each reply, 40, 50, 60 and so on, so the size the model asks for is always
// out of date. Only a limit on the attempts ends the loop.
TEST_F(NetworkBrowseTest, EverGrowingTotalsGiveUpAfterFiveAttempts) {
  DWORD total = 30;
  m_fake.on(0xB001, [&](const testing::FakeRequest&) {
    total += 10;
    return testing::FakeReply::answer(234, total);
  });
  NetworkBrowseModel list = model();
  list.addRoots();
  EXPECT_EQ(list.expandSelection(0), 0);
  EXPECT_EQ(list.lastAttempts(), 5);
  // Only the root remains: giving up adds no partial children.
  EXPECT_EQ(list.items().size(), 1u);
  EXPECT_EQ(m_fake.requestCount(0xB001), 5);
}

// The buffer holds two whole records and 100 spare bytes. The number read is the smaller of the
// stated count and the whole records present, so 1000 gives 2, 1 gives 1, and an empty buffer
// gives 0.
TEST(BrowseReply, RecordsNeverPassTheBytesTheReplyHeld) {
  std::vector<std::byte> data(2 * sizeof(protocol::NetBrowseRecord) + 100, std::byte{0x41});
  EXPECT_EQ(readBrowseRecords(data, 1000).size(), 2u);
  EXPECT_EQ(readBrowseRecords(data, 1).size(), 1u);
  EXPECT_EQ(readBrowseRecords({}, 5).size(), 0u);
  // Every byte is 0x41, so no name in the buffer has an end of its own; the reader has to put a
  // zero in the last character.
  EXPECT_EQ(readBrowseRecords(data, 2)[1].RemoteName[255], u'\0') << "names end inside the record";
}

TEST(NetWareAddress, FormsAndTheIpxBlock) {
  IpxAddressBlock block;
  // Type 2 takes 8 digits, a point and 12 digits. Two digits make a byte, which fills the 4 bytes
  // of network and the 6 of node.
  ASSERT_EQ(parseNetWareAddress(2, u"3de10465.000000000001", &block), 0u);
  const std::uint8_t network[] = {0x3D, 0xE1, 0x04, 0x65};
  const std::uint8_t node[] = {0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(block.network, network, 4), 0);
  EXPECT_EQ(std::memcmp(block.node, node, 6), 0);
  EXPECT_EQ(block.family, 6);
  // Type 1 only needs a point that is not the first character, so "x.anything" passes and ".1.2.3"
  // does not. Type 2 checks the lengths, 8 and 12, but not the digits themselves: 7 or 11 of them
  // are refused while a row of z passes.
  const struct {
    int type;
    const char16_t* address;
    DWORD result;
  } cases[] = {
      {1, u"10.1.2.3", 0},       {1, u"x.anything", 0},  {1, u"nopoint", 3636},
      {1, u".1.2.3", 3636},      {1, u"", 3636},         {2, u"3de1046.000000000001", 3636},
      {2, u"3de10465.00000000001", 3636},                {2, u"zzzzzzzz.zzzzzzzzzzzz", 0},
  };
  for (const auto& c : cases) {
    // The block may be null when only the check is wanted.
    EXPECT_EQ(parseNetWareAddress(c.type, c.address, nullptr), c.result) << platform::toUtf8(c.address);
  }
  // The block still holds 0x3D from the first address, so the 0 below proves that this call wrote
  // it.
  ASSERT_EQ(parseNetWareAddress(2, u"zzzzzzzz.zzzzzzzzzzzz", &block), 0u);
  EXPECT_EQ(block.network[0], 0) << "a character that is no hexadecimal digit counts as 0";
}

TEST_F(NetworkBrowseTest, ConnectToServerFillsTheNameFromTheListAndChecksTheAddress) {
  ScriptedPrompts prompts;
  CVGConnectSrvDlg dialog(channelBrowseRequest(nullptr), {}, prompts);
  dialog.show();
  NetworkBrowseList& list = dialog.browseList();
  ASSERT_EQ(list.count(), 2) << "both networks";
  // Two roots are listed here, so the row is found by name and not assumed to be 0.
  // expandSelection works on the current row, which has to be set before each call.
  list.setCurrentRow(list.model().findItem(-1, u"Microsoft Windows Network"));
  ASSERT_EQ(list.expandSelection(), 1);
  list.setCurrentRow(list.model().findItem(-1, u"LAB"));
  ASSERT_EQ(list.expandSelection(), 1);
  const int alpha = list.model().findItem(-1, u"\\\\ALPHA");
  list.setCurrentRow(alpha);
  saveScreenshot(&dialog, "connect_to_servers");
  // The signal is emitted directly in place of a mouse double click. The slot must put the name
  // into the box without its backslashes.
  emit list.itemDoubleClicked(list.item(alpha));
  auto* name = control<QLineEdit>(&dialog, 1014);
  EXPECT_EQ(name->text(), QStringLiteral("ALPHA"));

  // NetWare over IPX: the address box and the address.
  auto* address = control<QLineEdit>(&dialog, 1077);
  // The check box stays disabled until the NetWare button is chosen, and the address box needs
  // both, so the order of the next two lines matters.
  EXPECT_FALSE(control<QCheckBox>(&dialog, 1294)->isEnabled());
  control<QRadioButton>(&dialog, 1286)->setChecked(true);
  control<QCheckBox>(&dialog, 1294)->setChecked(true);
  EXPECT_TRUE(address->isEnabled());
  // The node part has 11 digits, one short, so accept has to prompt and leave the dialog open. The
  // corrected address then goes through the same dialog.
  address->setText(QStringLiteral("3de10465.00000000001"));
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(prompts.texts().size(), 1);
  EXPECT_TRUE(prompts.texts()[0].startsWith(QStringLiteral("Vigilor detects the IP address")));
  address->setText(QStringLiteral("3de10465.000000000001"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // type() and ServerType use different numbers for the same choice: 2 in the dialog is 1 in the
  // record.
  EXPECT_EQ(dialog.type(), 2);
  EXPECT_EQ(dialog.ipx().network[0], 0x3D);
  EXPECT_EQ(dialog.serverRecord().ServerType, 1);
  EXPECT_STREQ(dialog.serverRecord().szServerName, "ALPHA");
}

TEST(AddNormalServer, AnAccountOrAPairingKeyIsRequired) {
  ScriptedPrompts prompts;
  // Mode 1 changes the title and mode 2 shows the extra check box. isVisible() is true only inside
  // a shown window, so show() has to come first.
  for (int mode : {0, 1, 2}) {
    CVGConnectGUIDDlg dialog(mode, prompts);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), mode == 1 ? QStringLiteral("Move NS(s) to another IS")
                                              : QStringLiteral("Add a normal server"));
    EXPECT_EQ(control<QCheckBox>(&dialog, 1363)->isVisible(), mode == 2);
    saveScreenshot(&dialog, "add_normal_server_mode" + std::to_string(mode));
  }
  CVGConnectGUIDDlg dialog(0, prompts);
  dialog.show();
  // The account is the choice a new dialog starts with, so the key field is disabled and the first
  // accept complains about the user name.
  EXPECT_FALSE(control<QLineEdit>(&dialog, 1008)->isEnabled());
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(prompts.texts().back(), QStringLiteral(
      "Incorrect user name and/or password. Please type the correct user name and password."));
  // Choosing the key swaps which fields are enabled, and the next accept checks the key instead of
  // the account.
  control<QRadioButton>(&dialog, 1365)->setChecked(true);
  EXPECT_TRUE(control<QLineEdit>(&dialog, 1008)->isEnabled());
  EXPECT_FALSE(control<QLineEdit>(&dialog, 1007)->isEnabled());
  dialog.accept();
  EXPECT_EQ(prompts.texts().back(), QStringLiteral("Incorrect GUID. Please type the correct GUID."));
  control<QLineEdit>(&dialog, 1008)->setText(QStringLiteral("KEY-1234"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const protocol::ServerLogonBlock key = dialog.logonBlock();
  EXPECT_STRNE(key.PairingKey, "KEY-1234") << "the key goes as CryptText";
  // The buffer starts zeroed and has room for 128 characters and the ending zero.
  char plain[129] = {};
  common::DecryptStringA(key.PairingKey, plain);
  EXPECT_STREQ(plain, "KEY-1234");
  EXPECT_EQ(key.UserName[0], u'\0') << "never both";

  // A key or password whose CryptText does not fit its field is refused, never cut: a 49-byte
  // password's text would run into the key's field.
  const struct {
    bool guid;
    int length;
    bool accepted;
  } lengths[] = {{true, 56, true}, {true, 57, false}, {false, 48, true}, {false, 49, false}};
  // Each pair stands on both sides of a limit: keys of 56 and 57 characters, passwords of 48 and
  // 49. The user name is filled in every time, so a refused password can only be due to its
  // length.
  for (const auto& each : lengths) {
    CVGConnectGUIDDlg sized(2, prompts);
    sized.show();
    control<QRadioButton>(&sized, each.guid ? 1365 : 1364)->setChecked(true);
    control<QLineEdit>(&sized, each.guid ? 1008 : 1005)->setText(QString(each.length, u'k'));
    control<QLineEdit>(&sized, 1007)->setText(QStringLiteral("admin"));
    // Earlier prompts stay in the shared list, so a refusal is recognised by one more text than
    // before.
    const qsizetype shown = prompts.texts().size();
    sized.accept();
    EXPECT_EQ(sized.result() == QDialog::Accepted, each.accepted) << each.guid << each.length;
    if (each.accepted) {
      const protocol::ServerLogonBlock block = sized.logonBlock();
      // The key field may be filled only when the key was chosen; for an account it has to stay
      // empty.
      EXPECT_EQ(block.PairingKey[0] != 0, each.guid) << each.length;
      continue;
    }
    EXPECT_TRUE(sized.isVisible());
    ASSERT_EQ(prompts.texts().size(), shown + 1);
    EXPECT_EQ(prompts.texts().back(),
              each.guid ? QStringLiteral("Incorrect GUID. Please type the correct GUID.")
                        : QStringLiteral("Error: The password is too long."));
  }

  // A user name with an empty password is accepted; the password goes enciphered.
  CVGConnectGUIDDlg account(0, prompts);
  account.show();
  control<QLineEdit>(&account, 1007)->setText(QStringLiteral("admin"));
  account.accept();
  EXPECT_EQ(account.result(), QDialog::Accepted);
  const protocol::ServerLogonBlock block = account.logonBlock();
  EXPECT_EQ(std::u16string(block.UserName), u"admin");
  // Even the empty password is sent in enciphered form, so the field is never blank on this path.
  EXPECT_EQ(std::u16string(block.Password).rfind(u"!CRYPT!", 0), 0u);
  EXPECT_EQ(block.PairingKey[0], 0);
}

// The whole path is run: the dialog's fields become a logon block, which goes as the third input
// of the add request, and the fake compares the key with the one set for NEW1.
TEST_F(NetworkBrowseTest, TheAddRequestCarriesThePairingKeyTheDialogTook) {
  m_fake.setDomains({{"Default", {}}});
  m_fake.setPairingKey("NEW1", "KEY-1");
  ScriptedPrompts prompts;
  // The inputs are given to the request by address, so the three local blocks must live until
  // execute returns; that is why the call is made inside the lambda.
  const auto add = [&](const QString& key) {
    CVGConnectGUIDDlg dialog(0, prompts);
    control<QRadioButton>(&dialog, 1365)->setChecked(true);
    control<QLineEdit>(&dialog, 1008)->setText(key);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    nodelink::structServerName server{};
    std::strcpy(server.szServerName, "NEW1");
    nodelink::structServerName domain{};
    std::strcpy(domain.szServerName, "Default");
    const protocol::ServerLogonBlock logon = dialog.logonBlock();
    CommandRequest request;
    request.code = 0x1021;
    request.count = 1;
    request.in[0] = {&server, sizeof(server)};
    request.in[1] = {&domain, sizeof(domain)};
    request.in[2] = {&logon, sizeof(logon)};
    return m_channel.execute(request).result;
  };
  // The wrong key comes first, so the empty domain shows that a refused request adds nothing. The
  // second call differs only in the key.
  EXPECT_EQ(add(QStringLiteral("KEY-2")), 0x20120306u);
  EXPECT_TRUE(m_fake.domains()["Default"].empty());
  EXPECT_EQ(add(QStringLiteral("KEY-1")), 0u);
  EXPECT_EQ(m_fake.domains()["Default"], std::vector<std::string>{"NEW1"});
}

// For kind 1 the shown name is what stands between "CN=" and the first point, or the end:
// "CN=alice.OU=staff.O=corp" gives "alice". Without "CN=" there is no shown name at all. Other
// kinds keep their text whole, even with "CN=" in it.
TEST(UserBrowse, ShownNames) {
  const struct {
    const char* name;
    std::uint32_t kind;
    std::optional<std::string> shown;
  } cases[] = {
      {"CN=alice.OU=staff.O=corp", 1, "alice"},
      {"CN=bob", 1, "bob"},
      {"nobody", 1, std::nullopt},
      {"CN=carol.x", 3, "CN=carol.x"},
      {"Admins", 2, "Admins"},
  };
  for (const auto& each : cases) {
    UserInfoRecord record{};
    std::strcpy(record.Name, each.name);
    record.Kind = each.kind;
    EXPECT_EQ(userDisplayName(record), each.shown) << each.name;
  }
}

// The user list of an other-OS server over a connection of its own: the top level read on its
// reader thread, the last container opened, containers closed and opened again.
TEST_F(NetworkBrowseTest, TheUserListReadsOnItsReaderAndOpensContainers) {
  // The fake answers an open with its first entry (the level's own record) and each read with
  // the next one.
  m_fake.setUsers({{"[ROOT]", 0}, {"CN=alice.OU=staff", 1}, {"nobody", 1}, {"bob", 3}, {"Admins", 2}});
  nodelink::structServerName server{};
  std::strcpy(server.szServerName, "NW1");
  server.ServerType = 3;
  // The fixture's connection has to be counted first; otherwise it could arrive later and be taken
  // for the list's own.
  ASSERT_TRUE(m_fake.waitForConnections(1));
  const int before = m_fake.connections();
  UserBrowseList list(server);
  list.attach();
  // processUntil keeps the event loop turning while the reader thread works, which a plain wait on
  // this thread would not do.
  ASSERT_TRUE(testing::processUntil([&] { return !list.loading(); }));
  EXPECT_EQ(m_fake.connections(), before + 1) << "the list's own connection";
  const auto texts = [&] {
    QStringList shown;
    for (int row = 0; row < list.count(); ++row) shown.append(list.item(row)->text());
    return shown;
  };
  // The fake gives the same entries at every level, so the opened Admins contains another Admins,
  // alice and bob. "nobody" is of kind 1 without "CN=" and is left out. Containers come before
  // users, and "-" marks the open one.
  EXPECT_EQ(texts(), (QStringList{"- Admins", "   + Admins", "     alice", "     bob", "  alice",
                                  "  bob"}));
  EXPECT_TRUE(list.IsUserItem(2));
  EXPECT_FALSE(list.IsUserItem(0));
  EXPECT_EQ(list.model().itemName(2), "CN=alice.OU=staff");
  // Row 2 is an alice as well, so the search begins after the given row and finds the next one.
  EXPECT_EQ(list.model().findItem(2, "alice"), 4);
  saveScreenshot(&list, "user_list");
  list.setCurrentRow(0);
  // Row 0 is already open, so the first call closes it and takes its three rows away. The second
  // opens it again and brings the count back to 6.
  EXPECT_EQ(list.expandSelection(), 1);
  EXPECT_EQ(texts(), (QStringList{"+ Admins", "  alice", "  bob"}));
  EXPECT_EQ(list.expandSelection(), 1);
  EXPECT_EQ(list.count(), 6);
  // The two request codes have to come in equal numbers, however often a level was read.
  EXPECT_EQ(m_fake.requestCount(0x11111002), m_fake.requestCount(0x11111001));
}

TEST_F(NetworkBrowseTest, ABrowseListWithoutARequestConnectsOnItsReader) {
  // The fixture's own connection is counted once the fake has accepted it.
  ASSERT_TRUE(m_fake.waitForConnections(1));
  const int before = m_fake.connections();
  // Both callbacks are empty, so the list has no request to use and has to make a connection of
  // its own.
  NetworkBrowseList list({false, false, false, true}, {}, {});
  list.attach();
  ASSERT_TRUE(testing::processUntil([&] { return list.count() == 1 && !list.loading(); }));
  // The fake may count the connection a little later than the list is filled, so the exact count
  // is read only after this wait.
  EXPECT_TRUE(m_fake.waitForConnections(before + 1));
  EXPECT_EQ(m_fake.connections(), before + 1);
  list.setCurrentRow(0);
  EXPECT_EQ(list.expandSelection(), 1);
  EXPECT_EQ(list.count(), 3) << "the workgroups, asked over the list's own connection";
}

}  // namespace
}  // namespace vg::console

// The Device List and its dialogs offscreen against the fake information server's devices: both
// modes, adding by FQDN with several addresses, a logon change read back and deciphered,
// removal with one failure, the options, and the typed password gone at the dialog's end.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/devices/device_dialogs.h"
#include "console/files/console_dialog_hooks.h"
#include "console/devices/filer_logon.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/testing/dialog_driver.h"
#include "console/testing/fake_filers.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/fake_is_channel.h"
#include "console/tests/test_support.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using namespace std::string_literals;
using devices::LogonTexts;
using devices::structFilerInfo;
using testing::control;
using testing::FakeFilerStore;
using testing::FakeInfoServer;
using testing::saveScreenshot;
using testing::ScriptedPrompts;
using testing::whenDialog;

// Each test seeds a fake store behind a fake server, builds CFilerListDlg on a live link to it,
// and drives one handler. A callback for the dialog that the handler will open is registered
// first, because the handler returns only after that dialog has ended. Control numbers select the
// widgets, and results are then read from the store's records, the server's request counts and the
// prompt texts. Request counts grow until the fixture is set up again, so later expectations in a
// test include the earlier requests.
structFilerInfo device(const std::u16string& name, const LogonTexts& logon = {u"CORP", u"scan", u"pw"}) {
  structFilerInfo record{};
  EXPECT_TRUE(devices::buildFilerRecord(name, logon, record));
  return record;
}

// Walks the tree depth first and writes one '>' per level before the three columns, so nesting can
// be compared as plain text. An interface below the connector below the server becomes
// ">>svm1_lif1|online|C-Mode".
QStringList treeRows(QTreeWidget* tree) {
  QStringList rows;
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    rows.append(QString(depth, '>') + item->text(0) + "|" + item->text(1) + "|" + item->text(2));
    for (int child = 0; child < item->childCount(); ++child) walk(item->child(child), depth + 1);
  };
  for (int top = 0; top < tree->topLevelItemCount(); ++top) walk(tree->topLevelItem(top), 0);
  return rows;
}

// The recursive flag is needed because devices sit below the server's row. An unknown name gives
// nullptr, which tests also use to prove that a row is gone.
QTreeWidgetItem* findRow(QTreeWidget* tree, const QString& name) {
  const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
  return found.isEmpty() ? nullptr : found.front();
}

// Selects by adding: the old selection is cleared once, then Select leaves the rows already chosen
// in place, so two names end up selected together and the last one is current. A missing row ends
// this helper only; the calling test goes on with what was selected so far.
void select(QTreeWidget* tree, std::initializer_list<const char*> names) {
  tree->clearSelection();
  for (const char* name : names) {
    QTreeWidgetItem* item = findRow(tree, name);
    ASSERT_NE(item, nullptr) << name;
    tree->setCurrentItem(item, 0, QItemSelectionModel::Select);
  }
}

class DeviceDialogsTest : public ::testing::Test {
 protected:
  // The order matters: the fake server must be listening before the link is made with its address
  // and port. Tests also call this by hand after TearDown to get a fresh server with no requests
  // counted.
  void SetUp() override {
    setProfileFile(m_root.path() / "ADMIN.INI");
    ASSERT_TRUE(m_state.events.create());
    m_fake = std::make_unique<FakeInfoServer>();
    ASSERT_TRUE(m_fake->listening());
    m_link = std::make_unique<testing::FakeIsChannel>(m_state, m_fake->address(), m_fake->port());
    ASSERT_TRUE(m_link->connected());
    // The record starts zeroed and strncpy pads a short name with zeros, so no stray bytes follow
    // "SCAN-1".
    std::strncpy(m_server.szServerName, "SCAN-1", 51);
  }
  // Undoes SetUp from the outside in: the link goes before the server it talks to, and the store,
  // built on a reference to the server, goes before that server is destroyed.
  void TearDown() override {
    m_link.reset();
    m_fake->stop();
    m_store.reset();
    m_fake.reset();
  }
  // Attaches a new store to the current server, in multi-device mode by default. The returned
  // reference is valid until the next store() or TearDown.
  FakeFilerStore& store(bool multi = true) {
    m_store = std::make_unique<FakeFilerStore>(*m_fake, multi);
    return *m_store;
  }
  FakeFilerStore& twoFilersAndConnector() {
    auto& devices = store();
    devices.add(device(u"nas1"), 1);
    devices.add(device(u"nas2"), 0);
    devices.add(device(u"127.0.0.1"), 1);
    // The s suffix keeps the embedded zero bytes; as a plain literal the text would end after the
    // first interface.
    devices.setInterfaceText("vlif:i=svm1_lif1,s=connected,\0vlif:i=svm1_lif2,s=disconnected,\0"s);
    return devices;
  }

  // Declared first and therefore destroyed last, so the directory holding the profile file
  // outlives the other members.
  vg::testing::TempHostRoot m_root;
  ConsoleState m_state;
  std::unique_ptr<FakeInfoServer> m_fake;
  std::unique_ptr<FakeFilerStore> m_store;
  std::unique_ptr<testing::FakeIsChannel> m_link;
  nodelink::structServerName m_server{};
  // Not renewed by TearDown and SetUp; its texts pile up over the whole test and are addressed by
  // index.
  ScriptedPrompts m_prompts;
};

TEST_F(DeviceDialogsTest, BothModesShowTheirRows) {
  twoFilersAndConnector();
  {
    // The inner block ends this dialog before the server under it is torn down by hand.
    CFilerListDlg dialog(m_server, m_prompts);
    dialog.show();
    auto* tree = control<QTreeWidget>(&dialog, 1371);
    EXPECT_EQ(treeRows(tree), (QStringList{"SCAN-1||", ">nas1|online|7-Mode", ">nas2|offline|7-Mode",
                                           ">127.0.0.1|online|Cluster-Mode AV Connector",
                                           ">>svm1_lif1|online|C-Mode", ">>svm1_lif2|offline|C-Mode"}));
    EXPECT_FALSE(control<QPushButton>(&dialog, 1406)->isEnabled());
    // An interface row is not kept selected; a device row enables Remove and Logon Info.
    select(tree, {"svm1_lif1"});
    // The helper did select the row, so an empty selection shows that the dialog itself took it
    // back.
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_FALSE(control<QPushButton>(&dialog, 1405)->isEnabled());
    select(tree, {"nas1"});
    EXPECT_TRUE(control<QPushButton>(&dialog, 1405)->isEnabled());
    saveScreenshot(&dialog, "device_list_multi");
  }
  // Switching modes needs a new server, so the fixture is restarted inside the test. The
  // framework's own TearDown later cleans up this second set.
  TearDown();
  SetUp();
  store(false).add(device(u"filer7"));
  CFilerListDlg single(m_server, m_prompts);
  single.show();
  EXPECT_TRUE(single.list().singleDevice());
  // The one device shows "unknown" because no status is requested in this mode.
  EXPECT_EQ(treeRows(control<QTreeWidget>(&single, 1371)),
            (QStringList{"SCAN-1||", ">filer7|unknown|7-Mode"}));
  saveScreenshot(&single, "device_list_single");
}

// In single-device mode onAdd opens the held device for editing instead of a blank form, so
// confirming must replace the record and not add a second one.
TEST_F(DeviceDialogsTest, SingleDeviceModeEditsTheOneDeviceAndAnEmptyListDisablesEditing) {
  auto& devices = store(false);
  devices.add(device(u"filer7", {u"OLD", u"admin", u"kept"}));
  devices.setFqdnSupport(false);
  CFilerListDlg dialog(m_server, m_prompts);
  bool shown = false;
  whenDialog("282", [&](QDialog* add) {
    shown = true;
    EXPECT_EQ(add->windowTitle(), QStringLiteral("Logon Information"));
    EXPECT_EQ(control<QLineEdit>(add, 1008)->text(), QStringLiteral("filer7"));
    EXPECT_EQ(control<QLineEdit>(add, 1203)->text(), QStringLiteral("OLD"));
    // The box shows a fixed placeholder in place of "kept". Leaving it alone while changing the
    // domain tests that the placeholder never reaches the stored record.
    EXPECT_EQ(control<QLineEdit>(add, 1005)->text(), QStringLiteral("**************"));
    control<QLineEdit>(add, 1203)->setText("NEW");
    control<QPushButton>(add, IDOK)->click();
  });
  dialog.onAdd();
  EXPECT_TRUE(shown);
  ASSERT_EQ(devices.records().size(), 1u);
  const LogonTexts stored = devices::readLogon(devices.records()[0]);
  EXPECT_EQ(stored.domain, u"NEW");
  EXPECT_EQ(stored.password, u"kept") << "the placeholder keeps the stored password";
  // One replace request and no add request: the changed domain alone makes the record differ from
  // the held one.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SET_FILER_INFO), 1);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_ADD_FILER), 0);

  TearDown();
  SetUp();
  store(false);
  // The new store has no device, so there is nothing to edit and the four buttons checked below
  // stay disabled.
  CFilerListDlg empty(m_server, m_prompts);
  for (int id : {1407, 1406, 1405, 1409}) EXPECT_FALSE(control<QPushButton>(&empty, id)->isEnabled()) << id;
}

// The scan views' "Device Options..." opens "Add Device" for the server: the one device's logon
// in single-device mode; Cancel sends nothing.
TEST_F(DeviceDialogsTest, TheScanViewsDeviceOptionsOpenAddDeviceForTheServer) {
  store(false).add(device(u"filer7", {u"OLD", u"admin", u"kept"}));
  ConsoleDialogHooks hooks;
  ASSERT_TRUE(hooks.provides(ScanDialog::DeviceOptions));
  bool shown = false;
  whenDialog("282", [&](QDialog* add) {
    shown = true;
    EXPECT_EQ(add->windowTitle(), QStringLiteral("Logon Information"));
    // The hook is handed just the server's name record, so "filer7" in the box must have been
    // fetched from the server.
    EXPECT_EQ(control<QLineEdit>(add, 1008)->text(), QStringLiteral("filer7"));
    add->reject();
  });
  hooks.deviceOptions(nullptr, m_server);
  EXPECT_TRUE(shown);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SET_FILER_INFO), 0);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_ADD_FILER), 0);
}

TEST_F(DeviceDialogsTest, AnFqdnWithSeveralAddressesAddsTheChosenOne) {
  auto& devices = twoFilersAndConnector();
  // Two addresses for one name are what bring up the chooser, dialog 206.
  devices.setResolved(u"nas3.corp.example", {u"192.0.2.30", u"192.0.2.31"});
  CFilerListDlg dialog(m_server, m_prompts);
  bool picked = false;
  whenDialog("11223", [&](QDialog* add) {
    EXPECT_FALSE(control<QPushButton>(add, IDOK)->isEnabled());
    // "127.0.0.1" as a 7-Mode device is refused; the dialog stays.
    control<QLineEdit>(add, 1008)->setText("127.0.0.1");
    // A user name is filled in so that the form is complete and the refusal comes from the
    // connector's name rather than from a blank field.
    control<QLineEdit>(add, 1010)->setText("u");
    control<QPushButton>(add, IDOK)->click();
    EXPECT_TRUE(add->isVisible());
    // Changing the device kind empties the name box, so OK is disabled again until an address is
    // there.
    control<QRadioButton>(add, 1369)->click();
    EXPECT_TRUE(control<QLineEdit>(add, 1008)->text().isEmpty());
    EXPECT_FALSE(control<QPushButton>(add, IDOK)->isEnabled());
    control<QLineEdit>(add, 1366)->setText("nas3.corp.example");
    // Registered inside the outer callback and before the click on 1336, since that click opens
    // the chooser and returns after it has closed.
    whenDialog("206", [&](QDialog* choose) {
      auto* list = control<QListWidget>(choose, 1282);
      EXPECT_EQ(list->count(), 2);
      // The second row is taken, so a dialog that simply used the first address would fail.
      list->setCurrentRow(1);
      picked = true;
      control<QPushButton>(choose, IDOK)->click();
    });
    control<QPushButton>(add, 1336)->click();
    EXPECT_EQ(control<QLineEdit>(add, 1370)->text(), QStringLiteral("192.0.2.31"));
    control<QLineEdit>(add, 1203)->setText("ABCDEFGHIJKLMNO");
    control<QLineEdit>(add, 1010)->setText("scanner");
    control<QLineEdit>(add, 1005)->setText("s3cret!");
    saveScreenshot(add, "device_add_fqdn");
    control<QPushButton>(add, IDOK)->click();
  });
  dialog.onAdd();
  EXPECT_TRUE(picked);
  const auto records = devices.records();
  // Three seeded devices plus the new one, which the store appends at index 3.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(devices::deviceName(records[3]), "192.0.2.31");
  const LogonTexts stored = devices::readLogon(records[3]);
  EXPECT_EQ(stored.domain, u"ABCDEFGHIJKLMNO");
  EXPECT_EQ(stored.user, u"scanner");
  EXPECT_EQ(stored.password, u"s3cret!");
  // value() yields an empty text when a prompt is missing, so the test fails here instead of
  // reading past the list. Text 0 is the refusal, text 1 the success.
  EXPECT_EQ(m_prompts.texts().value(0),
            QStringLiteral("Invalid device name. Please check the name of the device you wish to add."));
  EXPECT_TRUE(m_prompts.texts().value(1).startsWith("The device or Cluster-Mode AV Connector was successfully added"));
  // The list was loaded again with the new device.
  EXPECT_NE(findRow(control<QTreeWidget>(&dialog, 1371), "192.0.2.31"), nullptr);
}

TEST_F(DeviceDialogsTest, ALogonChangeIsStoredEncipheredAndAnUnchangedOneSendsNothing) {
  auto& devices = twoFilersAndConnector();
  CFilerListDlg dialog(m_server, m_prompts);
  auto* tree = control<QTreeWidget>(&dialog, 1371);
  // Set inside the callback and afterwards compared with null only, to prove the dialog ran; the
  // widget is not touched once the dialog has returned.
  QLineEdit* password = nullptr;
  select(tree, {"nas2"});
  whenDialog("11222", [&](QDialog* logon) {
    EXPECT_EQ(control<QListWidget>(logon, 1412)->item(0)->text(), QStringLiteral("nas2"));
    EXPECT_EQ(control<QLineEdit>(logon, 1010)->text(), QStringLiteral("scan"));
    control<QLineEdit>(logon, 1203)->setText("LAB");
    control<QLineEdit>(logon, 1010)->setText("scanner2");
    password = control<QLineEdit>(logon, 1005);
    password->setText("typed-pw");
    control<QPushButton>(logon, IDOK)->click();
    // Checked inside the callback, right after the click, while the line edit still exists.
    EXPECT_TRUE(password->text().isEmpty()) << "the typed password is cleared at the end";
  });
  dialog.onLogonInfo();
  ASSERT_NE(password, nullptr);
  // Index 1 is nas2, the second device added to the store.
  const LogonTexts stored = devices::readLogon(devices.records()[1]);
  EXPECT_EQ(stored.domain, u"LAB");
  EXPECT_EQ(stored.user, u"scanner2");
  EXPECT_EQ(stored.password, u"typed-pw");
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_CHANGE_FILER_LOGON_INFO), 1);

  // Opened again and applied as it shows: nothing is sent, the password stays.
  select(tree, {"nas2"});
  whenDialog("11222", [&](QDialog* logon) {
    EXPECT_EQ(control<QLineEdit>(logon, 1005)->text(), QStringLiteral("**************"));
    control<QPushButton>(logon, IDOK)->click();
  });
  dialog.onLogonInfo();
  // Still 1 from the first round: confirming the untouched placeholder compares equal to the
  // stored logon.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_CHANGE_FILER_LOGON_INFO), 1);
  EXPECT_EQ(devices::readLogon(devices.records()[1]).password, u"typed-pw");
}

TEST_F(DeviceDialogsTest, RemovingSeveralDevicesNamesTheOneThatFailed) {
  auto& devices = twoFilersAndConnector();
  devices.failRemove(u"nas1", 1722);
  CFilerListDlg dialog(m_server, m_prompts);
  auto* tree = control<QTreeWidget>(&dialog, 1371);
  // The failing device comes first, so nas2 disappears only if removal goes on after an error.
  select(tree, {"nas1", "nas2"});
  // The answer to the confirmation is queued before the handler asks for it.
  m_prompts.answer(IDOK);
  dialog.onRemove();
  // One confirmation and one failure message, not a message per device.
  ASSERT_EQ(m_prompts.texts().size(), 2);
  EXPECT_EQ(m_prompts.texts()[1],
            QStringLiteral("Error: Failed to remove the device(s) or Cluster-Mode AV Connector "
                           "from the Scan Server - nas1."));
  EXPECT_NE(findRow(tree, "nas1"), nullptr);
  EXPECT_EQ(findRow(tree, "nas2"), nullptr);
  EXPECT_FALSE(control<QPushButton>(&dialog, 1406)->isEnabled());
  // Cancel removes nothing.
  select(tree, {"nas1"});
  m_prompts.answer(IDCANCEL);
  dialog.onRemove();
  // The two requests are those of the first round, nas1 refused and nas2 removed; the cancelled
  // round adds none.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_REMOVE_FILER), 2);
}

TEST_F(DeviceDialogsTest, TheOptionIsReadAndWritten) {
  auto& devices = twoFilersAndConnector();
  CFilerListDlg dialog(m_server, m_prompts);
  whenDialog("205", [&](QDialog* options) {
    auto* box = control<QCheckBox>(options, 1404);
    // The store's option starts as 1, so unchecking is a real change and 0 must arrive below.
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    control<QPushButton>(options, IDOK)->click();
  });
  dialog.onOptions();
  EXPECT_EQ(devices.option(), 0u);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SET_FILER_CFG), 1);
}

}  // namespace
}  // namespace vg::console

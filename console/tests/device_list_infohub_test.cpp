// The Device List through the main window's command, the information server program and the scan
// service of its domain: the device records the scan server keeps, their logon data deciphered
// in the logon dialog, the add dialog the server's FQDN support chooses, and the global option
// written to the scan server and read back.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/crypt_text.h"
#include "console/devices/device_dialogs.h"
#include "console/devices/filer_logon.h"
#include "console/testing/dialog_driver.h"
#include "console/tests/infohub_view_fixture.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/logon_accounts.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using testing::control;
using testing::whenDialog;

// Seeds the scan server's device keys in the registry, opens the Device List as dialog 204 through
// command 33001, and works on it inside the callback that runWithDialog calls. Nested dialogs get
// their callbacks before the handler that opens them is called, and the final click on 1401 closes
// the list so that runWithDialog can return. Outcomes are read from the tree, the prompts, the
// registry and the records the server returns. A second fixture adds a connector process and two
// accounts, and holds the tests back until the service's bridge has started.
constexpr char16_t kFilersPath[] = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine\\Filers";

// Enciphers a text the way the stored logon values need it. The buffer has the size the cipher's
// header gives for a result, and the outcome is read up to its terminating zero.
std::u16string crypt(const std::u16string& plain) {
  WCHAR out[common::kWideCryptTextSize] = {};
  EXPECT_GT(common::EncryptStringW(plain.c_str(), out), 0);
  return std::u16string(reinterpret_cast<const char16_t*>(out));
}

// Depth-first rows with one '>' per level, such as ">nas1|7-Mode". The state in column 1 is left
// out, so these comparisons do not depend on whether a device is on line.
QStringList treeRows(QTreeWidget* tree) {
  QStringList rows;
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    rows.append(QString(depth, '>') + item->text(0) + "|" + item->text(2));
    for (int child = 0; child < item->childCount(); ++child) walk(item->child(child), depth + 1);
  };
  for (int top = 0; top < tree->topLevelItemCount(); ++top) walk(tree->topLevelItem(top), 0);
  return rows;
}

// Adds only the seeding helper; choosing the server, opening the dialog and collecting the prompts
// come from the base fixture.
class DeviceListOnInfoHubTest : public testing::InfoHubViewFixture {
 protected:
  // A device as the scan server keeps it: a key under "Filers" with the CryptText logon values.
  static void storeDevice(const std::u16string& name, const std::u16string& domain,
                          const std::u16string& user, const std::u16string& password) {
    // create() rather than open(), so the first device can be stored when the parent key does not
    // exist yet.
    auto filers = platform::RegistryKey::create(platform::RootKey::LocalMachine, kFilersPath);
    ASSERT_TRUE(filers);
    auto key = filers->key.createSubkey(name);
    ASSERT_TRUE(key);
    // The three values are domain, user and password in that order. The logon dialog shows them in
    // boxes 1203, 1010 and 1005, so a swap here would show up there.
    ASSERT_TRUE(key->key.setString(u"Data1", crypt(domain)));
    ASSERT_TRUE(key->key.setString(u"Data2", crypt(user)));
    ASSERT_TRUE(key->key.setString(u"Data3", crypt(password)));
  }
};

TEST_F(DeviceListOnInfoHubTest, TheScanServersDevicesTheirLogonAndTheOptionThroughTheConsole) {
  storeDevice(u"nas1", u"CORP", u"scanner", u"pw-one");
  storeDevice(u"nas2", u"LAB", u"labscan", u"pw-two");
  storeDevice(u"127.0.0.1", u".", u"shim", u"pw-shim");
  {
    // The block closes the key before the console starts its work.
    auto filers = platform::RegistryKey::create(platform::RootKey::LocalMachine, kFilersPath);
    ASSERT_TRUE(filers);
    // This value decides which add dialog onAdd opens below: with 1 it is 11223.
    ASSERT_TRUE(filers->key.setDword(u"FQDNSupport", 1));
  }
  select({m_computer.c_str()});
  // Without this flag the test could pass although the dialog never opened, as the checks inside
  // the callback would not run.
  bool shown = false;
  runWithDialog(33001, "204", [&](QDialog* dialog) {
    shown = true;
    // An unchecked cast; it relies on dialog 204 being a CFilerListDlg.
    auto* list = static_cast<CFilerListDlg*>(dialog);
    EXPECT_FALSE(list->list().singleDevice()) << TraceTail();
    auto* tree = control<QTreeWidget>(dialog, 1371);
    const QStringList rows = treeRows(tree);
    EXPECT_TRUE(rows.contains(">nas1|7-Mode")) << rows.join(u'\n').toStdString() << TraceTail();
    EXPECT_TRUE(rows.contains(">nas2|7-Mode")) << rows.join(u'\n').toStdString();
    EXPECT_TRUE(rows.contains(">127.0.0.1|Cluster-Mode AV Connector"))
        << rows.join(u'\n').toStdString();
    // Row 0 is the server itself, written without '>'; section() takes the part before the first
    // '|'.
    EXPECT_EQ(rows.value(0).section('|', 0, 0), QString::fromStdString(m_computer));

    // The logon dialog shows the stored logon deciphered, the password as the placeholder.
    const auto found = tree->findItems("nas2", Qt::MatchExactly | Qt::MatchRecursive, 0);
    ASSERT_EQ(found.size(), 1);
    // ClearAndSelect leaves nas2 as the single selected row, the one whose logon the dialog must
    // show.
    tree->setCurrentItem(found.front(), 0, QItemSelectionModel::ClearAndSelect);
    whenDialog("11222", [](QDialog* logon) {
      EXPECT_EQ(control<QLineEdit>(logon, 1203)->text(), QStringLiteral("LAB"));
      EXPECT_EQ(control<QLineEdit>(logon, 1010)->text(), QStringLiteral("labscan"));
      EXPECT_EQ(control<QLineEdit>(logon, 1005)->text(), QStringLiteral("**************"));
      // Cancel keeps the stored logon as it was seeded.
      control<QPushButton>(logon, IDCANCEL)->click();
    });
    list->onLogonInfo();

    // The server resolves FQDNs: the FQDN add dialog.
    bool fqdnDialog = false;
    whenDialog("11223", [&](QDialog* add) {
      fqdnDialog = true;
      control<QPushButton>(add, IDCANCEL)->click();
    });
    list->onAdd();
    EXPECT_TRUE(fqdnDialog);

    // The option: set on the scan server (created as 1), cleared, read back cleared.
    whenDialog("205", [](QDialog* options) {
      auto* box = control<QCheckBox>(options, 1404);
      EXPECT_TRUE(box->isChecked());
      box->setChecked(false);
      control<QPushButton>(options, IDOK)->click();
    });
    list->onOptions();
    // 7 is neither of the option's values, so a 0 afterwards proves that the read filled the
    // variable.
    DWORD value = 7;
    EXPECT_EQ(devices::readDeviceOption(list->list().server(), value), 0u);
    EXPECT_EQ(value, 0u);
    control<QPushButton>(dialog, 1401)->click();
  });
  EXPECT_TRUE(shown);
  // None of the steps asks or reports anything, so a text here would be an unexpected message, and
  // it is printed.
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // open() does not create the key, so the check cannot succeed on a key it made itself.
  auto filers = platform::RegistryKey::open(platform::RootKey::LocalMachine, kFilersPath);
  ASSERT_TRUE(filers);
  const auto notify = filers->dwordValue(u"NotifyUserOfVirusInfection");
  // A missing value is told apart from a stored 0: the option must have been written, not merely
  // be absent.
  ASSERT_TRUE(notify);
  EXPECT_EQ(*notify, 0u);
}

// Reads a whole file. One that does not exist yet gives an empty text, which lets callers poll for
// content before the file is there.
std::string fileText(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

// The scan service's filer bridge running, a cluster-mode connector (impacket's DCE/RPC server
// answering every call with 0) at "127.0.0.1" and two local accounts it can be logged on with.
class DeviceConnectorOnInfoHubTest : public DeviceListOnInfoHubTest {
 protected:
  // Accounts and registry values are prepared before the base SetUp. The connector process comes
  // after it, and its port is written last because the process chooses it and reports it in a
  // file.
  void SetUp() override {
    vg::testing::SharedLogonSetup::join();
    // Recorded at once, so that TearDown leaves the shared logon setup even when a later step here
    // fails, and does not leave one it never joined.
    m_joined = true;
    // The process number keeps parallel runs from using the same account names, and the remainder
    // limits it to five digits: 1234567 gives "vgdev34567a" and "vgdev34567b".
    const std::string stem = "vgdev" + std::to_string(::getpid() % 100000);
    m_first = vg::testing::makeLocalAccount(m_accounts, stem + "a");
    m_second = vg::testing::makeLocalAccount(m_accounts, stem + "b");
    {
      auto filers = platform::RegistryKey::create(platform::RootKey::LocalMachine, kFilersPath);
      ASSERT_TRUE(filers);
      ASSERT_TRUE(filers->key.setDword(u"InitWaitTime", 10));
      // The server resolves FQDNs: the add dialog is the FQDN one.
      ASSERT_TRUE(filers->key.setDword(u"FQDNSupport", 1));
    }
    DeviceListOnInfoHubTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so this one must stop by
    // itself.
    if (HasFatalFailure()) return;
    const auto portFile = m_root.path() / "shim.port";
    m_shimCalls = m_root.path() / "shim.txt";
    m_shim = std::make_unique<vg::testing::ChildProgram>(
        vg::testing::kPython, std::vector<std::string>{VG_RPC_PEER_SCRIPT, "filer-accept",
                                                       portFile.string(), m_shimCalls.string()});
    // The port file doubles as the sign that the process is ready, and reading the port before it
    // exists would fail.
    ASSERT_TRUE(m_shim->waitFor([&] { return std::filesystem::exists(portFile); }, 30000));
    const DWORD port = static_cast<DWORD>(std::stoul(fileText(portFile)));
    const auto trace = m_root.path() / "log" / "trace.log";
    // Polls the trace for the line that shows the bridge running. Without this wait the test could
    // send its requests before there is a bridge to serve them.
    ASSERT_TRUE(vg::testing::becomes(
        [&] { return fileText(trace).find("The number of scan threads") != std::string::npos; },
        std::chrono::seconds(90)))
        << "the bridge started after its wait";
    auto filers = platform::RegistryKey::create(platform::RootKey::LocalMachine, kFilersPath);
    ASSERT_TRUE(filers);
    // The key gets the port but no logon values; those arrive when the test adds the connector
    // through the dialog.
    auto connector = filers->key.createSubkey(u"127.0.0.1");
    ASSERT_TRUE(connector);
    ASSERT_TRUE(connector->key.setDword(u"CompletionPort", port));
  }
  // The base goes first, while the connector process still runs and the accounts still exist.
  // Accounts are deleted before the shared setup is left, and resetting a process that never
  // started does nothing.
  void TearDown() override {
    DeviceListOnInfoHubTest::TearDown();
    m_shim.reset();
    for (const auto& user : m_accounts) vg::testing::deleteLocalAccount(user);
    if (m_joined) vg::testing::SharedLogonSetup::leave();
  }
  // Counts the "6 5 9 " marks in the connector's call log, each taken as one registration. The
  // search resumes one character after a hit, so two marks count as 2, and a missing log counts as
  // 0.
  std::size_t shimRegistrations() const {
    const std::string text = fileText(m_shimCalls);
    std::size_t n = 0;
    for (auto at = text.find("6 5 9 "); at != std::string::npos; at = text.find("6 5 9 ", at + 1)) ++n;
    return n;
  }

  bool m_joined = false;
  std::vector<std::string> m_accounts;
  std::string m_first;
  std::string m_second;
  std::filesystem::path m_shimCalls;
  std::unique_ptr<vg::testing::ChildProgram> m_shim;
};

TEST_F(DeviceConnectorOnInfoHubTest, TheConnectorIsAddedItsLogonChangedAndRemovedAndFailedRemovalsAreNamed) {
  // Kept by the scan server, but not served by its bridge.
  storeDevice(u"nas1", u"CORP", u"scanner", u"pw-one");
  storeDevice(u"nas2", u"LAB", u"labscan", u"pw-two");
  // Both local accounts have this same password, so it serves for the add and for the logon
  // change.
  const QString password = QString::fromLatin1(vg::testing::kTestAccountPassword);
  select({m_computer.c_str()});
  runWithDialog(33001, "204", [&](QDialog* dialog) {
    auto* list = static_cast<CFilerListDlg*>(dialog);
    auto* tree = control<QTreeWidget>(dialog, 1371);
    // Add: the connector, logged on with the first account.
    whenDialog("11223", [&](QDialog* add) {
      // Picking the second kind fills in the connector's name by itself, which the next line
      // checks.
      control<QComboBox>(add, 1373)->setCurrentIndex(1);
      EXPECT_EQ(control<QLineEdit>(add, 1008)->text(), QStringLiteral("127.0.0.1"));
      // "." as the domain stands for the local computer, where the two accounts live.
      control<QLineEdit>(add, 1203)->setText(".");
      control<QLineEdit>(add, 1010)->setText(QString::fromStdString(m_first));
      control<QLineEdit>(add, 1005)->setText(password);
      control<QPushButton>(add, IDOK)->click();
    });
    list->onAdd();
    // Prompts pile up over the whole test: 1 after the add, 2 after the logon change, 3 after
    // removing the connector and 5 after the two refused removals.
    ASSERT_EQ(m_prompts.texts().size(), 1) << TraceTail();
    EXPECT_TRUE(m_prompts.texts()[0].startsWith("The device or Cluster-Mode AV Connector was successfully added"))
        << m_prompts.texts()[0].toStdString() << TraceTail();
    EXPECT_EQ(shimRegistrations(), 1u) << fileText(m_shimCalls);
    const auto found = tree->findItems("127.0.0.1", Qt::MatchExactly | Qt::MatchRecursive, 0);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front()->text(1), QStringLiteral("online"));

    // Logon Info: the second account; the connector registers again.
    tree->setCurrentItem(found.front(), 0, QItemSelectionModel::ClearAndSelect);
    whenDialog("11222", [&](QDialog* logon) {
      // Shows that the first account was stored by the add and deciphered again, not just accepted
      // by the connector.
      EXPECT_EQ(control<QLineEdit>(logon, 1010)->text(), QString::fromStdString(m_first));
      control<QLineEdit>(logon, 1010)->setText(QString::fromStdString(m_second));
      control<QLineEdit>(logon, 1005)->setText(password);
      control<QPushButton>(logon, IDOK)->click();
    });
    list->onLogonInfo();
    ASSERT_EQ(m_prompts.texts().size(), 2) << TraceTail();
    EXPECT_TRUE(m_prompts.texts()[1].startsWith("The device or Cluster-Mode AV Connector information was updated"))
        << m_prompts.texts()[1].toStdString() << TraceTail();
    // Requires more than the one registration from the add, without fixing how many the change
    // causes.
    EXPECT_GT(shimRegistrations(), 1u) << fileText(m_shimCalls);
    // The record the scan server now keeps, read back and deciphered: what was typed.
    const auto* stored = list->list().recordOf("127.0.0.1");
    // recordOf() returns null for a name the list does not hold, so this guards the dereference
    // below.
    ASSERT_NE(stored, nullptr);
    const devices::LogonTexts logon = devices::readLogon(*stored);
    EXPECT_EQ(logon.domain, u".");
    EXPECT_EQ(logon.user, platform::toUtf16(m_second));
    EXPECT_EQ(logon.password, password.toStdU16String());

    // Remove: the connector goes; then two devices the bridge does not serve both fail, and
    // one message names them.
    const auto removeRows = [&](std::initializer_list<const char*> names) {
      tree->clearSelection();
      for (const char* name : names) {
        const auto row = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
        ASSERT_EQ(row.size(), 1) << name;
        tree->setCurrentItem(row.front(), 0, QItemSelectionModel::Select);
      }
      // Queued anew for each call, since every removal asks for its own confirmation.
      m_prompts.answer(IDOK);
      list->onRemove();
    };
    removeRows({"127.0.0.1"});
    // One more text than before, the confirmation: a removal that succeeds reports nothing.
    ASSERT_EQ(m_prompts.texts().size(), 3) << m_prompts.texts().join(u'\n').toStdString();
    EXPECT_TRUE(tree->findItems("127.0.0.1", Qt::MatchExactly | Qt::MatchRecursive, 0).isEmpty());
    removeRows({"nas1", "nas2"});
    // Two more texts, the confirmation and a single error that covers both devices.
    ASSERT_EQ(m_prompts.texts().size(), 5) << m_prompts.texts().join(u'\n').toStdString();
    EXPECT_EQ(m_prompts.texts()[4].toStdString(),
              "Error: Failed to remove the device(s) or Cluster-Mode AV Connector from the Scan "
              "Server - nas1, nas2.");
    // A refused removal must leave its row in the list.
    EXPECT_FALSE(tree->findItems("nas1", Qt::MatchExactly | Qt::MatchRecursive, 0).isEmpty());
    EXPECT_FALSE(tree->findItems("nas2", Qt::MatchExactly | Qt::MatchRecursive, 0).isEmpty());
    control<QPushButton>(dialog, 1401)->click();
  });
}

}  // namespace
}  // namespace vg::console

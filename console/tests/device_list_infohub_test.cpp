// The Device List through the main window's command, the information server program and the scan
// service of its domain: the device records the scan server keeps, their logon data deciphered
// in the logon dialog, the add dialog the server's FQDN support chooses, and the global option
// written to the scan server and read back.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "console/devices/device_dialogs.h"
#include "console/devices/filer_logon.h"
#include "console/testing/dialog_driver.h"
#include "console/tests/infohub_view_fixture.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::console {
namespace {

using testing::control;
using testing::whenDialog;

constexpr char16_t kFilersPath[] = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine\\Filers";

std::u16string crypt(const std::u16string& plain) {
  WCHAR out[common::kWideCryptTextSize] = {};
  EXPECT_GT(common::EncryptStringW(plain.c_str(), out), 0);
  return std::u16string(reinterpret_cast<const char16_t*>(out));
}

QStringList treeRows(QTreeWidget* tree) {
  QStringList rows;
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    rows.append(QString(depth, '>') + item->text(0) + "|" + item->text(2));
    for (int child = 0; child < item->childCount(); ++child) walk(item->child(child), depth + 1);
  };
  for (int top = 0; top < tree->topLevelItemCount(); ++top) walk(tree->topLevelItem(top), 0);
  return rows;
}

class DeviceListOnInfoHubTest : public testing::InfoHubViewFixture {
 protected:
  // A device as the scan server keeps it: a key under "Filers" with the CryptText logon values.
  static void storeDevice(const std::u16string& name, const std::u16string& domain,
                          const std::u16string& user, const std::u16string& password) {
    auto filers = platform::RegistryKey::create(platform::RootKey::LocalMachine, kFilersPath);
    ASSERT_TRUE(filers);
    auto key = filers->key.createSubkey(name);
    ASSERT_TRUE(key);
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
    auto filers = platform::RegistryKey::create(platform::RootKey::LocalMachine, kFilersPath);
    ASSERT_TRUE(filers);
    ASSERT_TRUE(filers->key.setDword(u"FQDNSupport", 1));
  }
  select({m_computer.c_str()});
  bool shown = false;
  runWithDialog(33001, "204", [&](QDialog* dialog) {
    shown = true;
    auto* list = static_cast<CFilerListDlg*>(dialog);
    EXPECT_FALSE(list->list().singleDevice()) << TraceTail();
    auto* tree = control<QTreeWidget>(dialog, 1371);
    const QStringList rows = treeRows(tree);
    EXPECT_TRUE(rows.contains(">nas1|7-Mode")) << rows.join(u'\n').toStdString() << TraceTail();
    EXPECT_TRUE(rows.contains(">nas2|7-Mode")) << rows.join(u'\n').toStdString();
    EXPECT_TRUE(rows.contains(">127.0.0.1|Cluster-Mode AV Connector"))
        << rows.join(u'\n').toStdString();
    EXPECT_EQ(rows.value(0).section('|', 0, 0), QString::fromStdString(m_computer));

    // The logon dialog shows the stored logon deciphered, the password as the placeholder.
    const auto found = tree->findItems("nas2", Qt::MatchExactly | Qt::MatchRecursive, 0);
    ASSERT_EQ(found.size(), 1);
    tree->setCurrentItem(found.front(), 0, QItemSelectionModel::ClearAndSelect);
    whenDialog("11222", [](QDialog* logon) {
      EXPECT_EQ(control<QLineEdit>(logon, 1203)->text(), QStringLiteral("LAB"));
      EXPECT_EQ(control<QLineEdit>(logon, 1010)->text(), QStringLiteral("labscan"));
      EXPECT_EQ(control<QLineEdit>(logon, 1005)->text(), QStringLiteral("**************"));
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
    DWORD value = 7;
    EXPECT_EQ(devices::readDeviceOption(list->list().server(), value), 0u);
    EXPECT_EQ(value, 0u);
    control<QPushButton>(dialog, 1401)->click();
  });
  EXPECT_TRUE(shown);
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  auto filers = platform::RegistryKey::open(platform::RootKey::LocalMachine, kFilersPath);
  ASSERT_TRUE(filers);
  const auto notify = filers->dwordValue(u"NotifyUserOfVirusInfection");
  ASSERT_TRUE(notify);
  EXPECT_EQ(*notify, 0u);
}

}  // namespace
}  // namespace vg::console

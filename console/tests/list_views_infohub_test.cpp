// The exclusion and deny-write list views against the information server program and the scan
// service on one temporary host: the lists are read from the scan server's engine, edited with
// the browser over the scan server's disk, and Apply stores them in the engine's settings.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "console/frame/panes.h"
#include "console/settings/deny_write_view.h"
#include "console/settings/exclusion_view.h"
#include "console/settings/list_commands.h"
#include "console/tests/infohub_view_fixture.h"
#include "console/tests/scan_test_support.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

// Drives two list views from end to end and compares three states: what was stored beforehand,
// what the view shows, and what the engine's registry values hold after Apply. Each case first
// adds one folder by command, so that the view has something to read, then edits through the
// dialogs and clicks Apply. The folder browser is answered by tickSibling, and storedEngineList
// reads the result without going through the view. A last refresh checks that the view reads back
// what it wrote. The folders lie on a disk directory made anew in SetUp.
constexpr int kExclusionView = 10;
constexpr int kDenyWriteView = 11;

// The entries of one list value of the engine's "Exception" key: UTF-16LE strings, each ended by
// a zero character, the list by an empty one.
std::vector<std::u16string> storedEngineList(std::u16string_view value) {
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\Engine\\Exception";
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  // A missing key or value reads as an empty list, so a comparison with expected entries fails
  // instead of the helper.
  if (!key) return {};
  auto stored = key->value(value);
  if (!stored) return {};
  std::vector<std::u16string> entries;
  std::u16string current;
  // Two bytes make one character, the low byte first. The bound i + 1 leaves out an odd last byte.
  for (std::size_t i = 0; i + 1 < stored->data.size(); i += 2) {
    const auto c = static_cast<char16_t>(stored->data[i] | (stored->data[i + 1] << 8));
    if (c != 0) {
      current.push_back(c);
    } else if (current.empty()) {
      // A zero with nothing collected before it is the empty string that ends the list: "A", 0,
      // "B", 0, 0 gives A and B. Bytes after it are not read.
      break;
    } else {
      entries.push_back(std::move(current));
      current.clear();
    }
  }
  return entries;
}

QStringList rows(QListWidget* list) {
  QStringList out;
  for (int row = 0; row < list->count(); ++row) out << list->item(row)->text();
  // Sorted, so that comparisons do not depend on the order in which the view lists its rows.
  out.sort();
  return out;
}

// In the browser, ticks `sibling` beside the ticked folder `given` (shown with its parents).
void tickSibling(QDialog* dialog, const std::filesystem::path& given, const QString& sibling) {
  auto* tree = control<QTreeWidget>(dialog, 1254);
  QTreeWidgetItem* found = nullptr;
  const QString wanted = QString::fromStdString(given.string());
  // A std::function, because the lambda calls itself. It builds each item's path from the texts on
  // the way down: "/" and "srv" give "/srv", then "/srv/x"; the endsWith test avoids a double
  // slash after the root.
  std::function<void(QTreeWidgetItem*, QString)> walk = [&](QTreeWidgetItem* item, QString at) {
    if (at == wanted) found = item;
    for (int i = 0; i < item->childCount(); ++i)
      walk(item->child(i), (at.endsWith(u'/') ? at : at + u'/') + item->child(i)->text(0));
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    walk(tree->topLevelItem(i), tree->topLevelItem(i)->text(0));
  // A failed ASSERT leaves only this helper, before OK is clicked; the calling test goes on.
  ASSERT_NE(found, nullptr) << "the given folder is shown";
  EXPECT_EQ(found->checkState(0), Qt::Checked);
  QTreeWidgetItem* parent = found->parent();
  ASSERT_NE(parent, nullptr);
  bool ticked = false;
  for (int i = 0; i < parent->childCount(); ++i) {
    // Only children already in the tree are looked at, so `ticked` also shows whether the browser
    // had listed the sibling.
    if (parent->child(i)->text(0) != sibling) continue;
    parent->child(i)->setCheckState(0, Qt::Checked);
    ticked = true;
  }
  EXPECT_TRUE(ticked) << sibling.toStdString();
  control<QPushButton>(dialog, IDOK)->click();
}

class ListViewsOnInfoHubTest : public testing::InfoHubViewFixture {
 protected:
  void SetUp() override {
    InfoHubViewFixture::SetUp();
    // The canonical form has no symbolic links, so these paths can be compared as text with those
    // the browser and the engine give back. "disk" is appended afterwards because canonical needs
    // an existing path.
    m_disk = std::filesystem::canonical(m_root.path()) / "disk";
    for (const char* folder : {"first", "second", "third"})
      std::filesystem::create_directories(m_disk / folder);
  }
  template <typename View>
  View& show(int index) {
    m_window->ShowListView(index, 4);
    // The cast is unchecked: View must be the class of the pane's view at `index`, as in the pairs
    // of constant and class used below.
    auto& view = *static_cast<View*>(m_window->rightPane()->view(index));
    EXPECT_TRUE(processUntil([&] { return view.isVisible(); }));
    return view;
  }
  std::u16string diskPath(const char* folder) const {
    return platform::toUtf16((m_disk / folder).string());
  }
  std::string prompts() const { return m_prompts.texts().join(u'\n').toStdString(); }

  std::filesystem::path m_disk;
};

TEST_F(ListViewsOnInfoHubTest, ExclusionsAreReadEditedAndStoredByTheScanServersEngine) {
  const auto server = testing::serverRecord(m_computer);
  // Stored before the view is shown, so that its first read finds the folder.
  ASSERT_EQ(
      addExceptionEntry(protocol::CMD_ADD_VIRUSSCAN_EXCEPTION_FOLDER, server, {diskPath("first")}),
      0u)
      << TraceTail();

  auto& view = show<CVGExclusionList>(kExclusionView);
  auto* folders = control<QListWidget>(&view, 1152);
  ASSERT_EQ(rows(folders), QStringList{QString::fromStdU16String(diskPath("first"))}) << prompts();
  // The browser shows the listed folder on the scan server's disk; its sibling is added.
  testing::whenDialog("214", [&](QDialog* dialog) {
    tickSibling(dialog, m_disk / "first", QStringLiteral("third"));
  });
  // The handler is registered before the click, because the code after the click already counts on
  // the dialog's result.
  control<QPushButton>(&view, 1091)->click();
  testing::whenDialog("207", [](QDialog* dialog) {
    // One extension without its dot and one with it; both must be stored with a dot and in
    // capitals.
    control<QLineEdit>(dialog, 1168)->setText(QStringLiteral("tmp;.bak"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  control<QPushButton>(&view, 1090)->click();
  auto* apply = control<QPushButton>(&view, 1);
  ASSERT_TRUE(apply->isEnabled());
  apply->click();
  // Apply going grey, together with no message box, is the sign that the edits were written.
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << prompts();

  // Read from the registry rather than from the view, so a view that merely remembers its edits
  // would not pass.
  auto folderStore = storedEngineList(u"Folder");
  std::sort(folderStore.begin(), folderStore.end());
  EXPECT_EQ(folderStore, (std::vector<std::u16string>{diskPath("first"), diskPath("third")}));
  auto extensionStore = storedEngineList(u"Extension");
  std::sort(extensionStore.begin(), extensionStore.end());
  EXPECT_EQ(extensionStore, (std::vector<std::u16string>{u".BAK", u".TMP"}));

  // Read again from the engine, the view shows what was applied.
  view.RefreshView();
  EXPECT_EQ(rows(folders), (QStringList{QString::fromStdU16String(diskPath("first")),
                                        QString::fromStdU16String(diskPath("third"))}));
  EXPECT_EQ(rows(control<QListWidget>(&view, 1193)),
            (QStringList{QStringLiteral(".BAK"), QStringLiteral(".TMP")}));
  EXPECT_FALSE(view.listCapped());
}

TEST_F(ListViewsOnInfoHubTest, DenyWriteFoldersAndTypesAreStoredByTheScanServersEngine) {
  const auto server = testing::serverRecord(m_computer);
  ASSERT_EQ(addPathEntry(protocol::CMD_ADD_NOTALLOW_TOWRITE_FOLDER, server, diskPath("second")), 0u)
      << TraceTail();

  auto& view = show<CVGDenyWriteList>(kDenyWriteView);
  ASSERT_EQ(view.folders(), std::vector<std::u16string>{diskPath("second")}) << prompts();
  testing::whenDialog("214", [&](QDialog* dialog) {
    tickSibling(dialog, m_disk / "second", QStringLiteral("first"));
  });
  control<QPushButton>(&view, 1092)->click();
  // The button opposite to the current state is clicked, so the setting changes whatever the
  // engine started with: 1075 when all types were protected, 1074 when only the listed ones were.
  const bool allBefore = view.allTypes();
  control<QRadioButton>(&view, allBefore ? 1075 : 1074)->click();
  auto* apply = control<QPushButton>(&view, 1);
  ASSERT_TRUE(apply->isEnabled());
  apply->click();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << prompts();

  auto stored = storedEngineList(u"NotAllowToWriteFolder");
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::u16string>{diskPath("first"), diskPath("second")}));
  protocol::structDenyWriteExtList types{};
  // The types are read back by command, while the folders above come from the registry value.
  ASSERT_EQ(getDenyWriteTypes(server, types), 0u);
  EXPECT_EQ(types.dwAllTypes != 0, !allBefore);

  view.RefreshView();
  auto shown = view.folders();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::u16string>{diskPath("first"), diskPath("second")}));
  // After the refresh the choice comes from the server again, so it shows the flipped value only
  // if Apply stored it.
  EXPECT_EQ(view.allTypes(), !allBefore);
}

}  // namespace
}  // namespace vg::console

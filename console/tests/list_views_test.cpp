// The exclusion and deny-write list views against the fake information server's scan servers:
// reading, the browser's result, the protected types, Apply to several servers and its failures.
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "console/frame/panes.h"
#include "console/settings/deny_write_view.h"
#include "console/settings/exclusion_view.h"
#include "console/settings/other_os_users.h"
#include "console/state/profile.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/user_browse_list.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::control;
using testing::processUntil;

// Checks the helper functions behind two list views, then the views themselves against fake scan
// servers held in memory. A view case fills the servers with change, selects some of them, shows
// the view, works its controls by number and reads the servers back with snapshot. The lists come
// from the first selected server, and Apply writes them to each selected one, replacing what the
// others held. Dialog handlers and message box answers are set up before the click that needs
// them, since the checks follow directly after it.
TEST(ListViewPathsTest, BrowsedPathsKeptOnceMarkedAndShortEnough) {
  const std::u16string longPath = u"/" + std::u16string(254, u'x');  // 255 characters
  // Each entry tries one rule: the second differs from the first only in case and is dropped, the
  // empty path is skipped, and 255 characters are one too many while 254 still fit. The flag
  // matters only when the second argument is true; then "/data/b", which is not marked, is left
  // out.
  const std::vector<BrowsePath> result = {{u"/data/a", true},  {u"/DATA/A", true},
                                          {u"/data/b", false}, {u"", true},
                                          {longPath, true},    {longPath.substr(0, 254), true},
                                          {u"/srv", true}};
  EXPECT_EQ(keptBrowsedPaths(result, true),
            (std::vector<std::u16string>{u"/data/a", longPath.substr(0, 254), u"/srv"}));
  EXPECT_EQ(
      keptBrowsedPaths(result, false),
      (std::vector<std::u16string>{u"/data/a", u"/data/b", longPath.substr(0, 254), u"/srv"}));
}

TEST(ListViewPathsTest, TypedExtensionsAndTheExcludedVirusBlock) {
  // In the first case "log" becomes .LOG, which is listed already, and the lone dot is no
  // extension, so only .TMP is new. In the second the spaces are trimmed, "readme.Doc" gives .DOC,
  // and the repeated .exe and the empty parts add nothing.
  struct Case {
    std::vector<std::u16string> listed;
    const char* typed;
    std::vector<std::u16string> added;
  } cases[] = {
      {{u".LOG"}, ".tmp;log;.", {u".TMP"}},
      {{}, " exe ; readme.Doc;.exe;;", {u".EXE", u".DOC"}},
      {{u".A"}, "", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extensionsToAdd(c.listed, QString::fromLatin1(c.typed)), c.added) << c.typed;

  // An empty list still carries one zero entry; names are cut to 27 characters.
  EXPECT_EQ(excludedVirusBlock({}), std::vector<std::byte>(32));
  const std::vector<std::byte> block = excludedVirusBlock({"EICAR", std::string(40, 'V')});
  // Four bytes of count, then 28 for each name: two names make 60 bytes.
  ASSERT_EQ(block.size(), 4u + 2 * 28);
  EXPECT_EQ(block[0], std::byte{2});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 4)), "EICAR");
  // The second name starts at 4 + 28 = 32. Its 40 letters are cut to 27, which leaves the last
  // byte of the slot as the ending zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 32)), std::string(27, 'V'));

  // A reply read back: no more names than its bytes hold, whatever its count word says.
  std::vector<std::byte> reply = block;
  // The count now claims 50 names, but the 60 bytes have room for two.
  reply[0] = std::byte{50};
  EXPECT_EQ(excludedVirusesOf(reply, 50),
            (std::vector<std::string>{"EICAR", std::string(27, 'V')}));
  // The second argument limits the result as well: with 1, only the first of the two names comes
  // back.
  EXPECT_EQ(excludedVirusesOf(reply, 1), std::vector<std::string>{"EICAR"});
  // Three bytes are less than the count itself, so there is nothing to read.
  EXPECT_TRUE(excludedVirusesOf(std::span(reply).first(3), 50).empty());
}

// Fixture for the exclusion view. view() looks the view up on each call, and ctl finds a control
// inside it by number, so showView has to come before checks on what is visible.
class ExclusionViewTest : public testing::ScanViewFixture {
 protected:
  static constexpr int kExclusionView = 10;
  CVGExclusionList& view() {
    return *static_cast<CVGExclusionList*>(m_window->rightPane()->view(kExclusionView));
  }
  template <typename T = QWidget>
  T* ctl(int id) {
    return control<T>(&view(), id);
  }
  void showView() {
    m_window->ShowListView(kExclusionView, 4);
    ASSERT_TRUE(processUntil([&] { return view().isVisible(); }));
  }
  // Makes an entry as a server stores it. The structure starts zeroed, which ends the copied path,
  // so `path` must be shorter than szPath.
  static structExceptionItem item(const std::u16string& path, WORD connection = 0,
                                  DWORD expiry = 0x7FFFFFFF) {
    structExceptionItem entry{};
    std::copy(path.begin(), path.end(), entry.szPath);
    entry.wConnection = connection;
    entry.dwExpiry = expiry;
    return entry;
  }
  // Takes the paths alone, each up to its zero character; connection and expiry need checks of
  // their own.
  static std::vector<std::u16string> paths(const std::vector<structExceptionItem>& items) {
    std::vector<std::u16string> out;
    for (const auto& entry : items) out.emplace_back(entry.szPath);
    return out;
  }
};

TEST_F(ExclusionViewTest, ReloadReadsPastTheOldLimitsExportsAndApplyCopiesEveryList) {
  openWithServers({"S1", "S2"});
  m_scans->change("S1", [](testing::FakeScanServer& s) {
    for (int i = 0; i < 130; ++i)
      s.excludedFolders.push_back(item(u"/srv/d" + platform::toUtf16(std::to_string(i))));
    // Values other than the defaults, to show further down that Apply carries them to the second
    // server along with the path.
    s.excludedFolders[0].wConnection = 7;
    s.excludedFolders[0].dwExpiry = 3600;
    // The empty entry stands in the middle, so the file after it is found only if reading goes on
    // past the gap.
    s.excludedFiles = {item(u"/etc/hosts"), item(u""), item(u"/var/log/big.log")};
    s.excludedExtensions = {item(u".TMP"), item(u".LOG")};
    s.excludedViruses = {"EICAR", "JS_TEST"};
  });
  m_scans->change("S2", [](testing::FakeScanServer& s) {
    // Old content that must be gone from S2 after Apply, which replaces lists and does not merge
    // them.
    s.excludedFolders = {item(u"/old")};
    s.excludedViruses = {"OLD"};
  });
  // Set before the view is shown, because the export file is written while the lists are loaded.
  ASSERT_TRUE(writeProfileInt(kAdminServerSection, "ExportExcludedList", 1).ok());
  select({"S1", "S2"});
  showView();
  EXPECT_EQ(ctl<QListWidget>(1152)->count(), 130);
  EXPECT_EQ(ctl<QListWidget>(1192)->count(), 2);  // the empty entry is skipped
  EXPECT_EQ(ctl<QListWidget>(1193)->count(), 2);
  EXPECT_EQ(view().excludedViruses(), (std::vector<std::string>{"EICAR", "JS_TEST"}));
  EXPECT_FALSE(ctl<QListWidget>(1151)->isVisible());
  EXPECT_FALSE(ctl<QPushButton>(1017)->isVisible());  // Windows servers only
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_FALSE(view().listCapped());
  testing::saveScreenshot(m_window.get(), "exclusion-view-windows");

  // The first server's section of the export file, each list numbered from 0.
  const auto exported = platform::ini::readSection(m_root.path() / "ExcludedList.dat", "S1");
  // 130 folders, two files without the empty one, and two extensions. The two excluded viruses are
  // not exported.
  ASSERT_EQ(exported.size(), 130u + 2 + 2);
  EXPECT_EQ(exported[0].key, "DirList0");
  EXPECT_EQ(exported[0].value, "/srv/d0");
  EXPECT_EQ(exported[130].key, "FileList0");
  EXPECT_EQ(exported[131].key, "FileList1");
  // Numbers are given to the kept entries only: big.log was third on the server but is FileList1.
  EXPECT_EQ(exported[131].value, "/var/log/big.log");
  EXPECT_EQ(exported[133].key, "ExtensionList1");
  // S2 is selected too, yet the file describes only the server the lists were read from.
  EXPECT_TRUE(platform::ini::readSection(m_root.path() / "ExcludedList.dat", "S2").empty());

  // Adding extensions enables Apply; Apply makes the second server's lists the view's.
  testing::whenDialog("207", [](QDialog* dialog) {
    // Of the three parts only "bak" is new: .TMP is listed and a lone dot is ignored, so the list
    // grows from two to three.
    control<QLineEdit>(dialog, 1168)->setText(QStringLiteral(".tmp;bak;."));
    control<QPushButton>(dialog, IDOK)->click();
  });
  ctl<QPushButton>(1090)->click();
  EXPECT_EQ(ctl<QListWidget>(1193)->count(), 3);
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  ctl<QPushButton>(1)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty());
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  const auto s1 = m_scans->snapshot("S1");
  const auto s2 = m_scans->snapshot("S2");
  // The folders were not edited, so S1 still has its own and S2 must match them in the same order.
  EXPECT_EQ(paths(s2.excludedFolders), paths(s1.excludedFolders));
  ASSERT_EQ(s2.excludedFolders.size(), 130u);
  EXPECT_EQ(s2.excludedFolders[0].wConnection, 7);
  EXPECT_EQ(s2.excludedFolders[0].dwExpiry, 3600u);
  EXPECT_EQ(paths(s2.excludedFiles),
            (std::vector<std::u16string>{u"/etc/hosts", u"/var/log/big.log"}));
  // The added extension comes last, after those read from the server.
  EXPECT_EQ(paths(s2.excludedExtensions), (std::vector<std::u16string>{u".TMP", u".LOG", u".BAK"}));
  EXPECT_EQ(s2.excludedViruses, (std::vector<std::string>{"EICAR", "JS_TEST"}));
}

TEST_F(ExclusionViewTest, FailuresAreShownWithTheirServerAndApplyStaysAvailable) {
  openWithServers({"S1"}, {"N1"});
  m_scans->change("N1", [](testing::FakeScanServer& s) {
    s.excludedFiles = {item(u"/etc/hosts", 3, 60)};
    // The fake server fails these two commands with error 5, so adding files and storing the virus
    // list both go wrong in one Apply.
    s.faults[CMD_ADD_VIRUSSCAN_EXCEPTION_FILE] = 5;
    s.faults[CMD_SET_EXCEPTION_PATTERN_LIST] = 5;
  });
  select({"N1"});
  showView();
  EXPECT_TRUE(ctl<QPushButton>(1018)->isVisible());
  testing::saveScreenshot(m_window.get(), "exclusion-view-other-os");
  ctl<QListWidget>(1192)->item(0)->setSelected(true);
  // Remove becomes available only through the selection made just before.
  EXPECT_TRUE(ctl<QPushButton>(1013)->isEnabled());
  testing::whenDialog("207", [](QDialog* dialog) {
    auto* edit = control<QLineEdit>(dialog, 1168);
    // Typed key by key, because setText would bypass the check on what the field accepts.
    QTest::keyClicks(edit, QStringLiteral("*.b?ak"));
    EXPECT_EQ(edit->text(), QStringLiteral(".bak"));  // "*" and "?" are not taken
    control<QPushButton>(dialog, IDOK)->click();
  });
  ctl<QPushButton>(1090)->click();
  ctl<QPushButton>(1)->click();
  // One box for the failed adds, one for the failed virus list, each naming the server.
  const QStringList texts = m_prompts.texts();
  ASSERT_EQ(texts.size(), 2);
  for (const QString& text : texts) EXPECT_TRUE(text.contains(QStringLiteral("N1")));
  // The edits were not fully stored, so the user must be able to try again.
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());

  // A list past the read cap: said, and asked before writing.
  view().setReadCap(1);
  m_scans->change("N1", [](testing::FakeScanServer& s) {
    // The faults are cleared so that the answer No is the only thing that can stop the write.
    s.faults.clear();
    s.excludedFolders = {item(u"/a"), item(u"/b")};
  });
  // Showing the view again reads the lists anew, now under the cap.
  showView();
  EXPECT_TRUE(view().listCapped());
  EXPECT_TRUE(view().findChild<QLabel*>(QStringLiteral("ReadState"))->isVisible());
  m_prompts.answer(IDNO);
  ctl<QListWidget>(1152)->item(0)->setSelected(true);
  // Removing the one folder that was read is the change that Apply would write.
  ctl<QPushButton>(1015)->click();
  ctl<QPushButton>(1)->click();
  // After No, both folders are still there, the unread one included.
  EXPECT_EQ(m_scans->snapshot("N1").excludedFolders.size(), 2u);
}

// Fixture for the deny-write view, built like the one above. Control numbers belong to their view:
// 1193 is the folder list here but the extension list in the exclusion view.
class DenyWriteViewTest : public testing::ScanViewFixture {
 protected:
  static constexpr int kDenyWriteView = 11;
  CVGDenyWriteList& view() {
    return *static_cast<CVGDenyWriteList*>(m_window->rightPane()->view(kDenyWriteView));
  }
  template <typename T = QWidget>
  T* ctl(int id) {
    return control<T>(&view(), id);
  }
  void showView() {
    m_window->ShowListView(kDenyWriteView, 4);
    ASSERT_TRUE(processUntil([&] { return view().isVisible(); }));
  }
  // Keeps the order on screen, so a test that does not care about order has to sort the result.
  QStringList shownFolders() {
    QStringList rows;
    auto* list = ctl<QListWidget>(1193);
    for (int row = 0; row < list->count(); ++row) rows << list->item(row)->text();
    return rows;
  }
  // Clears the structure first, so that the copied list ends in a zero and nothing of an earlier
  // list remains. `list` must be shorter than szExtList; a nonzero `all` protects every type.
  static void setTypes(testing::FakeScanServer& server, DWORD all, const std::u16string& list) {
    server.denyWriteTypes = {};
    server.denyWriteTypes.dwAllTypes = all;
    std::copy(list.begin(), list.end(), server.denyWriteTypes.szExtList);
  }
};

TEST_F(DenyWriteViewTest, ReloadShowsTheFirstServersListsPastTheOldLimitOfAHundred) {
  openWithServers({"S1", "S2"});
  m_scans->change("S1", [](testing::FakeScanServer& s) {
    for (int i = 0; i < 120; ++i)
      s.denyWriteFolders.push_back(u"/srv/f" + platform::toUtf16(std::to_string(i)));
    s.denyWriteFolders[5].clear();  // an empty entry is skipped, the list goes on
    setTypes(s, 0, u".EXE.COM");
  });
  select({"S1", "S2"});
  showView();
  const QStringList folders = shownFolders();
  // 120 entries less the emptied one.
  ASSERT_EQ(folders.size(), 119);
  EXPECT_EQ(folders.front(), QStringLiteral("/srv/f0"));
  EXPECT_EQ(folders.back(), QStringLiteral("/srv/f119"));
  // One request for each of the 120 entries, the empty one included, and one more that finds the
  // end of the list.
  EXPECT_EQ(m_fake->requestCount(CMD_GET_NOTALLOW_TOWRITE_FOLDER), 121);
  // dwAllTypes is 0, so the button for listed types is checked, and 1086 is enabled along with it.
  EXPECT_TRUE(ctl<QRadioButton>(1075)->isChecked());
  EXPECT_EQ(view().extensionText(), ".EXE.COM");
  EXPECT_TRUE(ctl<QPushButton>(1086)->isEnabled());
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_FALSE(ctl<QPushButton>(1016)->isEnabled());
  EXPECT_FALSE(ctl<QWidget>(1206)->isVisible());

  // Selecting enables Remove; removing enables Apply.
  ctl<QListWidget>(1193)->item(0)->setSelected(true);
  EXPECT_TRUE(ctl<QPushButton>(1016)->isEnabled());
  // Removes /srv/f0, which leaves 118 folders with /srv/f1 in front.
  ctl<QPushButton>(1016)->click();
  EXPECT_EQ(shownFolders().size(), 118);
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());

  // Apply makes both servers' folders and types equal to the view's.
  ctl<QRadioButton>(1074)->click();
  EXPECT_FALSE(ctl<QPushButton>(1086)->isEnabled());
  ctl<QPushButton>(1)->click();
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_TRUE(m_prompts.texts().isEmpty());
  for (const char* name : {"S1", "S2"}) {
    const auto server = m_scans->snapshot(name);
    ASSERT_EQ(server.denyWriteFolders.size(), 118u) << name;
    EXPECT_EQ(server.denyWriteFolders.front(), u"/srv/f1");
    EXPECT_EQ(server.denyWriteTypes.dwAllTypes, 1u);
    // Choosing all types does not erase the list of extensions; it is written along with the flag.
    EXPECT_EQ(std::u16string(server.denyWriteTypes.szExtList), u".EXE.COM");
  }

  // With no server selected everything is disabled.
  select({});
  // Shown again after the selection changed, so that the view takes up the empty selection and
  // drops the folders of the last one.
  showView();
  EXPECT_FALSE(ctl<QListWidget>(1193)->isEnabled());
  EXPECT_FALSE(ctl<QPushButton>(1092)->isEnabled());
  EXPECT_FALSE(ctl<QRadioButton>(1075)->isEnabled());
  EXPECT_EQ(shownFolders().size(), 0);
}

TEST_F(DenyWriteViewTest, AddRebuildsTheListFromTheBrowserAndOtherOsShowsItsGroup) {
  openWithServers({"S1"}, {"N1"});
  const std::filesystem::path disk = m_root.path() / "disk";
  std::filesystem::create_directories(disk / "data" / "a");
  std::filesystem::create_directories(disk / "data" / "b");
  m_scans->change("N1", [&](testing::FakeScanServer& s) {
    // The fake server offers this directory as its disk, so the browser shows disk/data as /data.
    s.files = disk;
    // /srv/kept does not exist on that disk, so the browser cannot show it; it must still be in
    // the list afterwards.
    s.denyWriteFolders = {u"/data/a", u"/srv/kept"};
  });
  select({"N1"});
  showView();
  EXPECT_TRUE(ctl<QWidget>(1206)->isVisible());
  testing::whenDialog("214", [](QDialog* dialog) {
    auto* tree = control<QTreeWidget>(dialog, 1254);
    QTreeWidgetItem* root = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == QLatin1String("/")) root = tree->topLevelItem(i);
    ASSERT_NE(root, nullptr);
    // Each level is expanded before its children are searched, as a user would open it on the way
    // to /data/b.
    root->setExpanded(true);
    QTreeWidgetItem* data = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0) == QLatin1String("data")) data = root->child(i);
    ASSERT_NE(data, nullptr);
    data->setExpanded(true);
    for (int i = 0; i < data->childCount(); ++i)
      if (data->child(i)->text(0) == QLatin1String("b"))
        data->child(i)->setCheckState(0, Qt::Checked);
    testing::saveScreenshot(dialog, "browse-mode-7");
    control<QPushButton>(dialog, IDOK)->click();
  });
  ctl<QPushButton>(1092)->click();
  // Sorted, because the list is rebuilt from the browser's result and its order does not matter
  // here.
  QStringList folders = shownFolders();
  folders.sort();
  EXPECT_EQ(folders, (QStringList{QStringLiteral("/data/a"), QStringLiteral("/data/b"),
                                  QStringLiteral("/srv/kept")}));
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  testing::saveScreenshot(m_window.get(), "deny-write-view-other-os");

  // A Windows server hides the group again.
  select({"S1"});
  showView();
  EXPECT_FALSE(ctl<QWidget>(1206)->isVisible());
  testing::saveScreenshot(m_window.get(), "deny-write-view-windows");
}

TEST_F(DenyWriteViewTest, WriteFailuresAreShownOnceAndAnUnreadTailIsNotDeletedUnasked) {
  openWithServers({"S1", "S2"});
  m_scans->change("S1", [](testing::FakeScanServer& s) { s.denyWriteFolders = {u"/a", u"/b"}; });
  m_scans->change(
      "S2", [](testing::FakeScanServer& s) { s.faults[CMD_ADD_NOTALLOW_TOWRITE_FOLDER] = 5; });
  select({"S1", "S2"});
  showView();
  // Any change would do; it is needed to enable Apply.
  ctl<QRadioButton>(1075)->click();
  ctl<QPushButton>(1)->click();
  // Both /a and /b fail on S2, but they share one box.
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().contains(QStringLiteral("S2")));
  // S1 took the folders and S2 did not, so Apply stays available for another try.
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_EQ(m_scans->snapshot("S2").denyWriteTypes.dwAllTypes, 0u);  // the types still went out

  // A list longer than the read cap: the view says so and asks before writing.
  view().setReadCap(2);
  m_scans->change("S1", [](testing::FakeScanServer& s) {
    s.denyWriteFolders = {u"/a", u"/b", u"/c"};
  });
  select({"S1"});
  showView();
  // The cap of 2 lets /a and /b through; /c is on the server but unknown to the view.
  EXPECT_EQ(shownFolders().size(), 2);
  EXPECT_TRUE(view().listCapped());
  EXPECT_TRUE(view().findChild<QLabel*>(QStringLiteral("ReadState"))->isVisible());
  ctl<QRadioButton>(1074)->click();
  // Serves for the next question only; the second Apply below gets the default answer.
  m_prompts.answer(IDNO);
  ctl<QPushButton>(1)->click();
  // Answering No leaves the server's list whole.
  EXPECT_EQ(m_scans->snapshot("S1").denyWriteFolders.size(), 3u);
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  ctl<QPushButton>(1)->click();  // answered Yes
  // Apply makes the server's list equal to the view's, so /c, which was never read, is deleted.
  // This is why the view asks first.
  EXPECT_EQ(m_scans->snapshot("S1").denyWriteFolders, (std::vector<std::u16string>{u"/a", u"/b"}));
}

TEST_F(DenyWriteViewTest, OtherOsExceptionsReadFromTheFirstServerAndWrittenToAll) {
  openWithServers({}, {"N1", "N2"});
  const std::filesystem::path disk = m_root.path() / "disk";
  std::filesystem::create_directories(disk / "data" / "a");
  m_scans->change("N1", [&](testing::FakeScanServer& s) {
    s.files = disk;
    // The empty entry lies between two real ones, and the dialog must list both.
    s.denyWriteExceptFolders = {u"/srv/open", u"", u"/srv/Two"};
    s.denyWriteExceptFiles = {u"/etc/motd"};
  });
  m_scans->change("N2", [](testing::FakeScanServer& s) {
    // The folder must be replaced by N1's list, while the fault makes adding a file fail on this
    // server only.
    s.denyWriteExceptFolders = {u"/old"};
    s.faults[CMD_ADD_DENY_WRITE_EXCEPTION_FILE] = 5;
  });
  select({"N1", "N2"});
  showView();
  ASSERT_TRUE(ctl<QPushButton>(1208)->isEnabled());
  testing::whenDialog("11174", [](QDialog* dialog) {
    auto* folders = control<QListWidget>(dialog, 1152);
    ASSERT_EQ(folders->count(), 2);
    EXPECT_EQ(control<QListWidget>(dialog, 1192)->count(), 1);
    EXPECT_FALSE(control<QPushButton>(dialog, 1015)->isEnabled());
    // Row 1 is /srv/Two; once it is removed, /srv/open is the only folder left to write.
    folders->item(1)->setSelected(true);
    EXPECT_TRUE(control<QPushButton>(dialog, 1015)->isEnabled());
    control<QPushButton>(dialog, 1015)->click();
    testing::saveScreenshot(dialog, "deny-write-exceptions");
    control<QPushButton>(dialog, IDOK)->click();
  });
  // OK in this dialog writes to the servers directly; the view's own Apply is not clicked.
  ctl<QPushButton>(1208)->click();
  for (const char* name : {"N1", "N2"})
    EXPECT_EQ(m_scans->snapshot(name).denyWriteExceptFolders,
              (std::vector<std::u16string>{u"/srv/open"}))
        << name;
  // The fault on N2 does not stop N1 from getting its files.
  EXPECT_EQ(m_scans->snapshot("N1").denyWriteExceptFiles,
            (std::vector<std::u16string>{u"/etc/motd"}));
  // The second server's failed file add is shown once, naming it.
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().contains(QStringLiteral("N2")));
}

TEST_F(DenyWriteViewTest, OtherOsUsersKeepTheirListsApartAndAreWrittenToEveryServer) {
  openWithServers({}, {"N1", "N2"});
  m_scans->change("N1", [](testing::FakeScanServer& s) {
    // 7200 + 300 seconds are two hours and five minutes. The empty name and the second "ann" test
    // that such entries are left out and that the first time is the one kept.
    s.temporaryUsers = {{"ann", 7200 + 300}, {"", 1}, {"ann", 5}};
    s.restrictedUsers = {{"bob", 9}};
  });
  m_scans->change("N2", [](testing::FakeScanServer& s) { s.temporaryUsers = {{"old", 1}}; });
  select({"N1", "N2"});
  showView();
  // The first server's users and containers as the information server reads them: a container,
  // two users named by their directory names, and a user of the other kind.
  m_fake->setUsers(
      {{"[ROOT]", 0}, {"CN=bob.O=corp", 1}, {"CN=carl.O=corp", 1}, {"dora", 3}, {"Staff", 2}});
  testing::whenDialog("11173", [&](QDialog* dialog) {
    auto* existing = control<UserBrowseList>(dialog, 1215);
    // The users are read while the dialog is already open, so the rows can be used only after
    // loading has ended.
    ASSERT_TRUE(processUntil([&] { return !existing->loading(); }));
    // bob, carl, dora, Staff and, opened under it, its own read of the same level.
    ASSERT_EQ(existing->model().items()[3].displayName, "Staff");
    existing->item(3)->setSelected(true);
    // A selected container must not enable the button that adds a temporary user.
    EXPECT_FALSE(control<QPushButton>(dialog, 1167)->isEnabled()) << "a container";
    existing->clearSelection();
    auto* temporary = control<QListWidget>(dialog, 1216);
    ASSERT_EQ(temporary->count(), 1);  // the empty name and the repeat are skipped
    EXPECT_EQ(control<QListWidget>(dialog, 1221)->count(), 1);
    EXPECT_FALSE(control<QPushButton>(dialog, 1267)->isEnabled());
    temporary->item(0)->setSelected(true);
    // 7500 seconds divided by 3600 give 2 hours, and the remaining 300 seconds give 5 minutes.
    EXPECT_EQ(control<QSpinBox>(dialog, 1217)->value(), 2);
    EXPECT_EQ(control<QSpinBox>(dialog, 1219)->value(), 5);
    control<QSpinBox>(dialog, 1217)->setValue(1000);
    control<QSpinBox>(dialog, 1219)->setValue(59);
    // Gives the time in the two boxes to the selected user; without this click the new values
    // would stay in the boxes.
    control<QPushButton>(dialog, 1267)->click();
    // "bob" is restricted: he cannot become temporary too.
    existing->item(0)->setSelected(true);  // "bob"
    control<QPushButton>(dialog, 1167)->click();
    ASSERT_EQ(m_prompts.texts().size(), 1);
    EXPECT_EQ(m_prompts.texts().front(),
              QStringLiteral("Error: Cannot add a user who is in the restricted user list."));
    // The selection is cleared first, so that "bob" is not added again together with "carl".
    existing->clearSelection();
    existing->item(1)->setSelected(true);  // "carl"
    control<QPushButton>(dialog, 1169)->click();
    testing::saveScreenshot(dialog, "other-os-users");
    control<QPushButton>(dialog, IDOK)->click();
  });
  // Built here without the view's button, with both servers handed over; the first supplies the
  // lists and both receive them.
  CVGNWUser dialog(&view(), {testing::serverRecord("N1", nodelink::kServerTypeOtherOsTcp),
                             testing::serverRecord("N2", nodelink::kServerTypeOtherOsTcp)});
  // exec returns only when the dialog closes, so the handler registered above does its work during
  // this call.
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  for (const char* name : {"N1", "N2"}) {
    const auto server = m_scans->snapshot(name);
    // 1000 hours and 59 minutes are 3603540 seconds. There is a single "ann" on both servers, and
    // N2's "old" is gone.
    EXPECT_EQ(server.temporaryUsers,
              (std::vector<std::pair<std::string, DWORD>>{{"ann", 1000 * 3600 + 59 * 60}}))
        << name;
    // "bob" keeps the 9 he was read with, while the newly added "carl" starts with 0.
    EXPECT_EQ(server.restrictedUsers,
              (std::vector<std::pair<std::string, DWORD>>{{"bob", 9}, {"carl", 0}}))
        << name;
  }
}

}  // namespace
}  // namespace vg::console

// The drive and folder browser: its tree rules on a scripted disk, the remote listings and the
// scan-now mode against the fake information server's scan servers.
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "console/files/browse_dialog.h"
#include "console/files/browse_model.h"
#include "console/files/console_dialog_hooks.h"
#include "console/files/remote_files.h"
#include "console/files/scan_folders.h"
#include "console/frame/panes.h"
#include "console/tasks/scan_now_view.h"
#include "protocol/is_commands.h"
#include "console/state/profile.h"
#include "console/tests/scan_test_support.h"

namespace vg::console {
namespace {

using testing::control;
using testing::serverRecord;

// A disk as folder → entries ("name/" a folder).
using Disk = std::map<std::u16string, std::vector<std::u16string>>;

// The lister keeps its own copy of the disk, so a test must finish editing its map before calling
// this. The counter is held by pointer and must outlive the model; it goes up on failed listings
// too.
BrowseModel::Lister listerOf(const Disk& disk, int* calls = nullptr) {
  return [disk, calls](const std::u16string& folder, bool files, std::vector<RemoteEntry>& out) {
    if (calls != nullptr) ++*calls;
    out.clear();
    const auto found = disk.find(folder);
    // A folder without a key fails with a non-zero code and leaves the output empty. The lookup
    // matches case exactly, so any case folding seen in the tests comes from the model.
    if (found == disk.end()) return DWORD{3};
    for (const std::u16string& name : found->second) {
      // The trailing slash carries the kind: "data/" is listed as the folder "data", while
      // "notes.txt" appears only when files are asked for. An empty name would break back(), so
      // the lists must not hold one.
      const bool folderEntry = name.back() == u'/';
      if (!folderEntry && !files) continue;
      out.push_back({folderEntry ? name.substr(0, name.size() - 1) : name, folderEntry});
    }
    return DWORD{0};
  };
}

// Every folder named with a slash has a key of its own, even when it holds nothing. That keeps
// "exists but empty" apart from "cannot be listed", which is what a path such as "/gone" gives.
const Disk kDisk = {
    {u"/", {u"data/", u"etc/", u"empty/"}},
    {u"/data", {u"a/", u"b/", u"notes.txt"}},
    {u"/data/a", {}},
    {u"/data/b", {u"deep/"}},
    {u"/data/b/deep", {}},
    {u"/etc", {u"hosts"}},
    {u"/empty", {}},
};

// The second value is the drive kind, and the five drives have five different kinds. "/" comes
// first, and the tests rely on that when they look at roots()[0].
std::vector<RemoteDrive> drives() {
  return {{u"/", 3}, {u"/media/usb", 2}, {u"/mnt/share", 4}, {u"/media/cd", 5}, {u"/proc", 0}};
}

// Writes a list as one string to compare: "+" after a path that includes its subfolders, "-" after
// one that stands alone, and a space after each. Characters are narrowed to char, so test paths
// must stay plain ASCII.
std::string joined(const std::vector<BrowsePath>& paths) {
  std::string text;
  for (const BrowsePath& path : paths) {
    for (char16_t c : path.path) text.push_back(static_cast<char>(c));
    text += path.includeSubfolders ? "+ " : "- ";
  }
  return text;
}

// The drive kind decides which roots a mode shows, and the mode decides whether they have a tick
// box: Tick::None means no box, Tick::Unticked an empty one. The same five drives give four roots
// or one.
TEST(BrowseModelTest, DriveKindsPerModeAndTheCapOfFifty) {
  struct Case {
    int mode;
    std::size_t roots;
    Tick tick;
  } cases[] = {{kBrowseScanNow, 4, Tick::Unticked},   {kBrowseDestination, 1, Tick::None},
               {kBrowseQuarantine, 1, Tick::None},    {kBrowseExclude, 4, Tick::Unticked},
               {kBrowseExcludeFiles, 4, Tick::None},  {kBrowseOneFile, 4, Tick::None}};
  for (const Case& c : cases) {
    BrowseModel model(c.mode, listerOf(kDisk));
    model.setDrives(drives());
    ASSERT_EQ(model.roots().size(), c.roots) << c.mode;
    EXPECT_EQ(model.roots()[0]->tick, c.tick) << c.mode;
  }
  std::vector<RemoteDrive> many;
  // One drive more than the cap, named "/dA" to "/ds" by counting up character codes. The 51 names
  // differ as strings, though some pairs, such as "/dA" and "/da", differ only in case.
  for (int i = 0; i < 51; ++i) many.push_back({u"/d" + std::u16string(1, char16_t(u'A' + i)), 3});
  BrowseModel model(kBrowseScanNow, listerOf(kDisk));
  model.setDrives(many);
  EXPECT_EQ(model.roots().size(), kMaxRemoteDrives);
}

// Follows one folder through whole, partly and whole again, checking both the tick states and the
// records they would be stored as. The steps share one model, so their order matters.
TEST(BrowseModelTest, TicksSpreadDownAndSettleUpward) {
  BrowseModel model(kBrowseScanNow, listerOf(kDisk));
  model.setDrives(drives());
  BrowseItem* data = model.find(u"/data");
  ASSERT_NE(data, nullptr);
  // find() lists the folders on the way to its target but not the target itself. Without this load
  // "/data" would have no children and the loop below would check nothing.
  model.load(*data);
  model.toggle(*data);
  for (const auto& child : data->children) EXPECT_EQ(child->tick, Tick::Ticked);
  // A whole folder collapses into one record with subfolders; its ticked children "a" and "b" get
  // no records of their own.
  EXPECT_EQ(joined(model.collectTicked()), "/data+ ");

  // Unticking one subfolder leaves the folder partly ticked: itself alone, then the others.
  model.toggle(*BrowseModel::child(*data, u"A"));
  // The child was looked up as "A" although the disk lists "a", so this also shows that child()
  // ignores case.
  EXPECT_EQ(data->tick, Tick::Partly);
  EXPECT_EQ(joined(model.collectTicked()), "/data- /data/b+ ");
  // Ticking it again makes the folder whole; the drive above was never ticked and stays so.
  model.toggle(*BrowseModel::child(*data, u"a"));
  EXPECT_EQ(data->tick, Tick::Ticked);
  EXPECT_EQ(model.roots()[0]->tick, Tick::Unticked);
  // A subfolder listed after the tick comes ticked.
  BrowseItem* b = BrowseModel::child(*data, u"b");
  // "b" was ticked along with "/data" while its own children were still unlisted. Loading it only
  // now makes "deep" take its tick from the parent at listing time rather than from the earlier
  // toggle.
  model.load(*b);
  EXPECT_EQ(b->children[0]->tick, Tick::Ticked);
}

// Four kinds of given path: one differing in case and with a trailing slash, one on no listed
// drive, one whose folder is missing, and one without subfolders. The first and last become ticks,
// the last as Partly; the other two are kept as text.
TEST(BrowseModelTest, GivenPathsAreMarkedOrRetainedUnchanged) {
  BrowseModel model(kBrowseExclude, listerOf(kDisk));
  model.setDrives(drives());
  model.mark({{u"/DATA/b/", true}, {u"//nas/share", true}, {u"/gone/away", true}, {u"/etc", false}});
  EXPECT_EQ(model.find(u"/data/b")->tick, Tick::Ticked);
  EXPECT_EQ(model.find(u"/etc")->tick, Tick::Partly);
  EXPECT_EQ(model.retained(), (std::vector<std::u16string>{u"//nas/share", u"/gone/away"}));
  // Records from the tree come first, in tree order, followed by the retained paths in the order
  // they were given.
  EXPECT_EQ(joined(model.collectResult(u"")), "/data/b+ /etc- //nas/share+ /gone/away+ ");
}

// The typed path is normalized and then compared with what is already there. "/gone/x/" loses its
// slash and swallows the retained "/gone/x/y", whereas "/GONE" matches the retained "/gone", whose
// spelling stays. Above the ticked "/data/a" it turns that record to "-" and adds "/data+".
TEST(BrowseModelTest, TypedPathsMergeWithRetainedOnesInTheExclusionMode) {
  struct Case {
    const char* name;
    std::vector<BrowsePath> given;
    std::u16string typed;
    std::string result;
  } cases[] = {
      {"typed above a retained path replaces it", {{u"/gone/x/y", true}}, u"/gone/x/", "/gone/x+ "},
      {"typed below a retained path is not added", {{u"/gone", true}}, u"/gone/x", "/gone+ "},
      {"typed equal to a retained path adds nothing", {{u"/gone", true}}, u"/GONE", "/gone+ "},
      {"a typed path above a tree record clears its subfolders and drops the retained below",
       {{u"/data/a", true}, {u"/data/zz", true}}, u"/data", "/data/a- /data+ "},
      {"a retained path below a tree record is not added",
       {{u"/data", true}, {u"/data/zz", true}}, u"", "/data+ "},
  };
  for (const Case& c : cases) {
    // A new model for each case, since marks and retained paths stay in the model and would leak
    // into the next case.
    BrowseModel model(kBrowseExclude, listerOf(kDisk));
    model.setDrives(drives());
    model.mark(c.given);
    EXPECT_EQ(joined(model.collectResult(c.typed)), c.result) << c.name;
  }
  // The deny-write mode does not nest paths.
  BrowseModel model(kBrowseDenyWrite, listerOf(kDisk));
  // The same pair of paths as in the second case above, where the typed one was dropped because
  // "/gone" already covers it. Here both are kept side by side.
  model.setDrives(drives());
  model.mark({{u"/gone", true}});
  EXPECT_EQ(joined(model.collectResult(u"/gone/x")), "/gone+ /gone/x+ ");
}

TEST(BrowseModelTest, FileModeTicksFilesOnlyAndLongPathsAreLeftOut) {
  BrowseModel files(kBrowseExcludeFiles, listerOf(kDisk));
  files.setDrives(drives());
  files.mark({{u"/etc/hosts", true}, {u"/data", true}});
  EXPECT_EQ(files.find(u"/etc/hosts")->tick, Tick::Ticked);
  // A folder has no tick box in file mode, so marking "/data" cannot tick it; the path is retained
  // instead of being lost.
  EXPECT_EQ(files.find(u"/data")->tick, Tick::None);
  EXPECT_EQ(files.retained(), std::vector<std::u16string>{u"/data"});

  // Together with "/data/a/" this makes a path of 268 characters, more than the 262 that the
  // folder block in the layout test below has room for.
  const std::u16string longName(260, u'x');
  Disk disk = kDisk;
  // The change has to come before listerOf(), which copies the map.
  disk[u"/data/a"] = {longName + u"/"};
  BrowseModel model(kBrowseScanNow, listerOf(disk));
  model.setDrives(drives());
  BrowseItem* a = model.find(u"/data/a");
  model.load(*a);
  model.toggle(*a->children[0]);
  std::vector<std::u16string> tooLong;
  // A ticked folder whose path is too long yields no record, but its full path is handed back
  // through the optional list so that the caller can report it.
  EXPECT_EQ(joined(model.collectTicked(&tooLong)), "");
  EXPECT_EQ(tooLong, std::vector<std::u16string>{u"/data/a/" + longName});
}

TEST(BrowseModelTest, AFolderWithNothingToShowLosesItsExpandButtonOnce) {
  int calls = 0;
  BrowseModel model(kBrowseScanNow, listerOf(kDisk, &calls));
  model.setDrives(drives());
  BrowseItem* empty = model.find(u"/empty");
  // The model assumes that an unlisted folder has children; only a listing that comes back with
  // nothing to show clears the flag. The second load must then be answered without calling the
  // lister again.
  EXPECT_TRUE(empty->hasChildren);
  model.load(*empty);
  model.load(*empty);
  EXPECT_FALSE(empty->hasChildren);
  EXPECT_EQ(calls, 2);  // "/" on the way, "/empty" once
}

// The drive root is the special case in these helpers: joining to it must not double the slash,
// and stripping trailing slashes must not leave it empty.
TEST(RemotePathsTest, ChildPathsPatternsAndNesting) {
  EXPECT_EQ(remoteChildPath(u"/", u"etc"), u"/etc");
  EXPECT_EQ(remoteChildPath(u"/mnt/data", u"x"), u"/mnt/data/x");
  EXPECT_EQ(remoteSearchPattern(u"/"), u"/*.*");
  EXPECT_EQ(remoteSearchPattern(u"/etc/"), u"/etc/*.*");
  EXPECT_EQ(remoteStoredPath(u"/etc//"), u"/etc");
  EXPECT_EQ(remoteStoredPath(u"/"), u"/");
  EXPECT_TRUE(remotePathAbove(u"/", u"/etc"));
  EXPECT_TRUE(remotePathAbove(u"/Data/", u"/data/a"));
  // A path counts as above another only at a slash, so sharing the first letters is not enough.
  // The relation is also strict: a path is not above itself.
  EXPECT_FALSE(remotePathAbove(u"/data", u"/database"));
  EXPECT_FALSE(remotePathAbove(u"/data", u"/data"));
}

// Runs the real dialog against the fake servers. Each server serves a real directory under the
// test's temporary root and holds its own folder records, so a test edits through the widgets and
// then reads the outcome from the server's side with stored().
class BrowseDialogTest : public testing::ScanViewFixture {
 protected:
  // The server's name is part of the directory, so two servers never share files. "srv" has no
  // counterpart in kDisk, and "/gone", which some tests name, is deliberately absent here.
  std::filesystem::path makeDisk(const std::string& name) {
    const auto root = m_root.path() / ("disk-" + name);
    std::filesystem::create_directories(root / "data" / "a");
    std::filesystem::create_directories(root / "data" / "b" / "deep");
    std::filesystem::create_directories(root / "srv");
    std::ofstream(root / "data" / "notes.txt") << "x";
    return root;
  }
  // The tests set up their servers with this before connect(), so the disk and the records are in
  // place when the dialog first asks for them.
  void addServer(const std::string& name, std::vector<BrowsePath> folders) {
    auto& server = m_scans->add(name);
    server.files = makeDisk(name);
    for (const auto& record : folderRecords(folders)) server.scanFolders.push_back(record);
  }
  // Walks from the "/" drive down by exact names and returns null if any part is missing. The item
  // found is not expanded itself, so its own children may still be unlisted.
  static QTreeWidgetItem* item(QTreeWidget* tree, const QString& path) {
    // The server's "/" drive, then the path's folders below it.
    QTreeWidgetItem* at = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == QLatin1String("/")) at = tree->topLevelItem(i);
    if (at == nullptr) return nullptr;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      // Expanding makes the dialog list the folder, so it must come before the children are
      // counted. This relies on the listing being complete when setExpanded() returns.
      at->setExpanded(true);
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; i < at->childCount(); ++i)
        if (at->child(i)->text(0) == part) next = at->child(i);
      if (next == nullptr) return nullptr;
      at = next;
    }
    return at;
  }
  std::string stored(const std::string& name) {
    return joined(pathsOf(m_scans->snapshot(name).scanFolders));
  }
};

TEST_F(BrowseDialogTest, ScanNowModeEditsEveryServersFoldersAndWritesThemBack) {
  addServer("FS1", {{u"/data", true}, {u"/gone", true}});
  addServer("FS2", {});
  connect();
  std::vector<std::u16string> seenTops;
  // exec() does not return until the dialog closes, so the handler is set up beforehand and runs
  // while the dialog is open. An ASSERT inside it leaves only the handler, not the test.
  testing::whenDialog("214", [&](QDialog* dialog) {
    auto* tree = control<QTreeWidget>(dialog, 1254);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(control<QLineEdit>(dialog, 1187)->text(), "FS1");
    EXPECT_TRUE(control<QPushButton>(dialog, 5)->isVisibleTo(dialog));
    QTreeWidgetItem* data = item(tree, "/data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->checkState(0), Qt::Checked);
    // Unticking "a" leaves "/data" partly ticked: itself alone and "b".
    item(tree, "/data/a")->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(data->checkState(0), Qt::PartiallyChecked);
    testing::saveScreenshot(dialog, "browse-mode-1");
    // The same tree and name field now serve FS2. The edits to FS1 have to survive this switch,
    // since OK is pressed while FS2 is showing and must write both lists.
    control<QPushButton>(dialog, 5)->click();  // to FS2
    EXPECT_EQ(control<QLineEdit>(dialog, 1187)->text(), "FS2");
    item(tree, "/srv")->setCheckState(0, Qt::Checked);
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg dialog(nullptr, kBrowseScanNow);
  dialog.SetServers({serverRecord("FS1"), serverRecord("FS2")});
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  // "/gone" no longer exists on the server: it cannot be marked and is not written back.
  EXPECT_EQ(stored("FS1"), "/data- /data/b+ ");
  EXPECT_EQ(stored("FS2"), "/srv+ ");
}

// A failed write is shown with its server; a list that could not be read is not written over.
TEST_F(BrowseDialogTest, FailuresOfTheScanNowListAreShownAndLoseNothing) {
  addServer("FS1", {{u"/data", true}});
  addServer("FS2", {{u"/srv", true}});
  // The two servers fail on different requests, so the final checks can tell a refused write on
  // FS1 from an unread list on FS2.
  m_scans->change("FS1", [](auto& server) { server.faults[0x2011] = 5; });
  m_scans->change("FS2", [](auto& server) { server.faults[0x2010] = 5; });
  connect();
  testing::whenDialog("214", [&](QDialog* dialog) {
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg dialog(nullptr, kBrowseScanNow);
  dialog.SetServers({serverRecord("FS1"), serverRecord("FS2")});
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  const auto shown = m_prompts.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains("FS1")) << shown[0].text.toStdString();
  EXPECT_EQ(stored("FS2"), "/srv+ ");
  // Unchanged records alone would not prove this, because writing back the same list looks
  // identical. The count shows that no list was set at all.
  EXPECT_EQ(m_scans->snapshot("FS2").sets, 0);
}

TEST_F(BrowseDialogTest, OneFileModeTakesTheClickedOrTypedPath) {
  addServer("FS1", {});
  // Both tests that type a "//nas" path set this value first. The exclusion test passes such a
  // path through setGivenPaths() without it.
  ASSERT_TRUE(writeProfileString("ADMINServer", "ExcludeUNCPath", "1"));
  connect();
  testing::whenDialog("214", [&](QDialog* dialog) {
    auto* tree = control<QTreeWidget>(dialog, 1254);
    QTreeWidgetItem* notes = item(tree, "/data/notes.txt");
    ASSERT_NE(notes, nullptr);
    // Emitting the signal takes the place of a mouse click, which is what copies the item's path
    // into the edit field.
    emit tree->itemClicked(notes, 0);
    EXPECT_EQ(control<QLineEdit>(dialog, 1187)->text(), "/data/notes.txt");
    testing::saveScreenshot(dialog, "browse-mode-80");
    control<QLineEdit>(dialog, 1187)->setText("/data/*.txt");
    // The refusal leaves the dialog open, so the same handler can go on to type a second path and
    // press OK again. The single prompt checked at the end belongs to this attempt.
    control<QPushButton>(dialog, IDOK)->click();  // refused
    control<QLineEdit>(dialog, 1187)->setText("//nas/share/file.doc");
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg dialog(nullptr, kBrowseOneFile);
  dialog.SetServers({serverRecord("FS1")});
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosenPath(), u"//nas/share/file.doc");
  ASSERT_EQ(m_prompts.shown().size(), 1u);
  EXPECT_TRUE(m_prompts.shown()[0].text.contains("'*'"));
}

TEST_F(BrowseDialogTest, FileModeTicksFilesAndTakesATypedNetworkPath) {
  addServer("FS1", {});
  ASSERT_TRUE(writeProfileString("ADMINServer", "ExcludeUNCPath", "1"));
  connect();
  testing::whenDialog("214", [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Excluding Files from Deny Write");
    auto* tree = control<QTreeWidget>(dialog, 1254);
    QTreeWidgetItem* data = item(tree, "/data");
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->flags() & Qt::ItemIsUserCheckable);  // folders have no box here
    QTreeWidgetItem* notes = item(tree, "/data/notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->checkState(0), Qt::Checked);  // given before
    item(tree, "/data")->child(0)->setExpanded(true);
    control<QLineEdit>(dialog, 1187)->setText("//nas/share/keep.doc");
    testing::saveScreenshot(dialog, "browse-mode-16");
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg dialog(nullptr, kBrowseExcludeFiles);
  // The window title checked in the handler belongs to this combination of file mode and deny
  // write, so the flag is set before exec().
  dialog.setDenyWrite(true);
  dialog.SetServers({serverRecord("FS1")});
  dialog.setGivenPaths({u"/data/notes.txt", u"/data"});
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  // A folder given to the file mode cannot be ticked: it is kept as it was.
  EXPECT_EQ(joined(dialog.result()), "/data/notes.txt+ /data+ //nas/share/keep.doc+ ");
}

TEST_F(BrowseDialogTest, ExclusionModesGiveRecordsAndOneFolderModesOnlyFixedDrives) {
  addServer("FS1", {});
  // A second drive of another kind beside "/". The exclusion browser shows both, the quarantine
  // browser only "/".
  m_scans->change("FS1", [](auto& server) { server.extraDrives = {{u"/media/usb", 2}}; });
  connect();
  testing::whenDialog("214", [&](QDialog* dialog) {
    auto* tree = control<QTreeWidget>(dialog, 1254);
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(item(tree, "/data/b")->checkState(0), Qt::Checked);
    item(tree, "/srv")->setCheckState(0, Qt::Checked);
    testing::saveScreenshot(dialog, "browse-mode-5");
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg exclude(nullptr, kBrowseExclude);
  exclude.SetServers({serverRecord("FS1")});
  exclude.setGivenPaths({u"/data/b", u"//nas/share"});
  ASSERT_EQ(exclude.exec(), QDialog::Accepted);
  // Given paths are plain strings without a subfolder flag; in this mode they come back including
  // their subfolders, whether ticked in the tree or retained.
  EXPECT_EQ(joined(exclude.result()), "/data/b+ /srv+ //nas/share+ ");

  testing::whenDialog("214", [&](QDialog* dialog) {
    auto* tree = control<QTreeWidget>(dialog, 1254);
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    // One-folder modes take the current item, so selecting it is enough; there is no box to tick.
    tree->setCurrentItem(item(tree, "/data/a"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  CBrowseDirDlg quarantine(nullptr, kBrowseQuarantine);
  quarantine.SetServers({serverRecord("FS1")});
  ASSERT_EQ(quarantine.exec(), QDialog::Accepted);
  EXPECT_EQ(quarantine.chosenPath(), u"/data/a");
}

TEST_F(BrowseDialogTest, TheScanViewsBrowseHookOpensTheBrowser) {
  addServer("FS1", {});
  connect();
  ConsoleDialogHooks hooks;
  EXPECT_TRUE(hooks.provides(ScanDialog::BrowseFolders));
  EXPECT_TRUE(hooks.provides(ScanDialog::DeviceOptions));
  testing::whenDialog("214", [&](QDialog* dialog) {
    item(control<QTreeWidget>(dialog, 1254), "/srv")->setCheckState(0, Qt::Checked);
    control<QPushButton>(dialog, IDOK)->click();
  });
  // The hook returns true once the dialog is accepted. By then the folders are already stored on
  // the server, so its caller has nothing left to write.
  EXPECT_TRUE(hooks.browseFolders(nullptr, {serverRecord("FS1")}));
  EXPECT_EQ(stored("FS1"), "/srv+ ");
}

// The debug log dialog's "..." on a target server: one folder, under the log-folder caption.
TEST_F(BrowseDialogTest, TheDebugLogFolderBrowserChoosesOneFolderOfTheTarget) {
  addServer("FS1", {});
  connect();
  ConsoleLogFolderBrowser browser;
  testing::whenDialog("214", [&](QDialog* dialog) {
    EXPECT_EQ(control<QLabel>(dialog, 1199)->text(), "&Selected Log Folder:");
    auto* tree = control<QTreeWidget>(dialog, 1254);
    tree->setCurrentItem(item(tree, "/data/a"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  // Starts as false so that the check below proves the browser set it.
  bool created = false;
  EXPECT_EQ(browser.chooseLogFolder(nullptr, serverRecord("FS1"), created), QString("/data/a"));
  EXPECT_TRUE(created);

  testing::whenDialog("214",
                      [&](QDialog* dialog) { control<QPushButton>(dialog, IDCANCEL)->click(); });
  // Cancelling gives no value at all, which a caller can tell apart from any chosen path.
  EXPECT_EQ(browser.chooseLogFolder(nullptr, serverRecord("FS1"), created), std::nullopt);
}

// The request blocks as an independent writer (Python's struct) lays them out.
TEST_F(BrowseDialogTest, RequestBlocksMatchAnIndependentLayout) {
  addServer("FS1", {});
  connect();
  std::vector<RemoteEntry> entries;
  ASSERT_EQ(listRemoteFolder(serverRecord("FS1"), u"/data", false, entries), 0u);
  ASSERT_EQ(setScanNowFolders(serverRecord("FS1"), folderRecords({{u"/data/a", false}})), 0u);
  QByteArray find;
  QByteArray folders;
  for (const auto& request : m_fake->requests()) {
    // The payload starts with the 56-byte server name record; only the block behind it is
    // compared.
    const QByteArray block(reinterpret_cast<const char*>(request.payload.data()) + 56,
                           static_cast<qsizetype>(request.payload.size()) - 56);
    // Keeps the first search request and the last folder write, should either command be sent more
    // than once.
    if (request.code == protocol::CMD_FIND_FIRST_DIR && find.isEmpty()) find = block;
    if (request.code == protocol::CMD_SET_SCAN_NOW_DIRECTORY) folders = block;
  }
  QProcess python;
  // The script builds both blocks without using the console's own structures. The length written
  // in the folder block is 8 + 528 = 536, where 528 is 262 two-byte characters plus 4; the leading
  // 8 bytes are not counted, so the whole block is 544 bytes.
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys
def wide(text, chars):
    data = text.encode('utf-16-le')
    return data + b'\0' * (chars * 2 - len(data))
find = struct.pack('<I', 0) + wide('/data/*.*', 296)
total = 8 + 528
folders = struct.pack('<II', total, 1) + struct.pack('<II', total, 1) + wide('/data/a', 262) + struct.pack('<I', 0)
sys.stdout.write(find.hex() + ' ' + folders.hex())
)")});
  ASSERT_TRUE(python.waitForFinished(30000)) << "python3 is needed";
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // Hex text contains no spaces, so the one separator yields exactly two parts.
  const QList<QByteArray> expected = python.readAllStandardOutput().split(' ');
  ASSERT_EQ(expected.size(), 2);
  EXPECT_EQ(find.toHex(), expected[0]);
  EXPECT_EQ(folders.toHex(), expected[1]);
}

TEST_F(BrowseDialogTest, TheScanNowViewsBrowseButtonOpensTheBrowser) {
  ConsoleDialogHooks hooks;
  ScanDialogHooks::setCurrent(&hooks);
  // The hooks pointer is global while the object lives on this stack. The destructor clears it on
  // every way out, including a failed ASSERT, and runs before "hooks" is destroyed because it was
  // declared later.
  struct Uninstall {
    ~Uninstall() { ScanDialogHooks::setCurrent(nullptr); }
  } uninstall;
  openWithServers({"FS1"});
  // openWithServers() has already added the server, so its disk is attached by a change here,
  // before the selection and the browser make use of it.
  m_scans->change("FS1", [&](auto& server) { server.files = makeDisk("FS1"); });
  select({"FS1"});
  m_window->ShowListView(2, 1);
  auto& view = *static_cast<CVGScanNow*>(m_window->rightPane()->view(2));
  ASSERT_TRUE(testing::processUntil([&] { return view.isVisible(); }));
  // The browse button is checked as enabled after this choice, so the click has to come first.
  control<QRadioButton>(&view, 1010)->click();  // the selected folders
  auto* browse = control<QPushButton>(&view, 1011);
  ASSERT_TRUE(browse->isEnabled());
  // Set up before the button is clicked, because click() returns only after the modal browser has
  // closed.
  testing::whenDialog("214", [&](QDialog* dialog) {
    item(control<QTreeWidget>(dialog, 1254), "/data/a")->setCheckState(0, Qt::Checked);
    control<QPushButton>(dialog, IDOK)->click();
  });
  browse->click();
  EXPECT_EQ(stored("FS1"), "/data/a+ ");
}

}  // namespace
}  // namespace vg::console

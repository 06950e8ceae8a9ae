// The list file reader, the product-folder check, tree deletion past links, the maker folder and
// the registry trees a removal may delete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "uninst/folder_removal.h"
#include "uninst/list_file.h"
#include "uninst/registry_cleanup.h"
#include "uninst/tests/test_support.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

using testing::OutsideFolder;

void touch(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(ListFileTest, LinesAndRefusals) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> paths;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"CR LF ends a line", "VglrSvc\r\nlib\\GdCommon.so\r\n", {"VglrSvc", "lib/GdCommon.so"}, {}},
      {"LF alone, last line without end", "a\nb", {"a", "b"}, {}},
      {"a lone CR ends a line too", "a\rb\r\n", {"a", "b"}, {}},
      {"blank lines are skipped", "\r\n  \r\n\ta\n", {"\ta"}, {}},
      {"absolute and drive paths", "/etc/passwd\n\\etc\\x\nC:\\x\nok\n", {"ok"},
       {"/etc/passwd", "\\etc\\x", "C:\\x"}},
      {"parent parts", "..\na/../../b\nsub\\..\\x\na/..b\n", {"a/..b"},
       {"..", "a/../../b", "sub\\..\\x"}},
      {"a line longer than a path", std::string(260, 'a') + "\n" + std::string(259, 'b'),
       {std::string(259, 'b')}, {std::string(260, 'a')}},
      {"a NUL inside a line", std::string("a\0b\nc", 5), {"c"}, {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = parseListFile(c.bytes);
    EXPECT_EQ(list.paths, c.paths);
    EXPECT_EQ(list.refused, c.refused);
  }
}

class FolderRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&m_clock); }
  void TearDown() override { platform::setClock(nullptr); }

  vg::testing::TempHostRoot m_root;
  // Outside the host root: what a link out of a product folder points to.
  OutsideFolder m_elsewhere;
  platform::ScaledClock m_clock{1000.0};
};

TEST_F(FolderRemovalTest, OnlyTheProductsFoldersMayBeDeleted) {
  const fs::path home = m_root.path() / "Norvale" / "Vigilor";
  const fs::path console = m_root.path() / "console";
  fs::create_directories(home / "VGLRLOG");
  fs::create_directories(console);
  fs::create_directories(m_root.path() / "other");
  fs::create_symlink(m_elsewhere.path(), home / "outside");
  fs::create_symlink(home, m_root.path() / "home-link");
  const ProductFolders folders({home.string(), console.string(), "/", "", m_root.path().string(),
                                m_root.path().parent_path().string()});
  struct Case {
    fs::path folder;
    bool allowed;
  };
  const Case cases[] = {
      {home, true},
      {home / "VGLRLOG", true},
      {console, true},
      {home / "." / "VGLRLOG", true},
      {home.parent_path(), false},   // the home folder's parent
      {m_root.path(), false},        // the host root, named in the store
      {"/", false},                  // the root, named in the store
      {m_root.path() / "other", false},
      {home / "VGLRLOG" / ".." / "..", false},
      {home / "outside", false},     // a link out of the product's folder
      {m_root.path() / "home-link", false},
      {home / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(folders.mayDelete(c.folder), c.allowed);
  }
}

TEST_F(FolderRemovalTest, TreeDeletionRemovesLinksAndNeverFollowsThem) {
  const fs::path folder = m_root.path() / "home";
  touch(folder / "a.dat");
  touch(folder / "sub" / "deeper" / "b.dat");
  touch(m_elsewhere.path() / "kept.dat", "keep");
  fs::create_symlink(m_elsewhere.path(), folder / "sub" / "link-to-folder");
  fs::create_symlink(m_elsewhere.path() / "kept.dat", folder / "link-to-file");
  fs::create_symlink(folder / "missing", folder / "dangling");
  fs::permissions(folder / "a.dat", fs::perms::owner_read);

  bool skipped = false;
  EXPECT_EQ(countFolderFiles(folder, false, &skipped), 3u);  // a.dat and two links
  EXPECT_TRUE(skipped);
  EXPECT_EQ(countFolderFiles(folder, true, nullptr), 5u);

  std::vector<std::string> seen;
  EXPECT_EQ(deleteFolderTree(folder, [&](const std::string& path) { seen.push_back(path); }), 0u);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(m_elsewhere.path() / "kept.dat"));
  EXPECT_EQ(countFolderFiles(m_elsewhere.path(), true, nullptr), 1u);

  // A link in place of the folder goes as a link.
  fs::create_symlink(m_elsewhere.path(), m_root.path() / "folder-link");
  EXPECT_EQ(deleteFolderTree(m_root.path() / "folder-link"), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_root.path() / "folder-link")));
  EXPECT_TRUE(fs::exists(m_elsewhere.path() / "kept.dat"));
  // A missing folder is left alone.
  EXPECT_EQ(deleteFolderTree(m_root.path() / "missing"), 0u);
}

TEST_F(FolderRemovalTest, MakerFolderGoesWhenEmpty) {
  const fs::path maker = m_root.path() / "opt" / "Norvale";
  touch(maker / "common" / "shared.dll");
  fs::create_directories(maker / "Vigilor");
  // The product's folder is gone already: its maker folder's common part goes, then the folder.
  fs::remove(maker / "Vigilor");
  removeMakerFolder(maker / "Vigilor");
  EXPECT_FALSE(fs::exists(maker));
  EXPECT_TRUE(fs::exists(m_root.path() / "opt"));

  // Another product of the maker stays, and so does the maker folder.
  touch(maker / "common" / "shared.dll");
  touch(maker / "OtherProduct" / "program");
  removeMakerFolder(maker / "Vigilor");
  EXPECT_FALSE(fs::exists(maker / "common"));
  EXPECT_TRUE(fs::exists(maker / "OtherProduct" / "program"));

  // "norvale" in another case is not the maker's folder.
  touch(m_root.path() / "norvale" / "common" / "x");
  removeMakerFolder(m_root.path() / "norvale" / "Vigilor");
  EXPECT_TRUE(fs::exists(m_root.path() / "norvale" / "common" / "x"));
}

TEST(RegistryCleanupTest, OnlyTheProductsKeysAreDeleted) {
  vg::testing::TempHostRoot root;
  const std::string home = kHomeKey;
  for (const std::string& path : {home + "\\Engine\\Filers", home + "\\Agent", home + "\\RPC",
                                 std::string("SOFTWARE\\NorvaleSoft\\OtherProduct"),
                                 std::string("SOFTWARE\\Other")}) {
    ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, path).ok());
  }
  auto exists = [](const std::string& path) {
    return platform::RegistryKey::open(platform::RootKey::LocalMachine, path).ok();
  };
  struct Case {
    std::string path;
    int result;
    bool gone;
  };
  const Case cases[] = {
      {home + "\\Engine", 1, true},
      {home + "\\engine", 1, true},       // compared without regard to case: gone already
      {home + "\\RPC", 0, false},         // not on the list
      {"SOFTWARE\\Other", 0, false},
      {"SOFTWARE\\NorvaleSoft\\OtherProduct", 0, false},
      {"", 0, false},
      {std::string(kEventSourceKey), 1, true},  // missing: nothing to do
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoveRegistryTree(c.path), c.result);
    if (!c.path.empty()) {
      EXPECT_EQ(exists(c.path), !c.gone);
    }
  }
  EXPECT_TRUE(exists("SOFTWARE\\Other"));
  EXPECT_TRUE(exists(home + "\\Agent"));

  EXPECT_EQ(RemoveRegistryTree(kVigilorKey), 1);
  EXPECT_FALSE(exists(home));
  // The maker's key still holds another product: it has subkeys and stays.
  EXPECT_FALSE(HasNoSubkeys(kMakerKey));
  EXPECT_TRUE(HasNoSubkeys("SOFTWARE\\NorvaleSoft\\OtherProduct"));
  EXPECT_TRUE(HasNoSubkeys("SOFTWARE\\Missing"));
}

}  // namespace
}  // namespace vg::uninst

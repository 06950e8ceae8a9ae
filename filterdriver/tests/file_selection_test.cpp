// Which files real-time scanning looks at: scan extensions, excluded folders, files and extensions,
// and the path lists as the client sends them.
#include <gtest/gtest.h>

#include <cstring>

#include "filterdriver/file_selection.h"

namespace vg::filterdriver {
namespace {

TEST(FileSelection, MatchesPathsAndExtensions) {
  FileSelection selection;
  selection.setScanExtensions(u".\"\".EXE.COM");
  selection.setExcludedFolders({"/srv/tmp", "/srv/cache/", "/data/a b"});
  selection.setExcludedFiles({"/srv/keep.exe"});
  selection.setExcludedExtensions(u".LOG.Bak");
  struct Case {
    const char* path;
    bool selected;
  } cases[] = {
      {"/srv/a.exe", true},
      {"/srv/a.EXE", true},           // without regard to case
      {"/srv/a.exex", false},         // EXE is not EXEX
      {"/srv/a.ex", false},
      {"/srv/README", true},          // the "" token: files without an extension
      {"/srv/tmp", false},            // the folder itself
      {"/srv/tmp/x/y.exe", false},    // and everything below it
      {"/srv/tmpfiles/y.exe", true},  // not a folder below it
      {"/srv/cache/y.exe", true},     // an entry with a trailing separator matches nothing
      {"/data/a b/c.com", false},
      {"/srv/keep.exe", false},
      {"/srv/keep.exe.old", false},   // OLD is not scanned
      {"/srv/app.log", false},
      {"/srv/app.BAK", false},
      {"/srv/x.log/app.exe", true},   // the extension of the last part only
  };
  for (const auto& c : cases) EXPECT_EQ(selection.selects(c.path), c.selected) << c.path;

  selection.setScanExtensions(u"*");
  EXPECT_TRUE(selection.selects("/srv/a.exex"));
  EXPECT_FALSE(selection.selects("/srv/tmp/a.exex")) << "exclusions still hold";
  selection.setExcludedFolders({"/"});
  EXPECT_FALSE(selection.selects("/any/where.exe"));
}

TEST(FileSelection, PathListsKeepEveryPathAfterAMissingShortForm) {
  // path, short form, … as the client sends them; a short form it could not find is empty.
  const std::u16string list = std::u16string(u"/a\0/a\0/b\0\0/c\0/c\0\0\0", 18);
  std::vector<std::byte> bytes(list.size() * 2);
  std::memcpy(bytes.data(), list.data(), bytes.size());
  EXPECT_EQ(longPathsOf(bytes), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_TRUE(longPathsOf({}).empty());
}

}  // namespace
}  // namespace vg::filterdriver

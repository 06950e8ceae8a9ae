// Path text helpers, the program's own location and the "drive" (mount point) of a path.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Checks the path helpers on tables of text, then the functions that ask the running system. The
// text tests never touch the disk: they run paths with slashes, backslashes or both through
// splitting, classifying and joining, and repeat many checks in UTF-16 to show that both forms
// agree. The last test compares the program's own path with its folder and looks up mount points
// for real, missing and network paths.
TEST(PathTextTest, SplitsOnBothSeparators) {
  struct Case {
    std::string_view path;
    std::string_view folder;
    std::string_view name;
    std::string_view extension;
  };
  const Case cases[] = {
      {"/var/lib/vigilor/VGNSOPT.DAT", "/var/lib/vigilor", "VGNSOPT.DAT", ".DAT"},
      {"C:\\Program Files\\Vigilor\\rsx.exe", "C:\\Program Files\\Vigilor", "rsx.exe", ".exe"},
      {"/srv/mixed\\sub/file.tar.gz", "/srv/mixed\\sub", "file.tar.gz", ".gz"},
      {"/a.d/noext", "/a.d", "noext", ""},
      {"/home/.profile", "/home", ".profile", ""},
      {"/top", "/", "top", ""},
      {"/folder/", "/folder", "", ""},
      {"plain.txt", "", "plain.txt", ".txt"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderPart(c.path), c.folder) << c.path;
    EXPECT_EQ(fileNamePart(c.path), c.name) << c.path;
    EXPECT_EQ(extensionPart(c.path), c.extension) << c.path;
    const std::u16string wide = toUtf16(c.path);
    EXPECT_EQ(toUtf8(folderPart(wide)), c.folder) << c.path;
    EXPECT_EQ(toUtf8(fileNamePart(wide)), c.name) << c.path;
    EXPECT_EQ(toUtf8(extensionPart(wide)), c.extension) << c.path;
  }
}

TEST(PathTextTest, AbsoluteAndUnc) {
  struct Case {
    std::string_view path;
    bool absolute;
    bool isUnc;
    std::string_view root;
  };
  const Case cases[] = {
      {"/srv/share", true, false, ""},
      {"relative/x", false, false, ""},
      {"\\\\host\\share\\dir\\f.txt", true, true, "\\\\host\\share"},
      {"\\\\host", true, true, "\\\\host"},
      {"\\\\.\\Global\\NVFILTER", true, false, ""},
      {"\\\\?\\C:\\a", true, false, ""},
      {"//host/share", true, false, ""},  // a POSIX path with a doubled slash
      {"\\\\\\x", true, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(isUncPath(c.path), c.isUnc) << c.path;
    EXPECT_EQ(uncRoot(c.path), c.root) << c.path;
    EXPECT_EQ(isUncPath(toUtf16(c.path)), c.isUnc) << c.path;
  }
}

TEST(PathTextTest, JoinsAndNativeForms) {
  struct Case {
    std::string_view folder;
    std::string_view name;
    std::string_view joined;
  };
  // The separator added follows the folder's style, and separators on both sides of the joint
  // collapse to one: "/var/lib/" with "/x" gives "/var/lib/x". An empty side adds no separator.
  const Case cases[] = {
      {"/var/lib", "VGNSOPT.DAT", "/var/lib/VGNSOPT.DAT"},
      {"/var/lib/", "/x", "/var/lib/x"},
      {"C:\\Vigilor", "PJX\\PJX.ini", "C:\\Vigilor\\PJX\\PJX.ini"},
      {"\\\\host\\share\\", "f", "\\\\host\\share\\f"},
      {"", "name", "name"},
      {"/dir", "", "/dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.folder, c.name), c.joined);
    EXPECT_EQ(toUtf8(joinPath(toUtf16(c.folder), toUtf16(c.name))), c.joined);
  }
  EXPECT_EQ(nativePath(std::string_view("XWBin\\Patch.ini")), "XWBin/Patch.ini");
  // A network path keeps its backslashes, unlike the relative path above, so that it can still be
  // recognized as UNC.
  EXPECT_EQ(nativePath(std::u16string_view(u"\\\\host\\share\\a")), u"\\\\host\\share\\a");
}

TEST(PathsTest, OwnExecutableAndDrive) {
  const auto self = executablePath();
  // Ties the test to the name of its binary; renaming the build target means changing this text.
  EXPECT_EQ(self.filename(), "platform_os_tests");
  EXPECT_EQ(executableDir(), self.parent_path());

  // The mount point of a file is an ancestor of it on the same file system; "/" for "/".
  const testing::TempHostRoot root;
  const auto file = root.path() / "sub" / "f.txt";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  const auto drive = driveOf(file);
  EXPECT_FALSE(drive.empty());
  // rfind with start position 0 can match at the beginning alone, so this asks whether the drive
  // is a prefix of the file's path.
  EXPECT_EQ(file.string().rfind(drive.string(), 0), 0u) << drive;
  // A path that does not exist yet still gets a drive, the same one as its existing ancestor.
  EXPECT_EQ(driveOf(root.path() / "not" / "yet" / "there"), drive);
  EXPECT_EQ(driveOf("/"), "/");
  EXPECT_EQ(driveOf("/proc/self"), "/proc");
  EXPECT_EQ(driveOf("\\\\host\\share\\dir"), "\\\\host\\share");
}

}  // namespace
}  // namespace vg::platform

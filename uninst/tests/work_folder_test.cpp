// The private work folder and the checked copies.
#include "uninst/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/host_root.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as stored. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat() reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission and special bits: 040700 for a folder becomes 0700. If lstat() fails, the zeroed
// structure gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(WorkFolderTest, IsPrivateAndRemovedWithItsContent) {
  auto folder = makeWorkFolder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(modeOf(*folder), 0700u);
  // rfind() from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(folder->filename().string().rfind(kWorkFolderPrefix, 0), 0u);
  EXPECT_TRUE(isWorkFolder(*folder));
  std::ofstream(*folder / "vguninst") << "x";
  ASSERT_TRUE(removeWorkFolder(*folder).ok());
  EXPECT_FALSE(fs::exists(*folder));
  // Two folders never share a name.
  auto first = makeWorkFolder();
  auto second = makeWorkFolder();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(removeWorkFolder(*first).ok());
  EXPECT_TRUE(removeWorkFolder(*second).ok());
}

TEST(WorkFolderTest, OnlyARealWorkFolderIsRemoved) {
  vg::testing::TempHostRoot root;
  auto folder = makeWorkFolder();
  ASSERT_TRUE(folder.ok());
  // The place and the prefix are right, but it is a link to a real work folder.
  const fs::path link = folder->parent_path() / (std::string(kWorkFolderPrefix) + "linkXX");
  fs::create_directory_symlink(*folder, link);
  const fs::path install = root.path() / "vguninst.abcdef";  // right name, wrong place
  fs::create_directories(install);
  ::chmod(install.c_str(), 0700);
  // Never created, so this path also covers a folder that does not exist.
  const fs::path other = folder->parent_path() / "vguninst-other";

  for (const auto& path : {link, install, other, fs::path("/")}) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(isWorkFolder(path));
    EXPECT_EQ(removeWorkFolder(path).code(), err::kAccessDenied);
  }
  EXPECT_TRUE(fs::exists(install));
  // The link's target must survive: refusing the link also means not deleting through it.
  EXPECT_TRUE(fs::exists(*folder));

  ::chmod(folder->c_str(), 0755);  // others could look in: not ours to trust
  // The mode alone decides here, as the same folder is accepted again once it is back at 0700.
  EXPECT_FALSE(isWorkFolder(*folder));
  ::chmod(folder->c_str(), 0700);
  fs::remove(link);
  EXPECT_TRUE(removeWorkFolder(*folder).ok());
}

TEST(WorkFolderTest, CopiesAreCheckedAgainstWhatWasWritten) {
  vg::testing::TempHostRoot root;
  const fs::path source = root.path() / "vguninst";
  std::string content(200000, '\0');
  // Byte i is i * 7 modulo 256, so i = 37 gives 259 - 256 = 3. Zero and newline bytes occur as
  // well, which a copy made as text could damage.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(source, std::ios::binary) << content;
  ::chmod(source.c_str(), 0755);

  const fs::path target = root.path() / "copy";
  // An existing target has to be replaced completely, with nothing of the old text left.
  std::ofstream(target) << "stale copy of an older version";
  ASSERT_TRUE(copyVerified(source, target).ok());
  EXPECT_EQ(readFile(target), content);
  // The source has 0755, so the copy's 0700 is not taken over from it.
  EXPECT_EQ(modeOf(target), 0700u);
  EXPECT_EQ(*fileSha256(source), *fileSha256(target));

  // A missing source fails (the launcher then drops the whole folder).
  EXPECT_EQ(copyVerified(root.path() / "missing", target).code(), err::kFileNotFound);
  // A failed copy leaves an existing target in place, and below it creates no new one.
  EXPECT_TRUE(fs::exists(target));
  const fs::path fresh = root.path() / "fresh";
  EXPECT_FALSE(copyVerified(root.path() / "missing", fresh).ok());
  EXPECT_FALSE(fs::exists(fresh));
  // A folder is no file to copy.
  EXPECT_FALSE(copyVerified(root.path(), fresh).ok());

  std::ofstream(root.path() / "abc") << "abc";
  const Sha256 abc{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // Comparing two results of fileSha256() would pass with any repeatable function. A fixed digest
  // of three known bytes ties it to SHA-256.
  EXPECT_EQ(*fileSha256(root.path() / "abc"), abc);
}

}  // namespace
}  // namespace vg::uninst

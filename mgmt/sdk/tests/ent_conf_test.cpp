// Entity.cfg: line rules at open, rewrites that keep the other lines, appends and refusals.
#include "mgmt/sdk/ent_conf.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// The library keeps one open file for its callers, so the destructor closes it; otherwise the next
// test's open would be refused. The destructor's body runs before m_root is destroyed, so the file
// is closed while its folder still exists.
class EntConfTest : public ::testing::Test {
 protected:
  ~EntConfTest() override { EN_closeConfigFile(); }

  std::string path() const { return (m_root.path() / "Entity.cfg").string(); }
  // Writes the bytes as given, because several tests depend on the exact line ends.
  void write(const std::string& content) {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string content() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The value of a key, or "<missing>".
  static std::string get(const std::string& key) {
    // The address points into the library's own storage, so it is copied and not freed.
    char* value = nullptr;
    return EN_getConfigData(key.c_str(), &value) == 0 ? std::string(value) : "<missing>";
  }
  // A file replaced by rename gets a new inode number while one left alone keeps its number, which
  // shows whether a rewrite took place.
  ino_t inode() const {
    struct stat info {};
    ::stat(path().c_str(), &info);
    return info.st_ino;
  }

  vg::testing::TempHostRoot m_root;
};

TEST_F(EntConfTest, LineRulesAtOpen) {
  struct Case {
    std::string file;
    bool opens;
    std::vector<std::pair<std::string, std::string>> values;
  };
  // Leading blanks are skipped, but blanks before or after the equals sign count as part of the
  // key or value. The first equals sign splits the line, so "B=a=b" gives "a=b". A carriage return
  // before the line break is dropped. Comment lines and lines without an equals sign are passed
  // over, while a duplicate or overlong entry fails the whole open. Keys may have 1024 characters,
  // not 1025.
  const std::vector<Case> cases = {
      {"  A=1\nA=2\n", false, {}},  // the key A occurs twice
      {"KEY =x\n", true, {{"KEY ", "x"}, {"KEY", "<missing>"}}},
      {"KEY= x\r\n", true, {{"KEY", " x"}}},
      {"#A=1\n   # c=2\n\n   \nno equals sign\n", true, {{"#A", "<missing>"}, {"A", "<missing>"}}},
      {"\tA=1\n", true, {{"\tA", "1"}, {"A", "<missing>"}}},  // tabs are not blanks
      {"A=1\r\nB=a=b", true, {{"A", "1"}, {"B", "a=b"}}},
      {"A=\n", true, {{"A", ""}}},
      {std::string(1024, 'k') + "=v\n", true, {{std::string(1024, 'k'), "v"}}},
      {std::string(1025, 'k') + "=v\n", false, {}},
      {"A=" + std::string(4097, 'v') + "\n", false, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    write(cases[i].file);
    EXPECT_EQ(EN_openConfigFile(path().c_str()), cases[i].opens ? 0 : -1) << "case " << i;
    for (const auto& [key, value] : cases[i].values)
      EXPECT_EQ(get(key), value) << "case " << i << " key " << key;
    // Closing returns 0 even after an open that failed.
    EXPECT_EQ(EN_closeConfigFile(), 0);
  }
}

TEST_F(EntConfTest, ChangedValueRewritesOnlyTheLinesUpToIt) {
  write("#c\r\nA=1\r\nB=2\r\n");
  ASSERT_EQ(EN_openConfigFile(path().c_str()), 0);
  char* address = nullptr;
  ASSERT_EQ(EN_getConfigData("A", &address), 0);
  const ino_t before = inode();
  ASSERT_EQ(EN_setConfigData("A", "22"), 0);
  // Lines up to and including the changed one are written again with a plain line break. What
  // follows is carried over byte for byte, so B still has its carriage return until B itself is
  // changed below.
  EXPECT_EQ(content(), "#c\nA=22\nB=2\r\n");
  EXPECT_STREQ(address, "22");  // the handed-out address shows the change
  EXPECT_NE(inode(), before);   // replaced whole, by rename
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "Entity.tmp"));

  ASSERT_EQ(EN_setConfigData("B", "3"), 0);  // the file stays usable after the replacement
  EXPECT_EQ(content(), "#c\nA=22\nB=3\n");
}

TEST_F(EntConfTest, RewriteLeavesTheCurrentDirectoryAlone) {
  write("A=1\nB=2");
  ::chmod(path().c_str(), 0640);
  const auto elsewhere = m_root.path() / "cwd";
  std::filesystem::create_directories(elsewhere);
  // A decoy in the current directory: the rewrite's temporary file belongs beside Entity.cfg, and
  // a bare relative name would overwrite this one.
  std::ofstream(elsewhere / "Entity.tmp") << "someone else's";
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere);
  ASSERT_EQ(EN_openConfigFile(path().c_str()), 0);
  // The result is checked only after the directory is restored. The current directory belongs to
  // the whole process, and a failing ASSERT returns at once, which would leave later tests in a
  // folder that is about to be removed.
  const int result = EN_setConfigData("B", "3");
  std::filesystem::current_path(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(content(), "A=1\nB=3");  // the last line had no end and gets none
  std::ifstream stale(elsewhere / "Entity.tmp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stale), {}), "someone else's");
  struct stat info {};
  ::stat(path().c_str(), &info);
  // The replacement is a new file, so it has to be given the old one's permissions.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(EntConfTest, SameValueLeavesTheFileAndNewKeysAreAppended) {
  write("A=1\n");
  ASSERT_EQ(EN_openConfigFile(path().c_str()), 0);
  const ino_t before = inode();
  // Setting the value already held succeeds without a rewrite.
  ASSERT_EQ(EN_setConfigData("A", "1"), 0);
  EXPECT_EQ(inode(), before);
  ASSERT_EQ(EN_setConfigData("C", "3"), 0);
  // An appended line gets no line break of its own. The next append supplies it first, so C and D
  // end up on separate lines.
  EXPECT_EQ(content(), "A=1\nC=3");
  ASSERT_EQ(EN_setConfigData("D", "4"), 0);
  EXPECT_EQ(content(), "A=1\nC=3\nD=4");
  EXPECT_EQ(get("D"), "4");
  EXPECT_EQ(EN_closeConfigFile(), 0);
  ASSERT_EQ(EN_openConfigFile(path().c_str()), 0);
  EXPECT_EQ(get("C"), "3");
}

TEST_F(EntConfTest, Refusals) {
  write("A=1\n");
  EXPECT_EQ(get("A"), "<missing>");  // nothing open
  EXPECT_EQ(EN_setConfigData("A", "2"), -1);
  EXPECT_EQ(EN_openConfigFile((m_root.path() / "absent.cfg").c_str()), -1);
  EXPECT_EQ(EN_openConfigFile(nullptr), -1);
  ASSERT_EQ(EN_openConfigFile(path().c_str()), 0);
  // A second open is refused even for the same path, and the first stays in force, as the lookups
  // below show.
  EXPECT_EQ(EN_openConfigFile(path().c_str()), -1);  // one open file at a time
  EXPECT_EQ(get("B"), "<missing>");
  char* value = nullptr;
  EXPECT_EQ(EN_getConfigData(nullptr, &value), -1);
  EXPECT_EQ(EN_setConfigData("A", std::string(4097, 'v').c_str()), -1);
  EXPECT_EQ(EN_setConfigData(std::string(1025, 'k').c_str(), "v"), -1);
  EXPECT_EQ(EN_setConfigData("A", nullptr), -1);
  // Texts the file could not give back as they were set.
  EXPECT_EQ(EN_setConfigData("A", "1\nB=2"), -1);
  // Read back, "X=Y=1" would be key X with value "Y=1", and " A" would lose its blank and become
  // A.
  EXPECT_EQ(EN_setConfigData("X=Y", "1"), -1);
  EXPECT_EQ(EN_setConfigData(" A", "1"), -1);
  EXPECT_EQ(content(), "A=1\n");
  EXPECT_EQ(get("A"), "1");
}

}  // namespace
}  // namespace vg::mgmt

namespace vg::mgmt {
namespace {

TEST(EntConfCopy, CopiesUnderTheLockOrAsksForRoom) {
  vg::testing::TempHostRoot root;
  const std::string path = (root.path() / "Entity.cfg").string();
  std::ofstream(path) << "KEY=value\nEMPTY=\n";
  ASSERT_EQ(EN_openConfigFile(path.c_str()), 0);
  char buffer[16];
  // The size goes in as the room available and comes back as the room needed when that is too
  // little.
  int size = sizeof buffer;
  ASSERT_EQ(EN_copyConfigData("KEY", buffer, &size), 0);
  EXPECT_STREQ(buffer, "value");
  size = 5;  // no room for the terminator
  EXPECT_EQ(EN_copyConfigData("KEY", buffer, &size), kEntConfBufferTooSmall);
  // Five characters and the terminator.
  EXPECT_EQ(size, 6);
  // Set again because the refused call has changed it.
  size = sizeof buffer;
  ASSERT_EQ(EN_copyConfigData("EMPTY", buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(EN_copyConfigData("MISSING", buffer, &size), -1);
  EXPECT_EQ(EN_copyConfigData(nullptr, buffer, &size), -1);
  EN_closeConfigFile();
  EXPECT_EQ(EN_copyConfigData("KEY", buffer, &size), -1);
}

}  // namespace
}  // namespace vg::mgmt

// The last-update history and the rollback switch of the update library's configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/update_history.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

// Checks how the rollback switch is put into the configuration file and when the history lookup
// does so. Files are written, passed to the function and read back whole, in binary mode, so that
// line endings and untouched bytes are compared too. The history test is one sequence: each step
// relies on the files left by the one before.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, since the fresh root has neither "home" nor "XWBin".
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(RollbackConfig, TheSwitchGoesAheadOfTheFirstSectionOrIsSetWhereItStands) {
  testing::TempHostRoot root;
  const auto file = root.path() / "xwcfg.ini";
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"; comment\r\n[Main]\r\nA=1\r\n", "; comment\r\nUse132Rollback=1\r\n[Main]\r\nA=1\r\n"},
      {"Use132Rollback=0\n[Main]\nA=1\n", "Use132Rollback=1\n[Main]\nA=1\n"},
      {"use132rollback=1\n[Main]\n", "use132rollback=1\n[Main]\n"},  // already set: untouched
      {"[Main]\nUse132Rollback=0\n", "Use132Rollback=1\n[Main]\nUse132Rollback=0\n"},
      {"A=1\nB=2", "A=1\nB=2"},  // no section: nothing to put the switch ahead of
  };
  for (const auto& c : cases) {
    write(file, c.before);
    // Success is also the answer when nothing had to change, so the content has to be compared
    // separately.
    EXPECT_EQ(prepareRollbackConfig(file), 0u) << c.before;
    EXPECT_EQ(read(file), c.after) << c.before;
    std::filesystem::path copy = file;
    // Appends to the file name without a separator, giving "xwcfg.ini0", the name of the temporary
    // copy.
    copy += "0";
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the temporary copy is left";
  }
  EXPECT_EQ(prepareRollbackConfig(root.path() / "missing.ini"), 2u);
}

TEST(RollbackConfig, ALongLineIsKeptWhole) {
  testing::TempHostRoot root;
  const auto file = root.path() / "xwcfg.ini";
  // At 2005 characters the line would be split by a reader with a small fixed buffer.
  const std::string longLine = "Path=" + std::string(2000, 'x');
  write(file, longLine + "\n[S]\n");
  ASSERT_EQ(prepareRollbackConfig(file), 0u);
  EXPECT_EQ(read(file), longLine + "\nUse132Rollback=1\n[S]\n");
}

TEST(LastUpdateHistory, StoredValueWinsUnlessItMarksARollback) {
  testing::TempHostRoot root;
  const auto home = root.path() / "home";
  write(home / "xwcfg.ini", "[Main]\n");
  // A stored value without the rollback mark is returned as it is, even though no Patch.ini exists
  // yet.
  EXPECT_EQ(readLastUpdateHistory(home, 3u), 3u);
  EXPECT_EQ(readLastUpdateHistory(home, std::nullopt), 0u);  // no Patch.ini
  write(home / "XWBin" / "Patch.ini", "[Main]\noption=2\n[Log]\nRollback=0\n");
  // The mark sends the lookup to Patch.ini, but Rollback=0 there gives 0 and leaves the
  // configuration file alone, as the next check shows.
  EXPECT_EQ(readLastUpdateHistory(home, kHistoryRollback | 1), 0u);
  EXPECT_EQ(read(home / "xwcfg.ini"), "[Main]\n");
  write(home / "XWBin" / "Patch.ini", "[Main]\noption=2\n[Log]\nRollback=1\n");
  // With Rollback=1 the answer is the option number 2, not the stored value, and the switch is
  // placed on the way.
  EXPECT_EQ(readLastUpdateHistory(home, kHistoryRollback | 1), 2u);
  EXPECT_EQ(read(home / "xwcfg.ini"), "Use132Rollback=1\n[Main]\n");
  // The switch is already set by now; a repeated call finds nothing to change and gives the same
  // answer.
  EXPECT_EQ(readLastUpdateHistory(home, std::nullopt), 2u);
}

}  // namespace
}  // namespace vg::common

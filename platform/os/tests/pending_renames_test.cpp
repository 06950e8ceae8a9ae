// The list of deletes and renames held over until the host's next start.
#include "platform/os/pending_renames.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/host_root.h"

namespace vg::platform {
namespace {

namespace fs = std::filesystem;

// Covers the stored list of file operations and its execution. The list is a run of NUL-terminated
// paths in pairs, source then target, where an empty target means delete. One test feeds raw bytes
// to the reader; the other queues operations, checks that nothing moves yet, and carries them out.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(PendingRenamesTest, ListReaderTakesWholeValidPairsOnly) {
  using namespace std::string_view_literals;
  struct Case {
    const char* what;
    // Needs the sv literals below: built from a plain char pointer, the view would stop at the
    // first NUL.
    std::string_view bytes;
    std::size_t count;
  };
  // Reading stops at the first bad pair and keeps those before it. In the relative path row, /a
  // with an empty target counts, "rel" ends the reading, and the valid pair /b, /c after it is
  // ignored.
  const Case cases[] = {
      {"empty", ""sv, 0},
      {"rename and delete", "/a\0/b\0/c\0\0"sv, 2},
      {"cut in the target", "/a\0/b\0/c\0"sv, 1},
      {"cut in the source", "/a\0/b\0/c"sv, 1},
      {"relative path stops", "/a\0\0rel\0/b\0/c\0\0"sv, 1},
      {"empty source stops", "\0/b\0"sv, 0},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(parsePendingRenames(bytesOf(item.bytes)).size(), item.count) << item.what;
  }
  const auto pair = parsePendingRenames(bytesOf("/x/engine.XXX\0/x/engine.dll\0"sv));
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair[0].from, "/x/engine.XXX");
  EXPECT_EQ(pair[0].to, "/x/engine.dll");
}

TEST(PendingRenamesTest, CarriedOutInOrderAndRemoved) {
  testing::TempHostRoot root;
  const fs::path folder = root.path() / "files";
  fs::create_directories(folder);
  std::ofstream(folder / "engine.dll") << "old";
  std::ofstream(folder / "engine.XXX") << "new";
  std::ofstream(folder / "gone.txt") << "x";
  ASSERT_TRUE(deleteAtRestart((folder / "engine.dll").string()));
  ASSERT_TRUE(renameAtRestart((folder / "engine.XXX").string(), (folder / "engine.dll").string()));
  // The same rename again (a second copy held over): listed once, or the delete before it would
  // remove the new file.
  ASSERT_TRUE(renameAtRestart((folder / "engine.XXX").string(), (folder / "engine.dll").string()));
  EXPECT_EQ(pendingRenames().size(), 2u);
  ASSERT_TRUE(deleteAtRestart((folder / "missing.txt").string()));
  ASSERT_TRUE(deleteAtRestart((folder / "gone.txt").string()));
  EXPECT_EQ(deleteAtRestart("relative/path").code(), 87u);
  // An empty target must be refused here, because in the list it would turn the rename into a
  // delete.
  EXPECT_EQ(renameAtRestart("/a", "").code(), 87u);
  // Nothing happens before the next start.
  EXPECT_TRUE(fs::exists(folder / "engine.XXX"));

  // Returns the number of failed operations. The failure does not stop the work: gone.txt, queued
  // after the missing file, is still deleted.
  EXPECT_EQ(carryOutPendingRenames(), 1u) << "the missing file";
  std::ifstream replaced(folder / "engine.dll");
  std::string text;
  replaced >> text;
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(fs::exists(folder / "engine.XXX"));
  EXPECT_FALSE(fs::exists(folder / "gone.txt"));
  // The list goes away even though one entry failed, so the failure is not tried again and the
  // next call has nothing to do.
  EXPECT_FALSE(fs::exists(pendingRenamesFile()));
  EXPECT_EQ(carryOutPendingRenames(), 0u);
}

}  // namespace
}  // namespace vg::platform

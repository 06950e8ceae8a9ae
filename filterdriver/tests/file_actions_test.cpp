// Actions on infected files: rename, move, delete, pass, and the second action after a clean.
#include <gtest/gtest.h>

#include "filterdriver/file_actions.h"
#include "filterdriver/testing/test_files.h"
#include "testing/host_root.h"

namespace vg::filterdriver {
namespace {

// Each test runs on a fixture of its own and so on a fresh temporary root; files left by one test
// cannot take names that the other expects to be free.
class FileActionsTest : public ::testing::Test {
 protected:
  // May be called again with the same name once an action has taken the file away, or to overwrite
  // it. The content carries the name, so a later read shows which file ended up where.
  std::filesystem::path infected(const std::string& name) {
    const auto path = m_root.path() / "data" / name;
    std::filesystem::create_directories(path.parent_path());
    test::writeFile(path, "infected " + name);
    return path;
  }
  testing::TempHostRoot m_root;
};

TEST_F(FileActionsTest, RenameReplacesTheExtensionAndNeverOverwrites) {
  const auto data = m_root.path() / "data";
  ActionSettings settings;
  auto first = takeAction(infected("a.exe"), DriverAction::Rename, settings);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, data / "a.VIR");
  // a.VIR is taken by the first file, so the second rename has to find a free name: the stem gets
  // a number, giving a_000.VIR.
  auto second = takeAction(infected("a.exe"), DriverAction::Rename, settings);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, data / "a_000.VIR");
  EXPECT_EQ(test::readFile(data / "a.VIR"), "infected a.exe");  // the first one is untouched
  EXPECT_EQ(*takeAction(infected("noext"), DriverAction::Rename, settings), data / "noext.VIR");
  // The leading dot of .profile does not start an extension, so VIR is added after the whole name
  // instead of replacing it.
  EXPECT_EQ(*takeAction(infected(".profile"), DriverAction::Rename, settings),
            data / ".profile.VIR");

  settings.renameExtension = ".QRN";
  EXPECT_EQ(*takeAction(infected("b.doc"), DriverAction::Rename, settings), data / "b.QRN");
  // Each entry breaks the form in its own way: four letters after the dot, no dot, one letter,
  // nothing at all, a path separator after the dot, a dot that is not first. The last two are four
  // characters long like .VIR, so a check of the length alone would let them through. A refused
  // extension must leave the file in place.
  for (const char* bad : {".VIRUS", "VIR", ".V", "", "./ab", "x.ab"}) {
    settings.renameExtension = bad;
    EXPECT_EQ(takeAction(infected("c.doc"), DriverAction::Rename, settings).code(),
              err::kInvalidParameter)
        << bad;
    EXPECT_TRUE(std::filesystem::exists(data / "c.doc"));
  }
}

TEST_F(FileActionsTest, MoveDeletePassAndTheSecondAction) {
  const auto data = m_root.path() / "data";
  const auto quarantine = m_root.path() / "quarantine";
  ActionSettings settings;
  settings.moveFolder = quarantine;

  auto moved = takeAction(infected("m.exe"), DriverAction::Move, settings);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, quarantine / "m.exe");
  EXPECT_EQ(test::readFile(quarantine / "m.exe"), "infected m.exe");
  // Later files of that name are moved too, under names of their own; none replaces another.
  for (const char* name : {"m_000.exe", "m_001.exe"}) {
    // The source is written anew each round because the move before took it away. With m.exe and
    // then m_000.exe present in the quarantine, the rounds end at m_000.exe and m_001.exe.
    test::writeFile(data / "m.exe", std::string("infected again ") + name);
    moved = takeAction(data / "m.exe", DriverAction::Move, settings);
    ASSERT_TRUE(moved) << name;
    EXPECT_EQ(*moved, quarantine / name);
    EXPECT_EQ(test::readFile(quarantine / name), std::string("infected again ") + name);
    EXPECT_FALSE(std::filesystem::exists(data / "m.exe"));
  }
  EXPECT_EQ(test::readFile(quarantine / "m.exe"), "infected m.exe");
  // This one file serves the checks down to the delete, so their order matters: the failed move,
  // the pass and the unsupported clean must all leave it there for the delete to succeed, and the
  // second delete then finds nothing.
  const auto again = infected("m.exe");
  // A file already in the move folder stays where it is.
  EXPECT_EQ(*takeAction(quarantine / "m.exe", DriverAction::Move, settings), quarantine / "m.exe");
  EXPECT_EQ(takeAction(again, DriverAction::Move, ActionSettings{}).code(), err::kPathNotFound);

  EXPECT_EQ(*takeAction(again, DriverAction::Pass, settings), again);
  EXPECT_EQ(takeAction(again, DriverAction::Clean, settings).code(), err::kNotSupported);
  EXPECT_TRUE(takeAction(again, DriverAction::Delete, settings));
  EXPECT_FALSE(std::filesystem::exists(again));
  EXPECT_EQ(takeAction(again, DriverAction::Delete, settings).code(), err::kFileNotFound);

  // One row of the table: the two actions set, whether each is reported as done, and whether the
  // original path still exists afterwards. A rename counts as not remaining, because the file has
  // left its old name.
  struct Case {
    DriverAction action;
    DriverAction second;
    bool actionOk;
    bool secondOk;
    bool remains;
  };
  const Case cases[] = {
      {DriverAction::Clean, DriverAction::Delete, false, true, false},
      {DriverAction::Clean, DriverAction::Rename, false, true, false},
      {DriverAction::Clean, DriverAction::Pass, false, true, true},
      {DriverAction::Delete, DriverAction::Rename, true, false,
       false},  // no second action after success
  };
  for (const auto& c : cases) {
    const auto path = infected("s.exe");
    ActionSettings twoSteps;
    twoSteps.action = c.action;
    twoSteps.secondAction = c.second;
    const auto result = actOnInfectedFile(path, twoSteps);
    EXPECT_EQ(result.actionOk, c.actionOk);
    EXPECT_EQ(result.secondActionOk, c.secondOk);
    EXPECT_EQ(std::filesystem::exists(path), c.remains);
    // Only this row gets as far as a rename. s.VIR is still free then, as no earlier row renames,
    // so the new name carries no number.
    if (c.second == DriverAction::Rename && c.action == DriverAction::Clean) {
      EXPECT_EQ(result.newPath, m_root.path() / "data/s.VIR");
    }
    // Only the row ending in Pass leaves the file behind; for the others this removes nothing,
    // which is not an error.
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace vg::filterdriver

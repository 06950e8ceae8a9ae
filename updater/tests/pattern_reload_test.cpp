// Pattern housekeeping and the reload after an update: the file name of a version, which pattern
// files stay, the pattern mutex's outcomes, and what the reload writes and runs without a driver.
#include "updater/pattern_reload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/gdcommon/gdcommon.h"
#include "engine/iot/iot.h"
#include "filterdriver/pattern_version.h"
#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::updater {
namespace {

// A file that cannot be opened reads as an empty text, so a later search for a line fails instead
// of the helper.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Long versions first lose their last two digits: 112400 gives 1124, where 11 hundreds become the
// letter B and 24 stays, so B24; 100000 gives 1000 and so A00. When the number is too large for
// one letter the last three digits are used: 1234500 gives 12345 and then 345.
TEST(PatternReloadTest, FileSuffixOfAVersion) {
  const struct {
    DWORD version;
    const char* suffix;
  } cases[] = {
      {999, "999"}, {5, "5"}, {112400, "B24"}, {100000, "A00"}, {1234500, "345"}, {99900, "999"},
  };
  for (const auto& c : cases) EXPECT_EQ(PatternFileSuffix(c.version), c.suffix) << c.version;
}

// Works on real tar packages, because the version is read from inside the file and not just from
// its name.
class DeleteUnusedPatternTest : public ::testing::Test {
 protected:
  // A pattern package holding one database and, when given, its version.
  std::filesystem::path package(const std::string& name, std::optional<DWORD> version) {
    // The staging folder is emptied for each package, so a pattern.ver from an earlier call cannot
    // end up in a package meant to have none.
    const auto stage = m_root.path() / "stage";
    std::filesystem::remove_all(stage);
    std::filesystem::create_directories(stage);
    std::ofstream(stage / "test.ndb") << "Test:0:*:414243\n";
    // With -C the members are stored by bare name, without the staging path in front.
    std::vector<std::string> args = {"--format=ustar", "-cf", (m_folder / name).string(), "-C",
                                     stage.string(), "test.ndb"};
    // Without this member the package stays readable but holds no version, and the number in the
    // file name counts instead.
    if (version) {
      std::ofstream(stage / "pattern.ver") << *version << "\n";
      args.push_back("pattern.ver");
    }
    const auto made = testing::runProgram("/usr/bin/tar", args);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return m_folder / name;
  }
  // A set, since directory order is not defined; directories are listed along with files.
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
      found.insert(entry.path().filename().string());
    return found;
  }

  testing::TempHostRoot m_root;
  // Creates the folder while the fixture is being built. It uses m_root, so it has to be declared
  // after it.
  std::filesystem::path m_folder = [this] {
    auto folder = m_root.path() / "home";
    std::filesystem::create_directories(folder);
    return folder;
  }();
};

// Two files are to be kept. By name spwpat.3 looks newest, but the versions inside are 5, 7 and 6,
// so spwpat.2 and spwpat.3 stay and spwpat.1 goes.
TEST_F(DeleteUnusedPatternTest, KeepsTheNewestByTheVersionInsideAndLeavesOtherNames) {
  package("spwpat.1", 5);
  package("spwpat.2", 7);
  package("spwpat.3", 6);
  // This name fits the pattern, but a file whose version cannot be read is neither deleted nor
  // counted among the two to keep.
  std::ofstream(m_folder / "spwpat.4") << "no package: its version cannot be read";
  package("spwpat.abcd", 1);   // four characters after the dot
  package("spwpatx.1", 1);     // another stem
  package("SPWPAT.", 1);       // nothing after the dot, the stem in another case
  // A directory with a fitting name must survive as well; three characters after the dot would
  // otherwise qualify it.
  std::filesystem::create_directories(m_folder / "spwpat.dir");
  EXPECT_EQ(DeleteUnusedPattern(m_folder.c_str(), "spwpat", 2), 0u);
  EXPECT_EQ(names(), (std::set<std::string>{"spwpat.2", "spwpat.3", "spwpat.4", "spwpat.abcd",
                                            "spwpatx.1", "spwpat.dir"}))
      << "5 and 1 go; the unreadable file and other names stay";
}

TEST_F(DeleteUnusedPatternTest, PrunesEveryMatchingFileNotOnlyTheFirstThousand) {
  // Packages without a version: the version the name carries (numbers 1 to 1100).
  const auto first = package("qzx$pat.001", std::nullopt);
  // The copies have identical content, so the number in the name is the one thing that can rank
  // them. numberToExtension writes 1000 and up with a letter.
  for (DWORD number = 2; number <= 1100; ++number)
    std::filesystem::copy_file(first, m_folder / ("qzx$pat." + *filterdriver::numberToExtension(number)));
  EXPECT_EQ(DeleteUnusedPattern(m_folder.c_str(), "qzx$pat", 2), 0u);
  // The two highest numbers are 1099 and 1100: 10 hundreds make A, giving A99, and 11 make B,
  // giving B00.
  EXPECT_EQ(names(), (std::set<std::string>{"qzx$pat.A99", "qzx$pat.B00"}));
}

// A null folder, a null stem or a keep count of 0 is refused with 1 before anything is deleted, as
// the surviving file shows. No matching file is a separate error, while fewer files than the count
// is plain success.
TEST_F(DeleteUnusedPatternTest, ArgumentsAndNoMatch) {
  package("spwpat.1", 5);
  EXPECT_EQ(DeleteUnusedPattern(nullptr, "spwpat", 2), 1u);
  EXPECT_EQ(DeleteUnusedPattern(m_folder.c_str(), nullptr, 2), 1u);
  EXPECT_EQ(DeleteUnusedPattern(m_folder.c_str(), "spwpat", 0), 1u);
  EXPECT_EQ(DeleteUnusedPattern(m_folder.c_str(), "qzx$pat", 2), err::kFileNotFound);
  EXPECT_EQ(DeleteUnusedPattern(m_folder.c_str(), "spwpat", 2), 0u);
  EXPECT_EQ(names(), std::set<std::string>{"spwpat.1"});
}

// The result tells whether the mutex was obtained in the normal way, not whether the pattern was
// loaded: 1 when it was free, 0 when it does not exist, stays held, or was abandoned.
TEST(LoadPatternUnderMutexTest, TheMutexDecidesTheResult) {
  testing::TempHostRoot root;
  platform::ScaledClock fast(1000.0);  // the 20 s wait takes 20 ms
  platform::ScopedClock scoped(fast);
  // No driver is open: the load itself is refused, which does not change the result.
  EXPECT_EQ(LoadPatternUnderMutex(u"/nowhere/qzx$pat.B24"), 0u) << "no mutex";

  auto mutex = platform::NamedMutex::create(engine::kPatternOperationMutex);
  ASSERT_TRUE(mutex);
  // The mutex exists and is free, so the load is attempted under it. The path does not exist and
  // the load fails, yet the result is 1.
  EXPECT_EQ(LoadPatternUnderMutex(u"/nowhere/qzx$pat.B24"), 1u);
  {
    // Two signals fix the order: `taken` makes sure the other thread owns the mutex before the
    // call, and `done` keeps it owned until the call has returned.
    std::promise<void> taken, done;
    // The holder has to be another thread, because ownership belongs to a thread. Its wait of 0
    // also proves that the previous call released the mutex.
    std::thread holder([&] {
      EXPECT_EQ(platform::waitOne(*mutex, 0), platform::kWaitObject0) << "released after the load";
      taken.set_value();
      done.get_future().wait();
      EXPECT_TRUE(mutex->release());
    });
    taken.get_future().wait();
    EXPECT_EQ(LoadPatternUnderMutex(u"/nowhere/qzx$pat.B24"), 0u) << "held by another thread";
    // Must come before join(), or the holder would wait for it forever.
    done.set_value();
    holder.join();
  }

  // The thread ends without releasing, which leaves the mutex abandoned. The next call reports 0
  // but does become the owner, so it has to release as well; the wait of 0 below checks that.
  std::thread([&] { EXPECT_EQ(platform::waitOne(*mutex, 0), platform::kWaitObject0); }).join();
  EXPECT_EQ(LoadPatternUnderMutex(u"/nowhere/qzx$pat.B24"), 0u) << "owner ended holding it";
  EXPECT_EQ(platform::waitOne(*mutex, 0), platform::kWaitObject0) << "given back after that";
  ASSERT_TRUE(mutex->release());
}

// Gives the reload a home directory, its registry entry and a trace file. No driver is open, so
// the tests judge it by the registry, Patch.ini and the trace.
class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_home / "XWBin");
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(u"HomeDirectory", platform::toUtf16(m_home.string())));
    // Trace settings belong to the whole process: they are saved before being replaced, and
    // TearDown puts them back for the tests that follow.
    m_saved = platform::traceSettings();
    platform::setTraceSettings(
        {platform::kTraceToFile, 0xFFFFFFFF, platform::kTraceLevelInfo, "reload.log"});
  }
  void TearDown() override { platform::setTraceSettings(m_saved); }
  // An absent value comes back as nullopt, which is not the same as a stored 0; the cases below
  // depend on the difference.
  std::optional<DWORD> history() {
    platform::RegistryKey key;
    EXPECT_EQ(DUDU_OpenHomeKey(common::kHomeKeyEngine, &key), 0);
    auto value = key.dwordValue(u"LastUpdateHistory");
    return value ? std::optional<DWORD>(*value) : std::nullopt;
  }
  std::string traced() { return fileText(platform::logDir() / "reload.log"); }

  testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  platform::TraceSettings m_saved;
};

// The driver failing to start is traced but does not end the reload: history, Patch.ini and the
// cleanup tool still follow, and the result is 0.
TEST_F(ReloadTest, WithoutADriverHistoryAndCleanupToolStillFollow) {
  ASSERT_TRUE(platform::ini::writeString(m_home / "XWBin" / "Patch.ini", "Log", "Rollback", "1"));
  UpdateResults results{};
  // The virus pattern alone is new, which gives a history of 1.
  results.virusPattern = 112400;
  EXPECT_EQ(reloadQorbe4Update(m_home.string(), results), 0u);
  EXPECT_EQ(history(), 1u);
  // The default of -1 shows that 0 was really written over the 1 set above, not that the key is
  // gone.
  EXPECT_EQ(platform::ini::readInt(m_home / "XWBin" / "Patch.ini", "Log", "Rollback", -1), 0);
  const std::string log = traced();
  EXPECT_NE(log.find("IOT_InitializeDeviceAndScanEngine() failed"), std::string::npos) << log;
  EXPECT_NE(log.find("DUDU_WriteLastUpdateHistory=0x00000001"), std::string::npos) << log;
  EXPECT_NE(log.find("Launch RSX after update!"), std::string::npos) << log;
}

// A virus pattern alone writes history and starts the tool. A new engine or product suppresses
// both, and a spyware pattern starts the tool without touching history.
TEST_F(ReloadTest, WhatTheUpdateBroughtDecidesWhatFollows) {
  const struct {
    const char* what;
    UpdateResults results;
    DWORD disableCleanupTool;
    std::optional<DWORD> history;
    bool cleanupTool;
  } cases[] = {
      {"new engine with the pattern: nothing", {.virusPattern = 112400, .scanEngine = 9800}, 0,
       std::nullopt, false},
      {"new product: nothing", {.virusPattern = 112400, .product = 0x50050}, 0, std::nullopt,
       false},
      {"spyware alone: no history", {.spywarePattern = 106}, 0, std::nullopt, true},
      {"cleanup tool switched off", {.virusPattern = 112400}, 1, 1u, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case traces to its own file; in a shared one the launch line of an earlier case would
    // still be found.
    const std::string file = "case" + std::to_string(n++) + ".log";
    platform::setTraceSettings(
        {platform::kTraceToFile, 0xFFFFFFFF, platform::kTraceLevelInfo, file});
    platform::RegistryKey service, engine;
    ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyVglrService, &service), 0);
    // Written for each case, the 0 included, so no case inherits the switch from the one before.
    ASSERT_TRUE(service.setDword(u"DisableRSXAfterPatternUpdate", c.disableCleanupTool));
    // The history value is removed through this key before the reload, so what is found afterwards
    // was written by this case. On the first pass there may be nothing to remove, so that result
    // is ignored.
    ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyEngine, &engine), 0);
    (void)engine.deleteValue(u"LastUpdateHistory");
    EXPECT_EQ(reloadQorbe4Update(m_home.string(), c.results), 0u);
    EXPECT_EQ(history(), c.history);
    const std::string log = fileText(platform::logDir() / file);
    EXPECT_EQ(log.find("Launch RSX after update!") != std::string::npos, c.cleanupTool) << log;
  }
}

}  // namespace
}  // namespace vg::updater

// The updater, hot-fix installer and cleanup tool run from their folders as real processes (a
// fake program of the build that records its arguments), under the free-space gate, the folder
// lock, the time limits of the test clock and the publisher's signature.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/gdcommon/detail/updater_launch.h"
#include "common/gdcommon/gdcommon.h"
#include "common/update_command_line.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "testing/code_signing.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls the launch exports against a real child process and judges them by return code, by the
// files in the work folder and by what the child logged. installProgram lays out the home folder,
// an export copies and starts the program, and runs() turns the log back into ProgramRecord
// entries. Tests that need a living child wait for its start event before they act. Where an
// export blocks, it runs on a second thread while the test thread sets the stop event or moves a
// manual clock.
struct ProgramRecord {
  // 0 means that no process id has been read yet; runs() relies on this to recognise the first
  // line of a record.
  platform::ProcessId pid = 0;
  std::vector<std::string> arguments;
};

class UpdaterLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = m_root.path() / "home";
    fs::create_directories(m_home);
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(u"HomeDirectory", platform::toUtf16(m_home.string())));
    // A fixed answer of 1 TiB keeps the real disk of the host from deciding whether an update may
    // start.
    detail::setFreeSpaceQuery([](const fs::path&) { return std::uint64_t{1} << 40; });
    // Created before any program runs. Auto reset lets each successful wait use up one signal, so
    // starts can be counted.
    auto started = platform::NamedEvent::create("FakeProgramStarted", platform::ResetMode::Auto);
    ASSERT_TRUE(started);
    m_started = std::move(*started);
  }
  // The query is global to the process, so it is cleared here to keep it from reaching later
  // tests.
  void TearDown() override { detail::setFreeSpaceQuery({}); }

  // The fake program as `name` in the home folder, with every other file of the copy sets.
  void installProgram(std::string_view name, const std::string& mode) {
    using Set = std::span<const WorkFolderFile>;
    for (const Set set : {Set(kUpdateCopySet), Set(kHotFixCopySet)}) {
      for (const WorkFolderFile& file : set) {
        // The build's own libraries where there are some: the fake loads them from its folder.
        // The fake itself is copied below: a link to the build's program there would have the
        // copy overwrite the build's program through it.
        const std::string fileName = workFolderFileName(file);
        const fs::path built = testing::buildBinDir() / fileName;
        // Skips the program itself, and a file that the first copy set has already placed when the
        // second set names it too.
        if (fileName == name || fs::exists(m_home / fileName)) continue;
        if (fs::exists(built)) {
          fs::create_symlink(built, m_home / fileName);
        } else {
          // Files that the build does not provide only need to exist for the copy, so their
          // content is just their name.
          std::ofstream(m_home / fileName) << file.name;
        }
      }
    }
    fs::remove(m_home / name);  // never write through a link
    // A real copy, so that a test can sign it without changing the build's program.
    fs::copy_file(testing::buildBinDir() / "vg_fake_updater", m_home / name);
    std::ofstream(m_home / "fake-program.mode") << mode;
  }

  std::vector<ProgramRecord> runs() const {
    std::ifstream log(m_home / "fake-program.log");
    std::vector<ProgramRecord> result;
    std::string line;
    ProgramRecord run;
    while (std::getline(log, line)) {
      if (run.pid == 0) {
        run.pid = static_cast<platform::ProcessId>(std::stoul(line));
      } else if (line == "--") {
        result.push_back(std::move(run));
        // Sets pid back to 0, so the next line is read as a process id and not as an argument.
        run = {};
      } else {
        run.arguments.push_back(line);
      }
    }
    return result;
  }

  // The limit of 60 seconds makes a child that never starts a failure instead of an endless wait.
  // A successful wait uses up the signal.
  void waitUntilStarted() { ASSERT_EQ(platform::waitOne(m_started, 60000), 0u); }

  testing::TempHostRoot m_root;
  fs::path m_home;
  platform::NamedEvent m_started;
};

TEST_F(UpdaterLaunchTest, UpdateRunsFromTheWorkFolderWithItsArguments) {
  // The updater ends with 9, yet the export returns 0: the exit code of an updater is not passed
  // on.
  installProgram("GdUpdate", "exit 9");
  std::ofstream(m_home / "NvUpdate.ini") << "[x]";
  EXPECT_EQ(DUDU_PatchWave(3, 7, 1, 2, 3, 4, 5, u"10.1.2.3", 5005, u"console", u"task"), 0u);
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  // Version and options do not follow the order of the call: the options value 3 comes after the
  // pattern version 7, and the numbers 1 to 5 close the line.
  EXPECT_EQ(all[0].arguments,
            (std::vector<std::string>{"Update|7|0.0|327760|3|" + m_home.string() +
                                          "|10.1.2.3|5005|1|2|3|4|5",
                                      "-N:console", "-T:task"}));
  const fs::path work = m_home / "PT_Wv-Rb.tmp";
  for (const WorkFolderFile& file : kUpdateCopySet) {
    EXPECT_TRUE(fs::exists(work / workFolderFileName(file))) << file.name;
  }
  EXPECT_TRUE(fs::exists(work / "NvUpdate.ini"));

  // A null address is sent as 127.0.0.1. Both runs are in one log, so this one is the second
  // record.
  EXPECT_EQ(DUDU_PatchWaveRollback(nullptr, 77), 0u);
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1].arguments,
            std::vector<std::string>{"Rollback|" + m_home.string() + "|127.0.0.1|77"});
}

TEST_F(UpdaterLaunchTest, AnInstallationsProgramsAreCopiedFromTheLibFolderBesideTheHome) {
  installProgram("GdUpdate", "exit 0");
  // As an installation lays them out: the home folder holds the service, lib/ beside it the
  // updater, its companion, the event texts and the libraries.
  const fs::path lib = m_home.parent_path() / "lib";
  fs::create_directories(lib);
  for (const WorkFolderFile& file : kUpdateCopySet) {
    const std::string name = workFolderFileName(file);
    // exists() follows links and is false for a dangling one, so links are asked for separately.
    // The rename moves the link itself, not its target.
    if (fs::exists(m_home / name) || fs::is_symlink(m_home / name)) fs::rename(m_home / name, lib / name);
  }
  EXPECT_EQ(DUDU_PatchWave(1, 1, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(runs().size(), 1u);
  for (const WorkFolderFile& file : kUpdateCopySet)
    EXPECT_TRUE(fs::exists(m_home / "PT_Wv-Rb.tmp" / workFolderFileName(file))) << file.name;
}

TEST_F(UpdaterLaunchTest, RefusedRequests) {
  installProgram("GdUpdate", "exit 0");
  // One MiB below the minimum of 50. The request is refused before the work folder is created, as
  // the check below shows.
  detail::setFreeSpaceQuery([](const fs::path&) { return std::uint64_t{49} << 20; });
  EXPECT_EQ(DUDU_PatchWave(1, 1, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr), err::kDiskFull);
  EXPECT_FALSE(fs::exists(m_home / "PT_Wv-Rb.tmp"));
  // Exactly 50 MiB is enough, so the refusals that follow come from the arguments.
  detail::setFreeSpaceQuery([](const fs::path&) { return std::uint64_t{50} << 20; });
  // The bar separates the fields of the updater's argument, so a value that contains one is
  // refused.
  EXPECT_EQ(DUDU_PatchWave(1, 1, 0, 0, 0, 0, 0, u"a|b", 0, nullptr, nullptr),
            err::kInvalidParameter);
  EXPECT_EQ(DUDU_PatchWave(1, 1, 0, 0, 0, 0, 0, nullptr, 0, u"n", u"t|x"),
            err::kInvalidParameter);
  EXPECT_EQ(DUDU_PatchWaveRollback(u"|", 0), err::kInvalidParameter);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(DUDU_PatchWave(1, 1, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(UpdaterLaunchTest, RunningUpdateKeepsOthersOutUntilTheStopEvent) {
  installProgram("GdUpdate", "hang");
  // A start value that no expected result has, so a result that was never stored would be noticed.
  std::atomic<DWORD> result{0xDEAD};
  std::thread update([&] { result = DUDU_PatchWave(1, 1, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr); });
  // Once the child has started, the first call surely holds the folder lock, so the rollback below
  // must meet it.
  waitUntilStarted();
  EXPECT_EQ(DUDU_PatchWaveRollback(nullptr, 0), err::kBusy);
  auto stop = platform::NamedEvent::create(kUpdaterStopEventName, platform::ResetMode::Manual);
  ASSERT_TRUE(stop);
  // A manual-reset event stays set, so the waiting call sees it whenever it looks.
  ASSERT_TRUE(stop->set());
  update.join();
  EXPECT_EQ(result.load(), 0u);
  ASSERT_EQ(runs().size(), 1u);
  // The stop event ends the wait but not the updater, so the test has to end the child itself.
  EXPECT_TRUE(platform::isProcessAlive(runs()[0].pid));
  ::kill(static_cast<pid_t>(runs()[0].pid), SIGKILL);  // our child, still unreaped
}

TEST_F(UpdaterLaunchTest, HungUpdaterIsKilledTwice) {
  installProgram("GdUpdate", "hang");
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  DWORD result = 0;
  std::thread rollback([&] {
    result = DUDU_PatchWaveRollback(nullptr, 0);
    done = true;
  });
  // A run's time limit may pass only once that run has recorded itself: 31 min steps while the
  // first run lives, a few 61 s steps for the pause (far from the second run's 20 min), then
  // 21 min steps once the second run is there.
  int started = 0;
  int pauseSteps = 0;
  while (!done) {
    // A timeout of 0 only polls, so the loop can go on moving the clock.
    if (platform::waitOne(m_started, 0) == 0) ++started;
    // Time moves only after the code under test has looked at the clock again and the first run
    // has reported its start.
    if (!clock.waitForLooks(clock.looks() + 1, 50ms) || started == 0) continue;
    if (started >= 2) {
      // Longer than the 20 minutes that the second run is given.
      clock.advance(21min);
    } else if (platform::isProcessAlive(runs()[0].pid)) {
      clock.advance(31min);
    } else if (pauseSteps < 5) {
      // One step already covers the pause of 60 seconds. All five make 305 seconds, which leaves
      // the second run far from its limit.
      clock.advance(61s);
      ++pauseSteps;
    }
  }
  rollback.join();
  // 258 is returned only after the second run has hung as well.
  EXPECT_EQ(result, 258u);
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  for (const ProgramRecord& run : all) EXPECT_FALSE(platform::isProcessAlive(run.pid));
}

TEST_F(UpdaterLaunchTest, CopyRetriesFollowTheRetrySetting) {
  struct Case {
    const char* value;
    // A missing file and values below 1 all lead to the default of 5.
    int retries;
  } cases[] = {{nullptr, 5}, {"0", 5}, {"-3", 5}, {"2", 2}};
  for (const Case& c : cases) {
    fs::remove(m_home / "RetryTime.ini");
    if (c.value) {
      ASSERT_TRUE(platform::ini::writeString(m_home / "RetryTime.ini", "OPTION", "Rretry", c.value));
    }
    EXPECT_EQ(detail::copyRetryCount(m_home), c.retries) << (c.value ? c.value : "none");
  }

  std::ofstream(m_home / "present") << "p";
  // The missing file comes first, to show that its failure does not keep the next one from being
  // copied.
  const WorkFolderFile files[] = {{"missing", WorkFileKind::Data}, {"present", WorkFileKind::Data}};
  const fs::path work = m_root.path() / "work";
  fs::create_directories(work);
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  std::thread copy([&] {
    detail::copyUpdateFiles(m_home, work, files, 3);
    done = true;
  });
  int pauses = 0;
  while (!done) {
    if (clock.waitForLooks(clock.looks() + 1, 50ms)) {
      clock.advance(500ms);
      ++pauses;
    }
  }
  copy.join();
  // Three retries mean four attempts with one pause before each retry. The two ini files are
  // missing as well but add no pause, since they are tried only once.
  EXPECT_EQ(pauses, 3);
  EXPECT_TRUE(fs::exists(work / "present"));
  EXPECT_FALSE(fs::exists(work / "missing"));
}

TEST_F(UpdaterLaunchTest, HotFixRunsOnlyTheSignedInstaller) {
  testing::TestPublisher publisher(m_root.path() / "keys", "Norvale Soft");
  publisher.install(m_root.path());
  installProgram("GdHotFix", "exit 7");
  // 577 is the answer for an installer without a valid signature; it is copied but not started.
  EXPECT_EQ(DUDU_HotFix(), 577u);
  EXPECT_TRUE(runs().empty());

  // Signing has to follow installProgram, which would replace the signed file with a fresh copy.
  publisher.signAppended(m_home / "GdHotFix");
  // Unlike an update, a hot fix hands the installer's own exit code to the caller.
  EXPECT_EQ(DUDU_HotFix(), 7u);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_TRUE(runs()[0].arguments.empty());
  EXPECT_TRUE(fs::exists(m_home / "HotFix.tmp" / "libGdCommon.so"));

  // A file missing from the hot-fix set stops the launch, whereas an update goes on without it.
  fs::remove(m_home / "libLogStore.so");
  EXPECT_EQ(DUDU_HotFix(), err::kFileNotFound);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(UpdaterLaunchTest, CleanupToolRunsWhenPresentAndSigned) {
  testing::TestPublisher publisher(m_root.path() / "keys", "Norvale Soft");
  publisher.install(m_root.path());
  EXPECT_EQ(DUDU_LaunchRSX(), 0);

  // The fake looks for its mode beside its own folder: the tool lies in a folder of the home.
  const fs::path tools = m_home / "tools";
  fs::create_directories(tools);
  fs::copy_file(testing::buildBinDir() / "vg_fake_updater", tools / "rsx64");
  // The tool is started where it lies, so the library it loads must be in the same folder.
  fs::create_symlink(testing::buildBinDir() / "libvg_platform.so", tools / "libvg_platform.so");
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  // With tools as the home folder, the folder above the tool is m_home, where runs() looks for the
  // log.
  ASSERT_TRUE(key->key.setString(u"HomeDirectory", platform::toUtf16(tools.string())));
  EXPECT_EQ(DUDU_LaunchRSX(), 0);  // not signed: not run
  EXPECT_TRUE(runs().empty());
  publisher.signDetached(tools / "rsx64");
  EXPECT_EQ(DUDU_LaunchRSX(), 1);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].arguments, std::vector<std::string>{"/hd"});
}

TEST(CleanupEngineLock, IsReentrantAndExcludesOtherThreads) {
  EXPECT_EQ(DUDU_LOCKRPE(), 0u);
  // The same thread takes the lock twice and so has to release it twice.
  EXPECT_EQ(DUDU_LOCKRPE(), 0u);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    DUDU_LOCKRPE();
    entered = true;
    DUDU_UNLOCKRPE();
  });
  EXPECT_EQ(DUDU_UNLOCKRPE(), 0u);
  // One of the two locks is still held, so the other thread cannot have entered, however far it
  // has got.
  EXPECT_FALSE(entered);
  EXPECT_EQ(DUDU_UNLOCKRPE(), 0u);
  other.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace vg::common

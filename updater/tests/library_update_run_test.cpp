// The run through the update library: the calls it makes, the merge retry, the rollback, and
// what the information server hears.
#include "updater/library_update_run.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "common/update_command_line.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "updater/gd_update.h"

namespace vg::updater {
namespace {

// The library's side, scripted by the test.
struct Script {
  // One status per update call, taken from the front; with none left the call answers 0.
  std::deque<DWORD> statuses;
  // The action field of each item, one inner list per update call, so the outer size is also the
  // number of library runs.
  std::vector<std::vector<DWORD>> actionsOfCalls;
  std::vector<DWORD> rollbackCounts;
  std::string serverIni;  // asked for during each update call when set
  std::string propertyValue;
  DWORD newPattern = 0;
  std::vector<BOOL> callbackAnswers;
};
// The library entries are plain function pointers and cannot carry an object, so their state has
// to be global. SetUp clears it, and a test that loops over cases has to clear it itself.
Script g_script;

// Answers 0 for any property and keeps just the one the tests check.
DWORD fakeSetProperty(const char* name, const char* value, DWORD) {
  if (std::string(name) == "PatchWavePath") g_script.propertyValue = value;
  return 0;
}
// Acts out one library run in a fixed order: note the actions, report progress, optionally ask for
// server.ini, store the new version, then return the next scripted status. The callback is called
// on the same thread, before the function returns.
DWORD fakeUpdate(nvupdate::NvuUpdateItem* items, DWORD count, nvupdate::NvuSourceInfo*, DWORD,
                 nvupdate::NvuCallback callback, const void*, std::size_t) {
  std::vector<DWORD> actions;
  for (DWORD i = 0; i < count; ++i) actions.push_back(items[i].action);
  g_script.actionsOfCalls.push_back(actions);
  g_script.callbackAnswers.push_back(callback(4, nullptr));
  if (!g_script.serverIni.empty()) {
    // The same kind of request the real callback handler serves; it is what lets a run reach the
    // merge count reset in server.ini.
    nvupdate::FileInfoRequest request{"Pattern/server.ini", g_script.serverIni.c_str(), 0, 0, 0};
    g_script.callbackAnswers.push_back(callback(nvupdate::kCallbackGetFileInfo, &request));
  }
  // Index 4 is the virus pattern's place in the item list. It is written whatever the status will
  // be, so a version alone does not prove success.
  items[4].result.version = g_script.newPattern;
  const DWORD status = g_script.statuses.empty() ? 0 : g_script.statuses.front();
  if (!g_script.statuses.empty()) g_script.statuses.pop_front();
  return status;
}
DWORD fakeRollback(nvupdate::NvuUpdateItem* items, DWORD count, DWORD, nvupdate::NvuCallback,
                   const void*, std::size_t) {
  g_script.rollbackCounts.push_back(count);
  for (DWORD i = 0; i < count; ++i) {
    // Pattern items get a version to report; items of another class keep the result they came
    // with.
    if (items[i].klass == nvupdate::kClassPattern) items[i].result.version = 120000;
  }
  return 0;
}
DWORD fakeRollbackInfo(nvupdate::NvuUpdateItem* item, DWORD, std::size_t) {
  return item->klass == nvupdate::kClassEngine ? 2 : 0;  // no older engine kept
}

// Stands in for the loading of the library and hands the run the fake entries, or fails as if the
// library were absent.
class ScriptedLibrary final : public UpdateLibraryOpener {
 public:
  explicit ScriptedLibrary(UpdateLibraryEntries entries, bool loads = true)
      : m_entries(entries), m_loads(loads) {}
  Expected<std::shared_ptr<const UpdateLibraryEntries>> open() override {
    // This failure reaches the information server as result 53, the same number as for a library
    // that lacks its update entry.
    if (!m_loads) return fail(nvupdate::kStatusLibraryMissing);
    return std::make_shared<const UpdateLibraryEntries>(m_entries);
  }

 private:
  UpdateLibraryEntries m_entries;
  bool m_loads;
};

// The complete set of entries; tests copy it and null one out to imitate a library without that
// function.
constexpr UpdateLibraryEntries kFull = {fakeSetProperty, fakeUpdate, fakeRollback,
                                        fakeRollbackInfo, nullptr};

// A link that answers 0 and keeps the request codes.
class RecordingLink final : public InformationServerLink {
 public:
  // The two lists grow together: bodies[i] is the record sent with codes[i].
  std::vector<DWORD> codes;
  std::vector<std::vector<BYTE>> bodies;
  DWORD createBinding() override { return 0; }
  DWORD createBindingByAddress() override { return 0; }
  DWORD ping() override { return 0; }
  void bindingFree() override {}
  DWORD io(DWORD code, BYTE* buffer, DWORD size) override {
    codes.push_back(code);
    bodies.emplace_back(buffer, buffer + size);
    return 0;
  }
};

// Drives the whole run from a command line down to the link, with the library and the server
// connection replaced.
class LibraryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = {};
    std::filesystem::create_directories(m_work);
  }
  // Puts together a full update line in which just the options vary, runs it, and keeps the result
  // and the virus pattern version. The version is read here because the run object ends with this
  // function.
  DWORD update(const std::string& options, UpdateLibraryEntries entries, bool loads = true) {
    LibraryUpdateRun run(m_link, std::make_unique<ScriptedLibrary>(entries, loads));
    // The home directory in the line is the parent of the work folder, as m_work is set up; 4242
    // is the caller value, and being nonzero it lets progress reports out.
    const std::string line = "Update|100|950.1001|327760|" + options + "|" +
                             (m_root.path() / "home").string() + "|10.9.8.7|4242|0|0|0|1|2";
    m_result = runGdUpdate({line}, m_work, run);
    m_newPattern = run.updateResults().virusPattern;
    return m_result;
  }

  // Time runs 1000 times faster, so waits inside the run stay short. The clock is declared ahead
  // of the scope that installs it and is therefore destroyed after it.
  platform::ScaledClock m_fast{1000};
  platform::ScopedClock m_clock{m_fast};
  testing::TempHostRoot m_root;
  // Built from m_root, so it has to stay below it in the declaration order.
  std::filesystem::path m_work = m_root.path() / "home" / "PT_Wv-Rb.tmp";
  RecordingLink m_link;
  DWORD m_result = 0;
  DWORD m_newPattern = 0;
};

TEST_F(LibraryRunTest, AnUpdateSendsProgressThenTheOutcomeAndTheVersions) {
  // The library of the work folder loads here: the update runs in this process.
  std::filesystem::copy_file(testing::buildBinDir() / "libLogStore.so", m_work / "libNvUpdate.so");
  g_script.newPattern = 101;
  // Option 256 selects one item out of seven.
  EXPECT_EQ(update("256", kFull), 0u);  // the virus pattern alone
  ASSERT_EQ(g_script.actionsOfCalls.size(), 1u);
  // 0 marks the item to update and 2 the ones left alone; the single 0 sits at index 4.
  EXPECT_EQ(g_script.actionsOfCalls[0], (std::vector<DWORD>{2, 2, 2, 2, 0, 2, 2}));
  EXPECT_EQ(g_script.propertyValue, m_work.string());
  EXPECT_EQ(m_newPattern, 101u);
  EXPECT_EQ(m_link.codes, (std::vector<DWORD>{kRequestPatchWaveEx, kRequestPatchWaveEx,
                                              kRequestVersionUpdateEx}))
      << "a progress report, the outcome, the versions";
  // The first body is the progress report, so the outcome is at index 1. It carries the new
  // version as well, not just the result code.
  UpdateBackEvEx final;
  std::memcpy(&final, m_link.bodies[1].data(), sizeof final);
  EXPECT_EQ(final.result, 0u);
  EXPECT_EQ(final.results.virusPattern, 101u);
  EXPECT_EQ(final.consolePort, 4242u);
}

// Status 46 asks for the merge retry: the run arms the reset of server.ini's merge counts and
// calls the library a second time.
TEST_F(LibraryRunTest, MergeRetryRunsOnceMoreAndResetsTheServerListOnce) {
  std::filesystem::copy_file(testing::buildBinDir() / "libLogStore.so", m_work / "libNvUpdate.so");
  const auto ini = m_root.path() / "server.ini";
  std::ofstream(ini) << "[PATTERN]\nMergeCount=3\nP.4.MergeCount=1\n";
  g_script.serverIni = ini.string();
  // Two entries are enough to expose a third run: it would find the queue empty, get 0, and change
  // the reported result.
  g_script.statuses = {46, 46};
  EXPECT_EQ(update("1", kFull), 0u) << "a failed library run is reported, not the run's result";
  EXPECT_EQ(g_script.actionsOfCalls.size(), 2u) << "exactly one more run";
  UpdateBackEvEx final;
  // After a failed run no version report follows, so the outcome is the last record sent.
  std::memcpy(&final, m_link.bodies.at(m_link.bodies.size() - 1).data(), sizeof final);
  EXPECT_EQ(final.result, 46u) << "the second 46 is the result";
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "MergeCount", "?"), "0");
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "P.4.MergeCount", "?"), "0");
}

// The code sent to the server is the library's status, except for 59, which becomes 0, and for a
// library or update entry that is absent, which becomes 53.
TEST_F(LibraryRunTest, LibraryResultsAndMissingPieces) {
  std::filesystem::copy_file(testing::buildBinDir() / "libLogStore.so", m_work / "libNvUpdate.so");
  struct Case {
    UpdateLibraryEntries entries;
    bool loads;
    DWORD status;
    DWORD reported;
  };
  UpdateLibraryEntries noUpdate = kFull;
  noUpdate.updateEx = nullptr;
  const Case cases[] = {
      {kFull, true, 59, 0},  // an engine out of date counts as success
      {kFull, true, 1603, 1603},
      {kFull, false, 0, 53},
      {noUpdate, true, 0, 53},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not once per row, so script and link are cleared here.
    g_script = {};
    g_script.statuses = {c.status};
    m_link.codes.clear();
    m_link.bodies.clear();
    (void)update("1", c.entries, c.loads);
    UpdateBackEvEx final;
    ASSERT_GE(m_link.bodies.size(), 1u);
    // On success the version report comes last and the outcome just before it: with progress,
    // outcome and versions the size is 3 and the index 1. On failure the outcome itself is last.
    const std::size_t finalAt = c.reported == 0 ? m_link.bodies.size() - 2 : m_link.bodies.size() - 1;
    std::memcpy(&final, m_link.bodies[finalAt].data(), sizeof final);
    EXPECT_EQ(final.result, c.reported) << c.status;
    // Compares two conditions, so it fails both when a report is absent after success and when one
    // is sent after a failure.
    EXPECT_EQ(m_link.codes.back() == kRequestVersionUpdateEx, c.reported == 0)
        << "versions only after success";
  }
}

// A rollback starts from what the last update recorded in the registry, drops the components with
// nothing older, and passes the rest to the library.
TEST_F(LibraryRunTest, RollbackTellsTheLauncherAndTakesOnlyComponentsWithAnOlderVersion) {
  std::filesystem::copy_file(testing::buildBinDir() / "libLogStore.so", m_work / "libNvUpdate.so");
  platform::RegistryKey engine;
  ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyEngine, &engine), 0);
  // The two low bits stand for the pattern and the engine. fakeRollbackInfo answers 2 for the
  // engine, which takes it off the list and leaves one item.
  ASSERT_TRUE(engine.setDword(u"LastUpdateHistory", 0x3));
  // The test plays the launcher and creates the event before the run, which then finds it by name.
  // Manual reset keeps it set until the check afterwards.
  auto launcher = platform::NamedEvent::create(common::kUpdaterStopEventName, platform::ResetMode::Manual);
  ASSERT_TRUE(launcher);
  LibraryUpdateRun run(m_link, std::make_unique<ScriptedLibrary>(kFull));
  const std::string line = "Rollback|" + (m_root.path() / "home").string() + "|10.9.8.7|7";
  EXPECT_EQ(runGdUpdate({line}, m_work, run), 0u);
  EXPECT_EQ(platform::waitOne(*launcher, 0), platform::kWaitObject0) << "the launcher was told";
  EXPECT_EQ(g_script.rollbackCounts, std::vector<DWORD>{1}) << "the engine has nothing older";
  EXPECT_EQ(run.rollbackResults().pattern, 120000u);
  // No progress record comes first, as the fake rollback does not use its callback: just the
  // outcome and then the versions.
  EXPECT_EQ(m_link.codes, (std::vector<DWORD>{kRequestPatchWave, kRequestVersionUpdate}));

  // With an empty history the library is still called, with a count of 0, and the run ends with 0.
  // The script is not cleared in between, so the second count joins the first.
  ASSERT_TRUE(engine.setDword(u"LastUpdateHistory", 0));
  LibraryUpdateRun none(m_link, std::make_unique<ScriptedLibrary>(kFull));
  EXPECT_EQ(runGdUpdate({line}, m_work, none), 0u);
  EXPECT_EQ(g_script.rollbackCounts, (std::vector<DWORD>{1, 0})) << "called with no item";
}

}  // namespace
}  // namespace vg::updater

// The removal sequence over the recording stand-in: which steps run in which mode, where a
// failure, the outbreak alert mode or a missing file stops it, and what it shows.
#include "uninst/removal_sequence.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "uninst/removal_ui.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/testing/recording_steps.h"
#include "uninst/tests/test_support.h"
#include "uninst/uninstall_mode.h"

namespace vg::uninst {
namespace {

// Records what the dialog would show.
class RecordingUi final : public RemovalUi {
 public:
  void showStatusText(const std::string& text) override { statuses.push_back(text); }
  void showProgress(int position) override { positions.push_back(position); }
  void enableOk() override { okEnabled = true; }
  void closeDialog() override { closed = true; }
  void bringToTop() override {}
  // Only the text is kept, not caption, icon or buttons. The answer is OK even for a box with
  // other buttons.
  int messageBox(const std::string& text, const std::string&, BoxIcon, BoxButtons) override {
    boxes.push_back(text);
    return kAnswerOk;
  }
  std::vector<std::string> statuses;
  // Every position is kept in call order, so back() is the last one shown.
  std::vector<int> positions;
  std::vector<std::string> boxes;
  bool okEnabled = false;
  bool closed = false;
};

// m_folder is only a path after SetUp(). Each test writes the files itself, because which of them
// are missing is part of what it checks.
class RemovalSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&m_clock);
    m_texts = ResourceTexts::load();
    ASSERT_NE(m_texts, nullptr);
    m_folder = m_root.path() / "bin";
  }
  void TearDown() override { platform::setClock(nullptr); }

  vg::testing::TempHostRoot m_root;
  platform::ScaledClock m_clock{1000.0};
  std::unique_ptr<ResourceTexts> m_texts;
  std::filesystem::path m_folder;
};

TEST_F(RemovalSequenceTest, StepsByModeAndWhereTheSequenceStops) {
  struct Case {
    const char* name;
    DWORD mode;
    bool silent;
    // Name of the step that is to fail; empty for none.
    std::string failing;
    bool beacon;
    bool optionFile;
    std::vector<std::string> steps;
    int success;
    // Resource ids of the expected boxes in order, turned into texts before they are compared.
    std::vector<UINT> boxes;
  };
  // The part shared by the modes, in its required order: service, program folder, then the listed
  // files.
  const std::vector<std::string> removal{"StopAndRemoveService", "RemoveProgramFolder",
                                         "RemoveFilesFromList"};
  // Takes the first list by value and returns it extended, so the shared removal list is never
  // altered. For example, with(with({"IsBeaconMode"}, removal), {"VerProbe"}) gives five names:
  // the query, the three removal steps, the probe.
  auto with = [](std::vector<std::string> first, const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  // In these cases the scan server and ALL modes ask for the outbreak alert mode, and the
  // information server and ALL modes remove the agent. So ALL has 2 + 3 = 5 steps. A failing step
  // is itself recorded, but no removal step follows it. Outbreak alert mode stops the removal, yet
  // a scan server run that is not silent still probes the version and shows the restart notice.
  // Silent runs end with a status report and show no box.
  const Case cases[] = {
      {"IS", kModeInformationServer, false, "", false, true, with({"UninstallAgent"}, removal), 1,
       {}},
      {"NT: restart notice on 5.2", kModeScanServer, false, "", false, true,
       with(with({"IsBeaconMode"}, removal), {"VerProbe"}), 1, {kStrRestartNotice}},
      {"ADMIN", kModeConsole, false, "", false, true, removal, 1, {}},
      {"ALL", kModeAll, false, "", false, true,
       with({"IsBeaconMode", "UninstallAgent"}, removal), 1, {}},
      {"NW", kModeOtherOs, false, "", false, true, removal, 1, {}},
      {"service step fails", kModeAll, false, "StopAndRemoveService", false, true,
       {"IsBeaconMode", "UninstallAgent", "StopAndRemoveService"}, 0, {}},
      {"agent step fails: nothing else runs", kModeInformationServer, false, "UninstallAgent",
       false, true, {"UninstallAgent"}, 0, {}},
      {"outbreak alert mode", kModeScanServer, false, "", true, true,
       {"IsBeaconMode", "VerProbe"}, 0, {kStrOutbreakAlertMode, kStrRestartNotice}},
      {"console without option file stops at the preparation", kModeConsole, false, "", false,
       false, {}, 0, {}},
      {"silent IS", kModeInformationServer, true, "", false, true,
       with(with({"UninstallAgent"}, removal), {"ReportInstallStatus success=1"}), 1, {}},
      {"silent NT failing", kModeScanServer, true, "RemoveFilesFromList", false, true,
       with({"IsBeaconMode"}, with(removal, {"ReportInstallStatus success=0"})), 0, {}},
      {"silent outbreak alert mode: no box", kModeScanServer, true, "", true, true,
       {"IsBeaconMode", "ReportInstallStatus success=0"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // writeInstallFiles() only adds files. Without this, the case that needs the option file to be
    // missing would find the one left by the case before.
    std::filesystem::remove_all(m_folder);
    testing::writeInstallFiles(m_folder, c.optionFile);
    testing::RecordingConfig config;
    config.failingStep = c.failing;
    config.beaconMode = c.beacon;
    testing::RecordingSteps steps(config);
    RecordingUi ui;
    UninstallState state = makeUninstallState(c.mode, c.silent, m_folder.string());
    RemovalSequence sequence(state, ui, steps, *m_texts);

    const auto end = sequence.UninstallProc();

    std::vector<std::string> names;
    // Cuts the arguments off a recorded call. Without " mode=" find() returns npos and substr()
    // keeps the whole string, which is how "ReportInstallStatus success=1" keeps its result.
    for (const auto& call : steps.calls()) names.push_back(call.substr(0, call.find(" mode=")));
    for (auto& name : names)
      if (name.rfind("VerProbe", 0) == 0) name = "VerProbe";
    EXPECT_EQ(names, c.steps);
    EXPECT_EQ(state.success, c.success);
    std::vector<std::string> boxes;
    // Comparing whole lists also catches an additional box or a wrong order.
    for (UINT id : c.boxes) boxes.push_back(m_texts->text(id));
    EXPECT_EQ(ui.boxes, boxes);
    // A silent run returns 0 even when a step failed; the failure appears only in state.success
    // and in the reported status. Otherwise no value is returned and OK is enabled, after a
    // failure too, so the dialog can be closed.
    if (c.silent) {
      EXPECT_EQ(end, std::optional<int>(0));
      EXPECT_TRUE(ui.statuses.empty());
    } else {
      EXPECT_FALSE(end.has_value());
      EXPECT_TRUE(ui.okEnabled);
    }
    // Only a successful run has to finish at 100 with the completion text.
    if (c.success != 0 && !c.silent) {
      EXPECT_EQ(ui.positions.back(), 100);
      EXPECT_EQ(ui.statuses.back(), m_texts->text(kStrRemovalComplete));
      EXPECT_EQ(state.computerName.empty(), false);
    }
  }
}

TEST_F(RemovalSequenceTest, PreparationChecksTheFilesOfTheMode) {
  // The option file is left out for all cases, and the next line also takes away the information
  // server's list. Every refusal below follows from one of these or from the empty folder.
  testing::writeInstallFiles(m_folder, false);
  std::filesystem::remove(m_folder / "VG5IS.LST");
  struct Case {
    DWORD mode;
    const char* folder;
    BOOL prepared;
    const char* listFile;
  };
  // The cases hold pointers into this string, so it has to outlive them unchanged.
  const std::string folder = m_folder.string();
  // The first two rows share VG5NT.LST and differ only in mode: a scan server is prepared without
  // the option file, ALL is not.
  const Case cases[] = {
      {kModeScanServer, folder.c_str(), kTrue, "VG5NT.LST"},
      {kModeAll, folder.c_str(), kFalse, "VG5NT.LST"},        // the option file is missing
      {kModeInformationServer, folder.c_str(), kFalse, "VG5IS.LST"},  // the list is missing
      {kModeConsole, folder.c_str(), kFalse, "VG5ADMIN.LST"},
      {kModeScanServer, "", kFalse, "VG5NT.LST"},             // no install folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.folder);
    testing::RecordingSteps steps({});
    RecordingUi ui;
    UninstallState state = makeUninstallState(c.mode, false, c.folder);
    RemovalSequence sequence(state, ui, steps, *m_texts);
    EXPECT_EQ(sequence.PrepareUninstall(), c.prepared);
    // Both paths are filled in even when the preparation fails. An empty folder gives
    // "/VG5NT.LST", as the separator is always put in.
    EXPECT_EQ(state.listFilePath, std::string(c.folder) + "/" + c.listFile);
    EXPECT_EQ(state.optionFilePath, std::string(c.folder) + "/VGUNINST.INI");
    if (c.prepared) {
      EXPECT_EQ(state.progress, 10);
      EXPECT_FALSE(state.computerName.empty());
      // The computer name is limited to 39 characters.
      EXPECT_LE(state.computerName.size(), 39u);
    } else {
      EXPECT_TRUE(ui.okEnabled);
      EXPECT_EQ(ui.statuses.back(), m_texts->text(kStrListFileMissing));
    }
  }
}

TEST_F(RemovalSequenceTest, StateReadsBothFoldersAndCutsTheInstallFolder) {
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           std::string_view(kHomeKey));
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), "/opt/vg/bin").ok());
  // 300 characters go in and 259 remain: a long folder is cut, not refused.
  UninstallState state = makeUninstallState(kModeConsole, true, std::string(300, 'a'));
  EXPECT_EQ(state.installFolder.size(), 259u);
  EXPECT_EQ(state.m_ServerPath, "/opt/vg/bin");
  // Only HomeDirectory was written, so the other folder stays empty.
  EXPECT_EQ(state.m_AdminPath, "");
  EXPECT_EQ(state.success, 0);
  EXPECT_EQ(state.fileCounter + state.fileTotal, 0u);
}

}  // namespace
}  // namespace vg::uninst

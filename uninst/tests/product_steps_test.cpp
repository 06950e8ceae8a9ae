// The product's removal steps on a host root with the product laid out as installed: the
// service programs run in order, the program entries and the console's menu group, the listed
// files, the folders and keys of the removed part or of the whole product, the outbreak alert
// check, the agent's uninstall command and the status report.
#include "uninst/product_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/window_registry.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "uninst/removal_sequence.h"
#include "uninst/removal_ui.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"
#include "uninst/tests/test_support.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

using testing::OutsideFolder;

// Keeps what the steps show the user, in order, so a test can compare texts, progress and the
// number of boxes after the run.
class RecordingUi final : public RemovalUi {
 public:
  void showStatusText(const std::string& text) override { statuses.push_back(text); }
  void showProgress(int position) override { positions.push_back(position); }
  void enableOk() override {}
  void closeDialog() override {}
  void bringToTop() override {}
  // Answers at once, so a step that asks something never blocks the test. Title, icon and buttons
  // are dropped; only the text is kept.
  int messageBox(const std::string& text, const std::string&, BoxIcon, BoxButtons) override {
    boxes.push_back(text);
    return kAnswerOk;
  }
  std::vector<std::string> statuses;
  std::vector<int> positions;
  std::vector<std::string> boxes;
};

// Replaces a file that exists already, which the tables below use to change options and exit codes
// from row to row. Binary mode keeps the CR LF line ends as they are written here.
void writeFile(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A missing file reads as an empty string, the same as an empty one. The service test relies on
// this for the mode that runs no program and so leaves no record.
std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A key that cannot be opened, for whatever reason, counts as absent.
bool keyExists(const std::string& path) {
  return platform::RegistryKey::open(platform::RootKey::LocalMachine, path).ok();
}

// A test lays the product out with Install, lets Run prepare a sequence and carry out one step,
// then looks at the files, the keys, m_state and what m_ui recorded.
class ProductStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&m_clock);
    m_texts = ResourceTexts::load();
    // A fatal failure in SetUp makes gtest skip the test body, so Run can dereference m_texts
    // without a check of its own.
    ASSERT_NE(m_texts, nullptr);
  }
  // The clock was installed by pointer and m_clock goes away with the fixture, so it must be taken
  // out before that.
  void TearDown() override { platform::setClock(nullptr); }

  // The servers in <root>/opt/Norvale/Vigilor, the console in `console` (the same folder when
  // empty), with their list files, programs, keys and a link out of the product's folder.
  void Install(fs::path console = {}) {
    if (console.empty()) console = m_home;
    m_console = console;
    // Two lines name files to delete and two must be refused: "../outside.dat" climbs out of the
    // folder, and "external/target.dat" looks harmless but passes through the link made below.
    writeFile(m_home / "VG5NT.LST", "VglrSvc\r\nlib\\libGdCommon.so\r\n../outside.dat\r\n"
                                    "external/target.dat\r\n");
    writeFile(m_home / "VG5IS.LST", "InfoHub\r\n");
    writeFile(m_console / "VG5ADMIN.LST", "Admin\r\n");
    writeFile(m_home / "VG5ALL.LST");
    // When both folders are the same, the second round just writes the same file again.
    for (const auto& folder : {m_home, m_console})
      writeFile(folder / "VGUNINST.INI", "[ADMIN_UNINST]\r\nProgramFolderName=Vigilor\r\n");
    for (const char* name : {"VglrSvc", "InfoHub", "lib/libGdCommon.so", "VglrLog/VglrLog.dbf",
                             "Virus/x.vir"})
      writeFile(m_home / name);
    writeFile(m_console / "Admin");
    writeFile(m_root.path() / "opt" / "Norvale" / "common" / "shared.dll");
    // Both targets of the refused lines really exist and have a text of their own, so a test can
    // tell that they were neither deleted nor rewritten.
    writeFile(m_root.path() / "outside.dat", "outside");
    writeFile(m_elsewhere.path() / "target.dat", "target");
    fs::create_symlink(m_elsewhere.path(), m_home / "external");
    const std::string home = kHomeKey;
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, home);
    // ASSERT macros work only in functions returning void, and on failure they leave Install, not
    // the test that called it.
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), m_home.string()));
    ASSERT_TRUE(key->key.setString(std::string_view("ConsoleDirectory"), m_console.string()));
    // Beside the product's own keys stands one of another product of the maker, which must outlive
    // even the removal of everything.
    for (const std::string& path : {home + "\\Engine", home + "\\Agent",
                                   std::string("SOFTWARE\\NorvaleSoft\\DebugLog\\VGLR"),
                                   std::string("SOFTWARE\\NorvaleSoft\\OtherProduct"),
                                   std::string(kEventSourceKey())})
      ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, path).ok());
  }
  // Inside the fixture and its tests this function hides any kEventSourceKey of the namespace,
  // such as the constant list_and_folders_test.cpp uses. The parentheses are therefore needed in
  // every use here.
  static std::string kEventSourceKey() {
    return "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\VglrLog";
  }

  // Runs `step` as the sequence does, after the preparation.
  BOOL Run(DWORD mode, bool silent, const std::function<BOOL(RemovalSequence&)>& step,
           const fs::path& folder = {}) {
    // Kept in a member rather than a local, so that tests can read the counters and the progress
    // after Run has returned. Each call starts from a fresh state.
    m_state = makeUninstallState(mode, silent, (folder.empty() ? m_home : folder).string());
    RemovalSequence sequence(m_state, m_ui, m_steps, *m_texts);
    // A kFalse from Run can thus mean a failed preparation as well as a failed step. Tests of a
    // failing step do their damage inside `step`, after this point.
    if (!sequence.PrepareUninstall()) return kFalse;
    return step(sequence);
  }

  vg::testing::TempHostRoot m_root;
  OutsideFolder m_elsewhere;  // what a link out of the product's folder points to
  platform::ScaledClock m_clock{1000.0};
  std::unique_ptr<ResourceTexts> m_texts;
  // Built from m_root, so m_root has to be declared before it: members are initialised in the
  // order of their declaration.
  fs::path m_home = m_root.path() / "opt" / "Norvale" / "Vigilor";
  fs::path m_console;
  UninstallState m_state;
  RecordingUi m_ui;
  ProductRemovalSteps m_steps;
};

TEST_F(ProductStepsTest, ScanServerRemovalKeepsTheInformationServersFolder) {
  Install();
  // Not silent, since the test also checks the message box at the end.
  const BOOL removed = Run(kModeScanServer, false, [&](RemovalSequence& dialog) {
    return m_steps.RemoveFilesFromList(dialog);
  });
  EXPECT_EQ(removed, kTrue);
  // The listed files (CR LF lines) and the log folder go; the folder and the rest stay.
  EXPECT_FALSE(fs::exists(m_home / "VglrSvc"));
  EXPECT_FALSE(fs::exists(m_home / "lib" / "libGdCommon.so"));
  EXPECT_FALSE(fs::exists(m_home / "VglrLog"));  // the log folder, in the case the service writes
  // These lie in the same folder but belong to the other parts or are not on the scan server's
  // list, so deleting the folder as a whole would show up here.
  for (const char* kept : {"InfoHub", "Admin", "Virus/x.vir", "VG5IS.LST"})
    EXPECT_TRUE(fs::exists(m_home / kept)) << kept;
  // Lines leading out of the folder or through a link are refused.
  EXPECT_EQ(readFile(m_root.path() / "outside.dat"), "outside");
  EXPECT_EQ(readFile(m_elsewhere.path() / "target.dat"), "target");
  // The scan server's keys go; the information server's stay.
  EXPECT_FALSE(keyExists(std::string(kHomeKey) + "\\Engine"));
  EXPECT_FALSE(keyExists(kEventSourceKey()));
  EXPECT_TRUE(keyExists(std::string(kHomeKey) + "\\Agent"));
  EXPECT_TRUE(keyExists(kHomeKey));
  // No information server's address: not taken out of it, and the user is told.
  ASSERT_EQ(m_ui.boxes.size(), 1u);
  EXPECT_EQ(m_ui.boxes[0], m_texts->text(kStrNotRemovedFromServer));
  EXPECT_EQ(m_ui.positions.back(), 100);
}

TEST_F(ProductStepsTest, AllRemovesEveryFolderAndKeyOfTheProduct) {
  // The console gets a folder of its own beside the servers' folder, under the same maker folder.
  // That folder can go only once both of them and "common" are gone.
  const fs::path console = m_root.path() / "opt" / "Norvale" / "Console";
  Install(console);
  // Twenty extra files in the console's folder push the total above 20 only if that folder is
  // counted too.
  for (int i = 0; i < 20; ++i) writeFile(console / "help" / ("page" + std::to_string(i)));
  const BOOL removed = Run(kModeAll, false, [&](RemovalSequence& dialog) {
    return m_steps.RemoveFilesFromList(dialog);
  });
  EXPECT_EQ(removed, kTrue);
  EXPECT_FALSE(fs::exists(m_home));
  EXPECT_FALSE(fs::exists(console));
  EXPECT_FALSE(fs::exists(m_root.path() / "opt" / "Norvale"));  // the maker folder, now empty
  EXPECT_TRUE(fs::exists(m_root.path() / "opt"));
  EXPECT_EQ(readFile(m_root.path() / "outside.dat"), "outside");
  EXPECT_EQ(readFile(m_elsewhere.path() / "target.dat"), "target");
  EXPECT_FALSE(keyExists("SOFTWARE\\NorvaleSoft\\Vigilor"));
  EXPECT_FALSE(keyExists("SOFTWARE\\NorvaleSoft\\DebugLog"));
  EXPECT_FALSE(keyExists(kEventSourceKey()));
  // The maker's key holds another product: it stays with it.
  EXPECT_TRUE(keyExists("SOFTWARE\\NorvaleSoft\\OtherProduct"));
  // Every file of both folders was counted once; the progress went from 60 to 90 in order.
  EXPECT_EQ(m_state.fileCounter, m_state.fileTotal);
  // The equality above would also hold for 0 and 0; this rules that out.
  EXPECT_GT(m_state.fileTotal, 20u);
  std::vector<int> files;
  bool inFiles = false;
  // Collects everything from the first 60 onwards and ignores what came before. Positions 10, 60,
  // 75, 90 would give 60, 75, 90. As nothing is dropped after that, the checks below also show
  // that no position follows the 90.
  for (int position : m_ui.positions) {
    if (position == 60) inFiles = true;
    if (inFiles) files.push_back(position);
  }
  // back() on an empty vector is undefined, and is_sorted would accept an empty one, so a run that
  // never reached 60 has to stop here.
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  EXPECT_EQ(files.back(), 90);
}

TEST_F(ProductStepsTest, AConsoleSharingTheServersFolderIsHandledOnce) {
  Install();
  EXPECT_EQ(Run(kModeAll, true,
                [&](RemovalSequence& dialog) { return m_steps.RemoveFilesFromList(dialog); }),
            kTrue);
  EXPECT_FALSE(fs::exists(m_home));
  // If the shared folder were counted once for the servers and once for the console but deleted
  // only once, the counter would end below the total.
  EXPECT_EQ(m_state.fileCounter, m_state.fileTotal);
  EXPECT_TRUE(m_ui.boxes.empty());  // silent
}

TEST_F(ProductStepsTest, AListFileThatCannotBeReadStopsBeforeAnyKeyOrFolder) {
  Install();
  EXPECT_EQ(Run(kModeScanServer, true,
                [&](RemovalSequence& dialog) {
                  // Deleted only now, after PrepareUninstall has seen a complete installation, so
                  // that the failure comes from the step itself.
                  fs::remove(m_home / "VG5NT.LST");
                  return m_steps.RemoveFilesFromList(dialog);
                }),
            kFalse);
  EXPECT_TRUE(fs::exists(m_home / "VglrSvc"));
  // The Engine key goes in a successful scan server removal, so finding it here shows that the
  // step stopped before the keys.
  EXPECT_TRUE(keyExists(std::string(kHomeKey) + "\\Engine"));
  // An install folder that is not the product's is refused too.
  const fs::path stranger = m_root.path() / "stranger";
  // The folder has a proper list file and the file it names, so neither can be the reason for the
  // refusal.
  writeFile(stranger / "VG5NT.LST", "file\n");
  writeFile(stranger / "file");
  EXPECT_EQ(Run(kModeScanServer, true,
                [&](RemovalSequence& dialog) { return m_steps.RemoveFilesFromList(dialog); },
                stranger),
            kFalse);
  EXPECT_TRUE(fs::exists(stranger / "file"));
}

TEST_F(ProductStepsTest, ProgramEntriesHandshakeKeyAndTheConsolesMenuGroup) {
  Install();
  const std::string entries = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const fs::path menu = m_root.path() / "share" / "applications";
  // `options` replaces the VGUNINST.INI that Install wrote, and `groupLeft` stands for both the
  // menu folder and the single launcher file.
  struct Case {
    const char* name;
    DWORD mode;
    std::string options;  // VGUNINST.INI
    BOOL result;
    std::vector<std::string> entriesLeft;
    bool groupLeft;
  };
  // In the two failing rows the console's own entry is gone although the step returns kFalse:
  // entries are removed even when the group name is missing or refused, and only the menu group
  // stays. The NT row needs no group name, as it leaves the menu alone.
  const Case cases[] = {
      {"NT", kModeScanServer, "", kTrue, {"Vigilor IS", "Vigilor Management Console"}, true},
      {"ADMIN", kModeConsole, "[ADMIN_UNINST]\r\nProgramFolderName=Vigilor\r\n", kTrue,
       {"Vigilor IS", "Vigilor for NT"}, false},
      {"ALL, the group in every user's menu", kModeAll,
       "[ADMIN_UNINST]\nProgramFolderName=Vigilor\nCommonProgramFolder=1\n", kTrue, {}, false},
      {"ADMIN without a group name", kModeConsole, "[ADMIN_UNINST]\n", kFalse,
       {"Vigilor IS", "Vigilor for NT"}, true},
      {"ADMIN with a group name leading out", kModeConsole,
       "[ADMIN_UNINST]\nProgramFolderName=../../etc\n", kFalse, {"Vigilor IS", "Vigilor for NT"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows have deleted some of these, so each row starts by putting all three entries and
    // the menu files back. The handshake key is deleted at the end of a row for the same reason: a
    // leftover would satisfy the next row's check.
    for (const char* entry : {"Vigilor IS", "Vigilor for NT", "Vigilor Management Console"})
      ASSERT_TRUE(
          platform::RegistryKey::create(platform::RootKey::LocalMachine, entries + entry).ok());
    // The group exists in two forms, a folder with launchers in it and a launcher file of the same
    // name, and a removal has to take both.
    writeFile(menu / "Vigilor" / "vigilor-admin.desktop", "[Desktop Entry]\n");
    writeFile(menu / "Vigilor.desktop", "[Desktop Entry]\n");
    writeFile(m_home / "VGUNINST.INI", c.options);
    EXPECT_EQ(Run(c.mode, true,
                  [&](RemovalSequence& dialog) { return m_steps.RemoveProgramFolder(dialog); }),
              c.result);
    // Filled in the order of this loop, so `entriesLeft` in the table must use the same order for
    // the vectors to be equal.
    std::vector<std::string> left;
    for (const char* entry : {"Vigilor IS", "Vigilor for NT", "Vigilor Management Console"})
      if (keyExists(entries + entry)) left.emplace_back(entry);
    EXPECT_EQ(left, c.entriesLeft);
    EXPECT_EQ(fs::exists(menu / "Vigilor"), c.groupLeft);
    EXPECT_EQ(fs::exists(menu / "Vigilor.desktop"), c.groupLeft);
    // The launcher's handshake key is there in every case.
    EXPECT_TRUE(keyExists(std::string(kHomeKey) + "\\Uninstall"));
    (void)platform::RegistryKey::root(platform::RootKey::LocalMachine)
        .deleteTree(std::string(kHomeKey) + "\\Uninstall");
  }
}

// Programs standing in for the service programs: each appends its name and switch to a record
// and exits with the code in "<name>.code" (0 when there is none).
void writeServiceProgram(const fs::path& folder, const std::string& name, const fs::path& record) {
  const fs::path program = folder / name;
  // The record is appended to, so it shows the order of the calls across both programs. With "5"
  // in VglrSvc.code, a call with /u adds the line "VglrSvc /u" and exits with 5; without a code
  // file, cat fails and echo supplies the 0.
  writeFile(program, "#!/bin/sh\necho \"" + name + " $1\" >> '" + record.string() +
                         "'\ncode=$(cat '" + (folder / (name + ".code")).string() +
                         "' 2>/dev/null || echo 0)\nexit $code\n");
  // A newly written file has no execute permission, and the step could not start it.
  fs::permissions(program, fs::perms::owner_all);
}

TEST_F(ProductStepsTest, ServiceProgramsRunInOrderAndAFailureStops) {
  Install();
  const fs::path record = m_root.path() / "services.txt";
  // These replace the one-letter files Install left under the same names.
  writeServiceProgram(m_home, "VglrSvc", record);
  writeServiceProgram(m_home, "InfoHub", record);
  struct Case {
    const char* name;
    DWORD mode;
    std::string scanServiceCode;
    BOOL result;
    std::string ran;
  };
  // `ran` is the whole record, so an extra call or another order fails the row. In the last row
  // the scan service's 5 ends the step before InfoHub is called at all.
  const Case cases[] = {
      {"ALL", kModeAll, "0", kTrue, "VglrSvc /u\nInfoHub -stop\nInfoHub -remove\n"},
      {"NT", kModeScanServer, "0", kTrue, "VglrSvc /u\n"},
      {"IS", kModeInformationServer, "0", kTrue, "InfoHub -stop\nInfoHub -remove\n"},
      {"ADMIN", kModeConsole, "0", kTrue, ""},
      {"ALL, the scan service exits 5", kModeAll, "5", kFalse, "VglrSvc /u\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The programs append, so the lines of the previous row must go first. Removing a record that
    // does not exist is no error.
    fs::remove(record);
    writeFile(m_home / "VglrSvc.code", c.scanServiceCode);
    EXPECT_EQ(Run(c.mode, true,
                  [&](RemovalSequence& dialog) { return m_steps.StopAndRemoveService(dialog); }),
              c.result);
    EXPECT_EQ(readFile(record), c.ran);
  }
  // A program that is missing fails the step.
  fs::remove(m_home / "InfoHub");
  // VglrSvc.code still holds the 5 of the last row, but this mode does not run VglrSvc, so the
  // failure comes from the missing InfoHub.
  EXPECT_EQ(Run(kModeInformationServer, true,
                [&](RemovalSequence& dialog) { return m_steps.StopAndRemoveService(dialog); }),
            kFalse);
}

TEST_F(ProductStepsTest, ARunningConsoleIsClosedFirst) {
  Install();
  const fs::path record = m_root.path() / "services.txt";
  writeServiceProgram(m_home, "VglrSvc", record);
  writeServiceProgram(m_home, "InfoHub", record);
  // The child gets the writing end as its standard output and uses it to tell the test that it is
  // up.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  platform::StartOptions options;
  options.standardOutput = out[1];
  auto console =
      platform::Process::start((vg::testing::buildBinDir() / "uninst_window_child").string(),
                               {"Norvale_VG5_Admin_MainWnd", "Norvale Soft Vigilor Management Console 3.0"},
                               options);
  ::close(out[1]);
  ASSERT_TRUE(console.ok());
  char listed[7] = {};
  // Blocks until the child has written. The parent has closed its own copy of the writing end, so
  // a child that dies early gives end of file and a failed check instead of an endless wait.
  ASSERT_EQ(::read(out[0], listed, 6), 6);
  ::close(out[0]);
  // Without this, the check at the end that the window is gone would also pass if it had never
  // been there.
  ASSERT_TRUE(platform::findWindow("Norvale_VG5_Admin_MainWnd", {}).has_value());

  // The preparation on the fast clock; then time stands still until the console has ended: its
  // 11 s of waiting must not pass before a loaded machine got round to ending it.
  m_state = makeUninstallState(kModeAll, true, m_home.string());
  // Done by hand instead of through Run, because the clock has to be changed between the
  // preparation and the step.
  RemovalSequence sequence(m_state, m_ui, m_steps, *m_texts);
  ASSERT_TRUE(sequence.PrepareUninstall());
  platform::ManualClock manual;
  platform::ScopedClock installed(manual);
  // -1 means that the step is still running. It is atomic because the remover thread writes it
  // while this thread polls it.
  std::atomic<BOOL> result{-1};
  // The step waits on the clock that this thread moves, so it needs a thread of its own; called
  // directly, it would wait for time that nobody advances.
  std::thread remover([&] { result = m_steps.StopAndRemoveService(sequence); });
  // Only stored here and checked after the join: the thread has to be joined on every path, as
  // destroying a joinable std::thread ends the program.
  const bool ended = vg::testing::becomes([&] { return console->wait(0) == 0u; },
                                          std::chrono::seconds(60));
  // The console's end has been waited for, so time may pass now. It moves one second per round,
  // giving the step a chance to look at the clock in between, until whatever waits are left have
  // run out.
  while (result == -1) {
    manual.advance(std::chrono::seconds(1));
    (void)manual.waitForLooks(manual.looks() + 1, std::chrono::seconds(1));
  }
  remover.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(result, kTrue);
  EXPECT_FALSE(platform::findWindow("Norvale_VG5_Admin_MainWnd", {}).has_value());
  // Closing the console does not replace the service calls: the record is the same as in the ALL
  // row of the test above.
  EXPECT_EQ(readFile(record), "VglrSvc /u\nInfoHub -stop\nInfoHub -remove\n");
}

TEST_F(ProductStepsTest, OutbreakAlertModeByPolicyFile) {
  Install();
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    DWORD mode;
    bool beacon;
  };
  // The rows fix three rules: NVLDXNS.INI counts for the scan server, NVLDX.INI only when the
  // information server is removed too, and Enable counts as on for 1 and 2 but not for 0. A null
  // `file` means that no policy is written.
  const Case cases[] = {
      {"none", nullptr, "", kModeScanServer, false},
      {"scan server's policy on", "NVLDXNS.INI", "[SLF_PRODUCT_VGLR]\nEnable=1\n", kModeScanServer,
       true},
      {"information server's policy alone does not block NT", "NVLDX.INI",
       "[SLF_PRODUCT_VGLR]\nEnable=1\n", kModeScanServer, false},
      {"it blocks ALL", "NVLDX.INI", "[SLF_PRODUCT_VGLR]\nEnable=1\n", kModeAll, true},
      {"written in another case by the agent's plug-in", "NVLDX.ini",
       "[SLF_PRODUCT_VGLR]\nEnable=2\n", kModeAll, true},
      {"off", "NVLDXNS.INI", "[SLF_PRODUCT_VGLR]\nEnable=0\n", kModeAll, false},
      {"another section", "NVLDXNS.INI", "[SLF_PRODUCT_OTHER]\nEnable=1\n", kModeAll, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both spellings of NVLDX are removed, since they are two files where names are case-sensitive
    // and a leftover would decide the next row.
    for (const char* name : {"NVLDX.INI", "NVLDX.ini", "NVLDXNS.INI"}) fs::remove(m_home / name);
    if (c.file != nullptr) writeFile(m_home / c.file, c.text);
    m_state = makeUninstallState(c.mode, true, m_home.string());
    // The sequence is not prepared here; the check is asked directly, so its answer does not
    // depend on PrepareUninstall.
    RemovalSequence sequence(m_state, m_ui, m_steps, *m_texts);
    EXPECT_EQ(m_steps.IsBeaconMode(sequence, c.mode), c.beacon);
  }
}

TEST_F(ProductStepsTest, TheAgentsUninstallCommand) {
  Install();
  const std::string package =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{5D0C2E17-9A4B-4C61-8F3E-2B7A90C4D165}";
  const fs::path marker = m_root.path() / "agent-removed";
  const std::string child = (vg::testing::buildBinDir() / "vg_test_child").string();
  struct Case {
    const char* name;
    bool packageInstalled;
    std::string command;  // "" none stored
    BOOL result;
    std::size_t boxes;
  };
  // Without the package key the step succeeds and runs nothing. Once the key is there, a command
  // must be stored and must start, or the step fails with one message box. The last row's command
  // quotes both the program and its argument, as either path may contain spaces.
  const Case cases[] = {
      {"no agent package: done at once", false, "", kTrue, 0},
      {"the package without a command", true, "", kFalse, 1},
      {"a command that cannot start", true, "\"" + m_root.path().string() + "/missing\" /S",
       kFalse, 1},
      {"the command is run (quoted program, arguments) and waited for", true,
       "\"" + child + "\" check-cwd \"" + fs::current_path().string() + "\"", kTrue, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // m_ui lives through all rows, so the boxes of an earlier failure would be counted again.
    m_ui.boxes.clear();
    // Both keys are cleared so that a row sees only what it creates itself. The results are
    // ignored, because in the first row there is nothing to delete.
    auto root = platform::RegistryKey::root(platform::RootKey::LocalMachine);
    (void)root.deleteTree(package);
    (void)root.deleteTree(kAgentProductKey);
    if (c.packageInstalled) {
      ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, package).ok());
    }
    if (!c.command.empty()) {
      auto agent = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                 std::string_view(kAgentProductKey));
      ASSERT_TRUE(agent.ok());
      ASSERT_TRUE(agent->key.setString(std::string_view("UninstallCMD"), c.command));
    }
    // Not silent, so that a failure shows up as a box that can be counted.
    EXPECT_EQ(Run(kModeInformationServer, false,
                  [&](RemovalSequence& dialog) { return m_steps.UninstallAgent(dialog); }),
              c.result);
    EXPECT_EQ(m_ui.boxes.size(), c.boxes);
    // Success brings the progress to 8 even when there was no agent to remove. Run has made a new
    // state, so the value cannot come from an earlier row.
    if (c.result) {
      EXPECT_EQ(m_state.progress, 8);
    }
  }
}

TEST_F(ProductStepsTest, TheStatusReportOfASilentRemoval) {
  Install();
  EXPECT_EQ(m_steps.ReportInstallStatus(true), 0u);
  const fs::path file = statusReportFile();
  // The last argument is the value for a missing entry; being empty, it cannot be mistaken for the
  // "1" expected here.
  EXPECT_EQ(platform::ini::readString(file, "InstallStatus", "Success", ""), "1");
  EXPECT_EQ(platform::ini::readString(file, "InstallStatus", "FileName", ""), "VGLR5");

  // A failing step is named in the report.
  EXPECT_EQ(Run(kModeScanServer, true,
                [&](RemovalSequence& dialog) {
                  fs::remove(m_home / "VG5NT.LST");
                  return m_steps.RemoveFilesFromList(dialog);
                }),
            kFalse);
  // The call is given no reason, so the text must come from what the failed step left behind. That
  // is why the step and the report have to use the same m_steps.
  EXPECT_EQ(m_steps.ReportInstallStatus(false), 0u);
  EXPECT_EQ(platform::ini::readString(file, "InstallStatus", "Success", ""), "0");
  // Looks only for the list file's name within the text, so the wording around it may change.
  EXPECT_NE(platform::ini::readString(file, "InstallStatus", "Failure", "").find("VG5NT.LST"),
            std::string::npos);
}

}  // namespace
}  // namespace vg::uninst

// The uninstaller against two host roots, each with the scan server and the information server
// installed through their own install switches: every mode word, the refusals, the hand-over
// from the launcher to its working copy (seen in the process list), the single-instance mutex,
// silent and dialog mode (offscreen). The removal steps are the recording stand-in's
// (vguninst_recording, installed as "vguninst"), which writes each call to a record file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "platform/os/window_registry.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "tests/integration/installed_scan_service.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;
using vg::testing::becomes;
using vg::testing::buildBinDir;

constexpr char kHomeKey[] = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
constexpr char kConsoleTitle[] = "Norvale Soft Vigilor Management Console 5.8";
constexpr std::chrono::seconds kLimit{60};

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const fs::path& file) {
  return vg::testing::outputLines(readFile(file));
}

// The processes that run a program copied into a work folder for the install folder `bin`, with
// the folder.
std::map<pid_t, fs::path> workingCopies(const fs::path& bin) {
  std::map<pid_t, fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto program = fs::read_symlink(entry.path() / "exe", error);
    if (error) continue;
    if (program.filename() != "vguninst" ||
        program.parent_path().filename().string().rfind("vguninst.", 0) != 0)
      continue;
    std::string command = readFile(entry.path() / "cmdline");
    for (char& c : command)
      if (c == '\0') c = '\n';
    if (command.find("\n" + bin.string() + "\n") != std::string::npos)
      found[static_cast<pid_t>(std::stoi(name))] = program.parent_path();
  }
  return found;
}

// One host root with the product installed as its install switches lay it out, and the
// uninstaller with its libraries in the install folder.
class Host {
 public:
  Host() : m_service(m_root.path()) {}

  // Empty when installed; otherwise what failed.
  std::string install() {
    // The scan service's installation works on this process's host root.
    const std::string ownRoot = std::getenv("VIGILOR_ROOT");
    ::setenv("VIGILOR_ROOT", root().c_str(), 1);
    auto failed = m_service.install();
    ::setenv("VIGILOR_ROOT", ownRoot.c_str(), 1);
    if (!failed.empty()) return failed;
    std::error_code error;
    fs::create_hard_link(buildBinDir() / "InfoHub", bin() / "InfoHub", error);
    if (error) fs::copy_file(buildBinDir() / "InfoHub", bin() / "InfoHub", error);
    fs::copy_file(buildBinDir() / "vguninst_recording", bin() / "vguninst", error);
    for (const char* library : {"libvguninstrc.so", "libNodeLink.so"})
      fs::copy_file(buildBinDir() / library, bin() / library, error);
    if (error) return "the uninstaller could not be installed: " + error.message();
    for (const char* name : {"VG5IS.LST", "VG5NT.LST", "VG5ADMIN.LST", "VGUNINST.INI"})
      std::ofstream(bin() / name) << "[Files]\n";
    if (auto run = vg::testing::runProgram(bin() / "InfoHub", {"-install"}, options());
        run.exitCode != 0)
      return "InfoHub -install exited with " + std::to_string(run.exitCode) + ": " + run.err;
    // What the programs write at their first start: the information server's "Agent" key and the
    // console's folder.
    for (const auto& value : std::vector<std::vector<std::string>>{
             {"set", std::string(kHomeKey) + "\\Agent", "Installed", "REG_DWORD", "1"},
             {"set", std::string(kHomeKey) + "\\Engine", "Installed", "REG_DWORD", "1"},
             {"set", kHomeKey, "HomeDirectory", "REG_SZ", bin().string()},
             {"set", kHomeKey, "ConsoleDirectory", "REG_SZ", bin().string()}}) {
      if (vg::testing::runProgram(buildBinDir() / "vgreg", value, options()).exitCode != 0)
        return "vgreg " + value[1] + " failed";
    }
    return {};
  }

  const fs::path& root() const { return m_root.path(); }
  fs::path bin() const { return m_root.path() / "bin"; }
  fs::path recordFile() const { return m_root.path() / "record.txt"; }
  std::vector<std::string> record() const { return lines(recordFile()); }

  vg::testing::RunOptions options(std::vector<std::pair<std::string, std::string>> extra = {}) const {
    vg::testing::RunOptions run;
    run.environment = {{"VIGILOR_ROOT", root().string()},
                       {"VG_UNINST_RECORD", recordFile().string()},
                       {"VG_TRACE_FLAGS", "2"},
                       {"VG_TRACE_MASK", "0x2000"},
                       {"VG_TRACE_LEVEL", "2"},
                       {"QT_QPA_PLATFORM", "offscreen"}};
    run.environment.insert(run.environment.end(), extra.begin(), extra.end());
    return run;
  }

  // Runs the installed uninstaller (the launcher, or a second start) to its end.
  vg::testing::ProgramRun uninstall(const std::vector<std::string>& arguments,
                                    std::vector<std::pair<std::string, std::string>> extra = {}) {
    return vg::testing::runProgram(bin() / "vguninst", arguments, options(std::move(extra)));
  }

  // The results of every process of the uninstaller that ended on this host ("vguninst End").
  std::vector<unsigned> ends() const {
    std::vector<unsigned> results;
    for (const auto& line : lines(m_root.path() / "log" / "trace.log")) {
      const auto at = line.find("vguninst End = ");
      if (at != std::string::npos) results.push_back(std::stoul(line.substr(at + 15)));
    }
    return results;
  }
  // Waits until `count` processes ended and no working copy runs.
  bool waitForEnds(std::size_t count) const {
    return becomes([&] { return ends().size() >= count && workingCopies(bin()).empty(); },
                   kLimit);
  }
  bool handshakeKeyLeft() const {
    return vg::testing::runProgram(buildBinDir() / "vgreg",
                                   {"query", std::string(kHomeKey) + "\\Uninstall"}, options())
               .exitCode == 0;
  }
  void reset() {
    fs::remove(recordFile());
    fs::remove(m_root.path() / "log" / "trace.log");
  }

 private:
  vg::testing::TempHostRoot m_root;
  vg::testing::InstalledScanService m_service;
};

// Results in order of size: the launcher and its working copy end in either order.
std::vector<unsigned> sorted(std::vector<unsigned> results) {
  std::sort(results.begin(), results.end());
  return results;
}

std::vector<std::string> steps(const std::vector<std::string>& record) {
  std::vector<std::string> names;
  for (const auto& line : record) {
    if (line.rfind("box ", 0) == 0 || line == "beep" || line == "dialog ok") continue;
    names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

std::vector<std::string> boxes(const std::vector<std::string>& record) {
  std::vector<std::string> found;
  for (const auto& line : record)
    if (line.rfind("box ", 0) == 0) found.push_back(line);
  return found;
}

class UninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* host : {&m_first, &m_second}) {
      ASSERT_EQ(host->install(), "") << host->root();
    }
    // This process stays on the second root (the last one made).
  }
  Host m_first;
  Host m_second;
};

TEST_F(UninstallerTest, EachModeWordThroughLauncherAndWorkingCopy) {
  const std::vector<std::string> removal{"StopAndRemoveService", "RemoveProgramFolder",
                                         "RemoveFilesFromList"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    int launcher;                      // the launcher's exit status
    std::optional<unsigned> workingCopy;  // the working copy's result, when one started
    std::vector<std::string> steps;
    std::size_t boxes;
  };
  const Case cases[] = {
      {{"is"}, {}, 1, std::nullopt, {}, 1},
      {{"is", "SILENT"}, {}, 1, std::nullopt, {}, 0},
      {{}, {}, 12, std::nullopt, {}, 1},
      {{"NW"}, {}, 2, std::nullopt, {}, 1},
      {{"NT", "SILENT"}, {}, 0, 0u,
       with(with({"IsBeaconMode"}, removal), {"ReportInstallStatus"}), 0},
      {{"IS", "SILENT"}, {}, 0, 0u,
       with(with({"UninstallAgent"}, removal), {"ReportInstallStatus"}), 0},
      {{"ALL", "SILENT"}, {}, 0, 0u,
       with(with({"IsBeaconMode", "UninstallAgent"}, removal), {"ReportInstallStatus"}), 0},
      // Dialog mode: the confirmation, the dialog, OK; for NT the restart notice.
      {{"NT"}, {}, 0, 0u, with(with({"IsBeaconMode"}, removal), {"VerProbe"}), 2},
      // The console: confirmation and the notice before its removal.
      {{"ADMIN"}, {}, 0, 0u, removal, 2},
      {{"NT"}, {{"VG_UNINST_ANSWER", "no"}}, 0, 19u, {}, 1},
      {{"ALL", "SILENT"}, {{"VG_UNINST_FAIL", "StopAndRemoveService"}}, 0, 20u,
       {"IsBeaconMode", "UninstallAgent", "StopAndRemoveService", "ReportInstallStatus"}, 0},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& argument : c.arguments) name += argument + " ";
    SCOPED_TRACE(name);
    m_first.reset();
    const auto run = m_first.uninstall(c.arguments, c.environment);
    EXPECT_EQ(run.exitCode, c.launcher) << run.err;
    ASSERT_TRUE(m_first.waitForEnds(c.workingCopy ? 2 : 1));
    const auto ends = m_first.ends();
    ASSERT_EQ(ends.size(), c.workingCopy ? 2u : 1u);
    if (c.workingCopy) {
      EXPECT_EQ(sorted(ends), sorted({static_cast<unsigned>(c.launcher), *c.workingCopy}));
    }
    const auto record = m_first.record();
    EXPECT_EQ(steps(record), c.steps);
    EXPECT_EQ(boxes(record).size(), c.boxes);
    if (c.arguments.size() == 1 && c.workingCopy == 0u) {
      EXPECT_EQ(record.back(), "dialog ok");
    }
    EXPECT_FALSE(m_first.handshakeKeyLeft());
  }
  // Every work folder went with its working copy.
  EXPECT_TRUE(workingCopies(m_first.bin()).empty());
}

TEST_F(UninstallerTest, TheLauncherRefusesWhatIsNotInstalled) {
  auto vgreg = [&](std::vector<std::string> arguments) {
    return vg::testing::runProgram(buildBinDir() / "vgreg", arguments, m_second.options()).exitCode;
  };
  struct Case {
    std::vector<std::string> change;  // a vgreg or vgsc command line undoing part of the install
    bool serviceManager;
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"delete", kHomeKey, "HomeDirectory"}, false, {"IS", "SILENT"}, 2},
      {{"delete", "InfoHub"}, true, {"IS", "SILENT"}, 4},
      {{"delete", std::string(kHomeKey) + "\\Engine"}, false, {"NT", "SILENT"}, 3},
      {{"delete", kHomeKey, "ConsoleDirectory"}, false, {"ADMIN", "SILENT"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change[1]);
    if (c.serviceManager) {
      ASSERT_EQ(vg::testing::runProgram(buildBinDir() / "vgsc", c.change, m_second.options()).exitCode,
                0);
    } else {
      ASSERT_EQ(vgreg(c.change), 0);
    }
    EXPECT_EQ(m_second.uninstall(c.arguments).exitCode, c.status);
    EXPECT_EQ(m_second.ends(), std::vector<unsigned>{static_cast<unsigned>(c.status)});
    EXPECT_TRUE(m_second.record().empty());
    m_second.reset();
  }
}

TEST_F(UninstallerTest, InformationServerWithAScanServerIsLeftAloneSilently) {
  ASSERT_EQ(vg::testing::runProgram(buildBinDir() / "vgreg",
                                    {"set", std::string(kHomeKey) + "\\InformationServer\\Default\\HOST-0",
                                     "Type", "REG_DWORD", "0"},
                                    m_first.options())
                .exitCode,
            0);
  const auto run = m_first.uninstall({"IS", "SILENT"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_TRUE(m_first.waitForEnds(2));
  EXPECT_EQ(sorted(m_first.ends()), sorted({0u, 17u}));  // servers left: nothing removed
  EXPECT_TRUE(m_first.record().empty());  // no box, no step

  // The same mode word in dialog mode says why.
  m_first.reset();
  (void)m_first.uninstall({"IS"});
  ASSERT_TRUE(m_first.waitForEnds(2));
  ASSERT_EQ(boxes(m_first.record()).size(), 1u);
  EXPECT_NE(boxes(m_first.record())[0].find("still manages scan servers"), std::string::npos);
  EXPECT_TRUE(steps(m_first.record()).empty());
}

TEST_F(UninstallerTest, ConsoleRemovalWaitsUntilTheConsoleWindowIsClosed) {
  // A console window on the first host, titled as the console's main window.
  const std::string ownRoot = std::getenv("VIGILOR_ROOT");
  ::setenv("VIGILOR_ROOT", m_first.root().c_str(), 1);
  auto window = platform::RegisteredWindow::add("Norvale_VG5_Admin_MainWnd", kConsoleTitle);
  ::setenv("VIGILOR_ROOT", ownRoot.c_str(), 1);
  ASSERT_TRUE(window.ok());

  EXPECT_EQ(m_first.uninstall({"ADMIN"}).exitCode, 0);
  ASSERT_TRUE(m_first.waitForEnds(2));
  EXPECT_EQ(sorted(m_first.ends()), sorted({0u, 1u}));  // refused: a console is open
  ASSERT_EQ(boxes(m_first.record()).size(), 1u);
  EXPECT_NE(boxes(m_first.record())[0].find("Management Console is running"), std::string::npos);
  EXPECT_TRUE(steps(m_first.record()).empty());

  // The second host has no console open.
  EXPECT_EQ(m_second.uninstall({"ADMIN", "SILENT"}).exitCode, 0);
  ASSERT_TRUE(m_second.waitForEnds(2));
  EXPECT_EQ(sorted(m_second.ends()), sorted({0u, 0u}));

  *window = platform::RegisteredWindow();
  m_first.reset();
  EXPECT_EQ(m_first.uninstall({"ADMIN", "SILENT"}).exitCode, 0);
  ASSERT_TRUE(m_first.waitForEnds(2));
  EXPECT_EQ(sorted(m_first.ends()), sorted({0u, 0u}));
  EXPECT_EQ(steps(m_first.record()).size(), 4u);
}

TEST_F(UninstallerTest, HandOverToAWorkingCopyAndASecondStart) {
  auto options = m_first.options();
  auto launcher = platform::Process::start((m_first.bin() / "vguninst").string(), {"NT"},
                                           {.environment = platform::environmentWith(options.environment)});
  ASSERT_TRUE(launcher.ok());

  // The working copy runs from its private folder while the launcher waits for the handshake.
  std::map<pid_t, fs::path> copies;
  ASSERT_TRUE(becomes([&] { return !(copies = workingCopies(m_first.bin())).empty(); }, kLimit));
  ASSERT_EQ(copies.size(), 1u);
  const fs::path folder = copies.begin()->second;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* name : {"vguninst", "libvguninstrc.so", "libNodeLink.so"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(launcher->running());
  const std::string command = readFile("/proc/" + std::to_string(copies.begin()->first) + "/cmdline");
  EXPECT_NE(command.find(m_first.bin().string()), std::string::npos);

  // A second start with only a mode word finds the mutex, takes the working copy's way and ends.
  const auto second = m_first.uninstall({"NT"});
  EXPECT_EQ(second.exitCode, 16);

  // Another host root has a mutex of its own: its removal runs meanwhile.
  EXPECT_EQ(m_second.uninstall({"NT", "SILENT"}).exitCode, 0);
  ASSERT_TRUE(becomes([&] { return m_second.ends().size() == 2; }, kLimit));
  EXPECT_EQ(steps(m_second.record()).size(), 5u);

  ASSERT_EQ(launcher->wait(60000), 0u);
  EXPECT_EQ(launcher->exitCode().valueOr(99), 0u);
  ASSERT_TRUE(m_first.waitForEnds(3));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(m_first.record().back(), "dialog ok");
  // One removal only: the second start removed nothing.
  EXPECT_EQ(steps(m_first.record()).size(), 5u);
  EXPECT_FALSE(m_first.handshakeKeyLeft());
}

}  // namespace
}  // namespace vg::uninst

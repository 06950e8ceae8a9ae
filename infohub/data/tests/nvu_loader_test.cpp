// The update loader against libraries built for it (a whole one that logs the properties it is
// given, one without an entry point) and against the update library itself.
#include "infohub/data/nvu_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::infohub::nvu {
namespace {

class NvuLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_whole);
    std::filesystem::create_directories(m_incomplete);
    std::filesystem::create_directories(m_empty);
    std::filesystem::copy_file(testing::buildBinDir() / "libnvu_test_library.so",
                               m_whole / kLibraryName);
    std::filesystem::copy_file(testing::buildBinDir() / "libnvu_test_library_incomplete.so",
                               m_incomplete / kLibraryName);
    ::setenv("VG_NVU_TEST_LOG", m_log.c_str(), 1);
  }
  void TearDown() override {
    while (NvuIsBound()) NvuFreeLibrary();
    ::unsetenv("VG_NVU_TEST_LOG");
  }
  // The properties the test library was given, one "name value" line each.
  std::vector<std::string> logged() const {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_whole = m_root.path() / "whole";
  std::filesystem::path m_incomplete = m_root.path() / "incomplete";
  std::filesystem::path m_empty = m_root.path() / "empty";
  std::filesystem::path m_log = m_root.path() / "library.log";
};

TEST(NvuLoaderTable, HoldsTheLibrarysEntryPointsWithTheirForwardingAndFailureValues) {
  // name, forwarding (L loading, D direct), what a call answers while the library is missing.
  constexpr char kTable[] =
      "NvuGetVersion D text0|NvuUpdate L 53|NvuDuplicate L 53|NvuRollback L 53|"
      "NvuIsRollbackable L 53|NvuGetErrorString L 0|NvuSetProperty D 0|NvuSetConfig L 0|"
      "NvuGetConfig L 0|NvuGetRollbackInfo L 53|NvuGetServer L none|NvuGetPatchInfo L 53|"
      "NvuMakeVersionString L none|NvuMakeVersion L 0|NvuClearCache L 53|"
      "NvuGetPatternVer L 53|NvuGetPatternVerEx L 53|NvuGetEngineVer L 53|"
      "NvuGetEngineVerEx L 53|CreateServerIni L 0|SetImpersonateHandle L none|"
      "NvuCreateContext D 0|NvuReleaseContext D none|NvuMakeVersionBuildString L none|"
      "NvuMakeVersionBuild L zeros|NvuUpdateEx L 53|NvuGetRollbackInfoEx L 53|"
      "NvuRollbackEx L 53|NvuGetPatchInfoEx L 53|NvuSetPropertyEx D 0|NvuGetPropertyEx D 0|"
      "NvuAddTrusted L 53|NvuDelTrusted L 53|NvuEnumTrustedInfo L 53|NvuDmpTrusted L 53|"
      "NvuClearCacheEx L 0|NvuGetLastError L none|NvuDuplicateEx L 53|NvuGetUpdateInfo L 53|"
      "NvuGetServerInfo L 53|NvuMakeQorbePtnVersion L zeros|"
      "NvuMakeQorbePtnVersionString L none|NvuReloadSetting L 53|NvuGetIncrementalInfo L 53|"
      "NvuUnpublished L 53";
  std::string expected;
  for (const EntryPoint& entry : kEntryPoints) {
    std::string unbound = entry.unbound;
    std::erase(unbound, ' ');
    expected += std::string(entry.name) + (entry.forwarding == Forwarding::Loading ? " L " : " D ") +
                unbound + "|";
  }
  EXPECT_EQ(expected, std::string(kTable) + "|");
}

TEST(NvuLoaderPath, JoinsFolderAndNameByTheFoldersKind) {
  const std::string long1023(1023, 'a');
  const struct {
    std::string folder, name, path;
  } cases[] = {
      {"/opt/vigilor/lib", "libNvUpdate.so", "/opt/vigilor/lib/libNvUpdate.so"},
      {"/opt/vigilor/lib/", "/libNvUpdate.so", "/opt/vigilor/lib/libNvUpdate.so"},
      {"/opt\\vigilor\\lib", "\\libNvUpdate.so", "/opt/vigilor/lib/libNvUpdate.so"},
      {"HTTP://Host\\Set", "libNvUpdate.so", "HTTP://Host/Set/libNvUpdate.so"},
      {"https://host/set/", "server.ini", "https://host/set/server.ini"},
      {"fTp://host\\set\\", "server.ini", "fTp://host/set/server.ini"},
      {"\\\\server\\share/sub", "libNvUpdate.so", "\\\\server\\share\\sub\\libNvUpdate.so"},
      {"\\\\server\\share\\", "/libNvUpdate.so", "\\\\server\\share\\libNvUpdate.so"},
      // No room for the name: the folder alone.
      {"/" + long1023.substr(1), "libNvUpdate.so", "/" + long1023.substr(1)},
      {"/" + long1023.substr(16), "libNvUpdate.so", "/" + long1023.substr(16) + "/libNvUpdate.so"},
      {"/" + long1023.substr(15), "libNvUpdate.so", "/" + long1023.substr(15)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composeLibraryPath(c.folder, c.name), c.path) << c.folder.substr(0, 40);
    EXPECT_LT(composeLibraryPath(c.folder, c.name).size(), kPathLimit);
  }
}

// A program's folders as an installation lays them out: <root>/bin/nvu_loader_probe and
// <root>/lib with the build's libraries, the update library only when asked for.
class InstalledProbe {
 public:
  InstalledProbe(const std::filesystem::path& root, bool withLibrary)
      : m_bin(root / "bin"), m_lib(root / "lib") {
    std::filesystem::create_directories(m_bin);
    std::filesystem::create_directories(m_lib);
    std::filesystem::copy_file(testing::buildBinDir() / "nvu_loader_probe", m_bin / "probe");
    for (const auto& entry : std::filesystem::directory_iterator(testing::buildBinDir())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".so") == std::string::npos || (!withLibrary && name == kLibraryName))
        continue;
      std::filesystem::create_symlink(entry.path(), m_lib / name);
    }
  }
  testing::ProgramRun run(const std::string& mode, const std::filesystem::path& workingFolder) {
    testing::RunOptions options;
    options.workingDirectory = workingFolder;
    return testing::runProgram(m_bin / "probe", {mode}, options);
  }
  const std::filesystem::path& lib() const { return m_lib; }

 private:
  std::filesystem::path m_bin;
  std::filesystem::path m_lib;
};

TEST_F(NvuLoaderTest, RefusesWhatCannotBeBoundAndEveryCallAnswersItsFailureValue) {
  EXPECT_EQ(NvuLoadLibrary(m_empty.c_str()), 0);
  EXPECT_EQ(NvuLoadLibrary(m_incomplete.c_str()), 0);
  EXPECT_EQ(NvuLoadLibrary("whole"), 0);  // relative
  EXPECT_EQ(NvuLoadLibrary(("/" + std::string(1022, 'a')).c_str()), 0);
  EXPECT_FALSE(NvuIsBound());
  EXPECT_EQ(NvuLoadCount(), 0);
  EXPECT_TRUE(logged().empty());  // the incomplete library was never given its folder

  // A program whose libraries' folder lacks the update library; the current folder's copy (a
  // decoy) is never looked at.
  InstalledProbe probe(m_root.path() / "installed", false);
  std::filesystem::copy_file(m_whole / kLibraryName, m_empty / kLibraryName);
  const auto run = probe.run("missing", m_empty);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(logged().empty());
}

TEST_F(NvuLoaderTest, NoFolderBindsFromTheProgramsLibraryFolderNeverTheCurrentOne) {
  InstalledProbe probe(m_root.path() / "installed", true);
  std::filesystem::copy_file(m_whole / kLibraryName, m_empty / kLibraryName);
  const auto run = probe.run("bind", m_empty);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "bound " + probe.lib().string() + "\n");
  EXPECT_TRUE(logged().empty());
}

// Binding the update library brings in neither libcurl nor the share layer with the SMB client
// library: its web and share sources load them on their first use.
TEST_F(NvuLoaderTest, BindingBringsInNoWebOrShareLibrary) {
  InstalledProbe probe(m_root.path() / "installed", true);
  const auto run = probe.run("libraries", m_empty);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(kLibraryName) + "\n"), std::string::npos) << run.out;
  for (const char* absent : {"libcurl", "libsmbclient", "libvg_smb", "libNvUpdateNet"})
    EXPECT_EQ(run.out.find(absent), std::string::npos) << absent << "\n" << run.out;
}

TEST_F(NvuLoaderTest, CountsReferencesAndSetsTheFolderOncePerBinding) {
  ASSERT_EQ(NvuLoadLibrary(m_whole.c_str()), 1);
  ASSERT_EQ(NvuLoadLibrary(m_whole.c_str()), 1);
  EXPECT_EQ(NvuLoadCount(), 2);
  EXPECT_STREQ(NvuGetVersion(), "test");
  // A loading call takes and drops its own reference; arguments and result pass unchanged.
  NvuUpdateItem item{};
  EXPECT_EQ(NvuUpdateEx(&item, 3, nullptr, 2, nullptr, nullptr, 7), 327u);
  EXPECT_EQ(NvuLoadCount(), 2);
  NvuFreeLibrary();
  EXPECT_TRUE(NvuIsBound());
  NvuFreeLibrary();
  EXPECT_FALSE(NvuIsBound());
  EXPECT_STREQ(NvuGetVersion(), "0");
  // A free without a reference is ignored: the next binding still starts at one.
  NvuFreeLibrary();
  EXPECT_EQ(NvuLoadCount(), 0);
  ASSERT_EQ(NvuLoadLibrary(m_whole.c_str()), 1);
  EXPECT_EQ(NvuLoadCount(), 1);
  const std::string line = std::string(kFolderProperty) + " " + m_whole.string();
  EXPECT_EQ(logged(), (std::vector<std::string>{line, line}));
}

TEST_F(NvuLoaderTest, TwoThreadsBindingAtOnceBindOnce) {
  std::latch start(2);
  int results[2] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = NvuLoadLibrary(m_whole.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results[0] + results[1], 2);
  EXPECT_EQ(NvuLoadCount(), 2);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(NvuLoaderTest, BindsTheUpdateLibraryAndReachesItsCalls) {
  ASSERT_EQ(NvuLoadLibrary(testing::buildBinDir().c_str()), 1);
  char folder[1024] = {};
  ASSERT_EQ(NvuGetPropertyEx(kFolderProperty, folder, sizeof folder), 0u);
  EXPECT_EQ(folder, testing::buildBinDir().string());
  char text[259] = {};
  NvuMakeVersionBuildString({0x05030000, 1200, 0}, text, sizeof text);
  EXPECT_STREQ(text, "5.3.1200");
  NvuFreeLibrary();
}
}  // namespace
}  // namespace vg::infohub::nvu

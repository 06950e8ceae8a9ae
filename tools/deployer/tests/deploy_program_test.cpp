// The Deployer program as scripts run it: scripted choices offscreen, the result lines on its
// output, a refused archive in the line of the server; a second instance ends at once.
#include <gtest/gtest.h>

#include <fstream>

#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tools/deployer/tests/deploy_test_support.h"

namespace vg::deployer {
namespace {

namespace fs = std::filesystem;
using testing_support::hexSha;
using testing_support::zipOneFile;

// Each test runs the built Deployer as a separate process against a temporary host. SetUp lays out
// the home folder, the registry entries, a manifest with one good and one refused archive, and the
// script of choices. The child process finds all of this through the host root, so a test may
// replace the manifest or the script as long as it does so before calling deployer(). Results are
// then read from the program's output, the home folder, the log and the registry.
class DeployerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same name goes into the registry key and the script, so the server chosen is one the
    // program can find, whatever this computer is called.
    m_name = platform::computerName().valueOr("LOCALHOST");
    m_home = m_root.path() / "home";
    const fs::path share = m_home / "VglrShare";
    fs::create_directories(share);
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_home.string()));
    ASSERT_TRUE(platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\Domain\\" + m_name + "-0"));
    ASSERT_TRUE(zipOneFile(share / "ptn.zip", m_root.path() / "content", "qzx$pat.B26",
                           "pattern 26"));
    // The spyware pattern's archive would write outside its work folder.
    ASSERT_EQ(testing::runProgram("/usr/bin/python3",
                                  {"-c",
                                   "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                   "z.writestr('ssaptn.da5','s')\nz.writestr('../../evil.so','x')\n",
                                   (share / "spy.zip").string()}).exitCode, 0);
    // The spyware archive is listed with its true digest, so it passes the manifest check and is
    // refused for its entry alone. The stream closes at the end of the statement, before the
    // program reads the file.
    std::ofstream(share / "server.ini")
        << "[COMPONENTS]\nC1=3,4,112600,0,0,ptn.zip," << hexSha(share / "ptn.zip")
        << "\nC2=3,536871936,7,0,0,spy.zip," << hexSha(share / "spy.zip") << "\n";
    // With items=0x300 the run takes both the virus pattern and the spyware pattern, which gives
    // one item that succeeds and one that fails.
    std::ofstream(m_root.path() / "script") << "user=admin\nservers=" << m_name
                                            << "\nitems=0x300\nlog=" << (m_root.path() / "Deployer.log").string() << "\n";
  }
  // Runs before the members are destroyed, so the supervisor has ended while the temporary host
  // root still exists.
  void TearDown() override { (void)platform::shutdownServiceSupervisor(); }

  testing::ProgramRun deployer() {
    testing::RunOptions options;
    // The password is given on standard input, so it stands neither in the script file nor among
    // the program's arguments.
    options.input = "secret\n";
    // Lets Qt start without a display.
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    return testing::runBuildProgram("Deployer", {"--script", (m_root.path() / "script").string()},
                                    options);
  }

  testing::TempHostRoot m_root;
  std::string m_name;
  fs::path m_home;
};

TEST_F(DeployerProgramTest, AScriptedRunPrintsEachServersLineWithTheRefusedArchive) {
  const auto run = deployer();
  // One refused item is enough for exit code 1, although the other item was copied and the run
  // reached its end.
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Deploy complete!"), std::string::npos) << run.out;
  const std::string line = "[" + m_name + "] ExtractDeployFile: " +
                           (m_home / "VglrShare" / "spy.zip").string() +
                           " refused: entry \"../../evil.so\" leaves the folder {ExtractDeployFile}";
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  // The verified pattern still reached this computer's program folder; nothing escaped.
  EXPECT_EQ(testing::fileText(m_home / "qzx$pat.B26"), "pattern 26");
  // Two steps up from Deployer/3/536871936 is the Deployer folder, so the entry would have landed
  // here. The next check covers one level higher.
  EXPECT_FALSE(fs::exists(m_home / "Deployer" / "evil.so"));
  EXPECT_FALSE(fs::exists(m_home / "evil.so"));
  // The log must not contain the password that was fed to the program.
  EXPECT_EQ(testing::fileText(m_root.path() / "Deployer.log").find("secret"), std::string::npos);
}

TEST_F(DeployerProgramTest, TheCleanupTemplatesVersionIsRecordedOnTheTarget) {
  const fs::path share = m_home / "VglrShare";
  ASSERT_TRUE(zipOneFile(share / "rsx.zip", m_root.path() / "template", "rsx.ptn.017", "template"));
  // Replaces the manifest from SetUp, so the cleanup template is its only component and nothing in
  // this run can be refused because of the spyware archive.
  std::ofstream(share / "server.ini")
      << "[COMPONENTS]\nC1=3,2048,1017,0,0,rsx.zip," << hexSha(share / "rsx.zip") << "\n";
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            std::u16string(common::kHomeKeyPath) + u"\\Engine"));
  std::ofstream(m_root.path() / "script") << "user=admin\nservers=" << m_name
                                          << "\nitems=0x800\nlog=" << (m_root.path() / "Deployer.log").string() << "\n";
  const auto run = deployer();
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[" + m_name + "] Success! (Deploy files: rsx.ptn.017)"), std::string::npos) << run.out;
  auto engine = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                            std::u16string(common::kHomeKeyPath) + u"\\Engine");
  ASSERT_TRUE(engine);
  // The recorded number is the manifest's third field, 1017, and not the 017 in the file name. A
  // missing value reads as 0 and fails the check.
  EXPECT_EQ(engine->dwordValue(u"rptversion").valueOr(0), 1017u);
}

TEST_F(DeployerProgramTest, ASecondInstanceEndsAtOnceWithoutAWord) {
  // The mutex is created as owned and stays alive until the test ends, so the program finds the
  // name taken for its whole run.
  auto held = platform::NamedMutex::create("ReplicaSetupMutex", true);
  ASSERT_TRUE(held);
  const auto run = deployer();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  // The missing log shows that the program stops before it opens one, so a second start leaves no
  // trace in the first one's file.
  EXPECT_FALSE(fs::exists(m_root.path() / "Deployer.log"));
  EXPECT_FALSE(fs::exists(m_home / "qzx$pat.B26"));
}

}  // namespace
}  // namespace vg::deployer

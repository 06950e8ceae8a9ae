// The deploy tool against a real scan service: VglrSvc installed on a far host root behind its own
// sshd, run by that host's service manager as the account the tool logs on with. A new virus
// pattern from the information server's shared update folder lands in the program folder the
// service runs from, and the service is stopped and runs again as a new process.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/home_key_path.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "testing/far_host.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "tools/deployer/deploy_engine.h"
#include "tools/deployer/tests/deploy_test_support.h"

// The program logs on through PAM and changes identity; the leak checker's tracer has crashed
// across that in loaded runs (see the remote administration tests).
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace vg::deployer {
namespace {

namespace fs = std::filesystem;
using testing_support::hexSha;
using testing_support::zipFolder;

constexpr char kTarget[] = "SCANSVC";

// The processes whose program is `program` (the far installation's own hard link).
std::set<int> processesOf(const fs::path& program) {
  std::set<int> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && exe == program) found.insert(std::stoi(name));
  }
  return found;
}

class DeployerScanServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    platform::setClock(&m_clock);
    platform::remote::installRemoteConnectors();
    ASSERT_TRUE(m_far.started());
    ASSERT_TRUE(m_far.trust());
    m_account = m_far.server().makeAccount("vgdsv" + std::to_string(::getpid()));

    // The information server's shared update folder: a new virus pattern package (1.124.00) in
    // its archive, listed in the update set's manifest.
    const fs::path home = m_root.path() / "home";
    const fs::path share = home / "VglrShare";
    const fs::path stage = m_root.path() / "stage";
    fs::create_directories(share);
    fs::create_directories(stage / "db");
    for (const auto& entry : fs::directory_iterator(filterdriver::test::testPatterns() / "db" / "virus"))
      fs::copy_file(entry.path(), stage / "db" / entry.path().filename());
    std::ofstream(stage / "db" / "pattern.ver") << "1.124.00\n";
    std::vector<std::string> tarArgs{"--format=ustar", "-cf", (stage / "qzx$pat.B24").string(),
                                     "-C", (stage / "db").string()};
    for (const auto& entry : fs::directory_iterator(stage / "db"))
      tarArgs.push_back(entry.path().filename().string());
    ASSERT_EQ(testing::runProgram("/bin/tar", tarArgs).exitCode, 0);
    ASSERT_TRUE(zipFolder(share / "ptn24.zip", stage, {"qzx$pat.B24"}));
    m_newPattern = stage / "qzx$pat.B24";
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), home.string()));
    std::ofstream(share / "server.ini")
        << "[COMPONENTS]\nC1=3,4,112400,0,0,ptn24.zip," << hexSha(share / "ptn24.zip") << "\n";

    // The far installation as an installation lays it out: the service program in its program
    // folder with the patterns, the build's programs and libraries in lib.
    const fs::path far = m_far.root();
    m_bin = far / "bin";
    fs::create_directories(m_bin);
    fs::create_directories(far / "watched");
    fs::copy_file(testing::buildBinDir() / "VglrSvc", m_bin / "VglrSvc");
    fs::create_symlink(testing::buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    fs::create_symlink(testing::buildBinDir(), far / "lib");
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      fs::copy_file(filterdriver::test::testPatterns() / name, m_bin / name);
    const std::string homeKey = "HKLM\\" + platform::toUtf8(common::kHomeKeyPath);
    ASSERT_EQ(m_far.run("vgreg", {"set", homeKey, "HomeDirectory", "REG_SZ", m_bin.string()}).exitCode, 0);
    ASSERT_EQ(m_far.run("vgreg", {"set",
                                  "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                  "PROCESSOR_ARCHITECTURE", "REG_SZ", "AMD64"}).exitCode, 0);
    // The far host's service manager runs as the account (as its sshd starts it for the tool).
    ASSERT_EQ(testing::runProgram("/bin/chmod", {"-R", "a+rwX", far.string()}).exitCode, 0);
    for (const fs::path& folder : {m_root.path(), m_root.path() / "far"})
      fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    ASSERT_EQ(asAccount(m_bin / "VglrSvc", {"/i"}).exitCode, 0);
    const auto started = asAccount(testing::buildBinDir() / "vgsc", {"start", "VglrSvc"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    ASSERT_TRUE(testing::becomes([&] { return running(); }, std::chrono::minutes(2)))
        << m_far.run("vgsc", {"query", "VglrSvc"}).out;
  }

  void TearDown() override {
    while (platform::remote::disconnectHost(platform::toUtf16(kTarget)) == 0) {
    }
    platform::setClock(nullptr);
  }

  testing::ProgramRun asAccount(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{"-u", m_account, "--", "/usr/bin/env",
                                   "VIGILOR_ROOT=" + m_far.root().string(), program.string()};
    words.insert(words.end(), args.begin(), args.end());
    return testing::runProgram("/usr/sbin/runuser", words);
  }

  bool running() {
    return m_far.run("vgsc", {"query", "VglrSvc"}).out.find("RUNNING") != std::string::npos;
  }

  platform::ScaledClock m_clock{20.0};
  testing::TempHostRoot m_root;
  testing::FarHost m_far{m_root.path(), kTarget};
  DeployLog m_log{m_root.path() / "Deployer.log"};
  std::string m_account;
  fs::path m_bin;
  fs::path m_newPattern;
};

TEST_F(DeployerScanServiceTest, ThePatternLandsWhereTheServiceRunsAndTheServiceRunsAgain) {
  const std::set<int> before = processesOf(m_bin / "VglrSvc");
  ASSERT_FALSE(before.empty()) << "the scan service's process is not seen";

  std::vector<ServerResult> results;
  DeployEngine::Callbacks callbacks;
  callbacks.result = [&](const ServerResult& result) { results.push_back(result); };
  DeployEngine engine(m_log, std::move(callbacks));
  std::atomic<bool> cancel{false};
  EXPECT_EQ(engine.deployNow(kMaskVirusPattern, m_account, testing::kTestAccountPassword,
                             {kTarget}, cancel), 0);

  const std::string log = testing::fileText(m_log.file());
  ASSERT_EQ(results.size(), 1u) << log;
  EXPECT_TRUE(results[0].success) << results[0].text << "\n" << log;
  EXPECT_TRUE(results[0].text.starts_with("Success! (Deploy files: qzx$pat.B24)")) << results[0].text;
  // The 64-bit target's service runs from its program folder: the pattern went there.
  ASSERT_TRUE(fs::exists(m_bin / "qzx$pat.B24")) << log;
  EXPECT_EQ(hexSha(m_bin / "qzx$pat.B24"), hexSha(m_newPattern));
  EXPECT_NE(log.find("DeployFile::SMStopService(VGLRSVC) OK=0"), std::string::npos) << log;
  EXPECT_NE(log.find("DeployFile::SMStartService(VGLRSVC) OK=0"), std::string::npos) << log;

  // The service runs again, in a new process.
  EXPECT_TRUE(running()) << m_far.run("vgsc", {"query", "VglrSvc"}).out;
  const std::set<int> after = processesOf(m_bin / "VglrSvc");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(before.contains(*after.begin())) << "the scan service was not restarted";
}

}  // namespace
}  // namespace vg::deployer

// Remote administration between two host roots of one machine, each as the programs use it: the
// common library and VerProbe loaded by name, the far host behind its own OpenSSH sshd reached
// with an account and a password.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/types.h"
#include "platform/os/process.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

// The leak check at this program's exit crashed once inside the sanitizer's own tracer in a
// loaded CI run, after the test had passed (not reproduced alone; the program logs on through PAM
// and changes its identity, which the tracer has to attach across). Its leak check is off; the
// address and undefined-behaviour checks stay on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace vg {
namespace {

namespace fs = std::filesystem;

using Progress = void (*)(const WCHAR*, BYTE, void*);
using AddConnection = DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
using TestConnection = DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
using CopyAllFiles = DWORD (*)(const WCHAR*, const WCHAR*, BOOL, DWORD, BYTE, BYTE, WORD, Progress,
                               void*);
using RemoteKey = DWORD (*)(const char*, const WCHAR*, const WCHAR*, char*, BOOL);
using SetAccount = DWORD (*)(WCHAR*, WCHAR*);
using Probe = LONG (*)(const char*, int*, int*);

constexpr char kKey[] = "00112233445566778899AABBCCDDEEFF";

template <typename Function>
Function common(const char* name) {
  return testing::libraryExport<Function>("GdCommon", name);
}

void collect(const WCHAR* text, BYTE percent, void* context) {
  static_cast<std::vector<std::pair<std::string, int>>*>(context)->emplace_back(
      platform::toUtf8(text), percent);
}

class RemoteAdministrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    ASSERT_TRUE(m_far.started());
    m_account = m_far.server().makeAccount("vgadm" + std::to_string(::getpid()));
    m_user = platform::toUtf16(m_account);
    m_password = platform::toUtf16(testing::kTestAccountPassword);
    // The far host's scan service key; the far end runs as the account and reaches its store.
    char enciphered[common::kBareCryptTextSize] = {};
    ASSERT_TRUE(common::EncryptStringA(kKey, enciphered));
    ASSERT_EQ(onFarHost("vgreg",
                        {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService",
                         "NS_GUID", "REG_SZ", enciphered})
                  .exitCode,
              0);
    ASSERT_EQ(testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_farRoot.string()}).exitCode, 0);
  }

  // This host's supervisor, started by the locked-file test.
  void TearDown() override { (void)platform::shutdownServiceSupervisor(); }

  testing::ProgramRun onFarHost(const std::string& program, const std::vector<std::string>& args) {
    return m_far.run(program, args);
  }

  testing::TempHostRoot m_root;
  testing::FarHost m_far{m_root.path(), "scanhost"};
  fs::path m_farRoot = m_far.root();
  std::string m_account;
  std::u16string m_user;
  std::u16string m_password;
};

TEST_F(RemoteAdministrationTest, TestCopyReadAndProbeAnotherHost) {
  const auto connect = common<AddConnection>("DUDU_NetAddConnection2");
  const auto test = common<TestConnection>("DUDU_NetTestConnection");
  const auto copy = common<CopyAllFiles>("DUDU_CopyAllFiles");
  const auto remoteKey = common<RemoteKey>("DUDU_GetRemoteNSKey");
  const auto setAccount = common<SetAccount>("DUDU_SetSvcImpersonateUser");
  const auto probe = testing::libraryExport<Probe>("VerProbe", "VerProbe");
  ASSERT_TRUE(connect && test && copy && remoteKey && setAccount && probe);

  // An unknown host key: nothing past the key exchange.
  EXPECT_EQ(connect(u"scanhost", u"\\\\scanhost\\IPC$", m_user.c_str(), m_password.c_str()),
            err::kAccessDenied);
  ASSERT_TRUE(m_far.trust());
  EXPECT_EQ(connect(u"scanhost", u"\\\\scanhost\\IPC$", m_user.c_str(), u"wrong password"),
            err::kLogonFailure);

  const std::u16string install = platform::toUtf16((m_farRoot / "install").string());
  EXPECT_EQ(test(u"scanhost", install.c_str(), m_user.c_str(), m_password.c_str()), 0u);
  EXPECT_TRUE(fs::is_directory(m_farRoot / "install"));

  // A folder copied with progress lines into the far host's folder.
  const fs::path set = m_root.path() / "set";
  fs::create_directories(set / "sub");
  for (const char* name : {"a.dll", "b.dll", "sub/c.dat"}) {
    std::ofstream(set / name) << std::string(2000, name[0]);
  }
  ASSERT_EQ(connect(u"scanhost", u"\\\\scanhost\\C$", m_user.c_str(), m_password.c_str()), 0u);
  const std::u16string target =
      u"\\\\scanhost\\C$" + platform::toUtf16((m_farRoot / "install").string());
  std::vector<std::pair<std::string, int>> lines;
  ASSERT_EQ(copy(platform::toUtf16(set.string()).c_str(), target.c_str(), 1, 6000, 10, 90, 1033,
                 collect, &lines),
            0u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, 10);
  for (const auto& [text, percent] : lines) {
    EXPECT_TRUE(text.starts_with("Copy \"")) << text;
    EXPECT_LE(percent, 90);
  }
  EXPECT_EQ(fs::file_size(m_farRoot / "install" / "sub" / "c.dat"), 2000u);

  // The far scan server's key, read with the service account impersonated.
  std::u16string account = m_user;
  std::u16string secret = m_password;
  account.resize(260);
  secret.resize(260);
  ASSERT_EQ(setAccount(account.data(), secret.data()), 0u);
  char key[128] = {};
  ASSERT_EQ(remoteKey("scanhost", m_user.c_str(), m_password.c_str(), key, 1), 0u);
  EXPECT_STREQ(key, kKey);

  int major = 0;
  int minor = 0;
  ASSERT_EQ(probe("scanhost", &major, &minor), 0);
  EXPECT_EQ(major, 6);
  EXPECT_EQ(minor, 1);
}

TEST_F(RemoteAdministrationTest, LockedTargetIsReplacedWhenTheHostStarts) {
  const auto copy = common<CopyAllFiles>("DUDU_CopyAllFiles");
  ASSERT_TRUE(copy);
  const fs::path source = m_root.path() / "update";
  const fs::path target = m_root.path() / "program";
  fs::create_directories(source);
  fs::create_directories(target);
  std::ofstream(source / "engine.dll") << "new engine";
  std::ofstream(target / "engine.dll") << "old engine";
  auto holder = platform::Process::start("/usr/bin/tail",
                                         {"-f", "-n", "0", (target / "engine.dll").string()});
  ASSERT_TRUE(holder);
  // The holder has the file open once the process list says so (a minute as hang guard: a
  // loaded machine may take a while to start it).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (platform::processesUsingFile(target / "engine.dll").empty() &&
         std::chrono::steady_clock::now() < limit) {
    ::usleep(1000);
  }
  ASSERT_FALSE(platform::processesUsingFile(target / "engine.dll").empty());
  ASSERT_EQ(copy(platform::toUtf16(source.string()).c_str(),
                 platform::toUtf16(target.string()).c_str(), 0, 0, 0, 0, 0, nullptr, nullptr),
            0u);
  EXPECT_TRUE(fs::exists(target / "engine.XXX"));
  (void)holder->terminate(1);
  (void)holder->wait(10000);
  // The host's next start: its service supervisor carries out the held-over operations.
  auto manager = platform::ServiceManager::open();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->enumerate());
  std::ifstream replaced(target / "engine.dll");
  std::string text;
  std::getline(replaced, text);
  EXPECT_EQ(text, "new engine");
  EXPECT_FALSE(fs::exists(target / "engine.XXX"));
}

}  // namespace
}  // namespace vg

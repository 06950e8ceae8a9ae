// Remote administration between two host roots of one machine, each as the programs use it: the
// common library and VerProbe loaded by name, the far host behind its own OpenSSH sshd reached
// with an account and a password.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "platform/core/clock.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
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
using RemoteSetup = DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                              const WCHAR*, DWORD, Progress, void*, char*);
using RemoteSetupAgent = DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                                   const WCHAR*, DWORD, Progress, void*);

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
    openFarRoot();
  }

  // The far end acts as the account: what this test wrote there as root stays open to it.
  void openFarRoot() {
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

// The scan service installed from this host root onto the far one: the far service manager runs
// the test's scan service program, copied from the source folder with the patterns.
class RemoteInstallationTest : public RemoteAdministrationTest {
 protected:
  void SetUp() override {
    RemoteAdministrationTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(m_far.trust());
    // The waits of the install (25 s pause, 5 s polls) pass a thousand times faster.
    platform::setClock(&m_clock);
    // The program, the libraries it loads from its own folder, its settings, and the list of
    // what an install copies (the pattern files are added to it).
    makeProgramFolder(m_source, "VglrSvc");
    const char* const listed[] = {"VglrSvc", "libvg_service_manager.so", "libvg_registry.so",
                                  "libvg_platform.so", "mode", "key"};
    std::ofstream list(m_source / "VG5NSLst.ini");
    list << "[Normal Server]\nFileCount=" << std::size(listed) << "\n";
    for (std::size_t i = 0; i < std::size(listed); ++i) list << "File" << i << "=" << listed[i] << "\n";
    list.close();
    std::ofstream(m_source / "qzx$pat.123") << std::string(4000, 'p');
    std::ofstream(m_source / "unlisted.txt") << "stays here";
    setMode("normal");
  }

  // The test's service program under `program` with the libraries it loads from its own folder.
  static void makeProgramFolder(const fs::path& folder, const char* program) {
    fs::create_directories(folder);
    fs::copy_file(testing::buildBinDir() / "vg_far_scan_service", folder / program);
    for (const char* library : {"libvg_service_manager.so", "libvg_registry.so", "libvg_platform.so"})
      fs::copy_file(testing::buildBinDir() / library, folder / library);
    std::ofstream(folder / "key") << kFarKeyText;
    std::ofstream(folder / "mode") << "normal";
  }
  void TearDown() override {
    platform::setClock(nullptr);
    RemoteAdministrationTest::TearDown();
  }

  void setMode(const std::string& mode) { std::ofstream(m_source / "mode") << mode; }

  DWORD installInformationServer(const fs::path& source, const fs::path& target) {
    const auto setup = common<RemoteSetupAgent>("DUDU_RemoteSetupVglrAgent");
    if (setup == nullptr) return err::kProcNotFound;
    m_lines.clear();
    return setup(platform::toUtf16(source.string()).c_str(), u"scanhost",
                 platform::toUtf16(target.string()).c_str(), m_user.c_str(), m_password.c_str(),
                 1033, collect, &m_lines);
  }

  // The far folder the service program goes to: "x64" below the target on a 64-bit source.
  fs::path programFolder() const {
    auto key = platform::RegistryKey::open(
        platform::RootKey::LocalMachine,
        u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment");
    const bool wide = key && key->stringValue(u"PROCESSOR_ARCHITECTURE").valueOr(u"") == u"AMD64";
    return wide ? m_target / "x64" : m_target;
  }

  DWORD install(const std::u16string& server = u"scanhost", const std::u16string* password = nullptr) {
    const auto setup = common<RemoteSetup>("DUDU_RemoteSetupVglrSvc");
    if (setup == nullptr) return err::kProcNotFound;
    m_lines.clear();
    std::fill(std::begin(m_key), std::end(m_key), '\0');
    return setup(platform::toUtf16(m_source.string()).c_str(), server.c_str(),
                 platform::toUtf16(m_target.string()).c_str(), m_user.c_str(),
                 (password ? *password : m_password).c_str(), 1033, collect, &m_lines, m_key);
  }

  bool saw(const std::string& prefix, int percent) const {
    for (const auto& [text, at] : m_lines)
      if (text.starts_with(prefix) && at == percent) return true;
    return false;
  }
  std::size_t copies() const {
    return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [](const auto& line) {
      return line.first.starts_with("Copy \"");
    }));
  }
  std::string farQuery() { return onFarHost("vgsc", {"query", "VglrSvc"}).out; }

  static constexpr char kFarKeyText[] = "!CRYPT!FARKEY0123";
  platform::ScaledClock m_clock{1000};
  fs::path m_source = m_root.path() / "source";
  fs::path m_target = m_farRoot / "install";
  std::vector<std::pair<std::string, int>> m_lines;
  char m_key[128] = {};
};

TEST_F(RemoteInstallationTest, InstallsStartsAndReturnsTheKeyThenFindsItInstalled) {
  ASSERT_EQ(install(), 0u);
  EXPECT_STREQ(m_key, kFarKeyText);
  EXPECT_NE(farQuery().find("RUNNING"), std::string::npos) << farQuery();
  EXPECT_NE(onFarHost("vgsc", {"getdisplayname", "VglrSvc"}).out.find("Norvale Vigilor"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(programFolder() / "VglrSvc"));
  EXPECT_TRUE(fs::is_regular_file(programFolder() / "qzx$pat.123"));
  EXPECT_FALSE(fs::exists(programFolder() / "unlisted.txt"));
  // The progress of every step, in order of the steps.
  EXPECT_TRUE(saw("Logon to scanhost", 1));
  EXPECT_TRUE(saw("Check remote environment", 20));
  EXPECT_TRUE(saw("Check remote environment", 24));
  EXPECT_GE(copies(), 2u);
  EXPECT_TRUE(saw("Setup remote environment", 76));
  EXPECT_TRUE(saw("Start remote service", 77));
  EXPECT_TRUE(saw("Start remote service", 90));
  EXPECT_TRUE(saw("Remote install completion", 100));
  int last = 0;
  for (const auto& [text, percent] : m_lines) {
    EXPECT_GE(percent, last) << text;
    last = percent;
  }

  // The far store: the product's values, the parent of "x64" as the home folder, the account.
  const std::string home = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
  EXPECT_NE(onFarHost("vgreg", {"query", home}).out.find("5.80"), std::string::npos);
  const auto uninstall = onFarHost(
      "vgreg", {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vigilor for NT"});
  EXPECT_NE(uninstall.out.find((m_target / "VgUninst.exe").string()), std::string::npos)
      << uninstall.out;
  EXPECT_EQ(uninstall.out.find("x64"), std::string::npos);
  EXPECT_EQ(onFarHost("vgreg", {"query", home + "\\ShareVG"}).exitCode, 0);
  // The password is stored enciphered: no file of the far host holds it in the clear.
  const std::string clear = testing::kTestAccountPassword;
  std::u16string wide = platform::toUtf16(clear);
  const std::string clearWide(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  for (const auto& entry : fs::recursive_directory_iterator(
           m_farRoot, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content.find(clear), std::string::npos) << entry.path();
    EXPECT_EQ(content.find(clearWide), std::string::npos) << entry.path();
  }

  // Installed already: started, 1073, nothing copied again.
  openFarRoot();
  EXPECT_EQ(install(), err::kServiceExists);
  EXPECT_EQ(copies(), 0u);
  EXPECT_NE(farQuery().find("RUNNING"), std::string::npos);
}

TEST_F(RemoteInstallationTest, RefusedOrInstalledTargetsGetNothing) {
  const std::u16string wrong = u"not the password";
  struct Case {
    const char* name;
    std::vector<std::string> farSetting;  // a program and its arguments on the far host first
    std::vector<std::string> undo;        // and after
    std::u16string server;
    bool wrongPassword;
    DWORD result;
  };
  const std::string version = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string environment =
      "HKLM\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment";
  const Case cases[] = {
      {"unreachable host", {}, {}, u"nohost", false, err::kBadNetPath},
      {"wrong password", {}, {}, u"scanhost", true, err::kLogonFailure},
      {"Windows XP", {"vgreg", "set", version, "CurrentVersion", "REG_SZ", "5.1"},
       {"vgreg", "set", version, "CurrentVersion", "REG_SZ", "6.1"}, u"scanhost", false, 120},
      {"pre-filter awaiting a restart", {"vgsc", "create", "NVPreFlt", "binPath=", "/bin/true"},
       {"vgsc", "delete", "NVPreFlt"}, u"scanhost", false, 0x20120304},
      {"older scan service", {"vgsc", "create", "Vigilor Server", "binPath=", "/bin/true"},
       {"vgsc", "delete", "Vigilor Server"}, u"scanhost", false, err::kServiceExists},
      {"other architecture",
       {"vgreg", "set", environment, "PROCESSOR_ARCHITECTURE", "REG_SZ", "ARM64"}, {}, u"scanhost",
       false, 120},
  };
  const auto onFar = [&](const std::vector<std::string>& command) {
    ASSERT_EQ(onFarHost(command[0], {command.begin() + 1, command.end()}).exitCode, 0);
    // A service manager started for the test's root-run command leaves, so that the far end's
    // account starts its own.
    m_far.stopServiceSupervisor();
    openFarRoot();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The far host's facts are written where missing: the test's values stay.
    if (!c.farSetting.empty()) onFar(c.farSetting);
    EXPECT_EQ(install(c.server, c.wrongPassword ? &wrong : nullptr), c.result);
    EXPECT_FALSE(fs::exists(m_target));
    EXPECT_EQ(copies(), 0u);
    if (!c.undo.empty()) onFar(c.undo);
  }
  // The other architecture was written to this host's event log.
  const auto events = platform::readEvents();
  ASSERT_TRUE(events);
  ASSERT_FALSE(events->empty());
  EXPECT_EQ(events->back().eventId, 0x4004C35Du);
  EXPECT_EQ(events->back().category, 4);
  EXPECT_EQ(events->back().strings, (std::vector<std::u16string>{u""}));
}

TEST_F(RemoteInstallationTest, ResultsOfTheFarServiceStart) {
  struct Case {
    const char* mode;
    bool dependencyThere;
    DWORD result;
  };
  const Case cases[] = {
      {"crash", false, 1067},
      {"pending", false, 1070},
      {"fail 42", false, 42},
      {"dependency", false, err::kServiceDependencyFail},
      {"dependency", true, 3010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setMode(c.mode);
    if (c.dependencyThere) {
      ASSERT_EQ(onFarHost("vgsc", {"create", "VOROR", "binPath=", "/bin/true"}).exitCode, 0);
      openFarRoot();
    }
    EXPECT_EQ(install(), c.result);
    EXPECT_STREQ(m_key, "");
    // A service that could not be started is deleted again; one that started is kept.
    const bool kept = onFarHost("vgsc", {"query", "VglrSvc"}).exitCode == 0;
    EXPECT_EQ(kept, c.result != 1067);
    EXPECT_EQ(saw("Start remote service", 79), c.result == 1067);
    (void)onFarHost("vgsc", {"stop", "VglrSvc"});
    (void)onFarHost("vgsc", {"delete", "VglrSvc"});
  }
}

TEST_F(RemoteInstallationTest, InformationServerJoinsTheScanServiceFolderWithItsAgent) {
  ASSERT_EQ(install(), 0u);
  openFarRoot();
  // The information server's files, its agent's settings and a share folder with a sub-folder.
  const fs::path hub = m_root.path() / "hub";
  makeProgramFolder(hub, "InfoHub");
  std::ofstream(hub / "Entity.cfg") << "old agent settings";
  fs::create_directories(hub / "OVAgent");
  std::ofstream(hub / "OVAgent" / "Agent.ini") << "[RegisterInfo]\nRegister=1\n";
  fs::create_directories(hub / "VglrShare" / "Pattern");
  std::ofstream(hub / "VglrShare" / "Pattern" / "a.ptn") << std::string(3000, 'a');

  // The scan service of the same version is there: its folder (without "x64") is taken.
  ASSERT_EQ(installInformationServer(hub, m_farRoot / "elsewhere"), 0u);
  EXPECT_FALSE(fs::exists(m_farRoot / "elsewhere"));
  EXPECT_TRUE(fs::is_regular_file(m_target / "InfoHub"));
  EXPECT_FALSE(fs::exists(m_target / "Entity.cfg"));
  EXPECT_EQ(fs::file_size(m_target / "VglrShare" / "Pattern" / "a.ptn"), 3000u);
  // Written on the target, not on this host.
  EXPECT_EQ(platform::ini::readString(m_target / "OVAgent" / "Product.ini", "Product_Info",
                                      "UpdateInfo", ""),
            "1");
  EXPECT_FALSE(fs::exists(hub / "OVAgent" / "Product.ini"));
  EXPECT_TRUE(saw("Start remote service", 90));
  EXPECT_TRUE(saw("Remote install completion", 98));
  EXPECT_TRUE(saw("Remote install completion", 100));

  EXPECT_NE(onFarHost("vgsc", {"query", "InfoHub"}).out.find("RUNNING"), std::string::npos);
  EXPECT_NE(onFarHost("vgsc", {"qc", "InfoHub"}).out.find("AUTO_START"), std::string::npos);
  const auto agent = onFarHost("vgsc", {"qc", "VigilorOVAgent"}).out;
  EXPECT_NE(agent.find("DEMAND_START"), std::string::npos) << agent;
  EXPECT_NE(agent.find((m_target / "OVAgent" / "OVAgent").string()), std::string::npos) << agent;
  std::string unc = "\\\\scanhost\\C$" + m_target.string();
  std::replace(unc.begin(), unc.end(), '/', '\\');
  const auto home =
      onFarHost("vgreg", {"query", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"}).out;
  EXPECT_NE(home.find(unc), std::string::npos) << home;

  // Installed already: started, 1073.
  openFarRoot();
  EXPECT_EQ(installInformationServer(hub, m_target), err::kServiceExists);
}

TEST_F(RemoteInstallationTest, AFailedAgentFolderCopyIsTheInstallsResult) {
  const fs::path hub = m_root.path() / "hub";
  makeProgramFolder(hub, "InfoHub");
  fs::create_directories(hub / "SMS");
  std::ofstream(hub / "SMS" / "sms.cfg") << "settings";
  // A file where the far folder "SMS" belongs: that copy fails, the install goes on.
  fs::create_directories(m_target);
  std::ofstream(m_target / "SMS") << "in the way";
  openFarRoot();
  const DWORD result = installInformationServer(hub, m_target);
  EXPECT_EQ(result, err::kPathNotFound);
  EXPECT_TRUE(fs::is_regular_file(m_target / "InfoHub"));
  EXPECT_NE(onFarHost("vgsc", {"query", "InfoHub"}).out.find("RUNNING"), std::string::npos);
  EXPECT_EQ(onFarHost("vgsc", {"query", "VigilorOVAgent"}).exitCode, 0);
}

TEST_F(RemoteInstallationTest, ScanServiceJoinsTheInformationServersFolder) {
  const fs::path hub = m_farRoot / "hub";
  const std::string binary = "\"" + (hub / "InfoHub").string() + "\"";
  ASSERT_EQ(onFarHost("vgsc", {"create", "InfoHub", "binPath=", binary}).exitCode, 0);
  m_far.stopServiceSupervisor();
  openFarRoot();
  ASSERT_EQ(install(), 0u);
  EXPECT_FALSE(fs::exists(m_target));
  const fs::path program = programFolder() == m_target ? hub : hub / "x64";
  EXPECT_TRUE(fs::is_regular_file(program / "VglrSvc"));
  EXPECT_STREQ(m_key, kFarKeyText);
}

TEST_F(RemoteInstallationTest, AnInterruptedInstallIsResumedNotRepeated) {
  // The far service ends before it has installed itself: its temporary name stays.
  setMode("quit");
  EXPECT_NE(install(), 0u);
  EXPECT_NE(onFarHost("vgsc", {"getdisplayname", "VglrSvc"}).out.find("Remote Install"),
            std::string::npos);
  std::ofstream(programFolder() / "mode") << "normal";
  ASSERT_EQ(install(), 0u);
  EXPECT_EQ(copies(), 0u);
  EXPECT_FALSE(saw("Setup remote environment", 76));
  EXPECT_TRUE(saw("Remote install completion", 100));
  EXPECT_STREQ(m_key, kFarKeyText);
  EXPECT_NE(farQuery().find("RUNNING"), std::string::npos);
  const auto all = onFarHost("vgsc", {"query"}).out;
  std::size_t found = 0;
  for (auto at = all.find("SERVICE_NAME: VglrSvc"); at != std::string::npos;
       at = all.find("SERVICE_NAME: VglrSvc", at + 1))
    ++found;
  EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace vg

// The administration group against the real server library, the common library and the engine
// stand-in: the stop check, task synchronisation, the settings bundle, updates through a recording
// updater, remote installation onto a second host root behind its own sshd, the bounded request
// fields and the traces that must not show secrets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "common/update_command_line.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/trace.h"
#include "platform/core/trace_config.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "rpc/agent_link_identity.h"
#include "rpc/all_config.h"
#include "rpc/event_back_records.h"
#include "rpc/server/dispatchers.h"
#include "rpc/server/information_server_link.h"
#include "rpc/tests/engine_double_loader.h"
#include "rpc/tests/fake_information_server.h"
#include "rpc/tests/scan_server_fixture.h"
#include "testing/far_host.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"
#include "testing/poll.h"

namespace vg::rpc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EngineDouble;

constexpr char kIsKey[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

// A program copied out of the build folder finds the build's platform library beside it.
void linkPlatformLibrary(const fs::path& folder) {
  fs::create_symlink(vg::testing::buildBinDir() / "libvg_platform.so", folder / "libvg_platform.so");
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AdministrationGroupTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    fs::create_directories(home());
    ScanServerFixture::SetUp();
  }
  fs::path home() const { return m_root.path() / "home"; }

  // A task-synchronisation list of names.
  std::vector<BYTE> taskList(const std::vector<std::u16string>& names, std::size_t room) {
    std::vector<BYTE> list(4 + 96 * room);
    putValue<DWORD>(list, 0, static_cast<DWORD>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) putWide(list, 4 + 96 * i, names[i]);
    return list;
  }

  // Sends a request with a local account (made for it, then deleted) stored as the service
  // account; 0xFFFFFFFF when the account could not be stored.
  DWORD ioAsServiceAccount(DWORD code, std::vector<BYTE>& buffer, const std::string& stem) {
    std::vector<std::string> made;
    const std::string name = vg::testing::makeLocalAccount(made, stem + std::to_string(::getpid()));
    std::u16string account = platform::toUtf16(name);
    std::u16string secret = platform::toUtf16(vg::testing::kTestAccountPassword);
    account.resize(260);
    secret.resize(260);
    const DWORD stored = DUDU_SetSvcImpersonateUser(account.data(), secret.data());
    const DWORD result = stored == 0 ? io(code, buffer) : 0xFFFFFFFF;
    vg::testing::deleteLocalAccount(name);
    return result;
  }

  EngineDouble m_engine;
};

TEST_F(AdministrationGroupTest, AStoppingLibraryAnswers1818WithoutTouchingTheBuffers) {
  auto stop = libraryStopEvent();
  ASSERT_TRUE(stop);
  stop->set();
  std::vector<BYTE> in(668, 0x5A);
  std::vector<BYTE> out(668, 0xA5);
  EXPECT_EQ(GdRpcOtherDispatch(0xA0006, in.data(), 668, out.data(), 668), err::kRpcCallCancelled);
  EXPECT_EQ(GdRpcOtherDispatch(0xA0006, nullptr, 5, nullptr, 5), err::kRpcCallCancelled);
  EXPECT_EQ(out, std::vector<BYTE>(668, 0xA5));
  EXPECT_EQ(in, std::vector<BYTE>(668, 0x5A));
  stop->reset();
  std::vector<BYTE> other(16);
  EXPECT_EQ(io(0xA0001, other), err::kRpcCannotSupport);
}

TEST_F(AdministrationGroupTest, TaskSyncDeletesUnknownTasksAndLeavesTheMissingNames) {
  m_engine->tasks = {u"b", u"D"};
  auto list = taskList({u"A", u"B", u"C"}, 3);
  ASSERT_EQ(io(0xA0012, list), 0u);
  EXPECT_EQ(valueAt<DWORD>(list, 0), 2u);
  EXPECT_EQ(wideAt(list, 4), u"A");
  EXPECT_EQ(wideAt(list, 4 + 96), u"C");
  EXPECT_EQ(wideAt(list, 4 + 192), u"");
  EXPECT_EQ(m_engine->tasks, std::vector<std::u16string>{u"b"});

  // Lists it cannot hold or that claim too much are refused; no local tasks is nothing to do.
  auto tooMany = taskList({}, 1);
  putValue<DWORD>(tooMany, 0, 10001);
  EXPECT_EQ(io(0xA0012, tooMany), 0xFFFFFFFFu);
  auto longer = taskList({u"A", u"B"}, 2);
  longer.resize(4 + 96 + 10);
  EXPECT_EQ(io(0xA0012, longer), 0xFFFFFFFFu);
  EXPECT_EQ(m_engine->tasks, std::vector<std::u16string>{u"b"});
  m_engine->tasks.clear();
  auto any = taskList({u"A"}, 1);
  EXPECT_EQ(io(0xA0012, any), 0u);
  EXPECT_EQ(valueAt<DWORD>(any, 0), 1u);
}

TEST_F(AdministrationGroupTest, TheSettingsBundleIsReadAndWrittenInItsOrder) {
  std::vector<BYTE> bundle(allConfigExLength(2));
  // Category mask 0: no message text is read.
  ASSERT_EQ(io(RPCFN_ENG_GetAllConfigFromOldEx, bundle), 0u);
  EXPECT_EQ(m_engine->count("ENG_GetNotifyMessageConfig"), 0u);
  EXPECT_EQ(m_engine->count("ENG_GetExceptionVirusPatternList"), 0u);

  // Written whole, then read back into a clean bundle.
  std::fill(bundle.begin(), bundle.end(), 0);
  for (std::size_t i = 0; i < 1708; ++i) bundle[1024 + i] = static_cast<BYTE>(i * 7);
  putValue<DWORD>(bundle, 44340, 0x21);  // bits 1 and 32
  putWide(bundle, 0, u"bit 32 text");
  putWide(bundle, 44344, u"bit 1 text");
  putWide(bundle, 44344 + 1024, u"bit 2 text, not in the mask");
  putValue<DWORD>(bundle, 49496, 1);
  putWide(bundle, 49500, u".EXE.DLL");
  putValue<DWORD>(bundle, 50016, 2);
  std::memcpy(bundle.data() + 50020, "Test.A", 6);
  std::memcpy(bundle.data() + 50048, "Test.B", 6);
  ASSERT_EQ(io(RPCFN_ENG_SetAllConfigToNewEx, bundle), 0u);
  EXPECT_EQ(m_engine->notifyCategory, 0x21u);
  EXPECT_EQ(m_engine->notifyMessages[1], u"bit 1 text");
  EXPECT_EQ(m_engine->notifyMessages[32], u"bit 32 text");
  EXPECT_EQ(m_engine->notifyMessages.count(2), 0u);
  EXPECT_EQ(m_engine->denyExtensions, u".EXE.DLL");
  EXPECT_EQ(m_engine->disabledSignatures.size(), 56u);
  const std::vector<std::string> order{"ENG_SetAllNotifyConfig", "ENG_SetNotifyCategory",
                                       "ENG_SetRealTimeScanConfigInfo",
                                       "ENG_SetManualScanConfigInfo"};
  {
    std::lock_guard lock(m_engine->mutex);
    std::vector<std::string> first(m_engine->calls.end() - 9, m_engine->calls.end() - 5);
    EXPECT_EQ(first, order);
  }

  std::vector<BYTE> read(allConfigExLength(2));
  putValue<DWORD>(read, 50016, 2);
  ASSERT_EQ(io(RPCFN_ENG_GetAllConfigFromOldEx, read), 0u);
  EXPECT_TRUE(std::equal(read.begin() + 1024, read.begin() + 1024 + 1708, bundle.begin() + 1024));
  EXPECT_EQ(wideAt(read, 0), u"bit 32 text");
  EXPECT_EQ(wideAt(read, 44344), u"bit 1 text");
  EXPECT_EQ(wideAt(read, 49500), u".EXE.DLL");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read.data() + 50048)), "Test.B");
  // The older pair leaves the message of bit 32 alone.
  std::vector<BYTE> older(allConfigExLength(1));
  ASSERT_EQ(io(RPCFN_ENG_GetAllConfigFromOld, older), 0u);
  EXPECT_EQ(wideAt(older, 0), u"");

  // A failing settings read ends the request with its error.
  m_engine->failName = "ENG_GetManualScanConfigInfo";
  m_engine->failWith = 31;
  EXPECT_EQ(io(RPCFN_ENG_GetAllConfigFromOldEx, read), 31u);
  // A signature count beyond what a request may hold is refused.
  putValue<DWORD>(read, 50016, 0x10000000);
  EXPECT_EQ(io(RPCFN_ENG_GetAllConfigFromOldEx, read), err::kInvalidParameter);
}

// The updater of the home folder is a recording stand-in.
class UpdateRequestTest : public AdministrationGroupTest {
 protected:
  void SetUp() override {
    AdministrationGroupTest::SetUp();
    const fs::path bin = vg::testing::buildBinDir();
    for (const auto& file : common::kUpdateCopySet) {
      const std::string name = common::workFolderFileName(file);
      if (name != "GdUpdate" && fs::exists(bin / name)) fs::create_symlink(bin / name, home() / name);
    }
    fs::copy_file(bin / "vg_fake_updater", home() / "GdUpdate");
  }
  std::vector<BYTE> request(std::u16string_view address, DWORD caller) {
    std::vector<BYTE> update(40);
    putValue<WORD>(update, 0, 3);
    putWide(update, 2, address);
    putValue<DWORD>(update, 36, caller);
    update.resize(40);
    return update;
  }
};

TEST_F(UpdateRequestTest, TheConsolesAddressAndTheCallerValueReachTheUpdater) {
  auto update = request(u"192.0.2.44", 5009);
  ASSERT_EQ(io(0xA0008, update), 0u);
  const std::string recorded = fileText(home() / "fake-program.log");
  EXPECT_NE(recorded.find("Update|1234500|"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("|" + home().string() + "|192.0.2.44|5009|"), std::string::npos)
      << recorded;
  EXPECT_EQ(m_engine->count("ENG_NotifyFilerOfUpdate"), 1u);

  auto rollback = request(u"192.0.2.45", 77);
  ASSERT_EQ(io(0xA0009, rollback), 0u);
  EXPECT_NE(fileText(home() / "fake-program.log").find("Rollback|" + home().string() + "|192.0.2.45|77"),
            std::string::npos);
  EXPECT_EQ(m_engine->count("ENG_NotifyFilerOfUpdate"), 2u);

  // A refused launch leaves the filers alone: a "|" is not a text the updater takes.
  auto refused = request(u"a|b", 1);
  EXPECT_EQ(io(0xA0008, refused), err::kInvalidParameter);
  EXPECT_EQ(m_engine->count("ENG_NotifyFilerOfUpdate"), 2u);
}

TEST_F(AdministrationGroupTest, RemoteInstallationReportsItsProgressToTheConsoleThatAsked) {
  installAgentLinkIdentity();
  ASSERT_EQ(DUDU_SetAgentName(u"ISONE"), 0u);
  ASSERT_EQ(DUDU_SetAgentAddress(u"127.0.0.1"), 0u);
  ASSERT_EQ(DUDU_SetAgentGUID(kIsKey), 0u);
  testing_support::FakeInformationServer is(kIsKey);
  // The server's link would exchange its key with this information server whenever its next
  // membership test comes; refused, the key stays the one this client packs its requests with.
  is.answer(RPCFN_EVENTBACK_ExchangeServerGuid, err::kAccessDenied);
  std::vector<BYTE> install(660);
  // A host no [RemoteHosts] entry names: the installer gets as far as its log-on.
  putWide(install, 0, u"NEWSERVER");
  putWide(install, 162, u"DOMAIN\\admin");
  WCHAR crypt[common::kWideCryptTextSize] = {};
  ASSERT_GT(common::EncryptStringW(u"Secret#1", crypt), 0);
  putWide(install, 236, crypt);
  putValue<DWORD>(install, 492, 1041);
  putWide(install, 496, u"192.0.2.7");
  putValue<DWORD>(install, 528, 5010);

  // The installer runs under the service account: without one the request fails with the
  // account's error and reports nothing.
  EXPECT_NE(io(0xA0015, install), 0u);
  EXPECT_TRUE(is.last(RPCFN_EVENTBACK_RemoteSetupStatus).empty());
  const DWORD installedResult = ioAsServiceAccount(0xA0015, install, "vgrsetup");
  EXPECT_EQ(installedResult, err::kBadNetPath);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(install.data() + 532)), "");
  ASSERT_TRUE(is.waitFor(RPCFN_EVENTBACK_RemoteSetupStatus, 1));
  const auto report = is.last(RPCFN_EVENTBACK_RemoteSetupStatus);
  ASSERT_EQ(report.size(), 688u);
  EXPECT_EQ(wideAt(report, 0), u"Logon to NEWSERVER...");
  EXPECT_EQ(report[648], 1);
  EXPECT_EQ(wideAt(report, 650), u"192.0.2.7");
  EXPECT_EQ(valueAt<DWORD>(report, 684), 5010u);
}

// This server's home folder as the source of installs onto a second host root behind its own
// sshd: the test's scan service program, the libraries it loads from its own folder, its
// settings and a pattern file.
class RemoteInstallationGroupTest : public AdministrationGroupTest {
 protected:
  void SetUp() override {
    AdministrationGroupTest::SetUp();
    if (HasFatalFailure()) return;
    installAgentLinkIdentity();
    ASSERT_EQ(DUDU_SetAgentName(u"ISONE"), 0u);
    ASSERT_EQ(DUDU_SetAgentAddress(u"127.0.0.1"), 0u);
    ASSERT_EQ(DUDU_SetAgentGUID(kIsKey), 0u);
    // The server's link would exchange its key with this information server whenever its next
    // membership test comes; refused, the key stays the one this client packs its requests with.
    m_is.answer(RPCFN_EVENTBACK_ExchangeServerGuid, err::kAccessDenied);
    ASSERT_TRUE(m_far.started());
    ASSERT_TRUE(m_far.trust());
    m_farAccount = m_far.server().makeAccount("vgfar" + std::to_string(::getpid()));
    for (const char* library :
         {"libvg_service_manager.so", "libvg_registry.so", "libvg_platform.so"}) {
      fs::copy_file(vg::testing::buildBinDir() / library, home() / library,
                    fs::copy_options::overwrite_existing);
    }
    fs::copy_file(vg::testing::buildBinDir() / "vg_far_scan_service", home() / "VglrSvc");
    std::ofstream(home() / "key") << "!CRYPT!FARSCAN";
    std::ofstream(home() / "mode") << "normal";
    std::ofstream(home() / "qzx$pat.100") << std::string(1000, 'p');
    // The product's trace of the installation, shown when it fails.
    ASSERT_TRUE(platform::VgTraceSetCfgA(platform::kTraceToFile, 0xFFFFFFFF,
                                         platform::kTraceLevelInfo, m_traceFile.string().c_str()));
  }

  // The far end and the service account (a local one) reach what they need in the host roots
  // (the far sshd's own keys stay private).
  void openHostRoots() {
    std::vector<std::string> open{"-R", "a+rwX"};
    for (const auto& entry : fs::directory_iterator(m_root.path()))
      if (entry.path().filename() != "sshd") open.push_back(entry.path().string());
    ASSERT_EQ(vg::testing::runProgram("/bin/chmod", open).exitCode, 0);
    fs::permissions(m_root.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
  }

  std::u16string cipheredPassword() {
    WCHAR crypt[common::kWideCryptTextSize] = {};
    EXPECT_GT(common::EncryptStringW(
                  platform::toUtf16(vg::testing::kTestAccountPassword).c_str(), crypt),
              0);
    return crypt;
  }

  // Sends the request; on failure the progress reports that came and the trace tell the step.
  DWORD install(DWORD code, std::vector<BYTE>& request) {
    const DWORD result = ioAsServiceAccount(code, request, "vgrfar");
    if (result != 0) {
      for (const auto& sent : m_is.requests()) {
        if (sent.code == RPCFN_EVENTBACK_RemoteSetupStatus) {
          ADD_FAILURE() << "step " << int{sent.plain[648]} << ": "
                        << platform::toUtf8(wideAt(sent.plain, 0));
        }
      }
      ADD_FAILURE() << fileText(m_traceFile);
    }
    return result;
  }

  // The far folder the service program goes to: "x64" below the target on a 64-bit source.
  static fs::path programFolder(const fs::path& target) {
    auto key = platform::RegistryKey::open(
        platform::RootKey::LocalMachine,
        u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment");
    const bool wide = key && key->stringValue(u"PROCESSOR_ARCHITECTURE").valueOr(u"") == u"AMD64";
    return wide ? target / "x64" : target;
  }

  testing_support::FakeInformationServer m_is{kIsKey};
  vg::testing::FarHost m_far{m_root.path(), "farscan"};
  std::string m_farAccount;
  fs::path m_traceFile = m_root.path() / "install-trace.log";
};

TEST_F(RemoteInstallationGroupTest, RemoteInstallationOntoAnotherHostReportsEachStep) {
  openHostRoots();
  std::vector<BYTE> request(1100);
  putWide(request, 0, u"farscan");
  const fs::path target = m_far.root() / "install";
  putWide(request, 160, platform::toUtf16(target.string()));
  putWide(request, 680, platform::toUtf16(m_farAccount));
  putWide(request, 754, cipheredPassword());
  putValue<DWORD>(request, 1012, 1033);
  putWide(request, 1016, u"192.0.2.8");
  putValue<DWORD>(request, 1048, 5011);
  ASSERT_EQ(install(0xA0013, request), 0u);

  // Each step's report reached the console that asked, through the information server.
  std::vector<int> percents;
  for (const auto& sent : m_is.requests()) {
    if (sent.code != RPCFN_EVENTBACK_RemoteSetupStatus) continue;
    percents.push_back(sent.plain[648]);
    EXPECT_EQ(wideAt(sent.plain, 650), u"192.0.2.8");
    EXPECT_EQ(valueAt<DWORD>(sent.plain, 684), 5011u);
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 1);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  for (int step : {20, 24, 76, 77, 90}) {
    EXPECT_NE(std::find(percents.begin(), percents.end(), step), percents.end()) << step;
  }
  EXPECT_NE(m_far.run("vgsc", {"query", "VglrSvc"}).out.find("RUNNING"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(programFolder(target) / "VglrSvc"));
}

// The older request names a drive letter: the home folder goes below the folder that the
// letter stands for on the target ("DOS Devices" of its store), never into this server's own
// home folder; a letter the target does not define keeps the home folder's form.
TEST_F(RemoteInstallationGroupTest, TheDriveLetterSelectsTheTargetsFolderForTheHomeFolder) {
  const fs::path drive = m_far.root() / "drive-e";
  fs::create_directories(drive);
  ASSERT_EQ(m_far.run("vgreg", {"set",
                                "HKLM\\SYSTEM\\ControlSet001\\Control\\Session Manager\\DOS Devices",
                                "E:", "REG_SZ", drive.string() + "/"}).exitCode, 0);
  openHostRoots();
  std::vector<BYTE> request(660);
  putWide(request, 0, u"farscan");
  putValue<char16_t>(request, 160, u'e');
  putWide(request, 162, platform::toUtf16(m_farAccount));
  putWide(request, 236, cipheredPassword());
  putValue<DWORD>(request, 492, 1033);
  putWide(request, 496, u"192.0.2.9");
  putValue<DWORD>(request, 528, 5012);
  ASSERT_EQ(install(0xA0015, request), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(request.data() + 532), "!CRYPT!FARSCAN");

  const fs::path target = drive / home().relative_path();
  EXPECT_TRUE(fs::is_regular_file(programFolder(target) / "VglrSvc")) << fileText(m_traceFile);
  EXPECT_TRUE(fs::is_regular_file(programFolder(target) / "qzx$pat.100"));
  EXPECT_NE(m_far.run("vgsc", {"query", "VglrSvc"}).out.find("RUNNING"), std::string::npos);
  const auto uninstall = m_far.run(
      "vgreg", {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vigilor for NT"});
  EXPECT_NE(uninstall.out.find(target.string()), std::string::npos) << uninstall.out;
  // This server's own folder was only read.
  EXPECT_FALSE(fs::exists(home() / "x64"));
}

TEST_F(AdministrationGroupTest, UninstallStartsTheUninstallerWithItsArguments) {
  std::vector<BYTE> none(4);
  EXPECT_EQ(io(0xA0002, none), err::kFileNotFound);
  // The recording stand-in writes beside the folder above its own.
  fs::copy_file(vg::testing::buildBinDir() / "vg_fake_updater", home() / "VgUninst");
  linkPlatformLibrary(home());
  ASSERT_EQ(io(0xA0002, none), 0u);
  ASSERT_TRUE(vg::testing::becomes(
      [&] { return fileText(m_root.path() / "fake-program.log").find("--") != std::string::npos; },
      20s));
  EXPECT_NE(fileText(m_root.path() / "fake-program.log").find("\nNT\nSILENT\n--\n"),
            std::string::npos);
}

TEST_F(AdministrationGroupTest, AHotFixIsNotStartedWhileOneRuns) {
  std::vector<BYTE> none(4);
  EXPECT_NE(io(0xA0014, none), 0u);  // no installer in the home folder
  const fs::path fake = m_root.path() / "GdHotFix";
  fs::copy_file(vg::testing::buildBinDir() / "vg_test_child", fake);
  linkPlatformLibrary(m_root.path());
  auto running = platform::Process::start(fake.string(), {"sleep"});
  ASSERT_TRUE(running);
  ASSERT_TRUE(vg::testing::becomes(
      [&] { return platform::processImageName(running->id()).valueOr("") == "GdHotFix"; }, 20s));
  EXPECT_EQ(io(0xA0014, none), 0u);
  (void)running->terminate(1);
}

TEST_F(AdministrationGroupTest, RollbackInformationWithoutTheCompanionLeavesTheReply) {
  std::vector<BYTE> reply(320, 0x3C);
  EXPECT_EQ(io(0xA000E, reply), 0u);
  EXPECT_EQ(reply, std::vector<BYTE>(320, 0x3C));
}

TEST_F(AdministrationGroupTest, RequestFieldsAreBoundedByTheirWidths) {
  // A trace file from the network must be an absolute path.
  const auto previous = platform::traceSettings();
  std::vector<BYTE> trace(272);
  putValue<DWORD>(trace, 0, platform::kTraceToFile);
  putValue<DWORD>(trace, 4, 0xFFFFFFFF);
  putValue<DWORD>(trace, 8, 2);
  std::memcpy(trace.data() + 12, "../../etc/passwd", 16);
  EXPECT_EQ(io(0xA000D, trace), err::kInvalidParameter);
  const std::string absolute = (m_root.path() / "log" / "admin.log").string();
  std::fill(trace.begin() + 12, trace.end(), 0);
  std::memcpy(trace.data() + 12, absolute.data(), absolute.size());
  ASSERT_EQ(io(0xA000D, trace), 0u);
  std::vector<BYTE> read(272);
  ASSERT_EQ(io(0xA000C, read), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read.data() + 12)), absolute);
  // A link put where the trace file would be is not followed.
  const fs::path target = m_root.path() / "elsewhere.txt";
  std::ofstream(target) << "kept\n";
  const fs::path link = m_root.path() / "log" / "linked.log";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  std::fill(trace.begin() + 12, trace.end(), 0);
  std::memcpy(trace.data() + 12, link.string().data(), link.string().size());
  ASSERT_EQ(io(0xA000D, trace), 0u);
  platform::trace(0x10, platform::kTraceLevelError, "a line for the trace file");
  EXPECT_EQ(fileText(target), "kept\n");
  // An unterminated text is cut at the end of its field.
  std::fill(trace.begin() + 12, trace.end(), 'x');
  trace[12] = '/';
  ASSERT_EQ(io(0xA000D, trace), 0u);
  ASSERT_EQ(io(0xA000C, read), 0u);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(read.data() + 12)), 259u);
  platform::setTraceSettings(previous);

  // The name the information server uses: at most 51 bytes of an unterminated field.
  std::vector<BYTE> name(80, 'N');
  putValue<DWORD>(name, 0, 0);
  ASSERT_EQ(io(0xA0030, name), 0u);
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->stringValue(std::u16string_view(u"ComputerName")).value(),
            std::u16string(51, u'N'));

  // The output size of the cluster-mode status must lie within what came after offset 16.
  std::vector<BYTE> status(40);
  putValue<DWORD>(status, 0, 25);
  EXPECT_EQ(io(0xA002F, status), err::kInvalidParameter);
  putValue<DWORD>(status, 0, 24);
  ASSERT_EQ(io(0xA002F, status), 0u);
  EXPECT_EQ(valueAt<DWORD>(status, 12), 0u);
  EXPECT_EQ(status[16], 'S');
  EXPECT_EQ(status[39], 'S');
}

TEST_F(AdministrationGroupTest, FilerRequestsReachTheEngine) {
  m_engine->filers = {u"filer-one", u"filer-two", u"filer-three"};
  std::vector<BYTE> all(2 * 1136 + 100);
  ASSERT_EQ(io(0xA0029, all), 0u);
  EXPECT_EQ(wideAt(all, 0), u"filer-one");
  EXPECT_EQ(wideAt(all, 1136), u"filer-two");
  EXPECT_EQ(all[2 * 1136], 0);  // the third does not fit whole
  std::vector<BYTE> count(4);
  ASSERT_EQ(io(0xA0024, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 3u);
  std::vector<BYTE> status(520);
  putWide(status, 0, u"filer-two");
  ASSERT_EQ(io(0xA0025, status), 0u);
  EXPECT_EQ(valueAt<DWORD>(status, 516), 1u);
  std::vector<BYTE> added(1136, 'A');
  putWide(added, 0, u"filer-four");
  ASSERT_EQ(io(0xA0027, added), 0u);
  EXPECT_EQ(m_engine->filers.back(), u"filer-four");
  std::vector<BYTE> oem(4);
  ASSERT_EQ(io(0xA0021, oem), 0u);
  EXPECT_EQ(valueAt<DWORD>(oem, 0), 1u);
}

TEST_F(AdministrationGroupTest, DeniedClientsAre1707AndPasswordsNeverReachTheTraces) {
  const auto previous = platform::traceSettings();
  platform::setTraceSettings({platform::kTraceToFile, 0xFFFFFFFFu, platform::kTraceLevelInfo,
                              "admin-secrets.log"});
  std::vector<BYTE> denied(68);
  putWide(denied, 0, u"192.0.2.99");
  putWide(denied, 32, u"INTRUDER");
  putValue<DWORD>(denied, 64, 0x30005);
  EXPECT_EQ(io(0xA0032, denied), 1707u);
  std::vector<BYTE> agent(194);
  EXPECT_EQ(io(0xA0033, agent), 1707u);

  std::vector<BYTE> account(330);
  putWide(account, 0, u"LOCAL\\svc");
  WCHAR crypt[common::kWideCryptTextSize] = {};
  ASSERT_GT(common::EncryptStringW(u"Pw-7777-secret", crypt), 0);
  putWide(account, 74, crypt);
  (void)io(0xA0016, account);
  std::vector<BYTE> plainAccount(330);
  putWide(plainAccount, 0, u"LOCAL\\svc");
  putWide(plainAccount, 74, u"Pw-8888-secret");
  (void)io(0xA0010, plainAccount);
  std::vector<BYTE> test(428);
  putWide(test, 0, u"OTHERHOST");
  putWide(test, 98, u"LOCAL\\svc");
  putWide(test, 172, crypt);
  (void)io(0xA0017, test);
  platform::setTraceSettings(previous);

  const std::string traces = fileText(platform::logDir() / "admin-secrets.log");
  EXPECT_NE(traces.find("192.0.2.99"), std::string::npos);
  EXPECT_NE(traces.find("DUDU_SetSvcImpersonateUser"), std::string::npos);
  EXPECT_EQ(traces.find("7777"), std::string::npos);
  EXPECT_EQ(traces.find("8888"), std::string::npos);
}

}  // namespace
}  // namespace vg::rpc

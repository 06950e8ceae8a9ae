// Tests of the data manager: log-on password, backup settings, backup and restore.
#include "infohub/data/data_manage.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "infohub/data/reg_util.h"
#include "infohub/data/tests/data_test_support.h"
#include "platform/core/clock.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/ini.h"
#include "testing/run_program.h"

namespace vg::infohub {
namespace {

using testing::Name;

// Shares are folders below the test's root: \\files\<share> is <root>/shares/<share>.
class FolderShares final : public ShareConnector {
 public:
  explicit FolderShares(std::filesystem::path base) : m_base(std::move(base)) {}
  DWORD Connect(std::u16string_view server, std::u16string_view share, std::u16string_view user,
                std::u16string_view password) override {
    if (server != u"files") return err::kBadNetPath;
    // The comparison is with the plain text, although the settings and the log-on carry the
    // password encrypted. A data manager that passed it on without decrypting would be refused
    // here.
    if (password != u"secret") return 1326;
    // Connect counts up and Cancel counts down, so a test that finds 0 afterwards knows that the
    // connection was given back.
    ++m_connections;
    return std::filesystem::is_directory(Folder(share)) ? DWORD{0} : DWORD{err::kBadNetName};
  }
  DWORD Cancel(std::u16string_view, std::u16string_view) override {
    --m_connections;
    return 0;
  }
  // The data manager receives an ordinary local path for the share, so its copying runs on real
  // files that the tests can list, damage or delete. The overload with one argument is the tests'
  // own way to the same folder.
  Expected<std::u16string> Folder(std::u16string_view, std::u16string_view share) override {
    return platform::toUtf16(Folder(share).string());
  }
  std::filesystem::path Folder(std::u16string_view share) const {
    return m_base / platform::toUtf8(share);
  }
  int Connections() const { return m_connections; }

 private:
  std::filesystem::path m_base;
  int m_connections = 0;
};

// Password fields and calls take this encrypted form. The view is copied into a string first
// because the encryption expects a null-terminated text, which a view does not guarantee.
std::u16string Crypt(std::u16string_view plain) {
  WCHAR text[common::kWideCryptTextSize] = {};
  common::EncryptStringW(std::u16string(plain).c_str(), text);
  return text;
}

// DataFixture, as a base, is built before the members, so m_root exists when the share folder's
// path is formed from it. The share "backups" is created up front, since Connect answers
// kBadNetName for a folder that is not there. Tests then compare three places: the live registry
// keys, the set on the share, and the local set in the program folder, which has to be gone after
// each backup or restore.
class DataManageTest : public ::testing::Test, public testing::DataFixture {
 protected:
  DataManageTest() : m_shares(m_root.path() / "shares") {
    std::filesystem::create_directories(m_shares.Folder(u"backups"));
    m_dataMan.SetShareConnector(&m_shares);
  }
  AgentBackupRecord Settings(DWORD automatic, std::u16string_view share = u"\\\\files\\backups") {
    // Starting from zeros leaves no undefined bytes behind the short texts, which the bytewise
    // comparison of the round trip depends on.
    AgentBackupRecord settings{};
    settings.Schedule.Enable = 1;
    settings.Schedule.Hour = 3;
    platform::copyToField(std::span<char16_t>(settings.wszShareUser), std::u16string_view(u"op"));
    platform::copyToField(std::span<char16_t>(settings.wszSharePassword),
                          std::u16string_view(Crypt(u"secret")));
    platform::copyToField(std::span<char16_t>(settings.wszShareName), share);
    settings.bBackupAuto = automatic;
    return settings;
  }
  std::vector<std::string> Files(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order; sorted names can be compared directly with
    // kFiveFiles.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> ShareFiles() const { return Files(m_shares.Folder(u"backups")); }
  std::vector<std::string> SetFiles() const {
    std::vector<std::string> names;
    // The set is first written to, or copied into, the program folder. Filtering by the prefix
    // ignores other files there, such as the SMS folder of the profile.
    for (const auto& name : Files(m_dataMan.Paths().programFolder)) {
      if (name.rfind("AgentBackUp", 0) == 0) names.push_back(name);
    }
    return names;
  }
  // The log-on is given with the call and not taken from the stored backup settings, so a restore
  // can name another share or user than the automatic backup uses.
  DWORD Restore(std::u16string_view share = u"\\\\files\\backups") {
    AgentRestoreLogon logon{};
    platform::copyToField(std::span<char16_t>(logon.wszUser), std::u16string_view(u"op"));
    platform::copyToField(std::span<char16_t>(logon.wszPassword),
                          std::u16string_view(Crypt(u"secret")));
    AgentRestorePath path{};
    platform::copyToField(std::span<char16_t>(path.wszPath), share);
    return m_dataMan.DoRestoreAgent(&logon, path, u"console1");
  }
  static std::string Home(std::string_view key) {
    return platform::toUtf8(common::kHomeKeyPath) + "\\" + std::string(key);
  }

  FolderShares m_shares;
  const std::vector<std::string> kFiveFiles{"AgentBackUp0.REG", "AgentBackUp1.REG",
                                            "AgentBackUp2.REG", "AgentBackUp3.REG",
                                            "AgentBackUp4.REG"};
};

// A missing password must never count as a match: the log-on is refused, an event is written, and
// nothing is stored in its place. A null password is accepted both before and after one has been
// set, so callers acting for a console must not pass null through.
TEST_F(DataManageTest, LogOnWithoutStoredPasswordIsRefusedAndTellsHowToSetOne) {
  const std::u16string password = Crypt(u"pass");
  EXPECT_EQ(m_dataMan.LoginAgent(password.c_str()), err::kProductWrongPassword);
  EXPECT_EQ(m_dataMan.LoginAgent(nullptr), 0u) << "the start-up's call";
  // The buffer starts with a character in it to show that the failing call empties it.
  WCHAR stored[128] = {u'x'};
  EXPECT_EQ(m_dataMan.GetAgentPassword(stored, 128), err::kProductNoAgentPassword);
  EXPECT_EQ(stored[0], 0) << "no password was made up";
  auto events = platform::readEvents();
  ASSERT_TRUE(events);
  EXPECT_TRUE(std::any_of(events->begin(), events->end(),
                          [](const auto& e) { return e.eventId == 0x80080001u; }));

  EXPECT_EQ(m_dataMan.SetAgentPassword(nullptr), err::kInvalidParameter);
  EXPECT_EQ(m_dataMan.SetAgentPassword(u""), err::kInvalidParameter);
  // 128 characters are refused as too long, as null and empty texts are; none of the three stores
  // anything.
  EXPECT_EQ(m_dataMan.SetAgentPassword(std::u16string(128, u'x').c_str()), err::kInvalidParameter);
  ASSERT_EQ(m_dataMan.SetAgentPassword(password.c_str()), 0u);
  EXPECT_EQ(m_dataMan.LoginAgent(password.c_str()), 0u);
  // The comparison respects case: "Pass" does not open what "pass" has set.
  EXPECT_EQ(m_dataMan.LoginAgent(Crypt(u"Pass").c_str()), err::kProductWrongPassword);
  EXPECT_EQ(m_dataMan.LoginAgent(nullptr), 0u);
}

// The password is set by a separate process, and this data manager sees it at once because both
// use the same host root. The input line counts up to its line break and keeps its inner space, so
// "first" alone fails. An empty line ends with exit code 2 and leaves the earlier password in
// force.
TEST_F(DataManageTest, InfoHubSetsTheFirstPasswordFromItsInput) {
  vg::testing::RunOptions options;
  options.input = "first secret\n";
  const auto run = vg::testing::runBuildProgram("InfoHub", {"--set-password"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(m_dataMan.LoginAgent(Crypt(u"first secret").c_str()), 0u);
  EXPECT_EQ(m_dataMan.LoginAgent(Crypt(u"first").c_str()), err::kProductWrongPassword);
  options.input = "\n";
  EXPECT_EQ(vg::testing::runBuildProgram("InfoHub", {"--set-password"}, options).exitCode, 2);
  EXPECT_EQ(m_dataMan.LoginAgent(Crypt(u"first secret").c_str()), 0u);
}

TEST_F(DataManageTest, ProfileFilesAndLogBounds) {
  m_dataMan.UseSetupIniProfile();
  const std::u16string password = Crypt(u"pass");
  ASSERT_EQ(m_dataMan.SetAgentPassword(password.c_str()), 0u);
  ASSERT_EQ(m_dataMan.WriteAgentProfile(password.c_str(), true), 0u);
  std::u16string name, stored;
  ASSERT_EQ(m_dataMan.GetAgentProfile(&name, &stored), 0u);
  EXPECT_FALSE(name.empty());
  // The profile holds the password in the encrypted form it was given in, so it is compared with
  // that and not with the plain text.
  EXPECT_EQ(stored, password);
  EXPECT_TRUE(std::filesystem::exists(m_dataMan.Paths().programFolder / "SMS" / "Setup.ini"));

  // With no bounds stored yet, the call writes the defaults, 5000 and 3000, below the Agent key.
  ASSERT_EQ(m_dataMan.InitLogBound(), 0u);
  DWORD bound = 0;
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(Home("Agent"), "LogUpBound", &bound));
  EXPECT_EQ(bound, 5000u);
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(Home("Agent"), "LogLowBound", &bound));
  EXPECT_EQ(bound, 3000u);
}

TEST_F(DataManageTest, BackupSettingsRoundTrip) {
  const AgentBackupRecord settings = Settings(1);
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(settings), 0u);
  EXPECT_TRUE(m_dataMan.BackupAuto());
  EXPECT_TRUE(m_dataMan.TakeBackupScheduleChanged());
  // Taking the flag also clears it, so one change of the settings is reported once.
  EXPECT_FALSE(m_dataMan.TakeBackupScheduleChanged());
  AgentBackupRecord read{};
  ASSERT_EQ(m_dataMan.GetAgentBackupInfo(&read), 0u);
  EXPECT_EQ(std::memcmp(&read, &settings, sizeof(read)), 0);
  DataManage restarted(DataFixture::Paths(m_root));
  // A new data manager on the same host root does not know the setting yet; InitRegistryKeys is
  // what reads it from the store.
  EXPECT_FALSE(restarted.BackupAuto());
  ASSERT_EQ(restarted.InitRegistryKeys(false, false), 0u);
  EXPECT_TRUE(restarted.BackupAuto());
}

// Creating a domain is the change that sets off the backup. The same step is run with the switch
// off and then on, so the files on the share can come only from the switch.
TEST_F(DataManageTest, AutomaticBackupRunsOnlyWhenItIsOn) {
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings(0)), 0u);
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("A")), 0u);
  EXPECT_TRUE(ShareFiles().empty());
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings(1)), 0u);
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("B")), 0u);
  EXPECT_EQ(ShareFiles(), kFiveFiles);
  EXPECT_TRUE(SetFiles().empty()) << "the local set is removed";
  // Every successful Connect was matched by a Cancel.
  EXPECT_EQ(m_shares.Connections(), 0);
}

TEST_F(DataManageTest, BackupWithoutOverwriteKeepsTheSetOnTheShare) {
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings(0)), 0u);
  ASSERT_EQ(m_dataMan.DoBackupAgent(u"console1", 1, false), 0u);
  // The write time is kept because the names alone could not show whether the refused backup had
  // replaced the files.
  const auto first = std::filesystem::last_write_time(m_shares.Folder(u"backups") / kFiveFiles[0]);
  EXPECT_EQ(m_dataMan.DoBackupAgent(u"console1", 0, false), err::kFileExists);
  EXPECT_EQ(std::filesystem::last_write_time(m_shares.Folder(u"backups") / kFiveFiles[0]), first);
  EXPECT_TRUE(SetFiles().empty());
  EXPECT_EQ(m_dataMan.DoBackupAgent(u"console1", 1, false), 0u);

  // An unreachable server's error reaches the caller unchanged, and the local set is removed on
  // this path too.
  AgentBackupRecord elsewhere = Settings(0, u"\\\\nohost\\backups");
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(elsewhere), 0u);
  EXPECT_EQ(m_dataMan.DoBackupAgent(nullptr, 1, false), err::kBadNetPath);
  EXPECT_TRUE(SetFiles().empty());
}

TEST_F(DataManageTest, RegistryEditorFormWritesFourEditorFiles) {
  {
    // The option is read from the home folder, so the file must be complete before the backup
    // starts; the enclosing block closes and flushes it.
    std::ofstream option(m_dataMan.Paths().homeFolder / "VGISOPT.DAT");
    option << "[OPTION]\nBackupToRegeditFormat=1\n";
  }
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings(0)), 0u);
  ASSERT_EQ(m_dataMan.DoBackupAgent(nullptr, 1, false), 0u);
  // In this form the set has one file fewer, AgentBackUp0 to AgentBackUp3.
  EXPECT_EQ(ShareFiles(), std::vector<std::string>(kFiveFiles.begin(), kFiveFiles.begin() + 4));
  std::ifstream first(m_shares.Folder(u"backups") / kFiveFiles[0], std::ios::binary);
  std::string head(2, '\0');
  first.read(head.data(), 2);
  EXPECT_EQ(head, "\xFF\xFE") << "UTF-16 with its byte-order mark";
  EXPECT_TRUE(SetFiles().empty());

  // Beside a fifth file of an older raw set, the editor form's first file fails its import.
  { std::ofstream fifth(m_shares.Folder(u"backups") / kFiveFiles[4]); }
  // The domain is created after the backup, so it exists only in the live keys. Finding it after
  // the failed restore shows that those were put back.
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("Live")), 0u);
  EXPECT_EQ(Restore(), err::kOpenFailed) << "a set in editor form cannot be restored";
  EXPECT_TRUE(m_dataMan.IS().DomainExists(Name("Live")));
}

// Each store is changed after the backup in a way that the restore must undo: one domain is added,
// one deleted, and the NW value goes from 1 to 2. Afterwards the set-aside copy under BackupNW
// must be gone as well.
TEST_F(DataManageTest, RestoreBringsBackTheBackedUpStoresAndTestsTheServers) {
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings(0)), 0u);
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("Kept")), 0u);
  ASSERT_EQ(m_dataMan.IS().AddServerToDomain(Name("Kept"), Name("s1"), false, false, nullptr), 0u);
  ASSERT_TRUE(CRegUtil::SetRegistryDwordValue(Home("NW"), "n", 1));
  ASSERT_EQ(m_dataMan.DoBackupAgent(nullptr, 1, false), 0u);

  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("Later")), 0u);
  ASSERT_EQ(m_dataMan.IS().DeleteDomain(Name("Kept")), 0u);
  ASSERT_TRUE(CRegUtil::SetRegistryDwordValue(Home("NW"), "n", 2));
  // Adding s1 has already tested it once, so the restore's own test is recognised by the growth of
  // the list by exactly one.
  const std::size_t testedBefore = m_pairing.Tested().size();

  ASSERT_EQ(Restore(), 0u);
  EXPECT_TRUE(m_dataMan.IS().DomainExists(Name("Kept")));
  EXPECT_FALSE(m_dataMan.IS().DomainExists(Name("Later")));
  char domain[52] = {};
  EXPECT_EQ(m_dataMan.IS().FindServerDomain(Name("s1"), domain), 0u);
  DWORD n = 0;
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(Home("NW"), "n", &n));
  EXPECT_EQ(n, 1u);
  const auto tested = m_pairing.Tested();
  ASSERT_EQ(tested.size(), testedBefore + 1);
  EXPECT_EQ(tested.back(), "s1") << "the restored server is paired again";
  EXPECT_FALSE(CRegUtil::GetRegistryDwordValue(Home("BackupNW"), "n", &n));
  EXPECT_TRUE(SetFiles().empty());
}

TEST_F(DataManageTest, BadThirdFileRollsAllFiveKeysBack) {
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings(0)), 0u);
  ASSERT_TRUE(CRegUtil::SetRegistryDwordValue(Home("NW"), "n", 1));
  ASSERT_EQ(m_dataMan.DoBackupAgent(nullptr, 1, false), 0u);
  // The agent key exists now, so all five keys are set aside and must come back.
  CRegUtil reg;
  ASSERT_TRUE(reg.CreateKey({}, "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR"));
  ASSERT_TRUE(reg.WriteKey("live", 5));
  // The backup holds 1 and the live key now 2, so reading 2 at the end proves a rollback, while 1
  // would mean that the backup's data had stayed. The Profile and Task values were also written
  // after the backup, so their mere presence is enough.
  ASSERT_TRUE(CRegUtil::SetRegistryDwordValue(Home("NW"), "n", 2));
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("Live")), 0u);
  ASSERT_TRUE(CRegUtil::SetRegistryDwordValue(Home("Profile"), "p", 3));
  ASSERT_TRUE(CRegUtil::SetRegistryDwordValue(Home("Task"), "t", 4));
  {
    // Files are numbered from 0, so this is the third. Truncating replaces the good contents while
    // the set stays complete, which lets the copy succeed and moves the failure to the import.
    std::ofstream bad(m_shares.Folder(u"backups") / "AgentBackUp2.REG",
                      std::ios::binary | std::ios::trunc);
    bad << "not a raw file at all";
  }
  EXPECT_EQ(Restore(), err::kOpenFailed);
  DWORD value = 0;
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(Home("NW"), "n", &value));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(m_dataMan.IS().DomainExists(Name("Live")));
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(Home("Profile"), "p", &value));
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(Home("Task"), "t", &value));
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(
      "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR", "live", &value));
  // The key set aside during the restore has been moved back and does not remain beside the live
  // one.
  EXPECT_FALSE(reg.OpenKey(Home("BackupIS")));
  EXPECT_TRUE(SetFiles().empty()) << "the copied set holds secrets and is removed";

  // A missing file: the copy is retried for 1.5 s of process time.
  platform::ScaledClock fast(1000);
  platform::ScopedClock installed(fast);
  std::filesystem::remove(m_shares.Folder(u"backups") / "AgentBackUp4.REG");
  // The damaged third file is still on the share, yet the error is now the missing file's. The
  // whole set is therefore copied before the first import, and an incomplete set never reaches the
  // live keys.
  EXPECT_EQ(Restore(), err::kFileNotFound);
  EXPECT_TRUE(m_dataMan.IS().DomainExists(Name("Live")));
  EXPECT_TRUE(SetFiles().empty());
}

}  // namespace
}  // namespace vg::infohub

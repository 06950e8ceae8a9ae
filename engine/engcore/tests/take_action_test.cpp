// Actions on infected files: through the driver, the engine's own fallback on a storage-checker
// server, where the file went, the infection row updated, and the paths refused.
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <fstream>

#include "engine/engcore/detail/scan_results.h"
#include "engine/engcore/detail/take_action.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/tests/scan_fixture.h"
#include "platform/service/service_store.h"
#include "platform/service/storage_checker.h"
#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "platform/identity/identity.h"
#include "testing/logon_accounts.h"

namespace vg::engine::testing {
namespace {

namespace fs = std::filesystem;

class TakeActionTest : public ScanTest {
 protected:
  // The fixture starts from the table the scan fixture has already installed and adds the two
  // functions that read and change an infection row. Starting from an empty table would drop the
  // calls set up there.
  void SetUp() override {
    ScanTest::SetUp();
    auto calls = neighbourCalls();
    calls.getInfectionRecord = symbol<decltype(&::LM_GetInfectionRecord)>("LM_GetInfectionRecord");
    calls.modifyInfectionRecord =
        symbol<decltype(&::LM_ModifyInfectionRecord)>("LM_ModifyInfectionRecord");
    setNeighbourCalls(calls);
    fs::create_directories(m_data);
  }

  // The stream is a temporary, so the file is closed and its content written out before the path
  // is returned. The length of the content matters where a test tells files apart by size.
  fs::path file(const std::string& name, const std::string& content = "infected") {
    const fs::path path = m_data / name;
    std::ofstream(path) << content;
    return path;
  }

  // Logs an infection of the file and returns the key of its infection row.
  std::uint64_t logInfection(const fs::path& path) {
    // The 5 in this call is the action result the row starts with. Tests look for it later to see
    // that a refused action left the row alone.
    auto add = symbol<decltype(&::LM_AddInfectionRecordEx)>("LM_AddInfectionRecordEx");
    EXPECT_EQ(add(kEventVirusRealTime, nullptr, u"Eicar_test_file", 0, 0, 0, u"1.0", u"1.0", 3, 5,
                  path.u16string().c_str(), u"", kFalse),
              0u);
    auto first = symbol<decltype(&::LM_FindFirstInfectionLog)>("LM_FindFirstInfectionLog");
    auto next = symbol<decltype(&::LM_FindNextInfectionLog)>("LM_FindNextInfectionLog");
    auto close = symbol<decltype(&::LM_CloseFindLog)>("LM_CloseFindLog");
    LogInfectionRecord row{};
    std::uint64_t key = 0;
    LmSearchHandle search = first(&row, 0, 0x7FFFFFFF, 0xFFFF, 0);
    // Each row overwrites the key, so the last one found is returned. When the search finds
    // nothing, the nonzero 38 skips the loop, the key stays 0 and the check below fails.
    for (DWORD step = search ? 0 : 38; step == 0; step = next(search, &row)) key = row.recordKey;
    close(&search);
    EXPECT_NE(key, 0u);
    return key;
  }

  LogInfectionRecordEx row(std::uint64_t key) {
    auto get = symbol<decltype(&::LM_GetInfectionRecord)>("LM_GetInfectionRecord");
    LogInfectionRecordEx record{};
    // The key goes in through the record itself: it selects the row, and the call then fills in
    // the rest.
    record.infection.recordKey = key;
    EXPECT_EQ(get(&record, 0), 0u);
    return record;
  }

  // The export takes the 64-bit row key as two halves, the low one first, so 0x100000002 is passed
  // as 2 and 1. A key of 0 means no row. The buffer starts zeroed, so an empty new path tells the
  // caller that the engine wrote none.
  BOOL act(const fs::path& path, DWORD action, std::uint64_t key, std::u16string& newPath) {
    WCHAR buffer[260] = {};
    const BOOL done = ENG_TakeActioinOnAFile(path.u16string().c_str(), buffer, action,
                                             static_cast<DWORD>(key),
                                             static_cast<DWORD>(key >> 32));
    newPath = buffer;
    return done;
  }

  // Registering the service is enough to make the engine treat this host as a storage-checker
  // server.
  void serveStorageChecker() {
    platform::ServiceConfig config;
    config.binaryPathName = u"/opt/checker/cava";
    ASSERT_TRUE(platform::detail::writeService(platform::kStorageCheckerServiceName, config));
  }

  // The base class owns the temporary root and is built first, so its path is ready when this
  // member is set.
  fs::path m_data = m_root.path() / "data";
};

// The driver renames the file, and the engine then has to find out which name it was given, since
// it must report that name to the caller and store it in the row.
TEST_F(TakeActionTest, ADriverRenameIsFoundByItsSizeAndTimeAndRecordedInTheRow) {
  openChannel();
  const fs::path infected = file("a.exe", "0123456789");
  // This file also fits the name pattern but holds 4 bytes against 10, so a search by name alone
  // could pick the wrong one.
  file("a_old.VIR", "0123");  // same pattern, other size
  const std::uint64_t key = logInfection(infected);
  std::u16string newPath;
  ASSERT_TRUE(act(infected, 4, key, newPath)) << lastError();
  EXPECT_EQ(newPath, (m_data / "a.VIR").u16string());
  EXPECT_FALSE(fs::exists(infected));
  EXPECT_EQ(fs::file_size(m_data / "a.VIR"), 10u);
  const auto record = row(key);
  EXPECT_EQ(std::u16string(record.remarkWide), newPath);
  EXPECT_EQ(record.infection.level, 200);
  EXPECT_EQ(record.action, 4);
  EXPECT_EQ(record.actionResult, 4);
  // The keeper's own output for the newest row must show the new path as well, not just the record
  // read back by key.
  const auto rows = rowsOf(kEventVirusRealTime);
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows.back().find("|" + (m_data / "a.VIR").string()), std::string::npos) << rows.back();

  // A successful delete: level 100, log action 2, result 2.
  const fs::path other = file("b.exe");
  // The caller's action codes and the logged ones are numbered apart: a delete is requested as 1
  // and logged as 2, while a rename is 4 in both.
  const std::uint64_t second = logInfection(other);
  ASSERT_TRUE(act(other, 1, second, newPath)) << lastError();
  EXPECT_FALSE(fs::exists(other));
  const auto deleted = row(second);
  EXPECT_EQ(deleted.infection.level, 100);
  EXPECT_EQ(deleted.action, 2);
  EXPECT_EQ(deleted.actionResult, 2);
}

// The tests here ask for a delete, so a path wrongly accepted would remove the bystander file.
// That file exists, which means a refusal cannot come from a missing file.
TEST_F(TakeActionTest, PathsThatDoNotMatchTheirRowOrAreNotPlainAreRefused) {
  openChannel();
  const fs::path infected = file("a.exe");
  const fs::path bystander = file("important.doc");
  const std::uint64_t key = logInfection(infected);
  std::u16string newPath;
  // A nonzero key ties the call to the path logged in that row. Entries with key 0 skip that check
  // and fail on the form of the path alone. Just one infection was logged, so key + 1 has no row.
  const std::pair<fs::path, std::uint64_t> refused[] = {
      {bystander, key},                                   // another file than the row's
      {m_data / ".." / "data" / "important.doc", 0},      // ".." parts
      {m_data / "." / "important.doc", 0},                // "." parts
      {fs::path("data/important.doc"), 0},                // relative
      {bystander, key + 1},                               // no such row
  };
  for (const auto& [path, rowKey] : refused) {
    EXPECT_FALSE(act(path, 1, rowKey, newPath)) << path;
    EXPECT_EQ(lastError(), err::kInvalidParameter) << path;
  }
  EXPECT_TRUE(fs::exists(bystander));
  EXPECT_EQ(row(key).actionResult, 5) << "the row is unchanged";

  // Without a key the call works under the same path rules.
  EXPECT_TRUE(act(bystander, 1, 0, newPath)) << lastError();
  EXPECT_FALSE(fs::exists(bystander));
}

// Action 32 deletes the backup made before a clean and not the infected file. The backup is found
// by name in the configured folder, so a.exe leads to a.RB0, and a.exe itself is not created in
// this test.
TEST_F(TakeActionTest, TheBackupCopyOfACleanIsDeleted) {
  openChannel();
  structGlobalInfo global{};
  ASSERT_TRUE(ENG_GetScanGlobalConfigInfo(&global));
  const fs::path backup = m_root.path() / "bk";
  fs::create_directories(backup);
  platform::copyToField(std::span<char16_t>(global.wszCleanBackupFullPath), backup.u16string());
  ASSERT_TRUE(ENG_SetScanGlobalConfigInfo(&global)) << lastError();
  std::ofstream(backup / "a.RB0") << "copy";
  // The text placed here makes it visible that the call replaced it with an empty result.
  std::u16string newPath = u"untouched";
  ASSERT_TRUE(act(m_data / "a.exe", 32, 0, newPath)) << lastError();
  EXPECT_FALSE(fs::exists(backup / "a.RB0"));
  EXPECT_TRUE(newPath.empty()) << "not written on success";
  // The first call removed the only backup, so the same call now fails and gives the original path
  // back as the new one.
  EXPECT_FALSE(act(m_data / "a.exe", 32, 0, newPath)) << "no backup left";
  EXPECT_EQ(newPath, (m_data / "a.exe").u16string());
}

TEST_F(TakeActionTest, WhenTheDriverCannotActAStorageCheckerServerActsItself) {
  // The driver is taken down and started again after the flag is set, so it comes up refusing file
  // actions.
  m_refuseFileActions = true;
  m_server.reset();
  m_core.reset();
  startDriver();
  openChannel();
  const fs::path infected = file("a.exe");
  // This takes the first numbered name, so the engine's own rename must move on to a_001.VIR and
  // leave the existing file as it is.
  file("a_000.VIR", "taken");
  const std::uint64_t key = logInfection(infected);
  std::u16string newPath;
  // A failed action still updates the row, to level 300 and result 9, and the caller gets the old
  // path back because the file has not moved.
  EXPECT_FALSE(act(infected, 4, key, newPath)) << "the driver refused, no checker service";
  EXPECT_EQ(newPath, infected.u16string());
  EXPECT_EQ(row(key).infection.level, 300);
  EXPECT_EQ(row(key).actionResult, 9);

  // The only thing that changes is the service. The same call on the same row now succeeds, and
  // the row's earlier failure gives way to the new path.
  serveStorageChecker();
  ASSERT_TRUE(act(infected, 4, key, newPath)) << lastError();
  EXPECT_EQ(newPath, (m_data / "a_001.VIR").u16string());
  EXPECT_FALSE(fs::exists(infected));
  EXPECT_EQ(std::u16string(row(key).remarkWide), newPath);

  // A link is acted on as a link: its target is never renamed or deleted through it.
  const fs::path target = file("target.doc", "keep");
  fs::create_symlink(target, m_data / "link.exe");
  // Renaming the link is refused outright, while deleting it removes the link and leaves the file
  // it points to.
  EXPECT_FALSE(act(m_data / "link.exe", 4, 0, newPath));
  EXPECT_TRUE(act(m_data / "link.exe", 1, 0, newPath)) << lastError();
  EXPECT_FALSE(fs::is_symlink(m_data / "link.exe"));
  EXPECT_TRUE(fs::exists(target));

  // A move into the move folder, and a file already there.
  STRUCT_RealTimeConfigInfoEx realTime{};
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&realTime));
  const fs::path moved = m_root.path() / "moved";
  fs::create_directories(moved);
  // The destination of a move is read from the stored real-time record, so it has to be set
  // through the configuration before the action runs.
  platform::copyToField(
      std::span<char16_t>(realTime.structRealTimeConfigInfo.structGlobalInfo.wszMoveActionFullPath),
      moved.u16string());
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&realTime)) << lastError();
  const fs::path other = file("b.exe");
  ASSERT_TRUE(act(other, 5, 0, newPath)) << lastError();
  EXPECT_TRUE(fs::exists(moved / "b.exe"));
  EXPECT_EQ(newPath, (moved / "b.exe").u16string());
  // Source and destination are the same file here. The call has to report success without touching
  // it, since a move onto itself could otherwise fail or lose the file.
  EXPECT_TRUE(act(moved / "b.exe", 5, 0, newPath)) << "already in the move folder";
  EXPECT_TRUE(fs::exists(moved / "b.exe"));
}

// The storage vendor's account as its tools store it: CryptText values under the home key's "CAVA".
class StorageAccountTest : public TakeActionTest {
 protected:
  // The logon setup is shared by the whole suite, so it is joined once before the first test and
  // left after the last.
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }
  // The accounts are real ones on the host. Deleting them here and not at the end of the test also
  // removes them when an assertion stops the test early.
  void TearDown() override {
    for (const auto& name : m_made) vg::testing::deleteLocalAccount(name);
    TakeActionTest::TearDown();
  }
  void storeAccount(const std::string& domain, const std::string& user,
                    const std::string& password) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::u16string(common::kHomeKeyPath) + u"\\CAVA");
    ASSERT_TRUE(key);
    const std::pair<const char16_t*, std::string> values[] = {
        {u"ED", domain}, {u"EN", user}, {u"EP", password}};
    // Each part is encrypted separately under its own value name. Calling this again overwrites
    // all three, which the test below uses to swap in a wrong password.
    for (const auto& [name, plain] : values) {
      WCHAR crypt[common::kWideCryptTextSize] = {};
      ASSERT_GT(common::EncryptStringW(platform::toUtf16(plain).c_str(), crypt), 0);
      ASSERT_TRUE(key->key.setString(name, crypt));
    }
  }
  std::vector<std::string> m_made;
};

TEST_F(StorageAccountTest, TheEnginesOwnRenameRunsAsTheVendorsAccount) {
  // The process id in the name keeps test runs going on at the same time from using the same
  // account.
  const std::string user =
      vg::testing::makeLocalAccount(m_made, "vgcava" + std::to_string(::getpid()));
  const passwd* entry = ::getpwnam(user.c_str());
  ASSERT_NE(entry, nullptr);
  storeAccount(".", user, vg::testing::kTestAccountPassword);
  WCHAR account[260] = {};
  WCHAR password[260] = {};
  // Sizes are passed in bytes, so a 260-character buffer counts as 520. The 8 used further down
  // has room for just four characters, too few for the joined domain and user name.
  ASSERT_EQ(regGetCavaUserNamePassword(account, sizeof account, password, sizeof password), 0u);
  EXPECT_EQ(std::u16string(account), u".\\" + platform::toUtf16(user));
  EXPECT_EQ(regGetCavaUserNamePassword(account, 8, password, sizeof password),
            err::kInsufficientBuffer);

  // The account matters when the engine acts on the file itself, which takes both a driver that
  // refuses and a registered checker service.
  m_refuseFileActions = true;
  m_server.reset();
  m_core.reset();
  startDriver();
  openChannel();
  serveStorageChecker();
  // The account may pass through the root and write into the folder.
  fs::permissions(m_root.path(), fs::perms::others_exec, fs::perm_options::add);
  // Creating and removing names needs write and search rights on the folder, and the vendor's
  // account is neither its owner nor sure to be in its group.
  fs::permissions(m_data, fs::perms::all);
  const fs::path infected = file("a.exe");
  std::u16string newPath;
  ASSERT_TRUE(act(infected, 4, 0, newPath)) << lastError();
  EXPECT_EQ(newPath, (m_data / "a_000.VIR").u16string());
  struct stat info {};
  ASSERT_EQ(::stat((m_data / "a_000.VIR").c_str(), &info), 0);
  // The test process created the file, and a plain rename would have kept that owner. The new
  // owner shows that the file was written again under the vendor's account.
  EXPECT_EQ(info.st_uid, entry->pw_uid) << "written as the vendor's account";
  EXPECT_EQ(platform::threadToken().code(), err::kNoToken) << "reverted before returning";

  // A wrong password: the action runs under the service's own account.
  storeAccount(".", user, "not-the-password");
  const fs::path other = file("b.exe");
  ASSERT_TRUE(act(other, 4, 0, newPath)) << lastError();
  ASSERT_EQ(::stat((m_data / "b_000.VIR").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

// On an empty host root there is no stored account to read. The impersonation call then returns
// 0xFFFFFFFF for both flag values, so a caller can tell that no account was switched.
TEST(StorageAccount, NoStoredAccountMeansNoImpersonation) {
  vg::testing::TempHostRoot root;
  WCHAR account[260] = {};
  WCHAR password[260] = {};
  EXPECT_EQ(regGetCavaUserNamePassword(account, sizeof account, password, sizeof password),
            err::kFileNotFound);
  EXPECT_EQ(doRestoreImpersonateUser(kTrue), 0xFFFFFFFFu);
  EXPECT_EQ(doRestoreImpersonateUser(kFalse), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vg::engine::testing

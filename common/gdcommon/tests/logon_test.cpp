// Logons through PAM with a real local account made for the test (the tests run as root), and
// what impersonation changes: the owner of files written, access to folders, names of SIDs.
#include <fcntl.h>
#include <sys/file.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

namespace vg::common {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RootKey;

// Makes real local accounts, logs them on and judges the result by what the system itself reports,
// mainly the owner of a file that a thread has just created. The fixture makes one account and one
// open folder for each test and removes them afterwards. Tests store the account with setAccount,
// then impersonate, act and revert. The order matters: impersonation uses the stored account, and
// checks on the process's own identity come after the revert.
constexpr const char* kPassword = vg::testing::kTestAccountPassword;
using vg::testing::kDenyInteractiveGroup;
using vg::testing::SharedLogonSetup;
constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

// Runs a program with an argument vector, optionally feeding its standard input; its exit code.
// What it writes shows in this test's output.
int run(const std::vector<std::string>& arguments, const std::string& input = {}) {
  const auto result = vg::testing::runProgram(
      arguments[0], {arguments.begin() + 1, arguments.end()}, {.input = input});
  std::cout << result.out;
  std::cerr << result.err;
  return result.exitCode;
}

// An unknown account gives 0xFFFFFFFF, which is no usable user id on Linux.
DWORD uidOf(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  return entry ? entry->pw_uid : 0xFFFFFFFF;
}

DWORD ownerOf(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_uid : 0xFFFFFFFF;
}

// Success means that the calling thread was allowed to open the file for writing. A new file is
// created empty and belongs to that thread's current identity; an existing one is emptied and
// keeps its owner.
bool writeFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// 260-character buffers, as the setter takes them.
DWORD setAccount(const std::string& account, const std::string& password) {
  std::u16string user = platform::toUtf16(account);
  std::u16string secret = platform::toUtf16(password);
  // Resizing fills the rest with zeros, so both texts are terminated and the full 260 characters
  // can be read or written.
  user.resize(260);
  secret.resize(260);
  return DUDU_SetSvcImpersonateUser(user.data(), secret.data());
}

class LogonTest : public ::testing::Test {
 protected:
  // Joined once for the suite, not once for each test. LogonChild is a plain suite outside this
  // fixture, so its child process does not run these steps.
  static void SetUpTestSuite() { SharedLogonSetup::join(); }
  static void TearDownTestSuite() { SharedLogonSetup::leave(); }

  void SetUp() override {
    // The process id keeps account and folder names apart when several test processes run at once.
    m_user = makeUser("vgtest" + std::to_string(::getpid()));
    m_folder = fs::temp_directory_path() / ("vg-logon-" + std::to_string(::getpid()));
    fs::create_directories(m_folder);
    // create_directories is subject to the umask, so the rights are set in a step of their own;
    // without them the test account could not create files here.
    fs::permissions(m_folder, fs::perms::all);
  }

  void TearDown() override {
    // Comes first because a failed ASSERT can leave the thread impersonating, and the account may
    // not delete files or accounts that belong to root.
    platform::revertToSelf();
    fs::remove_all(m_folder);
    // The list may hold names that are gone by now, after a rename or after the product deleted
    // the account itself.
    for (const auto& name : m_made) vg::testing::deleteLocalAccount(name);
  }

  std::string makeUser(const std::string& name, const std::string& groups = {}) {
    return vg::testing::makeLocalAccount(m_made, name, groups);
  }

  testing::TempHostRoot m_root;
  std::vector<std::string> m_made;
  std::string m_user;
  fs::path m_folder;
};

TEST_F(LogonTest, StoredAccountImpersonatesOnTheCallingThreadOnly) {
  // A wrong password is refused before anything is stored, which the missing ShareVG key confirms.
  EXPECT_EQ(setAccount(m_user, "wrong"), err::kLogonFailure);
  EXPECT_FALSE(RegistryKey::open(RootKey::LocalMachine, std::u16string(kHome) + u"\\ShareVG"));
  EXPECT_EQ(setAccount("ELSEWHERE\\" + m_user, kPassword), err::kNoLogonServers);
  ASSERT_EQ(setAccount(".\\" + m_user, kPassword), 0u);
  EXPECT_FALSE(platform::threadToken()) << "the check reverts";

  WCHAR account[260];
  WCHAR password[260];
  // These sizes are in bytes, so 520 for 260 characters, not a character count.
  DWORD accountSize = sizeof(account);
  DWORD passwordSize = sizeof(password);
  ASSERT_EQ(DUDU_RegGetUserNamePassword(account, &accountSize, password, &passwordSize, nullptr),
            0u);
  EXPECT_EQ(platform::toUtf8(account), ".\\" + m_user);
  EXPECT_EQ(platform::toUtf8(password), kPassword);

  EXPECT_EQ(DUDU_SvcCheckImpersonateUser(), 0u);
  EXPECT_FALSE(platform::threadToken());

  // A thread that runs beside the impersonating one keeps its own identity.
  std::mutex lock;
  std::condition_variable changed;
  int stage = 0;
  // Started before the impersonation, because a new Linux thread begins with the credentials of
  // the thread that creates it. It sleeps until stage 1, writes its file, and reports with stage
  // 2.
  std::thread other([&] {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return stage == 1; });
    writeFile(m_folder / "other-thread");
    stage = 2;
    changed.notify_all();
  });
  ASSERT_EQ(DUDU_SvcImpersonateUser(), 0u);
  ASSERT_TRUE(writeFile(m_folder / "as-user"));
  {
    std::unique_lock held(lock);
    stage = 1;
    changed.notify_all();
    // Waiting gives up the lock so that the other thread can run, while this one is still
    // impersonating. Both identities are therefore in use at the same moment; reverting earlier
    // would prove nothing about separation.
    changed.wait(held, [&] { return stage == 2; });
  }
  other.join();
  platform::revertToSelf();
  ASSERT_TRUE(writeFile(m_folder / "as-self"));

  EXPECT_EQ(ownerOf(m_folder / "other-thread"), ::getuid());
  EXPECT_EQ(ownerOf(m_folder / "as-user"), uidOf(m_user));
  EXPECT_EQ(ownerOf(m_folder / "as-self"), ::getuid());
}

TEST_F(LogonTest, FolderRightsLetTheAccountIn) {
  const fs::path closed = m_folder / "closed";
  fs::create_directories(closed / "sub");
  writeFile(closed / "sub" / "old");
  // Closed to everyone but the owner only after the contents exist, so the account starts with no
  // way in.
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(closed / "sub", fs::perms::owner_all);
  ASSERT_EQ(setAccount(m_user, kPassword), 0u);

  ASSERT_EQ(DUDU_SvcImpersonateUser(), 0u);
  // The denial shows the starting state; without it the later successes could come from rights
  // that were there already.
  EXPECT_FALSE(writeFile(closed / "denied"));
  platform::revertToSelf();

  const platform::Sid sid = platform::localAccountSid(uidOf(m_user));
  // The grant has to reach three places: the folder itself, the file that already lies in "sub",
  // and, by inheritance, a folder created afterwards.
  ASSERT_EQ(DUDU_AddRightOnFolder(sid.data(), platform::toUtf16(closed.string()).c_str()), 0u);
  ASSERT_EQ(DUDU_SvcImpersonateUser(), 0u);
  EXPECT_TRUE(writeFile(closed / "granted"));
  EXPECT_TRUE(writeFile(closed / "sub" / "old"));
  fs::create_directory(closed / "new-folder");
  EXPECT_TRUE(writeFile(closed / "new-folder" / "inherited"));
  platform::revertToSelf();
}

TEST_F(LogonTest, LogonTypesFollowTheirServices) {
  // This account is in the group that denies interactive logon, so one correct password succeeds
  // or fails by logon type alone.
  const std::string batchOnly =
      makeUser("vgbatch" + std::to_string(::getpid()), kDenyInteractiveGroup);
  using platform::LogonType;
  EXPECT_TRUE(platform::logonUser(batchOnly, "", kPassword, LogonType::Batch));
  EXPECT_TRUE(platform::logonUser(batchOnly, "", kPassword, LogonType::Service));
  EXPECT_EQ(platform::logonUser(batchOnly, "", kPassword, LogonType::Interactive).code(),
            err::kLogonTypeNotGranted);
  // A wrong password and an unknown user give the same code, while a correct password with a
  // refused type gives a different one.
  EXPECT_EQ(platform::logonUser(batchOnly, "", "nope", LogonType::Batch).code(),
            err::kLogonFailure);
  EXPECT_EQ(platform::logonUser("vg-no-such-user", "", kPassword, LogonType::Batch).code(),
            err::kLogonFailure);

  // SimpleLogon is read once per process: a child process of this test checks it.
  ASSERT_TRUE(RegistryKey::create(RootKey::LocalMachine, kHome)->key.setDword(u"SimpleLogon", 1));
  ::setenv("VG_SIMPLE_LOGON_USER", batchOnly.c_str(), 1);
  // The flag is needed because the DISABLED_ prefix keeps the child test out of ordinary runs. The
  // parent waits, so the account and the registry value last as long as the child needs them.
  const int child = run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                         "--gtest_filter=LogonChild.DISABLED_SimpleLogonAllowsInteractiveOnly"});
  ::unsetenv("VG_SIMPLE_LOGON_USER");
  EXPECT_EQ(child, 0);
}

// Run by LogonTypesFollowTheirServices in a child process.
TEST(LogonChild, DISABLED_SimpleLogonAllowsInteractiveOnly) {
  const char* user = std::getenv("VG_SIMPLE_LOGON_USER");
  ASSERT_NE(user, nullptr);
  // The account may log on as batch or service, so this refusal shows that SimpleLogon made the
  // setter try the interactive type.
  EXPECT_EQ(setAccount(user, kPassword), err::kLogonTypeNotGranted);
}

TEST_F(LogonTest, NamesOfSids) {
  // Room for 20 characters and the terminator.
  WCHAR name[21];
  const platform::Sid sid = platform::localAccountSid(uidOf(m_user));
  ASSERT_EQ(DUDU_GetUserNameFromSID(name, sid.data()), 0u);
  EXPECT_EQ(platform::toUtf8(name), m_user);
  ASSERT_EQ(DUDU_GetUserNameFromSID(name, nullptr), 0u);
  EXPECT_EQ(platform::toUtf8(name), platform::processUserName());

  void* own = nullptr;
  ASSERT_EQ(DUDU_GetProcessUserSid(&own), 0u);
  // A SID takes 8 bytes plus 4 for each sub-authority, so 28 bytes hold one with five.
  EXPECT_EQ(platform::Sid(static_cast<BYTE*>(own), static_cast<BYTE*>(own) + 28),
            platform::processUserSid());
  // The SID's memory passes to the caller, who releases it with free.
  std::free(own);

  // A name of 21 characters does not fit: the process user's name and 122.
  const std::string exact =
      makeUser(("vglong" + std::to_string(::getpid()) + std::string(21, 'x')).substr(0, 21));
  EXPECT_EQ(DUDU_GetUserNameFromSID(name, platform::localAccountSid(uidOf(exact)).data()),
            err::kInsufficientBuffer);
  EXPECT_EQ(platform::toUtf8(name), platform::processUserName());

  // A SID of no account: the process user's name and the lookup's error.
  EXPECT_EQ(DUDU_GetUserNameFromSID(name, platform::localAccountSid(0x7FFFFFF0).data()),
            err::kNoneMapped);
}

TEST_F(LogonTest, NamesStayCachedUntilSixteenOthersAreLookedUp) {
  const std::string old = makeUser("vgold" + std::to_string(::getpid()));
  const platform::Sid sid = platform::localAccountSid(uidOf(old));
  WCHAR name[21];
  ASSERT_EQ(DUDU_GetUserNameFromSID(name, sid.data()), 0u);
  // The account is renamed, not deleted: a deleted account's number may go at once to an account
  // that a test running beside this one makes.
  const std::string renamed = "vgnew" + std::to_string(::getpid());
  // Listed before the rename, so that the account is removed even if a later step fails.
  m_made.push_back(renamed);
  ASSERT_EQ(run({"/usr/sbin/usermod", "-l", renamed, old}), 0);
  // Its own group goes by the new name too, so that removing the account removes the group.
  ASSERT_EQ(run({"/usr/sbin/groupmod", "-n", renamed, old}), 0);
  ASSERT_EQ(DUDU_GetUserNameFromSID(name, sid.data()), 0u) << "from the cache";
  EXPECT_EQ(platform::toUtf8(name), old);
  // Sixteen other accounts push it out.
  int others = 0;
  for (DWORD uid = 0; uid < 70000 && others < 16; ++uid) {
    // Names over 20 characters do not fit the buffer and would fail the lookup below, so they are
    // passed over and not counted.
    if (::getpwuid(uid) == nullptr || std::string(::getpwuid(uid)->pw_name).size() > 20) continue;
    ASSERT_EQ(DUDU_GetUserNameFromSID(name, platform::localAccountSid(uid).data()), 0u);
    ++others;
  }
  // The host must have sixteen suitable accounts; with fewer, the old name could still be cached
  // and the last check would mislead.
  ASSERT_EQ(others, 16);
  ASSERT_EQ(DUDU_GetUserNameFromSID(name, sid.data()), 0u);
  EXPECT_EQ(platform::toUtf8(name), renamed);  // looked up again
}

TEST_F(LogonTest, CleanDeletesTheAccountTheProductMade) {
  const std::string made = makeUser("vgmade" + std::to_string(::getpid()));
  const RegistryKey old =
      RegistryKey::create(RootKey::LocalMachine, std::u16string(kHome) + u"\\VglrService")->key;
  ASSERT_TRUE(old.setString(u"UserName", platform::toUtf16(made)));
  WCHAR text[kWideCryptTextSize];
  // The stored password is not the account's own, so the deletion does not depend on logging on
  // with it.
  EncryptStringW(u"x", text);
  ASSERT_TRUE(old.setString(u"Password", std::u16string_view(text)));
  ASSERT_TRUE(old.setDword(u"CleanAccount", 1));
  EXPECT_EQ(DUDU_CleanVglrUser(), 0u);
  EXPECT_EQ(::getpwnam(made.c_str()), nullptr);
  DWORD size = 0;
  // Passing no buffer asks only whether the value exists: the mark must go with the account.
  EXPECT_FALSE(old.queryValue(u"CleanAccount", nullptr, nullptr, &size));
}

}  // namespace
}  // namespace vg::common

// Request 0x30048 against the server library, the engine stand-in, real accounts logged on
// through PAM and the restore worker program: the engine's move, the copy under the service
// account, under the virus-checker account and through the worker, and the exclusion entries.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "rpc/restore/restore_handoff.h"
#include "rpc/server/local_file_move.h"
#include "rpc/tests/engine_double_loader.h"
#include "rpc/tests/scan_server_fixture.h"
#include "testing/child_program.h"
#include "testing/logon_accounts.h"

namespace vg::rpc {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineDouble;

// Checks which account ends up writing a file that leaves quarantine, and what is left behind
// afterwards. The fixture opens up two folders and writes the quarantine path into the engine
// double's real-time record at this byte offset. Most move tests then make the engine's own move
// fail and narrow access to the target, so that a chosen fallback has to do the copy; content,
// owner, source and exclusion list show which one did. The worker's own checks are driven through
// copyRestoreFile, which needs a RunningWorker that is ready first.
constexpr std::size_t kMoveFolderOffset = 28;  // the real-time record's move folder

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed stat gives uid -1, which matches no real account, so a missing file fails the owner
// checks.
uid_t ownerOf(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

class LocalFileMoveTest : public testing_support::ScanServerFixture {
 protected:
  // Joined once for the whole suite and left once after its last test, not for each test.
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    // Comes first because the lines below use the root folder and the engine double's record.
    ScanServerFixture::SetUp();
    // The accounts pass through the root; the quarantine folder is the engine's move folder.
    fs::permissions(m_root.path(), fs::perms::others_exec, fs::perm_options::add);
    m_quarantine = m_root.path() / "Virus";
    m_restored = m_root.path() / "restored";
    fs::create_directories(m_quarantine);
    fs::create_directories(m_restored);
    // Set explicitly because the mode create_directories gives is cut by the umask. With both
    // folders open to all, a test that wants a refusal has to build it with privateFolder() or
    // readOnlyTarget().
    fs::permissions(m_quarantine, fs::perms::all);
    fs::permissions(m_restored, fs::perms::all);
    std::u16string folder = m_quarantine.u16string();
    // The size is in bytes and includes the terminator: a folder name of 20 UTF-16 units copies 42
    // bytes.
    std::memcpy(m_engine->realTime.data() + kMoveFolderOffset, folder.c_str(),
                (folder.size() + 1) * 2);
  }
  void TearDown() override {
    // The accounts live on the host and not under the test root, so they have to be deleted by
    // name.
    for (const auto& name : m_made) vg::testing::deleteLocalAccount(name);
    ScanServerFixture::TearDown();
  }

  fs::path quarantined(const std::string& name, const std::string& content) {
    const fs::path file = m_quarantine / name;
    std::ofstream(file, std::ios::binary) << content;
    // Readable by everyone, so that a copy made under another account can open the source.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    return file;
  }

  // The request is two fields of 520 bytes, each with room for 260 UTF-16 units: the source at 0
  // and the target at 520. The last resize holds the total at 1040 bytes.
  DWORD move(const fs::path& source, const fs::path& target) {
    std::vector<BYTE> request(1040);
    putWide(request, 0, source.u16string());
    putWide(request, 520, target.u16string());
    request.resize(1040);
    return io(0x30048, request);
  }

  // The process id keeps the names of test programs running at the same time apart: in process
  // 1234 the stem "vgsvc" gives "vgsvc1234".
  std::string account(const std::string& stem) {
    return vg::testing::makeLocalAccount(m_made, stem + std::to_string(::getpid()));
  }
  // The ".\" prefix names an account of this machine. A failed ASSERT here leaves only this
  // helper, and the calling test goes on.
  void storeServiceAccount(const std::string& user) {
    std::u16string name = u".\\" + platform::toUtf16(user);
    std::u16string secret = platform::toUtf16(vg::testing::kTestAccountPassword);
    const auto root = platform::RegistryKey::root(platform::RootKey::LocalMachine);
    ASSERT_EQ(SetUserInformationKey(&root, name.c_str(), secret.c_str(), kFalse), 0u);
  }
  void storeCavaAccount(const std::string& user) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::u16string(common::kHomeKeyPath) + u"\\CAVA");
    ASSERT_TRUE(key);
    const std::pair<const char16_t*, std::string> values[] = {
        {u"ED", "."}, {u"EN", user}, {u"EP", vg::testing::kTestAccountPassword}};
    // Each value is encrypted on its own, into a buffer that is zeroed for each round so nothing
    // of the previous text remains.
    for (const auto& [name, plain] : values) {
      WCHAR crypt[common::kWideCryptTextSize] = {};
      ASSERT_GT(common::EncryptStringW(platform::toUtf16(plain).c_str(), crypt), 0);
      ASSERT_TRUE(key->key.setString(name, crypt));
    }
  }
  // A folder only `user` may enter.
  fs::path privateFolder(const std::string& user) {
    const fs::path folder = m_root.path() / ("only-" + user);
    fs::create_directories(folder);
    const passwd* entry = ::getpwnam(user.c_str());
    // ASSERT needs a function that returns void, so a missing account is reported here and the if
    // below avoids the null pointer.
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) {
      EXPECT_EQ(::chown(folder.c_str(), entry->pw_uid, entry->pw_gid), 0);
    }
    // Replaces the whole mode with 0700. The owner was set above, so the account gets the access
    // and the service account does not.
    fs::permissions(folder, fs::perms::owner_all);
    return folder;
  }
  // A target that a copy refuses even as the service itself: an existing read-only file.
  fs::path readOnlyTarget(const std::string& name) {
    const fs::path target = m_restored / name;
    // The old text lets a test tell a target that was left alone from one that was replaced.
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return target;
  }
  std::vector<std::u16string> exclusions() {
    // The list is copied out under the lock, so the caller can compare it without holding the
    // mutex.
    std::lock_guard lock(m_engine->mutex);
    return m_engine->lists["VirusScanExceptionFile"];
  }

  EngineDouble m_engine;
  fs::path m_quarantine;
  fs::path m_restored;
  std::vector<std::string> m_made;
};

// The restore worker program, running from the build's program folder (the folder of this test
// program, where the library writes the hand-off file).
class RunningWorker {
 public:
  // Waits until the request event can be opened, since a hand-off without that event ends in
  // kFileNotFound. If the wait gives up, ready() stays false and the test must stop there.
  RunningWorker() : m_program("VgRestoreFile", {"/f"}) {
    m_ready = m_program.waitFor(
        [] { return platform::NamedEvent::open(kRestoreRequestEvent).ok(); });
  }
  bool ready() const { return m_ready; }

 private:
  vg::testing::ChildProgram m_program;
  bool m_ready = false;
};

TEST_F(LocalFileMoveTest, TheEnginesMoveTouchesNoExclusionAndNoAccount) {
  const fs::path source = quarantined("a.doc", "clean again");
  const fs::path target = m_restored / "a.doc";
  ASSERT_EQ(move(source, target), 0u);
  EXPECT_EQ(contentOf(target), "clean again");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(m_engine->count("ENG_AddVirusScanExceptionFile"), 0u);
  EXPECT_EQ(m_engine->count("ENG_DeleteLocalFile"), 0u);
}

TEST_F(LocalFileMoveTest, TheVirusCheckersAccountWritesWhereTheServiceAccountMayNot) {
  const std::string service = account("vgsvc");
  const std::string checker = account("vgcava");
  storeServiceAccount(service);
  storeCavaAccount(checker);
  const fs::path folder = privateFolder(checker);
  const fs::path source = quarantined("b.doc", "restored by the checker");
  const fs::path target = folder / "b.doc";
  // With the engine's move refused, the request has to go on to the copies under the stored
  // accounts.
  m_engine->failName = "ENG_MoveLocalFile";
  m_engine->failWith = err::kAccessDenied;
  {
    std::lock_guard lock(m_engine->mutex);
    // An entry that was there before the move shows that the clean-up removes only what the move
    // added.
    m_engine->lists["VirusScanExceptionFile"] = {u"/kept/by/the/user"};
  }

  ASSERT_EQ(move(source, target), 0u);
  EXPECT_EQ(contentOf(target), "restored by the checker");
  // The content alone would not tell who made the copy; the owner does.
  EXPECT_EQ(ownerOf(target), ::getpwnam(checker.c_str())->pw_uid) << "written as the checker";
  EXPECT_FALSE(fs::exists(source));
  // Two entries were added, yet the list below holds only the user's own, so both were taken out
  // again.
  EXPECT_EQ(m_engine->count("ENG_AddVirusScanExceptionFile"), 2u);
  EXPECT_EQ(exclusions(), std::vector<std::u16string>{u"/kept/by/the/user"});
  // The account's token must not stay on this thread after the request.
  EXPECT_EQ(platform::threadToken().code(), err::kNoToken);
}

TEST_F(LocalFileMoveTest, WithoutAnyAccountTheServiceCopiesItself) {
  const fs::path source = quarantined("c.doc", "copied by the service");
  const fs::path target = m_restored / "c.doc";
  // No account is stored in this test, so after the engine's failure only the service's own
  // identity is left.
  m_engine->failName = "ENG_MoveLocalFile";
  ASSERT_EQ(move(source, target), 0u);
  EXPECT_EQ(contentOf(target), "copied by the service");
  // The server library runs inside this test program, so a copy it makes itself belongs to the
  // program's effective user.
  EXPECT_EQ(ownerOf(target), ::geteuid());
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(exclusions().empty());
}

TEST_F(LocalFileMoveTest, TheRestoreWorkerCopiesWhatNeitherAccountCould) {
  storeServiceAccount(account("vgsvc"));
  const fs::path source = quarantined("d.doc", "restored by the worker");
  // The folder is open to all, so it is the read-only file that stops the direct copies and leaves
  // the worker as the last resort.
  const fs::path target = readOnlyTarget("d.doc");

  // No worker: the request event is missing, the source stays.
  m_engine->failName = "ENG_MoveLocalFile";
  EXPECT_EQ(move(source, target), err::kFileNotFound);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(contentOf(target), "old");
  EXPECT_TRUE(exclusions().empty());

  // Started only now, because the first half depends on the event being absent.
  RunningWorker worker;
  ASSERT_TRUE(worker.ready());
  // Set again so that the second move, too, has to get past the engine.
  m_engine->failName = "ENG_MoveLocalFile";
  ASSERT_EQ(move(source, target), 0u);
  EXPECT_EQ(contentOf(target), "restored by the worker");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(exclusions().empty());
  EXPECT_FALSE(fs::exists(restoreFileLog(vg::testing::buildBinDir())))
      << "the hand-off file goes with the hand-off";
}

TEST_F(LocalFileMoveTest, TheWorkerTakesOnlyQuarantinedFilesToPlainTargets) {
  RunningWorker worker;
  ASSERT_TRUE(worker.ready());
  const fs::path outside = m_root.path() / "elsewhere.doc";
  std::ofstream(outside) << "not quarantined";
  const fs::path link = m_quarantine / "link.doc";
  // The link's own path lies in the quarantine folder but leads outside it, so a check of the path
  // text alone would let it through.
  fs::create_symlink(outside, link);
  const fs::path good = quarantined("e.doc", "quarantined");
  const fs::path goodTarget = readOnlyTarget("e.doc");
  struct Case {
    fs::path source;
    std::u16string target;
    DWORD status;
  };
  // The ".." target leads to the same file as goodTarget and is still refused, so the form of the
  // path matters and not only where it ends. The missing source returns 0xFFFFFFFF, which sets it
  // apart from a refusal.
  const Case cases[] = {
      {outside, readOnlyTarget("f.doc").u16string(), err::kAccessDenied},
      {link, readOnlyTarget("g.doc").u16string(), err::kAccessDenied},
      {good, (m_restored / ".." / "restored" / "e.doc").u16string(), err::kAccessDenied},
      {good, u"relative/e.doc", err::kAccessDenied},
      {m_quarantine / "missing.doc", goodTarget.u16string(), 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copyRestoreFile(c.source.u16string(), c.target), c.status) << c.source << " "
                                                                         << fs::path(c.target);
  }
  EXPECT_EQ(contentOf(outside), "not quarantined");
  EXPECT_EQ(contentOf(goodTarget), "old");
  // The same source and target in plain form succeed, so the refusals above came from the altered
  // paths and the worker still serves after them.
  EXPECT_EQ(copyRestoreFile(good.u16string(), goodTarget.u16string()), 0u);
  EXPECT_EQ(contentOf(goodTarget), "quarantined");
}

TEST_F(LocalFileMoveTest, ConcurrentHandOffsEachGetTheirOwnCopy) {
  RunningWorker worker;
  ASSERT_TRUE(worker.ready());
  constexpr int kMoves = 4;
  std::vector<fs::path> targets;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one stores into its own element. The 99 keeps a result
  // that was never stored from passing as success.
  std::vector<DWORD> results(kMoves, 99);
  for (int i = 0; i < kMoves; ++i) {
    const std::string name = "h" + std::to_string(i) + ".doc";
    const fs::path source = quarantined(name, "content " + std::to_string(i));
    targets.push_back(m_restored / name);
    // The source is captured by value because it ends with this round of the loop, while the
    // thread may still need it.
    threads.emplace_back([&, i, source] {
      results[i] = copyRestoreFile(source.u16string(), targets[i].u16string());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kMoves; ++i) {
    EXPECT_EQ(results[i], 0u) << i;
    // Each source has its own text, so a hand-off that picked up another one's paths would show
    // here.
    EXPECT_EQ(contentOf(targets[i]), "content " + std::to_string(i));
  }
}

TEST_F(LocalFileMoveTest, TheVirusCheckersAccountIsReadIntoBoundedBuffers) {
  // Only stored and read back, never logged on, so no such account has to exist.
  storeCavaAccount("someone");
  WCHAR user[64] = {};
  WCHAR password[64] = {};
  DWORD userSize = sizeof user;
  DWORD passwordSize = sizeof password;
  ASSERT_EQ(regGetCavaUserNamePassword(user, &userSize, password, &passwordSize), 0u);
  EXPECT_EQ(std::u16string(user), u".\\someone");
  // Sizes are in bytes with the terminator: ".\someone" is 9 units, plus one for the end, times 2
  // gives 20.
  EXPECT_EQ(userSize, 20u);
  userSize = 18;  // the text's bytes without the terminator
  EXPECT_EQ(regGetCavaUserNamePassword(user, &userSize, password, &passwordSize),
            err::kInsufficientBuffer);
}

}  // namespace
}  // namespace vg::rpc

// Remote administration against real OpenSSH sshd: one far host root behind its own sshd on a
// loopback port, reached from this process's host root.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/remote/remote_files.h"
#include "platform/remote/remote_session.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

namespace vg::platform::remote {
namespace {

namespace fs = std::filesystem;

// Exercises remote registry, service, log-on and file-copy calls over real SSH connections, and
// checks the effects from the other side by running tools on the far host or reading its files
// directly. The fixture starts a far host inside a temporary root, authorises this side's client
// key and installs the connectors that the registry and service calls go through. Trusting the
// host key is left to each test, because some of them need it to be unknown or wrong. Connections
// outlast the calls that made them, so teardown closes what is left before the next test.
constexpr char kFarHost[] = "farhost";
constexpr char16_t kFarHost16[] = u"farhost";

class RemoteSessionTest : public ::testing::Test {
 protected:
  // The log-on setup is shared by the suite and taken once for all its tests; each join() is
  // paired with a leave().
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    ASSERT_TRUE(m_far.started());
    // Without this, connecting with a null account would be refused, since that logs on with the
    // client key pair.
    m_far.server().authorise(testing::makeClientKey());
    installRemoteConnectors();
  }

  void TearDown() override {
    setRemoteRegistryConnector({});
    setRemoteServiceConnector({});
    // Each successful connectHost() needs its own disconnectHost(), so one call may not be enough.
    // Looping until an error also clears what a test left behind when an assertion ended it early.
    while (disconnectHost(kFarHost16) == err::kSuccess) {
    }
  }

  // Not part of SetUp(), because LogOnFailures first needs the key to be unknown and
  // ChangedHostKeyIsRefused needs a different one on record.
  void trustFarHost() { ASSERT_TRUE(m_far.trust()); }

  testing::ProgramRun onFarHost(const std::string& program, const std::vector<std::string>& args) {
    return m_far.run(program, args);
  }

  // The order of these two members matters: m_far is built from m_root's path, and is destroyed
  // before the root goes away.
  testing::TempHostRoot m_root;
  testing::FarHost m_far{m_root.path(), kFarHost};
};

// Checks both directions: values written through the connection are read by vgreg on the far host,
// and a value set there is read back through the connection. Error codes must also cross
// unchanged, such as kNoMoreItems for subkey 0 of a key without subkeys.
TEST_F(RemoteSessionTest, RegistryWritesAndReadsAreThoseOfTheFarStore) {
  trustFarHost();
  ASSERT_EQ(connectHost(kFarHost16, nullptr), 0u);
  auto far = connectRegistry(u"\\\\farhost", RootKey::LocalMachine);
  ASSERT_TRUE(far) << far.code();
  auto created = far->createSubkey(u"SOFTWARE\\RemoteTest");
  ASSERT_TRUE(created) << created.code();
  EXPECT_TRUE(created->created);
  const Status written = created->key.setString(u"Written", u"from the near host");
  ASSERT_TRUE(written) << written.code();
  ASSERT_TRUE(created->key.setDword(u"Number", 0x1234));

  auto seen = onFarHost("vgreg", {"query", "HKLM\\SOFTWARE\\RemoteTest", "Written"});
  ASSERT_EQ(seen.exitCode, 0) << seen.err;
  EXPECT_NE(seen.out.find("from the near host"), std::string::npos) << seen.out;
  // Nothing was written into this host's own store.
  EXPECT_FALSE(RegistryKey::open(RootKey::LocalMachine, u"SOFTWARE\\RemoteTest"));

  auto set = onFarHost("vgreg", {"set", "HKLM\\SOFTWARE\\RemoteTest", "Back", "REG_SZ", "far"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  // Opened afresh through the far root, so the id used here is a different one from that of the
  // created key.
  auto reopened = far->openSubkey(u"SOFTWARE\\RemoteTest");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->stringValue(u"Back").valueOr(u""), u"far");
  EXPECT_EQ(reopened->dwordValue(u"Number").valueOr(0), 0x1234u);
  EXPECT_EQ(reopened->subkeyName(0).code(), err::kNoMoreItems);
  EXPECT_EQ(reopened->stringValue(u"Missing").code(), err::kFileNotFound);
  // A name with an embedded NUL is refused by the far end.
  EXPECT_EQ(reopened->setString(std::u16string_view(u"a\0b", 3), u"x").code(),
            err::kInvalidParameter);
  ASSERT_TRUE(far->deleteTree(u"SOFTWARE\\RemoteTest"));
  // A failing query on the far host shows that the tree is gone from its store, not just out of
  // reach for this connection.
  EXPECT_NE(onFarHost("vgreg", {"query", "HKLM\\SOFTWARE\\RemoteTest"}).exitCode, 0);

  // The host facts the far host wrote at its first start.
  auto environment =
      far->openSubkey(u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment");
  ASSERT_TRUE(environment);
  // Only checked for being present, because the value depends on the machine that runs the test.
  EXPECT_FALSE(environment->stringValue(u"PROCESSOR_ARCHITECTURE").valueOr(u"").empty());
  EXPECT_EQ(disconnectHost(kFarHost16), 0u);
  // There was one connectHost(), so the first disconnect ends the connection. Opening the registry
  // on it did not add a count of its own.
  EXPECT_EQ(disconnectHost(kFarHost16), err::kNotConnected);
}

// No connectHost() comes first: opening the manager by its far name has to set up the session by
// itself.
TEST_F(RemoteSessionTest, ServicesOfTheFarManager) {
  trustFarHost();
  auto manager = ServiceManager::open(u"\\\\farhost");
  ASSERT_TRUE(manager) << manager.code();
  ServiceConfig config;
  // The path is quoted so that a build directory with spaces still reads as one program name.
  config.binaryPathName =
      toUtf16("\"" + (testing::buildBinDir() / "vg_test_service").string() + "\"");
  config.displayName = u"Remote test service";
  ASSERT_TRUE(manager->createService(u"RemoteTestSvc", config));
  auto entries = manager->enumerate();
  ASSERT_TRUE(entries) << entries.code();
  bool listed = false;
  for (const auto& entry : *entries) listed |= entry.serviceName == u"RemoteTestSvc";
  EXPECT_TRUE(listed);
  auto seen = onFarHost("vgsc", {"qc", "RemoteTestSvc"});
  EXPECT_EQ(seen.exitCode, 0) << seen.err;
  EXPECT_NE(seen.out.find("Remote test service"), std::string::npos) << seen.out;
  EXPECT_EQ(manager->openService(u"NoSuchService").code(), err::kServiceDoesNotExist);
  auto opened = manager->openService(u"RemoteTestSvc");
  ASSERT_TRUE(opened);
  // Removing through the opened service also tests deletion on the far side.
  EXPECT_TRUE(opened->remove());
}

TEST_F(RemoteSessionTest, LogOnFailures) {
  // Before the host key is trusted, nothing is sent past the key exchange.
  EXPECT_EQ(connectHost(kFarHost16, nullptr), err::kAccessDenied);
  trustFarHost();
  // The process id keeps account names apart when several test processes run on the same machine.
  const std::string account = m_far.server().makeAccount("vgssh" + std::to_string(::getpid()));
  const Account wrong{toUtf16("DOMAIN\\" + account), u"not-the-password"};
  EXPECT_EQ(connectHost(kFarHost16, &wrong), err::kLogonFailure);
  const Account right{toUtf16(account), toUtf16(testing::kTestAccountPassword)};
  ASSERT_EQ(connectHost(kFarHost16, &right), 0u);
  // Another account while that connection stands.
  const Account other{u"root", u"whatever"};
  // The answer is a conflict and not a log-on failure, so the standing connection is compared
  // before this password matters.
  EXPECT_EQ(connectHost(kFarHost16, &other), err::kSessionCredentialConflict);
  // The same account may connect again, which makes two successful connects. That is why both
  // disconnects below return 0.
  EXPECT_EQ(connectHost(kFarHost16, &right), 0u);
  EXPECT_EQ(disconnectHost(kFarHost16), 0u);
  EXPECT_EQ(disconnectHost(kFarHost16), 0u);
  // A name mapped to a port no server listens on.
  ASSERT_TRUE(ini::writeString(productConfigFile(), "RemoteHosts", "deadhost",
                               "127.0.0.1:" + std::to_string(testing::freeTcpPort())));
  // The trusted key plays no part here: the connect itself fails, which is reported as an
  // unreachable host.
  EXPECT_EQ(connectHost(u"deadhost", nullptr), err::kBadNetPath);
}

// Copies of every size class reach the far file whole, and the file session stays in step for
// the calls after them (the writes go several at a time).
TEST_F(RemoteSessionTest, FileCopiesArriveWholeAndLeaveTheSessionInStep) {
  trustFarHost();
  ASSERT_EQ(connectHost(kFarHost16, nullptr), 0u);
  const fs::path local = m_root.path() / "local";
  const fs::path far = m_far.root() / "copies";
  fs::create_directories(local);
  fs::create_directories(far);
  // Puts the absolute path straight behind the share, so "/tmp/x" becomes "\\farhost\C$/tmp/x"
  // with its forward slashes kept.
  const auto unc = [](const fs::path& path) { return u"\\\\farhost\\C$" + toUtf16(path.string()); };
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Empty, one byte, one write exactly, more writes than go at once plus one byte, and several
  // megabytes of an odd length.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{128} << 10,
                                 (std::size_t{13} << 17) + 1, std::size_t{5'000'003}}) {
    // In bytes the sizes are 0, 1, 131072, 1703937 and 5000003. The fourth is thirteen writes of
    // 131072 plus one byte.
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    const fs::path source = local / ("file" + std::to_string(size));
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the copy starts.
    std::ofstream(source, std::ios::binary) << bytes;
    const fs::path target = far / source.filename();
    ASSERT_EQ(copyFileToRemote(source.string(), unc(target)), 0u);
    std::ifstream arrived(target, std::ios::binary);
    // Compares content and not just length, since writes in flight together could land in the
    // wrong place and still give the right size.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(arrived), {}), bytes);
    // A finished copy must leave no file with the partial suffix beside the target.
    EXPECT_FALSE(fs::exists(target.string() + ".vgpart"));
  }
  // A missing far folder, then the session still answers file calls in step.
  const fs::path small = local / "file1";
  EXPECT_EQ(copyFileToRemote(small.string(), unc(far / "missing" / "x")), err::kPathNotFound);
  EXPECT_EQ(copyFileToRemote((local / "absent").string(), unc(far / "y")), err::kFileNotFound);
  std::ofstream(far / "note.txt") << "in step";
  // A reply left over from the two failed copies would be taken for the answer to this read, so
  // correct text here shows that requests and replies still match.
  const auto read = readRemoteFile(unc(far / "note.txt"), 100);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "in step");
  ASSERT_EQ(copyFileToRemote(small.string(), unc(far / "again")), 0u);
  // The source is the one-byte file from the loop above.
  EXPECT_EQ(fs::file_size(far / "again"), 1u);
}

// The far host asks its PAM for the password through keyboard-interactive questions.
TEST(RemoteSessionPamTest, KeyboardInteractiveLogOn) {
  // This test does not use the fixture, so it has to join and leave the shared setup itself.
  testing::SharedLogonSetup::join();
  {
    // The inner block ends the server first and the root after it, both before the shared setup is
    // left.
    testing::TempHostRoot root;
    const fs::path farRoot = root.path() / "far";
    fs::create_directories(farRoot);
    testing::SshServer server(root.path() / "sshd", farRoot,
                              testing::PasswordCheck::KeyboardInteractivePam);
    ASSERT_TRUE(server.started());
    server.mapName(kFarHost);
    // Records the host key with the real program, as a user would; without it both log-ons would
    // stop at the key check.
    ASSERT_EQ(testing::runBuildProgram("vgremote", {"trust", kFarHost}).exitCode, 0);
    const std::string account = server.makeAccount("vgpam" + std::to_string(::getpid()));
    const Account wrong{toUtf16(account), u"not-the-password"};
    EXPECT_EQ(connectHost(kFarHost16, &wrong), err::kLogonFailure);
    const Account right{toUtf16(account), toUtf16(testing::kTestAccountPassword)};
    ASSERT_EQ(connectHost(kFarHost16, &right), 0u);
    auto session = sessionFor(kFarHost16);
    ASSERT_TRUE(session);
    // The session reports the account as it was given to connectHost().
    EXPECT_EQ((*session)->user(), toUtf16(account));
    EXPECT_EQ(disconnectHost(kFarHost16), 0u);
  }
  testing::SharedLogonSetup::leave();
}

TEST_F(RemoteSessionTest, ChangedHostKeyIsRefused) {
  // Another key of the same type recorded for the server's address.
  const auto other = m_root.path() / "otherkey";
  ASSERT_EQ(testing::runProgram("/usr/bin/ssh-keygen",
                                {"-q", "-t", "ed25519", "-N", "", "-f", other.string()})
                .exitCode,
            0);
  // A public key file holds the type, the key and a comment, separated by blanks; the two reads
  // take the first two fields.
  std::ifstream publicKey(other.string() + ".pub");
  std::string type;
  std::string key;
  publicKey >> type >> key;
  // An output stream does not create missing directories, so the folder must exist before the file
  // is written.
  ensureDirectory(knownHostsFile().parent_path());
  // OpenSSH writes an address with a port other than 22 as "[address]:port". The entry must match
  // the server's address exactly, or the key would count as unknown instead of changed.
  std::ofstream(knownHostsFile()) << "[127.0.0.1]:" << m_far.server().port() << " " << type << " "
                                  << key << "\n";
  EXPECT_EQ(connectHost(kFarHost16, nullptr), err::kAccessDenied);
}

}  // namespace
}  // namespace vg::platform::remote

// Reading another host's pairing key through its registry, over the remote-administration layer
// against a real sshd serving a second host root.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

namespace vg::common {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "0123456789ABCDEF0123456789ABCDEF";

class RemoteKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    ASSERT_TRUE(m_far.started());
    detail::installShareLayer();
    ASSERT_TRUE(m_far.trust());
    m_account = m_far.server().makeAccount("vgkey" + std::to_string(::getpid()));
    std::u16string user = platform::toUtf16(m_account);
    std::u16string secret = platform::toUtf16(vg::testing::kTestAccountPassword);
    user.resize(260);
    secret.resize(260);
    ASSERT_EQ(DUDU_SetSvcImpersonateUser(user.data(), secret.data()), 0u);
  }

  void TearDown() override {
    platform::revertToSelf();
    detail::setShareConnector({});
    platform::setRemoteRegistryConnector({});
    platform::setRemoteServiceConnector({});
  }

  // Writes a value into the far host's store with vgreg, then lets every account reach the
  // store (the far end runs as the account that logged on).
  void setFarValue(const std::string& key, const std::string& name, const std::string& text) {
    const auto set =
        m_far.run("vgreg", {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\" + key,
                            name, "REG_SZ", text});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ASSERT_EQ(vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_farRoot.string()}).exitCode,
              0);
  }

  vg::testing::TempHostRoot m_root;
  vg::testing::FarHost m_far{m_root.path(), "scanhost"};
  fs::path m_farRoot = m_far.root();
  std::string m_account;
};

TEST_F(RemoteKeysTest, ScanServerKeyReadWithTheGivenAccount) {
  char enciphered[kBareCryptTextSize] = {};
  ASSERT_TRUE(EncryptStringA(kKey, enciphered));
  setFarValue("VglrService", "NS_GUID", enciphered);
  const std::u16string user = platform::toUtf16(m_account);
  const std::u16string password = platform::toUtf16(vg::testing::kTestAccountPassword);

  char buffer[128];
  EXPECT_EQ(DUDU_GetRemoteNSKey("scanhost", user.c_str(), u"wrong", buffer, 1), err::kLogonFailure);
  EXPECT_FALSE(platform::threadToken()) << "impersonation reverted";
  ASSERT_EQ(DUDU_GetRemoteNSKey("scanhost", user.c_str(), password.c_str(), buffer, 1), 0u);
  EXPECT_STREQ(buffer, kKey);
  ASSERT_EQ(DUDU_GetRemoteNSKey("scanhost", user.c_str(), password.c_str(), buffer, 0), 0u);
  EXPECT_STREQ(buffer, enciphered);
  EXPECT_FALSE(platform::threadToken());
  // The connection the call made is gone again.
  EXPECT_EQ(platform::remote::disconnectHost(u"scanhost"), err::kNotConnected);

  // An information server's key that does not decipher to 32 characters.
  setFarValue("InformationServer", "GUID", "not a key");
  EXPECT_EQ(DUDU_GetRemoteISKey("scanhost", user.c_str(), password.c_str(), buffer, 1),
            err::kProductBadPairingKeyLength);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
}  // namespace vg::common

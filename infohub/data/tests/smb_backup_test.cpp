// The information server's backup and restore to a share of a real smbd, through the SMB layer
// that the program installs.
#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/data/data_manage.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/data/wnet_util.h"
#include "platform/smb/share_connections.h"
#include "testing/smb_server.h"

namespace vg::infohub {
namespace {

using testing::Name;

// Runs the data manager's agent backup and restore against a Samba server started by the fixture.
// The fixture installs a share connector, stores share, user and enciphered password as backup
// settings, and hands a logon of its own to the restore. The test then follows one set through a
// refused logon, a backup, a refused overwrite and a restore over changed domains.
std::u16string Crypt(std::u16string_view plain) {
  WCHAR text[common::kWideCryptTextSize] = {};
  common::EncryptStringW(std::u16string(plain).c_str(), text);
  return text;
}

class SmbBackupTest : public ::testing::Test, public testing::DataFixture {
 protected:
  // The server's directory lies below m_root, which a base class supplies and which therefore
  // exists before m_server is built.
  SmbBackupTest() : m_server(m_root.path() / "smb", {"backups"}) {
    m_dataMan.SetShareConnector(&m_shares);
  }
  std::u16string User() const { return platform::toUtf16(m_server.user()); }
  // An empty argument stands for the server's real password; any other text makes a logon that
  // fails.
  std::u16string Password(std::string_view plain = {}) const {
    return Crypt(platform::toUtf16(plain.empty() ? vg::testing::SmbServer::password()
                                                 : std::string(plain)));
  }
  AgentBackupRecord Settings(std::string_view password = {}) const {
    AgentBackupRecord settings{};
    platform::copyToField(std::span<char16_t>(settings.wszShareUser), std::u16string_view(User()));
    platform::copyToField(std::span<char16_t>(settings.wszSharePassword),
                          std::u16string_view(Password(password)));
    platform::copyToField(std::span<char16_t>(settings.wszShareName),
                          std::u16string_view(m_server.unc("backups")));
    return settings;
  }
  // The restore gets user, password and path as arguments, enciphered like the stored settings.
  DWORD Restore() {
    AgentRestoreLogon logon{};
    platform::copyToField(std::span<char16_t>(logon.wszUser), std::u16string_view(User()));
    platform::copyToField(std::span<char16_t>(logon.wszPassword), std::u16string_view(Password()));
    AgentRestorePath path{};
    platform::copyToField(std::span<char16_t>(path.wszPath),
                          std::u16string_view(m_server.unc("backups")));
    return m_dataMan.DoRestoreAgent(&logon, path, u"console1");
  }

  vg::testing::SmbServer m_server;
  SmbShareConnector m_shares;
};

TEST_F(SmbBackupTest, BacksTheStoresUpToTheShareAndRestoresThem) {
  ASSERT_TRUE(m_server.started());
  // Storing the settings does not try the logon, so the wrong password only shows when the backup
  // connects.
  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings("wrong")), 0u);
  EXPECT_EQ(m_dataMan.DoBackupAgent(nullptr, 1, false), err::kLogonFailure);

  ASSERT_EQ(m_dataMan.SetAgentBackupInfo(Settings()), 0u);
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("Kept")), 0u);
  ASSERT_EQ(m_dataMan.IS().AddServerToDomain(Name("Kept"), Name("s1"), false, false, nullptr), 0u);
  ASSERT_EQ(m_dataMan.DoBackupAgent(nullptr, 1, false), 0u);
  const auto listed = m_server.client("backups", "ls");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(listed.out.find("AgentBackUp" + std::to_string(i) + ".REG"), std::string::npos)
        << listed.out;
  }
  // Depends on the backup above having left a full set on the share.
  EXPECT_EQ(m_dataMan.DoBackupAgent(nullptr, 0, false), err::kFileExists)
      << "without the overwrite flag the set on the share stays";
  // Cancelling must fail here: success would mean that a backup had left its connection open.
  EXPECT_EQ(platform::shares::cancelConnection(m_server.unc("backups")), err::kNotConnected)
      << "each backup cancels its connection";

  // The domains now differ from the backup in both directions, so the restore has to bring Kept
  // back and also remove Later; merging the set into the present state would leave Later behind.
  ASSERT_EQ(m_dataMan.IS().CreateDomain(Name("Later")), 0u);
  ASSERT_EQ(m_dataMan.IS().DeleteDomain(Name("Kept")), 0u);
  ASSERT_EQ(Restore(), 0u);
  EXPECT_TRUE(m_dataMan.IS().DomainExists(Name("Kept")));
  EXPECT_FALSE(m_dataMan.IS().DomainExists(Name("Later")));
  EXPECT_EQ(platform::shares::cancelConnection(m_server.unc("backups")), err::kNotConnected);
}

}  // namespace
}  // namespace vg::infohub

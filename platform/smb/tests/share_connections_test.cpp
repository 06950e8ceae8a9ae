// Connections to the shares of a real smbd: log-ons, refusals, the credentials rule and uses.
#include "platform/smb/share_connections.h"

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/smb/share_files.h"
#include "platform/smb/tests/share_fixture.h"

namespace vg::platform::shares {
namespace {

using ShareConnectionTest = ShareTest;

TEST_F(ShareConnectionTest, LogOnResults) {
  const Credentials good = Account();
  const Credentials wrong = Account("not-the-password");
  const Credentials stranger{u"nobody-here", good.password};
  const std::u16string data = m_server.unc("data");
  struct Case {
    const char* what;
    std::u16string remote;
    const Credentials* credentials;
    DWORD result;
  };
  const Case cases[] = {
      {"wrong password", data, &wrong, err::kLogonFailure},
      {"unknown user", data, &stranger, err::kLogonFailure},
      {"no current credentials", data, nullptr, err::kLogonFailure},
      {"unknown share", m_server.unc("missing"), &good, err::kBadNetName},
      // Nothing listens on the default port of this address.
      {"unreachable server", u"\\\\127.0.0.2\\data", &good, err::kBadNetPath},
      {"not a share", u"\\\\127.0.0.1", &good, err::kInvalidParameter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addConnection(c.remote, c.credentials), c.result) << c.what;
  }
  EXPECT_EQ(cancelConnection(data), err::kNotConnected) << "nothing was connected";

  ASSERT_EQ(addConnection(data, &good), 0u);
  EXPECT_EQ(addConnection(m_server.unc("IPC$"), &good), 0u) << "the administrative pipe share";
  EXPECT_EQ(cancelConnection(m_server.unc("IPC$")), 0u);
  EXPECT_EQ(cancelConnection(data), 0u);
  EXPECT_EQ(cancelConnection(data), err::kNotConnected);
}

TEST_F(ShareConnectionTest, OneSetOfCredentialsPerServer) {
  const Credentials good = Account();
  const Credentials other{good.user, u"another password"};
  const std::u16string data = m_server.unc("data");
  const std::u16string second = m_server.unc("other");
  ASSERT_EQ(addConnection(data, &good), 0u);
  EXPECT_EQ(addConnection(second, &other), err::kSessionCredentialConflict);
  EXPECT_EQ(addConnection(data, &other), err::kSessionCredentialConflict);
  // The current credentials are those of the connection the server has.
  EXPECT_EQ(addConnection(second, nullptr), 0u);
  EXPECT_EQ(addConnection(second, &good), 0u);
  EXPECT_TRUE(fileInfo(m_server.unc("other")));
  EXPECT_EQ(cancelConnection(second), 0u);
  EXPECT_EQ(cancelConnection(second), 0u);
  EXPECT_EQ(cancelConnection(data), 0u);
  // The server's session ended with its last connection: other credentials may log on now, and
  // paths on it are no longer reachable without one.
  EXPECT_EQ(fileInfo(m_server.unc("data")).code(), err::kLogonFailure);
  EXPECT_EQ(addConnection(data, &other), err::kLogonFailure);
}

TEST_F(ShareConnectionTest, FormsRefusedBeforeAnyPacket) {
  Credentials unpaired = Account();
  unpaired.password = u"pass\xD800word";
  Credentials withNul = Account();
  withNul.password = std::u16string(u"pass\0word", 9);
  Credentials tooLong = Account();
  tooLong.password = std::u16string(256, u'x');
  for (const Credentials* bad : {&unpaired, &withNul, &tooLong}) {
    EXPECT_EQ(addConnection(m_server.unc("data"), bad), err::kInvalidPassword);
  }
  const Credentials good = Account();
  ConnectOptions netbios;
  netbios.netbiosServerName = true;
  EXPECT_EQ(addConnection(u"\\\\SIXTEEN-CHARS-XY\\IPC$", &good, netbios),
            err::kInvalidComputerName);
  EXPECT_EQ(addConnection(u"\\\\FIFTEEN-CHARS-X.invalid\\IPC$", &good, netbios),
            err::kInvalidComputerName);
  // Names are not limited where the rule is not asked for: this one is looked up and not found.
  EXPECT_EQ(addConnection(u"\\\\no-such-host.invalid\\IPC$", &good), err::kBadNetPath);
}

TEST_F(ShareConnectionTest, ScopedConnectionCancelsOnlyWhatItMade) {
  const Credentials good = Account();
  const std::u16string data = m_server.unc("data");
  {
    ScopedConnection made(data, &good);
    ASSERT_EQ(made.result(), 0u);
    EXPECT_TRUE(fileInfo(data));
  }
  EXPECT_EQ(cancelConnection(data), err::kNotConnected) << "cancelled when the scope ended";

  ASSERT_EQ(addConnection(data, &good), 0u);  // the caller's own, made earlier
  {
    ScopedConnection again(data, &good);
    ASSERT_EQ(again.result(), 0u);
  }
  EXPECT_TRUE(fileInfo(data)) << "the caller's connection is still there";
  {
    const Credentials other{good.user, u"another password"};
    ScopedConnection conflicting(data, &other);
    EXPECT_EQ(conflicting.result(), err::kSessionCredentialConflict);
    EXPECT_TRUE(conflicting.usable());
  }
  EXPECT_TRUE(fileInfo(data));
  EXPECT_EQ(cancelConnection(data), 0u);
  EXPECT_EQ(cancelConnection(data), err::kNotConnected);
}

}  // namespace
}  // namespace vg::platform::shares

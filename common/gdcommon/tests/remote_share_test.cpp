// The common library's share connections over the SMB layer, against a real smbd.
#include "common/gdcommon/detail/remote_share.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/gdcommon/gdcommon.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/smb/share_connections.h"
#include "testing/host_root.h"
#include "testing/smb_server.h"

namespace vg::common::detail {
namespace {

class RemoteShareTest : public ::testing::Test {
 protected:
  RemoteShareTest() : m_server(m_root.path() / "smb", {"data", "more"}) { installShareLayer(); }
  ~RemoteShareTest() override { setShareConnector({}); }

  vg::testing::TempHostRoot m_root;
  vg::testing::SmbServer m_server;
  const std::u16string m_user = platform::toUtf16(m_server.user());
  const std::u16string m_password = platform::toUtf16(vg::testing::SmbServer::password());
};

TEST_F(RemoteShareTest, ConnectsTheShareWithAPasswordAndCancelsWhatItMade) {
  ASSERT_TRUE(m_server.started());
  // IPC$ and drive shares go to the remote-administration layer; other shares to SMB.
  const std::u16string ipc = m_server.unc("more");
  bool made = true;
  EXPECT_EQ(connectShare(ipc, m_user, u"wrong", made), err::kLogonFailure);
  EXPECT_FALSE(made);
  EXPECT_EQ(connectShare(u"\\\\SIXTEEN-CHARS-XY\\IPC$", m_user, m_password, made),
            err::kInvalidComputerName);

  ASSERT_EQ(connectShare(ipc, m_user, m_password, made), 0u);
  EXPECT_TRUE(made);
  cancelShare(ipc);
  EXPECT_EQ(platform::shares::cancelConnection(ipc), err::kNotConnected) << "nothing left";

  // A connection the process holds already serves (its credentials are the current ones), and
  // the caller's connection outlives the call's own.
  const platform::shares::Credentials account{m_user, m_password};
  ASSERT_EQ(platform::shares::addConnection(m_server.unc("data"), &account), 0u);
  ASSERT_EQ(connectShare(ipc, u"someone", u"else", made), 0u);
  EXPECT_TRUE(made);
  cancelShare(ipc);
  EXPECT_EQ(platform::shares::cancelConnection(m_server.unc("data")), 0u);
}

// A folder copied to an ordinary share goes through the SMB layer (sub-folders made on the way);
// smbclient reads back what arrived.
TEST_F(RemoteShareTest, FolderCopiedToAnOrdinaryShare) {
  ASSERT_TRUE(m_server.started());
  const std::filesystem::path source = m_root.path() / "set";
  std::filesystem::create_directories(source / "sub");
  std::ofstream(source / "a.txt") << "first";
  std::ofstream(source / "sub" / "b.txt") << "second";
  bool made = false;
  ASSERT_EQ(connectShare(m_server.unc("data"), m_user, m_password, made), 0u);
  const std::u16string target = m_server.unc("data", "copied\\deeper");
  ASSERT_EQ(DUDU_CopyAllFiles(platform::toUtf16(source.string()).c_str(), target.c_str(), 1, 0, 0,
                              0, 0, nullptr, nullptr),
            0u);
  const auto listed = m_server.client("data", "cd copied/deeper/sub; get b.txt -", m_root.path());
  EXPECT_NE(listed.out.find("second"), std::string::npos) << listed.out << listed.err;
  if (made) cancelShare(m_server.unc("data"));
}

TEST(RemoteShareDefaultTest, WithoutTheLayerOtherMachinesAreUnreachable) {
  setShareConnector({});
  bool made = true;
  EXPECT_EQ(connectShare(u"\\\\elsewhere\\IPC$", u"u", u"p", made), err::kBadNetPath);
  EXPECT_FALSE(made);
}

}  // namespace
}  // namespace vg::common::detail

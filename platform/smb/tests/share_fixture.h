// A test's host root with smbd serving two shares, "data" and "other", to one account.
#pragma once

#include <gtest/gtest.h>

#include "platform/smb/share_connections.h"
#include "testing/host_root.h"
#include "testing/smb_server.h"

namespace vg::platform::shares {

class ShareTest : public ::testing::Test {
 protected:
  ShareTest() : m_server(m_root.path() / "smb", {"data", "other"}) {}
  void SetUp() override { ASSERT_TRUE(m_server.started()); }

  Credentials Account(std::string_view password = {}) const {
    return {toUtf16(m_server.user()),
            toUtf16(password.empty() ? vg::testing::SmbServer::password() : std::string(password))};
  }

  vg::testing::TempHostRoot m_root;
  vg::testing::SmbServer m_server;
};

}  // namespace vg::platform::shares

// A scan server's RPC library started in this process on a temporary host root, and a client
// bound to it that packs its requests with the server's key.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/text.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/server/gd_rpc_srv.h"
#include "rpc/tests/record_bytes.h"
#include "rpc/tests/rpc_test_support.h"

namespace vg::rpc::testing_support {

class ScanServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A free port may be taken by another program before the server listens: take another.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      mapPort(5168);
      started = GdRpcSrvInit();
    }
    ASSERT_TRUE(started);
    const std::string key = detail::localNsKey().value();
    std::memcpy(m_key, key.data(), key.size());
    ASSERT_EQ(m_client.CreateBinding(u"localhost", 0, 0), 0);
    m_client.SetServerGuid(reinterpret_cast<BYTE*>(m_key));
  }
  // Takes the server's key again: it changes it once with an information server that claims it.
  void takeCurrentKey() {
    const std::string key = detail::localNsKey().value();
    std::memset(m_key, 0, sizeof m_key);
    std::memcpy(m_key, key.data(), std::min(key.size(), sizeof m_key - 1));
    m_client.SetServerGuid(reinterpret_cast<BYTE*>(m_key));
  }
  void TearDown() override {
    m_client.BindingFree();
    GdRpcSrvExit();
  }

  // Sends a request whose reply has the request's size.
  DWORD io(DWORD code, std::vector<BYTE>& buffer) {
    return m_client.IO(code, buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  template <typename Record>
  DWORD io(DWORD code, Record& record) {
    return m_client.IO(code, reinterpret_cast<BYTE*>(&record), sizeof record);
  }

  static void putWide(std::vector<BYTE>& buffer, std::size_t offset, std::u16string_view text) {
    testing_support::putWide(buffer, offset, text);
  }
  static std::u16string wideAt(const std::vector<BYTE>& buffer, std::size_t offset) {
    return testing_support::wideAt(buffer, offset);
  }
  template <typename T>
  static T valueAt(const std::vector<BYTE>& buffer, std::size_t offset) {
    return testing_support::valueAt<T>(buffer, offset);
  }
  template <typename T>
  static void putValue(std::vector<BYTE>& buffer, std::size_t offset, T value) {
    testing_support::putValue(buffer, offset, value);
  }

  vg::testing::TempHostRoot m_root;
  FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  char m_key[128] = {};
  CGdRpcClient m_client;
};

}  // namespace vg::rpc::testing_support

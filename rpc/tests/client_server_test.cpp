// CGdRpcClient against the real server library: packing, keys, protocol selection, dead flags
// and the old interface's fallback.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/rpc/runtime/ndr.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/client/protocol_selection.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/server/gd_rpc_srv.h"
#include "rpc/tests/rpc_test_support.h"

namespace vg::rpc {
namespace {

using testing_support::FixedNameResolver;
using testing_support::mapPort;

// Runs the client against the real server library in one process, inside a temporary host root
// that holds the keys and the protocol memory file. The tests tell how far a request got by its
// error code, since a request that was unpacked but not served fails differently from one that
// could not be unpacked. Two kinds of state outlive a single client object: the protocol
// remembered for each server, which this helper reads back as text or as an empty string, and the
// dead flags, which are asked for by server name.
std::string remembered(const char16_t* server) {
  return platform::toUtf8(
      platform::ini::readString(protocolMemoryFile(), u"DefaultProtocol", server, u""));
}

class ClientServerTest : public ::testing::Test {
 protected:
  // The port is mapped before the server starts listening. A later remapping, as in the protocol
  // test, leaves the running listener where it is and only misleads new clients.
  void SetUp() override {
    mapPort(5168);
    ASSERT_TRUE(GdRpcSrvInit());
    m_serverKey = detail::localNsKey().value();
  }
  // Also runs after a test that has stopped the server itself, so a second exit has to be
  // harmless.
  void TearDown() override { GdRpcSrvExit(); }

  // Records the server's key where an information server keeps it.
  void storeServerKey(const std::string& server) {
    // For LOCALHOST the entry is InformationServer\DOMAIN1\LOCALHOST-0, and its NS_GUID value
    // holds the key in enciphered form, not as plain text.
    auto home = detail::openHomeKey(detail::kHomeKey).value();
    auto entry = home.createSubkey("InformationServer\\DOMAIN1\\" + server + "-0").value();
    ASSERT_TRUE(entry.key.setString("NS_GUID", detail::encipherKeyText(m_serverKey)));
  }

  vg::testing::TempHostRoot m_root;
  FixedNameResolver m_resolver;
  // Refers to m_resolver, so it has to be declared after it and destroyed before it.
  platform::ScopedResolver m_scopedResolver{m_resolver};
  std::string m_serverKey;
};

TEST_F(ClientServerTest, RequestsArePackedUnderTheServersKey) {
  storeServerKey("LOCALHOST");
  CGdRpcClient client;
  ASSERT_EQ(client.CreateBinding(u"localhost", 0, 0), 0);
  EXPECT_EQ(client.mode(), kRpcModeNew);
  // Index 2 is TCP and index 1 the named pipe, as the endpointFor checks further down show.
  EXPECT_EQ(remembered(u"LOCALHOST"), "2");
  std::vector<BYTE> buffer(64, 7);
  // The server took it (a code that its log group does not serve): the unpacking worked.
  EXPECT_EQ(client.IO(0x1000A, buffer.data(), 64), err::kRpcCannotSupport);
  // The caller's buffer holds its own bytes after the call, although the request travelled packed.
  EXPECT_EQ(buffer, std::vector<BYTE>(64, 7));
  EXPECT_EQ(client.IO(0x1000A, nullptr, 0), err::kRpcCannotSupport);  // four random bytes went out
  EXPECT_EQ(client.IO(0, nullptr, 0), 0u);                            // the ping is never packed
}

// Sends one and the same request under different key settings. kRpcCannotSupport means that the
// server could unpack it, kInvalidParameter that it could not.
TEST_F(ClientServerTest, KeyChoices) {
  CGdRpcClient client;
  ASSERT_EQ(client.CreateBinding(u"localhost", 0, 0), 0);
  std::vector<BYTE> buffer(16);
  // No key known: plain text, which a server with a key refuses.
  EXPECT_EQ(client.IO(0x1000A, buffer.data(), 16), err::kInvalidParameter);

  char temporary[128] = {};
  std::memcpy(temporary, m_serverKey.data(), 32);
  client.SetServerGuid(reinterpret_cast<BYTE*>(temporary));
  EXPECT_EQ(client.IO(0x1000A, buffer.data(), 16), err::kRpcCannotSupport);
  // Resetting drops the temporary key, and as none is stored for this server the client is back to
  // plain text.
  client.ResetServerGuid();
  EXPECT_EQ(client.IO(0x1000A, buffer.data(), 16), err::kInvalidParameter);

  char shortKey[128] = {};
  // One character short of the 32 a key needs, so the client does not use it and the result is the
  // same as with no key.
  std::memcpy(shortKey, m_serverKey.data(), 31);
  client.SetServerGuid(reinterpret_cast<BYTE*>(shortKey));
  EXPECT_EQ(client.IO(0x1000A, buffer.data(), 16), err::kInvalidParameter);

  auto home = detail::openHomeKey(detail::kHomeKey).value();
  // With this value set, the same call without a usable key ends in the pairing key error instead
  // of the server's refusal.
  ASSERT_TRUE(home.createSubkey("InformationServer").value().key.setDword("DisableOldRpc", 1));
  EXPECT_EQ(client.IO(0x1000A, buffer.data(), 16), err::kProductBadPairingKey);
}

TEST_F(ClientServerTest, ProtocolSelectionRemembersWhatWorked) {
  // This computer: the local endpoint, nothing remembered.
  CGdRpcClient local;
  ASSERT_EQ(local.CreateBinding(u"ScanHost", 0, 0), 0);
  EXPECT_EQ(remembered(u"SCANHOST"), "");

  // TCP does not answer: the named pipe does and is remembered.
  mapPort(5168, vg::testing::freeTcpPort());
  CGdRpcClient viaPipe;
  ASSERT_EQ(viaPipe.CreateBinding("localhost", 0, 0), 0);
  EXPECT_EQ(remembered(u"LOCALHOST"), "1");

  // An entry that is no index is ignored.
  ASSERT_TRUE(
      platform::ini::writeString(protocolMemoryFile(), "DefaultProtocol", "127.0.0.1", "7"));
  CGdRpcClient byAddress;
  ASSERT_EQ(byAddress.CreateBinding(u"127.0.0.1", 0, 0), 0);
  // TCP is still unreachable, so the selection ends at the pipe again and its index replaces the
  // 7.
  EXPECT_EQ(remembered(u"127.0.0.1"), "1");

  EXPECT_EQ(endpointFor(2, u"agentrpc"), u"3628");
  EXPECT_EQ(endpointFor(2, u"GdWatchDog"), u"5169");
  EXPECT_EQ(endpointFor(1, u"VGLRSVC"), u"\\pipe\\NVRPC\\VGLRSVC");
  EXPECT_EQ(CGdRpcClient().CreateBinding(u"ABCDEFGHIJKLMNOP", 0, 0), 123);
}

TEST_F(ClientServerTest, DeadFlagsFollowTheLastPing) {
  CGdRpcClient client;
  ASSERT_EQ(client.CreateBinding(u"localhost", 0, 0), 0);
  EXPECT_EQ(CGdRpcClient::GetRpcServerStatus(u"LOCALHOST"), 0);
  GdRpcSrvExit();
  std::vector<BYTE> buffer(8);
  // The failed call marks the server as dead for the whole process, which the static status query
  // then shows without a client object.
  EXPECT_NE(client.IO(0x10001, buffer.data(), 8), 0u);
  EXPECT_EQ(CGdRpcClient::GetRpcServerStatus("localhost"),
            static_cast<INT>(err::kRpcServerUnavailable));

  CGdRpcClient refused;
  EXPECT_EQ(refused.CreateBinding(u"localhost", 0, 0),
            static_cast<INT>(err::kRpcServerUnavailable));
  ASSERT_TRUE(GdRpcSrvInit());
  // The server is up again, but with a last argument of 0 the flag alone refuses the binding. An
  // argument of 1 tries all the same, and its success clears the flag.
  EXPECT_EQ(refused.CreateBinding(u"localhost", 0, 0),
            static_cast<INT>(err::kRpcServerUnavailable));
  EXPECT_EQ(refused.CreateBinding(u"localhost", 0, 1), 0);
  EXPECT_EQ(CGdRpcClient::GetRpcServerStatus(u"LOCALHOST"), 0);

  CGdRpcClient unbound;
  EXPECT_EQ(unbound.BindingFree(), static_cast<INT>(0xFFFFFFFFu));
  EXPECT_EQ(unbound.IO(0x10001, buffer.data(), 8), err::kRpcInvalidBinding);
}

TEST_F(ClientServerTest, ServerThatOnlySpeaksTheOldInterface) {
  // The real server has to go first, so that only the old interface is there to answer.
  GdRpcSrvExit();
  platform::rpc::RpcServer old;
  ASSERT_TRUE(old.registerInterface(
      platform::rpc::oldRpcInterface(), platform::rpc::kOldRpcProcedureCount,
      [](WORD opnum, std::span<const BYTE>, const platform::rpc::CallContext&) {
        platform::rpc::NdrWriter writer;
        // Only procedure 10 answers 0, so a ping that returns 0 shows that the client called that
        // one.
        writer.u32(opnum == 10 ? 0 : 1);
        return Expected<std::vector<BYTE>>(writer.take());
      }));
  ASSERT_TRUE(old.listen(platform::rpc::Protseq::NamedPipe, u"\\pipe\\kobrawel"));
  CGdRpcClient client;
  ASSERT_EQ(client.CreateBinding(u"", 0, 0), 0);
  EXPECT_EQ(client.mode(), kRpcModeOld);
  EXPECT_EQ(client.Ping(), 0u);
  EXPECT_EQ(client.IO(0, nullptr, 0), 0u);
}

}  // namespace
}  // namespace vg::rpc

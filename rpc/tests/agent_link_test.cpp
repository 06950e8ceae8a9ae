// The agent-link client, with this server's identity from its settings, against an
// information-server stand-in on the local "AgentRPC" endpoint: packing under the information
// server's key and the sender's identity fields.
#include "platform/rpc/agent_link/ag_rpc_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "rpc/agent_link_identity.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace prpc = vg::platform::rpc;
namespace keys = vg::rpc::detail;

constexpr char kIsKey[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
// This server's own key. It differs from kIsKey, so it also serves as the wrong key in
// KeysAndBinding.
constexpr char kNsKey[] = "0F0E0D0C0B0A09080706050403020100";

class AgentLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vg::rpc::installAgentLinkIdentity();
    auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc).value();
    // The key is stored as enciphered text, the form the client expects when it reads its
    // settings.
    ASSERT_TRUE(rpcKey.setString("AgentGUID", keys::encipherKeyText(kIsKey)));
    ASSERT_TRUE(rpcKey.setString(std::u16string_view(u"AgentName"),
                                 vg::platform::toUtf16(keys::localComputerName())));
    ASSERT_TRUE(keys::setLocalNsKey(kNsKey));
    ASSERT_TRUE(
        m_server.registerInterface(prpc::nvRpcInterface(), 1,
                                   [this](vg::WORD, std::span<const BYTE> stub,
                                          const prpc::CallContext& call) {
                                     {
                                       // The inner block frees m_mutex before serve() takes it
                                       // again; a std::mutex locked twice by one thread would hang
                                       // the call.
                                       std::lock_guard lock(m_mutex);
                                       m_lastProtseq = call.protseq;
                                     }
                                     return serve(stub);
                                   }));
    ASSERT_TRUE(m_server.listen(prpc::Protseq::Local, u"AgentRPC"));
  }

  // Unpacks with the information server's key; the status is the unpack result.
  vg::Expected<std::vector<BYTE>> serve(std::span<const BYTE> stub) {
    auto request = prpc::decodeIoRequest(stub);
    if (!request) return vg::fail(request.code());
    // The stub is read-only, so the input is copied and then unpacked in place.
    std::vector<BYTE> plain(request->input.begin(), request->input.end());
    DWORD length = static_cast<DWORD>(plain.size());
    const auto key = keys::keyBytes(kIsKey);
    DWORD status = 0;
    // Code 0 is not unpacked: its input is recorded as it came and answered with status 0.
    if (request->code != 0)
      status = UnPackRpcData(key.data(), plain.data(), length, plain.data(), &length);
    // After a failed unpack nothing is kept, so nameField() then gives an empty name, not leftover
    // cipher bytes.
    plain.resize(status == 0 ? length : 0);
    std::lock_guard lock(m_mutex);
    m_lastPlain = plain;
    // The reply is as many zero bytes as the caller asked for, and the unpack status travels with
    // it.
    return prpc::encodeIoResponse(std::vector<BYTE>(request->outLen), status);
  }

  // Reads the sender's name from the first 32 bytes of the last request, at most 16 characters,
  // ending at a zero character or at the end of a shorter request.
  std::u16string nameField() {
    std::lock_guard lock(m_mutex);
    std::u16string name;
    for (std::size_t i = 0; i + 1 < 32 && i + 1 < m_lastPlain.size(); i += 2) {
      // Low byte first: the bytes 0x58 0x00 give u'X'.
      const char16_t c = static_cast<char16_t>(m_lastPlain[i] | m_lastPlain[i + 1] << 8);
      if (c == 0) break;
      name += c;
    }
    return name;
  }

  // Declared first, so the temporary root exists before the server starts and outlives it.
  vg::testing::TempHostRoot m_root;
  prpc::RpcServer m_server{2};
  std::mutex m_mutex;
  std::vector<BYTE> m_lastPlain;
  prpc::Protseq m_lastProtseq = prpc::Protseq::Local;
};

TEST_F(AgentLinkTest, RequestsCarryTheSendersIdentity) {
  CAgRpcClient client;
  EXPECT_EQ(client.IO(0x1F0010, nullptr, 0), vg::err::kRpcInvalidBinding);
  ASSERT_EQ(client.CreateBindingAuto(), 0);
  const std::u16string computer = vg::platform::toUtf16(keys::localComputerName());

  // No data: the request grows to the name field.
  EXPECT_EQ(client.IO(0x1F0016, nullptr, 0), 0u);
  EXPECT_EQ(nameField(), computer);

  // A name the sender wrote stays.
  std::vector<BYTE> report(200, 0);
  // The byte after it is zero, so the field already reads u"X" and the client must not fill in the
  // computer name.
  report[0] = 'X';
  EXPECT_EQ(client.IO(0x1F0010, report.data(), 200), 0u);
  EXPECT_EQ(nameField(), u"X");

  // The on-line report carries the server's key as block text at 32.
  std::vector<BYTE> online(160, 0);
  EXPECT_EQ(client.IO(0x1F0017, online.data(), 160), 0u);
  std::string block;
  {
    std::lock_guard lock(m_mutex);
    // The text ends at its first zero byte, so the rest of the 160-byte report stays out of the
    // comparison.
    block.assign(reinterpret_cast<const char*>(m_lastPlain.data() + 32));
  }
  EXPECT_EQ(block, keys::encipherKeyText(kNsKey));
}

TEST_F(AgentLinkTest, KeysAndBinding) {
  CAgRpcClient client;
  ASSERT_EQ(client.CreateBinding(u"localhost"), 0);
  auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc).value();
  ASSERT_TRUE(rpcKey.deleteValue(std::string_view("AgentGUID")));
  // The binding was made while the key was still stored, so this failure shows that the key is
  // needed at the request, not at binding.
  EXPECT_EQ(client.IO(0x1F0010, nullptr, 0), vg::err::kProductBadPairingKeyLength);
  char temporary[128] = {};
  // Only 32 of the 128 zeroed bytes are filled, which leaves the text terminated.
  std::memcpy(temporary, kIsKey, 32);
  client.SetAgentGuid(temporary);
  EXPECT_EQ(client.IO(0x1F0010, nullptr, 0), 0u);
  client.ResetAgentGuid();
  char wrong[128] = {};
  std::memcpy(wrong, kNsKey, 32);
  client.SetAgentGuid(wrong);
  EXPECT_EQ(client.IO(0x1F0010, nullptr, 0), vg::platform::kRpcCipherAuthFailed);

  ASSERT_TRUE(rpcKey.deleteValue(std::string_view("AgentName")));
  // The fixture records no AgentAddress, so without the name there is nothing left to bind to.
  EXPECT_EQ(CAgRpcClient().CreateBindingAuto(), static_cast<vg::INT>(vg::err::kNotFound));
}

TEST_F(AgentLinkTest, BindingByNameOrAddressPingAndFree) {
  auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc).value();
  CAgRpcClient client;
  EXPECT_EQ(client.Ping(), vg::err::kRpcInvalidBinding);
  // Only a name recorded: the address binding finds nothing.
  EXPECT_EQ(client.CreateBindingEx(BINDING_USE_IP_ADDRESS),
            static_cast<vg::INT>(vg::err::kNotFound));
  ASSERT_EQ(client.CreateBindingEx(0), 0);
  EXPECT_EQ(client.Ping(), 0u);
  client.BindingFree();
  EXPECT_EQ(client.Ping(), vg::err::kRpcInvalidBinding);
  EXPECT_EQ(client.IO(0x1F0010, nullptr, 0), vg::err::kRpcInvalidBinding);

  // Only an address recorded: both forms bind to it.
  ASSERT_TRUE(rpcKey.deleteValue(std::string_view("AgentName")));
  ASSERT_TRUE(rpcKey.setString(std::u16string_view(u"AgentAddress"),
                               vg::platform::toUtf16(keys::localComputerName())));
  ASSERT_EQ(client.CreateBindingEx(0), 0);
  ASSERT_EQ(client.CreateBindingEx(BINDING_USE_IP_ADDRESS), 0);
  EXPECT_EQ(client.IO(0x1F0016, nullptr, 0), 0u);
}

// Host roots side by side, each on a loopback address of its own: the information server that
// claimed this server named itself by its root's address, which is another computer's here. Its
// requests go there over TCP, not to this root's own local endpoint.
TEST_F(AgentLinkTest, AnInformationServerOnAnotherRootsLoopbackAddressIsReachedOverTcp) {
  ASSERT_TRUE(vg::platform::ensureDirectory(vg::platform::configDir()));
  const auto config = vg::platform::productConfigFile();
  // Endpoint 3628 is mapped to a free port, so the test does not depend on that port being unused
  // on the host.
  ASSERT_TRUE(vg::platform::ini::writeString(config, "RpcPorts", "3628",
                                             std::to_string(vg::testing::freeTcpPort())));
  ASSERT_TRUE(vg::platform::ini::writeString(config, "RpcPorts", "ListenAddress", "127.0.0.1"));
  // The same server now listens on both transports with one handler; only the recorded protseq
  // tells them apart. It must listen before ListenAddress changes below, so that it sits on
  // 127.0.0.1.
  ASSERT_TRUE(m_server.listen(prpc::Protseq::Tcp, u"3628"));
  // This root's own address.
  ASSERT_TRUE(vg::platform::ini::writeString(config, "RpcPorts", "ListenAddress", "127.0.0.2"));
  auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc).value();
  // The fixture's AgentName still names this computer, so the automatic binding has to prefer the
  // address to pass.
  ASSERT_TRUE(rpcKey.setString(std::u16string_view(u"AgentAddress"), u"127.0.0.1"));
  for (const vg::DWORD flags : {vg::DWORD{0}, BINDING_USE_IP_ADDRESS}) {
    CAgRpcClient client;
    // Flags 0 stands for CreateBindingAuto here, not for CreateBindingEx(0).
    ASSERT_EQ(flags == 0 ? client.CreateBindingAuto() : client.CreateBindingEx(flags), 0);
    {
      std::lock_guard lock(m_mutex);
      // Reset on each pass, so a Tcp value left by the first cannot satisfy the second. The lock
      // must end before IO, whose handler needs it.
      m_lastProtseq = prpc::Protseq::Local;
    }
    EXPECT_EQ(client.IO(0x1F0016, nullptr, 0), 0u);
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_lastProtseq, prpc::Protseq::Tcp) << "flags " << flags;
  }
}

}  // namespace

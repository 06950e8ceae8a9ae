// Calls through the runtime to a real server on loopback TCP, a local endpoint and a named pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::platform::rpc {
namespace {

// An echo server of the request interface: the reply is the input (cut or zero-filled to outLen)
// and the status is the code's low 16 bits; code 0xDEAD throws.
class RpcCallTest : public ::testing::Test {
 protected:
  // The free port is written to the configuration before listening, because server and clients
  // both name port 5168 and rely on the "RpcPorts" entry to reach the real one. The interface is
  // registered before any endpoint opens, so no call can arrive ahead of it.
  void SetUp() override {
    ASSERT_TRUE(ensureDirectory(configDir()));
    m_port = testing::freeTcpPort();
    ASSERT_TRUE(ini::writeString(productConfigFile(), "RpcPorts", "5168", std::to_string(m_port)));
    ASSERT_TRUE(m_server.registerInterface(
        nvRpcInterface(), 1, [this](WORD, std::span<const BYTE> stub, const CallContext& call) {
          auto request = decodeIoRequest(stub);
          // The decoder's code becomes the fault that the caller sees; RuntimeErrors relies on
          // this for a two-byte stub.
          if (!request) return Expected<std::vector<BYTE>>(fail(request.code()));
          if (request->code == 0xDEAD) throw std::runtime_error("dispatcher failure");
          {
            std::lock_guard lock(m_lastClientMutex);
            m_lastClient = call.clientAddress;
          }
          std::vector<BYTE> reply(request->outLen);
          std::copy_n(request->input.begin(),
                      std::min<std::size_t>(reply.size(), request->input.size()), reply.begin());
          return Expected<std::vector<BYTE>>(encodeIoResponse(reply, request->code & 0xFFFF));
        }));
    ASSERT_TRUE(m_server.listen(Protseq::Tcp, u"5168"));
    ASSERT_TRUE(m_server.listen(Protseq::Local, u"VGLRSVC"));
    ASSERT_TRUE(m_server.listen(Protseq::NamedPipe, u"\\pipe\\NVRPC\\VGLRSVC"));
  }

  // Declared before m_server, so it is built first and destroyed after the server has joined its
  // threads.
  testing::TempHostRoot m_root;
  std::uint16_t m_port = 0;
  RpcServer m_server{4};
  // Written by the handler on the server's threads.
  std::mutex m_lastClientMutex;
  std::string m_lastClient;
};

TEST_F(RpcCallTest, EveryTransportCarriesACall) {
  // The pipe name is in lower case here but was registered partly in upper case: pipe names match
  // without regard to case.
  const std::vector<std::u16string> bindings{u"ncacn_ip_tcp:127.0.0.1[5168]", u"ncalrpc:[VGLRSVC]",
                                             u"ncacn_np:localhost[\\pipe\\nvrpc\\vglrsvc]"};
  for (const auto& text : bindings) {
    auto binding = RpcBinding::fromStringBinding(text).value();
    std::vector<BYTE> data{1, 2, 3, 4, 5, 6};
    // One buffer serves as input and output: six bytes go out and four come back. The status is
    // 0x30007 & 0xFFFF = 7.
    EXPECT_EQ(callNvRpcIo(*binding, 0x30007, data.data(), 6, data.data(), 4), 7u) << toUtf8(text);
    EXPECT_EQ(callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0), 0u);
    std::lock_guard lock(m_lastClientMutex);
    EXPECT_EQ(m_lastClient, "127.0.0.1");
  }
}

// Names "OTHERHOST" (another machine, here at 127.0.0.1); this host is "thishost".
class OtherHostResolver final : public Resolver {
 public:
  Expected<std::vector<SocketAddress>> lookup(std::string_view host, std::uint16_t port) override {
    // Only this one name is diverted; other names and numeric addresses still go to the system
    // resolver.
    if (compareNoCase(host, "OTHERHOST") != 0) return m_system.lookup(host, port);
    auto address = SocketAddress::parse("127.0.0.1", port);
    if (!address) return fail(address.code());
    return std::vector<SocketAddress>{*address};
  }
  Expected<std::string> nameOf(const SocketAddress& address, bool numericOnly) override {
    return m_system.nameOf(address, numericOnly);
  }
  // A fixed name keeps the "thishost" cases independent of the machine that runs the tests.
  Expected<std::string> hostName() override { return std::string("thishost"); }

 private:
  SystemResolver m_system;
};

TEST_F(RpcCallTest, APipeOfAnotherHostIsReachedAtItsMappedTcpPortOnly) {
  OtherHostResolver names;
  ScopedResolver scoped(names);
  auto binding = RpcBinding::fromStringBinding(u"ncacn_np:OTHERHOST[\\pipe\\nvrpc\\vglrsvc]").value();
  // The pipe is served in this very process, yet the call fails: for another host's pipe the local
  // one is not used, and no TCP port is mapped yet. The same binding succeeds once the entry is
  // written, so the mapping is not fixed when the binding is made.
  EXPECT_EQ(callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0), err::kRpcServerUnavailable);
  ASSERT_TRUE(ini::writeString(productConfigFile(), "RpcPipes", "\\pipe\\NVRPC\\VGLRSVC",
                               std::to_string(m_port)));
  EXPECT_EQ(pipeTcpPort(u"\\pipe\\nvrpc\\vglrsvc"), m_port);
  EXPECT_EQ(callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0), 0u);
  // A local endpoint of another host stays out of reach.
  auto local = RpcBinding::fromStringBinding(u"ncalrpc:OTHERHOST[VGLRSVC]").value();
  EXPECT_EQ(callNvRpcIo(*local, 0, nullptr, 0, nullptr, 0), err::kRpcServerUnavailable);
}

// Host roots side by side on one machine each serve a loopback address of their own: another
// root's address is another computer, whose local endpoints are out of reach.
TEST_F(RpcCallTest, ALoopbackAddressIsAnotherHostWhenTheRootServesAnotherOne) {
  OtherHostResolver names;
  ScopedResolver scoped(names);
  struct Case {
    std::u16string_view address;
    bool everyAddress;  // this host while the root listens on every address
    bool ownAddress;    // this host while it listens on 127.0.1.2 only
  };
  const Case cases[] = {
      {u"", true, true},           {u".", true, true},          {u"LocalHost", true, true},
      {u"::1", true, true},        {u"thishost", true, true},   {u"127.0.1.2", true, true},
      {u"127.0.0.1", true, false}, {u"127.0.1.1", true, false}, {u"otherhost", false, false},
  };
  for (const auto& each : cases)
    EXPECT_EQ(isThisHost(each.address), each.everyAddress) << toUtf8(each.address);
  ASSERT_TRUE(ini::writeString(productConfigFile(), "RpcPorts", "ListenAddress", "127.0.1.2"));
  EXPECT_EQ(ownListenAddress(), "127.0.1.2");
  for (const auto& each : cases)
    EXPECT_EQ(isThisHost(each.address), each.ownAddress) << toUtf8(each.address);
  auto own = RpcBinding::fromStringBinding(u"ncalrpc:127.0.1.2[VGLRSVC]").value();
  EXPECT_EQ(callNvRpcIo(*own, 0, nullptr, 0, nullptr, 0), 0u);
  auto other = RpcBinding::fromStringBinding(u"ncalrpc:127.0.1.1[VGLRSVC]").value();
  EXPECT_EQ(callNvRpcIo(*other, 0, nullptr, 0, nullptr, 0), err::kRpcServerUnavailable);
  // A root that listens on an address of the network keeps the loopback addresses as its own.
  ASSERT_TRUE(ini::writeString(productConfigFile(), "RpcPorts", "ListenAddress", "192.0.2.7"));
  EXPECT_TRUE(isThisHost(u"127.0.1.1"));
}

TEST_F(RpcCallTest, LargeCallsTravelInFragmentsBothWays) {
  auto binding = RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  std::vector<BYTE> input(200000);
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two sizes
  // and a misplaced piece shows.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<BYTE>(i % 251);
  // The 0xEE fill proves that the zero checked at 250000 came from the server: the input ends at
  // 200000 and the reply runs to 300000.
  std::vector<BYTE> output(300000, 0xEE);
  ASSERT_EQ(callNvRpcIo(*binding, 0x10001, input.data(), static_cast<DWORD>(input.size()),
                        output.data(), static_cast<DWORD>(output.size())),
            1u);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
  EXPECT_EQ(output[250000], 0);  // beyond the request: zero
}

TEST_F(RpcCallTest, RuntimeErrors) {
  auto tcp = RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  // Four failures at different depths: an interface never registered, opnum 1 where only 0 exists,
  // a stub the handler cannot decode, and an exception thrown in the handler.
  EXPECT_EQ(tcp->call(oldRpcInterface(), 10, {}).code(), err::kRpcUnknownIf);
  EXPECT_EQ(tcp->call(nvRpcInterface(), 1, {}).code(), err::kRpcProcnumOutOfRange);
  EXPECT_EQ(tcp->call(nvRpcInterface(), 0, std::vector<BYTE>{1, 2}).code(), err::kRpcBadStubData);
  EXPECT_EQ(callNvRpcIo(*tcp, 0xDEAD, nullptr, 0, nullptr, 0), err::kRpcCallFailed);
  // The connection survives faults.
  EXPECT_EQ(callNvRpcIo(*tcp, 0, nullptr, 0, nullptr, 0), 0u);

  auto nowhere = RpcBinding::fromStringBinding(u"ncalrpc:[NOBODY]").value();
  EXPECT_EQ(callNvRpcIo(*nowhere, 0, nullptr, 0, nullptr, 0), err::kRpcServerUnavailable);
  auto otherHost =
      RpcBinding::fromStringBinding(u"ncacn_np:otherhost.invalid[\\pipe\\NVRPC\\VGLRSVC]").value();
  // The .invalid domain is reserved and never resolves, and this pipe has no mapped port either.
  EXPECT_EQ(callNvRpcIo(*otherHost, 0, nullptr, 0, nullptr, 0), err::kRpcServerUnavailable);

  // The three codes tell apart an unsupported protocol sequence, a port above 65535 and text that
  // is no string binding at all.
  EXPECT_EQ(RpcBinding::fromStringBinding(u"ncadg_ip_udp:host[5168]").code(), 1703u);
  EXPECT_EQ(RpcBinding::fromStringBinding(u"ncacn_ip_tcp:host[99999]").code(), 1706u);
  EXPECT_EQ(RpcBinding::fromStringBinding(u"no colon").code(), 1700u);

  m_server.stop();
  // The binding may still hold its old connection, so the first call after the stop can fail in
  // more than one way and only success is ruled out. The second has to connect anew and gets the
  // definite code.
  EXPECT_NE(callNvRpcIo(*tcp, 0, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(callNvRpcIo(*tcp, 0, nullptr, 0, nullptr, 0), err::kRpcServerUnavailable);
}

TEST_F(RpcCallTest, ConcurrentCallsOnOneBindingGetTheirOwnReplies) {
  auto binding = RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  // Threads only count mismatches; the single expectation runs after all are joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Byte and code both identify the call. Thread 7, round 49 sends byte 399 - 256 = 143 and
        // expects status 7 * 100 + 49 = 749. Bytes repeat among the 400 calls, but the statuses do
        // not.
        std::vector<BYTE> data(64, static_cast<BYTE>(t * 50 + i));
        const DWORD code = static_cast<DWORD>(0x30000 + t * 100 + i);
        // The call overwrites data with the reply before data[63] is read, since || evaluates its
        // left side first. Another call's reply would show in the status, even where the bytes
        // agree.
        if (callNvRpcIo(*binding, code, data.data(), 64, data.data(), 64) != (code & 0xFFFF) ||
            data[63] != static_cast<BYTE>(t * 50 + i))
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vg::platform::rpc

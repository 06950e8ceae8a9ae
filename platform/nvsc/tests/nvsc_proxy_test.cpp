// Connections through real proxies: tinyproxy (HTTP CONNECT, with and without Basic
// credentials) and microsocks (SOCKS5, with and without user and password).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "platform/nvsc/tests/nvsc_fixture.h"
#include "testing/host_root.h"

namespace vg::platform::nvsc {
namespace {

// Starts tinyproxy or microsocks as a child program and sends library connections through it to
// the fixture's loopback listener. Each proxy gets a free port and is waited for until that port
// takes connections. connectThrough then connects, negotiates plain mode and passes bytes in both
// directions, or hands back the failure code. A Proxy owns its child program, so the tests keep it
// in scope while they connect through it.
struct Proxy {
  std::uint16_t port = testing::freeTcpPort();
  std::unique_ptr<testing::ChildProgram> program;
};

struct NvscProxyTest : NvscTest {
  testing::TempHostRoot root;

  Proxy tinyproxy(bool withCredentials) {
    Proxy proxy;
    const auto config = root.path() / ("tinyproxy-" + std::to_string(proxy.port) + ".conf");
    // The stream is a temporary, closed at the end of this statement, so the settings are written
    // out before tinyproxy starts. The port in the file name keeps two proxies of one test apart.
    std::ofstream(config) << "Port " << proxy.port << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "Allow 127.0.0.1\nLogLevel Warning\n"
                          << (withCredentials ? "BasicAuth alice s3cret\n" : "");
    proxy.program = std::make_unique<testing::ChildProgram>(
        "/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", config.string()});
    EXPECT_TRUE(proxy.program->waitForTcpPort(proxy.port));
    return proxy;
  }
  Proxy microsocks(bool withCredentials) {
    Proxy proxy;
    std::vector<std::string> args{"-i", "127.0.0.1", "-p", std::to_string(proxy.port)};
    if (withCredentials) args.insert(args.end(), {"-u", "bob", "-P", "pw"});
    proxy.program = std::make_unique<testing::ChildProgram>("/usr/bin/microsocks", args);
    EXPECT_TRUE(proxy.program->waitForTcpPort(proxy.port));
    return proxy;
  }

  // Connects to the listener through the proxy; on success checks that bytes pass both ways.
  int connectThrough(std::int32_t kind, std::uint16_t proxyPort, const char* user,
                     const char* password, const char* targetHost = "127.0.0.1") {
    NVSC_ProxyInfo proxy{};
    proxy.kind = kind;
    std::strcpy(proxy.host, "127.0.0.1");
    proxy.port = proxyPort;
    proxy.user = const_cast<char*>(user);
    proxy.password = const_cast<char*>(password);
    NVSC_Conn* client = nullptr;
    EXPECT_EQ(NVSC_Socket_Initiate(kNvscTcp, 0, &client), 0);
    // Owned before the connect, so the early return below closes it too.
    Conn owned(client);
    const NVSC_AddrInfo target = addressOf(targetHost, port);
    const int result = NVSC_Socket_Connect(&target, &proxy, client);
    // After a failed connect no connection can be expected at the listener, and acceptOne could
    // wait without end.
    if (result != 0) return result;
    Conn accepted = acceptOne();
    // Both sides run on one thread, so the client must send its plain marker before the accepting
    // side reads it.
    EXPECT_EQ(NVSC_Nego_Send(nullptr, kNvscModePlain, client), 0);
    // With this limit a lost marker or lost bytes fail the test instead of hanging it.
    NVSC_Conn_Set_Timeout(5, accepted.get());
    int mode = kNvscModeEither;
    EXPECT_EQ(NVSC_Nego_Recv(nullptr, &mode, accepted.get()), 0);
    EXPECT_TRUE(sendAll(client, "through"));
    EXPECT_EQ(receiveSome(accepted.get(), 7), "through");
    EXPECT_TRUE(sendAll(accepted.get(), "back"));
    EXPECT_EQ(receiveSome(client, 4), "back");
    return result;
  }
};

TEST_F(NvscProxyTest, HttpConnectProxyWithAndWithoutBasicCredentials) {
  Proxy open = tinyproxy(false);
  EXPECT_EQ(connectThrough(kNvscProxyHttpConnect, open.port, nullptr, nullptr), 0);
  EXPECT_EQ(connectThrough(kNvscProxyHttpConnect, open.port, nullptr, nullptr, "localhost"), 0);

  Proxy guarded = tinyproxy(true);
  EXPECT_EQ(connectThrough(kNvscProxyHttpConnect, guarded.port, "alice", "s3cret"), 0);
  // The wrong password sends a login the proxy turns down; the next case sends none at all. Both
  // must surface as the same error.
  EXPECT_EQ(connectThrough(kNvscProxyHttpConnect, guarded.port, "alice", "wrong"), kNvscError);
  EXPECT_EQ(connectThrough(kNvscProxyHttpConnect, guarded.port, nullptr, nullptr), kNvscError);
}

TEST_F(NvscProxyTest, Socks5ProxyWithAndWithoutUserAndPassword) {
  Proxy open = microsocks(false);
  EXPECT_EQ(connectThrough(kNvscProxySocks5, open.port, nullptr, nullptr), 0);
  // "localhost" is no IPv4 text, so it covers the name form of the SOCKS5 request, where the line
  // above covers the address form.
  EXPECT_EQ(connectThrough(kNvscProxySocks5, open.port, nullptr, nullptr, "localhost"), 0);

  Proxy guarded = microsocks(true);
  EXPECT_EQ(connectThrough(kNvscProxySocks5, guarded.port, "bob", "pw"), 0);
  EXPECT_EQ(connectThrough(kNvscProxySocks5, guarded.port, "bob", "nope"), kNvscError);
  EXPECT_EQ(connectThrough(kNvscProxySocks5, guarded.port, nullptr, nullptr), kNvscError);
}

TEST_F(NvscProxyTest, AProxyThatIsNotThereOrOfNoKindFails) {
  const std::uint16_t nothing = testing::freeTcpPort();
  EXPECT_EQ(connectThrough(kNvscProxySocks5, nothing, nullptr, nullptr), kNvscError);
  Proxy open = microsocks(false);
  // The proxy is running here, so the failure comes from the unknown kind 7 and not from a dead
  // port.
  EXPECT_EQ(connectThrough(7, open.port, nullptr, nullptr), kNvscError);
  // A target text that would break the proxy's request line is not sent.
  EXPECT_EQ(connectThrough(kNvscProxyHttpConnect, open.port, nullptr, nullptr, "a b"), kNvscError);
}

}  // namespace
}  // namespace vg::platform::nvsc

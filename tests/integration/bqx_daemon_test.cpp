// The router daemon as a process: its start failures and their exit statuses, the published
// ids and host facts, the single-instance rules, the exit message by bqxctl and by SIGTERM with
// the orderly stop it starts, and the memory that clients announcing large frames cost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/sdk_wire.h"
#include "platform/os/socket.h"
#include "platform/os/thread_messages.h"
#include "tests/integration/bqx_fixture.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

// The resident memory of a process (VmRSS), in bytes.
std::size_t residentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The bytes a loopback connection's server side at `serverPort` has not read yet from its client
// at `clientPort` (the receive queue in /proc/net/tcp); nullopt when there is no such socket.
std::optional<std::size_t> unreadByServer(std::uint16_t serverPort, std::uint16_t clientPort) {
  char local[32], remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", serverPort);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", clientPort);
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from == local && to == remote) return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

// A program on the SDK channel as far as the connect reply, speaking the wire itself.
platform::Socket sdkClient(std::uint16_t port) {
  auto connected = platform::Socket::connectTo("127.0.0.1", port, 10000);
  EXPECT_TRUE(connected.ok());
  if (!connected) return {};
  platform::Socket socket = std::move(*connected);
  EXPECT_TRUE(socket.setReceiveTimeout(20000).ok());
  char word[router::kHelloSize];
  std::vector<unsigned char> reply;
  EXPECT_TRUE(socket.sendAll(router::kClientHello, router::kHelloSize).ok());
  EXPECT_EQ(socket.receiveAll(word, sizeof word).valueOr(0), router::kHelloSize);
  EXPECT_EQ(router::writeFrame(socket, router::connectRequestFrame({1, 0})), 0);
  EXPECT_EQ(router::readFrame(socket, 4096, reply), 0);
  const auto parsed = router::parseConnectReply(reply);
  EXPECT_TRUE(parsed && parsed->accepted);
  return socket;
}

TEST_F(BqxDaemonTest, StartFailuresAndTheirExitStatuses) {
  struct Case {
    const char* key;
    const char* value;
    int exitCode;
    const char* output;
  };
  const std::string outer = std::to_string(outerPort);
  for (const Case& c : {
           Case{"InnerPort", "", 1, "KHV configuration [InnerPort] not set, exiting...\n"},
           Case{"InnerPort", "70000", 1,
                "KHV configuration [InnerPort] over range 65535 or negative, exiting...\n"},
           Case{"InnerPort", "-1", 1,
                "KHV configuration [InnerPort] over range 65535 or negative, exiting...\n"},
           Case{"MaxSecurity", "9", 1, "Initialize Global data fail\n"},
           Case{"HostID", "", 1, "Initialize Global data fail\n"},
           Case{"BQX_DAT_PATH", "/proc/no-such-folder", 1, "BQX_SL_init: Can not open server file\n"},
           Case{"SSLCertificate", "", 1, "Initialize RscMgnt Layer fail\n"},
           Case{"SSLCAFile", "", 1, "Fail to initiate Resource Management Layer\n"},
       }) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const auto old = get(c.key);
    set(c.key, c.value);
    const testing::ProgramRun run = testing::runBuildProgram("bqx", {});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
    set(c.key, old.value_or(""));
  }
  // "-v" anywhere, before any configuration is read.
  ASSERT_EQ(KHV_setCfgDir((root.path() / "nowhere").c_str()), 0);
  const testing::ProgramRun version = testing::runBuildProgram("bqx", {"-x", "-v"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "KHV-BQX version: 1.12, build: 1161\n");
}

TEST_F(BqxDaemonTest, RunsPublishesAndStopsOnTheExitMessage) {
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  const auto thread = get("BQX_Thread_ID");
  ASSERT_TRUE(thread);
  // Host facts.
  EXPECT_TRUE(get("Hostname"));
  EXPECT_TRUE(get("CodePage"));
  EXPECT_TRUE(get("HostFQDN"));
  EXPECT_TRUE(get("TIME_ZONE"));
  EXPECT_TRUE(get("DAYLIGHT_SAVING"));
  EXPECT_TRUE(get("OS_VER"));
  EXPECT_TRUE(get("OS_TYPE"));
  EXPECT_TRUE(get("PLATFORM_ID"));
  // Data files, port lock, logs.
  for (const char* name : {"bqx_server.dat", "bqx_server.bak", "bqx_entity.dat", "bqx_entity.bak"})
    EXPECT_TRUE(fs::exists(root.path() / "dat" / name)) << name;
  EXPECT_TRUE(fs::exists(root.path() / "home" / ("bqx_chkfile_-" + std::to_string(outerPort))));
  const std::string info = log("BQX_info.log");
  EXPECT_NE(info.find("*            KHV Starts              *"), std::string::npos);
  EXPECT_NE(info.find("BQX process id=" + std::to_string(router.process().id())), std::string::npos);

  // Another router of the same outer port and home folder cannot take the port lock.
  set("InnerPort", std::to_string(testing::freeTcpPort()));
  const testing::ProgramRun second = testing::runBuildProgram("bqx", {});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.out.find("Previous instance binding with the same port\n"), std::string::npos)
      << second.out;
  // The second start published nothing.
  EXPECT_EQ(get("BQX_Thread_ID"), thread);

  // Any other message is only logged.
  ASSERT_TRUE(platform::postThreadMessage(static_cast<std::uint32_t>(std::stoul(*thread)),
                                          {platform::kMessageApp, 1, 0}).ok());
  EXPECT_TRUE(router.waitFor([&] {
    return log("BQX_warning.log").find("Unknown user wants to kill me") != std::string::npos;
  }, 60000));

  const testing::ProgramRun stop = testing::runBuildProgram("bqxctl", {"stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  ASSERT_EQ(router.process().wait(30000), 0u);
  EXPECT_EQ(router.process().exitCode().valueOr(99), 0u);
  // The layers stopped in order before the process ended, the last lines written.
  const std::string stopped = log("BQX_info.log");
  std::size_t at = 0;
  for (const char* step : {"BQX: exit message received, stopping", "Service Layer stopped",
                           "Fragmentation Layer stopped", "E2E Layer stopped", "PQ Layer stopped",
                           "*            KHV Stops               *"}) {
    at = stopped.find(step, at);
    EXPECT_NE(at, std::string::npos) << step << "\n" << stopped;
    if (at == std::string::npos) break;
  }
  // Nobody listens any more.
  EXPECT_EQ(testing::runBuildProgram("bqxctl", {"stop"}).exitCode, 1);
}

// A product's setup and removal announce it in KHV.cfg; the running router confirms both and is
// idle again for the next product.
TEST_F(BqxDaemonTest, ConfirmsProductStartAndStop) {
  set("KHVVersion", "1.12");
  set("BuildNo", "1161");
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  ASSERT_EQ(KHV_addProduct("VGLR", "third", "second"), 0);
  ASSERT_EQ(KHV_addProduct("OTHER", "3", "2"), 0);
  EXPECT_EQ(get("AddProduct").value_or(""), "");
  EXPECT_EQ(get("AddProductResult").value_or(""), "");
  EXPECT_EQ(get("ProductInfo"), "\tVGLR;OV;second;OV;third\tOTHER;OV;2;OV;3");
  ASSERT_EQ(KHV_removeProduct("VGLR"), 0);
  EXPECT_EQ(get("RemoveProduct").value_or(""), "");
  EXPECT_EQ(get("ProductInfo"), "\tOTHER;OV;2;OV;3");
  const std::string info = log("BQX_info.log");
  EXPECT_NE(info.find("BQX: product added: VGLR"), std::string::npos) << info;
  EXPECT_NE(info.find("BQX: product added: OTHER"), std::string::npos);
  EXPECT_NE(info.find("BQX: product removed: VGLR"), std::string::npos);
  EXPECT_EQ(testing::runBuildProgram("bqxctl", {"stop"}).exitCode, 0);
  ASSERT_EQ(router.process().wait(30000), 0u);
  EXPECT_EQ(router.process().exitCode().valueOr(99), 0u);
}

TEST_F(BqxDaemonTest, OuterPortTakesTlsAndPlainRoutersAndHandsThemToReadersInTurn) {
  std::string proxies(8192, '\0');
  ASSERT_EQ(KHV_addProxyInfo("127.0.0.1", 3128, 0, "web", "web-pass", proxies.data()), 0);
  set("ProxyInfo", proxies.c_str());
  const auto peer = tls->pki.issue("host2", {"DNS:host2"});
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  const auto sClient = [&] {
    return testing::runProgram(
        "openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(outerPort), "-cert",
                    peer.certificate.string(), "-key", peer.key.string(), "-CAfile",
                    tls->pki.caFile().string(), "-verify_return_error"});
  };
  const auto plainClient = [&] {
    auto client = platform::Socket::connectTo("127.0.0.1", outerPort, 10000);
    EXPECT_TRUE(client.ok());
    if (client) {
      EXPECT_TRUE(client->sendAll("BQXPLAIN", 8).ok());
    }
    return client;
  };
  const auto first = sClient();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("subject=CN = host1"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Verify return code: 0 (ok)"), std::string::npos) << first.out;
  auto second = plainClient();
  EXPECT_EQ(sClient().exitCode, 0);
  auto fourth = plainClient();
  std::string info;
  const bool allFour = router.waitFor([&] {
    info = log("BQX_info.log");
    for (const char* reader : {" to reader 0", " to reader 1", " to reader 2", " to reader 3"})
      if (info.find(reader) == std::string::npos) return false;
    return true;
  }, 30000);
  EXPECT_TRUE(allFour) << info;
  EXPECT_NE(info.find("UNUSUAL: Pass connection from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(info.find("SSLPrivateKeyPassword: ***"), std::string::npos);
  EXPECT_EQ(info.find(tls->router.passPhrase), std::string::npos);
  // A foreign client certificate is refused.
  testing::TestPki foreign(root.path() / "foreign", "Foreign CA");
  const auto stranger = foreign.issue("host2", {"DNS:host2"});
  (void)testing::runProgram(
      "openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(outerPort), "-cert",
                  stranger.certificate.string(), "-key", stranger.key.string(), "-CAfile",
                  tls->pki.caFile().string()},
      {.input = "hello\n"});
  EXPECT_TRUE(router.waitFor(
      [&] { return log("BQX_info.log").find("UNUSUAL: Close newly accepted connection") != std::string::npos; },
      30000));
  EXPECT_EQ(router.stop(30000).value_or(99), 0u);
  EXPECT_NE(log("BQX_info.log").find("RscMgnt Layer stopped"), std::string::npos);
}

TEST_F(BqxDaemonTest, StandaloneRouterClosesRouterConnectionsAndATakenOuterPortEndsIt) {
  set("StandaloneKHV", "1");
  {
    testing::ChildProgram router("bqx", {});
    ASSERT_TRUE(waitForIds(router));
    for (int i = 0; i < 2; ++i) {
      auto client = platform::Socket::connectTo("127.0.0.1", outerPort, 10000);
      ASSERT_TRUE(client.ok());
      ASSERT_TRUE(client->setReceiveTimeout(20000).ok());
      char byte = 0;
      EXPECT_EQ(client->receive(&byte, 1).valueOr(99), 0u) << i;  // closed by the router
    }
    EXPECT_NE(log("BQX_info.log").find("[addition] call13 NVSC_Close()"), std::string::npos);
  }
  auto taken = platform::Socket::listenOn(platform::SocketAddress::any(outerPort), 1);
  ASSERT_TRUE(taken.ok());
  const testing::ProgramRun run = testing::runBuildProgram("bqx", {});
  EXPECT_EQ(run.exitCode, 130) << run.out;
}

TEST_F(BqxDaemonTest, ClientsThatAnnounceLargeFramesCostTheRouterNoMemory) {
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  ASSERT_TRUE(router.waitForTcpPort(innerPort));
  const int pid = static_cast<int>(router.process().id());
  // The sanitizers of the test build take some 60 MB of their own: what counts is the growth.
  const std::size_t before = residentBytes(pid);
  // Each announces the largest frame and sends its first bytes.
  std::vector<unsigned char> announced{0x04, 0x00, 0x00, 0x00};
  announced.resize(4 + 4096, 0x41);
  const auto announce = [&](platform::Socket& client) {
    EXPECT_TRUE(client.sendAll(announced.data(), announced.size()).ok());
  };
  // A crowd that announces and leaves at once, then some that announce and hold.
  for (int i = 0; i < 32; ++i) {
    platform::Socket client = sdkClient(innerPort);
    announce(client);
  }
  std::vector<platform::Socket> holders;
  for (int i = 0; i < 16; ++i) {
    holders.push_back(sdkClient(innerPort));
    announce(holders.back());
  }
  // Once the router has read what each holder sent, whatever room it made for them is taken.
  ASSERT_TRUE(testing::becomes([&] {
    for (const platform::Socket& holder : holders) {
      if (unreadByServer(innerPort, holder.localAddress()->port()).value_or(1) != 0) return false;
    }
    return true;
  }, std::chrono::seconds(60)));
  EXPECT_LT(residentBytes(pid) - before, 64u << 20);
  // It still serves.
  platform::Socket late = sdkClient(innerPort);
  EXPECT_TRUE(late.valid());
}

TEST_F(BqxDaemonTest, AHelloIsAnsweredOnceWholeHoweverItsBytesCame) {
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  ASSERT_TRUE(router.waitForTcpPort(innerPort));
  // The bytes here when a connection is accepted are taken at once, the rest by the
  // connection's own thread: the answer comes once, after the last byte of the hello.
  for (const std::size_t first : {router::kHelloSize, std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(first);
    auto connected = platform::Socket::connectTo("127.0.0.1", innerPort, 10000);
    ASSERT_TRUE(connected.ok());
    platform::Socket client = std::move(*connected);
    ASSERT_TRUE(client.setReceiveTimeout(20000).ok());
    ASSERT_TRUE(client.sendAll(router::kClientHello, first).ok());
    ASSERT_TRUE(testing::becomes(
        [&] { return unreadByServer(innerPort, client.localAddress()->port()).value_or(1) == 0; },
        std::chrono::seconds(60)));
    if (first < router::kHelloSize) {
      char early[router::kHelloSize];
      EXPECT_FALSE(client.receiveWithin(early, sizeof early, 0).ok()) << "answered a part of the hello";
      ASSERT_TRUE(client.sendAll(router::kClientHello + first, router::kHelloSize - first).ok());
    }
    char word[router::kHelloSize];
    ASSERT_EQ(client.receiveAll(word, sizeof word).valueOr(0), router::kHelloSize);
    EXPECT_EQ(std::string(word, sizeof word), std::string(router::kRouterHello, router::kHelloSize));
    // Then the connect reply, no second hello.
    ASSERT_EQ(router::writeFrame(client, router::connectRequestFrame({1, 0})), 0);
    std::vector<unsigned char> reply;
    ASSERT_EQ(router::readFrame(client, 4096, reply), 0);
    const auto parsed = router::parseConnectReply(reply);
    EXPECT_TRUE(parsed && parsed->accepted);
  }
}

TEST_F(BqxDaemonTest, SigtermCountsAsTheExitMessage) {
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  EXPECT_EQ(router.stop(), 0u);
}

TEST_F(BqxDaemonTest, SecondStartWhileARouterListensOnTheInnerPort) {
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  ASSERT_TRUE(router.waitForTcpPort(innerPort));
  const testing::ProgramRun run = testing::runBuildProgram("bqx", {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Another bqx is running, exiting...\n");

  // Something else on the port is no router: the start goes on and fails to bind it (-1).
  router.stop();
  testing::ChildProgram listener(
      "/usr/bin/socat", {"TCP-LISTEN:" + std::to_string(innerPort) + ",reuseaddr,fork",
                         "EXEC:/bin/true"});
  ASSERT_TRUE(listener.waitForTcpPort(innerPort));
  const testing::ProgramRun other = testing::runBuildProgram("bqx", {});
  EXPECT_EQ(other.exitCode, 255);
  EXPECT_NE(other.out.find("BQX_listenIn_thr Error: bind!\n"), std::string::npos) << other.out;
}

}  // namespace
}  // namespace vg::mgmt

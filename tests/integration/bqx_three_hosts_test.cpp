// Three router processes A > B > C, each under a host root of its own on loopback: programs at
// the routers exchange requests between neighbours and through B at every level, over plain and
// TLS hops, with end-to-end keys made by openssl.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mgmt/router/tests/test_doubles.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "tests/integration/router_chain.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

struct BqxThreeHostsTest : ::testing::Test {
  testing::TempHostRoot root;
  testing::RouterChain chain{root.path(), 3};

  void SetUp() override { ASSERT_TRUE(chain.start()) << chain.failure; }
  void TearDown() override {
    for (testing::ChainRouter& router : chain.routers) {
      if (HasFailure())
        std::printf("--- %s info log ---\n%s--- %s warning log ---\n%s", router.name.c_str(),
                    router.log("BQX_info.log").c_str(), router.name.c_str(), router.log("BQX_warning.log").c_str());
      if (router.process) {
        EXPECT_EQ(router.process->stop(30000).value_or(99), 0u) << router.name;
      }
    }
  }
};

TEST_F(BqxThreeHostsTest, ProgramsTalkBetweenNeighboursAndThroughBAtEveryLevel) {
  // An answering program at every router.
  std::vector<std::unique_ptr<testing::ChildProgram>> answerers;
  std::vector<std::string> tokens;
  for (const testing::ChainRouter& router : chain.routers) {
    const fs::path tokenFile = router.root / "answerer.token";
    answerers.push_back(std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(router.innerPort), tokenFile.string()},
        router.environment()));
    ASSERT_TRUE(answerers.back()->waitFor([&] { return fs::exists(tokenFile); }, 60000)) << router.name;
    tokens.push_back(router.file(tokenFile));
  }
  // A to C and back are relayed by B; A to B and B to C are single hops.
  const std::pair<int, int> pairs[] = {{0, 2}, {2, 0}, {0, 1}, {1, 2}};
  for (const auto& [from, to] : pairs) {
    const testing::ChainRouter& asker = chain.routers[static_cast<std::size_t>(from)];
    for (int level = 0; level <= 5; ++level) {
      const std::string text = "level " + std::to_string(level) + " from " + asker.name;
      SCOPED_TRACE(text + " to " + chain.routers[static_cast<std::size_t>(to)].name);
      const testing::ProgramRun asked = testing::runBuildProgram(
          "bqx_sdk_peer",
          {std::to_string(asker.innerPort), "ask", tokens[static_cast<std::size_t>(to)], text, std::to_string(level)},
          {.environment = asker.environment()});
      EXPECT_EQ(asked.exitCode, 0) << asked.out << asked.err;
      EXPECT_NE(asked.out.find("reply 1102: " + text), std::string::npos) << asked.out;
    }
  }
  const testing::ChainRouter& b = chain.routers[1];
  EXPECT_NE(b.log("BQX_info.log").find("UNUSUAL: Send a relay message"), std::string::npos);
  for (const testing::ChainRouter& router : chain.routers) {
    EXPECT_NE(router.log("BQX_info.log").find("UNUSUAL: Recv a message header"), std::string::npos) << router.name;
    EXPECT_EQ(router.log("BQX_warning.log").find("security level mismatch"), std::string::npos) << router.name;
  }
}

// What crosses between A and B (connections either opened): plain hops carry the marker and RML
// headers a dissector of our own reads as laid out, of levels 0 and 3 only; the other hops carry
// TLS records only.
TEST_F(BqxThreeHostsTest, HopsCarryRmlHeadersInPlainAndOnlyTlsRecordsOtherwise) {
  const testing::ChainRouter& a = chain.routers[0];
  const testing::ChainRouter& b = chain.routers[1];
  const fs::path capture = root.path() / "hop.pcap";
  // A datagram to this port marks the end: once the file holds it, it holds all before it.
  const std::uint16_t markPort = testing::freeTcpPort();
  // Only the routers' own sockets: other programs on this machine may listen on the same port
  // numbers at other loopback addresses.
  const auto routerSide = [](std::uint16_t port) {
    const std::string text = std::to_string(port);
    return "(dst host 127.0.0.1 and tcp dst port " + text + ") or (src host 127.0.0.1 and tcp src port " + text + ")";
  };
  auto tcpdump = std::make_unique<testing::ChildProgram>(
      "/usr/bin/tcpdump",
      std::vector<std::string>{"-i", "lo", "-n", "-U", "--immediate-mode", "-w", capture.string(),
                               routerSide(a.outerPort) + " or " + routerSide(b.outerPort) + " or udp port " +
                                   std::to_string(markPort)});
  // The capture file is written once the capture runs.
  ASSERT_TRUE(tcpdump->waitFor([&] { return fs::exists(capture) && fs::file_size(capture) >= 24; }, 30000));
  const fs::path tokenFile = b.root / "answerer.token";
  testing::ChildProgram answerer("bqx_sdk_peer", {std::to_string(b.innerPort), tokenFile.string()}, b.environment());
  ASSERT_TRUE(answerer.waitFor([&] { return fs::exists(tokenFile); }, 60000));
  for (int level = 0; level <= 5; ++level) {
    const testing::ProgramRun asked = testing::runBuildProgram(
        "bqx_sdk_peer", {std::to_string(a.innerPort), "ask", b.file(tokenFile), "secret words", std::to_string(level)},
        {.environment = a.environment()});
    EXPECT_EQ(asked.exitCode, 0) << level << asked.out << asked.err;
  }
  const std::string mark = "end of the capture";
  {
    auto socket = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Datagram);
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(socket->sendTo(mark.data(), mark.size(), platform::SocketAddress::loopback(markPort)).ok());
  }
  EXPECT_TRUE(tcpdump->waitFor([&] { return chain.routers[0].file(capture).find(mark) != std::string::npos; }, 30000));
  EXPECT_EQ(tcpdump->stop(10000).value_or(99), 0u);
  tcpdump.reset();
  const testing::ProgramRun dissected =
      testing::runProgram(testing::kPython, {VG_RML_DISSECTOR_SCRIPT, capture.string(), std::to_string(a.outerPort),
                                            std::to_string(b.outerPort)});
  EXPECT_EQ(dissected.exitCode, 0) << dissected.out << dissected.err;
  // However many connections each class took (a message may also take a stronger hop that is
  // open): only levels 0 and 3 in RML headers on the plain ones, A's level-0 request among them
  // (to B from A, TTL 32 as first sent), TLS records alone on the others.
  int plain = 0, tls = 0;
  std::string headers;
  for (const std::string& line : testing::outputLines(dissected.out)) {
    if (line.rfind("tls ", 0) == 0) ++tls;
    if (line.rfind("plain ", 0) == 0) ++plain, headers += line.substr(5) + " ";
  }
  EXPECT_GE(plain, 1) << dissected.out;
  EXPECT_GE(tls, 1) << dissected.out;
  EXPECT_NE(headers.find(" 0,32," + b.hostId + "," + a.hostId + " "), std::string::npos) << dissected.out;
  for (const char* level : {" 1,", " 2,", " 4,", " 5,"})
    EXPECT_EQ(headers.find(level), std::string::npos) << level << dissected.out;
  // The request's words never cross in the clear at a level that enciphers.
  EXPECT_EQ(dissected.out.find("secret"), std::string::npos);
}

// A TLS peer with a certificate of the routers' CA that names another host claims to be B on a
// hop to C: C drops what it sends.
TEST_F(BqxThreeHostsTest, APeerClaimingBUnderAnotherHostsCertificateIsDropped) {
  const testing::ChainRouter& b = chain.routers[1];
  const testing::ChainRouter& c = chain.routers[2];
  const auto intruder = chain.pki().issue("intruder", {"DNS:intruder"});
  const auto message = router::hopMessage(b.hostId, c.hostId, 0, std::vector<unsigned char>(40, 0x41));
  ASSERT_FALSE(message.empty());
  const fs::path file = root.path() / "claim.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(message.data()),
                                              static_cast<std::streamsize>(message.size()));
  const testing::ProgramRun sent = testing::runProgram(
      "/usr/bin/socat", {"-u", "OPEN:" + file.string(),
                         "OPENSSL:127.0.0.1:" + std::to_string(c.outerPort) + ",cert=" + intruder.certificate.string() +
                             ",key=" + intruder.key.string() + ",verify=0"});
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  const std::string claim = "does not stand for 127.0.0.1:" + std::to_string(b.outerPort) + ", message dropped";
  EXPECT_TRUE(c.process->waitFor([&] { return c.log("BQX_warning.log").find(claim) != std::string::npos; }, 30000))
      << c.log("BQX_warning.log");
}

}  // namespace
}  // namespace vg::mgmt

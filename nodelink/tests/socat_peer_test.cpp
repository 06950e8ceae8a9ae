// Framing against socat as an independent TCP peer.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "nodelink/node_link.h"
#include "nodelink/tests/loopback.h"
#include "platform/core/error.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::nodelink {
namespace {

// socat runs as a child process and plays the other side of the connection: it sends a file, stays
// silent, or occupies ports. Where it connects, the listener is opened before it starts and
// acceptOne picks up its connection. The receive and passive socket exports are then judged by
// their return values, error codes and ports.
constexpr const char* kSocat = "/usr/bin/socat";

class SocatPeerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without socat reports that
  // one clear reason.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kSocat)) << "socat is not installed";
  }
  vg::testing::TempHostRoot m_root;
};

TEST_F(SocatPeerTest, TenBytesThenCloseReceivesTen) {
  const auto file = m_root.path() / "ten";
  // The temporary stream is closed at the end of the statement, so all ten bytes are in the file
  // before socat opens it.
  std::ofstream(file) << "0123456789";
  int port = 0;
  const int listener = testing::listenLoopback(&port);
  vg::testing::ChildProgram socat(
      kSocat, {"-u", "OPEN:" + file.string(), "TCP:127.0.0.1:" + std::to_string(port)});
  const int connection = testing::acceptOne(listener);
  ASSERT_GE(connection, 0);
  char buffer[64];
  // Starts at 1 so that the 0 checked below has to come from the call.
  DWORD error = 1;
  EXPECT_EQ(DUDU_ReceiveData(connection, buffer, sizeof(buffer), &error), 10);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  testing::closeQuietly(connection);
  testing::closeQuietly(listener);
}

// The one test that waits in real time: the silence is the peer's.
TEST_F(SocatPeerTest, SilentPeerTimesOutAfterTheReceiveTimeOut) {
  int port = 0;
  const int listener = testing::listenLoopback(&port);
  // sleep writes nothing but keeps the connection open for 10 seconds.
  vg::testing::ChildProgram socat(kSocat,
                                  {"-u", "EXEC:sleep 10", "TCP:127.0.0.1:" + std::to_string(port)});
  const int connection = testing::acceptOne(listener);
  ASSERT_GE(connection, 0);
  // 2 seconds and 500000 microseconds, so 2.5 s. The lower bound below leaves some slack, and the
  // upper one lies well before the sleep ends, so a close by the peer can't pass for the timeout.
  const timeval limit{2, 500000};
  ASSERT_EQ(::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
  char buffer[64];
  DWORD error = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DUDU_ReceiveData(connection, buffer, sizeof(buffer), &error), -1);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error, err::kWsaTimedOut);
  EXPECT_GE(waited, std::chrono::milliseconds(2400));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  testing::closeQuietly(connection);
  testing::closeQuietly(listener);
}

TEST_F(SocatPeerTest, PassiveSocketSkipsPortsSocatHolds) {
  const int base = testing::freePortRange(10);
  ASSERT_GT(base, 0);
  std::vector<std::unique_ptr<vg::testing::ChildProgram>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<vg::testing::ChildProgram>(
        kSocat,
        std::vector<std::string>{"TCP-LISTEN:" + std::to_string(base + i) + ",reuseaddr,fork",
                                 "OPEN:/dev/null"}));
    // Each port has to be held before the passive socket is tried, or it could take one of the
    // first three itself.
    ASSERT_TRUE(holders.back()->waitForTcpPort(static_cast<std::uint16_t>(base + i)));
  }
  // Start of the search going in, chosen port coming out: with base to base + 2 busy, base + 3 is
  // expected.
  int port = base;
  SocketHandle socket = kInvalidSocketHandle;
  ASSERT_EQ(DUDU_PassiveSocket(&socket, &port, "tcp"), 0u);
  EXPECT_EQ(port, base + 3);
  EXPECT_EQ(DUDU_CloseSocket(&socket), 0u);
}

}  // namespace
}  // namespace vg::nodelink

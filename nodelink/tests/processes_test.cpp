// Two processes on loopback: a program using the NodeLink shared library runs the callback
// listener; this process pushes an announcement and reads the program's relayed copy.
#include <cstring>

#include <gtest/gtest.h>

#include "nodelink/node_link.h"
#include "nodelink/tests/loopback.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::nodelink {
namespace {

// Sends an announcement round a loop: from here to the child's callback listener, through its
// relay callback, and back to a listener in this process. The base port goes into the
// configuration before the child starts, since its command line carries only the relay port.
// Packages come back in the order they were caused, so the one from the readiness probe is read
// first.
TEST(ProcessesTest, AnnouncementReachesAnotherProcessesListenerWithTheSendersAddress) {
  vg::testing::TempHostRoot root;
  const int base = testing::freePortRange(10);
  ASSERT_GT(base, 0);
  platform::ensureDirectory(platform::configDir());
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort", std::to_string(base)));
  int relayPort = 0;
  // Open before the child runs, so that its first relay connection finds a listener and waits in
  // the backlog.
  const int relayListener = testing::listenLoopback(&relayPort);
  vg::testing::ChildProgram peer("nodelink_relay_peer", {std::to_string(relayPort)});
  ASSERT_TRUE(peer.waitForTcpPort(static_cast<std::uint16_t>(base)));
  // The readiness probe itself was a connection that closed at once: 28 zero bytes, relayed.
  int connection = testing::acceptOne(relayListener);
  auto relayed = testing::readPackage(connection);
  testing::closeQuietly(connection);
  // This package has to be taken off the queue here; otherwise the next acceptOne would return it
  // in place of the announcement.
  ASSERT_EQ(relayed.size(), 28u);

  structAgentAvailable announcement{};
  std::strcpy(announcement.szComputerName, "IS01");
  std::strcpy(announcement.szHostName, "is01.example");
  announcement.dwListenPort = 5006;
  std::vector<char> package(kAgentAvailablePackageSize, 0);
  // TotalSize stays 0 here, yet the relayed copy has to carry 132, because readPackage reads no
  // further than TotalSize says.
  structCommandHeader header{};
  header.Command = CMD_EVENT_BACK_AGENT_AVAILABLE;
  std::memcpy(package.data(), &header, sizeof(header));
  std::memcpy(package.data() + kHeaderSize, &announcement, sizeof(announcement));
  SocketHandle socket = kInvalidSocketHandle;
  ASSERT_EQ(DUDU_ConnectSocketA(&socket, "127.0.0.1", base, "tcp"), 0u);
  DWORD error = 0;
  ASSERT_EQ(DUDU_SendData(socket, package.data(), static_cast<int>(package.size()), &error), 132);
  EXPECT_EQ(DUDU_CloseSocket(&socket), 0u);

  connection = testing::acceptOne(relayListener);
  relayed = testing::readPackage(connection);
  testing::closeQuietly(connection);
  ASSERT_EQ(relayed.size(), 132u);
  structCommandHeader relayedHeader;
  std::memcpy(&relayedHeader, relayed.data(), sizeof(relayedHeader));
  EXPECT_EQ(relayedHeader.Command, CMD_EVENT_BACK_AGENT_AVAILABLE);
  EXPECT_EQ(relayedHeader.CallbackPort, static_cast<DWORD>(base));  // the peer's own listener
  structAgentAvailable received;
  std::memcpy(&received, relayed.data() + kHeaderSize, sizeof(received));
  EXPECT_STREQ(received.szComputerName, "IS01");
  // szIPAddress was left empty in the announcement, so the address in the copy was filled in on
  // the way.
  EXPECT_STREQ(received.szIPAddress, "127.0.0.1");
  EXPECT_EQ(received.dwListenPort, 5006u);
  testing::closeQuietly(relayListener);
}

}  // namespace
}  // namespace vg::nodelink

// The TCP listener for other-OS servers and its request threads, against raw connections.
#include "infohub/other_os_listener.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/home_key.h"
#include "infohub/info_hub.h"
#include "infohub/server_connection.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using testing::HeaderOf;
using testing::Package;
using testing::RawClient;

constexpr DWORD kLongReply = 0x30600;

// Answers kLongReply with a 20,000-byte reply and everything else not at all.
DWORD ScriptedHandling(BYTE serverType, const std::string&, const structCommandHeader& header,
                       const BYTE*, DWORD, ReplyBuffer* reply, OtherOsConnection*) {
  if (header.Command != kLongReply) return kOutcomeNoReply;
  reply->bytes.assign(20000, 0x5A);
  // The server type is put in the Result field so that a test can see what the listener passed in.
  // The total size is left 0 here, yet the client must receive 20000, so it is filled in after the
  // handler returns.
  const structCommandHeader answer{nodelink::CMD_CHECK_ID, header.Command, serverType, 0, 0, 0, 0};
  std::memcpy(reply->bytes.data(), &answer, sizeof(answer));
  reply->length = 20000;
  return kOutcomeReply;
}

class OtherOsListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An information server stopped by an earlier test of the process left the stop event set.
    ServiceStopEvent()->reset();
    // The handler is shared by the whole process, so the previous one is kept for TearDown to put
    // back.
    m_previous = SetOtherOsMessageHandler(ScriptedHandling);
  }
  void TearDown() override {
    // Comes before the handler is restored, so that request threads still running do not switch
    // handlers halfway.
    Stop();
    (void)SetOtherOsMessageHandler(m_previous);
  }
  void Start() {
    m_listener = std::make_unique<CNSTCPListenThread>();
    m_port = vg::testing::freeTcpPort();
    // The port is passed by address and clients connect to `m_port` afterwards, so they follow any
    // change the listener makes to it. The port must be open before the thread starts serving it.
    ASSERT_EQ(m_listener->CreateListenPort(&m_port), 0u);
    ASSERT_EQ(m_listener->CreateThread(), 0u);
  }
  void Stop() {
    // Makes a second call harmless: a test may stop the listener itself, and TearDown then calls
    // this again.
    if (!m_listener) return;
    m_listener->StopListening();
    // The thread must have ended before the listener object it runs on is destroyed.
    ASSERT_TRUE(m_listener->Handle()->WaitFor(60000));
    m_listener.reset();
  }

  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  OtherOsMessageHandler m_previous;
  std::unique_ptr<CNSTCPListenThread> m_listener;
  int m_port = 0;
};

TEST_F(OtherOsListenerTest, APackageWithoutHandlerGetsNoReplyAndTheConnectionGoesOn) {
  Start();
  RawClient client(m_port);
  ASSERT_TRUE(client.connected());
  // This package gets no answer, so the first reply the client reads must belong to the second
  // one, on the same connection.
  ASSERT_TRUE(client.Send(Package(0x30500)));
  auto reply = client.Exchange(Package(kLongReply));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 20000u);
  EXPECT_EQ(HeaderOf(*reply).Command, kLongReply);
  EXPECT_EQ(HeaderOf(*reply).Result, kServerTypeOtherOsTcp);
  EXPECT_EQ(HeaderOf(*reply).TotalSize, 20000u);
  EXPECT_EQ((*reply)[19999], 0x5A);
}

TEST_F(OtherOsListenerTest, AddressesOutsideTheAllowListAreRefused) {
  auto key = OpenHomeKey()->createSubkey(std::u16string_view(u"InformationServer"));
  ASSERT_TRUE(key);
  // Written before `Start`, so the list is there whenever the listener reads it. The blank after
  // the comma must not end up in the second address.
  ASSERT_TRUE(
      key->key.setString(std::u16string_view(u"NwAllowedAddresses"), u"127.0.0.9, 10.1.1.1"));
  EXPECT_EQ(ReadOtherOsAllowList(), (std::vector<std::string>{"127.0.0.9", "10.1.1.1"}));
  Start();
  RawClient refused(m_port, "127.0.0.1");
  // The connection itself succeeds even for a refused address; the refusal shows only as a close
  // without a reply.
  ASSERT_TRUE(refused.connected());
  (void)refused.Send(Package(kLongReply));
  EXPECT_TRUE(refused.ClosedWithoutReply());
  RawClient allowed(m_port, "127.0.0.9");
  auto reply = allowed.Exchange(Package(kLongReply));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), 20000u);
}

TEST_F(OtherOsListenerTest, ASilentPeerLosesItsConnectionAfterTheWait) {
  platform::ScaledClock fast(3000.0);  // 300 s in 0.1 s
  // Installed before `Start` so that the listener's threads run on the fast clock from the
  // beginning.
  platform::ScopedClock clock(fast);
  Start();
  RawClient client(m_port);
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.ClosedWithoutReply());
}

TEST_F(OtherOsListenerTest, StoppingTheListenerEndsTheRequestThreadsItsConnectionsHold) {
  Start();
  RawClient first(m_port);
  RawClient second(m_port);
  // Both are served (so both request threads run) before the stop.
  ASSERT_TRUE(first.Exchange(Package(kLongReply)).has_value());
  ASSERT_TRUE(second.Exchange(Package(kLongReply)).has_value());
  EXPECT_EQ(OtherOsRequestThreads().GetThreadCount(), 2u);
  const auto started = std::chrono::steady_clock::now();
  Stop();
  // Far below the 300 s wait for a silent peer, so the threads must have been ended by the stop
  // and not by their own timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  EXPECT_EQ(OtherOsRequestThreads().GetThreadCount(), 0u);
  EXPECT_TRUE(first.ClosedWithoutReply());
}

TEST_F(OtherOsListenerTest, TheInformationServerKeepsItsOtherOsAddressAndIpxStaysEmpty) {
  CInfoHub hub;
  const int first = vg::testing::freeTcpPort();
  ASSERT_EQ(hub.StartOtherOsListeners(first), 0u);
  // The hub may settle on a later port than the one asked for, so the checks below use the port it
  // reports.
  EXPECT_GE(hub.OtherOsTcpPort(), first);
  const SocketAddressIn address = m_dataMan.OwnTcpAddress();
  EXPECT_EQ(address.sin_family, 2);
  // Swaps the two bytes of the network-order port: 8080 is 0x1F90, read on a little-endian host as
  // 0x901F, and the expression turns it back into 0x1F90.
  EXPECT_EQ(((address.sin_port & 0xFF) << 8) | (address.sin_port >> 8), hub.OtherOsTcpPort());
  EXPECT_EQ(m_dataMan.OwnIpxAddress().Bytes[0], 0);
  hub.Stop();
  EXPECT_EQ(hub.OtherOsTcpPort(), 0);
}

}  // namespace
}  // namespace vg::infohub

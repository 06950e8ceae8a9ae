// Events pushed to the registered consoles: NodeLink consoles in processes of their own, socat and
// raw sockets as callback listeners (one that never answers), and the order of the stop.
#include "infohub/event_push.h"

#include <poll.h>

#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/console_send.h"
#include "infohub/thread_base.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "protocol/console_events.h"
#include "testing/child_program.h"

namespace vg::infohub {
namespace {

using testing::ConsolePeer;
using testing::Registration;
using testing::TraceCapture;
using testing::WaitForFileText;

// The raw listener test runs socat from this fixed path without looking it up, so the program has
// to be installed there for that test to pass.
constexpr const char* kSocat = "/usr/bin/socat";

// Builds a 28-byte header followed by payload bytes of 0x11. Apart from the check id and the code,
// the header fields stay zero, the total size included, so a test can tell what the sending side
// fills in. EventPackage(code, 56) gives 84 bytes, and a payload of 0 gives the bare header.
std::vector<BYTE> EventPackage(DWORD code, std::size_t payload) {
  std::vector<BYTE> package(28 + payload, 0x11);
  const nodelink::structCommandHeader header{nodelink::CMD_CHECK_ID, code, 0, 0, 0, 0, 0};
  std::memcpy(package.data(), &header, sizeof(header));
  return package;
}

class EventPushTest : public ::testing::Test {
 protected:
  // The port is written before a test body starts its consoles. The assertion is fatal, so if the
  // setting can't be written the body does not run at all.
  void SetUp() override {
    // The consoles' callback listeners start from a free port, away from other tests'.
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort",
                                           std::to_string(vg::testing::freeTcpPort())));
  }
  // As a member it is built before SetUp runs and outlives the test body, so the callback port is
  // written when this object already exists.
  testing::ServerFixture m_server;
};

// An empty console list counts as success. A length of 0 and a null package are refused even
// though there is nobody to send to, so the arguments matter apart from the list.
TEST_F(EventPushTest, WithoutClientsABroadcastEndsAtOnce) {
  const auto package = EventPackage(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 56);
  EXPECT_EQ(BroadcastData(package.data(), static_cast<DWORD>(package.size())), 0u);
  EXPECT_EQ(BroadcastData(package.data(), 0), err::kInvalidParameter);
  EXPECT_EQ(BroadcastData(nullptr, 28), err::kInvalidParameter);
}

TEST_F(EventPushTest, EveryClientButTheRequesterReceivesARequestsEventAndAllTheShutdown) {
  ConsolePeer first(m_server.Root(), m_server.Port(), "first");
  ASSERT_EQ(first.Result(), 0u);
  // No connection stands behind this request, hence the invalid handle. BroadcastInfo is the one
  // method called on it.
  CReqObject request(nodelink::kInvalidSocketHandle);
  // The requester alone: nobody to tell, done.
  auto alone = EventPackage(0, 104);
  // BroadcastInfo answers 1 for success and 0 for failure, the reverse of BroadcastData, where 0
  // is success. The package is built with code 0 because the event's code is passed as the
  // argument.
  EXPECT_EQ(request.BroadcastInfo(protocol::CMD_EVENT_BACK_RENAME_DOMAIN, "127.0.0.1", first.Port(),
                                  alone.data(), static_cast<DWORD>(alone.size())),
            1);
  ConsolePeer second(m_server.Root(), m_server.Port(), "second");
  ASSERT_EQ(second.Result(), 0u);
  ASSERT_NE(first.Port(), second.Port());

  auto domain = EventPackage(0, 56);
  EXPECT_EQ(request.BroadcastInfo(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, "127.0.0.1", first.Port(),
                                  domain.data(), static_cast<DWORD>(domain.size())),
            1);
  // The buffer holds a whole header of 28 bytes, but the length passed is 27, one short of it. The
  // call must answer 0, and nothing is read past the buffer whatever it does.
  auto tiny = EventPackage(0, 0);
  EXPECT_EQ(request.BroadcastInfo(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, "127.0.0.1", first.Port(),
                                  tiny.data(), 27),
            0);
  // The shutdown names no requester, so the first console, left out of the two events before, has
  // to receive this one.
  EXPECT_EQ(BroadcastAgentShutdown(), 0u);

  using protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN;
  using protocol::CMD_EVENT_BACK_CREATE_DOMAIN;
  // The sizes waited for are whole packages: 28 + 56 = 84 for the new domain, and the bare header
  // of 28 for the shutdown.
  EXPECT_TRUE(ConsolePeer::HasEvent(second.WaitForEvent(CMD_EVENT_BACK_CREATE_DOMAIN, 84),
                                    CMD_EVENT_BACK_CREATE_DOMAIN, 84));
  EXPECT_TRUE(ConsolePeer::HasEvent(second.WaitForEvent(CMD_EVENT_BACK_AGENT_SHUTDOWN, 28),
                                    CMD_EVENT_BACK_AGENT_SHUTDOWN, 28));
  // Waiting for the shutdown first shows that this console does receive events. Without it the two
  // negative checks would also pass on a console that received nothing. The rename would have been
  // 28 + 104 = 132 bytes.
  const std::string toFirst = first.WaitForEvent(CMD_EVENT_BACK_AGENT_SHUTDOWN, 28);
  EXPECT_TRUE(ConsolePeer::HasEvent(toFirst, CMD_EVENT_BACK_AGENT_SHUTDOWN, 28));
  EXPECT_FALSE(ConsolePeer::HasEvent(toFirst, CMD_EVENT_BACK_CREATE_DOMAIN, 84));
  EXPECT_FALSE(ConsolePeer::HasEvent(toFirst, protocol::CMD_EVENT_BACK_RENAME_DOMAIN, 132));
}

TEST_F(EventPushTest, TheShutdownComesOnceNothingListensAndTheConsolesAreSaved) {
  // The sink listens before the stop begins, so the shutdown's connection can queue even if the
  // thread below has not reached its accept yet.
  auto sink = platform::Socket::listenOn(platform::SocketAddress::loopback(0));
  ASSERT_TRUE(sink.ok());
  const DWORD sinkPort = sink->localAddress()->port();
  auto registration = Registration("SINK", sinkPort, nodelink::kConsoleTypeProgram, u"");
  WCHAR name[52] = {};
  ASSERT_EQ(m_server.DataMan().Console().RegisterConsole(registration, "127.0.0.1", name, 52), 0u);
  // Read here, before the other thread and the stop run side by side, so that the thread uses a
  // plain copy and does not ask the server while it is stopping.
  const auto hubPort = static_cast<std::uint16_t>(m_server.Port());

  // What the console finds when the shutdown's connection comes in: whether the server still
  // takes connections, whether the console list is saved, and the package.
  auto seen = std::async(std::launch::async, [&] {
    // The limit turns a shutdown that never comes into a failed comparison instead of a test that
    // hangs.
    auto connection = sink->accept(60000);
    if (!connection) return std::string("nothing came");
    // The two probes run before the package is read, to catch the server's state as close as
    // possible to the moment the connection came in.
    std::string state =
        platform::Socket::connectTo("127.0.0.1", hubPort, 10000) ? "listening" : "closed";
    // Stays false if the home key, the list or its first entry is missing, so each of these ends
    // as "unsaved".
    bool saved = false;
    if (auto home = OpenHomeKey()) {
      if (auto list = home->openSubkey(std::string_view("Agent\\Console")))
        saved = list->value(std::u16string_view(u"Console0")).ok();
    }
    state += saved ? " saved" : " unsaved";
    (void)connection->setReceiveTimeout(10000);
    nodelink::structCommandHeader header{};
    // A short or failed read is reported as command 0, which cannot match the shutdown code
    // expected below.
    auto got = connection->receiveAll(&header, sizeof(header));
    return state + " " + std::to_string(got && *got == sizeof(header) ? header.Command : 0);
  });
  m_server.Stop();
  EXPECT_EQ(seen.get(), "closed saved " + std::to_string(protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN));
}

TEST_F(EventPushTest, AConsoleThatDoesNotAnswerDelaysNoOther) {
  auto answering = platform::Socket::listenOn(platform::SocketAddress::loopback(0));
  ASSERT_TRUE(answering.ok());
  // A console whose accept queue (backlog 0) is full: connections to it are never answered.
  auto silent = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 0);
  ASSERT_TRUE(silent.ok());
  const auto silentPort = silent->localAddress()->port();
  // This connection takes the one place the queue has, and nothing here ever accepts from the
  // silent socket, so the place stays taken.
  auto filler = platform::Socket::connectTo("127.0.0.1", silentPort, 10000);
  ASSERT_TRUE(filler.ok());
  WCHAR name[52] = {};
  // Registered last, the silent one comes first in the broadcast's snapshot.
  for (const DWORD port : {DWORD{answering->localAddress()->port()}, DWORD{silentPort}}) {
    auto registration = Registration("CONSOLE", port, nodelink::kConsoleTypeProgram, u"");
    ASSERT_EQ(m_server.DataMan().Console().RegisterConsole(registration, "127.0.0.1", name, 52),
              0u);
  }

  // On a clock that stands still the silent console's connection never gives up, yet the other
  // console gets the package.
  platform::ManualClock clock;
  // Installed after the filler's connect and the registrations, which thus run on the usual clock.
  // It is declared after the manual clock and so is destroyed before it.
  platform::ScopedClock installed(clock);
  const auto package = EventPackage(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 56);
  // From here until the broadcast has ended, no fatal assertion may return early: the future's
  // destructor waits for its thread, and with nobody moving the clock that wait would not end. The
  // findings are kept in variables and checked after the loop.
  auto broadcast = std::async(std::launch::async, [&] {
    return BroadcastData(package.data(), static_cast<DWORD>(package.size()));
  });
  // Real time on purpose: the server's waits stand still with the clock.
  pollfd entry{answering->descriptor(), POLLIN, 0};
  const bool reached = ::poll(&entry, 1, 20000) == 1;
  // A wait of zero only asks for the state. Not ready here means the broadcast was still held by
  // the silent console when the other one had been reached.
  const bool stillTrying = broadcast.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  std::size_t received = 0;
  if (reached) {
    auto connection = answering->accept(0);
    std::vector<BYTE> bytes(package.size());
    if (connection && connection->setReceiveTimeout(0)) {
      auto got = connection->receiveAll(bytes.data(), bytes.size());
      received = got ? *got : 0;
    }
  }
  // The silent console costs the connect time-out, then the broadcast ends.
  while (broadcast.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    clock.advance(std::chrono::seconds(1));
  // A console that could not be reached does not make the broadcast fail: the result is still 0.
  EXPECT_EQ(broadcast.get(), 0u);
  EXPECT_TRUE(reached) << "the answering console waited for the silent one";
  EXPECT_TRUE(stillTrying);
  EXPECT_EQ(received, package.size());
}

TEST_F(EventPushTest, TheStopWaitsForABroadcastARequestLeftRunning) {
  // A console whose accept queue (backlog 0) is full: the broadcast to it waits its connect
  // time-out, which on a clock that stands still never comes.
  auto silent = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 0);
  ASSERT_TRUE(silent.ok());
  const auto silentPort = silent->localAddress()->port();
  auto filler = platform::Socket::connectTo("127.0.0.1", silentPort, 10000);
  ASSERT_TRUE(filler.ok());
  auto registration = Registration("SILENT", silentPort, nodelink::kConsoleTypeProgram, u"");
  WCHAR name[52] = {};
  ASSERT_EQ(m_server.DataMan().Console().RegisterConsole(registration, "127.0.0.1", name, 52), 0u);
  // Capturing starts before the request's broadcast, so the first start line in the trace belongs
  // to that broadcast and the second to the shutdown's.
  TraceCapture trace("broadcast-stop.log");
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  const auto package = EventPackage(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, 56);
  // Port 1 stands for a requester that is not registered, so the silent console is not left out.
  // The call answers 1 while its broadcast is still running.
  ASSERT_EQ(BroadcastExcept(package.data(), static_cast<DWORD>(package.size()), "127.0.0.1", 1),
            1);

  // The stop needs a thread of its own because it waits on the clock that the loop below moves;
  // called directly, it would never return. Each turn takes up to 10 ms of real time and adds 100
  // ms to the clock, so ten seconds of time-out pass in about one.
  auto stop = std::async(std::launch::async, [&] { m_server.Stop(); });
  while (stop.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    clock.advance(std::chrono::milliseconds(100));
  stop.get();
  // The request's broadcast gave the silent console up before the stop went on to the shutdown's
  // broadcast (which tries it as well).
  const std::string text = trace.Text();
  const auto requestGaveUp = text.find("CBroadcastThread Send [127.0.0.1] Failed");
  const auto firstStart = text.find("CBroadcastThread Start");
  const auto shutdownStart =
      firstStart == std::string::npos ? firstStart : text.find("CBroadcastThread Start", firstStart + 1);
  ASSERT_NE(requestGaveUp, std::string::npos) << text;
  ASSERT_NE(shutdownStart, std::string::npos) << text;
  // Positions in the text stand for order in time. The first failure line coming before the second
  // start line means that the request's broadcast had given up by then.
  EXPECT_LT(requestGaveUp, shutdownStart) << text;
  EXPECT_EQ(BroadcastThreads().GetThreadCount(), 0u);
}

TEST_F(EventPushTest, ARawListenerReceivesThePackageAsSent) {
  const int port = vg::testing::freeTcpPort();
  const auto received = m_server.Root() / "socat.bin";
  // Each connection gets a child of its own through fork, and append lets them all add to one
  // file, so packages sent over separate connections end up one after the other.
  vg::testing::ChildProgram socat(
      kSocat, {"-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
               "OPEN:" + received.string() + ",creat,append"});
  ASSERT_TRUE(socat.waitForTcpPort(static_cast<std::uint16_t>(port)));
  // Registered as a program of this computer, which needs no password.
  auto registration =
      Registration("RAW", static_cast<DWORD>(port), nodelink::kConsoleTypeProgram, u"");
  WCHAR name[52] = {};
  ASSERT_EQ(m_server.DataMan().Console().RegisterConsole(registration, "127.0.0.1", name, 52), 0u);

  auto online = EventPackage(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 56);
  // The direct send goes to the address and port given, while the broadcast finds the same
  // listener through its registration. Together they leave two packages in the file.
  EXPECT_EQ(SendDataToConsole("127.0.0.1", static_cast<DWORD>(port), online.data(),
                              static_cast<DWORD>(online.size())),
            0u);
  EXPECT_EQ(BroadcastData(online.data(), static_cast<DWORD>(online.size())), 0u);
  const std::string bytes = WaitForFileText(
      received, [](const std::string& text) { return text.size() >= 2 * (28 + 56); });
  // The wait ends at 168 bytes or more, and this demands exactly 168, so a package that arrived
  // twice by then would show.
  ASSERT_EQ(bytes.size(), 2u * (28 + 56));
  for (std::size_t at : {std::size_t{0}, std::size_t{84}}) {
    nodelink::structCommandHeader header{};
    std::memcpy(&header, bytes.data() + at, sizeof(header));
    EXPECT_EQ(header.CheckID, nodelink::CMD_CHECK_ID);
    EXPECT_EQ(header.Command, protocol::CMD_EVENT_BACK_SERVER_ONLINE);
    // EventPackage left this field at zero, so the 84 was filled in on the way out.
    EXPECT_EQ(header.TotalSize, 84u);
    // The last byte of each package, at offsets 83 and 167, still holds the filler, so the payload
    // arrived to its end.
    EXPECT_EQ(static_cast<BYTE>(bytes[at + 83]), 0x11);
  }
  // Nobody listens: the connection error.
  EXPECT_EQ(SendDataToConsole("127.0.0.1", static_cast<DWORD>(testing::DeadPort()), online.data(),
                              static_cast<DWORD>(online.size())),
            err::kWsaHostNotFound);
}

}  // namespace
}  // namespace vg::infohub

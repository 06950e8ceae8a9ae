// Tests of the request object: dispatch by group, reply forms, the registry's commands and the
// request helpers.
#include "infohub/request_object.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/socket.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using nodelink::structCommandHeader;
using testing::HeaderOf;
using testing::kPassword;
using testing::Package;
using testing::PackageOf;
using testing::Registration;

// Runs packages through CReqObject and checks the reply headers, sizes and side effects. The
// fixture makes a real loopback connection so that the request object has a peer address to read,
// but the packages are handed to DoRequest in memory and never travel over it. Serve builds a new
// request object for each package, so whatever lasts between two requests, such as a registration
// or the agent lock, lives in the installed FakeDataManage. Tests that need a session therefore
// call RegisterHere first. ReplyProbe skips DoRequest and calls the reply and parsing helpers
// directly on a buffer of its own.
constexpr const char* kConsoleAddress = "127.0.0.5";
// Sent in the registration and again in the header of later packages. A package without it is
// answered kProductConsoleNotRegistered even after RegisterHere, as the 0x4001 cases show.
constexpr DWORD kCallbackPort = 4321;

// Two results that must not be mixed up: returned is DoRequest's own value, 0 for a broken
// package, while the outcome of the command is header().Result. Read header() only where a reply
// is expected.
struct Served {
  DWORD returned = 0;
  std::vector<BYTE> reply;
  structCommandHeader header() const { return HeaderOf(reply); }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_dataMan.SetAgentPassword(kPassword.data()), 0u);
    // The request object learns the console's address from its connection.
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0));
    ASSERT_TRUE(listener);
    auto client =
        platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Stream);
    ASSERT_TRUE(client);
    // Binding before connecting fixes the source address, which the server end then sees as its
    // peer; port 0 leaves the port to the system.
    ASSERT_TRUE(client->bind(*platform::SocketAddress::parse(kConsoleAddress, 0)));
    // One thread is enough: the system completes the connect into the listener's queue before
    // accept is called.
    ASSERT_TRUE(client->connect(*listener->localAddress(), 5000));
    auto accepted = listener->accept(5000);
    ASSERT_TRUE(accepted);
    // Both ends are kept for the whole test, because the request objects get only a descriptor of
    // the server end and the peer must stay connected.
    m_client = std::move(*client);
    m_server = std::move(*accepted);
  }

  Served Serve(const std::vector<BYTE>& package) {
    CReqObject object(static_cast<nodelink::SocketHandle>(m_server.descriptor()));
    ReplyBuffer reply;
    Served served;
    served.returned = object.DoRequest(package.data(), static_cast<DWORD>(package.size()), &reply);
    // reply.length marks the end of the reply, not the size of the byte vector.
    served.reply.assign(reply.bytes.begin(), reply.bytes.begin() + reply.length);
    return served;
  }

  // A failed assertion ends only this helper, not the calling test, which would then go on without
  // a session.
  void RegisterHere(DWORD type = nodelink::kConsoleTypeInteractive) {
    const auto registration = Registration("CONSOLE5", kCallbackPort, type, kPassword);
    const Served served = Serve(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration));
    ASSERT_EQ(served.header().Result, 0u);
  }

  // Declared first, so the temporary host root is there before the data manager is built and is
  // removed after it.
  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  // Must follow m_dataMan: it refers to it, and reverse destruction ends the installation before
  // the data manager goes.
  ScopedDataMan m_installed{m_dataMan};
  platform::Socket m_client;
  platform::Socket m_server;
};

TEST_F(DispatchTest, GroupsAndReplyForms) {
  RegisterHere();
  // One server record of 56 zero bytes, enough payload to get past the length check of the 0x4xxx
  // group.
  const std::vector<BYTE> target(56, 0);
  struct Case {
    const char* name;
    std::vector<BYTE> package;
    DWORD returned;
    DWORD result;
    std::size_t replySize;
  };
  // The three 0x4001 cases show the order of the checks: no payload gives the format error, a
  // payload without the callback port gives the missing session, and only with both is the code
  // itself found unknown. Code 0x11111002 also comes without payload yet reports the missing
  // session, so in that group the session is checked first. All replies are the bare 28-byte
  // header.
  const Case cases[] = {
      {"ping without payload", Package(protocol::CMD_PING), 1, 0, 28},
      {"register needs its record", Package(protocol::CMD_REGISTER_CONSOLE), 1,
       err::kProductBadRequestFormat, 28},
      {"group 0x7000 is not served", Package(0x7001), 1, err::kProductUnrecognisedCommand, 28},
      {"unknown code of a served group", Package(0x1B), 1, err::kProductUnrecognisedCommand, 28},
      {"user-information group on its full value", Package(0x11111002), 1,
       err::kProductConsoleNotRegistered, 28},
      {"unknown user-information code", Package(0x11111009, target, kCallbackPort), 1,
       err::kProductUnrecognisedCommand, 28},
      {"0x4xxx short payload", Package(0x4001), 1, err::kProductBadRequestFormat, 28},
      {"0x4xxx without session", Package(0x4001, target), 1, err::kProductConsoleNotRegistered, 28},
      {"0x4xxx with session", Package(0x4001, target, kCallbackPort), 1,
       err::kProductUnrecognisedCommand, 28},
      {"domain group without session", Package(protocol::CMD_CREATE_DOMAIN, target), 1,
       err::kProductConsoleNotRegistered, 28},
  };
  for (const Case& c : cases) {
    const Served served = Serve(c.package);
    EXPECT_EQ(served.returned, c.returned) << c.name;
    EXPECT_EQ(served.header().Result, c.result) << c.name;
    EXPECT_EQ(served.header().Count, 0u) << c.name;
    EXPECT_EQ(served.reply.size(), c.replySize) << c.name;
  }
}

TEST_F(DispatchTest, BrokenPackagesGetNoReply) {
  std::vector<BYTE> shortPackage = Package(protocol::CMD_PING);
  // Shorter than the 28-byte header, so there is no complete header to answer.
  shortPackage.resize(20);
  EXPECT_EQ(Serve(shortPackage).returned, 0u);
  std::vector<BYTE> wrongCheck = Package(protocol::CMD_PING);
  // The header starts with its check value, so changing the first byte spoils that and leaves the
  // command intact.
  wrongCheck[0] ^= 0xFF;
  EXPECT_EQ(Serve(wrongCheck).returned, 0u);
}

TEST_F(DispatchTest, RegistrationReplyCarriesTheNameBlockAlsoOnFailure) {
  m_dataMan.SetMultipleAccess(false);
  RegisterHere();
  const auto registration =
      Registration("CONSOLE5", kCallbackPort, nodelink::kConsoleTypeInteractive, u"guess");
  const Served served = Serve(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration));
  EXPECT_EQ(served.header().Command, protocol::CMD_REGISTER_CONSOLE);
  EXPECT_EQ(served.header().Result, err::kProductWrongPassword);
  // The header is followed by 104 bytes, room for 52 two-byte characters, although the password
  // was refused; an ordinary error reply would stop at 28.
  ASSERT_EQ(served.reply.size(), 28u + 104u);
}

TEST_F(DispatchTest, RegistrationsOfConsolesAreLoggedProgramsAreNot) {
  RegisterHere(nodelink::kConsoleTypeProgram);
  EXPECT_TRUE(m_dataMan.Log().Records().empty());
  RegisterHere(nodelink::kConsoleTypeInteractive);
  const auto records = m_dataMan.Log().Records();
  // Exactly one record after two registrations: the program's left nothing behind.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dwCommand, protocol::CMD_REGISTER_CONSOLE);
  EXPECT_EQ(records[0].dwSize, 264u);
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(records[0].wszConsoleName)), u"CONSOLE5");
}

TEST_F(DispatchTest, OnLineConsoleList) {
  RegisterHere();
  m_dataMan.SetMultipleAccess(true);
  // Four more consoles and the one from RegisterHere make the five that the last request counts.
  for (int i = 0; i < 4; ++i) {
    const auto registration = Registration("OTHER" + std::to_string(i), 3000,
                                           nodelink::kConsoleTypeInteractive, kPassword);
    // Registered straight in the registry, since a request through Serve would give all of them
    // the one address of the fixture's connection.
    ASSERT_EQ(m_dataMan.Console().RegisterConsole(registration, "127.0.2." + std::to_string(i + 1),
                                                  nullptr, 0),
              0u);
  }
  auto ask = [&](DWORD wanted) {
    std::vector<BYTE> payload(4);
    std::memcpy(payload.data(), &wanted, 4);
    return Serve(Package(protocol::CMD_GET_ON_LINE_CONSOLE_LIST, payload, kCallbackPort));
  };
  // Count is the number of records in this reply, here 3 of 5 registered consoles, and each takes
  // 56 bytes after the header.
  const Served three = ask(3);
  EXPECT_EQ(three.header().Result, 0u);
  EXPECT_EQ(three.header().Count, 3u);
  EXPECT_EQ(three.reply.size(), 28u + 3 * 56);
  const Served none = ask(0);
  EXPECT_EQ(none.header().Count, 0u);
  EXPECT_EQ(none.reply.size(), 28u);
  // 2049 records would need 114,744 bytes, far below the package limit, so this refusal is by
  // count and not by reply size.
  const Served tooMany = ask(2049);
  EXPECT_EQ(tooMany.header().Result, err::kProductOutOfMemory);
  EXPECT_EQ(tooMany.reply.size(), 28u);

  const Served count = Serve(Package(protocol::CMD_GET_ON_LINE_CONSOLE_NUMBER, {}, kCallbackPort));
  EXPECT_EQ(count.header().Count, 5u);
}

TEST_F(DispatchTest, LockAndUnlockGoByTheConnectionsAddress) {
  // Held by a console at another address: this one cannot release it.
  ASSERT_EQ(m_dataMan.Console().LockAgent("127.0.0.99"), 0u);
  EXPECT_EQ(Serve(Package(protocol::CMD_AGENT_UNLOCK, {}, kCallbackPort)).header().Result,
            err::kProductAgentLocked);
  EXPECT_TRUE(m_dataMan.Console().IsAgentLocked());
  // Called without an address, the registry drops the lock whoever holds it, which clears the way
  // for the second half.
  ASSERT_EQ(m_dataMan.Console().UnlockAgent(), 0u);

  RegisterHere();
  EXPECT_EQ(Serve(Package(protocol::CMD_AGENT_LOCK, {}, kCallbackPort)).header().Result, 0u);
  EXPECT_TRUE(m_dataMan.Console().IsAgentLocked());
  EXPECT_EQ(Serve(Package(protocol::CMD_AGENT_UNLOCK, {}, kCallbackPort)).header().Result, 0u);
  EXPECT_FALSE(m_dataMan.Console().IsAgentLocked());
}

// A handler's error reply replaces whatever it had appended.
class ReplyProbe final : public CReqObject {
 public:
  using CReqObject::CReqObject;
  // Only a pointer into the request is kept, so the vector must outlive every helper call; a
  // temporary would leave it dangling.
  void Attach(ReplyBuffer* reply, const std::vector<BYTE>& request) {
    m_pReply = reply;
    m_pRequest = request.data();
    m_dwRequestLength = static_cast<DWORD>(request.size());
  }
};

TEST_F(DispatchTest, ReplyWriters) {
  ReplyProbe probe(static_cast<nodelink::SocketHandle>(m_server.descriptor()));
  ReplyBuffer reply;
  // 28 header bytes and 10 of payload, 38 in all; the read at the end counts on this length.
  const std::vector<BYTE> request = Package(0x2001, std::vector<BYTE>(10, 1));
  probe.Attach(&reply, request);
  const std::vector<BYTE> block(3000, 7);
  ASSERT_EQ(probe.AddReplyData(block.data(), 3000), 1);
  // The 3000 bytes appended before are dropped, and the reply is a header with result 5 alone.
  probe.SetReplyResult(0x2001, 5);
  EXPECT_EQ(reply.length, 28u);

  // A reply never grows past 8 MB.
  std::vector<BYTE> big(kMaxPackageSize - 28, 0);
  // Header and data now fill the package limit exactly, so the next single byte must be refused
  // and leave the length as it is.
  EXPECT_EQ(probe.AddReplyData(big.data(), static_cast<DWORD>(big.size())), 1);
  EXPECT_EQ(probe.AddReplyData(block.data(), 1), 0);
  EXPECT_EQ(reply.length, kMaxPackageSize);

  // Reads past the request's end give the format error as the whole reply.
  DWORD position = 28;
  BYTE out[11];
  // From position 28 only 10 bytes are left and 11 are asked for. The full reply is replaced by
  // the error header, and position stays where it was.
  EXPECT_EQ(probe.RetrieveData(0x2001, out, 11, &position, nullptr), 0);
  EXPECT_EQ(reply.length, 28u);
  EXPECT_EQ(HeaderOf(std::vector<BYTE>(reply.bytes.begin(), reply.bytes.begin() + 28)).Result,
            err::kProductBadRequestFormat);
  EXPECT_EQ(position, 28u);
}

TEST_F(DispatchTest, CountsFromRequestsAreCheckedIn64Bits) {
  EXPECT_TRUE(CReqObject::ReplyFits(2048, 56));
  EXPECT_FALSE(CReqObject::ReplyFits(0xFFFFFFFF, 1136));  // wraps to a small 32-bit number
  EXPECT_FALSE(CReqObject::ReplyFits(0x4000000, 64));     // exactly 4 GB: wraps to 0
  // The division rounds down to the largest count whose records still fit beside the 28-byte
  // header; one record more goes over the limit.
  EXPECT_TRUE(CReqObject::ReplyFits((kMaxPackageSize - 28) / 56, 56));
  EXPECT_FALSE(CReqObject::ReplyFits((kMaxPackageSize - 28) / 56 + 1, 56));
}

TEST_F(DispatchTest, TargetServersFromTheRequest) {
  ReplyProbe probe(static_cast<nodelink::SocketHandle>(m_server.descriptor()));
  ReplyBuffer reply;
  std::vector<BYTE> two(112, 0);
  std::memcpy(two.data(), "NS1", 3);
  std::memcpy(two.data() + 56, "NS2", 3);
  const std::vector<BYTE> request = Package(0x2002, two, 0, 2);
  // The package carries a count of 2, but the tests below change Count in a copy of the header, so
  // one payload serves all three parses.
  probe.Attach(&reply, request);
  structCommandHeader header = HeaderOf(request);

  DWORD position = 28;
  header.Count = 0;
  // A count of zero is a valid request with an empty target list, not a format error.
  EXPECT_EQ(probe.ParseTargetServer(header, &position), 1);
  EXPECT_EQ(probe.TargetServerCount(), 0u);

  position = 28;
  header.Count = 2;
  ASSERT_EQ(probe.ParseTargetServer(header, &position), 1);
  structServerName second{};
  // The index starts at 0, so 1 is the second record, read from payload offset 56, and 2 is
  // already past the end.
  ASSERT_EQ(probe.GetTargetServer(0x2002, 1, &second), 1);
  EXPECT_STREQ(second.szServerName, "NS2");
  EXPECT_EQ(probe.GetTargetServer(0x2002, 2, &second), 0);

  position = 28;
  // The count claims far more records than the 112 payload bytes hold and must be refused against
  // the real length.
  header.Count = 0xFFFFFFFF;
  EXPECT_EQ(probe.ParseTargetServer(header, &position), 0);
  EXPECT_EQ(HeaderOf(std::vector<BYTE>(reply.bytes.begin(), reply.bytes.begin() + 28)).Result,
            err::kProductBadRequestFormat);
}

TEST_F(DispatchTest, TargetServersFromATask) {
  ReplyProbe probe(static_cast<nodelink::SocketHandle>(m_server.descriptor()));
  std::vector<structServerName> servers(3);
  for (int i = 0; i < 3; ++i) servers[i].szServerName[0] = static_cast<char>('A' + i);
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(u"SCAN", servers));
  DWORD count = 0;

  // An empty task name is told apart from an unknown one: the first is an empty list, the second a
  // store key that cannot be opened.
  EXPECT_EQ(probe.ParseTargetServerByTask(u"", &count), err::kProductEmptyList);
  EXPECT_EQ(probe.ParseTargetServerByTask(u"NONE", &count), err::kStoreKeyNotOpened);

  // The list grows between the count and the read: asked again.
  m_dataMan.Tasks().AnswerMoreData(2);
  // The list starts with 3 servers and grows by one with each of the two more-data answers, so the
  // read that succeeds returns 5.
  EXPECT_EQ(probe.ParseTargetServerByTask(u"SCAN", &count), 0u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(probe.TargetServerCount(), 5u);

  // Five such answers outlast the retries: the error comes through and count is reset from 5 to 0,
  // so no stale number is left.
  m_dataMan.Tasks().AnswerMoreData(5);
  EXPECT_EQ(probe.ParseTargetServerByTask(u"SCAN", &count), err::kMoreData);
  EXPECT_EQ(count, 0u);
}

TEST_F(DispatchTest, EventLogRecordsOnlyForLoggedCommands) {
  const std::u16string longName = u"ABCDEFGHIJKLMNOPQRST";  // 20 characters
  const std::u16string text(60, u'x');
  // A command that is not logged still returns 0; only the empty record list shows that nothing
  // was written.
  EXPECT_EQ(WriteAgentLog(longName.c_str(), nullptr, nullptr, protocol::CMD_PURGE_AGENT_LOG, 0,
                          nullptr, 0),
            0u);
  EXPECT_TRUE(m_dataMan.Log().Records().empty());
  EXPECT_EQ(WriteAgentLog(longName.c_str(), nullptr, nullptr, protocol::CMD_DELETE_TASK, 7,
                          text.c_str(), static_cast<DWORD>(text.size())),
            0u);
  const auto records = m_dataMan.Log().Records();
  ASSERT_EQ(records.size(), 1u);
  // The name is cut from 20 to 15 characters, and below the text from 60 to 47, which leaves room
  // for a terminator in fields of 16 and 48.
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(records[0].wszConsoleName)),
            u"ABCDEFGHIJKLMNO");
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(records[0].wszText)).size(), 47u);
  EXPECT_EQ(records[0].dwResult, 7u);
}

TEST_F(DispatchTest, StopServiceRemovesTheStoreKeys) {
  CReqObject object(static_cast<nodelink::SocketHandle>(m_server.descriptor()));
  // The uninstaller beside the test program starts and ends at once: the test's host root has
  // no product installed ("Agent" key missing).
  object.StopService();
  EXPECT_EQ(m_dataMan.RemoveStoresCount(), 1);
}

}  // namespace
}  // namespace vg::infohub

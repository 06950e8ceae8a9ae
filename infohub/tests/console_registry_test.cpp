// Tests of the console registry.
#include "infohub/console_registry.h"

#include <cstring>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "infohub/home_key.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/socket.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using nodelink::kConsoleTypeInteractive;
using nodelink::kConsoleTypePasswordLogOn;
using nodelink::kConsoleTypeProgram;
using testing::kPassword;
using testing::Registration;

// A callback listener that answers pings: the kernel takes the connection and the bytes.
class LiveConsole {
 public:
  LiveConsole() {
    // Port 0 lets the system pick a free port, which is read back before the socket is moved into
    // the member.
    auto socket = platform::Socket::listenOn(platform::SocketAddress::any(0));
    EXPECT_TRUE(socket);
    m_port = socket->localAddress()->port();
    m_socket = std::move(*socket);
  }
  DWORD Port() const { return m_port; }
  platform::Socket& Socket() { return m_socket; }

 private:
  platform::Socket m_socket;
  DWORD m_port = 0;
};

// Each test gets a new fixture, and so its own host root, fake data manager and empty registry.
// The helpers shorten registry calls to a name, an address and a port, and hand back the
// registry's own result code.
class ConsoleRegistryTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, since the password cases depend on
  // this password being set.
  void SetUp() override { ASSERT_EQ(m_dataMan.SetAgentPassword(kPassword.data()), 0u); }

  DWORD Register(const std::string& name, const std::string& address, DWORD port, DWORD type,
                 std::u16string_view password = kPassword, std::u16string* nameOut = nullptr) {
    const auto registration = Registration(name, port, type, password);
    // The zeroed buffer makes nameOut an empty string when the registry writes no name.
    WCHAR reply[52] = {};
    const DWORD result = Registry().RegisterConsole(registration, address, reply, 52);
    if (nameOut) *nameOut = reply;
    return result;
  }
  DWORD Unregister(const std::string& name, const std::string& address, DWORD port,
                   DWORD* removedType = nullptr) {
    // The type goes in as 0 and is read back after the call, because RemoveConsoleInfo reports the
    // removed entry's type in the same record.
    auto registration = Registration(name, port, 0, u"");
    const DWORD result = Registry().RemoveConsoleInfo(&registration, address);
    if (removedType) *removedType = registration.dwConsoleType;
    return result;
  }
  bool Listed(const std::string& address, DWORD port) {
    return Registry().FindConsoleInfo(address, port, nullptr);
  }
  CConsoleManage& Registry() { return m_dataMan.Console(); }

  // Declared before the data manager, so the host root is created first and removed last.
  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
};

// The first console has a real listener, so it can be reached when the second one asks to
// register.
TEST_F(ConsoleRegistryTest, SecondAdministratorIsRefusedWhileTheFirstAnswers) {
  LiveConsole first;
  ASSERT_EQ(Register("FIRST", "127.0.0.1", first.Port(), kConsoleTypeInteractive), 0u);

  std::u16string blocking;
  EXPECT_EQ(Register("SECOND", "127.0.0.2", 4000, kConsoleTypeInteractive, kPassword, &blocking),
            err::kProductOtherConsoleOnline);
  // On refusal the name buffer holds the console that is in the way, not the caller.
  EXPECT_EQ(blocking, u"FIRST");
  EXPECT_FALSE(Listed("127.0.0.2", 4000));

  // With multiple access on, the same registration that was just refused succeeds, and both
  // consoles count as online.
  m_dataMan.SetMultipleAccess(true);
  EXPECT_EQ(Register("SECOND", "127.0.0.2", 4000, kConsoleTypeInteractive), 0u);
  EXPECT_EQ(Registry().GetOnLineConsoleNumber(), 2u);
}

// The same setup as the refusal test except that nothing listens on the first console's port. The
// second registration then succeeds and no blocking name is reported.
TEST_F(ConsoleRegistryTest, FirstAdministratorThatNoLongerAnswersDoesNotBlock) {
  ASSERT_EQ(Register("FIRST", "127.0.0.1", testing::DeadPort(), kConsoleTypeInteractive), 0u);
  std::u16string blocking;
  EXPECT_EQ(Register("SECOND", "127.0.0.2", 4000, kConsoleTypeInteractive, kPassword, &blocking),
            0u);
  EXPECT_EQ(blocking, u"");
}

TEST_F(ConsoleRegistryTest, PasswordsAreCheckedByType) {
  struct Case {
    const char* name;
    const char* address;
    DWORD type;
    std::u16string_view password;
    DWORD expected;
  };
  // 192.0.2.x is not this computer; 127.x is.
  const Case cases[] = {
      {"admin, right password", "127.0.0.1", kConsoleTypeInteractive, kPassword, 0},
      {"admin, wrong password", "127.0.0.1", kConsoleTypeInteractive, u"guess",
       err::kProductWrongPassword},
      {"password client, wrong password", "192.0.2.5", kConsoleTypePasswordLogOn, u"guess",
       err::kProductWrongPassword},
      {"program on this computer", "127.0.0.1", kConsoleTypeProgram, u"", 0},
      {"program elsewhere, no password", "192.0.2.6", kConsoleTypeProgram, u"",
       err::kProductWrongPassword},
      {"program elsewhere, right password", "192.0.2.7", kConsoleTypeProgram, kPassword, 0},
      {"unknown type", "192.0.2.8", 9, u"", 0},
  };
  DWORD port = 3000;
  for (const Case& c : cases) {
    // A new port for each case keeps an earlier registration from being found in place of the
    // current one. The cases run on ports 3001 to 3007.
    ++port;
    EXPECT_EQ(Register("C", c.address, port, c.type, c.password), c.expected) << c.name;
    // Only registrations that succeeded with a known type are listed.
    EXPECT_EQ(Listed(c.address, port), c.expected == 0 && c.type <= kConsoleTypePasswordLogOn)
        << c.name;
  }
}

// A program at an address where a client proved the password is taken without one.
TEST_F(ConsoleRegistryTest, ProgramBesideAPasswordCheckedClientNeedsNoPassword) {
  ASSERT_EQ(Register("CON", "192.0.2.20", 3001, kConsoleTypePasswordLogOn), 0u);
  EXPECT_EQ(Register("CON", "192.0.2.20", 3002, kConsoleTypeProgram, u""), 0u);
  // The name CON is the same but the address differs, so the exemption follows the address and not
  // the name.
  EXPECT_EQ(Register("CON", "192.0.2.21", 3002, kConsoleTypeProgram, u""),
            err::kProductWrongPassword);
}

TEST_F(ConsoleRegistryTest, LockedServerRefusesLogOnsButNotPrograms) {
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive), 0u);
  ASSERT_EQ(Registry().LockAgent("127.0.0.1"), 0u);
  // Even the address that holds the lock is refused a log-on with the right password, and so is a
  // password client elsewhere. Only the program registration below gets through.
  EXPECT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive),
            err::kProductAgentLocked);
  EXPECT_EQ(Register("OTHER", "127.0.0.3", 3003, kConsoleTypePasswordLogOn),
            err::kProductAgentLocked);
  EXPECT_EQ(Register("PROG", "127.0.0.1", 3004, kConsoleTypeProgram, u""), 0u);
}

TEST_F(ConsoleRegistryTest, LockIsRefusedWhileAnotherLogOnClientIsRegistered) {
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive), 0u);
  // A program at another address does not count as a log-on client, so the lock is still granted.
  ASSERT_EQ(Register("PROG", "127.0.0.5", 3005, kConsoleTypeProgram, u""), 0u);
  EXPECT_EQ(Registry().LockAgent("127.0.0.1"), 0u);
  EXPECT_EQ(Registry().LockAgent("127.0.0.1"), 0u);  // granted again to its owner
  ASSERT_EQ(Registry().UnlockAgent("127.0.0.1"), 0u);

  m_dataMan.SetMultipleAccess(true);
  ASSERT_EQ(Register("PWD", "127.0.0.6", 3006, kConsoleTypePasswordLogOn), 0u);
  EXPECT_EQ(Registry().LockAgent("127.0.0.1"), err::kProductAgentLockRefused);
  EXPECT_FALSE(Registry().IsAgentLocked());
}

TEST_F(ConsoleRegistryTest, OnlyTheOwnerOrTheUpdatePathUnlocks) {
  // No console is registered here: the lock belongs to an address, not to a registry entry.
  ASSERT_EQ(Registry().LockAgent("127.0.0.1"), 0u);
  // A different address gets the locked error and the lock stays in place.
  EXPECT_EQ(Registry().UnlockAgent("127.0.0.9"), err::kProductAgentLocked);
  EXPECT_TRUE(Registry().IsAgentLocked());
  EXPECT_EQ(Registry().UnlockAgent("127.0.0.1"), 0u);
  EXPECT_FALSE(Registry().IsAgentLocked());

  ASSERT_EQ(Registry().LockAgent("127.0.0.1"), 0u);
  // Called without an address, the unlock succeeds whoever owns the lock.
  EXPECT_EQ(Registry().UnlockAgent(), 0u);
  EXPECT_FALSE(Registry().IsAgentLocked());
}

// Follows one entry through two registrations, two unregistrations and two open connections. The
// entry may go only when it has been marked by an unregistration that counts and its last
// connection has ended.
TEST_F(ConsoleRegistryTest, ReRegistrationKeepsOneEntryAndItsConnections) {
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive), 0u);
  ASSERT_EQ(Registry().IncConsoleRefTime("127.0.0.1", 3001), 0u);
  std::u16string own;
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive, kPassword, &own), 0u);
  // When a console registers again, the name that comes back is its own.
  EXPECT_EQ(own, u"ADMIN");
  EXPECT_EQ(Registry().GetAllConsoleInfo().size(), 1u);

  // The unregistration that follows belongs to the earlier instance and is absorbed.
  EXPECT_EQ(Unregister("ADMIN", "127.0.0.1", 3001), 0u);
  EXPECT_TRUE(Listed("127.0.0.1", 3001));
  // The next one counts; the open connection keeps the entry until it ends.
  ASSERT_EQ(Registry().IncConsoleRefTime("127.0.0.1", 3001), 0u);
  // 9 is none of the types used here, so the check below proves that the call wrote the value.
  DWORD removedType = 9;
  EXPECT_EQ(Unregister("ADMIN", "127.0.0.1", 3001, &removedType), 0u);
  EXPECT_EQ(removedType, kConsoleTypeInteractive);
  EXPECT_TRUE(Listed("127.0.0.1", 3001));
  EXPECT_EQ(Registry().GetOnLineConsoleNumber(), 0u);  // marked
  // Two connections are open: one from before the second registration and one from after it. The
  // first decrement leaves 1 and the entry stays, the second leaves 0 and removes it. Had the
  // second registration reset the count, the entry would already be gone after the first.
  EXPECT_EQ(Registry().DecConsoleRefTime("127.0.0.1", 3001), 0u);
  EXPECT_TRUE(Listed("127.0.0.1", 3001));
  EXPECT_EQ(Registry().DecConsoleRefTime("127.0.0.1", 3001), 0u);
  EXPECT_FALSE(Listed("127.0.0.1", 3001));
}

TEST_F(ConsoleRegistryTest, UnregisterNeedsTheRegisteredAddress) {
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive), 0u);
  DWORD removedType = 9;
  // Unregistering from the wrong address still returns 0, so the reported type and the list are
  // what show that the entry was left alone.
  EXPECT_EQ(Unregister("ADMIN", "127.0.0.7", 3001, &removedType), 0u);
  EXPECT_EQ(removedType, kConsoleTypeProgram);  // nothing removed
  EXPECT_TRUE(Listed("127.0.0.1", 3001));
  EXPECT_EQ(Unregister("ADMIN", "127.0.0.1", 3001), 0u);
  // No connection is open on this entry, so it goes at once instead of being marked.
  EXPECT_FALSE(Listed("127.0.0.1", 3001));
}

TEST_F(ConsoleRegistryTest, FailedPasswordMarksAnExistingEntry) {
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive), 0u);
  // The open connection holds the entry after the failed log-on, so the mark can be seen in the
  // online count before the decrement removes the entry.
  ASSERT_EQ(Registry().IncConsoleRefTime("127.0.0.1", 3001), 0u);
  EXPECT_EQ(Register("ADMIN", "127.0.0.1", 3001, kConsoleTypeInteractive, u"guess"),
            err::kProductWrongPassword);
  EXPECT_EQ(Registry().GetOnLineConsoleNumber(), 0u);
  EXPECT_EQ(Registry().DecConsoleRefTime("127.0.0.1", 3001), 0u);
  EXPECT_FALSE(Listed("127.0.0.1", 3001));
}

TEST_F(ConsoleRegistryTest, GarbageCollectorDropsOnlyIdleSilentClientsAwayFromLocalhost) {
  LiveConsole live;
  // Three clients can share this port because entries are told apart by address and port together.
  const DWORD dead = static_cast<DWORD>(testing::DeadPort());
  m_dataMan.SetMultipleAccess(true);
  ASSERT_EQ(Register("LIVE", "127.0.0.2", live.Port(), kConsoleTypeProgram, u""), 0u);
  ASSERT_EQ(Register("GONE", "127.0.0.3", dead, kConsoleTypeProgram, u""), 0u);
  ASSERT_EQ(Register("LOCAL", "127.0.0.1", dead, kConsoleTypeProgram, u""), 0u);
  ASSERT_EQ(Register("BUSY", "127.0.0.4", dead, kConsoleTypeInteractive), 0u);
  ASSERT_EQ(Registry().IncConsoleRefTime("127.0.0.4", dead), 0u);

  EXPECT_EQ(Registry().DoGarbageCollector(), 0u);
  EXPECT_TRUE(Listed("127.0.0.2", live.Port()));
  EXPECT_FALSE(Listed("127.0.0.3", dead));
  EXPECT_TRUE(Listed("127.0.0.1", dead));
  EXPECT_TRUE(Listed("127.0.0.4", dead));
}

TEST_F(ConsoleRegistryTest, OnLineListWritesAtMostTheSlotsAskedFor) {
  m_dataMan.SetMultipleAccess(true);
  for (int i = 0; i < 5; ++i) {
    const std::string address = "127.0.1." + std::to_string(i + 1);
    ASSERT_EQ(Register("CONSOLE" + std::to_string(i), address, 3000, kConsoleTypeInteractive), 0u);
  }
  ASSERT_EQ(Register("PROG", "127.0.0.1", 3009, kConsoleTypeProgram, u""), 0u);
  EXPECT_EQ(Registry().GetOnLineConsoleNumber(), 5u);
  // Three slots of 56 bytes. The 0xEE fill means that a name without its own terminator would fail
  // the string comparison.
  std::vector<BYTE> slots(3 * 56, 0xEE);
  EXPECT_EQ(Registry().GetOnLineConsoleList(slots.data(), 3), 3u);
  // Newest first, each name terminated inside its slot.
  EXPECT_STREQ(reinterpret_cast<const char*>(slots.data()), "CONSOLE4");
  // Offset 112 is the third slot (2 * 56). Newest first, the slots hold CONSOLE4, CONSOLE3 and
  // CONSOLE2.
  EXPECT_STREQ(reinterpret_cast<const char*>(slots.data() + 112), "CONSOLE2");
}

TEST_F(ConsoleRegistryTest, SavedListIsAnnouncedOnceAndDeleted) {
  LiveConsole console;
  // Registered first but saved as Console1: the saved list runs from the newest entry to the
  // oldest, so ADMIN becomes Console0.
  ASSERT_EQ(Register("PROG", "127.0.0.2", 3002, kConsoleTypeProgram, u""), 0u);
  ASSERT_EQ(Register("ADMIN", "127.0.0.1", console.Port(), kConsoleTypeInteractive), 0u);
  ASSERT_EQ(Registry().SaveConsoleList(), 0u);

  auto home = OpenHomeKey();
  ASSERT_TRUE(home);
  auto saved = home->openSubkey(std::string_view("Agent\\Console"));
  ASSERT_TRUE(saved);
  for (const auto& [name, address, port, type] :
       {std::tuple{u"Console0", u"127.0.0.1", console.Port(), kConsoleTypeInteractive},
        std::tuple{u"Console1", u"127.0.0.2", DWORD{3002}, kConsoleTypeProgram}}) {
    auto value = saved->value(name);
    ASSERT_TRUE(value);
    // The size is checked before the copy, so the record is not filled from a value of another
    // length.
    ASSERT_EQ(value->data.size(), 44u);
    ConsoleAddressRecord record{};
    std::memcpy(&record, value->data.data(), sizeof(record));
    EXPECT_EQ(platform::fieldText(std::span<const char16_t>(record.wszAddress)), address);
    EXPECT_EQ(record.Zero, 0u);
    EXPECT_EQ(record.dwCallbackPort, port);
    EXPECT_EQ(record.dwConsoleType, type);
  }

  // The port is set just before announcing so that the same number can be looked for in the
  // package that arrives.
  m_dataMan.SetListenPort(5007);
  EXPECT_EQ(Registry().AnnounceToSavedConsoles(), 0u);
  // The announcement has already returned by now. Its connection waits in the listener's queue,
  // along with the bytes sent, until it is accepted here.
  auto accepted = console.Socket().accept(10000);
  ASSERT_TRUE(accepted);
  std::vector<BYTE> package(nodelink::kAgentAvailablePackageSize);
  // A failed read becomes 0 through valueOr and so fails the size comparison.
  ASSERT_EQ(accepted->receiveAll(package.data(), package.size()).valueOr(0), package.size());
  const auto header = testing::HeaderOf(package);
  EXPECT_EQ(header.Command, nodelink::CMD_EVENT_BACK_AGENT_AVAILABLE);
  nodelink::structAgentAvailable available{};
  // The payload starts behind the 28-byte command header.
  std::memcpy(&available, package.data() + 28, sizeof(available));
  EXPECT_EQ(available.dwListenPort, 5007u);
  EXPECT_EQ(available.szIPAddress[0], '\0');

  // The saved key must be gone after one announcement, which is why the second call finds nothing
  // to open.
  EXPECT_FALSE(home->openSubkey(std::string_view("Agent\\Console")));
  // Nothing saved: nothing announced, and the open error comes back.
  EXPECT_EQ(Registry().AnnounceToSavedConsoles(), err::kFileNotFound);
}

}  // namespace
}  // namespace vg::infohub

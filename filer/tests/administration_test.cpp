// Registration with filers, the engine's administration calls and the status pass, against a
// recording filer; the shim's account logs on through PAM.
#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "filer/addresses.h"
#include "filer/bridge.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "filer/tests/filer_test_support.h"
#include "filer/tests/recording_filer.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/logon_accounts.h"
#include "testing/smb_server.h"

namespace vg::filer::testing {
namespace {

// The number splits at 100000: 1623400 gives 16 and 23400, which the tests below expect as
// "16.23400" and "4 16 23400".
DWORD patternVersion() {
  return 1623400;
}

// Kept at namespace scope because the event hook is a plain function pointer and cannot capture a
// fixture. Tests clear it before they compare.
std::vector<DWORD> g_events;
DWORD recordEvent(DWORD eventId, const void*, const char16_t*, const char16_t*, const char16_t*,
                  const char16_t*, BOOL) {
  g_events.push_back(eventId);
  return 0;
}

// Enciphers logon data the way the administration calls take it. The result ends at the buffer's
// terminator.
std::u16string crypt(std::u16string_view plain) {
  WCHAR out[common::kWideCryptTextSize] = {};
  const std::u16string text(plain);
  EXPECT_GT(common::EncryptStringW(text.c_str(), out), 0);
  return out;
}

// Runs a real Bridge against a RecordingFiler on this host. Tests script the filer's answers, call
// the bridge and then compare the calls that arrived with newCalls().
class FilerAdministrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    platform::ensureDirectory(platform::configDir());
    // Each test gets a free port for the scan request interface, so tests running side by side do
    // not compete for one.
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                           std::to_string(wire::kScanRequestPort),
                                           std::to_string(vg::testing::freeTcpPort())));
    NeighbourCalls calls;
    calls.patternVersion = &patternVersion;
    setNeighbourCalls(calls);
    // NAS1 resolves to loopback, where the recording filer listens.
    m_resolver.names["NAS1"] = {"127.0.0.1"};
    // A count of one processor keeps the number of scan threads small.
    m_bridge.setProcessorCount([] { return 1u; });
    // With the watch off, status passes run just when a test calls pingPass, so no background pass
    // adds calls to the recording.
    m_bridge.setStatusWatch(false);
  }
  void TearDown() override {
    // Clean-up comes first because it ends the bridge's threads, which could otherwise still use
    // the neighbour calls while they are reset.
    m_bridge.cleanup();
    setNeighbourCalls(std::nullopt);
    for (const auto& user : m_made) vg::testing::deleteLocalAccount(user);
  }
  // A filer key whose completion interface is the recording filer.
  void filerKey(std::u16string_view name) {
    // This is the test helper that writes a registry key, not the bridge's addFiler, so nothing is
    // registered or listed yet.
    addFiler(name);
    ASSERT_TRUE(openFilerKey(name)->setDword(kCompletionPortValue, m_filer.port()));
  }
  // Asks for a real match. The default to an only filer would hide a wrong or missing entry.
  CFiler* listed(std::u16string_view name) {
    const std::u16string text(name);
    return g_FilerList().GetFilerByName(text.c_str(), true);
  }
  // The calls the filer got since the last look.
  std::vector<std::string> newCalls() {
    // The recorder keeps its whole history, so m_seen marks how far earlier looks got and the rest
    // is returned. Each look moves the mark, so one call is never reported twice.
    auto all = m_filer.calls();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(m_seen), all.end());
    m_seen = all.size();
    return fresh;
  }

  vg::testing::TempHostRoot m_root;
  TableResolver m_resolver;
  platform::ScopedResolver m_scoped{m_resolver};
  platform::ScaledClock m_clock{1000};
  platform::ScopedClock m_scopedClock{m_clock};
  RecordingFiler m_filer;
  // Declared after the clock, resolver and filer, so it is destroyed before the objects it works
  // with.
  Bridge m_bridge;
  std::size_t m_seen = 0;
  std::vector<std::string> m_made;
};

// Registration tries scan type 4 first and goes on to type 1 only when the filer calls the
// parameter invalid. Other refusals end it, apart from a duplicate, which is cleared first, and
// 31, which is tried again.
TEST_F(FilerAdministrationTest, RegistrationByScanTypeWithItsRefusals) {
  filerKey(u"NAS1");
  ASSERT_EQ(m_bridge.init(), 1u);
  CFiler* nas = listed(u"NAS1");
  ASSERT_NE(nas, nullptr);
  const std::string scanner = platform::toUtf8(m_bridge.scannerName());
  // The recorded form of a registration: call 1, scan type 4, then the scanner's name.
  const std::string first = "1 4 " + scanner;
  // These are NTSTATUS values with the top bit set, so as LONG they are negative.
  const LONG kInvalid = static_cast<LONG>(0xC000000D);
  const LONG kDuplicate = static_cast<LONG>(0xC00000BD);
  struct Case {
    std::vector<LONG> answers;
    DWORD result;
    DWORD registered;
    DWORD type;
    std::vector<std::string> calls;
  };
  // In each row the scripted answers are used in turn, and a call beyond them succeeds. For
  // kDuplicate the first attempt gets the error, call 2 drops the old registration and the
  // repeated attempt is accepted. For 31 three attempts are made and the last error is returned.
  const Case cases[] = {
      {{0}, 0, 1, 4, {first}},
      {{kInvalid}, 0, 1, 1, {first, "1 1 " + scanner}},
      {{5}, 5, 0, 0, {first}},  // refused: no second attempt
      {{8}, 8, 0, 0, {first}},
      {{kDuplicate}, 0, 1, 4, {first, "2", first}},  // the old registration is dropped first
      {{31, 31, 31}, 31, 0, 0, {first, first, first}},
  };
  for (const auto& c : cases) {
    // One CFiler serves all rows, so the type settled by the row before is cleared.
    nas->m_nFilerScanType = 0;
    m_filer.script(wire::kVsRegistration, c.answers);
    EXPECT_EQ(m_bridge.RegisterWithFiler(*nas), c.result) << c.answers[0];
    EXPECT_EQ(nas->m_fScannerRegistered, c.registered) << c.answers[0];
    // A zero marks the refused rows, where the scan type is not checked.
    if (c.type) {
      EXPECT_EQ(nas->m_nFilerScanType, c.type) << c.answers[0];
    }
    EXPECT_EQ(newCalls(), c.calls) << c.answers[0];
  }
}

TEST_F(FilerAdministrationTest, TheShimIsAddedWithItsAccountAndRemoved) {
  // The process id keeps the account name distinct between test processes, and m_made lets
  // TearDown delete the account.
  const std::string user = vg::testing::makeLocalAccount(m_made, "vgshim" + std::to_string(::getpid()));
  ASSERT_EQ(m_bridge.init(), 1u);
  // The key is written after init, so the list starts without the shim and addFiler has to bring
  // it in.
  filerKey(kShimName);
  // The domain "." stands for the local machine's own accounts.
  const std::u16string domain = crypt(u"."), name = crypt(platform::toUtf16(user));
  // A wrong password: the logon check fails and nothing is kept.
  EXPECT_EQ(m_bridge.addFiler(kShimName, domain.c_str(), name.c_str(), crypt(u"wrong").c_str()),
            1326u);
  EXPECT_EQ(listed(kShimName), nullptr);
  EXPECT_TRUE(newCalls().empty());

  const std::u16string password = crypt(platform::toUtf16(vg::testing::kTestAccountPassword));
  ASSERT_EQ(m_bridge.addFiler(kShimName, domain.c_str(), name.c_str(), password.c_str()), 0u);
  // The literal is split after \x1f because the hex escape would otherwise take in the digits 16
  // that follow.
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"6 5 9 NorvaleSoft\x1f" "16.23400"}));
  CFiler* shim = listed(kShimName);
  ASSERT_NE(shim, nullptr);
  EXPECT_EQ(shim->m_nFilerScanType, kScanTypeClusterMode);
  EXPECT_EQ(m_bridge.shimRegistrations(), 1);
  // The registry keeps the password exactly as it was handed over, still enciphered.
  EXPECT_EQ(*openFilerKey(kShimName)->stringValue(u"Data3"), password);
  EXPECT_EQ(m_bridge.addFiler(kShimName, domain.c_str(), name.c_str(), password.c_str()), 52u);
  // Neither expected answer is 7, so the checks prove that filerStatus writes the variable.
  DWORD status = 7;
  EXPECT_EQ(m_bridge.filerStatus(kShimName, &status), 0u);
  EXPECT_EQ(status, 1u);

  EXPECT_EQ(m_bridge.removeFiler(kShimName), 0u);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"2"}));
  EXPECT_EQ(listed(kShimName), nullptr);
  EXPECT_FALSE(openFilerKey(kShimName));
  EXPECT_EQ(m_bridge.removeFiler(kShimName), static_cast<DWORD>(-1));
  // An unknown filer is not an error of the call: it returns 0 and reports -1 through the status.
  EXPECT_EQ(m_bridge.filerStatus(kShimName, &status), 0u);
  EXPECT_EQ(status, static_cast<DWORD>(-1));
}

TEST_F(FilerAdministrationTest, AFilerKeptAfterAFailedRemovalHasNoBindingAndGetsErrors) {
  filerKey(u"NAS1");
  ASSERT_EQ(m_bridge.init(), 1u);
  CFiler* nas = listed(u"NAS1");
  ASSERT_NE(nas, nullptr);
  // The flags are set by hand to stand for a registered filer without sending a registration,
  // which keeps the recording empty until the removal.
  nas->m_fFilerOnLine = 1;
  nas->m_fScannerRegistered = 1;
  // The filer refuses the shutdown call with 5, and removeFiler hands that code back.
  m_filer.script(wire::kVsShutdownRQ, {5});
  EXPECT_EQ(m_bridge.removeFiler(u"NAS1"), 5u);
  ASSERT_EQ(listed(u"NAS1"), nas) << "kept, with its registry key";
  EXPECT_TRUE(openFilerKey(u"NAS1"));
  // The binding is gone even though the filer stays listed, so later calls must cope with a null
  // one.
  EXPECT_EQ(nas->currentBinding(), nullptr);
  // Its completions and status checks meet the missing binding as an error.
  SendScanResultBackToFiler(u"NAS1", 3, u"vol\\a.txt", kVerdictNoVirus, nullptr, nullptr);
  // Set again so that the pass has a registered filer to check; clearing the flag below is then
  // the pass's doing.
  nas->m_fScannerRegistered = 1;
  m_bridge.pingPass();
  EXPECT_EQ(nas->m_fScannerRegistered, 0u);
  EXPECT_EQ(m_bridge.RegisterWithFiler(*nas), 1702u);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"2"})) << "nothing reached the filer after it";
}

// The engine's calls take the only listed filer for any name; an administrator's removal or
// logon change names the filer it changes, and another name changes nothing.
TEST_F(FilerAdministrationTest, ChangesToAnotherNameLeaveTheOnlyListedFilerAlone) {
  filerKey(u"NAS1");
  // A known value in the logon data shows whether changeFilerLogon wrote to the wrong filer.
  ASSERT_TRUE(openFilerKey(u"NAS1")->setString(u"Data3", u"kept"));
  ASSERT_EQ(m_bridge.init(), 1u);
  CFiler* nas = listed(u"NAS1");
  ASSERT_NE(nas, nullptr);
  const std::u16string x = crypt(u"x");
  EXPECT_EQ(m_bridge.removeFiler(u"NAS2"), static_cast<DWORD>(-1));
  EXPECT_EQ(m_bridge.changeFilerLogon(u"NAS2", x.c_str(), x.c_str(), x.c_str()),
            static_cast<DWORD>(-1));
  EXPECT_EQ(listed(u"NAS1"), nas);
  ASSERT_TRUE(openFilerKey(u"NAS1"));
  EXPECT_EQ(*openFilerKey(u"NAS1")->stringValue(u"Data3"), u"kept");
  EXPECT_FALSE(openFilersKey()->openSubkey(u"NAS2")) << "no key written for the other name";
  EXPECT_TRUE(newCalls().empty());
}

// An update is sent when the version differs from the one in use. The bridge then keeps the old
// version as the previous one and stores the new one under PatternUsing.
TEST_F(FilerAdministrationTest, APatternUpdateIsToldToRegisteredFilersOnce) {
  filerKey(u"NAS1");
  ASSERT_EQ(m_bridge.init(), 1u);
  CFiler* nas = listed(u"NAS1");
  ASSERT_NE(nas, nullptr);
  nas->m_fScannerRegistered = 1;
  const DWORD inUse = m_bridge.patternInUse();
  m_bridge.notifyForUpdate(inUse);
  EXPECT_TRUE(newCalls().empty()) << "the version in use changes nothing";
  m_bridge.notifyForUpdate(inUse + 1);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"4 16 23400"}));
  EXPECT_EQ(m_bridge.previousPattern(), inUse);
  EXPECT_EQ(*openFilersKey()->dwordValue(u"PatternUsing"), inUse + 1);
}

TEST_F(FilerAdministrationTest, AddFilerRefusesBadNamesAndArguments) {
  ASSERT_EQ(m_bridge.init(), 1u);
  // This name does resolve, but to an address ending in 255, so it is refused with the same code
  // as a name that cannot be found.
  m_resolver.names["bcast"] = {"192.168.1.255"};
  const std::u16string x = crypt(u"x");
  EXPECT_EQ(m_bridge.addFiler(u"nowhere", x.c_str(), x.c_str(), x.c_str()), 51u);
  EXPECT_EQ(m_bridge.addFiler(u"bcast", x.c_str(), x.c_str(), x.c_str()), 51u);
  // A null domain is an invalid argument, while an empty one is accepted, as the IPC$ test shows.
  EXPECT_EQ(m_bridge.addFiler(u"NAS1", nullptr, x.c_str(), x.c_str()), 87u);
  EXPECT_EQ(m_bridge.changeFilerLogon(u"NAS1", x.c_str(), x.c_str(), x.c_str()),
            static_cast<DWORD>(-1));
}

TEST_F(FilerAdministrationTest, StatusPassesFollowTheFiler) {
  filerKey(u"NAS1");
  ASSERT_EQ(m_bridge.init(), 1u);
  CFiler* nas = listed(u"NAS1");
  ASSERT_NE(nas, nullptr);
  nas->connected = 1;  // its IPC$ connection stands
  nas->m_fFilerOnLine = 1;
  nas->m_fScannerRegistered = 1;
  // Copies the calls in force and changes one of them, so the pattern version set in SetUp stays.
  NeighbourCalls calls = neighbourCalls();
  calls.addEvent = &recordEvent;
  setNeighbourCalls(calls);
  struct Case {
    LONG status;
    DWORD online, registered;
    std::vector<std::string> calls;
    std::vector<DWORD> events;
  };
  const std::string registration = "1 4 " + platform::toUtf8(m_bridge.scannerName());
  // The rows depend on their order, since each starts from the flags the last one left. The second
  // 1722 finds the filer already off line and so raises no event, and the 0 after it causes a new
  // registration because the filer had been unregistered.
  const Case cases[] = {
      {0, 1, 1, {"3"}, {}},
      {1726, 1, 1, {"3"}, {}},  // an RPC error keeps the flags
      {1722, 0, 0, {"3"}, {0x800700E2}},  // down: off line, unregistered, disconnected
      {1722, 0, 0, {"3"}, {}},  // still down: no second event
      {0, 1, 1, {"3", registration}, {0x400700E1}},  // back: registered again, connected
  };
  for (const auto& c : cases) {
    g_events.clear();
    m_filer.script(wire::kVsFilerStatus, {c.status});
    m_bridge.pingPass();
    EXPECT_EQ(nas->m_fFilerOnLine, c.online) << c.status;
    EXPECT_EQ(nas->m_fScannerRegistered, c.registered) << c.status;
    EXPECT_EQ(newCalls(), c.calls) << c.status;
    EXPECT_EQ(g_events, c.events) << c.status;
  }
  // A filer that is not answering at all gives the RPC error of the call.
  m_filer.stop();
  // The last row left the filer registered, so the cleared flag comes from this pass.
  m_bridge.pingPass();
  EXPECT_EQ(nas->m_fScannerRegistered, 0u);
}

TEST_F(FilerAdministrationTest, A7ModeFilersIpcShareIsConnectedWithItsLogon) {
  vg::testing::SmbServer smb(m_root.path() / "smb", {"data"});
  ASSERT_TRUE(smb.started());
  // The filer is this host by name: the share layer reaches smbd on its port.
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "SharePorts", "localhost",
                                         std::to_string(smb.port())));
  // The name must resolve to loopback for both the share connection and the calls to the recording
  // filer.
  m_resolver.names["localhost"] = {"127.0.0.1"};
  NeighbourCalls calls = neighbourCalls();
  calls.addEvent = &recordEvent;
  setNeighbourCalls(calls);
  g_events.clear();
  ASSERT_EQ(m_bridge.init(), 1u);
  // Stores the recording filer's port before addFiler registers with it.
  filerKey(u"localhost");
  const std::u16string user = crypt(platform::toUtf16(smb.user()));
  const std::u16string password = crypt(platform::toUtf16(smb.password()));
  ASSERT_EQ(m_bridge.addFiler(u"localhost", u"", user.c_str(), password.c_str()), 0u);
  EXPECT_EQ(g_events, (std::vector<DWORD>{0x400400D9}));
  CFiler* filer = g_FilerList().GetFilerByName(u"localhost", false);
  ASSERT_NE(filer, nullptr);
  EXPECT_EQ(filer->remoteName, u"\\\\localhost\\IPC$");
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"1 4 " + platform::toUtf8(m_bridge.scannerName())}));
  EXPECT_EQ(m_bridge.removeFiler(u"localhost"), 0u);
  // The removal first ends the registration with call 2; the event checked next is the last one
  // recorded.
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"2"}));
  EXPECT_EQ(g_events.back(), 0x400400E0u);

  // A wrong password: the connection fails with its logon error, the event says so, and
  // nothing is kept.
  g_events.clear();
  // The key is written again because a successful removal deletes it, as the shim test checks.
  filerKey(u"localhost");
  EXPECT_EQ(m_bridge.addFiler(u"localhost", u"", user.c_str(), crypt(u"wrong").c_str()), 1326u);
  EXPECT_EQ(g_events, (std::vector<DWORD>{0xC00400D5}));
  EXPECT_EQ(g_FilerList().size(), 0u);
  EXPECT_TRUE(newCalls().empty());
}

// Twenty-one notices are offered and the queue stops at kMaxWaitingNotices. The message shows just
// the part of the path after the last backslash, so vol\dir\a.com appears as a.com.
TEST(FilerNotices, TheTwentyFirstWaitingNoticeIsDropped) {
  NoticeQueue queue;
  const ClientInformation client{u"", u"10.0.0.9", u"PC9", u"", u""};
  for (int i = 0; i < 21; ++i)
    NotifyInfectedFileUser(queue, u"NAS1", static_cast<DWORD>(i), u"vol\\dir\\a.com", u"Eicar",
                           &client);
  EXPECT_EQ(queue.size(), kMaxWaitingNotices);
  UserNotice notice;
  ASSERT_TRUE(queue.pop(notice));
  EXPECT_EQ(notice.message, u"The file [a.com] on filer [NAS1] is infected with virus [Eicar].");
  EXPECT_EQ(notice.computerName, u"PC9");
  // The pop left one place free, and this notice fills it although its virus name is empty.
  NotifyInfectedFileUser(queue, u"NAS1", 1, u"a.com", u"", &client);
  NotifyInfectedFileUser(queue, u"NAS1", 1, u"a.com", u"", nullptr);  // nobody to tell
  EXPECT_EQ(queue.size(), kMaxWaitingNotices);
}

}  // namespace
}  // namespace vg::filer::testing

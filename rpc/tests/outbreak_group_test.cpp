// The outbreak-prevention group against the real server library, the outbreak-policy library's
// stand-in, the engine stand-in and the real log keeper: a policy applied, announced and lifted
// by its timer on the test clock, the policy file read back, and the group's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "common/gdcommon/gdcommon.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "rpc/agent_link_identity.h"
#include "rpc/event_back_records.h"
#include "rpc/server/information_server_link.h"
#include "rpc/server/outbreak_policy.h"
#include "rpc/tests/engine_double_loader.h"
#include "rpc/tests/fake_information_server.h"
#include "rpc/tests/scan_server_fixture.h"
#include "testing/poll.h"

namespace vg::rpc {
namespace {

using namespace std::chrono_literals;
using testing_support::EngineDouble;
using testing_support::FakeInformationServer;
using vg::testing::becomes;

// The same text goes to the fake information server and, through DUDU_SetAgentGUID, to the link
// library, so both ends of the link start from one key.
constexpr char kIsKey[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
constexpr DWORD kApply = 0x50001;
constexpr DWORD kGetPolicy = 0x50002;
constexpr std::int64_t kStart = 1752580800;  // 2025-07-15 12:00 UTC

// A scan server whose link thread waits in its event loop (a member of the stand-in "ISONE"),
// with the engine stand-in and the log keeper loaded as the scan service loads them, on a clock
// that stands still.
class OutbreakGroupTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    // The home folder is stored before LogKeeper is loaded, and the agent's name, address and GUID
    // are set before the base SetUp runs, so that each part finds its settings when it starts.
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    std::filesystem::create_directories(home());
    auto keeper = platform::loadModule("LogKeeper");
    ASSERT_TRUE(keeper) << keeper.code();
    m_keeper = *keeper;
    installAgentLinkIdentity();
    ASSERT_EQ(DUDU_SetAgentName(u"ISONE"), 0u);
    ASSERT_EQ(DUDU_SetAgentAddress(u"127.0.0.1"), 0u);
    ASSERT_EQ(DUDU_SetAgentGUID(kIsKey), 0u);
    forgetKeyExchange();
    ScanServerFixture::SetUp();
    // The test body does not begin until the link has announced itself online; the current key is
    // taken only after that.
    ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_OnLineEx, 1));
    takeCurrentKey();
  }
  void TearDown() override {
    // Reverse of SetUp: the log keeper stays loaded until the base fixture has been torn down, and
    // is freed last.
    ScanServerFixture::TearDown();
    (void)platform::freeModule(m_keeper);
  }

  std::filesystem::path home() const { return m_root.path() / "home"; }
  std::filesystem::path policy() const { return home() / kPolicyFileName; }

  // A policy in force since `issuedMinutesAgo`, for `hours`.
  void writePolicy(int hours, int issuedMinutesAgo, const std::string& extra = {}) {
    // Counts back from the test clock, not the system clock. At the starting time of 12:00 UTC, 90
    // minutes ago gives 10:30 UTC, written below as local time without seconds. The start is a
    // whole minute, so nothing is lost by that.
    const std::time_t issued =
        std::chrono::system_clock::to_time_t(platform::clock().now()) - issuedMinutesAgo * 60;
    std::tm local{};
    ::localtime_r(&issued, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    // The stream is a temporary, so the file is closed and complete when this statement ends,
    // before a test can send the apply request. Anything in extra lands in the same section.
    std::ofstream(policy()) << "[SLF_PRODUCT_VGLR]\nEnable=1\nMaxOutbreakDuration=" << hours
                            << "\nIssueTime=" << text
                            << "\nDenyWriteFile=/srv/report.doc\nDenyWriteFolders=/srv/a;/srv/b\n"
                            << extra;
  }

  // The return value is only the answer to the request. The work goes on in another thread, so
  // callers poll the log or stop the threads before they check effects.
  DWORD apply() {
    std::vector<BYTE> none(4);
    return io(kApply, none);
  }

  // The event codes of the log, oldest first.
  std::vector<WORD> loggedCodes() {
    auto first = reinterpret_cast<decltype(&LM_FindFirstEventLog)>(
        platform::moduleSymbol(m_keeper, "LM_FindFirstEventLog").value());
    auto next = reinterpret_cast<decltype(&LM_FindNextEventLog)>(
        platform::moduleSymbol(m_keeper, "LM_FindNextEventLog").value());
    auto close = reinterpret_cast<decltype(&LM_CloseFindLog)>(
        platform::moduleSymbol(m_keeper, "LM_CloseFindLog").value());
    std::vector<WORD> codes;
    LogEventRecord record{};
    // Cleared first because the search counts as successful only if the last error is still 0; a
    // code left by an earlier call would make the log look empty.
    setLastError(0);
    LmSearchHandle search = first(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0);
    if (search != nullptr && lastError() == 0) {
      // The first call has already filled the record, so it is stored before the next one is
      // fetched. The loop ends at the first non-zero result.
      do codes.push_back(record.eventCode);
      while (next(search, &record) == 0);
    }
    if (search != nullptr) close(&search);
    return codes;
  }
  bool logged(WORD code) {
    const auto codes = loggedCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }

  // Returns a copy made under the engine's mutex, since outbreak threads may add calls while a
  // test is reading. Entries keep call order, which the tests index into.
  std::vector<std::pair<DWORD, std::u16string>> denyWrites() {
    std::lock_guard lock(m_engine->mutex);
    return m_engine->ldxDenyWrites;
  }

  platform::ManualClock m_clock{platform::WallTime(std::chrono::seconds(kStart))};
  // Declared after m_clock, which it refers to, so it is destroyed first and never outlives that
  // clock.
  platform::ScopedClock m_scopedClock{m_clock};
  EngineDouble m_engine;
  FakeInformationServer m_is{kIsKey};
  platform::ModuleHandle m_keeper = nullptr;
};

TEST_F(OutbreakGroupTest, APolicyIsAppliedAnnouncedAndLiftedWhenItsDurationIsOver) {
  writePolicy(1, 0);
  ASSERT_EQ(apply(), 0u);
  ASSERT_TRUE(becomes([&] { return logged(0x1F5); }, 20s));
  EXPECT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_LdxEnabled, 1));
  EXPECT_TRUE(outbreakTimerRunning());
  // One call per kind: 1 carries the file, 3 the folders. The semicolons of the policy file arrive
  // as bars, with one after the last folder too.
  const std::vector<std::pair<DWORD, std::u16string>> inForce{{1, u"/srv/report.doc"},
                                                              {3, u"/srv/a|/srv/b|"}};
  EXPECT_EQ(denyWrites(), inForce);
  // An uninstall is refused while the policy is in force.
  std::vector<BYTE> none(4);
  EXPECT_EQ(io(0xA0002, none), 0x20120121u);
  // The information record shows it.
  std::vector<BYTE> info(668);
  ASSERT_EQ(io(0xA0006, info), 0u);
  EXPECT_EQ(valueAt<DWORD>(info, 20), 1u);

  // An hour later (the timer looks every minute) the policy is lifted.
  const std::size_t announced = m_is.count(RPCFN_EVENTBACK_LdxEnabled);
  // Each step waits for a fresh look at the clock before moving it a minute, so that time does not
  // run ahead of the timer thread. A one-hour policy needs about 60 steps; 300 only bounds the
  // loop if the timer never ends.
  for (int step = 0; step < 300 && outbreakTimerRunning(); ++step) {
    const auto looks = m_clock.looks();
    ASSERT_TRUE(m_clock.waitForLooks(looks + 1, 10s));
    m_clock.advance(1min);
  }
  ASSERT_TRUE(becomes([&] { return !outbreakTimerRunning(); }, 20s));
  // The default of -1 keeps a missing Enable value from passing as the 0 that lifting writes.
  EXPECT_EQ(platform::ini::readInt(policy(), kPolicySection, "Enable", -1), 0);
  const auto lifted = denyWrites();
  // Two calls from applying plus three from lifting. Indexes 2 to 4 are the lifting ones, and each
  // must carry an empty text.
  ASSERT_EQ(lifted.size(), 5u);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(lifted[i].second, u"") << lifted[i].first;
  // The count was taken before the clock moved, so the announcement made on applying cannot
  // satisfy this wait.
  EXPECT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_LdxEnabled, announced + 1));
  EXPECT_EQ(io(0xA0002, none), err::kFileNotFound);  // no uninstaller here, but not refused
}

TEST_F(OutbreakGroupTest, APolicyIssuedLongerAgoThanItsDurationIsTurnedOffAtOnce) {
  // One hour issued 90 minutes ago ended 30 minutes before the test clock's present.
  writePolicy(1, 90);
  ASSERT_EQ(apply(), 0u);
  ASSERT_TRUE(becomes([&] { return logged(0x1F9); }, 20s));
  EXPECT_FALSE(logged(0x1F5));
  EXPECT_EQ(platform::ini::readInt(policy(), kPolicySection, "Enable", -1), 0);
  EXPECT_FALSE(outbreakTimerRunning());
  // The library was asked once, to turn the policy off.
  for (const auto& [kind, text] : denyWrites()) EXPECT_EQ(text, u"") << kind;
}

TEST_F(OutbreakGroupTest, WithoutAPolicyFileNothingIsAppliedOrLogged) {
  ASSERT_EQ(apply(), 0u);
  // The thread ends with nothing to do: a second request is answered the same way.
  ASSERT_EQ(apply(), 0u);
  // There is no event to poll for when nothing should happen. Stopping the threads first keeps the
  // empty checks below from passing merely because a thread had not yet run.
  stopOutbreakThreads(std::chrono::seconds(20));
  EXPECT_TRUE(loggedCodes().empty());
  EXPECT_TRUE(denyWrites().empty());
}

// Without IssueTime no end can be worked out from MaxOutbreakDuration, so the policy is applied,
// no timer runs and Enable stays 1.
TEST_F(OutbreakGroupTest, APolicyWithoutAnIssueTimeStaysInForce) {
  std::ofstream(policy()) << "[SLF_PRODUCT_VGLR]\nEnable=1\nMaxOutbreakDuration=1\n"
                             "DenyWriteFile=/srv/report.doc\n";
  ASSERT_EQ(apply(), 0u);
  ASSERT_TRUE(becomes([&] { return logged(0x1F5); }, 20s));
  EXPECT_FALSE(outbreakTimerRunning());
  EXPECT_EQ(platform::ini::readInt(policy(), kPolicySection, "Enable", -1), 1);
}

TEST_F(OutbreakGroupTest, ConcurrentApplicationsLeaveOneTimer) {
  writePolicy(2, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([this] {
      // Each thread binds a client of its own, so the four requests can overlap in the server.
      CGdRpcClient client;
      ASSERT_EQ(client.CreateBinding(u"localhost", 0, 0), 0);
      client.SetServerGuid(reinterpret_cast<BYTE*>(m_key));
      BYTE none[4] = {};
      EXPECT_EQ(client.IO(kApply, none, 4), 0u);
      client.BindingFree();
    });
  }
  for (auto& client : clients) client.join();
  ASSERT_TRUE(becomes(
      [&] {
        const auto codes = loggedCodes();
        return std::count(codes.begin(), codes.end(), 0x1F5) == 4;
      },
      20s));
  EXPECT_TRUE(outbreakTimerRunning());
  // Four applications with two calls each, one for the file and one for the folders.
  EXPECT_EQ(denyWrites().size(), 8u);
}

TEST_F(OutbreakGroupTest, ThePolicyFileComesBackWhenTheReplyHoldsItWhole) {
  writePolicy(1, 0);
  const auto size = static_cast<DWORD>(std::filesystem::file_size(policy()));
  // The reply is a four-byte length followed by the file's bytes, so size + 4 is the smallest
  // buffer that works; size + 3 is refused below.
  std::vector<BYTE> exact(size + 4);
  ASSERT_EQ(io(kGetPolicy, exact), 0u);
  EXPECT_EQ(valueAt<DWORD>(exact, 0), size);
  std::ifstream in(policy(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string(exact.begin() + 4, exact.end()), text);
  std::vector<BYTE> short1(size + 3);
  EXPECT_EQ(io(kGetPolicy, short1), err::kInsufficientBuffer);
  std::filesystem::remove(policy());
  EXPECT_EQ(io(kGetPolicy, exact), err::kFileNotFound);
  std::vector<BYTE> other(8);
  EXPECT_EQ(io(0x50003, other), err::kRpcCannotSupport);
}

TEST_F(OutbreakGroupTest, TrustedPortsAddEachFurtherPortOnce) {
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           std::string_view("SOFTWARE\\NorvaleSoft\\LDXTrustPort"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->key.setString(std::string_view("Web"), std::string_view("8080,137")));
  ASSERT_TRUE(key->key.setString(std::string_view("Mail"), std::string_view("25, 8080")));
  ASSERT_TRUE(key->key.setDword(std::string_view("Number"), 99));
  // Values in the order they were stored.
  EXPECT_EQ(trustedPorts(), "137,139,3628,5168,5169,8080,25");
}

TEST_F(OutbreakGroupTest, DurationsAreReadFromTheirTextsOrNotAtAll) {
  struct Case {
    const char* hours;
    const char* issued;
    bool read;
  };
  // The separators between the date and time fields may vary, but all five fields must be there
  // and in range: month 13 and a date without a time both fail, as does an empty or non-numeric
  // duration.
  const Case cases[] = {{"2", "2025-07-15 14:00", true}, {"2", "2025 7 15 14 0", true},
                        {"2", "2025-07-15:14-00", true}, {"", "2025-07-15 14:00", false},
                        {"2", "", false},                 {"x", "2025-07-15 14:00", false},
                        {"2", "2025-13-15 14:00", false}, {"2", "2025-07-15", false}};
  for (const auto& c : cases) {
    // Opening the stream empties the file, so no case sees the values of the one before.
    std::ofstream(policy()) << "[SLF_PRODUCT_VGLR]\nMaxOutbreakDuration=" << c.hours
                            << "\nIssueTime=" << c.issued << "\n";
    const auto duration = readPolicyDuration(policy());
    ASSERT_EQ(duration.has_value(), c.read) << c.hours << " / " << c.issued;
    if (duration) {
      EXPECT_EQ(duration->maxMinutes, 120u);
      // 1752588000 seconds is 14:00 UTC on 2025-07-15, or 29209800 minutes. All three accepted
      // spellings must give this same minute.
      EXPECT_EQ(duration->issueMinutes, static_cast<DWORD>(1752588000 / 60));
    }
  }
}

// Without the engine library the policy cannot be applied: the outbreak-policy program is told.
TEST(OutbreakGroupWithoutEngine, TheRequestFailsAndTheProgramIsSignalled) {
  vg::testing::TempHostRoot root;
  // Created before the calls below, so that an event of this name exists when they signal it.
  auto program = platform::NamedEvent::create(kLdxFailedEvent, platform::ResetMode::Auto);
  ASSERT_TRUE(program);
  EXPECT_EQ(GdLdxApply(), 0xFFFFFFFFu);
  EXPECT_EQ(signalPolicyProgram(), 0u);
  // A zero timeout only tests the state, so the event must already be signalled here.
  EXPECT_EQ(platform::waitAny({&*program}, 0), platform::kWaitObject0);
}

}  // namespace
}  // namespace vg::rpc

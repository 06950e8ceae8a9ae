// The event entry points: categories, templates, event ids, the infection alert's direct
// messages and the delayed service-start alert.
#include <future>

#include "notify/tests/notify_fixture.h"
#include "platform/core/clock.h"

namespace vg::notify::testing {
namespace {

// Each test starts with the trap channel alone switched on, all categories wanted, one
// recognisable template per kind and the worker running. Tests then change just the setting they
// are about.
class EntryPointTest : public NotifyTest {
 protected:
  void SetUp() override {
    NotifyTest::SetUp();
    ASSERT_TRUE(NTF_SetNotifyChannel(kChannelSnmpTrap));
    // 0x7FF is the sum of the eleven bits 1 to 1024, the same ones the loop below walks through by
    // doubling.
    ASSERT_TRUE(NTF_SetNotifyCategory(0x7FF));
    for (DWORD type = 1; type <= 1024; type <<= 1) {
      // The templates have no placeholders, so the text that arrives names the kind whose template
      // was used.
      ASSERT_TRUE(NTF_SetNotifyMessageConfig(type, platform::formatWide(u"kind %u", type).c_str()));
    }
    ASSERT_TRUE(InitNotifyCriticalSection());
  }

  // The SNMP deliveries seen so far, after waiting for `count` of everything.
  std::vector<Delivery> traps(std::size_t count) {
    // The count covers deliveries of all channels, not just traps, so a caller may wait for 3 and
    // get 2 back. This is an EXPECT because ASSERT cannot be used in a function that returns a
    // value. After a timeout the list is short, which is why callers check its size.
    EXPECT_TRUE(m_log->waitFor(count));
    std::vector<Delivery> found;
    for (auto& delivery : m_log->all()) {
      if (delivery.channel == kChannelSnmpTrap) found.push_back(delivery);
    }
    return found;
  }
};

StructNotifyVirusInfectionEvent infection() {
  return infectionRecord(2, 3, u"EICAR", u"/srv/share/x.exe", u"alice");
}

TEST_F(EntryPointTest, EachEventQueuesItsTextWithItsId) {
  const auto event = infection();
  NotifyDenyWriteRecord denied{};
  const DWORD kind = 1;
  const DWORD days = 9;
  struct Case {
    const char* name;
    std::function<BOOL()> raise;
    std::u16string text;
    DWORD id;
  };
  // Filer connects and disconnects share one template and one id, and the spyware pattern event
  // has id 7 as well, so there only the text tells the events apart. Nine alerts stay below the
  // queue's cap of seventeen, even if the worker has sent none of them yet.
  const std::vector<Case> cases = {
      {"virus", [&] { return NTF_VirusInfectionEvent(&event); }, u"kind 1", 1},
      {"spyware", [&] { return NTF_SPYInfectionEvent(&event); }, u"kind 1024", 2},
      {"deny write", [&] { return NTF_DenyWriteEvent(&denied); }, u"kind 2", 3},
      {"service stop", [&] { return NTF_ServiceUnload(u"svc"); }, u"kind 4", 4},
      {"settings", [&] { return NTF_ConfigurationChange(&kind); }, u"kind 8", 5},
      {"virus pattern", [&] { return NTF_VirusPatternOutOfDate(&days); }, u"kind 16", 6},
      {"spyware pattern", [&] { return NTF_SPYPatternOutOfDate(&days); }, u"kind 512", 7},
      {"filer", [&] { return NTF_FilerConnect(u"NAS"); }, u"kind 256", 7},
      {"filer gone", [&] { return NTF_FilerDisconnect(u"NAS"); }, u"kind 256", 7},
  };
  for (const auto& c : cases) {
    // A value that no call here is expected to set shows that success really resets the last error
    // instead of leaving it alone.
    setLastError(99);
    EXPECT_TRUE(c.raise()) << c.name;
    EXPECT_EQ(lastError(), err::kSuccess) << c.name;
  }
  const auto seen = traps(cases.size());
  ASSERT_EQ(seen.size(), cases.size());
  // One queue and one worker keep the order in which the events were raised, so deliveries and
  // cases can be matched by position.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].text, cases[i].text) << cases[i].name;
    EXPECT_EQ(seen[i].eventId, cases[i].id) << cases[i].name;
  }
}

TEST_F(EntryPointTest, UpdateTrapIdSwitchesToTheSecondIds) {
  writeOptions("[OPTION]\nUpdateTrapID=1\n");
  NotifyDenyWriteRecord denied{};
  const DWORD days = 9;
  ASSERT_TRUE(NTF_DenyWriteEvent(&denied));
  ASSERT_TRUE(NTF_ServiceUnload(u"svc"));
  ASSERT_TRUE(NTF_SPYPatternOutOfDate(&days));
  ASSERT_TRUE(NTF_FilerConnect(u"NAS"));
  const auto event = infection();
  ASSERT_TRUE(NTF_VirusInfectionEvent(&event));
  const auto seen = traps(5);
  ASSERT_EQ(seen.size(), 5u);
  // In the order raised above: a denied write moves from 3 to 63, a service stop from 4 to 64 and
  // the spyware pattern from 7 to 67. The filer's 7 and the infection's 1 stay the same under the
  // option.
  const DWORD expected[] = {63, 64, 67, 7, 1};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].eventId, expected[i]) << i;
}

TEST_F(EntryPointTest, OffCategoriesAndMissingTemplatesSendNothing) {
  // Only infections are wanted from here on, so the pattern event is turned down by its category
  // although its template is stored.
  ASSERT_TRUE(NTF_SetNotifyCategory(VirusInfectionMessage));
  const DWORD days = 3;
  setLastError(99);
  EXPECT_FALSE(NTF_VirusPatternOutOfDate(&days));
  EXPECT_EQ(lastError(), err::kSuccess) << "an unwanted kind is no failure";

  ASSERT_TRUE(NTF_SetNotifyMessageConfig(VirusInfectionMessage, u""));
  const auto event = infection();
  EXPECT_FALSE(NTF_VirusInfectionEvent(&event));
  // An empty template counts as a missing one. Unlike an unwanted category this is a failure, so
  // the caller finds an error code next to the FALSE.
  EXPECT_EQ(lastError(), err::kFileNotFound);

  ASSERT_TRUE(notificationKey().deleteValue(u"CategoryMask").ok());
  setLastError(99);
  EXPECT_FALSE(NTF_VirusInfectionEvent(&event));
  // A category mask that is not there is treated like one with the kind switched off: FALSE
  // without an error.
  EXPECT_EQ(lastError(), err::kSuccess);
  EXPECT_TRUE(m_log->all().empty());
}

// Holds the worker in its first send until the test opens it.
class HoldingChannel final : public AlertChannel {
 public:
  explicit HoldingChannel(std::shared_future<void> open) : m_open(std::move(open)) {}
  BOOL send(std::u16string_view, DWORD) override {
    // Only the first send reports and waits. Later ones return at once, so the worker can run
    // through the rest of the queue when the gate opens.
    if (!m_held) {
      m_held = true;
      m_entered.set_value();
      m_open.wait();
    }
    return kTrue;
  }
  // May be called once per channel, since a promise gives out its future a single time and throws
  // on a second request.
  std::future<void> entered() { return m_entered.get_future(); }

 private:
  std::shared_future<void> m_open;
  std::promise<void> m_entered;
  bool m_held = false;  // only the worker thread sends
};

TEST_F(EntryPointTest, AFullQueueRefusesTheAlert) {
  std::promise<void> open;
  auto holding = std::make_shared<HoldingChannel>(open.get_future().share());
  auto entered = holding->entered();
  ASSERT_TRUE(NTF_SetNotifyChannel(kChannelMessageBox));
  // The service is already running since SetUp, so this replaces the channel in the table it is
  // using. It has to happen before the first alert is raised.
  alertService().channels().install(kChannelMessageBox, holding);
  const DWORD kind = 2;
  ASSERT_TRUE(NTF_ConfigurationChange(&kind));
  // The first alert must have left the queue before the counting starts. With the worker held in
  // send, exactly seventeen more fit and the next one is refused; without this wait the first
  // might still take up one of the places.
  ASSERT_EQ(entered.wait_for(kPatience), std::future_status::ready);

  for (int i = 0; i < 17; ++i) EXPECT_TRUE(NTF_ConfigurationChange(&kind)) << i;
  EXPECT_FALSE(NTF_ConfigurationChange(&kind));
  EXPECT_EQ(lastError(), kErrorQueueFull);
  open.set_value();
}

TEST_F(EntryPointTest, AnInfectionAlsoGoesStraightToTheConnectedComputers) {
  ASSERT_TRUE(NTF_SetNotifyChannel(kChannelMessageBox | kChannelSnmpTrap));
  NotifyServerList servers{};
  setMultiString(servers.szServerList, {u"ADMIN", u"pc2"});
  ASSERT_EQ(SetNotifyConfig(kConfigServerList, &servers), err::kSuccess);
  ASSERT_TRUE(NTF_SetNotifyMessageConfig(VirusInfectionMessage, u"%V from %I"));
  // This computer is among the sessions as well, yet the expected text names it once, at the
  // front. The test thus covers both its place and the removal of the duplicate.
  setSessionSource(std::make_shared<FixedSessions>(
      std::vector<std::u16string>{u"PC1", u"PC2", thisComputerName(), u"PC3"}));

  const auto event = infection();
  ASSERT_TRUE(NTF_VirusInfectionEvent(&event));
  // PC2 stays in the text although it gets no direct message: the stored list decides who is
  // messaged directly, not who is named as connected.
  const std::u16string expected = u"EICAR from " + thisComputerName() + u", PC1, PC2, PC3";
  // Straight away: this computer, PC1 and PC3 (PC2 is in the list, compared without case);
  // through the queue: the message box (to ADMIN and pc2) and the trap.
  ASSERT_TRUE(m_log->waitFor(5));
  // Direct messages and the worker's deliveries come from different threads and may mix in the
  // log. They are sorted into two lists, and the order is checked within each.
  std::vector<std::u16string> direct;
  std::vector<DWORD> queued;
  for (const auto& delivery : m_log->all()) {
    EXPECT_EQ(delivery.text, expected);
    // Channel 0 marks a message sent directly to a computer, outside the queue and its channels.
    if (delivery.channel == 0) {
      direct.push_back(delivery.target);
    } else {
      queued.push_back(delivery.channel);
    }
  }
  EXPECT_EQ(direct, (std::vector<std::u16string>{thisComputerName(), u"PC1", u"PC3"}));
  EXPECT_EQ(queued, (std::vector<DWORD>{kChannelMessageBox, kChannelSnmpTrap}));
}

TEST_F(EntryPointTest, NoDirectMessagesWhenSwitchedOffOrWithoutTheMessageBox) {
  setSessionSource(std::make_shared<FixedSessions>(std::vector<std::u16string>{u"PC1"}));
  const auto event = infection();
  // Message box off: the queued alert only.
  ASSERT_TRUE(NTF_VirusInfectionEvent(&event));
  ASSERT_EQ(traps(1).size(), 1u);
  // SendAllConnection=0: no direct messages although the message box is on.
  writeOptions("[Notification]\nSendAllConnection=0\n");
  ASSERT_TRUE(NTF_SetNotifyChannel(kChannelMessageBox | kChannelSnmpTrap));
  ASSERT_TRUE(NTF_VirusInfectionEvent(&event));
  // Three deliveries in all: the trap of the first event, then the message box and the trap of the
  // second. Two of them are traps.
  ASSERT_EQ(traps(3).size(), 2u);
  for (const auto& delivery : m_log->all()) EXPECT_NE(delivery.channel, 0u);
}

TEST_F(EntryPointTest, TheServiceStartAlertIsQueuedTenSecondsLaterUnlessStoppedFirst) {
  // Start and stop share this template and the same id, so only the catalogue text behind %L shows
  // which of the two was delivered.
  ASSERT_TRUE(NTF_SetNotifyMessageConfig(ServiceUnloadMessage, u"%L"));
  platform::ManualClock clock;
  // The manual clock has to be in place before NTF_ServiceLoad, so that the ten seconds are
  // counted on it and pass only when the test moves it.
  platform::ScopedClock scoped(clock);
  ASSERT_TRUE(NTF_ServiceLoad(u"svc"));
  EXPECT_EQ(lastError(), err::kSuccess);
  clock.advance(std::chrono::milliseconds(9999));
  ASSERT_TRUE(NTF_ServiceUnload(u"svc"));  // queued at once, so it comes first
  // The stop alert must have arrived before the last millisecond passes (9999 + 1 = 10000).
  // Otherwise both alerts could be due together and their order would be left to chance.
  ASSERT_TRUE(m_log->waitFor(1));
  clock.advance(std::chrono::milliseconds(1));
  const auto seen = traps(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, u"The scan service stopped.");
  EXPECT_EQ(seen[1].text, u"The scan service started.");
  EXPECT_EQ(seen[1].eventId, 4u);

  // A stop before the ten seconds drops the waiting alert (and ends its thread at once).
  ASSERT_TRUE(NTF_ServiceLoad(u"svc"));
  EndNotifyCriticalSection();
  // The service needs a new start, since alerts are refused with kNotReady after a stop.
  ASSERT_TRUE(InitNotifyCriticalSection());
  clock.advance(std::chrono::seconds(20));
  // This alert serves as an end mark. The clock is well past the ten seconds, so a start alert
  // that had survived the stop could show up in its place as the third delivery.
  ASSERT_TRUE(NTF_ServiceUnload(u"svc"));
  const auto later = traps(3);
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[2].text, u"The scan service stopped.");
}

}  // namespace
}  // namespace vg::notify::testing

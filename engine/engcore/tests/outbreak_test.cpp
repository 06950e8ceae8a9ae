// The outbreak alert: settings and defaults, the window and threshold on the test clock, the
// name choice, the message, the channel order, and a real trap receiver.
#include <cstring>
#include <memory>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/outbreak_alert.h"
#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/tests/alert_fixture.h"
#include "platform/core/clock.h"
#include "platform/os/system_info.h"
#include "testing/smtp_sink.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::engine::testing {
namespace {

// Drives the outbreak alert from stored settings to delivered message. A test stores settings,
// which starts a background count, feeds it detections by name and waits for a pass of the watcher
// that saw the expected number. It then looks at what the recorder caught, or at what a real mail
// sink or trap receiver got. Time is a manual clock, so detections age only when a test advances
// it. The choice of the name and the expansion of the template are also tested directly, without a
// running count.
constexpr auto kPassWait = std::chrono::seconds(20);

class OutbreakTest : public AlertTest {
 protected:
  void SetUp() override {
    AlertTest::SetUp();
    // The installed default template.
    platform::RegistryKey home;
    // The template must be in the registry before a test first reads the settings, because the
    // default message is taken from it.
    ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyHome, &home), 0);
    auto defaults = home.createSubkey(u"Default");
    ASSERT_TRUE(defaults);
    ASSERT_TRUE(defaults->key.setString(u"OutBreakAlertMsg", u"Outbreak of %V on %S"));
  }
  void TearDown() override {
    // The watcher waits on the test clock and reports to the recorder, so it has to end before the
    // base class cleans up and before the clock member is destroyed.
    stopOutbreakAlert();
    AlertTest::TearDown();
  }
  // Stores settings with these channels and starts the count.
  void configure(DWORD channels, DWORD hours = 1, DWORD threshold = 50,
                 std::u16string_view text = u"%N in %H h: %v on %s") {
    // The structure is large, its stored form alone being 20472 bytes, so it lives on the heap
    // instead of the stack.
    auto info = std::make_unique<structOutbreakAlertInfo>();
    // Reading first fills the fields that are not set below, so the save changes only what the
    // test names.
    ASSERT_TRUE(ENG_GetOutbreakAlertInfo(info.get()));
    info->dwHours = hours;
    info->dwNumberOfViruses = threshold;
    info->dwNotifyChannelIDs = channels;
    setText(info->ServerList.szServerList, u"ADMIN-PC");
    setText(info->Mail.szServer, u"mail.example");
    setText(info->Snmp.szCommunity, u"public");
    setText(info->szMessage, text);
    // Saving is enough to start the count; the next check proves it without an explicit start. A
    // failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(ENG_SetOutbreakAlertInfo(info.get()));
    ASSERT_TRUE(outbreakCountRunning());
  }
  static void detect(const char16_t* name, int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(ENG_AddOutbreakAlertItem(name));
  }
  platform::ManualClock m_clock;
  // Declared after the clock it refers to, so it is destroyed first and the clock is never left
  // installed after its end.
  platform::ScopedClock m_useClock{m_clock};
};

TEST_F(OutbreakTest, DefaultsComeFromTheInstalledTemplateAndAreStored) {
  auto info = std::make_unique<structOutbreakAlertInfo>();
  // The fill makes a field that the call leaves unwritten show up; zeroed memory would pass for
  // the expected channel value of 0.
  std::memset(info.get(), 0xCC, sizeof *info);
  ASSERT_TRUE(ENG_GetOutbreakAlertInfo(info.get()));
  EXPECT_EQ(info->dwHours, 1u);
  EXPECT_EQ(info->dwNumberOfViruses, 50u);
  EXPECT_EQ(info->dwNotifyChannelIDs, 0u);
  EXPECT_EQ(fieldOf(info->szMessage), u"Outbreak of %V on %S");
  // Nothing was saved explicitly, so a value found here was written by the read itself.
  auto stored = engineKey().value(u"OutbreakAlertInfo");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.size(), 20472u);
}

TEST_F(OutbreakTest, TheThresholdWithinTheWindowRaisesOneAlertAndStartsAnEmptyWindow) {
  configure(notify::kChannelMessageBox);
  // One short of the threshold. Waiting for a pass that counted 49 ensures the watcher has seen
  // them all before the missing alert is checked.
  detect(u"EICAR", 49);
  ASSERT_TRUE(waitForOutbreakPass(49, kPassWait));
  EXPECT_TRUE(recorder().named("messagebox").empty()) << "49 of 50: no alert";

  detect(u"EICAR");
  ASSERT_TRUE(waitForOutbreakPass(50, kPassWait));
  ASSERT_EQ(recorder().named("messagebox").size(), 1u);
  const auto events = recorder().named("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, kEventOutbreak);
  // The event's texts are the count, the window in hours and the chosen name, in that order.
  EXPECT_EQ(events[0].texts, (std::vector<std::u16string>{u"50", u"1", u"EICAR"}));

  // The next detection opens a new window.
  detect(u"EICAR");
  // A pass that counts 1 and not 51 shows that the alert emptied the window.
  ASSERT_TRUE(waitForOutbreakPass(1, kPassWait));
  EXPECT_EQ(recorder().named("messagebox").size(), 1u);
}

TEST_F(OutbreakTest, DetectionsOlderThanTheWindowAreDropped) {
  // With a threshold of 2, the two detections below would raise an alert if both were still
  // counted together.
  configure(notify::kChannelMessageBox, 1, 2);
  detect(u"Old");
  ASSERT_TRUE(waitForOutbreakPass(1, kPassWait));
  // Once the watcher waits on the clock again.
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 1, kPatience));
  // One second more than the 3600 seconds of the one-hour window, so the detection is surely
  // outside it.
  m_clock.advance(std::chrono::seconds(3601));
  ASSERT_TRUE(waitForOutbreakPass(0, kPassWait)) << "dropped at the next pass";
  detect(u"New");
  ASSERT_TRUE(waitForOutbreakPass(1, kPassWait));
  EXPECT_TRUE(recorder().named("messagebox").empty());
}

TEST_F(OutbreakTest, AZeroWindowOrThresholdRunsWithOneHourAndOneDetection) {
  // Only the hours are 0, yet the stored threshold of 50 is not used either: a single detection
  // raises the alert, so one zero replaces both values.
  configure(notify::kChannelMessageBox, 0, 50);
  detect(u"Single");
  ASSERT_TRUE(waitForOutbreakPass(1, kPassWait));
  EXPECT_EQ(recorder().named("messagebox").size(), 1u);
  EXPECT_EQ(recorder().named("event").at(0).texts[1], u"1") << "hours";
}

TEST_F(OutbreakTest, ChannelsInTheirOrderUntilOneFails) {
  // The order of the flags here has no effect on the sending. The threshold of 1 turns each
  // detection into an alert.
  configure(notify::kChannelMessageBox | notify::kChannelMail | notify::kChannelSnmpTrap |
                notify::kChannelPager,
            1, 1);
  detect(u"A");
  ASSERT_TRUE(waitForOutbreakPass(1, kPassWait));
  std::vector<std::string> order;
  for (const auto& call : recorder().all()) order.push_back(call.name);
  // The event comes first although no channel flag asks for it.
  EXPECT_EQ(order, (std::vector<std::string>{"event", "messagebox", "mail", "snmp", "pager"}));
  const auto trap = recorder().named("snmp").at(0);
  // The last 10 characters are the 8 of the separator and the 2 digits of the event number. A text
  // shorter than that would make substr throw.
  EXPECT_EQ(trap.text.substr(trap.text.size() - 10), u"{//##//}26") << "the trap's event";

  recorder().reset();
  // The message box is the first channel after the event, so its failure must keep all the others
  // from being tried.
  recorder().failOn("messagebox");
  detect(u"B");
  ASSERT_TRUE(waitForOutbreakPass(1, kPassWait));
  EXPECT_EQ(recorder().named("messagebox").size(), 1u);
  EXPECT_TRUE(recorder().named("mail").empty()) << "a failed message box ends the sending";
}

TEST_F(OutbreakTest, TheMostCountedNameIsChosen) {
  auto at = [](const char16_t* name, DWORD time) { return OutbreakDetection{name, time}; };
  struct Case {
    std::vector<OutbreakDetection> newestFirst;
    std::u16string chosen;
  };
  // In the first case B wins with 2 detections to 1. In the second both have 2, and B's latest at
  // 8 is older than A's at 9. In the third "b" and "B" are separate names with one each, and the
  // tie again goes to the older, at 8.
  const Case cases[] = {
      {{at(u"A", 9), at(u"B", 8), at(u"B", 7)}, u"B"},
      // Equal counts: the name whose latest detection is the oldest.
      {{at(u"A", 9), at(u"B", 8), at(u"A", 2), at(u"B", 1)}, u"B"},
      {{at(u"b", 9), at(u"B", 8)}, u"B"},  // names compare exactly
  };
  for (const auto& c : cases) EXPECT_EQ(chooseOutbreakVirus(c.newestFirst), c.chosen);
}

TEST_F(OutbreakTest, TheMessageTemplate) {
  // Two hours, 50 detections, the host and the name, as the first case below spells them out.
  const OutbreakAlertEvent event{2, 50, u"HOST", u"EICAR"};
  struct Case {
    std::u16string_view text;
    std::u16string_view message;
  };
  // Letters after "%" and after a backslash work in either case. The backslash and n are two
  // characters in the template and become a carriage return and a line feed.
  const Case cases[] = {
      {u"%N in %h hours: %V on %S", u"50 in 2 hours: EICAR on HOST"},
      {u"line\\nnext\\N", u"line\r\nnext\r\n"},
      {u"before %X after", u"before "},  // another letter ends the message
      {u"100%", u"100"},                 // so does a "%" at the end
      {u"50% off", u"50% off"},          // "%" before a non-letter is copied
  };
  // A failure names its case by the template's length, which differs for each: 24, 12, 15, 4 and
  // 7.
  for (const auto& c : cases)
    EXPECT_EQ(expandOutbreakMessage(c.text, event), c.message) << c.text.size();
  // A value that does not fit ends the message.
  const std::u16string long510(510, u'x');
  // The five letters of the name would make 515 characters. The value is left out whole, not cut
  // to the room that remains.
  EXPECT_EQ(expandOutbreakMessage(long510 + u"%V", event), long510);
}

TEST_F(OutbreakTest, StopAndStartAgainNeverOverlap) {
  configure(notify::kChannelMessageBox);
  for (int i = 0; i < 20; ++i) {
    // The detection leaves the watcher something to handle while the stop arrives.
    detect(u"A");
    EXPECT_TRUE(stopOutbreakAlert());
    EXPECT_FALSE(ENG_AddOutbreakAlertItem(u"A")) << "no count runs";
    // A start succeeds only when no count runs, so this also proves that the stop before it was
    // complete.
    ASSERT_TRUE(startOutbreakAlert());
  }
  EXPECT_FALSE(startOutbreakAlert()) << "one runs already: only its window is replaced";
}

// A real trap receiver gets the outbreak alert, once.
TEST_F(OutbreakTest, SnmpTrapReceiverGetsTheAlert) {
  vg::testing::SnmpTrapReceiver receiver(m_root.path() / "snmptrapd");
  ASSERT_TRUE(receiver.started());
  auto calls = recordingAlertCalls();
  // Only the trap channel is real; the others still go to the recorder. The calls are set before
  // configure starts the count, so its watcher meets them from the beginning.
  calls.doSnmp = &NTF_DoSNMPNotify;  // the alert library's own trap channel
  setAlertCalls(calls);
  configure(notify::kChannelSnmpTrap, 1, 50);
  auto info = std::make_unique<structOutbreakAlertInfo>();
  ASSERT_TRUE(ENG_GetOutbreakAlertInfo(info.get()));
  // Clears the whole field, so no receiver from the earlier save remains behind the new address.
  std::memset(info->Snmp.szReceivers, 0, sizeof info->Snmp.szReceivers);
  setText(info->Snmp.szReceivers, platform::toUtf16(receiver.address()));
  // The second save reaches a count that already runs; the detections below use the new receiver.
  ASSERT_TRUE(ENG_SetOutbreakAlertInfo(info.get()));

  detect(u"Worm.A", 49);
  ASSERT_TRUE(waitForOutbreakPass(49, kPassWait));
  detect(u"Worm.A");
  ASSERT_TRUE(waitForOutbreakPass(50, kPassWait));
  const auto trap = receiver.waitForTrap(std::chrono::seconds(20));
  ASSERT_TRUE(trap);
  EXPECT_EQ(trap->specificTrap, 26);
  bool carriesText = false;
  for (const auto& [oid, value] : trap->varbinds) {
    // The template gives "50 in 1 h: Worm.A on" and then the host name, which differs between
    // machines, so only the fixed part is searched for.
    carriesText |= value.find("50 in 1 h: Worm.A") != std::string::npos;
  }
  EXPECT_TRUE(carriesText);
  EXPECT_FALSE(receiver.waitForTrap(std::chrono::milliseconds(200))) << "one alert only";
}

// A real SMTP sink and a real trap receiver get the same outbreak alert.
TEST_F(OutbreakTest, SmtpSinkAndTrapReceiverGetTheAlert) {
  vg::testing::SmtpSink sink(m_root.path() / "smtp");
  ASSERT_TRUE(sink.started());
  vg::testing::SnmpTrapReceiver receiver(m_root.path() / "snmptrapd");
  ASSERT_TRUE(receiver.started());
  auto calls = recordingAlertCalls();
  calls.doMail = &NTF_DoInternetMailNotify;
  calls.doSnmp = &NTF_DoSNMPNotify;
  setAlertCalls(calls);
  configure(notify::kChannelMail | notify::kChannelSnmpTrap, 1, 50);
  auto info = std::make_unique<structOutbreakAlertInfo>();
  ASSERT_TRUE(ENG_GetOutbreakAlertInfo(info.get()));
  // Drops the server and everything else that configure put in the mail settings.
  info->Mail = {};
  setText(info->Mail.szServer, platform::toUtf16(sink.address()));
  setText(info->Mail.szSubject, u"Outbreak");
  setText(info->Mail.szFrom, u"vigilor@example.test");
  setText(info->Mail.szTo, u"admin@example.test");
  std::memset(info->Snmp.szReceivers, 0, sizeof info->Snmp.szReceivers);
  setText(info->Snmp.szReceivers, platform::toUtf16(receiver.address()));
  ASSERT_TRUE(ENG_SetOutbreakAlertInfo(info.get()));

  // All 50 come without a pause. Passes in between may count fewer, but none ages out because the
  // clock stands still.
  detect(u"Worm.B", 50);
  ASSERT_TRUE(waitForOutbreakPass(50, kPassWait));
  ASSERT_TRUE(sink.waitForMails(1));
  const auto mails = sink.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].envelopeTo, "admin@example.test");
  EXPECT_NE(mails[0].body.find("50 in 1 h: Worm.B"), std::string::npos) << mails[0].body;
  // Mail goes before the trap and a failed channel ends the sending, so a trap also tells that the
  // mail channel reported success.
  const auto trap = receiver.waitForTrap(std::chrono::seconds(20));
  ASSERT_TRUE(trap);
  EXPECT_EQ(trap->specificTrap, 26);
}

}  // namespace
}  // namespace vg::engine::testing

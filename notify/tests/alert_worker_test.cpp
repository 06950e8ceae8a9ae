// The alert queue and its worker: the cap, the channel order and what each channel is given,
// stopping with alerts queued or a channel still busy.
#include <future>
#include <thread>

#include "notify/alert_queue.h"
#include "notify/alert_worker.h"
#include "notify/tests/notify_fixture.h"
#include "platform/core/clock.h"

namespace vg::notify::testing {
namespace {

// Seventeen alerts are the cap, and taking one makes room for exactly one more. The drain at the
// end also shows that the refused alert left no trace: "room again" comes right after "alert 16",
// and the empty queue then gives no value instead of waiting for one.
TEST(AlertQueueTest, AcceptsSeventeenThenRefusesAndGivesTheOldestFirst) {
  AlertQueue queue;
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(queue.put(platform::formatWide(u"alert %d", i)), err::kSuccess) << i;
  }
  EXPECT_EQ(queue.put(u"one too many"), kErrorQueueFull);
  EXPECT_EQ(*queue.take(), u"alert 0");
  EXPECT_EQ(queue.put(u"room again"), err::kSuccess);
  for (int i = 1; i < 17; ++i) EXPECT_EQ(*queue.take(), platform::formatWide(u"alert %d", i));
  EXPECT_EQ(*queue.take(), u"room again");
  EXPECT_FALSE(queue.take().has_value());
}

TEST_F(NotifyTest, EachChannelGetsItsShapeOfTheAlertInTheFixedOrder) {
  struct Case {
    const char* name;
    DWORD mask;
    std::u16string alert;
    std::vector<Delivery> expected;
  };
  // Mask 31 has the five low bits set, one for each channel. The pager gets the id without any
  // text, and mail gets the marker still in its text; the other three get the text cut at the
  // marker. With id 0, mail gets the bare text, not a marker followed by 0.
  const std::vector<Case> cases = {
      {"every channel",
       31,
       u"Virus found{//##//}26",
       {{kChannelMessageBox, {}, u"Virus found", 26},
        {kChannelPager, {}, u"", 26},
        {kChannelPrinter, {}, u"Virus found", 26},
        {kChannelMail, {}, u"Virus found{//##//}26", 26},
        {kChannelSnmpTrap, {}, u"Virus found", 26}}},
      {"mail without an id gets no marker",
       kChannelMail,
       u"plain",
       {{kChannelMail, {}, u"plain", 0}}},
      {"the event-log bit is not ours",
       32 | kChannelSnmpTrap,
       u"x{//##//}5",
       {{kChannelSnmpTrap, {}, u"x", 5}}},
      {"no channel", 0, u"x{//##//}1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DeliveryLog>();
    AlertChannelTable channels;
    // Recorders are installed for all channels in the order list, whatever the mask says, so a
    // channel chosen by mistake would show up as an extra delivery.
    for (NotifyChannel bit : kChannelOrder) {
      channels.install(bit, std::make_shared<RecordingChannel>(bit, log));
    }
    ASSERT_TRUE(NTF_SetNotifyChannel(c.mask));
    // The alert is sent on this thread, without queue or worker, so the log can be read straight
    // afterwards without waiting.
    sendOneAlert(c.alert, channels);
    const auto seen = log->all();
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].channel, c.expected[i].channel) << i;
      EXPECT_EQ(seen[i].text, c.expected[i].text) << i;
      EXPECT_EQ(seen[i].eventId, c.expected[i].eventId) << i;
    }
  }
  // A mask that cannot be read sends nothing.
  ASSERT_TRUE(notificationKey().deleteValue(u"ChannelMask").ok());
  // The channel is installed here, so an empty log can only come from the missing mask. The loop
  // above ended with a stored mask of 0, which is why there is a value to delete.
  auto log = std::make_shared<DeliveryLog>();
  AlertChannelTable channels;
  channels.install(kChannelSnmpTrap, std::make_shared<RecordingChannel>(kChannelSnmpTrap, log));
  sendOneAlert(u"x", channels);
  EXPECT_TRUE(log->all().empty());
}

TEST_F(NotifyTest, TheWorkerSendsQueuedAlertsOldestFirst) {
  ASSERT_TRUE(NTF_SetNotifyChannel(kChannelSnmpTrap));
  ASSERT_TRUE(InitNotifyCriticalSection());
  for (const char16_t* text : {u"first{//##//}1", u"second{//##//}2", u"third{//##//}3"}) {
    // queueAlertText changes its argument, so each literal is first copied into a string of its
    // own. The caller gets back the text without the marker, while the id still reaches the
    // channel, as the third delivery shows.
    std::u16string alert = text;
    ASSERT_TRUE(queueAlertText(alert));
    EXPECT_EQ(alert.find(u"{//##//}"), std::u16string::npos) << "cut back at the marker";
  }
  // The worker delivers on its own thread, so the log is complete only after this wait.
  ASSERT_TRUE(m_log->waitFor(3));
  const auto seen = m_log->all();
  EXPECT_EQ(seen[0].text, u"first");
  EXPECT_EQ(seen[1].text, u"second");
  EXPECT_EQ(seen[2].eventId, 3u);

  EndNotifyCriticalSection();
  std::u16string late = u"after the stop";
  EXPECT_FALSE(queueAlertText(late));
  EXPECT_EQ(lastError(), err::kNotReady);
}

// A channel that holds the worker until the test lets it go, and tells when it was destroyed.
class GateChannel final : public AlertChannel {
 public:
  // The two promises are held by reference and must outlive the channel, which may be destroyed on
  // the worker's thread after the test has let go of the worker.
  GateChannel(std::shared_future<void> open, std::promise<void>& entered, std::promise<void>& gone,
              std::shared_ptr<DeliveryLog> log)
      : m_open(std::move(open)), m_entered(entered), m_gone(gone), m_log(std::move(log)) {}
  ~GateChannel() override { m_gone.set_value(); }
  BOOL send(std::u16string_view text, DWORD eventId) override {
    m_log->add({kChannelSnmpTrap, {}, std::u16string(text), eventId});
    // A promise can be fulfilled only once and a second set_value would throw, so just the first
    // send reports that it has begun.
    if (!m_entered_once) {
      m_entered_once = true;
      m_entered.set_value();
    }
    // Once the test has opened the gate, this wait returns at once for later sends too.
    m_open.wait();
    return kTrue;
  }

 private:
  std::shared_future<void> m_open;
  std::promise<void>& m_entered;
  std::promise<void>& m_gone;
  std::shared_ptr<DeliveryLog> m_log;
  bool m_entered_once = false;
};

TEST_F(NotifyTest, AStopDropsWhatIsQueuedAndOutlastsAChannelStillBusy) {
  ASSERT_TRUE(NTF_SetNotifyChannel(kChannelSnmpTrap));
  // Waits of 30 s take 30 ms.
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  std::promise<void> open;
  std::promise<void> entered;
  std::promise<void> gone;
  auto channels = std::make_shared<AlertChannelTable>();
  channels->install(kChannelSnmpTrap,
                    std::make_shared<GateChannel>(open.get_future().share(), entered, gone, m_log));
  auto worker = std::make_unique<AlertWorker>(channels);
  channels.reset();  // the worker's share is the last one

  ASSERT_EQ(worker->put(u"held{//##//}1"), err::kSuccess);
  // This wait makes sure that the worker has already taken "held" out of the queue. Without it,
  // dropQueued could remove that alert as well and the single delivery expected at the end would
  // not be certain.
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(worker->put(u"queued 2"), err::kSuccess);
  ASSERT_EQ(worker->put(u"queued 3"), err::kSuccess);

  worker->requestStop();
  EXPECT_FALSE(worker->join(30000)) << "the channel is still busy after the stop's wait";
  worker->dropQueued();
  EXPECT_EQ(worker->queued(), 0u);
  worker.reset();

  // The worker still has its queue, flag and channels; once let go it ends and frees them,
  // without sending what was queued.
  auto goneFuture = gone.get_future();
  // The worker object is gone but its thread still sits in send, so the channel must still exist.
  // The wait of zero only looks at the state and takes no time.
  EXPECT_EQ(goneFuture.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  open.set_value();
  ASSERT_EQ(goneFuture.wait_for(kPatience), std::future_status::ready);
  // The channel's destruction comes after the thread's last send, so the log can no longer grow
  // here. One entry proves that both dropped alerts stayed unsent.
  ASSERT_EQ(m_log->all().size(), 1u);
  EXPECT_EQ(m_log->all()[0].text, u"held");
}

TEST_F(NotifyTest, AStopWhileTheWorkerWaitsEndsItAtOnce) {
  // On a clock that never moves, a worker that did not end at once would keep stop() waiting.
  platform::ManualClock still;
  platform::ScopedClock scoped(still);
  ASSERT_TRUE(InitNotifyCriticalSection());
  ASSERT_TRUE(InitNotifyCriticalSection()) << "a second start keeps the running worker";
  // The stop runs on another thread so that a hang is reported as a timeout. The wait below counts
  // real time, which the still clock does not affect. The future comes from std::async, so its
  // destructor also waits for that thread to end.
  auto stopped = std::async(std::launch::async, [] { EndNotifyCriticalSection(); });
  EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(alertService().running());
}

}  // namespace
}  // namespace vg::notify::testing

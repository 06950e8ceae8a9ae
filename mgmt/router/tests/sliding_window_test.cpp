// The window machines by their tables: what each event sends, the results, the back-off ladder
// on the platform clock, completion on exhaustion and indexes a peer must not be trusted with.
#include "mgmt/router/sliding_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgmt/sdk/err_trace.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {
namespace {

// Records what a window sends, as "BEGIN", "DATA 3", "NACK 2" …
struct RecordingIo final : WindowIo {
  // Holds one line per message in the order of the calls. Stored segments go to a list of their
  // own, so a step's expected lines contain only what went out to the peer.
  std::vector<std::string> sent;
  int sendBegin() override { return note("BEGIN"); }
  int sendBeginAck() override { return note("BEGINACK"); }
  int sendData(std::uint32_t n) override { return note("DATA " + std::to_string(n)); }
  int sendAck(std::uint32_t n) override { return note("ACK " + std::to_string(n)); }
  int sendNack(std::uint32_t n) override { return note("NACK " + std::to_string(n)); }
  int sendFinish() override { return note("FINISH"); }
  int sendFinishAck() override { return note("FINISHACK"); }
  int store(std::uint32_t n, const FlNotice&) override {
    stored.push_back(n);
    return 0;
  }
  const char* name() const override { return "Fragmentation"; }
  int note(std::string what) {
    sent.push_back(std::move(what));
    return 0;
  }
  std::vector<std::uint32_t> stored;
  // Hands over the lines and leaves the list empty, so each check sees only what was sent since
  // the last one.
  std::vector<std::string> take() { return std::exchange(sent, {}); }
};

FlNotice event(std::uint16_t type, std::uint32_t index = 0) {
  FlNotice notice;
  notice.type = type;
  notice.index = index;
  return notice;
}

// A sender about to start, with all its segments marked as stored. Without acknowledgements the
// window is widened to the whole count, so sender(4, 3, false) has a window of 4 and the size 3 is
// ignored.
WindowCore sender(std::uint32_t count, std::uint32_t size = 3, bool ack = true) {
  WindowCore w;
  w.state = kS0;
  w.count = count;
  w.windowSize = ack ? size : count;
  w.ackFlag = ack;
  w.segments.resize(count);
  for (auto& segment : w.segments) segment.stored = true;
  return w;
}

// A receiver waiting for BEGIN. Unlike the sender's, its segments are not marked as stored, since
// they have yet to arrive.
WindowCore receiver(std::uint32_t count, bool ack = true) {
  WindowCore w;
  w.state = kS2;
  w.count = count;
  w.ackFlag = ack;
  w.segments.resize(count);
  return w;
}

using Lines = std::vector<std::string>;

// One event with the lines it must send and the result it must give.
struct Step {
  FlNotice event;
  Lines sent;
  int result;
};

// Feeds the events to one machine in order. The return code tells whether the step itself worked,
// while result tells the caller where the window now stands. The window keeps its state, so a test
// can go on with a second run.
void run(WindowCore& w, RecordingIo& io, bool sending, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    int result = 0;
    const int code = sending ? windowSend(w, io, steps[i].event, result)
                             : windowReceive(w, io, steps[i].event, result);
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_EQ(code, 0) << "step " << i;
    EXPECT_EQ(io.take(), steps[i].sent) << "step " << i;
    EXPECT_EQ(result, steps[i].result) << "step " << i;
  }
}

struct WindowTest : ::testing::Test {
  // The clock is declared before the object that installs it, so it exists first and is destroyed
  // last.
  platform::ManualClock clock;
  platform::ScopedClock installed{clock};
  RecordingIo io;
  ~WindowTest() override { clearErrStack(); }
};

TEST_F(WindowTest, SenderRunsFiveSegmentsThroughAWindowOfThree) {
  WindowCore w = sender(5);
  // BEGINACK opens the window 1..3. ACK 2 moves its start to 3 and its end to 5, which releases 4
  // and 5. ACK 3 moves only the start, as nothing is left to send. ACK 5 covers everything and
  // brings FINISH; a later ACK 4 is stale, while a repeated ACK 5 sends FINISH again.
  run(w, io, true,
      {{event(kNoticeStart), {"BEGIN"}, kWindowArmed},
       {event(kSegBeginAck), {"DATA 1", "DATA 2", "DATA 3"}, kWindowArmed},
       {event(kSegAck, 2), {"DATA 4", "DATA 5"}, kWindowArmed},
       {event(kSegAck, 3), {}, kWindowNothing},  // the end does not move past 5
       {event(kSegAck, 5), {"FINISH"}, kWindowArmed},
       {event(kSegAck, 4), {}, kWindowNothing},
       {event(kSegAck, 5), {"FINISH"}, kWindowArmed},
       {event(kSegFinishAck), {}, kWindowComplete}});
  // Completion is told by the result alone; the state stays at s10.
  EXPECT_EQ(w.state, kS10);
}

TEST_F(WindowTest, SenderNacksAndIgnoredEvents) {
  WindowCore w = sender(5);
  // A NACK also confirms the segments before the one it names, which is why NACK 2 moves the start
  // to 2. NACK 1 then lies before the window and is ignored, as are 0 and 9, which are outside
  // 1..5.
  run(w, io, true,
      {{event(kNoticeStart), {"BEGIN"}, kWindowArmed},
       {event(kSegData, 1), {}, kWindowNothing},  // strange in s0
       {event(kSegBeginAck), {"DATA 1", "DATA 2", "DATA 3"}, kWindowArmed},
       // NACK 2 in the window 1..3: DATA 2, start 2, new end 4 not sent, 2 and 3 again.
       {event(kSegNack, 2), {"DATA 2", "DATA 2", "DATA 3"}, kWindowArmed},
       {event(kSegNack, 1), {}, kWindowNothing},
       {event(kSegNack, 2), {"DATA 2"}, kWindowArmed},  // NACK of the start: its own retry
       {event(kSegAck, 0), {}, kWindowNothing},
       {event(kSegAck, 9), {}, kWindowNothing},
       {event(kSegNack, 9), {}, kWindowNothing},
       {event(kSegNack, 0), {}, kWindowNothing}});
  // Neither the ignored events nor the repeated NACK 2 moved the start.
  EXPECT_EQ(w.windowStart, 2u);
  // A NACK beyond the window's end moves the end to the segment it resent, so that the ACK of
  // that segment is taken.
  run(w, io, true,
      {{event(kSegNack, 5), {"DATA 5"}, kWindowArmed},
       {event(kSegAck, 5), {"FINISH"}, kWindowArmed}});
}

TEST_F(WindowTest, WithoutAcknowledgementsEverythingGoesAtOnce) {
  // The window covers all four segments, so FINISH follows the data directly without waiting for
  // an ACK.
  WindowCore w = sender(4, 3, false);
  run(w, io, true,
      {{event(kNoticeStart), {"BEGIN"}, kWindowArmed},
       {event(kSegBeginAck), {"DATA 1", "DATA 2", "DATA 3", "DATA 4", "FINISH"}, kWindowArmed},
       {event(kSegFinishAck), {}, kWindowComplete}});
  // Without acknowledgements the receiver takes segments in any order and stays silent: segment 2
  // before 1 brings no NACK, and only FINISH is answered.
  WindowCore r = receiver(3, false);
  run(r, io, false,
      {{event(kSegBegin), {"BEGINACK"}, kWindowArmed},
       {event(kSegData, 2), {}, kWindowArmed},
       {event(kSegData, 1), {}, kWindowArmed},
       {event(kSegData, 3), {}, kWindowArmed},
       {event(kSegFinish), {"FINISHACK"}, kWindowComplete}});
}

TEST_F(WindowTest, ReceiverNacksAGapOnceAndAcknowledgesOldData) {
  // After segment 1 the next expected is 2, so segment 3 brings NACK 2 and segment 4 is kept
  // silently. Segment 2 closes the gap, and ACK 4 confirms 2, 3 and 4 together. Data already held
  // is answered with the latest ACK but does not arm the timer again.
  WindowCore r = receiver(5);
  run(r, io, false,
      {{event(kSegBegin), {"BEGINACK"}, kWindowArmed},
       {event(kSegData, 1), {"ACK 1"}, kWindowArmed},
       {event(kSegData, 3), {"NACK 2"}, kWindowArmed},
       {event(kSegData, 4), {}, kWindowNothing},  // no second NACK 2
       {event(kSegData, 2), {"ACK 4"}, kWindowArmed},
       {event(kSegData, 1), {"ACK 4"}, kWindowNothing},
       {event(kSegData, 0), {}, kWindowNothing},  // outside 1..count: dropped
       {event(kSegData, 6), {}, kWindowNothing},
       {event(kSegData, 5), {"ACK 5"}, kWindowArmed},
       {event(kSegData, 3), {"ACK 5"}, kWindowNothing},
       {event(kSegFinish), {"FINISHACK"}, kWindowComplete}});
  // Segments are stored once each, in order of arrival. The repeated 1 and 3 and the out-of-range
  // 0 and 6 never reach store.
  EXPECT_EQ(io.stored, (std::vector<std::uint32_t>{1, 3, 4, 2, 5}));
}

TEST_F(WindowTest, ReceiverWithNextExpectedThreeAnswersOldDataWithAckTwo) {
  // An ACK names the last segment received without a gap, which is nextExpected - 1, here 3 - 1 =
  // 2.
  WindowCore r = receiver(4);
  run(r, io, false,
      {{event(kSegBegin), {"BEGINACK"}, kWindowArmed},
       {event(kSegData, 1), {"ACK 1"}, kWindowArmed},
       {event(kSegData, 2), {"ACK 2"}, kWindowArmed},
       {event(kSegData, 1), {"ACK 2"}, kWindowNothing}});
  EXPECT_EQ(r.nextExpected, 3u);
}

// Ticks: the unanswered BEGIN goes again 90, 180 and 360 s apart; the fourth tick, 720 s after
// the third, fails the window. The same ladder ends s9 and s10 as complete.
TEST_F(WindowTest, BackOffLadderAndExhaustion) {
  struct Case {
    const char* what;
    // Each case brings its own window, which the loop changes in place.
    WindowCore window;
    bool sending;
    std::vector<FlNotice> lead;  // events before the ticks
    std::string resent;
    int last;
  };
  std::vector<Case> cases;
  // Each lead drives the window into the state named by its label. In s3 two segments are
  // outstanding, yet a tick resends only DATA 1, the start of the window.
  cases.push_back({"s0", sender(2), true, {event(kNoticeStart)}, "BEGIN", kWindowFailed});
  cases.push_back({"s3", sender(2), true, {event(kNoticeStart), event(kSegBeginAck)}, "DATA 1", kWindowFailed});
  cases.push_back({"s10", sender(1), true,
                   {event(kNoticeStart), event(kSegBeginAck), event(kSegAck, 1)}, "FINISH", kWindowComplete});
  cases.push_back({"s2", receiver(2), false, {event(kSegBegin)}, "BEGINACK", kWindowFailed});
  cases.push_back({"s4", receiver(2), false, {event(kSegBegin), event(kSegData, 1)}, "NACK 2", kWindowFailed});
  cases.push_back({"s9", receiver(1), false, {event(kSegBegin), event(kSegData, 1)}, "ACK 1", kWindowComplete});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowCore& w = c.window;
    // The time-outs are set before the lead events, because those events already compute the first
    // deadline from them.
    w.baseTimeout = w.currentTimeout = 90;
    int result = 0;
    for (const FlNotice& e : c.lead) {
      ASSERT_EQ(c.sending ? windowSend(w, io, e, result) : windowReceive(w, io, e, result), 0);
    }
    // Drops the lines of the lead events so that the first tick is checked for its own message
    // alone.
    io.take();
    std::int64_t gap = 90;
    for (int tick = 1; tick <= 4; ++tick) {
      const std::int64_t now = io.now();
      EXPECT_EQ(w.deadline - now, gap) << "tick " << tick;
      // The clock moves exactly to the deadline, so a tick at that very second must already count
      // as due. The gaps are 90, 180, 360 and 720, which makes 1350 seconds in all.
      clock.advance(std::chrono::seconds(w.deadline - now));
      ASSERT_EQ(c.sending ? windowSend(w, io, event(kNoticeTick), result)
                          : windowReceive(w, io, event(kNoticeTick), result),
                0);
      if (tick < 4) {
        EXPECT_EQ(io.take(), Lines{c.resent}) << "tick " << tick;
        EXPECT_EQ(result, kWindowArmed);
        gap *= 2;
      } else {
        EXPECT_TRUE(io.take().empty());
        // In s9 and s10 all data has been received or acknowledged and only the closing exchange
        // is missing, so running out of retries counts as complete. In the other states data may
        // still be missing, and the window fails.
        EXPECT_EQ(result, c.last);
      }
    }
  }
}

TEST_F(WindowTest, FailedSendEndsTheStepWithItsCode) {
  // All sends and the store fail with the same code, so it does not matter which of them a step
  // calls first.
  struct FailingIo final : WindowIo {
    int sendBegin() override { return -106; }
    int sendBeginAck() override { return -106; }
    int sendData(std::uint32_t) override { return -106; }
    int sendAck(std::uint32_t) override { return -106; }
    int sendNack(std::uint32_t) override { return -106; }
    int sendFinish() override { return -106; }
    int sendFinishAck() override { return -106; }
    int store(std::uint32_t, const FlNotice&) override { return -106; }
    const char* name() const override { return "Fragmentation"; }
  } failing;
  WindowCore w = sender(2);
  int result = 0;
  // The code of the failed send comes back as the return value, not through result. One event for
  // each side is enough, as BEGIN and BEGINACK are their first sends.
  EXPECT_EQ(windowSend(w, failing, event(kNoticeStart), result), -106);
  WindowCore r = receiver(2);
  EXPECT_EQ(windowReceive(r, failing, event(kSegBegin), result), -106);
}

}  // namespace
}  // namespace vg::mgmt::router

// The sliding-window protocol: event-driven state machines that move a long message (or a file)
// as numbered segments with acknowledgements, negative acknowledgements, time-outs with back-off
// and bounded retries. The owning thread hands one event and the window; the machine sends
// through the window's `WindowIo`, moves its state and deadline, and answers with a result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vg::mgmt::router {

// Segment types and the two local events.
inline constexpr std::uint16_t kSegBegin = 200;
inline constexpr std::uint16_t kSegBeginAck = 201;
inline constexpr std::uint16_t kSegData = 202;
inline constexpr std::uint16_t kSegAck = 203;
inline constexpr std::uint16_t kSegNack = 204;
inline constexpr std::uint16_t kSegFinish = 205;
inline constexpr std::uint16_t kSegFinishAck = 206;
inline constexpr std::uint16_t kSegWhole = 207;
inline constexpr std::uint16_t kNoticeStart = 100;
inline constexpr std::uint16_t kNoticeTick = 101;

// Results for the owning thread.
inline constexpr int kWindowNothing = 300;   // deadline unchanged
inline constexpr int kWindowArmed = 301;     // the window goes on, its deadline was set
inline constexpr int kWindowComplete = 302;
inline constexpr int kWindowFailed = 303;

// States: sending s0 (BEGIN sent), s3 (DATA), s10 (FINISH sent); receiving s2 (BEGINACK sent),
// s4 (DATA), s9 (all DATA in, waiting for FINISH).
enum WindowStateCode : std::uint16_t { kS0 = 0, kS2 = 2, kS3 = 3, kS4 = 4, kS9 = 9, kS10 = 10 };

// One event: a received segment (its header fields and body) or a start or tick.
struct FlNotice {
  std::uint16_t format = 1;
  std::uint16_t type = 0;
  std::uint32_t ids[3] = {0, 0, 0};
  std::uint32_t index = 0;
  std::uint32_t count = 0;
  std::uint16_t level = 0;  // the security level the segment arrived at
  std::vector<unsigned char> body;
};

struct WindowSegment {
  std::uint16_t retries = 0;  // on the receiving side also the mark of a NACK sent for it
  std::uint32_t length = 0;
  bool stored = false;
  std::vector<unsigned char> bytes;  // kept by the fragmentation window only
};

// The fields both machines work on.
struct WindowCore {
  std::uint16_t state = kS0;
  std::uint32_t count = 0;
  std::uint32_t windowSize = 1;
  std::uint32_t windowStart = 0;
  std::uint32_t windowEnd = 0;
  std::uint32_t nextExpected = 1;
  std::int64_t deadline = 0;         // seconds since 1970
  std::uint32_t baseTimeout = 90;    // seconds
  std::uint32_t currentTimeout = 90;
  std::uint16_t retries = 0;
  std::uint16_t maxRetries = 3;
  bool ackFlag = true;
  std::vector<WindowSegment> segments;  // segment n at [n - 1]
};

// How a window's segments leave, and where received DATA is kept. Each send returns 0 or the
// failure (recorded), which ends the window.
class WindowIo {
 public:
  virtual ~WindowIo() = default;
  virtual int sendBegin() = 0;
  virtual int sendBeginAck() = 0;
  virtual int sendData(std::uint32_t index) = 0;
  virtual int sendAck(std::uint32_t index) = 0;   // only called with the acknowledgement flag
  virtual int sendNack(std::uint32_t index) = 0;  // likewise
  virtual int sendFinish() = 0;
  virtual int sendFinishAck() = 0;
  // Keeps the DATA of segment `index` (1..count).
  virtual int store(std::uint32_t index, const FlNotice& data) = 0;
  // "Fragmentation" or "File Transfer" for the warning lines.
  virtual const char* name() const = 0;
  // The file-transfer twin: FINISH is sent again on a BEGINACK with the count's index too.
  virtual bool finishOnBeginAck() const { return false; }
  // Seconds since 1970 (the platform clock).
  virtual std::int64_t now() const;
};

// Reads a segment's header into `notice`: its length, format, type and three ids, then the index
// and count, each `indexBytes` wide (2 in fragmentation segments, 4 in file-transfer ones).
// `bodyOffset` is where the body starts. KHV_ERR_ILLEGAL_PARAM (recorded) when the segment is
// shorter than its header or the header than those fields.
int readSegmentFields(std::span<const unsigned char> segment, std::size_t indexBytes,
                      FlNotice& notice, std::size_t& bodyOffset);

// The owning thread's wait for its next event: the first of `notices` (taken out), or a tick
// with `tickIds` once `deadline` (seconds since 1970, platform clock) has come, waiting on
// `changed` under `guard` meanwhile (without a deadline within kFarAway / 2 seconds, until a
// notice comes). false once `stopping` (asked under the lock) says so.
bool nextWindowEvent(std::unique_lock<std::mutex>& guard, std::condition_variable& changed,
                     std::deque<FlNotice>& notices, std::int64_t deadline, const std::uint32_t tickIds[3],
                     const std::function<bool()>& stopping, FlNotice& event);

// The two machines. 0 with `result`, or the code of a failed send step.
int windowSend(WindowCore& window, WindowIo& io, const FlNotice& event, int& result);
int windowReceive(WindowCore& window, WindowIo& io, const FlNotice& event, int& result);

}  // namespace vg::mgmt::router

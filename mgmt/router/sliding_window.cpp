// The two window machines.
#include "mgmt/router/sliding_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

std::int64_t WindowIo::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

namespace {

void strangeType(const WindowIo& io, const char* where, std::uint16_t type) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s strange type(%d)", io.name(), where, type);
  BQX_writeWarningLog(text, __FILE__, __LINE__);
}

void strangeState(const WindowIo& io, const char* machine, std::uint16_t state) {
  char text[96];
  const bool file = std::strcmp(io.name(), "Fragmentation") != 0;
  std::snprintf(text, sizeof text, "%s_%s: strange state(%d)", file ? "BQX_FT" : "BQX_SW", machine,
                state);
  BQX_writeWarningLog(text, __FILE__, __LINE__);
}

void arm(WindowCore& w, const WindowIo& io) {
  w.currentTimeout = w.baseTimeout;
  w.deadline = io.now() + w.currentTimeout;
}

void backOff(WindowCore& w, const WindowIo& io) {
  w.currentTimeout = w.currentTimeout > 0x7fffffffu ? 0xffffffffu : w.currentTimeout * 2;
  w.deadline = io.now() + w.currentTimeout;
}

bool exhausted(std::uint16_t& retries, const WindowCore& w) { return ++retries > w.maxRetries; }

// An index a peer sent for this window: DATA, ACK and NACK name a segment of it.
bool inWindow(const WindowCore& w, std::uint32_t index) { return index >= 1 && index <= w.count; }

int sendRange(WindowIo& io, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t n = from; n <= to; ++n)
    if (const int result = io.sendData(n); result != KHV_OK) return result;
  return KHV_OK;
}

int sendAck(WindowCore& w, WindowIo& io, std::uint32_t n) { return w.ackFlag ? io.sendAck(n) : KHV_OK; }
int sendNack(WindowCore& w, WindowIo& io, std::uint32_t n) { return w.ackFlag ? io.sendNack(n) : KHV_OK; }

#define VG_SEND(call)                                                   \
  do {                                                                  \
    if (const int sent_ = (call); sent_ != KHV_OK) {                    \
      setInherentError(sent_, khvHere(__FILE__, __LINE__).c_str());     \
      return sent_;                                                     \
    }                                                                   \
  } while (0)

int sendS0(WindowCore& w, WindowIo& io, const FlNotice& e, int& result) {
  switch (e.type) {
    case kNoticeStart:
      VG_SEND(io.sendBegin());
      w.deadline = io.now() + w.currentTimeout;
      if (w.count == 0) w.state = kS10;  // an empty file has nothing but BEGIN and FINISH
      result = kWindowArmed;
      return KHV_OK;
    case kNoticeTick:
      if (exhausted(w.retries, w)) {
        result = kWindowFailed;
        return KHV_OK;
      }
      VG_SEND(io.sendBegin());
      backOff(w, io);
      result = kWindowArmed;
      return KHV_OK;
    case kSegBeginAck:
      w.windowStart = 1;
      w.windowEnd = std::min(w.count, w.windowSize);
      w.currentTimeout = w.baseTimeout;
      VG_SEND(sendRange(io, 1, w.windowEnd));
      if (w.ackFlag) {
        w.state = kS3;
      } else {
        VG_SEND(io.sendFinish());
        w.state = kS10;
      }
      result = kWindowArmed;
      return KHV_OK;
    default:
      strangeType(io, "send_s0", e.type);
      result = kWindowNothing;
      return KHV_OK;
  }
}

int sendS3(WindowCore& w, WindowIo& io, const FlNotice& e, int& result) {
  result = kWindowNothing;
  switch (e.type) {
    case kNoticeTick: {
      if (!inWindow(w, w.windowStart)) return KHV_OK;
      WindowSegment& first = w.segments[w.windowStart - 1];
      if (exhausted(first.retries, w)) {
        result = kWindowFailed;
        return KHV_OK;
      }
      VG_SEND(io.sendData(w.windowStart));
      backOff(w, io);
      result = kWindowArmed;
      return KHV_OK;
    }
    case kSegAck: {
      const std::uint32_t n = e.index;
      if (n < w.windowStart || n > w.windowEnd || !inWindow(w, n)) return KHV_OK;
      if (n == w.count) {
        w.retries = 0;
        VG_SEND(io.sendFinish());
        arm(w, io);
        w.state = kS10;
        result = kWindowArmed;
        return KHV_OK;
      }
      w.windowStart = n + 1;
      const std::uint32_t newEnd = std::min(w.count, n + w.windowSize);
      if (newEnd <= w.windowEnd) return KHV_OK;
      const std::uint32_t oldEnd = w.windowEnd;
      w.windowEnd = newEnd;
      VG_SEND(sendRange(io, oldEnd + 1, newEnd));
      arm(w, io);
      result = kWindowArmed;
      return KHV_OK;
    }
    case kSegNack: {
      const std::uint32_t n = e.index;
      if (!inWindow(w, n) || n < w.windowStart) return KHV_OK;
      if (n == w.windowStart) {
        if (exhausted(w.segments[n - 1].retries, w)) {
          result = kWindowFailed;
          return KHV_OK;
        }
        VG_SEND(io.sendData(n));
        arm(w, io);
        result = kWindowArmed;
        return KHV_OK;
      }
      VG_SEND(io.sendData(n));
      w.windowStart = n;
      const std::uint32_t newEnd = std::min(w.count, n + w.windowSize - 1);
      std::uint32_t lastSent = n;
      if (w.windowEnd < newEnd && n < newEnd) {
        VG_SEND(sendRange(io, n, newEnd - 1));
        lastSent = newEnd - 1;
      }
      // The window's end is the last segment sent: an ACK up to it must be taken.
      w.windowEnd = std::max(w.windowEnd, lastSent);
      arm(w, io);
      result = kWindowArmed;
      return KHV_OK;
    }
    default:
      strangeType(io, "send_s3", e.type);
      return KHV_OK;
  }
}

int sendS10(WindowCore& w, WindowIo& io, const FlNotice& e, int& result) {
  result = kWindowNothing;
  switch (e.type) {
    case kNoticeTick:
      if (exhausted(w.retries, w)) {
        result = kWindowComplete;
        return KHV_OK;
      }
      VG_SEND(io.sendFinish());
      backOff(w, io);
      result = kWindowArmed;
      return KHV_OK;
    case kSegBeginAck:
      if (!io.finishOnBeginAck()) break;
      [[fallthrough]];
    case kSegAck:
      if (e.index != w.count) return KHV_OK;
      VG_SEND(io.sendFinish());
      arm(w, io);
      result = kWindowArmed;
      return KHV_OK;
    case kSegFinishAck:
      result = kWindowComplete;
      return KHV_OK;
    default:
      break;
  }
  strangeType(io, "send_s10", e.type);
  return KHV_OK;
}

int receiveS4(WindowCore& w, WindowIo& io, const FlNotice& e, int& result) {
  result = kWindowNothing;
  switch (e.type) {
    case kNoticeTick: {
      if (w.nextExpected > w.count) return KHV_OK;
      if (exhausted(w.segments[w.nextExpected - 1].retries, w)) {
        result = kWindowFailed;
        return KHV_OK;
      }
      VG_SEND(sendNack(w, io, w.nextExpected));
      backOff(w, io);
      result = kWindowArmed;
      return KHV_OK;
    }
    case kSegData: {
      const std::uint32_t n = e.index;
      if (!inWindow(w, n)) {
        strangeType(io, "recv_s4", e.type);
        return KHV_OK;
      }
      if (n < w.nextExpected) {
        VG_SEND(sendAck(w, io, w.nextExpected - 1));
        return KHV_OK;
      }
      if (!w.segments[n - 1].stored) {
        VG_SEND(io.store(n, e));
        w.segments[n - 1].stored = true;
      }
      if (n > w.nextExpected) {
        WindowSegment& expected = w.segments[w.nextExpected - 1];
        if (expected.retries != 0) return KHV_OK;
        expected.retries = 1;
        VG_SEND(sendNack(w, io, w.nextExpected));
        arm(w, io);
        result = kWindowArmed;
        return KHV_OK;
      }
      while (w.nextExpected <= w.count && w.segments[w.nextExpected - 1].stored) ++w.nextExpected;
      if (w.nextExpected > w.count) {
        VG_SEND(sendAck(w, io, w.count));
        arm(w, io);
        w.retries = 0;
        w.state = kS9;
        result = kWindowArmed;
        return KHV_OK;
      }
      bool later = false;
      for (std::uint32_t m = w.nextExpected + 1; m <= w.count && !later; ++m)
        later = w.segments[m - 1].stored;
      if (later) {
        VG_SEND(sendNack(w, io, w.nextExpected));
      } else {
        VG_SEND(sendAck(w, io, w.nextExpected - 1));
      }
      arm(w, io);
      result = kWindowArmed;
      return KHV_OK;
    }
    default:
      strangeType(io, "recv_s4", e.type);
      return KHV_OK;
  }
}

}  // namespace

int readSegmentFields(std::span<const unsigned char> segment, std::size_t indexBytes,
                      FlNotice& notice, std::size_t& bodyOffset) {
  const std::size_t fieldsLength = 16 + 2 * indexBytes;
  if (segment.size() < 2 + fieldsLength) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const unsigned char* at = segment.data();
  const std::uint16_t headerLength = getU16(at);
  if (headerLength < fieldsLength || segment.size() < 2u + headerLength)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  notice.format = getU16(at + 2);
  notice.type = getU16(at + 4);
  for (int i = 0; i < 3; ++i) notice.ids[i] = getU32(at + 6 + 4 * i);
  const unsigned char* counters = at + 18;
  if (indexBytes == 2) {
    notice.index = getU16(counters);
    notice.count = getU16(counters + 2);
  } else {
    notice.index = getU32(counters);
    notice.count = getU32(counters + 4);
  }
  bodyOffset = 2u + headerLength;
  return KHV_OK;
}

int windowSend(WindowCore& w, WindowIo& io, const FlNotice& event, int& result) {
  switch (w.state) {
    case kS0:
      return sendS0(w, io, event, result);
    case kS3:
      return sendS3(w, io, event, result);
    case kS10:
      return sendS10(w, io, event, result);
    default:
      strangeState(io, "send", w.state);
      result = kWindowNothing;
      return KHV_OK;
  }
}

int windowReceive(WindowCore& w, WindowIo& io, const FlNotice& e, int& result) {
  result = kWindowNothing;
  switch (w.state) {
    case kS2:
      if (e.type == kSegBegin) {
        VG_SEND(io.sendBeginAck());
        arm(w, io);
        if (w.count == 0) w.state = kS9;  // an empty file: nothing to wait for but FINISH
        result = kWindowArmed;
        return KHV_OK;
      }
      if (e.type == kNoticeTick) {
        if (exhausted(w.retries, w)) {
          result = kWindowFailed;
          return KHV_OK;
        }
        VG_SEND(io.sendBeginAck());
        backOff(w, io);
        result = kWindowArmed;
        return KHV_OK;
      }
      if (e.type == kSegData) {
        w.state = kS4;
        return receiveS4(w, io, e, result);
      }
      strangeType(io, "recv_s2", e.type);
      return KHV_OK;
    case kS4:
      return receiveS4(w, io, e, result);
    case kS9:
      if (e.type == kNoticeTick) {
        if (exhausted(w.retries, w)) {
          result = kWindowComplete;
          return KHV_OK;
        }
        VG_SEND(sendAck(w, io, w.count));
        backOff(w, io);
        result = kWindowArmed;
        return KHV_OK;
      }
      if (e.type == kSegData) {
        VG_SEND(sendAck(w, io, w.count));
        return KHV_OK;
      }
      if (e.type == kSegFinish) {
        VG_SEND(io.sendFinishAck());
        result = kWindowComplete;
        return KHV_OK;
      }
      strangeType(io, "recv_s9", e.type);
      return KHV_OK;
    default:
      strangeState(io, "receive", w.state);
      return KHV_OK;
  }
}

bool nextWindowEvent(std::unique_lock<std::mutex>& guard, std::condition_variable& changed,
                     std::deque<FlNotice>& notices, std::int64_t deadline, const std::uint32_t tickIds[3],
                     const std::function<bool()>& stopping, FlNotice& event) {
  constexpr std::int64_t kFarAway = 50000000;
  for (;;) {
    if (stopping()) return false;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 platform::clock().now().time_since_epoch())
                                 .count();
    const std::int64_t left = deadline * 1000 - now;
    if (left <= 0) {
      event = FlNotice{};
      event.type = kNoticeTick;
      std::memcpy(event.ids, tickIds, sizeof event.ids);
      return true;
    }
    if (!notices.empty()) {
      event = std::move(notices.front());
      notices.pop_front();
      return true;
    }
    // Without a window there is nothing to time: wait for the next notice alone.
    const DWORD wait = left > 1000 * (kFarAway / 2) ? kInfinite
                       : left > 3600000           ? 3600000u
                                                  : static_cast<DWORD>(left);
    platform::clock().waitFor(guard, changed, wait, [&] { return stopping() || !notices.empty(); });
  }
}

}  // namespace vg::mgmt::router

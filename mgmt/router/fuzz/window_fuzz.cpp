// Fuzz target: the two window machines fed random events (any type, any index, ticks at random
// times); the window's numbers must stay inside its segment table.
#include <cstdint>
#include <cstddef>

#include "mgmt/router/sliding_window.h"
#include "mgmt/sdk/err_trace.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

namespace {

// Drives windowSend or windowReceive with events decoded from the input, while this stub stands in
// for the network, the segment store and the clock. It transmits and keeps nothing; its job is to
// trap as soon as a machine asks for a segment outside 1 to count. The target sets up the window
// from three bytes, points the stub at it before the first event, then feeds byte pairs until a
// machine fails or finishes.
struct CountingIo final : WindowIo {
  WindowCore* window = nullptr;
  std::int64_t time = 1000;
  int check(std::uint32_t index) {
    if (index < 1 || index > window->count) __builtin_trap();
    return 0;
  }
  int sendBegin() override { return 0; }
  int sendBeginAck() override { return 0; }
  int sendData(std::uint32_t index) override { return check(index); }
  // Unlike the other indexed calls, an acknowledgement may carry index 0; anything above count
  // goes to check(), which traps.
  int sendAck(std::uint32_t index) override { return index > window->count ? check(index) : 0; }
  int sendNack(std::uint32_t index) override { return check(index); }
  int sendFinish() override { return 0; }
  int sendFinishAck() override { return 0; }
  int store(std::uint32_t index, const FlNotice&) override { return check(index); }
  const char* name() const override { return "Fragmentation"; }
  std::int64_t now() const override { return time; }
};

constexpr std::uint16_t kTypes[] = {kNoticeStart, kNoticeTick, kSegBegin,  kSegBeginAck, kSegData,
                                    kSegAck,      kSegNack,    kSegFinish, kSegFinishAck, 999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  WindowCore window;
  const bool sending = data[0] & 1;
  window.state = sending ? kS0 : kS2;
  // Gives 1 to 16 segments, so the table is never empty. The window size below runs from 1 to 5
  // and may exceed the count.
  window.count = data[1] % 16 + 1;
  window.windowSize = data[2] % 5 + 1;
  window.ackFlag = (data[0] & 2) == 0;
  window.maxRetries = 3;
  window.segments.resize(window.count);
  // A sender starts with its whole message at hand, a receiver with no segment marked stored.
  if (sending)
    for (auto& segment : window.segments) segment.stored = true;
  CountingIo io;
  io.window = &window;
  // Each event takes two bytes, and a last unpaired byte is ignored.
  for (std::size_t i = 3; i + 1 < size; i += 2) {
    FlNotice event;
    event.type = kTypes[data[i] % 10];
    // Indexes run from 0 to 19, so they fall on both sides of the valid range even with 16
    // segments.
    event.index = data[i + 1] % 20;
    // The type byte's high half also moves the clock, before the event is handled: 0xF3 (243)
    // picks entry 3, kSegBeginAck, and adds 15.
    io.time += data[i] >> 4;
    int result = 0;
    const int code = sending ? windowSend(window, io, event, result) : windowReceive(window, io, event, result);
    clearErrStack();
    if (code != 0 || result == kWindowComplete || result == kWindowFailed) break;
    if (result < kWindowNothing || result > kWindowFailed) __builtin_trap();
  }
  return 0;
}

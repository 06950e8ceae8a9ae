// Fuzz target: arbitrary reply bodies given to the readers of the management server's answers to
// the router's host requests: 202 (result, interval, boundaries) and the one-result answers 204
// and 311, whose readers the work-hour rule then sees. The first byte picks the reader.
#include <cstdint>

#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_registration.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  OwnedMsgbuf reply(readBufferOf(data + 1, size - 1));
  if (!reply) return 0;
  if (data[0] % 2 == 0) {
    HostRegisterAnswer answer;
    if (readHostRegisterReply(reply.get(), answer) == 0 && answer.result == 0) {
      // Any boundaries a server sends give a state at any time of day.
      for (std::uint32_t second : {0u, 3599u, 43200u, 86399u}) {
        const std::int32_t state = workHourState(answer.workHours, second);
        if (state != 0 && state != 1) __builtin_trap();
      }
    }
  } else {
    std::int32_t result = 0;
    (void)KHV_getBufInt4(&result, reply.get());
  }
  if (reply.get()->cursor > reply.get()->end) __builtin_trap();
  clearErrStack();
  return 0;
}

// Fuzz target: arbitrary segments handed to a router's reassembly as from another router: the
// segment reader, BEGIN bodies, windows made from peer numbers and DATA stored in them.
#include <cstdint>
#include <cstring>
#include <memory>

#include "mgmt/router/fragmentation.h"
#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/sdk/err_trace.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::FuzzRouter router;  // one router for every input, stopped at exit
  FlNotice notice;
  std::size_t body = 0;
  if (readSegmentHeader({data, size}, notice, body) == 0 && body > size) __builtin_trap();
  RoutedMessage message;
  message.destination = "10.0.0.1:4343";
  message.securityLevel = size ? data[0] % 6 : 0;
  message.length = static_cast<std::int32_t>(size);
  message.bytes = std::make_unique<std::uint8_t[]>(size + 1);
  if (size) std::memcpy(message.bytes.get(), data, size);
  (void)router.context.fragmentation().BQX_assemble(message);
  clearErrStack();
  return 0;
}

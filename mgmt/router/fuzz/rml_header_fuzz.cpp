// Fuzz target: hop headers as they arrive from another router, read and rewritten for relay.
#include <cstdint>
#include <mutex>
#include <vector>

#include "mgmt/router/rml_header.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/router/tests/test_doubles.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FakeResolver resolver;  // knows no names: the fuzzer never reaches the network
  static std::mutex lock;
  static RmlHeaders headers(resolver, lock);
  static const int named = headers.BQX_refreshRscHostID(std::string("relay>hostR"));
  (void)named;
  const std::vector<unsigned char> bytes(data, data + size);
  RmlHeader header;
  std::size_t body = 0;
  if (headers.readRMLHeader(bytes, "hostR", header, body) == 0 && body > size) __builtin_trap();
  if (headers.readRMLHeader(bytes, "hostR", header, body) == 0) (void)isIntactRmlHeader(bytes, header);
  std::vector<unsigned char> relayed = bytes;
  if (headers.rewriteRMLHeader(relayed) == 0) {
    RmlHeader next;
    if (headers.readRMLHeader(relayed, "hostR", next, body) != 0 || next.previousHop != "hostR" ||
        next.ttl >= header.ttl || body > relayed.size())
      __builtin_trap();
  }
  clearErrStack();
  return 0;
}

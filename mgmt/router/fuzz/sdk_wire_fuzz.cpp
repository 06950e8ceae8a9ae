// Fuzz target: the SDK channel's connect messages and the service-layer header read from
// arbitrary bytes; whatever parses is written again and must read back the same.
#include <cstdint>
#include <span>

#include "mgmt/router/sdk_wire.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  if (const auto request = parseConnectRequest(bytes)) {
    const auto again = parseConnectRequest(connectRequestFrame(*request));
    if (!again || again->form != request->form || again->secondId != request->secondId)
      __builtin_trap();
  }
  if (const auto reply = parseConnectReply(bytes)) {
    const auto again = parseConnectReply(connectReplyFrame(*reply));
    if (!again || again->accepted != reply->accepted || again->token != reply->token)
      __builtin_trap();
  }
  OwnedMsgbuf reader(readBufferOf(data, size));
  SlHeader header;
  if (reader && readSlHeader(reader.get(), header) == 0) {
    SlRequestId id;
    (void)readSlRequestId(reader.get(), id);
    OwnedToken destination = parseTokenText(header.destination);
    (void)destination;
  }
  clearErrStack();
  return 0;
}

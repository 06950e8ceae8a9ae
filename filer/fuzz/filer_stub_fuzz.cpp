// Fuzz target: stub data read by every decoder of the filer interfaces. The first byte picks the
// decoder, the rest is the stub.
#include <cstddef>
#include <cstdint>
#include <span>

#include "filer/filer_interfaces.h"

using namespace vg::filer::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const vg::BYTE> stub(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      (void)decodeScanRequest(stub);
      break;
    case 1:
      (void)decodeShutdownReason(stub);
      break;
    case 2:
      (void)decodeResult(stub);
      break;
    case 3: {
      ClientInfoBuffers three{std::u16string(416, u'\0'), std::u16string(92, u'\0'),
                              std::u16string(512, u'\0')};
      (void)decodeClientInfoReply(stub, three);
      break;
    }
    case 4: {
      ClientInfoBuffers five(5, std::u16string(512, u'\0'));
      (void)decodeClientInfoReply(stub, five);
      break;
    }
    case 5:
      (void)decodeShimStatusReply(stub, 64);
      break;
    case 6:
      (void)decodeGetClientInfo(stub, 3, false);
      break;
    case 7:
      (void)decodeGetClientInfo(stub, 5, true);
      break;
    default: {
      // A shim's status reply and the walk of its strings.
      auto reply = decodeShimStatusReply(stub, 256);
      if (reply) (void)shimStatusStrings(reply->data);
      break;
    }
  }
  return 0;
}

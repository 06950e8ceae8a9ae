// Fuzz target: every message-buffer get over received bytes. The first byte gives the number of
// operation bytes that follow; the rest is the received message.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"

using namespace vg::mgmt;

namespace {

// Turns each operation byte into one get, copy or skip call on a message descriptor, so the input
// picks both the calls and their order. The entry point splits the input into operations and
// payload, attaches a descriptor to a heap copy of the payload and runs the operations on it in
// turn. Results are not checked beyond what freeing and buffer sizing need, so later calls also
// run after a failed one.
void runGet(std::uint8_t op, KHV_MsgbufDesc* desc) {
  // The high four bits give a count of 0 to 15. For 0x53 (83) the count is 5 and 83 % 14 is 13, so
  // five bytes are skipped.
  const std::uint32_t n = op >> 4;
  switch (op % 14) {
    case 0: {
      std::int32_t v;
      KHV_getBufInt4(&v, desc);
      break;
    }
    case 1: {
      std::uint16_t v;
      KHV_getBufUint2(&v, desc);
      break;
    }
    case 2: {
      std::int8_t v;
      KHV_getBufChar1(&v, desc);
      break;
    }
    case 3: {
      char* text = nullptr;
      if (KHV_getBufString(&text, desc) == 0) nv_mp_free(text);
      break;
    }
    case 4: {
      char* text = nullptr;
      if (KHV_getBufStringN(&text, n, desc) == 0) nv_mp_free(text);
      break;
    }
    case 5: {
      void* bytes = nullptr;
      if (KHV_getBufStringL(&bytes, n, desc) == 0) nv_mp_free(bytes);
      break;
    }
    case 6: {
      char16_t* text = nullptr;
      if (KHV_getBufUnicodeString(&text, desc) == 0) nv_mp_free(text);
      break;
    }
    case 7: {
      char16_t* text = nullptr;
      if (KHV_getBufUnicodeStringN(&text, n, desc) == 0) nv_mp_free(text);
      break;
    }
    case 8: {
      const int length = KHV_getStringLen(desc);
      if (length >= 0) {
        // The copy call takes no buffer size, so the length asked for first must size the buffer,
        // plus one for the terminator.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        KHV_copyBufString(buffer.data(), desc);
      }
      break;
    }
    case 9: {
      const int units = KHV_getUnicodeStringLen(desc);
      if (units >= 0) {
        std::vector<char16_t> buffer(static_cast<std::size_t>(units) + 1);
        KHV_copyBufUnicodeString(buffer.data(), desc);
      }
      break;
    }
    case 10: {
      // Sixteen elements hold the largest count, 15, with one to spare.
      char buffer[16];
      KHV_copyBufStringN(buffer, n, desc);
      break;
    }
    case 11: {
      char16_t buffer[16];
      KHV_copyBufUnicodeStringN(buffer, n, desc);
      break;
    }
    case 12: {
      unsigned char buffer[16];
      KHV_copyBufStringL(buffer, n, desc);
      break;
    }
    default:
      KHV_skipBuf(n, desc);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // With 10 input bytes and a first byte of 3, three operations and a six-byte payload remain.
  const std::size_t opCount = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* ops = data + 1;
  const std::size_t payloadSize = size - 1 - opCount;
  if (payloadSize == 0) return 0;
  void* payload = nv_mp_malloc(payloadSize);
  std::memcpy(payload, ops + opCount, payloadSize);
  KHV_MsgbufDesc* desc = nullptr;
  if (KHV_attachMsgbufDesc(&desc, payload, static_cast<std::uint32_t>(payloadSize)) != 0) {
    // The payload is freed here only when attaching fails; afterwards it is left to the
    // descriptor.
    nv_mp_free(payload);
    return 0;
  }
  for (std::size_t i = 0; i < opCount; ++i) runGet(ops[i], desc);
  KHV_freeMsgbuf(desc);
  clearErrStack();
  return 0;
}

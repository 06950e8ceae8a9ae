// Reading and writing the service-layer header and request id.
#include "mgmt/router/sl_message.h"

#include <cstring>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// The default arguments are evaluated at the call site, so the trace gets the line of the step
// that called passUp and not this one. The code itself is handed back unchanged.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

}  // namespace

// Every step runs only while `result` is still KHV_OK, so the first failure stops the reading and
// its code is returned. Fields read before it stay set in `header`.
int readSlHeader(KHV_MsgbufDesc* message, SlHeader& header) {
  int result = KHV_getBufUint2(&header.headerLength, message);
  if (result == KHV_OK) result = KHV_getBufUint2(&header.format, message);
  if (result == KHV_OK) result = readText(message, header.destination);
  if (result == KHV_OK) result = readText(message, header.source);
  if (result == KHV_OK) result = KHV_getBufUint2(&header.priority, message);
  if (result == KHV_OK) result = KHV_getBufUint2(&header.security, message);
  if (result == KHV_OK) result = KHV_getBufUint2(&header.kind, message);
  if (result != KHV_OK) return passUp(result);
  // The 12 covers what the counted part holds besides the characters of the two texts; five 16-bit
  // fields take 10 of it. Type and second word are not counted. With texts of 5 and 7 characters
  // `counted` is 24, so a stated length of 30 skips 6 bytes to reach the type. A stated length
  // below `counted` skips nothing.
  const std::size_t counted = header.destination.size() + header.source.size() + 12;
  if (header.headerLength > counted) {
    result = KHV_skipBuf(static_cast<std::uint32_t>(header.headerLength - counted), message);
    if (result != KHV_OK) return passUp(result);
  }
  result = KHV_getBufUint2(&header.type, message);
  if (result == KHV_OK) result = KHV_getBufUint2(&header.secondWord, message);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

int readSlRequestId(KHV_MsgbufDesc* message, SlRequestId& id) {
  int result = KHV_getBufUint2(&id.format, message);
  if (result == KHV_OK) result = KHV_getBufInt4(&id.deadline, message);
  if (result == KHV_OK) result = KHV_getBufInt4(&id.thread, message);
  if (result == KHV_OK) result = KHV_getBufUint4(&id.time, message);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

// Puts the fields in the order readSlHeader takes them, with format fixed at 1. After a failed put
// the buffer keeps what was written before it.
int writeSlHeader(KHV_MsgbufDesc* message, const std::string& destination,
                  const std::string& source, std::uint16_t priority, std::uint16_t security,
                  std::uint16_t kind, std::uint16_t type, std::uint16_t secondWord) {
  const std::size_t length = destination.size() + source.size() + 12;
  // Checked before the first put, so a refused header leaves the buffer untouched. Without it the
  // cast below would wrap: a length of 65536 would be sent as 0.
  if (length > 0xFFFF) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  int result = KHV_putBufUint2(static_cast<std::uint16_t>(length), message);
  if (result == KHV_OK) result = KHV_putBufUint2(1, message);
  if (result == KHV_OK) result = KHV_putBufString(destination.c_str(), message);
  if (result == KHV_OK) result = KHV_putBufString(source.c_str(), message);
  if (result == KHV_OK) result = KHV_putBufUint2(priority, message);
  if (result == KHV_OK) result = KHV_putBufUint2(security, message);
  if (result == KHV_OK) result = KHV_putBufUint2(kind, message);
  if (result == KHV_OK) result = KHV_putBufUint2(type, message);
  if (result == KHV_OK) result = KHV_putBufUint2(secondWord, message);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

// 2 + 4 + 4 + 4 bytes, the 14 of kSlRequestIdSize; readSlRequestId depends on this order.
int writeSlRequestId(KHV_MsgbufDesc* message, const SlRequestId& id) {
  int result = KHV_putBufUint2(id.format, message);
  if (result == KHV_OK) result = KHV_putBufInt4(id.deadline, message);
  if (result == KHV_OK) result = KHV_putBufInt4(id.thread, message);
  if (result == KHV_OK) result = KHV_putBufUint4(id.time, message);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

void MsgbufFree::operator()(KHV_MsgbufDesc* buffer) const {
  if (buffer) KHV_freeMsgbuf(buffer);
}

void TokenFree::operator()(BQX_Token* token) const {
  if (token) BQX_freeToken(token);
}

// `result`, when given, is set on success as well as on failure. The returned owner frees the
// token.
OwnedToken parseTokenText(const std::string& text, int* result) {
  BQX_Token* token = nullptr;
  const int parsed = BQX_Str2Token(text.c_str(), &token);
  if (result) *result = parsed;
  return OwnedToken(parsed == KHV_OK ? token : nullptr);
}

OwnedMsgbuf newWriteBuffer() {
  KHV_MsgbufDesc* buffer = nullptr;
  return OwnedMsgbuf(KHV_allocMsgbuf(&buffer, 0) == KHV_OK ? buffer : nullptr);
}

// Returns a copy, empty for a null buffer or one whose check word does not match. In write mode
// the content stops at the cursor, so `end` would be the wrong limit there.
std::vector<unsigned char> bufferBytes(KHV_MsgbufDesc* buffer) {
  if (!buffer || buffer->check != kMsgbufCheckWord) return {};
  unsigned char* end = buffer->mode == kMsgbufModeWrite ? buffer->cursor : buffer->end;
  return std::vector<unsigned char>(buffer->start, end);
}

KHV_MsgbufDesc* readBufferOf(const void* bytes, std::size_t size) {
  KHV_MsgbufDesc* buffer = nullptr;
  // A size beyond 32 bits is refused because the cast would shorten it and the copy would then
  // overrun the allocation. An empty input asks for 1 byte, as 0 is the size newWriteBuffer
  // passes; `end` is still set to `start`, so nothing can be read from it.
  if (size > 0xFFFFFFFFu ||
      KHV_allocMsgbuf(&buffer, static_cast<std::uint32_t>(size == 0 ? 1 : size)) != KHV_OK)
    return nullptr;
  if (size) std::memcpy(buffer->start, bytes, size);
  buffer->end = buffer->start + size;
  buffer->cursor = buffer->start;
  buffer->mode = kMsgbufModeRead;
  return buffer;
}

// The buffer call hands over an allocated string, which is copied and then released with
// nv_mp_free. On failure `text` keeps its old value and nothing is traced here; readSlHeader does
// that through passUp.
int readText(KHV_MsgbufDesc* buffer, std::string& text) {
  char* value = nullptr;
  if (const int result = KHV_getBufString(&value, buffer); result != KHV_OK) return result;
  text = value;
  nv_mp_free(value);
  return KHV_OK;
}

}  // namespace vg::mgmt::router

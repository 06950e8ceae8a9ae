// The frame every request group shares: buffer checks, in-place unpacking with the local key,
// the reply built in a scratch record, result and trace lines.
#pragma once

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::rpc {

// Largest request or reply a dispatcher takes (larger ones: 0x20120406).
inline constexpr DWORD kMaxRequestBytes = 8 * 1024 * 1024;

// Unpacks a packed request in place with the local key: *size becomes the plain size. 0, 87
// when there is no valid local key (no request is taken as plain text then) or the plain size
// exceeds the packed size, 8 when out of memory, or the cipher's error.
DWORD GdRpcSrvCryptProcess(BYTE* pBuf, DWORD* pdwSize);

// What a group's operation sees of one request. The reply starts as a copy of the plain
// request, zero-filled up to the reply size the client asked for; an operation writes its
// results over it. Records longer than the client's reply may be written whole: only the
// first dwSizeOut bytes go back.
class RequestFrame {
 public:
  RequestFrame(DWORD code, std::span<const BYTE> plainRequest, DWORD replySize);

  DWORD code() const { return m_code; }
  // The plain request as the client sent it.
  std::span<const BYTE> request() const { return m_request; }
  DWORD replySize() const { return m_replySize; }
  // The reply record, at least `size` bytes (grown with zeros as needed).
  BYTE* reply(std::size_t size);
  // Reads a value of the request copy at an offset; bytes beyond the request read as zero.
  template <typename T>
  T read(std::size_t offset) const {
    T value{};
    if (offset < m_scratch.size())
      std::memcpy(&value, m_scratch.data() + offset,
                  std::min(sizeof(T), m_scratch.size() - offset));
    return value;
  }
  // Writes a value into the reply record at an offset (the record grows as needed).
  template <typename T>
  void put(std::size_t offset, const T& value) {
    std::memcpy(reply(offset + sizeof(T)) + offset, &value, sizeof(T));
  }
  // Wide text of the request copy at an offset: up to its terminator, at most maxChars units.
  std::u16string wideText(std::size_t offset, std::size_t maxChars) const;
  // Writes wide text into a field of fieldChars units: cut to fieldChars - 1, terminated, the
  // rest of the field zero.
  void putWideText(std::size_t offset, std::u16string_view text, std::size_t fieldChars);
  // Copies the first replySize bytes of the record to the client's buffer.
  void copyOut(BYTE* pBufOut) const;

 private:
  DWORD m_code;
  std::span<const BYTE> m_request;
  DWORD m_replySize;
  std::vector<BYTE> m_scratch;
};

// A group's operations: the request's status (1764 for a code it does not know).
using GroupHandler = DWORD (*)(RequestFrame& frame);

// Runs the frame around a group's operations. `dispatcherName` starts the bad-buffer traces.
DWORD runRequestFrame(std::string_view dispatcherName, GroupHandler handler, DWORD code,
                      BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut);

}  // namespace vg::rpc

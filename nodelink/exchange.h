// One request/reply exchange with an information server, as every request export makes it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::nodelink {

// How a reply counts as complete.
enum class ReplyCheck {
  // The reply must be a whole package: at least the header, CMD_CHECK_ID, and every byte its
  // TotalSize names (fewer payload bytes than asked for are fine). Otherwise kWsaConnReset.
  WholePackage,
  // Anything read counts, even nothing (the listen probe: a port that accepts is listening).
  Lenient,
};

struct ExchangeResult {
  DWORD error = 0;          // transport error; 0 when the exchange completed
  std::vector<char> reply;  // header + expected reply blocks, zero where nothing arrived
  const structCommandHeader& header() const {
    return *reinterpret_cast<const structCommandHeader*>(reply.data());
  }
};

// Connects to host:port, sends a package of `command` with the payload blocks, reads a reply of
// up to kHeaderSize + replyBytes, closes. A code outside the library's list does nothing (0).
ExchangeResult exchange(const char* host, int port, DWORD timeoutMs, DWORD command,
                        std::initializer_list<std::span<const std::byte>> payload,
                        std::size_t replyBytes, ReplyCheck check = ReplyCheck::WholePackage);

template <typename T>
std::span<const std::byte> blockOf(const T& record) {
  return std::as_bytes(std::span<const T>(&record, 1));
}

}  // namespace vg::nodelink

// Reading the requests the fake information server relays to its scan servers: the target
// server records at the head of the payload, the blocks after them, and the results a scan
// server answers when it cannot serve one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/error.h"

namespace vg::console::testing {

// One target server record (name and type) at the head of a relayed request.
inline constexpr std::size_t kTargetRecord = sizeof(nodelink::structServerName);
// A payload too short for its command.
inline constexpr DWORD kShortRequest = err::kProductBadRequestFormat;
// The named server is not known to the fake.
inline constexpr DWORD kUnreachable = err::kRpcServerUnavailable;

// The value at `offset`; false when the payload ends before it.
template <typename T>
bool readAt(const std::vector<std::byte>& payload, std::size_t offset, T& value) {
  if (payload.size() < offset + sizeof(T)) return false;
  std::memcpy(&value, payload.data() + offset, sizeof(T));
  return true;
}

// The name of target record `index`, cut where the payload ends.
inline std::string targetName(const std::vector<std::byte>& payload, std::size_t index = 0) {
  constexpr std::size_t kNameBytes = sizeof(nodelink::structServerName::szServerName);
  char name[kNameBytes + 1] = {};
  const std::size_t at = index * kTargetRecord;
  if (at < payload.size())
    std::memcpy(name, payload.data() + at, std::min(kNameBytes, payload.size() - at));
  return name;
}

// Appends one entry of a failed-server reply: the server's name (51 bytes at most) and its result.
inline void appendFailedServer(std::vector<std::byte>& reply, const std::string& name, DWORD result) {
  std::byte entry[kTargetRecord] = {};
  std::memcpy(entry, name.data(), std::min<std::size_t>(name.size(), 51));
  std::memcpy(entry + 52, &result, sizeof(result));
  reply.insert(reply.end(), std::begin(entry), std::end(entry));
}

}  // namespace vg::console::testing

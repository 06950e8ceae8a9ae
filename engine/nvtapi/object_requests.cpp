// Object requests on the driver's object channel.
#include "engine/nvtapi/object_requests.h"

#include <cstring>

#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/comm/comm_protocol.h"
#include "platform/core/error.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using filterdriver::PointerKind;
namespace ob = object_block;

constexpr DWORD kErrorInsufficientBuffer = 122;

// Starts zeroed, so words that a request does not set go out as 0. Offsets are in bytes and
// unchecked: offset + 4 must stay within kObjectBlockSize. Copying with memcpy avoids any demand
// on alignment.
struct ObjectBlock {
  BYTE bytes[kObjectBlockSize] = {};
  void set(DWORD offset, DWORD value) { std::memcpy(bytes + offset, &value, 4); }
  DWORD get(DWORD offset) const {
    DWORD value = 0;
    std::memcpy(&value, bytes + offset, 4);
    return value;
  }
};

// One request with the caller's result word and the parameter area: 1 when the driver answered
// success (the result word then holds its answer), else 0 with the last error.
BOOL sendObject(ObjectBlock& block, DWORD* result, const DWORD (&parameters)[3],
                std::span<const RequestArea> extra = {}) {
  // The shared pointer is held until the request returns, so the device object outlives a
  // shut-down that drops the library's own reference meanwhile.
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return 0;
  }
  DWORD area[4] = {parameters[0], parameters[1], parameters[2], 0};
  RequestArea areas[4] = {{ob::kResult, result, sizeof(DWORD), PointerKind::BufferInOut},
                          {ob::kParameters, area, sizeof(area), PointerKind::BufferIn}};
  // Two of the four slots are taken, so `extra` may bring at most two areas; the count is not
  // checked.
  std::size_t count = 2;
  for (const auto& more : extra) areas[count++] = more;
  DWORD returned = 0;
  if (!SendDriverRequest(device.get(), kObjectChannel, block.bytes, sizeof(block.bytes), &returned,
                         {areas, count}))
    return 0;
  // A request can fail twice over: in the sending, where SendDriverRequest has already set the
  // last error, or in the driver's own status, which is converted here.
  const DWORD status = block.get(ob::kStatus);
  if (status != kStatusSuccess) {
    setLastError(NtStatusToWin32Error(status));
    return 0;
  }
  setLastError(0);
  return 1;
}

// 0 is either a failure or a real answer of zero. The last error tells them apart, as sendObject
// clears it on success.
DWORD query(DWORD code, DWORD id, const DWORD (&parameters)[3], std::span<const RequestArea> extra = {}) {
  ObjectBlock block;
  block.set(ob::kCode, code);
  block.set(ob::kId, id);
  DWORD result = 0;
  return sendObject(block, &result, parameters, extra) ? result : 0;
}

// The path's length in characters, or -1 when it cannot be sent (last error 87).
long pathLength(const char16_t* path) {
  const std::size_t length = path ? std::char_traits<char16_t>::length(path) : 0;
  if (length == 0 || length > kObjectMaxPathChars) {
    setLastError(err::kInvalidParameter);
    return -1;
  }
  return static_cast<long>(length);
}

DWORD pathRequest(DWORD code, const char16_t* path, DWORD selector, DWORD first, DWORD second) {
  const long length = pathLength(path);
  if (length < 0) return 0;
  ObjectBlock block;
  block.set(ob::kCode, code);
  block.set(ob::kId, selector);
  // The size is in bytes with the terminator: a path of 3 characters is sent as (3 + 1) * 2 = 8.
  // The area below must name the same size.
  block.set(ob::kPathLength, static_cast<DWORD>((length + 1) * 2));
  block.set(ob::kFirst, first);
  block.set(ob::kSecond, second);
  const RequestArea text[] = {{ob::kPath, const_cast<char16_t*>(path),
                               static_cast<DWORD>((length + 1) * 2), PointerKind::BufferIn}};
  DWORD result = 0;
  const DWORD none[3] = {};
  return sendObject(block, &result, none, text) ? result : 0;
}

}  // namespace

DWORD NVTAPI_ObjectQuery(DWORD id, DWORD first, DWORD second, DWORD third) {
  return query(kObjectQuery, id, {first, second, third});
}

// Makes two requests: the first fetches the disk table, the second sends it along with the query.
// If the first fails, the query is not sent and the last error is that of the table request.
DWORD NVTAPI_ObjectQueryWithDiskTable(DWORD id, DWORD first, DWORD second, DWORD third) {
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return 0;
  }
  // The table as the driver has it now, not as it was at start-up.
  DiskTableBlock table{};
  table.size = kDiskBlockSize;
  table.code = kRequestDiskTable;
  DWORD returned = 0;
  if (!SendDriverRequest(device.get(), kDiskChannel, &table, kDiskBlockSize, &returned)) return 0;
  if (table.status != kStatusSuccess) {
    setLastError(NtStatusToWin32Error(table.status));
    return 0;
  }
  // The area points at the local table, which works because the request is synchronous.
  const RequestArea area[] = {{ob::kDiskTable, &table, sizeof(table), PointerKind::BufferIn}};
  return query(kObjectQueryWithDiskTable, id, {first, second, third}, area);
}

DWORD NVTAPI_ObjectQuerySecond(DWORD id, DWORD first, DWORD second, DWORD third) {
  return query(kObjectQuerySecond, id, {first, second, third});
}

BOOL NVTAPI_PathQuery(const char16_t* path, DWORD selector, DWORD first, DWORD second) {
  // The selector must have exactly one bit set: 4 & 3 is 0 and passes, 6 & 5 is 4 and is refused.
  if (selector == 0 || (selector & (selector - 1)) != 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  return pathRequest(kObjectPathQuery, path, selector, first, second) != 0 ? 1 : 0;
}

// False also covers a path that could not be sent and a failed request; the last error is 0 only
// when the driver itself answered zero.
bool NVTAPI_PathTest(const char16_t* path) {
  return pathRequest(kObjectPathTest, path, 0, 0, 0) != 0;
}

// `third` may be zero. The return value is the success of the request, and the driver's result
// word is dropped, unlike in the queries.
BOOL NVTAPI_ObjectSet(DWORD id, DWORD first, DWORD second, DWORD third) {
  if (id == 0 || first == 0 || second == 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  ObjectBlock block;
  block.set(ob::kCode, kObjectSet);
  block.set(ob::kId, id);
  DWORD result = 0;
  return sendObject(block, &result, {first, second, third});
}

BOOL NVTAPI_ObjectRead(DWORD id, void* buffer, DWORD size, DWORD* needed) {
  // Buffer and size must be given together or left out together; null with 0 asks only for the
  // size needed.
  if (id == 0 || !needed || (buffer == nullptr) != (size == 0)) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  ObjectBlock block;
  block.set(ob::kCode, kObjectRead);
  block.set(ob::kId, id);
  // This request uses the path words of the block for the output buffer and its size.
  block.set(ob::kPathLength, size);
  const RequestArea area[] = {{ob::kPath, buffer, size, PointerKind::BufferOut}};
  DWORD result = 0;
  const DWORD none[3] = {};
  // Without a buffer the span is empty and no output area is sent. On failure `needed` stays
  // untouched.
  if (!sendObject(block, &result, none, {area, buffer ? 1u : 0u})) return 0;
  *needed = result;
  // A size query ends here even though the driver answered: 0 with error 122 and `needed` filled
  // in. Likewise a 16-byte buffer for a result of 40 sets `needed` to 40 and returns 0, so the
  // caller can retry with 40 bytes.
  if (!buffer || result > size) {
    setLastError(kErrorInsufficientBuffer);
    return 0;
  }
  setLastError(0);
  return 1;
}

}  // namespace vg::engine::nvtapi

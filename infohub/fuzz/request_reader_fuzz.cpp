// Fuzz target: the console request reader over any bytes, arriving in reads of any size, with
// the readiness wait running out at any point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infohub/request_object.h"
#include "infohub/request_reader.h"
#include "nodelink/fuzz/memory_source.h"
#include "nodelink/records.h"
#include "platform/core/error.h"

namespace {

using vg::nodelink::fuzzing::MemorySource;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t piece = 1 + data[0];
  const std::size_t silentAt = data[1] == 0 ? size : std::size_t{data[1]} * data[2];
  data += 3;
  size -= 3;
  MemorySource source(data, size, piece, silentAt);
  std::vector<vg::BYTE> request;
  const long count = vg::infohub::ReceiveRequest(source, request, 1000);
  check(count >= -1);
  check(source.consumed() <= size);
  if (count > 0) {
    check(request.size() == static_cast<std::size_t>(count));
    check(std::equal(request.begin(), request.end(), data));
    check(request.size() <= vg::infohub::kMaxPackageSize);
  }
  // Nothing past a refused header is taken from the connection.
  if (count < 0 && source.consumed() >= vg::nodelink::kHeaderSize) {
    vg::nodelink::structCommandHeader header{};
    std::memcpy(&header, data, sizeof(header));
    const bool refused = header.CheckID != vg::nodelink::CMD_CHECK_ID ||
                         header.TotalSize > vg::infohub::kMaxPackageSize;
    check(!refused || source.consumed() == vg::nodelink::kHeaderSize);
  }
  return 0;
}

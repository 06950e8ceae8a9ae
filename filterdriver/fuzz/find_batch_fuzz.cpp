// Fuzz target: any bytes and count as a driver's find batch. A batch is either refused whole or
// hands out exactly its count of records, each name terminated within the record, and encodes
// back to no more bytes than it came in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "filterdriver/find_batch.h"

using namespace vg::filterdriver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t count = data[0] | (std::uint64_t{data[1]} << 8);
  const auto bytes = std::as_bytes(std::span(data + 2, size - 2));
  auto batch = FindBatch::decode(bytes, count);
  if (!batch) return 0;
  std::vector<std::byte> again;
  IotFindRecord record;
  std::uint64_t taken = 0;
  while (batch->take(record)) {
    if (record.fileName[kFindNameChars - 1] != 0) std::abort();
    ++taken;
    // A name holding a zero unit comes back shorter: only clean names re-encode byte for byte.
    appendFindEntry(again, record, kFindBatchMaxBytes);
  }
  if (taken != count) std::abort();
  if (again.size() > bytes.size()) std::abort();
  return 0;
}

// Reading the re-pairing pass's domain and server lists of any bytes with any record count.
//   input: u64 count, then the reply's bytes
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "console/tree/repairing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console;
  if (size < 8) return 0;
  std::uint64_t count = 0;
  std::memcpy(&count, data, 8);
  const std::span<const std::byte> reply(reinterpret_cast<const std::byte*>(data + 8), size - 8);
  const auto records = nameRecordsOf(reply, count);
  if (records.size() > count || records.size() > kMaxReplyNameRecords ||
      records.size() * sizeof(vg::nodelink::structServerName) > reply.size())
    __builtin_trap();
  for (const auto& record : records)
    if (record.szServerName[sizeof(record.szServerName) - 1] != '\0') __builtin_trap();
  return 0;
}

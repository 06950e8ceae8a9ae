// Batches of folder entries for request 0x15A: the driver answers a find-next request with as many
// entries as fit the caller's buffer (at most kFindBatchMaxBytes), and the client hands them out
// one find record at a time.
//
// Request block: slot 2 the search handle, slot 3 the buffer's size in bytes, slot 6 the buffer.
// Reply block: slot 0 the result (0 when at least one entry came, else the driver's end code),
// slot 1 the entry count, slot 3 the bytes used, slot 4 the end code when the listing ended after
// these entries (0 while more may follow).
// Request 0x159 may carry a batch buffer too (slot 8, its size in slot 3): the reply then has the
// first record in slot 6 and the entries after it in slot 8, counted in slots 1, 3 and 4 as above
// (a count of 0 when none followed or the buffer was too small).
//
// An entry (little-endian): attributes (4), name length in UTF-16 units (2), 0 (2), creation,
// last access and last write times (8 each), size (8), then the name without its terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filterdriver/iot_protocol.h"
#include "platform/core/expected.h"

namespace vg::filterdriver {

inline constexpr std::size_t kFindBatchMaxBytes = 64 * 1024;
inline constexpr std::size_t kFindEntryHeaderSize = 40;
// The largest entry: a name of kFindNameChars - 1 units (the record keeps its terminator).
inline constexpr std::size_t kFindEntryMaxSize = kFindEntryHeaderSize + (kFindNameChars - 1) * 2;
// A buffer smaller than this could not take every entry: the driver refuses it.
inline constexpr std::size_t kFindBatchMinBytes = kFindEntryMaxSize;

// Appends the record as an entry when it fits within `limit` bytes in all; false when it does not.
bool appendFindEntry(std::vector<std::byte>& batch, const IotFindRecord& record, std::size_t limit);

// A received batch, checked whole before any entry is handed out.
class FindBatch {
 public:
  FindBatch() = default;
  // kInvalidData unless `bytes` holds exactly `count` well-formed entries (count ≥ 1, names
  // shorter than the record's field, at most kFindBatchMaxBytes).
  static Expected<FindBatch> decode(std::span<const std::byte> bytes, std::uint64_t count);

  bool empty() const { return m_offset >= m_bytes.size(); }
  // Fills the next record (zeroed, name terminated); false when none is left.
  bool take(IotFindRecord& record);

 private:
  std::vector<std::byte> m_bytes;
  std::size_t m_offset = 0;
};

}  // namespace vg::filterdriver

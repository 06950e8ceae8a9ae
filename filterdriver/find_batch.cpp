// Batches of folder entries for request 0x15A.
#include "filterdriver/find_batch.h"

#include <algorithm>
#include <cstring>

#include "platform/core/error.h"

namespace vg::filterdriver {
namespace {

template <typename T>
void put(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

// Entries follow each other without padding, so a field may sit at an unaligned offset; after a
// 3-unit name the next entry starts at 46. Copying bytes avoids an unaligned read.
template <typename T>
T get(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Stops at 259 units even when the record has no terminator, so the length fits the 16-bit field
// and passes the check in decode.
std::size_t nameLength(const IotFindRecord& record) {
  std::size_t n = 0;
  while (n < kFindNameChars - 1 && record.fileName[n] != 0) ++n;
  return n;
}

}  // namespace

// Nothing is appended on false, so the batch stays a run of whole entries. A 5-unit name takes 40
// + 10 = 50 bytes.
bool appendFindEntry(std::vector<std::byte>& batch, const IotFindRecord& record,
                     std::size_t limit) {
  const std::size_t chars = nameLength(record);
  const std::size_t size = kFindEntryHeaderSize + chars * 2;
  if (batch.size() + size > std::min(limit, kFindBatchMaxBytes)) return false;
  const std::size_t at = batch.size();
  batch.resize(at + size);
  // Taken after the resize, which may move the storage.
  std::byte* p = batch.data() + at;
  put<std::uint32_t>(p, record.attributes);
  put<std::uint16_t>(p + 4, static_cast<std::uint16_t>(chars));
  put<std::uint16_t>(p + 6, 0);
  put<std::uint64_t>(p + 8, record.creationTime);
  put<std::uint64_t>(p + 16, record.lastAccessTime);
  put<std::uint64_t>(p + 24, record.lastWriteTime);
  put<std::uint64_t>(p + 32, record.fileSize);
  std::memcpy(p + kFindEntryHeaderSize, record.fileName, chars * 2);
  return true;
}

Expected<FindBatch> FindBatch::decode(std::span<const std::byte> bytes, std::uint64_t count) {
  // The division bounds the count before the loop: 100 bytes hold at most 2 headers, so a count of
  // 3 is refused at once.
  if (count == 0 || bytes.size() > kFindBatchMaxBytes ||
      count > bytes.size() / kFindEntryHeaderSize) {
    return fail(err::kInvalidData);
  }
  std::size_t offset = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The subtraction cannot wrap, because offset only advances over entries already found to fit.
    if (bytes.size() - offset < kFindEntryHeaderSize) return fail(err::kInvalidData);
    const std::size_t chars = get<std::uint16_t>(bytes.data() + offset + 4);
    if (chars >= kFindNameChars || get<std::uint16_t>(bytes.data() + offset + 6) != 0)
      return fail(err::kInvalidData);
    const std::size_t size = kFindEntryHeaderSize + chars * 2;
    if (bytes.size() - offset < size) return fail(err::kInvalidData);
    offset += size;
  }
  // Bytes left over after the last entry mean that count and data disagree.
  if (offset != bytes.size()) return fail(err::kInvalidData);
  FindBatch batch;
  batch.m_bytes.assign(bytes.begin(), bytes.end());
  return batch;
}

// Reads lengths without checking them again, relying on decode as the only source of a non-empty
// batch.
bool FindBatch::take(IotFindRecord& record) {
  if (empty()) return false;
  const std::byte* p = m_bytes.data() + m_offset;
  const std::size_t chars = get<std::uint16_t>(p + 4);
  // Also supplies the name's terminator, since entries carry none and at most 259 of the 260 units
  // are filled.
  std::memset(&record, 0, sizeof(record));
  record.attributes = get<std::uint32_t>(p);
  record.creationTime = get<std::uint64_t>(p + 8);
  record.lastAccessTime = get<std::uint64_t>(p + 16);
  record.lastWriteTime = get<std::uint64_t>(p + 24);
  record.fileSize = get<std::uint64_t>(p + 32);
  std::memcpy(record.fileName, p + kFindEntryHeaderSize, chars * 2);
  m_offset += kFindEntryHeaderSize + chars * 2;
  return true;
}

}  // namespace vg::filterdriver

/*
 * Checks the packing of file-find records into one byte buffer and their reading back.
 * appendFindEntry adds one entry at a time, as long as the buffer stays within a limit;
 * FindBatch::decode takes the bytes with the number of entries they should hold, and take() then
 * hands the records out in order until it returns false. The second test changes a good buffer in
 * one respect at a time and expects decode to refuse it before any record is taken.
 */
#include "filterdriver/find_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vg::filterdriver {
namespace {

IotFindRecord recordNamed(const std::u16string& name, std::uint64_t size) {
  IotFindRecord record{};
  record.attributes = kFileAttributeArchive;
  record.creationTime = 1;
  record.lastAccessTime = 2;
  record.lastWriteTime = 3;
  record.fileSize = size;
  // Longer names are cut to leave the last character of the field, which stays zero from the
  // initialisation and ends the name.
  std::memcpy(record.fileName, name.data(), std::min(name.size(), kFindNameChars - 1) * 2);
  return record;
}

TEST(FindBatchTest, EntriesRoundTripWithinTheLimit) {
  std::vector<std::byte> bytes;
  const std::u16string longest(kFindNameChars - 1, u'n');
  ASSERT_TRUE(appendFindEntry(bytes, recordNamed(u"a", 7), kFindBatchMaxBytes));
  ASSERT_TRUE(appendFindEntry(bytes, recordNamed(longest, 1ull << 40), kFindBatchMaxBytes));
  ASSERT_TRUE(appendFindEntry(bytes, recordNamed(u"", 0), kFindBatchMaxBytes));
  // Three headers, 2 bytes for the name "a", two bytes per character of the longest name and none
  // for the empty one: names are stored without padding or terminator.
  EXPECT_EQ(bytes.size(), 3 * kFindEntryHeaderSize + 2 + longest.size() * 2);
  // The entry needs its header and 2 bytes for "b"; the limit leaves room for the header and 1
  // byte, so it misses by one.
  EXPECT_FALSE(appendFindEntry(bytes, recordNamed(u"b", 0), bytes.size() + kFindEntryHeaderSize + 1))
      << "an entry that would pass the limit is not appended";
  EXPECT_EQ(bytes.size(), 3 * kFindEntryHeaderSize + 2 + longest.size() * 2);

  auto batch = FindBatch::decode(bytes, 3);
  ASSERT_TRUE(batch);
  IotFindRecord record;
  ASSERT_TRUE(batch->take(record));
  EXPECT_EQ(std::u16string(record.fileName), u"a");
  EXPECT_EQ(record.fileSize, 7u);
  EXPECT_EQ(record.lastWriteTime, 3u);
  ASSERT_TRUE(batch->take(record));
  EXPECT_EQ(std::u16string(record.fileName), longest);
  EXPECT_EQ(record.fileSize, 1ull << 40);
  ASSERT_TRUE(batch->take(record));
  EXPECT_EQ(record.fileName[0], 0);
  EXPECT_FALSE(batch->take(record));

  // The limit never passes the batch limit, whatever the caller gives.
  std::vector<std::byte> full;
  std::size_t count = 0;
  while (appendFindEntry(full, recordNamed(longest, 0), ~std::size_t{0})) ++count;
  EXPECT_LE(full.size(), kFindBatchMaxBytes);
  // With the longest name every entry has the maximum size, so the count is the whole number of
  // such entries that fit.
  EXPECT_EQ(count, kFindBatchMaxBytes / kFindEntryMaxSize);
}

TEST(FindBatchTest, AHostileBatchIsRefusedWhole) {
  std::vector<std::byte> two;
  appendFindEntry(two, recordNamed(u"first", 1), kFindBatchMaxBytes);
  appendFindEntry(two, recordNamed(u"second", 2), kFindBatchMaxBytes);
  // Overwrites the name length, in characters, of the first entry at byte 4 and leaves the rest
  // alone. "first" has 5 characters, so a length of 6 reaches 2 bytes into the header of "second".
  auto withName = [&](std::uint16_t chars) {
    auto bytes = two;
    std::memcpy(bytes.data() + 4, &chars, 2);
    return bytes;
  };
  auto padded = two;
  padded[6] = std::byte{1};
  auto trailing = two;
  trailing.push_back(std::byte{0});
  // Zero bytes read as headers with empty names, one header's length past the batch limit.
  std::vector<std::byte> huge(kFindBatchMaxBytes + kFindEntryHeaderSize);
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    std::uint64_t count;
  } cases[] = {
      {"no entries", two, 0},
      {"more entries than bytes", two, 3},
      {"a count past any buffer", two, ~std::uint64_t{0}},
      {"fewer entries than bytes", two, 1},
      {"a name past the record's field", withName(kFindNameChars), 2},
      {"a name past the bytes", withName(400), 2},
      {"a name running into the next entry", withName(6), 2},
      {"a non-zero reserved word", padded, 2},
      {"bytes after the last entry", trailing, 2},
      {"past the batch limit", huge, huge.size() / kFindEntryHeaderSize},
      {"nothing", {}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(FindBatch::decode(c.bytes, c.count)) << c.what;
  }
  // The same bytes unchanged and with the right count are accepted, so the refusals above come
  // from the changes made.
  EXPECT_TRUE(FindBatch::decode(two, 2));
}

}  // namespace
}  // namespace vg::filterdriver

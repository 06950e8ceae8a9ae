// The scan-now folder list commands.
#include "console/files/scan_folders.h"

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using engine::structTargetFolderItem;
// Reads and writes a server's scan-now folders as one packed block: a header with total size and
// count, then the records back to back. Reading takes two requests, one for the block's size and
// one for the block, which scanFoldersOf unpacks. Writing packs the same layout and sends it
// behind a small prefix. Records are copied byte for byte, so structTargetFolderItem's memory
// layout is the wire layout.
constexpr std::size_t kRecord = sizeof(structTargetFolderItem);

}  // namespace

DWORD getScanNowFolders(const nodelink::structServerName& server,
                        std::vector<structTargetFolderItem>& records) {
  records.clear();
  DWORD result = kResultNotResponding;
  DWORD size = 0;
  (void)IOCommand(protocol::CMD_GET_SCAN_NOW_DIRECTORY_NUMBER, nullptr, 1, &size,
                  {&server, sizeof(server)}, {}, {}, {}, {}, &result, 1, 0, 0);
  // A size that covers no more than the header means an empty list: the result is 0 and the
  // records are already cleared.
  if (result != 0 || size <= engine::kTargetFolderListHeader) return result;
  // The division drops a partial record at the end, and the cap bounds the allocation below.
  const std::size_t count =
      std::min((size - engine::kTargetFolderListHeader) / kRecord, kMaxScanFolderRecords);
  std::vector<std::byte> block(engine::targetFolderListLength(count));
  DWORD replyCount = 0;
  // The first request left 0 here; without the reset, a second call that stored no result would
  // pass for success.
  result = kResultNotResponding;
  (void)IOCommand(protocol::CMD_GET_SCAN_NOW_DIRECTORY, nullptr, 1, &replyCount,
                  {&server, sizeof(server)}, {}, {},
                  {block.data(), static_cast<DWORD>(block.size())}, {}, &result, 1, 0, 0);
  if (result != 0) return result;
  records = scanFoldersOf(block, count);
  return 0;
}

std::vector<structTargetFolderItem> scanFoldersOf(std::span<const std::byte> block,
                                                  std::size_t capacity) {
  std::vector<structTargetFolderItem> records;
  if (block.size() < engine::kTargetFolderListHeader) return records;
  DWORD stated = 0;
  std::memcpy(&stated, block.data() + 4, 4);
  const std::size_t whole = (block.size() - engine::kTargetFolderListHeader) / kRecord;
  // A header that states 5 records in a block with room for 3 gives 3, so the copy stays inside
  // the block.
  const std::size_t present = std::min<std::size_t>({stated, capacity, whole});
  records.resize(present);
  if (present != 0)
    std::memcpy(records.data(), block.data() + engine::kTargetFolderListHeader, present * kRecord);
  for (auto& record : records) record.wszFolder[261] = 0;
  return records;
}

DWORD setScanNowFolders(const nodelink::structServerName& server,
                        const std::vector<structTargetFolderItem>& records) {
  // The list with its own header (total size, count), after a prefix that gives its size.
  std::vector<std::byte> list(engine::targetFolderListLength(records.size()));
  const DWORD total = static_cast<DWORD>(list.size());
  const DWORD count = static_cast<DWORD>(records.size());
  std::memcpy(list.data(), &total, 4);
  std::memcpy(list.data() + 4, &count, 4);
  // An empty vector may have a null data pointer, so the copy is skipped; the header still goes
  // out with count 0.
  if (!records.empty())
    std::memcpy(list.data() + engine::kTargetFolderListHeader, records.data(),
                records.size() * kRecord);
  const DWORD prefix[2] = {total, count};
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  (void)IOCommand(protocol::CMD_SET_SCAN_NOW_DIRECTORY, nullptr, 1, &replyCount,
                  {&server, sizeof(server)}, {prefix, sizeof(prefix)}, {list.data(), total}, {}, {},
                  &result, 1, 0, 0);
  return result;
}

}  // namespace vg::console

// Folder listings for the find-file requests.
#include "filterdriver/file_search.h"

#include <cstring>

#include "filterdriver/find_batch.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::filterdriver {
namespace {

// Turns a system folder listing into find records, singly or in batches. open delivers the first
// match itself, so next and nextBatch carry on from the second. A record that did not fit a batch
// is kept in the object and handed out before the listing is read again, so none is lost between
// calls.
void fillRecord(const platform::FindEntry& entry, IotFindRecord& record) {
  // Clears the bytes that the fields below leave unset, so nothing from an earlier record goes out
  // with this one.
  std::memset(&record, 0, sizeof(record));
  record.attributes = entry.attributes;
  record.creationTime = entry.creationTime;
  record.lastAccessTime = entry.lastAccessTime;
  record.lastWriteTime = entry.lastWriteTime;
  record.fileSize = entry.size;
  platform::copyToField(std::span(record.fileName), entry.name);
}

}  // namespace

Expected<std::unique_ptr<FileSearch>> FileSearch::open(std::u16string_view pattern,
                                                       IotFindRecord& first) {
  platform::FindEntry entry;
  auto listing = platform::FolderListing::open(pattern, entry);
  if (!listing) return fail(err::kFileNotFound);
  fillRecord(entry, first);
  return std::unique_ptr<FileSearch>(new FileSearch(std::move(*listing)));
}

Status FileSearch::next(IotFindRecord& record) {
  if (m_waiting) {
    record = *m_waiting;
    m_waiting.reset();
    return {};
  }
  platform::FindEntry entry;
  if (auto found = m_listing->next(entry); !found) return found;
  fillRecord(entry, record);
  return {};
}

std::size_t FileSearch::nextBatch(std::vector<std::byte>& batch, std::size_t limit, bool& ended) {
  ended = false;
  std::size_t count = 0;
  IotFindRecord record;
  while (true) {
    // Any failure of next, not only the end of the listing, ends the batch.
    if (!next(record)) {
      ended = true;
      return count;
    }
    if (!appendFindEntry(batch, record, limit)) {
      // A count of 0 with ended false means that even the first record did not fit within limit.
      m_waiting = record;
      return count;
    }
    ++count;
  }
}

}  // namespace vg::filterdriver

// Folder listings of the driver's find-file requests: the system listing of a search pattern,
// handed out one entry at a time as the driver's find records.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "filterdriver/iot_protocol.h"
#include "platform/core/expected.h"
#include "platform/os/file_find.h"

namespace vg::filterdriver {

class FileSearch {
 public:
  // Starts a search and fills `first` with the first match (kFileNotFound when the folder is
  // missing or nothing matches; matching as platform::FolderListing).
  static Expected<std::unique_ptr<FileSearch>> open(std::u16string_view pattern,
                                                    IotFindRecord& first);

  // The next match; kNoMoreFiles at the end.
  Status next(IotFindRecord& record);

  // Appends the next matches to `batch` as entries of a find batch while they fit within `limit`
  // bytes; a match that does not fit waits for the next call. Gives how many were appended, and
  // `ended` when the listing has no more.
  std::size_t nextBatch(std::vector<std::byte>& batch, std::size_t limit, bool& ended);

 private:
  explicit FileSearch(std::unique_ptr<platform::FolderListing> listing)
      : m_listing(std::move(listing)) {}
  std::unique_ptr<platform::FolderListing> m_listing;
  std::optional<IotFindRecord> m_waiting;  // read, not yet sent
};

}  // namespace vg::filterdriver

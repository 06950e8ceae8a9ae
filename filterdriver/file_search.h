// Folder listings of the driver's find-file requests: the system listing of a search pattern,
// handed out one entry at a time as the driver's find records.
#pragma once

#include <memory>
#include <string_view>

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

 private:
  explicit FileSearch(std::unique_ptr<platform::FolderListing> listing)
      : m_listing(std::move(listing)) {}
  std::unique_ptr<platform::FolderListing> m_listing;
};

}  // namespace vg::filterdriver

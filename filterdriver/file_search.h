// Folder listings of the driver's find-file requests: a search pattern names a folder and a mask of
// names ("/data/in/*.*", "/data/in\*.doc", "/data/in/report.txt"), and the search hands out the
// folder's matching entries one by one as find records.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "filterdriver/iot_protocol.h"
#include "platform/core/expected.h"

namespace vg::filterdriver {

// A mask in the listing's sense: "*" any run of characters, "?" one character, letters compared
// without regard to case; "*.*" matches every name, with or without a dot.
bool matchesFindMask(std::u16string_view mask, std::u16string_view name);

class FileSearch {
 public:
  // Starts a search and fills `first` with the first match. "/" and "\" both separate. A mask
  // without wildcards looks the one entry up by its exact name. kFileNotFound when the folder is
  // missing or nothing matches, kPathNotFound for an empty mask.
  static Expected<std::unique_ptr<FileSearch>> open(std::u16string_view pattern,
                                                    IotFindRecord& first);
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  // The next match; kNoMoreFiles at the end.
  Status next(IotFindRecord& record);

 private:
  FileSearch() = default;
  DIR* m_folder = nullptr;
  std::u16string m_mask;
  bool m_isRoot = false;
  bool m_single = false;  // an exact name: one entry, already handed out
};

}  // namespace vg::filterdriver

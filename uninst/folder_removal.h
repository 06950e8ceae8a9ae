// Deleting the product's folders as whole trees: only folders of the product, never past a
// symbolic link, files in use left for the host's next start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::uninst {

// The folders the product's store names (its home folder, the console's folder): the only trees
// a removal may delete, with what lies inside them.
class ProductFolders {
 public:
  explicit ProductFolders(const std::vector<std::string>& folders);

  // True when `folder` is a real folder (no link) that is one of the product's folders or lies
  // inside one. A product folder that is the file system's root, the host root or one of its
  // parents is no product folder: a store naming one would otherwise empty the host.
  bool mayDelete(const std::filesystem::path& folder) const;

 private:
  std::vector<std::filesystem::path> m_folders;  // canonical
};

// The number of files in `folder` (links count as files and are not followed); subfolders are
// counted too when `intoSubfolders`, else *skippedSubfolder is set when there is one.
DWORD countFolderFiles(const std::filesystem::path& folder, bool intoSubfolders,
                       bool* skippedSubfolder);

// The entry of `folder` named `name` compared without regard to case (the name written by a
// program may differ in case from the one the removal knows), or `folder`/`name` when none is.
std::filesystem::path entryNoCase(const std::filesystem::path& folder, const std::string& name);

// Called with each file's path before it is deleted.
using DeleteFileCallback = std::function<void(const std::string& path)>;

// Deletes every file and subfolder of `folder`, then the folder. A link is deleted as a link,
// never followed. A file that cannot be deleted is tried again after 2000 ms and after 1000 ms
// more (clock time), then listed for deletion at the host's next start. A missing folder is left
// alone. Returns the number of entries that are still there.
std::size_t deleteFolderTree(const std::filesystem::path& folder,
                             const DeleteFileCallback& onFile = {});

// `RemoveMakerFolder`: for each parent of `folder` named exactly "Norvale", deletes its subfolder
// "common" and, when it is then empty, the "Norvale" folder itself, going on upward; stops at
// the first parent that does not exist, or at a "Norvale" folder that keeps other content.
void removeMakerFolder(const std::filesystem::path& folder);

}  // namespace vg::uninst

// Tree deletion without following links, the product-folder check, the maker folder.
#include "uninst/folder_removal.h"

#include <system_error>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/pending_renames.h"
#include "uninst/debug_output.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

// Limit on the length of a path's text, inclusive: a product folder of 259 bytes is taken, one of
// 260 is left out of the list, and removeMakerFolder does nothing for it.
constexpr std::size_t kMaxPath = 259;

// Compares whole path components, not characters: /opt/vg/data is inside /opt/vg, /opt/vg2 is not,
// and a folder is inside itself. Nothing is resolved here, so both paths must already be
// canonical.
bool isInside(const fs::path& path, const fs::path& folder) {
  auto item = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++item) {
    if (item == path.end() || *item != *part) return false;
  }
  return true;
}

bool isRealFolder(const fs::path& folder) {
  std::error_code error;
  return fs::symlink_status(folder, error).type() == fs::file_type::directory;
}

// Deletes one file (or link, or other non-folder) with the tries; true when it is gone.
// A file's own mode bits do not keep it (its folder's do): no attribute is reset first.
bool deleteOneFile(const fs::path& file) {
  std::error_code error;
  // The tries fall at 0, 2000 and 3000 ms, so each stuck file holds the removal up for three
  // seconds.
  for (const DWORD pause : {0u, 2000u, 1000u}) {
    if (pause > 0) platform::clock().sleepFor(platform::Millis(pause));
    // remove gives false without an error when the file is already gone, which counts as success.
    if (fs::remove(file, error) || !error) return true;
  }
  debugError("DeleteFolderTree: %s not deleted (%s), left for the next start\n", file.string(),
             error.message());
  (void)platform::deleteAtRestart(file.string());
  return false;
}

std::size_t deleteTreeAt(const fs::path& folder, const DeleteFileCallback& onFile) {
  std::size_t left = 0;
  std::error_code error;
  // The entries' kinds come with the listing (a link is a link, never what it points to).
  std::vector<std::pair<fs::path, bool>> entries;
  // The listing is finished before the first deletion, since an iterator need not show entries
  // reliably while the folder changes under it.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    // An entry whose kind cannot be read is not taken for a folder, so it is never descended into.
    entries.emplace_back(it->path(), it->symlink_status(kind).type() == fs::file_type::directory);
  }
  for (const auto& [entry, isFolder] : entries) {
    if (isFolder) {
      left += deleteTreeAt(entry, onFile);
      continue;
    }
    if (onFile) onFile(entry.string());
    if (!deleteOneFile(entry)) ++left;
  }
  // remove takes only an empty folder, so one stuck file also keeps every folder above it: for
  // a/b/file the file, b and a stay, and the call on a returns 3.
  if (!fs::remove(folder, error) || error) {
    debugError("DeleteFolderTree: folder %s not removed (%s)\n", folder.string(), error.message());
    ++left;
  }
  return left;
}

}  // namespace

ProductFolders::ProductFolders(const std::vector<std::string>& folders) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(platform::hostRoot(), error);
  for (const auto& folder : folders) {
    if (folder.empty() || folder.size() > kMaxPath) continue;
    // Links are resolved in the part of the path that exists; a folder that is already gone is
    // still accepted.
    const fs::path canonical = fs::weakly_canonical(fs::path(folder), error);
    if (error || !canonical.is_absolute() || canonical == canonical.root_path()) continue;
    // The arguments are the reverse of those in mayDelete: with the host root at /srv/host, /srv
    // is dropped and /srv/host/opt/vg is kept.
    if (isInside(root, canonical)) continue;  // the host root or one of its parents
    m_folders.push_back(canonical);
  }
}

bool ProductFolders::mayDelete(const fs::path& folder) const {
  if (!isRealFolder(folder)) return false;
  std::error_code error;
  // isRealFolder looks only at the last component. Resolving links in the parents as well makes a
  // path that leaves the product's tree through one be judged by where it really leads.
  const fs::path canonical = fs::canonical(folder, error);
  if (error) return false;
  for (const auto& product : m_folders)
    if (isInside(canonical, product)) return true;
  return false;
}

fs::path entryNoCase(const fs::path& folder, const std::string& name) {
  const fs::path exact = folder / name;
  std::error_code error;
  // symlink_status makes a dangling link count as present, and an exact match wins over entries
  // that differ in case.
  if (fs::exists(fs::symlink_status(exact, error))) return exact;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (platform::equalsNoCase(it->path().filename().string(), name)) return it->path();
  return exact;
}

// The flag is only ever set to true, so the caller must clear it first. A folder that cannot be
// listed adds nothing to the count.
DWORD countFolderFiles(const fs::path& folder, bool intoSubfolders, bool* skippedSubfolder) {
  DWORD count = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->symlink_status(kind).type() == fs::file_type::directory) {
      if (intoSubfolders) {
        count += countFolderFiles(it->path(), true, skippedSubfolder);
      } else if (skippedSubfolder != nullptr) {
        *skippedSubfolder = true;
      }
      continue;
    }
    ++count;
  }
  return count;
}

std::size_t deleteFolderTree(const fs::path& folder, const DeleteFileCallback& onFile) {
  if (!isRealFolder(folder)) {
    // A link in place of the folder goes as a link; its target stays.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error))) return deleteOneFile(folder) ? 0 : 1;
    return 0;
  }
  return deleteTreeAt(folder, onFile);
}

// Call this after the product's folder is deleted: while /opt/Norvale/App exists, Norvale is not
// empty and the walk ends there.
void removeMakerFolder(const fs::path& folder) {
  if (folder.string().size() > kMaxPath) return;
  fs::path current = folder.lexically_normal();
  // A trailing slash gives an empty last component; without this step the first parent of
  // /opt/Norvale/App/ would be App itself.
  if (!current.has_filename()) current = current.parent_path();
  while (current.has_relative_path()) {
    current = current.parent_path();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(current, error))) return;
    if (current.filename() != "Norvale" || !isRealFolder(current)) continue;
    if (isRealFolder(current / "common")) (void)deleteFolderTree(current / "common");
    if (!fs::is_empty(current, error) || error) return;
    fs::remove(current, error);
  }
}

}  // namespace vg::uninst

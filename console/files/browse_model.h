// The state of the drive and folder browser without widgets: the tree of one server's drives and
// folders as far as it was listed, the boxes and how a tick spreads, the given paths the tree
// cannot show (kept as they are), and the folder records a choice gives.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/files/remote_files.h"
#include "engine/engcore/scan_records.h"

namespace vg::console {

// The browser's uses.
enum BrowseMode : int {
  kBrowseScanNow = 1,       // scan-now folders of every selected server, written back
  kBrowseTaskFolders = 2,   // a task's folders per server
  kBrowseDestination = 3,   // one folder
  kBrowseExclude = 5,       // folders to exclude (from scanning or deny write)
  kBrowseDenyWrite = 7,     // folders to set deny write
  kBrowseQuarantine = 8,    // one folder
  kBrowseBackup = 9,        // one folder
  kBrowseExcludeFiles = 16, // files to exclude
  kBrowseOneFile = 80,      // one file
};

// Box of an item: none, unticked, ticked with everything below, ticked with something below not.
enum class Tick { None = 0, Unticked = 1, Ticked = 2, Partly = 3 };

// Longest path a folder record keeps, in characters.
inline constexpr std::size_t kMaxBrowsePath = 254;

struct BrowseItem {
  std::u16string name;
  bool file = false;
  DWORD driveType = 0;  // a drive root's kind; 0 below the roots
  Tick tick = Tick::None;
  bool loaded = false;       // children listed
  bool hasChildren = false;  // shows an expand button
  BrowseItem* parent = nullptr;
  std::vector<std::unique_ptr<BrowseItem>> children;
};

// A path given to the browser (a folder record's path and its include-subfolders word).
struct BrowsePath {
  std::u16string path;
  bool includeSubfolders = true;
};

class BrowseModel {
 public:
  // Lists a folder's entries (folders only, or with files); 0 or the request's failure.
  using Lister =
      std::function<DWORD(const std::u16string& folder, bool files, std::vector<RemoteEntry>&)>;

  BrowseModel(int mode, Lister lister);

  int mode() const { return m_mode; }
  bool listsFiles() const { return (m_mode & 0x10) != 0; }
  bool hasBoxes() const;
  // Only one item's box changes on a click (files to exclude).
  bool singleTicks() const { return m_mode == kBrowseExcludeFiles; }

  // Empties the tree and makes the drives of a shown kind its roots (fixed drives only for the
  // one-folder modes).
  void setDrives(const std::vector<RemoteDrive>& drives);
  const std::vector<std::unique_ptr<BrowseItem>>& roots() const { return m_roots; }

  // Lists an item's children once; an item with nothing to show loses its expand button.
  void load(BrowseItem& item);
  std::u16string fullPath(const BrowseItem& item) const;
  // The child of that name (without regard to case), or null.
  static BrowseItem* child(BrowseItem& item, const std::u16string& name);
  // The item at a path, listing folders on the way; null when a part is missing.
  BrowseItem* find(const std::u16string& path);

  // A click on the item's box.
  void toggle(BrowseItem& item);

  // Marks given paths; those the tree cannot show are retained as they are.
  void mark(const std::vector<BrowsePath>& paths);
  const std::vector<std::u16string>& retained() const { return m_retained; }

  // The ticked (include subfolders) and partly ticked (itself alone) items, in tree order; paths
  // longer than kMaxBrowsePath are left out and listed in `tooLong`.
  std::vector<BrowsePath> collectTicked(std::vector<std::u16string>* tooLong = nullptr) const;
  // The result of the list modes: the tree's records, the typed path and the retained paths
  // merged (a typed path may be empty).
  std::vector<BrowsePath> collectResult(const std::u16string& typed,
                                        std::vector<std::u16string>* tooLong = nullptr) const;

 private:
  void setSubtree(BrowseItem& item, Tick tick);
  void settleParents(BrowseItem* parent);
  void collect(const BrowseItem& item, std::vector<BrowsePath>& out,
               std::vector<std::u16string>* tooLong) const;
  bool markOne(const BrowsePath& path);

  int m_mode;
  Lister m_lister;
  std::vector<std::unique_ptr<BrowseItem>> m_roots;
  std::vector<std::u16string> m_retained;
};

// Folder records (528 bytes each) of paths, and back.
std::vector<engine::structTargetFolderItem> folderRecords(const std::vector<BrowsePath>& paths);
std::vector<BrowsePath> pathsOf(const std::vector<engine::structTargetFolderItem>& records);

}  // namespace vg::console

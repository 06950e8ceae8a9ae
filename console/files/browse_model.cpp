// The browser's tree, ticks and results.
#include "console/files/browse_model.h"

#include <algorithm>
#include <cstring>

namespace vg::console {
namespace {

// Holds one server's folder tree and turns its ticks into folder records. setDrives builds the
// roots, and load adds children on demand through the lister. mark then ticks the given paths it
// can find through find, and retains the others. toggle spreads later clicks, and collectResult
// merges ticks, retained paths and a typed path into one list. mark needs the drives in place
// first, since find searches only below the roots.
constexpr std::size_t kMaxRetained = 260;
constexpr char16_t kSeparator = u'/';

// Folds only ASCII A to Z, so other letters sort by their code unit.
char16_t folded(char16_t character) {
  return character >= u'A' && character <= u'Z' ? static_cast<char16_t>(character + 32)
                                                 : character;
}

bool lessFolded(const std::u16string& left, const std::u16string& right) {
  return std::lexicographical_compare(
      left.begin(), left.end(), right.begin(), right.end(),
      [](char16_t a, char16_t b) { return folded(a) < folded(b); });
}

bool shownDrive(DWORD type, bool fixedOnly) {
  if (fixedOnly) return type == 3;
  return type == 2 || type == 3 || type == 4 || type == 5;
}

// A path the drive tree can hold: absolute, not a network (double-separator) path.
bool drivePath(const std::u16string& path) {
  // The size test guards path[1], so a lone separator still counts as a drive path.
  return !path.empty() && path[0] == kSeparator && (path.size() < 2 || path[1] != kSeparator);
}

// Empty parts are skipped, so leading, doubled and trailing separators do no harm: "/srv//data/"
// gives "srv" and "data". A missing separator is clamped to the path's size, and the following end
// + 1 then ends the loop.
std::vector<std::u16string> components(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(kSeparator, start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

BrowseModel::BrowseModel(int mode, Lister lister) : m_mode(mode), m_lister(std::move(lister)) {}

bool BrowseModel::hasBoxes() const {
  return m_mode == kBrowseScanNow || m_mode == kBrowseTaskFolders || m_mode == kBrowseExclude ||
         m_mode == kBrowseDenyWrite || m_mode == kBrowseExcludeFiles;
}

// Frees the old items, so pointers to them from find or roots must not be used afterwards. The
// retained paths stay.
void BrowseModel::setDrives(const std::vector<RemoteDrive>& drives) {
  m_roots.clear();
  const bool fixedOnly = m_mode == kBrowseDestination || m_mode == kBrowseQuarantine ||
                         m_mode == kBrowseBackup;
  for (const RemoteDrive& drive : drives) {
    // Counts only the drives taken, so skipped kinds do not use up the limit.
    if (m_roots.size() == kMaxRemoteDrives) break;
    if (!shownDrive(drive.type, fixedOnly)) continue;
    auto item = std::make_unique<BrowseItem>();
    item->name = drive.root;
    item->driveType = drive.type;
    item->hasChildren = true;
    // With single ticks only files get a box, so drives and folders have none.
    item->tick = hasBoxes() && !singleTicks() ? Tick::Unticked : Tick::None;
    m_roots.push_back(std::move(item));
  }
}

void BrowseModel::load(BrowseItem& item) {
  if (item.file || item.loaded) return;
  std::vector<RemoteEntry> entries;
  const DWORD result = m_lister(fullPath(item), listsFiles(), entries);
  // Set before the result is checked, so a failed listing is not asked for again and the item just
  // loses its expand button.
  item.loaded = true;
  if (result != 0 || entries.empty()) {
    item.hasChildren = false;
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const RemoteEntry& a, const RemoteEntry& b) { return lessFolded(a.name, b.name); });
  for (RemoteEntry& entry : entries) {
    if (!entry.folder && !listsFiles()) continue;
    auto child = std::make_unique<BrowseItem>();
    child->name = std::move(entry.name);
    child->file = !entry.folder;
    child->hasChildren = entry.folder;
    // The raw pointer stays valid when the parent's vector grows, because each item is allocated
    // on its own.
    child->parent = &item;
    if (singleTicks())
      child->tick = child->file ? Tick::Unticked : Tick::None;
    else if (hasBoxes())
      child->tick = item.tick == Tick::Ticked ? Tick::Ticked : Tick::Unticked;
    item.children.push_back(std::move(child));
  }
  // Can still become false here, when the listing held only files and the mode shows folders.
  item.hasChildren = !item.children.empty();
}

std::u16string BrowseModel::fullPath(const BrowseItem& item) const {
  if (item.parent == nullptr) return item.name;
  return remoteChildPath(fullPath(*item.parent), item.name);
}

BrowseItem* BrowseModel::child(BrowseItem& item, const std::u16string& name) {
  for (auto& candidate : item.children)
    if (remotePathsEqual(candidate->name, name)) return candidate.get();
  return nullptr;
}

// Changes the tree as it goes: each folder on the way is listed through the lister unless it was
// loaded before.
BrowseItem* BrowseModel::find(const std::u16string& path) {
  if (!drivePath(path)) return nullptr;
  const std::u16string stored = remoteStoredPath(path);
  // The drive is the longest root that the path equals or lies below.
  BrowseItem* drive = nullptr;
  for (auto& root : m_roots) {
    const std::u16string rootPath = remoteStoredPath(root->name);
    if (!remotePathsEqual(rootPath, stored) && !remotePathAbove(rootPath, stored)) continue;
    if (drive == nullptr || rootPath.size() > remoteStoredPath(drive->name).size())
      drive = root.get();
  }
  if (drive == nullptr) return nullptr;
  const std::size_t skip = remoteStoredPath(drive->name).size();
  BrowseItem* item = drive;
  // Only the part below the drive is split: with the root "/mnt" and the path "/mnt/a/b" the walk
  // takes "a", then "b". The min keeps substr from throwing when the root's stored form is the
  // longer one.
  for (const std::u16string& part : components(stored.substr(std::min(skip, stored.size())))) {
    load(*item);
    item = child(*item, part);
    if (item == nullptr) return nullptr;
  }
  return item;
}

void BrowseModel::setSubtree(BrowseItem& item, Tick tick) {
  if (item.tick != Tick::None) item.tick = tick;
  for (auto& child : item.children) setSubtree(*child, tick);
}

// Climbs only while the parent is ticked or partly ticked; an unticked parent stays so even when
// all its children are ticked. With "/srv" ticked and holding "a" and "b", unticking "a" makes
// "/srv" partly ticked, and ticking "a" again makes it ticked.
void BrowseModel::settleParents(BrowseItem* parent) {
  for (; parent != nullptr && (parent->tick == Tick::Ticked || parent->tick == Tick::Partly);
       parent = parent->parent) {
    const bool all = std::all_of(parent->children.begin(), parent->children.end(),
                                 [](const auto& child) { return child->tick == Tick::Ticked; });
    parent->tick = all ? Tick::Ticked : Tick::Partly;
  }
}

void BrowseModel::toggle(BrowseItem& item) {
  if (item.tick == Tick::None) return;
  if (singleTicks()) {
    item.tick = item.tick == Tick::Ticked ? Tick::Unticked : Tick::Ticked;
    return;
  }
  // A partly ticked item becomes ticked, with everything listed below it.
  setSubtree(item, item.tick == Tick::Ticked ? Tick::Unticked : Tick::Ticked);
  settleParents(item.parent);
}

bool BrowseModel::markOne(const BrowsePath& path) {
  BrowseItem* item = find(path.path);
  if (item == nullptr) return false;
  if (singleTicks()) {
    // An already ticked file gives false too, so a duplicate is retained; collectResult drops it
    // while the file's tick stands.
    if (item->tick != Tick::Unticked) return false;
    item->tick = Tick::Ticked;
    return true;
  }
  if (item->tick == Tick::None) return false;
  // Children listed later follow this box in load: ticked below a ticked item, unticked below a
  // partly ticked one.
  item->tick = path.includeSubfolders ? Tick::Ticked : Tick::Partly;
  return true;
}

void BrowseModel::mark(const std::vector<BrowsePath>& paths) {
  for (const BrowsePath& path : paths) {
    if (markOne(path)) continue;
    const std::u16string stored = remoteStoredPath(path.path);
    // Paths past the limit are dropped.
    if (m_retained.size() < kMaxRetained) m_retained.push_back(stored);
  }
}

void BrowseModel::collect(const BrowseItem& item, std::vector<BrowsePath>& out,
                          std::vector<std::u16string>* tooLong) const {
  if (item.tick == Tick::Ticked || item.tick == Tick::Partly) {
    const std::u16string path = remoteStoredPath(fullPath(item));
    if (path.size() > kMaxBrowsePath) {
      if (tooLong != nullptr) tooLong->push_back(path);
    } else {
      out.push_back({path, item.tick == Tick::Ticked});
    }
    // The record includes subfolders, so nothing below needs its own. A partly ticked item goes on
    // to its children: "/srv" without subfolders, then "/srv/b" with them.
    if (item.tick == Tick::Ticked) return;
  }
  // Ticks below an unticked or partly ticked item were made on listed items only.
  for (const auto& child : item.children) collect(*child, out, tooLong);
}

std::vector<BrowsePath> BrowseModel::collectTicked(std::vector<std::u16string>* tooLong) const {
  std::vector<BrowsePath> out;
  for (const auto& root : m_roots) collect(*root, out, tooLong);
  return out;
}

std::vector<BrowsePath> BrowseModel::collectResult(const std::u16string& typed,
                                                   std::vector<std::u16string>* tooLong) const {
  std::vector<BrowsePath> records = collectTicked(tooLong);
  // A copy, so the typed path affects this result only and the call can be repeated.
  std::vector<std::u16string> retained = m_retained;
  const bool nested = m_mode == kBrowseExclude;
  const std::u16string typedPath = typed.empty() ? typed : remoteStoredPath(typed);
  if (!typedPath.empty() && typedPath.size() > kMaxBrowsePath) {
    if (tooLong != nullptr) tooLong->push_back(typedPath);
  } else if (!typedPath.empty() &&
             std::none_of(retained.begin(), retained.end(), [&](const std::u16string& path) {
               return remotePathsEqual(path, typedPath);
             })) {
    bool add = true;
    if (nested) {
      // When excluding, the outer path wins: typing "/a" removes a retained "/a/b", while a
      // retained "/a" keeps a typed "/a/b" out.
      std::erase_if(retained,
                    [&](const std::u16string& path) { return remotePathAbove(typedPath, path); });
      add = std::none_of(retained.begin(), retained.end(), [&](const std::u16string& path) {
        return remotePathAbove(path, typedPath);
      });
    }
    if (add && retained.size() < kMaxRetained) retained.push_back(typedPath);
  }
  // Fixed before the loop appends, so retained paths are compared with tree records only, not with
  // each other.
  const std::size_t treeRecords = records.size();
  for (const std::u16string& path : retained) {
    bool add = true;
    // Runs through without stopping at a match, since later records may still need their flag
    // cleared. When excluding, a retained "/a" and a ticked "/a/b" give "/a/b" without subfolders
    // and "/a" with them.
    for (std::size_t i = 0; i < treeRecords; ++i) {
      if (remotePathsEqual(records[i].path, path)) add = false;
      if (!nested) continue;
      if (remotePathAbove(path, records[i].path)) records[i].includeSubfolders = false;
      if (remotePathAbove(records[i].path, path)) add = false;
    }
    if (add) records.push_back({path, true});
  }
  return records;
}

// Leaves out paths that are too long, so the result can be shorter than the input and indexes need
// not match.
std::vector<engine::structTargetFolderItem> folderRecords(const std::vector<BrowsePath>& paths) {
  std::vector<engine::structTargetFolderItem> records;
  for (const BrowsePath& path : paths) {
    if (path.path.size() > kMaxBrowsePath) continue;
    // Zero-filled, so the copied path is followed by the zero at which pathsOf stops.
    engine::structTargetFolderItem record{};
    std::memcpy(record.wszFolder, path.path.data(), path.path.size() * sizeof(char16_t));
    record.bIncludeSub = path.includeSubfolders ? 1 : 0;
    records.push_back(record);
  }
  return records;
}

std::vector<BrowsePath> pathsOf(const std::vector<engine::structTargetFolderItem>& records) {
  std::vector<BrowsePath> paths;
  for (const auto& record : records) {
    // Without a zero the search ends at the array's end and the whole field is taken.
    const auto* end = std::find(std::begin(record.wszFolder), std::end(record.wszFolder), u'\0');
    std::u16string path(std::begin(record.wszFolder), end);
    if (path.empty()) continue;
    paths.push_back({std::move(path), record.bIncludeSub != 0});
  }
  return paths;
}

}  // namespace vg::console

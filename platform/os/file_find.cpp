// Folder listings by search pattern.
// Linux calls: opendir, readdir, dirfd, statx, closedir.
#include "platform/os/file_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::platform {
namespace {

std::uint64_t fileTimeOf(const statx_timestamp& t) {
  return fileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

// Describes `name` in the folder `folderFd` (AT_FDCWD with a full path as the name).
bool describe(int folderFd, const std::string& name, std::u16string_view shownName,
              FindEntry& entry) {
  // AT_SYMLINK_NOFOLLOW describes a link itself, not its target, so a dangling link is still
  // listed and a link to a folder never gets the directory attribute.
  struct statx info {};
  if (::statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &info) != 0) {
    return false;
  }
  entry = FindEntry{};
  const mode_t type = info.stx_mode & S_IFMT;
  if (type == S_IFLNK) {
    entry.attributes = kFileAttributeReparsePoint;
  } else if (type == S_IFDIR) {
    entry.attributes = kFileAttributeDirectory;
  } else {
    // Everything that is neither link nor folder lands here, devices, sockets and pipes included.
    entry.attributes = kFileAttributeArchive;
  }
  // Read-only means that nobody has a write bit: mode 0444 sets it, 0644 does not. The caller's
  // own rights play no part.
  if ((info.stx_mode & 0222) == 0) entry.attributes |= kFileAttributeReadOnly;
  entry.lastWriteTime = fileTimeOf(info.stx_mtime);
  entry.lastAccessTime = fileTimeOf(info.stx_atime);
  // Not every file system records a birth time; stx_mask tells whether this one was filled in, and
  // the last write time stands in otherwise.
  entry.creationTime =
      (info.stx_mask & STATX_BTIME) ? fileTimeOf(info.stx_btime) : entry.lastWriteTime;
  entry.size = type == S_IFDIR ? 0 : info.stx_size;
  entry.name = std::u16string(shownName);
  return true;
}

bool hasWildcards(std::u16string_view mask) {
  return mask.find_first_of(u"*?") != std::u16string_view::npos;
}

FileTime splitTime(std::uint64_t time) {
  return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// The open listings of the handle API.
struct HandleTable {
  // Guards both the map and the next handle number, but not the listings themselves; those lock
  // their own folder.
  std::mutex mutex;
  // Shared ownership lets findNextFile go on with a listing after it has released the table lock,
  // even if findClose removes the entry meanwhile.
  std::map<FindHandle, std::shared_ptr<FolderListing>> listings;
  FindHandle next = 0x1000;
};

HandleTable& handles() {
  static HandleTable table;
  return table;
}

}  // namespace

std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01
  if (seconds < -11644473600LL) return 0;
  // Negative seconds wrap around as unsigned and the sum wraps back: -1 second gives
  // 116444736000000000 - 10000000 = 116444735990000000. The check above keeps the sum from falling
  // below zero.
  return kFileTimeUnixEpoch + static_cast<std::uint64_t>(seconds * 10000000LL) +
         static_cast<std::uint64_t>(nanoseconds / 100);
}

struct FolderListing::Folder {
  DIR* dir = nullptr;
  std::mutex mutex;  // readdir on one stream is not thread-safe
  ~Folder() {
    // The pointer is null when opendir failed in open, and closedir must not be called then.
    if (dir) ::closedir(dir);
  }
};

void fillFindData(const FindEntry& entry, FindData& data) {
  // Also clears the reserved fields and the short name, which nothing below sets.
  std::memset(&data, 0, sizeof(data));
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = splitTime(entry.creationTime);
  data.ftLastAccessTime = splitTime(entry.lastAccessTime);
  data.ftLastWriteTime = splitTime(entry.lastWriteTime);
  // The size is split into two halves: 5 GiB, 0x140000000, gives 1 here and 0x40000000 in the low
  // field.
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size);
  copyToField(std::span(data.cFileName), entry.name);
}

bool matchesFindMask(std::u16string_view mask, std::u16string_view name) {
  if (mask == u"*.*") mask = u"*";
  // Greedy matching with one back-track point for the last "*".
  std::size_t m = 0, n = 0, starMask = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, so a "*" in the mask stays a wildcard even when the
    // name has a "*" at that place.
    if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == u'?' || upperCase(mask[m]) == upperCase(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::u16string_view::npos) {
      // Lets the last "*" take one more character and tries the rest of the mask again. With
      // "*.doc" and "a.b.doc" the first dot matches but "b" is not "d", so the star grows until it
      // covers "a.b" and ".doc" fits. Earlier stars need no retry, as a longer run for them gains
      // nothing.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // The name is used up here; only trailing "*" may match nothing, so a leftover "?" or letter
  // means no match.
  return m == mask.size();
}

Expected<std::unique_ptr<FolderListing>> FolderListing::open(std::u16string_view pattern,
                                                             FindEntry& first) {
  const std::u16string_view mask = fileNamePart(pattern);
  if (mask.empty()) return fail(err::kPathNotFound);
  std::u16string folder = nativePath(folderPart(pattern));
  if (folder.empty()) return fail(err::kPathNotFound);  // a listing is always below a folder
  std::unique_ptr<FolderListing> listing(new FolderListing());
  listing->m_mask = std::u16string(mask);
  // The exact name goes straight to the file system, so case counts on a case-sensitive one, while
  // masks with wildcards ignore it.
  if (!hasWildcards(mask)) {
    const std::string full = toUtf8(joinPath(folder, mask));
    if (!describe(AT_FDCWD, full, mask, first)) return fail(err::kFileNotFound);
    listing->m_single = true;
    return listing;
  }
  listing->m_folder = std::make_unique<Folder>();
  listing->m_folder->dir = ::opendir(toUtf8(folder).c_str());
  if (!listing->m_folder->dir) return fail(err::kPathNotFound);
  // Must be set before the first next(), which uses it to leave out "." and "..".
  listing->m_isRoot = folder == u"/";
  // next() reports an empty result as kNoMoreFiles; at the start of a listing that becomes
  // kFileNotFound.
  if (auto found = listing->next(first); !found) return fail(err::kFileNotFound);
  return listing;
}

// Defaulted here and not in the header because unique_ptr needs the complete Folder to delete it.
FolderListing::~FolderListing() = default;

Status FolderListing::next(FindEntry& entry) {
  if (m_single || !m_folder) return fail(err::kNoMoreFiles);
  std::lock_guard lock(m_folder->mutex);
  while (const dirent* found = ::readdir(m_folder->dir)) {
    // Copied because a later readdir may overwrite the entry.
    const std::string name = found->d_name;
    if (m_isRoot && (name == "." || name == "..")) continue;  // a root folder has neither
    // The UTF-16 form serves only matching and display; statx gets the name's original bytes, so
    // the conversion cannot change which file is looked up.
    const std::u16string shown = toUtf16(name);
    if (!matchesFindMask(m_mask, shown)) continue;
    // An entry that cannot be described, for example one deleted since readdir gave it, is passed
    // over and the listing goes on.
    if (describe(::dirfd(m_folder->dir), name, shown, entry)) return {};
  }
  return fail(err::kNoMoreFiles);
}

FindHandle findFirstFile(std::u16string_view pattern, FindData* data) {
  if (!data) {
    setLastError(err::kInvalidParameter);
    return kInvalidFindHandle;
  }
  FindEntry first;
  // Opened before the table is locked, so slow folder access does not hold up other threads'
  // handles.
  auto listing = FolderListing::open(pattern, first);
  if (!listing) {
    setLastError(listing.code());
    return kInvalidFindHandle;
  }
  fillFindData(first, *data);
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  // Numbers only count up, so a closed handle is not given to a later listing.
  const FindHandle handle = table.next++;
  table.listings.emplace(handle, std::shared_ptr<FolderListing>(std::move(*listing)));
  setLastError(err::kSuccess);
  return handle;
}

bool findNextFile(FindHandle handle, FindData* data) {
  std::shared_ptr<FolderListing> listing;
  {
    auto& table = handles();
    std::lock_guard lock(table.mutex);
    auto it = table.listings.find(handle);
    if (it != table.listings.end()) listing = it->second;
  }
  // The unknown handle is reported first, even when the record is null as well.
  if (!listing || !data) {
    setLastError(listing ? err::kInvalidParameter : err::kInvalidHandle);
    return false;
  }
  FindEntry entry;
  if (auto found = listing->next(entry); !found) {
    setLastError(found.code());
    return false;
  }
  fillFindData(entry, *data);
  return true;
}

bool findClose(FindHandle handle) {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  // Drops the table's share only: a findNextFile still running on another thread keeps the folder
  // open until it returns.
  if (table.listings.erase(handle) == 0) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace vg::platform

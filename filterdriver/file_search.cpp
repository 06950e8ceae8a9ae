// Folder listings for the find-file requests.
// Linux calls: opendir, readdir, dirfd, statx, closedir.
#include "filterdriver/file_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::filterdriver {
namespace {

constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME

std::uint64_t fileTimeOf(const statx_timestamp& t) {
  if (t.tv_sec < -11644473600LL) return 0;
  return kFileTimeUnixEpoch + static_cast<std::uint64_t>(t.tv_sec * 10000000LL) + t.tv_nsec / 100;
}

// Fills the record for `name` in the folder `folderFd` (AT_FDCWD with a full path as the name).
bool describe(int folderFd, const std::string& name, std::u16string_view shownName,
              IotFindRecord& record) {
  struct statx info {};
  if (::statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &info) != 0) {
    return false;
  }
  std::memset(&record, 0, sizeof(record));
  const mode_t type = info.stx_mode & S_IFMT;
  // A link is not shown as a folder, so a walk that follows folders never loops through one.
  if (type == S_IFLNK) {
    record.attributes = kFileAttributeReparsePoint;
  } else if (type == S_IFDIR) {
    record.attributes = kFileAttributeDirectory;
  } else {
    record.attributes = kFileAttributeArchive;
  }
  if ((info.stx_mode & 0222) == 0) record.attributes |= kFileAttributeReadOnly;
  record.lastWriteTime = fileTimeOf(info.stx_mtime);
  record.lastAccessTime = fileTimeOf(info.stx_atime);
  record.creationTime =
      (info.stx_mask & STATX_BTIME) ? fileTimeOf(info.stx_btime) : record.lastWriteTime;
  record.fileSize = type == S_IFDIR ? 0 : info.stx_size;
  return platform::copyToField(std::span(record.fileName), shownName);
}

bool hasWildcards(std::u16string_view mask) {
  return mask.find_first_of(u"*?") != std::u16string_view::npos;
}

}  // namespace

bool matchesFindMask(std::u16string_view mask, std::u16string_view name) {
  if (mask == u"*.*") mask = u"*";
  // Greedy matching with one back-track point for the last "*".
  std::size_t m = 0, n = 0, starMask = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == u'?' || platform::upperCase(mask[m]) == platform::upperCase(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::u16string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

Expected<std::unique_ptr<FileSearch>> FileSearch::open(std::u16string_view pattern,
                                                       IotFindRecord& first) {
  const std::u16string_view mask = platform::fileNamePart(pattern);
  if (mask.empty()) return fail(err::kPathNotFound);
  std::u16string folder = platform::nativePath(platform::folderPart(pattern));
  if (folder.empty()) return fail(err::kPathNotFound);  // a search is always below a folder
  std::unique_ptr<FileSearch> search(new FileSearch());
  search->m_mask = std::u16string(mask);
  if (!hasWildcards(mask)) {
    const std::string full = platform::toUtf8(platform::joinPath(folder, mask));
    if (!describe(AT_FDCWD, full, mask, first)) return fail(err::kFileNotFound);
    search->m_single = true;
    return search;
  }
  search->m_folder = ::opendir(platform::toUtf8(folder).c_str());
  if (!search->m_folder) return fail(err::kFileNotFound);
  search->m_isRoot = folder == u"/";
  if (auto found = search->next(first); !found) return fail(err::kFileNotFound);
  return search;
}

FileSearch::~FileSearch() {
  if (m_folder) ::closedir(m_folder);
}

Status FileSearch::next(IotFindRecord& record) {
  if (m_single || !m_folder) return fail(err::kNoMoreFiles);
  while (const dirent* entry = ::readdir(m_folder)) {
    const std::string name = entry->d_name;
    if (m_isRoot && (name == "." || name == "..")) continue;  // a root folder has neither
    const std::u16string shown = platform::toUtf16(name);
    if (!matchesFindMask(m_mask, shown)) continue;
    if (describe(::dirfd(m_folder), name, shown, record)) return {};
  }
  return fail(err::kNoMoreFiles);
}

}  // namespace vg::filterdriver

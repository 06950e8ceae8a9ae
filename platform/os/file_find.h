// Folder listings by search pattern (the find-first/find-next family): a pattern names a folder and
// a mask of names ("/data/in/*.*", "/data/in\*.doc", "/data/in/report.txt"); the entries come one
// by one with their attributes, times and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// Attribute bits of a listed entry.
inline constexpr DWORD kFileAttributeReadOnly = 0x01;
inline constexpr DWORD kFileAttributeDirectory = 0x10;
inline constexpr DWORD kFileAttributeArchive = 0x20;
inline constexpr DWORD kFileAttributeReparsePoint = 0x400;

// Times are FILETIMEs: 100 ns units since 1601-01-01 UTC.
struct FileTime {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FileTime) == 8);

// The find data record in its stored and sent layout (592 bytes).
struct FindData {
  DWORD dwFileAttributes;
  FileTime ftCreationTime;
  FileTime ftLastAccessTime;
  FileTime ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[260];
  WCHAR cAlternateFileName[14];  // no short names here: always empty
};
static_assert(sizeof(FindData) == 592);
static_assert(offsetof(FindData, ftCreationTime) == 4);
static_assert(offsetof(FindData, nFileSizeHigh) == 28);
static_assert(offsetof(FindData, cFileName) == 44);
static_assert(offsetof(FindData, cAlternateFileName) == 564);

// One listed entry.
struct FindEntry {
  DWORD attributes = 0;
  std::uint64_t creationTime = 0;
  std::uint64_t lastAccessTime = 0;
  std::uint64_t lastWriteTime = 0;
  std::uint64_t size = 0;
  std::u16string name;  // the entry's own name
};

// A FILETIME from a POSIX time (seconds and nanoseconds since 1970); 0 before 1601.
std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

// Zeroes the record and fills it from the entry (the name cut to 259 characters).
void fillFindData(const FindEntry& entry, FindData& data);

// A mask: "*" any run of characters, "?" one character, letters compared without regard to case;
// "*.*" matches every name, with or without a dot.
bool matchesFindMask(std::u16string_view mask, std::u16string_view name);

// One listing. "/" and "\" both separate the folder from the mask. A mask without wildcards looks
// the one entry up by its exact name. Entries come in the folder's own order, "." and ".." too
// (except at "/"). A link is shown as a reparse point, never as a folder, so walks do not loop.
class FolderListing {
 public:
  // Starts the listing and gives its first match. kPathNotFound when the pattern has no folder or
  // an empty mask, or the folder cannot be opened; kFileNotFound when nothing matches.
  static Expected<std::unique_ptr<FolderListing>> open(std::u16string_view pattern,
                                                       FindEntry& first);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // The next match; kNoMoreFiles at the end.
  Status next(FindEntry& entry);

 private:
  FolderListing() = default;
  struct Folder;
  std::unique_ptr<Folder> m_folder;
  std::u16string m_mask;
  bool m_isRoot = false;
  bool m_single = false;  // an exact name: one entry, already handed out
};

// Listings by handle, for any thread of the process. Errors are left in the thread's last error.
using FindHandle = std::uint64_t;
inline constexpr FindHandle kInvalidFindHandle = ~FindHandle{0};

// The handle of a new listing with its first entry in *data, or kInvalidFindHandle (87 for a null
// record, else as FolderListing::open).
FindHandle findFirstFile(std::u16string_view pattern, FindData* data);
// False at the end (kNoMoreFiles) or for an unknown handle (kInvalidHandle).
bool findNextFile(FindHandle handle, FindData* data);
// False for an unknown handle (kInvalidHandle).
bool findClose(FindHandle handle);

}  // namespace vg::platform

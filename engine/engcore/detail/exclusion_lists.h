// The exclusion, deny-write and disabled-signature lists under the engine key's "Exception" key,
// their pushes into the filter driver and their replay when the engine starts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engcore/scan_records.h"

namespace vg::engine {

enum class ExceptionType : DWORD {
  Folder = 1,           // excluded from scanning
  File = 2,             // excluded from scanning
  DenyWriteFolder = 3,  // nobody may write into it
  Extension = 4,        // excluded from scanning
};

// ---- The stored list form ----------------------------------------------------------------------
// UTF-16 strings, each followed by one zero character, and one more zero after the last; its
// length in bytes includes that final zero (an empty list is 0 bytes).

// The entries of a stored list, up to its closing empty string (or the end of the bytes).
std::vector<std::u16string> listEntries(std::span<const BYTE> list);
// The stored form of the entries (empty for no entries).
std::vector<BYTE> storedList(const std::vector<std::u16string>& entries);
// What the driver gets for an extension list: the entries joined with nothing between them.
std::u16string joinedExtensions(const std::vector<std::u16string>& entries);

// ---- Operations (each serialised per list) ----------------------------------------------------
// The whole stored list; false when it cannot be read (nothing stored is an empty list).
bool readExceptionList(ExceptionType type, std::vector<std::u16string>& entries);
bool addExceptionItem(std::u16string_view entry, ExceptionType type);
// Removes the entry, or every entry when `entry` is null.
bool deleteExceptionItem(const char16_t* entry, ExceptionType type);
// The index-th entry (from 1), cut to kExceptionItemChars − 1 characters.
bool getExceptionItem(DWORD index, char16_t* buffer, ExceptionType type);
// Hands the stored list to the driver (the whole list; an empty one clears the driver's).
bool pushExceptionList(ExceptionType type, const std::vector<std::u16string>& entries);

// Whether a folder found on this machine may be added to the folder list at start-up: refused
// only when its path cannot be looked at because access is denied.
bool filterExclusionList(std::u16string_view path);
// Adds the folder when filterExclusionList accepts it.
bool addExclusionFolderIfAccessible(std::u16string_view path);

// Once, after real-time scanning was initialised: adds the folders of other server software found
// on this machine, then hands every stored list, the deny-write extension filter and the disabled
// signatures to the driver again.
void exceptionStartUp();

}  // namespace vg::engine

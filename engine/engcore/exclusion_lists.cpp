// The exclusion and deny-write folder lists: stored form, changes, reads and pushes.
#include "engine/engcore/detail/exclusion_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/engcore/detail/canonical_path.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/exception_key.h"
#include "engine/engcore/eng_core.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// The registry value names for one list: the list data, and its size in bytes.
struct ListValues {
  const char16_t* list;
  const char16_t* length;
  const char* name;  // for traces
};

// Extension leaves the switch through break and shares the final return, so a type outside the
// enumeration also gets the extension names and the function has a result on each path.
ListValues valuesOf(ExceptionType type) {
  switch (type) {
    case ExceptionType::Folder:
      return {u"Folder", u"FolderTotalLength", "Folder"};
    case ExceptionType::File:
      return {u"File", u"FileTotalLength", "File"};
    case ExceptionType::DenyWriteFolder:
      return {u"NotAllowToWriteFolder", u"NotAllowToWriteFolderTotalLength",
              "NotAllowToWriteFolder"};
    case ExceptionType::Extension:
      break;
  }
  return {u"Extension", u"ExtensionTotalLength", "Extension"};
}

// The stored list: a missing or zero length is an empty list; otherwise the whole list value
// counts, up to its closing empty string, whatever the length value says.
bool readStored(const platform::RegistryKey& key, ExceptionType type,
                std::vector<std::u16string>& entries) {
  const ListValues values = valuesOf(type);
  entries.clear();
  auto length = key.dwordValue(values.length);
  if (!length) {
    // No length value means nothing was ever stored, which is a successful read of an empty list;
    // other errors fail the read.
    if (length.code() == err::kFileNotFound) return true;
    setLastError(length.code());
    return false;
  }
  // Zero decides alone: the list value is not even opened, so it may be absent or hold old data.
  if (*length == 0) return true;
  auto list = key.value(values.list);
  if (!list) {
    setLastError(list.code());
    return false;
  }
  entries = listEntries(list->data);
  return true;
}

// The length counts bytes, including terminators. An empty list is written as length 0 with empty
// data, which readStored takes as empty.
bool writeStored(const platform::RegistryKey& key, ExceptionType type,
                 const std::vector<std::u16string>& entries) {
  const ListValues values = valuesOf(type);
  const std::vector<BYTE> bytes = storedList(entries);
  if (auto written = key.setDword(values.length, static_cast<DWORD>(bytes.size())); !written) {
    setLastError(written.code());
    return false;
  }
  if (auto written = key.setBinary(values.list, bytes); !written) {
    setLastError(written.code());
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::u16string> listEntries(std::span<const BYTE> list) {
  std::vector<std::u16string> entries;
  std::u16string current;
  // Takes two bytes at a time, low byte first, so 41 00 becomes 0x0041. The i + 1 test drops an
  // odd last byte: with 5 bytes, only the pairs at 0 and 2 are read.
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(list[i] | (list[i + 1] << 8));
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    if (current.empty()) return entries;  // the closing empty string
    entries.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next entry is
    // collected.
    current.clear();
  }
  if (!current.empty()) entries.push_back(std::move(current));  // an unterminated last entry
  return entries;
}

// The inverse of listEntries. Entries "ab" and "c" become a, b, 0, c, 0, 0: six units, 12 bytes.
// An empty entry would read back as the end of the list, which is why addExceptionItem refuses
// one.
std::vector<BYTE> storedList(const std::vector<std::u16string>& entries) {
  std::vector<BYTE> bytes;
  // Without this return, an empty list would still get its closing zero and a stored length of 2
  // instead of 0.
  if (entries.empty()) return bytes;
  auto put = [&](char16_t c) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  };
  for (const auto& entry : entries) {
    for (char16_t c : entry) put(c);
    put(0);
  }
  put(0);
  return bytes;
}

// Puts nothing between entries: "ab" and "c" give "abc". Any separator must be part of the entry
// itself.
std::u16string joinedExtensions(const std::vector<std::u16string>& entries) {
  std::u16string joined;
  for (const auto& entry : entries) joined += entry;
  return joined;
}

// Returns false if the key cannot be opened, and then leaves the caller's vector untouched. An
// empty list is a success.
bool readExceptionList(ExceptionType type, std::vector<std::u16string>& entries) {
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  return key && readStored(*key, type, entries);
}

// Sends the complete list, not a single change, so callers pass every entry that should remain in
// force.
bool pushExceptionList(ExceptionType type, const std::vector<std::u16string>& entries) {
  if (type == ExceptionType::Extension) {
    return IOT_SetExceptionExtension(joinedExtensions(entries).c_str()) != 0;
  }
  // Paths go in canonical form; one that has none could never match a file and is left out.
  std::vector<std::u16string> paths;
  for (const auto& entry : entries) {
    if (auto canonical = canonicalPath(entry)) {
      paths.push_back(std::move(*canonical));
    } else {
      engineTraceError("UpdateException: [%s] is not an absolute path; not sent", entry);
    }
  }
  std::u16string list;
  for (const auto& path : paths) {
    list += path;
    list += u'\0';
  }
  // The second zero closes the list: "/a" and "/b" go out as "/a", 0, "/b", 0, 0. With no usable
  // path the text starts with a zero, so an empty list is sent.
  list += u'\0';
  switch (type) {
    case ExceptionType::Folder:
      return IOT_SetExceptionFolderList(list.c_str()) != 0;
    case ExceptionType::File:
      return IOT_SetExceptionFileList(list.c_str()) != 0;
    // Extension has already returned above, so this case serves DenyWriteFolder.
    default:
      return IOT_SetDeniedAccessFolderList(list.c_str()) != 0;
  }
}

bool addExceptionItem(std::u16string_view entry, ExceptionType type) {
  engineTrace("> AddExceptionItem, type[%d], [%s]", static_cast<DWORD>(type), entry);
  if (entry.empty()) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  // Held from the read to the push, so two threads cannot overwrite each other's change or push
  // their lists in the wrong order.
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  if (!key) return false;
  std::vector<std::u16string> entries;
  if (!readStored(*key, type, entries)) return false;
  // The comparison is exact, including case. A duplicate counts as success and is neither written
  // nor pushed again.
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return true;
  entries.emplace_back(entry);
  // Stored before it is pushed: if the push fails the call returns false, but the entry stays in
  // the registry and exceptionStartUp sends it at the next start.
  if (!writeStored(*key, type, entries)) return false;
  return pushExceptionList(type, entries);
}

// A null entry removes all entries. Deleting from an empty list, or an entry that is not there,
// fails with kFileNotFound and changes nothing.
bool deleteExceptionItem(const char16_t* entry, ExceptionType type) {
  engineTrace("> DeleteExceptionItem, type[%d], [%s]", static_cast<DWORD>(type),
              entry ? std::u16string_view(entry) : u"(all)");
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  if (!key) return false;
  std::vector<std::u16string> entries;
  if (!readStored(*key, type, entries)) return false;
  if (entries.empty()) {
    setLastError(err::kFileNotFound);
    return false;
  }
  if (entry) {
    auto it = std::find(entries.begin(), entries.end(), std::u16string_view(entry));
    if (it == entries.end()) {
      setLastError(err::kFileNotFound);
      return false;
    }
    entries.erase(it);
  } else {
    entries.clear();
  }
  if (!writeStored(*key, type, entries)) return false;
  // Pushed even when the list is now empty, unlike at start-up, because the receiver must be told
  // that the last entry has gone.
  return pushExceptionList(type, entries);
}

bool getExceptionItem(DWORD index, char16_t* buffer, ExceptionType type) {
  if (index == 0 || !buffer) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  std::vector<std::u16string> entries;
  if (!readExceptionList(type, entries)) return false;
  // With three entries, index 3 reads entries[2] and index 4 ends with kNoMoreItems. The list is
  // read afresh on each call, so a deletion between calls shifts later positions.
  if (index > entries.size()) {
    setLastError(err::kNoMoreItems);
    return false;
  }
  platform::copyToField(std::span(buffer, kExceptionItemChars), entries[index - 1]);
  return true;
}

// Only a stat refused with EACCES rejects the path. A path that does not exist passes, as does an
// empty one, which addExceptionItem refuses later.
bool filterExclusionList(std::u16string_view path) {
  if (path.empty()) return true;
  struct stat info {};
  const std::string native = platform::toUtf8(path);
  if (::stat(native.c_str(), &info) != 0 && errno == EACCES) {
    engineTraceError("FilterExclusionList: path=[%s]. Get short path failed.", path);
    return false;
  }
  return true;
}

// The access check applies to callers of this function; the add exports call addExceptionItem
// directly and skip it.
bool addExclusionFolderIfAccessible(std::u16string_view path) {
  if (!filterExclusionList(path)) return false;
  return addExceptionItem(path, ExceptionType::Folder);
}

}  // namespace vg::engine

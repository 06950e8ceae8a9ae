// The snapshot store, the process snapshot requests and readers, and the process requests.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "engine/nvtapi/file_access.h"
#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/snapshots.h"
#include "filterdriver/device_client.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using filterdriver::PointerKind;

// The most items one store holds in all (a larger header is refused as malformed).
constexpr std::uint64_t kMaxStoreBytes = 64ull << 20;
// Room of a path converted in place: the item's field without its terminator.
constexpr DWORD kPathRoom = kProcessPathChars - 1;
constexpr std::size_t kPathOffset = offsetof(ProcessItem, imagePath);
constexpr std::size_t kMarkOffset = offsetof(ProcessItem, marks);
// Follows the name field directly: 14 + 360 bytes.
constexpr std::size_t kAnsiPathOffset = 374;
constexpr std::size_t kWidePathOffset = 24;
// Follows the first path directly: 24 + 360 characters of 2 bytes.
constexpr std::size_t kWideSecondOffset = 744;
// Room of a path converted in place in the system lists, in characters.
constexpr DWORD kConvertedPathRoom = 360;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kOpenExisting = 3;

// The last-write time of a file opened for reading through the driver, in whole seconds since
// 1970 (the handle is this process's descriptor: its time is read from it); 0 when the file
// cannot be opened.
DWORD pathFileTime(const char16_t* path) {
  // The path must not be null; an empty one is answered without asking the driver.
  if (!path[0]) return 0;
  LastErrorKeeper keep;
  const FileHandle file = NVTAPI_CreateFile(path, kGenericRead, kFileShareRead, nullptr,
                                            kOpenExisting, kFileAttributeNormal, kNoFile);
  if (file == kNoFile) return 0;
  struct stat info {};
  const bool got = ::fstat(static_cast<int>(file), &info) == 0;
  NVTAPI_CloseFile(file);
  // A time at or before the start of 1970 also gives 0 and so looks like a file that could not be
  // opened.
  return got && info.st_mtim.tv_sec > 0 ? static_cast<DWORD>(info.st_mtim.tv_sec) : 0;
}

// Stores are handed out by address: only those in this table are ever read or freed.
std::mutex g_storesMutex;
// Created on first use. The function does not lock: the caller must hold g_storesMutex.
std::set<SnapshotStore*>& liveStores() {
  static std::set<SnapshotStore*> stores;
  return stores;
}

// Membership is tested before the guards are read, so a pointer that is not in the table is not
// dereferenced. The lock covers the check alone; a store must not be closed while a reader is
// still using it.
bool liveStore(SnapshotHandle store) {
  if (!store || store == noSnapshot()) return false;
  std::lock_guard lock(g_storesMutex);
  return liveStores().count(store) && store->headGuard == kStoreHeadGuard &&
         store->tailGuard == kStoreTailGuard;
}

// Removing the pointer from the table under the lock decides who frees it: a second close of the
// same handle finds nothing and gets kInvalidHandle. Null and the no-snapshot value return 0 and
// leave the last error alone.
BOOL freeStore(SnapshotHandle store) {
  if (!store || store == noSnapshot()) return 0;
  {
    std::lock_guard lock(g_storesMutex);
    if (!liveStores().erase(store)) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
  }
  // The lock is no longer needed, since the store can no longer be found through the table.
  delete[] store->descriptors;
  delete[] store->storage;
  store->headGuard = store->tailGuard = 0;
  delete store;
  return 1;
}

// Items are raw bytes, so words are copied out rather than read through a pointer. The offset must
// leave 4 bytes inside the item.
DWORD wordOf(const BYTE* item, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, item + offset, 4);
  return value;
}

void setWordOf(BYTE* item, std::size_t offset, DWORD value) {
  std::memcpy(item + offset, &value, 4);
}

// The list's index in the store, or -1.
int listIndex(const SnapshotStore& store, DWORD listId) {
  // listCount was checked against kMaxLists by buildStore, which keeps the index inside the
  // header's arrays.
  for (DWORD i = 0; i < store.header.listCount; ++i) {
    if (store.header.listIds[i] == listId) return static_cast<int>(i);
  }
  return -1;
}

// Needs a terminator inside the field; convertProcessPaths writes one into each item. The view
// points into the store and ends with it.
std::u16string_view itemPath(const BYTE* item) {
  const auto* path = reinterpret_cast<const char16_t*>(item + kPathOffset);
  return {path, std::char_traits<char16_t>::length(path)};
}

// Compares without regard to case, and no further than a stored path can reach.
bool samePath(std::u16string_view a, std::u16string_view b) {
  a = a.substr(0, kPathRoom);
  b = b.substr(0, kPathRoom);
  return platform::compareNoCase(a, b) == 0;
}

// One control request on the channel: the driver's status, or a failed send (false).
bool sendControl(filterdriver::Device* device, ControlBlock& block, void* area, DWORD areaSize) {
  // A null area is sent as an empty list of areas. Success here means that the request was
  // delivered; callers must still look at block.status.
  const RequestArea areas[] = {{kControlResultAreaOffset, area, areaSize, PointerKind::BufferOut}};
  DWORD returned = 0;
  return SendDriverRequest(device, kControlChannel, &block, sizeof(block), &returned,
                           {areas, area ? 1u : 0u});
}

// Best effort: the result is dropped, as the caller can do nothing more about the driver's lists.
void closeDriverList(filterdriver::Device* device, DWORD closeCode, DWORD listHandle) {
  LastErrorKeeper keep;
  ControlBlock block;
  block.code = closeCode;
  block.listHandle = listHandle;
  (void)sendControl(device, block, nullptr, 0);
}

// A kind of list set: its requests and its items.
struct ListKind {
  DWORD createCode;
  DWORD fetchCode;
  DWORD closeCode;
  // Serves as the kind's identity too: nextItem refuses a store by it and takeSnapshot picks the
  // path conversion by it. Two kinds of the same size would be taken for each other.
  DWORD itemSize;
  bool processes;  // descriptors first, marks cleared, paths converted, the volume list sent
};

constexpr ListKind kProcessKind{kRequestProcessListsFull, kRequestProcessItems,
                                kRequestProcessListsClose, sizeof(ProcessItem), true};
constexpr ListKind kPerProcessKind{kRequestPerProcessLists, kRequestPerProcessItems,
                                   kRequestPerProcessListsClose, kPerProcessItemSize, false};
constexpr ListKind kNamedKind{kRequestNamedLists, kRequestNamedItems, kRequestNamedListsClose,
                              kNamedItemSize, false};
constexpr ListKind kAnsiPathKind{kRequestAnsiPathLists, kRequestAnsiPathItems,
                                 kRequestAnsiPathListsClose, kAnsiPathItemSize, false};
constexpr ListKind kWidePathKind{kRequestWidePathLists, kRequestWidePathItems,
                                 kRequestWidePathListsClose, kWidePathItemSize, false};

// Prepares the items for comparison and must therefore run before detail::crossCheck: it clears
// the marks which that sets and puts the paths into the form which that compares. A path that
// cannot be converted stays in its NT form.
void convertProcessPaths(SnapshotStore& store) {
  for (DWORD i = 0; i < store.totalItems; ++i) {
    BYTE* item = store.storage + std::size_t{i} * store.itemSize;
    setWordOf(item, kMarkOffset, 0);
    auto* path = reinterpret_cast<char16_t*>(item + kPathOffset);
    path[kPathRoom] = 0;  // the driver's text ends inside its field
    // A separate buffer, since the path is the input of the conversion while the result is
    // written.
    char16_t converted[kProcessPathChars];
    // Set again for each item, because the conversion overwrites it with the length of its result.
    DWORD length = kPathRoom;
    if (NVTAPI_NtPathToDosPath(path, converted, &length) && length >= 1 && length <= kPathRoom)
      std::copy_n(converted, length, path);
  }
}

// The ANSI path at 374 in its DOS form, in place (room for 360 characters); the 16-bit word at
// 12 moves with the length.
void convertAnsiPaths(SnapshotStore& store) {
  for (DWORD i = 0; i < store.totalItems; ++i) {
    BYTE* item = store.storage + std::size_t{i} * store.itemSize;
    auto* path = reinterpret_cast<char*>(item + kAnsiPathOffset);
    // Ends the driver's text before strlen runs over it. Index 360 means that the field must have
    // at least 361 bytes.
    path[kConvertedPathRoom] = 0;
    const auto before = static_cast<long>(std::strlen(path));
    char converted[kConvertedPathRoom + 1];
    DWORD length = kConvertedPathRoom;
    // The length excludes the terminator here, so 359 is the most that fits and length + 1 bytes
    // are copied.
    if (!NVTAPI_NtPathToDosPathA(path, converted, &length) || length > kConvertedPathRoom - 1)
      continue;
    std::memcpy(path, converted, length + 1);
    WORD word = 0;
    std::memcpy(&word, item + 12, 2);
    // A path that shrinks from 30 to 12 characters lowers the word by 18.
    word = static_cast<WORD>(word + (static_cast<long>(length) - before));
    std::memcpy(item + 12, &word, 2);
  }
}

// The wide path at 24 in its DOS form, in place (room for 360 characters); the word at 20 is
// raised by the converted length with its terminator less the length before without.
void convertWidePaths(SnapshotStore& store) {
  for (DWORD i = 0; i < store.totalItems; ++i) {
    BYTE* item = store.storage + std::size_t{i} * store.itemSize;
    auto* path = reinterpret_cast<char16_t*>(item + kWidePathOffset);
    path[kConvertedPathRoom - 1] = 0;  // the field holds 360 characters with the terminator
    // Taken before the text is overwritten, as the correction of the word at 20 needs the old
    // length.
    const auto before = static_cast<DWORD>(std::char_traits<char16_t>::length(path));
    char16_t converted[kConvertedPathRoom];
    DWORD length = kConvertedPathRoom;
    if (!NVTAPI_NtPathToDosPath(path, converted, &length) || length < 1 ||
        length > kConvertedPathRoom)
      continue;
    std::copy_n(converted, length, path);
    // Unsigned arithmetic also covers a shorter path: with 30 characters before and 12 after
    // (length 13), a word of 50 becomes 50 + 13 - 30 = 33.
    setWordOf(item, 20, wordOf(item, 20) + length - before);
  }
}

// Has the driver create its lists, copies them into a local store, closes them at the driver and
// then finishes the items locally. `createCode` is passed apart from the kind because the process
// kind serves two create requests, the full set and a single list. Failures return noSnapshot()
// and leave no store behind.
SnapshotHandle takeSnapshot(const ListKind& kind, DWORD createCode, DWORD argument) {
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return noSnapshot();
  }
  // Sent before the lists are created. Its result is ignored: the snapshot is taken without it
  // too.
  if (kind.processes) (void)NVTAPI_SendVolumeList();
  ListSetHeader header;
  ControlBlock block;
  block.code = createCode;
  block.size = sizeof(header);
  block.argument = argument;
  if (!sendControl(device.get(), block, &header, sizeof(header))) return noSnapshot();
  if (block.status != kStatusSuccess) {
    setLastError(NtStatusToWin32Error(block.status));
    return noSnapshot();
  }
  // Success without a list handle is still a failure. There is nothing to close at the driver yet,
  // so returning at once leaves nothing open.
  if (block.listHandle == 0xFFFFFFFFu) {
    setLastError(err::kInvalidHandle);
    return noSnapshot();
  }
  // The header's counts come from the driver and are checked here before they size memory. A
  // refused header and a failed allocation both give null and are reported alike as
  // kNotEnoughMemory.
  const SnapshotHandle store = detail::buildStore(header, kind.itemSize);
  if (!store) {
    // This exit does not reach the common close below, so the driver's lists are closed here.
    closeDriverList(device.get(), kind.closeCode, block.listHandle);
    setLastError(err::kNotEnoughMemory);
    return noSnapshot();
  }
  bool fetched = true;
  for (DWORD i = 0; fetched && i < store->header.listCount; ++i) {
    ControlBlock request;
    // The other kinds have no descriptor request; theirs stay zeroed, as buildStore made them.
    if (kind.processes) {
      request.code = kRequestListDescriptor;
      request.size = sizeof(ListDescriptor);
      request.listHandle = block.listHandle;
      request.argument = store->header.listIds[i];
      fetched = sendControl(device.get(), request, &store->descriptors[i], sizeof(ListDescriptor)) &&
                request.status == kStatusSuccess;
    }
    const DWORD count = store->header.itemCounts[i];
    if (fetched && count > 0) {
      // Starts afresh so that nothing of the descriptor's request, its status included, goes into
      // this one.
      request = {};
      request.code = kind.fetchCode;
      // Cannot overflow: buildStore has limited the items of all lists together to 64 MiB.
      request.size = count * store->itemSize;
      request.listHandle = block.listHandle;
      request.argument = store->header.listIds[i];
      fetched = sendControl(device.get(), request, store->listItems[i], request.size) &&
                request.status == kStatusSuccess;
    }
    if (fetched) continue;
    // The driver's status becomes the last error if none is set yet; an error that is already
    // there is kept.
    if (request.status != kStatusSuccess && lastError() == 0)
      setLastError(NtStatusToWin32Error(request.status));
  }
  // Reached after success and failure alike. From here on the work is done on the copied items.
  closeDriverList(device.get(), kind.closeCode, block.listHandle);
  if (!fetched) {
    LastErrorKeeper keep;
    freeStore(store);
    return noSnapshot();
  }
  if (kind.processes) convertProcessPaths(*store);
  if (kind.itemSize == kAnsiPathItemSize) convertAnsiPaths(*store);
  if (kind.itemSize == kWidePathItemSize) convertWidePaths(*store);
  // A snapshot of a single list has nothing to be compared with. In the full set the bit names the
  // list in which a process was not found, so an item of the child-links list can carry both bits.
  if (createCode == kRequestProcessListsFull) {
    detail::crossCheck(*store, kProcessMethodProcDirectory, kProcessMethodPidProbe,
                       kMissingFromList1);
    detail::crossCheck(*store, kProcessMethodChildLinks, kProcessMethodProcDirectory,
                       kMissingFromList0);
    detail::crossCheck(*store, kProcessMethodChildLinks, kProcessMethodPidProbe,
                       kMissingFromList1);
  }
  // Clears what failed path conversions may have left, since they do not fail the snapshot.
  setLastError(0);
  return store;
}

// The readers' common checks: the list's index, or -1 with the last error.
int readableList(SnapshotHandle store, const void* destination, DWORD listId) {
  if (!store || store == noSnapshot() || !destination) {
    setLastError(err::kInvalidParameter);
    return -1;
  }
  // The items are local, yet reading them requires the channel to be open.
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return -1;
  }
  // Must come before listIndex, which reads the store's header.
  if (!liveStore(store)) {
    setLastError(err::kInvalidParameter);
    return -1;
  }
  const int index = listIndex(*store, listId);
  if (index < 0) setLastError(err::kNotSupported);
  return index;
}

// The item the reader returns next (and the cursor moved past it), or null with the last error.
// A store of another kind of items is no store for the reader.
const BYTE* nextItem(SnapshotHandle store, const void* record, DWORD listId, bool first,
                     DWORD itemSize) {
  // The checks also cover the caller's record, so a null record does not move the cursor.
  const int index = readableList(store, record, listId);
  if (index < 0) return nullptr;
  if (store->itemSize != itemSize) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  DWORD& cursor = store->header.cursors[index];
  // Every list has its own cursor, so two lists of a store can be read in turns. "First" ignores
  // the cursor and starts that list again.
  const DWORD next = first ? 0 : cursor;
  // The cursor stays where it is at the end, so further calls keep answering kNoMoreItems. An
  // empty list gives the same answer to "first".
  if (next >= store->header.itemCounts[index]) {
    setLastError(err::kNoMoreItems);
    return nullptr;
  }
  cursor = next + 1;
  setLastError(0);
  return store->listItems[index] + std::size_t{next} * store->itemSize;
}

// Copies a terminated text of at most `most` units out of an item field of `room` units.
template <typename Char>
void copyText(Char* to, const BYTE* from, std::size_t room, std::size_t most) {
  const auto* text = reinterpret_cast<const Char*>(from);
  // The room is tested before the character is read, so a field without a terminator stops the
  // loop at its end. `to` must hold most + 1 units.
  std::size_t length = 0;
  while (length < room && length < most && text[length] != 0) ++length;
  std::memcpy(to, text, length * sizeof(Char));
  to[length] = 0;
}

// Copies the item's leading words and its path into the caller's record. The record is changed
// once an item is found; on failure it keeps its content.
BOOL readProcess(SnapshotHandle store, ProcessEntry* entry, DWORD listId, bool first) {
  const BYTE* item = nextItem(store, entry, listId, first, sizeof(ProcessItem));
  if (!item) return 0;
  *entry = {};
  std::memcpy(entry->words, item, sizeof(entry->words));
  // Cut to leave one character free: the cleared record supplies the terminator there.
  const auto path = itemPath(item).substr(0, kEntryPathChars - 1);
  std::copy(path.begin(), path.end(), entry->path);
  return 1;
}

// Items of this kind carry no text, so the words are the whole record and overwrite it without
// clearing.
BOOL readPerProcess(SnapshotHandle store, PerProcessEntry* entry, DWORD listId, bool first) {
  const BYTE* item = nextItem(store, entry, listId, first, kPerProcessItemSize);
  if (!item) return 0;
  std::memcpy(entry->words, item, sizeof(entry->words));
  return 1;
}

BOOL readNamed(SnapshotHandle store, NamedEntry* entry, DWORD listId, bool first) {
  const BYTE* item = nextItem(store, entry, listId, first, kNamedItemSize);
  if (!item) return 0;
  *entry = {};
  std::memcpy(entry->head, item, sizeof(entry->head));
  // The name reaches to the end of the item, and its room is halved because copyText counts
  // characters, not bytes.
  copyText(entry->name, item + 70, (kNamedItemSize - 70) / 2, kEntryPathChars - 1);
  return 1;
}

BOOL readAnsiPath(SnapshotHandle store, AnsiPathEntry* entry, DWORD listId, bool first) {
  const BYTE* item = nextItem(store, entry, listId, first, kAnsiPathItemSize);
  if (!item) return 0;
  *entry = {};
  // Field by field, because the record is not laid out as the item is.
  std::memcpy(&entry->value0, item, 2);
  std::memcpy(&entry->value2, item + 2, 2);
  std::memcpy(&entry->word4, item + 4, 4);
  std::memcpy(&entry->word8, item + 8, 4);
  std::memcpy(&entry->value12, item + 12, 2);
  copyText(entry->name, item + 14, 360, sizeof(entry->name) - 1);
  copyText(entry->path, item + kAnsiPathOffset, kAnsiPathItemSize - kAnsiPathOffset,
           sizeof(entry->path) - 1);
  return 1;
}

BOOL readWidePath(SnapshotHandle store, WidePathEntry* entry, DWORD listId, bool first) {
  const BYTE* item = nextItem(store, entry, listId, first, kWidePathItemSize);
  if (!item) return 0;
  *entry = {};
  // Word n comes from offset 4n; offset 12 is left out because words[3] is filled with the file's
  // time below.
  for (std::size_t offset : {0, 4, 8, 16, 20}) std::memcpy(&entry->words[offset / 4], item + offset, 4);
  copyText(entry->path, item + kWidePathOffset, 360, kEntryPathChars - 1);
  copyText(entry->second, item + kWideSecondOffset, 360, kEntryPathChars - 1);
  // Has to follow the copy of the path. The file is opened at each read, so the time is that of
  // reading the item, not of taking the snapshot.
  entry->words[3] = pathFileTime(entry->path);
  return 1;
}

// Common to both open requests, which differ in their code alone. On success the caller owns the
// returned descriptor; 0 means failure.
std::intptr_t openThroughDriver(DWORD code, DWORD desiredAccess, BOOL inheritHandle, DWORD id) {
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return 0;
  }
  BYTE block[kProcessBlockSize] = {};
  std::memcpy(block, &code, 4);
  std::memcpy(block + kOpenAccessOffset, &desiredAccess, 4);
  block[kOpenInheritOffset] = inheritHandle ? 1 : 0;
  std::memcpy(block + kOpenIdOffset, &id, 4);
  // Preset to the invalid value, so a request that fails before the driver answers is recognized
  // below.
  DWORD handle = 0xFFFFFFFFu;
  const RequestArea areas[] = {{kOpenHandleOffset, &handle, sizeof(handle), PointerKind::BufferInOut}};
  DWORD returned = 0;
  // The driver's handle word names its own descriptor; the caller's is the one handed over.
  int received = -1;
  (void)SendDriverRequest(device.get(), kProcessChannel, block, sizeof(block), &returned, areas,
                          {.received = &received});
  // Both the driver's handle and the received descriptor are needed. Whatever went wrong, a failed
  // send included, is reported as kInvalidParameter.
  if (handle == 0xFFFFFFFFu || received < 0) {
    // A descriptor that arrived without a valid handle would otherwise stay open in this process.
    if (received >= 0) ::close(received);
    setLastError(err::kInvalidParameter);
    return 0;
  }
  setLastError(0);
  return static_cast<std::intptr_t>(received);
}

}  // namespace

namespace detail {

// Lays out an empty store for the counts in `header`: the items of all lists in one block, and a
// descriptor per list. Returns null without setting the last error, which is left to the caller.
SnapshotHandle buildStore(const ListSetHeader& header, DWORD itemSize) {
  // The list count is checked first because the loops below index the header's arrays with it.
  if (header.listCount > kMaxLists || itemSize == 0) return nullptr;
  // Summed in 64 bits, so that large counts cannot wrap to a small total and pass the limit.
  std::uint64_t total = 0;
  for (DWORD i = 0; i < header.listCount; ++i) total += header.itemCounts[i];
  if (total * itemSize > kMaxStoreBytes) return nullptr;
  auto* store = new (std::nothrow) SnapshotStore;
  if (!store) return nullptr;
  store->headGuard = kStoreHeadGuard;
  store->tailGuard = kStoreTailGuard;
  store->header = header;
  store->itemSize = itemSize;
  store->totalItems = static_cast<DWORD>(total);
  if (header.listCount > 0) {
    store->descriptors = new (std::nothrow) ListDescriptor[header.listCount]();
    // At least one byte, so lists without items still get a valid start address. The memory is
    // zeroed.
    store->storage = new (std::nothrow) BYTE[std::max<std::uint64_t>(total * itemSize, 1)]();
    if (!store->descriptors || !store->storage) {
      delete[] store->descriptors;
      delete[] store->storage;
      delete store;
      return nullptr;
    }
    // The lists lie back to back: with counts 3, 0 and 5 they start at items 0, 3 and 3.
    std::uint64_t before = 0;
    for (DWORD i = 0; i < header.listCount; ++i) {
      store->listItems[i] = store->storage + before * itemSize;
      before += header.itemCounts[i];
    }
  }
  // Entered last, when the store is complete, since the table makes it usable to the readers.
  std::lock_guard lock(g_storesMutex);
  liveStores().insert(store);
  return store;
}

// Sets `bitB` on the items of list A that list B does not have; B is not changed. It reads the
// driver's stamps from the descriptors, so these must have been fetched. When a list is missing or
// A is empty, nothing is marked.
void crossCheck(SnapshotStore& store, DWORD listA, DWORD listB, DWORD bitB) {
  const int a = listIndex(store, listA);
  const int b = listIndex(store, listB);
  if (a < 0 || b < 0 || store.header.itemCounts[a] == 0) return;
  // Only a list gathered after B says that B missed a process (the driver's stamps).
  if (store.descriptors[a].words[0] <= store.descriptors[b].words[0]) return;
  for (DWORD i = 0; i < store.header.itemCounts[a]; ++i) {
    BYTE* item = store.listItems[a] + std::size_t{i} * store.itemSize;
    const DWORD id = wordOf(item, offsetof(ProcessItem, processId));
    bool found = false;
    for (DWORD j = 0; j < store.header.itemCounts[b] && !found; ++j) {
      const BYTE* other = store.listItems[b] + std::size_t{j} * store.itemSize;
      // The identifier alone is not enough: the same number with a different path counts as
      // another process.
      found = wordOf(other, offsetof(ProcessItem, processId)) == id &&
              samePath(itemPath(item), itemPath(other));
    }
    // Added to the marks already there, so several comparisons of one list accumulate.
    if (!found) setWordOf(item, kMarkOffset, wordOf(item, kMarkOffset) | bitB);
  }
}

}  // namespace detail

// -1 takes the full set of lists with their cross-check; 0, 1 or 2 takes that one list without it.
SnapshotHandle NVTAPI_CreateProcessSnapshot(int method) {
  if (method == -1) return takeSnapshot(kProcessKind, kRequestProcessListsFull, 0);
  if (method < 0 || method > 2) {
    setLastError(err::kInvalidParameter);
    return noSnapshot();
  }
  return takeSnapshot(kProcessKind, kRequestProcessListOne, static_cast<DWORD>(method));
}

// Starts the list again at its first item; NVTAPI_ProcessNext then goes on until it returns 0 with
// kNoMoreItems.
BOOL NVTAPI_ProcessFirst(SnapshotHandle store, ProcessEntry* entry, DWORD listId) {
  return readProcess(store, entry, listId, true);
}

BOOL NVTAPI_ProcessNext(SnapshotHandle store, ProcessEntry* entry, DWORD listId) {
  return readProcess(store, entry, listId, false);
}

// The close functions of the other kinds do exactly the same, as freeStore does not look at the
// kind of store.
BOOL NVTAPI_CloseSnapshot(SnapshotHandle store) {
  return freeStore(store);
}

// The process identifier travels as the argument of the create request; the three kinds below send
// 0.
SnapshotHandle NVTAPI_CreatePerProcessSnapshot(DWORD processId) {
  return takeSnapshot(kPerProcessKind, kRequestPerProcessLists, processId);
}
SnapshotHandle NVTAPI_CreateNamedSnapshot() {
  return takeSnapshot(kNamedKind, kRequestNamedLists, 0);
}
SnapshotHandle NVTAPI_CreateAnsiPathSnapshot() {
  return takeSnapshot(kAnsiPathKind, kRequestAnsiPathLists, 0);
}
SnapshotHandle NVTAPI_CreateWidePathSnapshot() {
  return takeSnapshot(kWidePathKind, kRequestWidePathLists, 0);
}
BOOL NVTAPI_PerProcessFirst(SnapshotHandle store, PerProcessEntry* entry, DWORD listId) {
  return readPerProcess(store, entry, listId, true);
}
BOOL NVTAPI_PerProcessNext(SnapshotHandle store, PerProcessEntry* entry, DWORD listId) {
  return readPerProcess(store, entry, listId, false);
}
BOOL NVTAPI_NamedFirst(SnapshotHandle store, NamedEntry* entry, DWORD listId) {
  return readNamed(store, entry, listId, true);
}
BOOL NVTAPI_NamedNext(SnapshotHandle store, NamedEntry* entry, DWORD listId) {
  return readNamed(store, entry, listId, false);
}
BOOL NVTAPI_AnsiPathFirst(SnapshotHandle store, AnsiPathEntry* entry, DWORD listId) {
  return readAnsiPath(store, entry, listId, true);
}
BOOL NVTAPI_AnsiPathNext(SnapshotHandle store, AnsiPathEntry* entry, DWORD listId) {
  return readAnsiPath(store, entry, listId, false);
}
BOOL NVTAPI_WidePathFirst(SnapshotHandle store, WidePathEntry* entry, DWORD listId) {
  return readWidePath(store, entry, listId, true);
}
BOOL NVTAPI_WidePathNext(SnapshotHandle store, WidePathEntry* entry, DWORD listId) {
  return readWidePath(store, entry, listId, false);
}
BOOL NVTAPI_ClosePerProcessSnapshot(SnapshotHandle store) {
  return freeStore(store);
}
BOOL NVTAPI_CloseNamedSnapshot(SnapshotHandle store) {
  return freeStore(store);
}
BOOL NVTAPI_CloseAnsiPathSnapshot(SnapshotHandle store) {
  return freeStore(store);
}
BOOL NVTAPI_CloseWidePathSnapshot(SnapshotHandle store) {
  return freeStore(store);
}

// Accepts a store of any kind, but the descriptors hold data for process snapshots alone; for the
// others the result is all zeros. The list's cursor does not move.
BOOL NVTAPI_GetListDescriptor(SnapshotHandle store, ListDescriptor* destination, DWORD listId) {
  const int index = readableList(store, destination, listId);
  if (index < 0) return 0;
  *destination = store->descriptors[index];
  setLastError(0);
  return 1;
}

std::intptr_t NVTAPI_OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
  return openThroughDriver(kRequestOpenProcess, desiredAccess, inheritHandle, processId);
}

std::intptr_t NVTAPI_OpenById(DWORD desiredAccess, BOOL inheritHandle, DWORD id) {
  return openThroughDriver(kRequestOpenById, desiredAccess, inheritHandle, id);
}

// Returns true when the driver took the request. Identifier 0 is refused before the channel is
// looked up.
bool NVTAPI_ProcessControl(DWORD processId, DWORD value) {
  if (processId == 0) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return false;
  }
  BYTE block[kProcessBlockSize] = {};
  const DWORD code = kRequestProcessControl;
  // The identifier is sent in two parts, from which it is quotient × divisor + remainder. Both
  // must be computed with the same divisor.
  const DWORD remainder = processId % kProcessIdDivisor;
  const DWORD quotient = processId / kProcessIdDivisor;
  std::memcpy(block, &code, 4);
  std::memcpy(block + kProcessControlValueOffset, &value, 4);
  std::memcpy(block + kProcessIdRemainderOffset, &remainder, 4);
  std::memcpy(block + kProcessIdQuotientOffset, &quotient, 4);
  DWORD returned = 0;
  // When the send fails, the last error is not set here.
  if (!SendDriverRequest(device.get(), kProcessChannel, block, sizeof(block), &returned))
    return false;
  DWORD status = 0;
  std::memcpy(&status, block + 4, 4);
  if (status == kStatusAccessDenied) {
    setLastError(err::kAccessDenied);
    return false;
  }
  // Only negative statuses are failures; a positive one counts as success.
  if (statusNegative(status)) {
    setLastError(NtStatusToWin32Error(status));
    return false;
  }
  setLastError(0);
  return true;
}

}  // namespace vg::engine::nvtapi

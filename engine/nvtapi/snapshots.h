// The driver's process lists in the engine's memory: the snapshot store, the requests that fill
// it, its readers and the cross-check between the process methods; and the process requests
// that go through the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/comm/system_lists.h"
#include "platform/core/types.h"

namespace vg::engine::nvtapi {

using filterdriver::comm::ListDescriptor;
using filterdriver::comm::ListSetHeader;
using filterdriver::comm::ProcessItem;

inline constexpr DWORD kStoreHeadGuard = 0x12345678;
inline constexpr DWORD kStoreTailGuard = 0x87654321;

// A snapshot: its address is the handle the callers hold.
struct SnapshotStore {
  DWORD headGuard = 0;
  ListSetHeader header;
  ListDescriptor* descriptors = nullptr;  // header.listCount of them
  BYTE* listItems[filterdriver::comm::kMaxLists] = {};
  BYTE* storage = nullptr;  // the items of every list, list after list
  DWORD totalItems = 0;
  DWORD itemSize = 0;
  DWORD tailGuard = 0;
};
using SnapshotHandle = SnapshotStore*;
// INVALID_HANDLE_VALUE: no snapshot.
inline SnapshotHandle noSnapshot() {
  return reinterpret_cast<SnapshotHandle>(~std::uintptr_t{0});
}

// The marks of a process item: missing from list 1, from list 0, and the third bit.
inline constexpr DWORD kMissingFromList1 = 1;
inline constexpr DWORD kMissingFromList0 = 2;
inline constexpr DWORD kMarkBit4 = 4;

inline constexpr DWORD kEntryPathChars = 260;

// The caller's record of one process.
struct ProcessEntry {
  DWORD words[7] = {};  // [1] the process ID, [2] the mark word
  BYTE zero = 0;
  char16_t path[kEntryPathChars] = {};  // the image path in its DOS form, always terminated
};

// A snapshot of the running processes: method -1 all three lists with the cross-check, 0, 1 or
// 2 one method's list. The store, or noSnapshot() with the last error (87 for another method,
// before anything is sent; 21 channel not started; 8 no memory; the driver's converted status).
// Every failure leaves no list open in the driver.
SnapshotHandle NVTAPI_CreateProcessSnapshot(int method);
// 1 with `entry` filled, or 0 with the last error: 87 null or unknown store or null entry, 21
// channel not started, 50 a list that is not in the store, 259 no more items. First starts the
// list's cursor at item 0; Next goes on from it.
BOOL NVTAPI_ProcessFirst(SnapshotHandle store, ProcessEntry* entry, DWORD listId);
BOOL NVTAPI_ProcessNext(SnapshotHandle store, ProcessEntry* entry, DWORD listId);
// Frees the store: 1, or 0 (nothing freed) for null or -1, and with last error 6 for an address
// that is no live store.
BOOL NVTAPI_CloseSnapshot(SnapshotHandle store);
// Copies the list's 56-byte descriptor: 1, or 0 with the readers' errors.
BOOL NVTAPI_GetListDescriptor(SnapshotHandle store, ListDescriptor* destination, DWORD listId);

// Opens a process through the driver (12002; 12003 opens a process by ID as well): a pidfd of
// this process that the caller closes, or 0 with the last error (21 channel not started, 87 the
// driver opened nothing).
std::intptr_t NVTAPI_OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
std::intptr_t NVTAPI_OpenById(DWORD desiredAccess, BOOL inheritHandle, DWORD id);
// The process control request (12000): true when the driver's status is not negative. 6 for
// process 0, 5 when the driver denied access.
bool NVTAPI_ProcessControl(DWORD processId, DWORD value);

// The other system lists: each a store of one list (identifier 0) whose items the driver
// gathers (threads of a process, network interfaces, mounted file systems, installed services:
// what the items mean is the driver's, see filterdriver/comm/system_lists.h). A store or
// noSnapshot() with the last error, as the process snapshot. Paths that begin with a backslash
// are turned into their DOS form after the fetch.
SnapshotHandle NVTAPI_CreatePerProcessSnapshot(DWORD processId);
SnapshotHandle NVTAPI_CreateNamedSnapshot();
SnapshotHandle NVTAPI_CreateAnsiPathSnapshot();
SnapshotHandle NVTAPI_CreateWidePathSnapshot();

// The caller's records of those lists.
struct PerProcessEntry {
  DWORD words[2] = {};  // the item's first two words
};
struct NamedEntry {
  BYTE head[68] = {};  // the item's bytes 0-67 as they are
  BYTE zero = 0;
  BYTE unused = 0;
  char16_t name[kEntryPathChars] = {};  // at most 259 characters, terminated
};
static_assert(offsetof(NamedEntry, name) == 70);
struct AnsiPathEntry {
  WORD value0 = 0;
  WORD value2 = 0;
  DWORD word4 = 0;
  DWORD word8 = 0;
  WORD value12 = 0;
  char name[60] = {};               // at most 59 characters, terminated
  char path[kEntryPathChars] = {};  // at most 259 characters, terminated
};
static_assert(offsetof(AnsiPathEntry, name) == 14 && offsetof(AnsiPathEntry, path) == 74);
struct WidePathEntry {
  DWORD words[6] = {};  // [3] the path's last-write time, seconds since 1970 (0: not opened)
  char16_t path[kEntryPathChars] = {};
  char16_t second[kEntryPathChars] = {};
};
static_assert(offsetof(WidePathEntry, path) == 24 && offsetof(WidePathEntry, second) == 544);

// Readers as the process readers (the same errors; 87 as well for a store of another kind).
BOOL NVTAPI_PerProcessFirst(SnapshotHandle store, PerProcessEntry* entry, DWORD listId);
BOOL NVTAPI_PerProcessNext(SnapshotHandle store, PerProcessEntry* entry, DWORD listId);
BOOL NVTAPI_NamedFirst(SnapshotHandle store, NamedEntry* entry, DWORD listId);
BOOL NVTAPI_NamedNext(SnapshotHandle store, NamedEntry* entry, DWORD listId);
BOOL NVTAPI_AnsiPathFirst(SnapshotHandle store, AnsiPathEntry* entry, DWORD listId);
BOOL NVTAPI_AnsiPathNext(SnapshotHandle store, AnsiPathEntry* entry, DWORD listId);
BOOL NVTAPI_WidePathFirst(SnapshotHandle store, WidePathEntry* entry, DWORD listId);
BOOL NVTAPI_WidePathNext(SnapshotHandle store, WidePathEntry* entry, DWORD listId);
// Closers, one per kind, alike: as NVTAPI_CloseSnapshot.
BOOL NVTAPI_ClosePerProcessSnapshot(SnapshotHandle store);
BOOL NVTAPI_CloseNamedSnapshot(SnapshotHandle store);
BOOL NVTAPI_CloseAnsiPathSnapshot(SnapshotHandle store);
BOOL NVTAPI_CloseWidePathSnapshot(SnapshotHandle store);

namespace detail {
// A store built from a header (lists, counts) with room for the items, registered as live; null
// when the header is malformed or too large.
SnapshotHandle buildStore(const ListSetHeader& header, DWORD itemSize);
// Marks the items of list A that list B lacks (the process kinds' cross-check).
void crossCheck(SnapshotStore& store, DWORD listA, DWORD listB, DWORD bitB);
}  // namespace detail

}  // namespace vg::engine::nvtapi

// A task store below any "Task" key, in the layout of common/task_records.h: tasks (header,
// schedule, ordered items) and their "Total". The information server keeps its default tasks in
// it; the calls take the store's key, so they serve any root.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/task_records.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::common {

// Item record sizes.
inline constexpr DWORD kRealTimeItemSize = 1640;
inline constexpr DWORD kRealTimeItemExSize = 1708;
inline constexpr DWORD kOldRealTimeItemExSize = 1704;  // before the word at 1636
inline constexpr DWORD kOldestScanNowItemSize = 1620;
inline constexpr DWORD kScanNowItemSize = 1688;
inline constexpr DWORD kTimedScanNowItemSize = 1692;  // the scan-now record and its run time
inline constexpr DWORD kPatternUpdateItemSize = 884;
inline constexpr DWORD kLogRangeItemSize = 8;  // purge, export and print items
inline constexpr DWORD kPrintSettingsSize = 1812;
inline constexpr DWORD kRunStatisticItemSize = 3456;
// The empty target-folder list: its length word (8) and its item count (0).
inline constexpr BYTE kEmptyFolderList[8] = {8, 0, 0, 0, 0, 0, 0, 0};

// Last-error codes of the store.
inline constexpr DWORD kTaskStoreFailed = 0x20120100;
inline constexpr DWORD kTaskStoreTaskExists = 0x2012010E;
inline constexpr DWORD kTaskStoreTaskNotFound = 0x2012011F;

// Older item forms, widened in a copy (the stored item stays as it is). Each returns the record
// unchanged when it is not of the older size.
// A 1704-byte extended real-time item: a word 1 inserted at 1636 (the enhanced part moves to
// 1640), 1708 bytes.
std::vector<BYTE> WidenRealTimeItemEx(std::span<const BYTE> item);
// A 1688-byte timed scan-now item of the older form (1684-byte scan record, then the run time):
// a word 1 inserted at 1620 (the enhanced part moves to 1624, the run time to 1688), 1692 bytes.
std::vector<BYTE> WidenTimedScanNowItem(std::span<const BYTE> item);

// One task store: the key that holds the task keys and "Total". No lock: each operation is a
// short sequence of registry calls, and concurrent callers may see one another's steps. Results
// are 0 or a code (the store's codes above or the registry's). Operations marked "owner" fail
// with kTaskStoreFailed unless the stored header's Owner equals the caller's (case-sensitive).
class TaskStore {
 public:
  explicit TaskStore(platform::RegistryKey tasks) : m_tasks(std::move(tasks)) {}

  // Creates the task key and writes "Header", then raises "Total" (a failed write undoes the key).
  // kTaskStoreTaskExists when the task exists.
  DWORD NewTask(const structTaskHeader& header);
  // Lowers "Total" and deletes the task key with its items. kTaskStoreTaskNotFound when missing.
  DWORD DeleteTask(const structTaskHeader& header);
  DWORD TaskCount(DWORD* count) const;
  // The headers of the first `count` task keys in key order; fails unless all were read.
  DWORD TaskList(std::span<structTaskHeader> headers) const;
  bool TaskExists(std::u16string_view name) const;
  // (owner) "ScheduleInfo".
  DWORD SetSchedule(const structTaskHeader& header, const structTaskScheduleInfo& schedule);
  DWORD GetSchedule(const structTaskHeader& header, structTaskScheduleInfo* schedule) const;
  // (owner) Adds an item: fails when the task already holds one of the kind (the first stays).
  DWORD AddItem(const structTaskHeader& header, DWORD mask, std::span<const BYTE> data1,
                std::optional<std::span<const BYTE>> data2);
  // (owner) The item's stored records; data2 only when asked (empty when the item has none).
  // kTaskStoreTaskNotFound when the task or the item is missing.
  DWORD GetItem(const structTaskHeader& header, DWORD mask, std::vector<BYTE>* data1,
                std::vector<BYTE>* data2) const;
  // (owner) The mask of the item at a 1-based position of "Order".
  DWORD ItemType(const structTaskHeader& header, DWORD position, DWORD* mask) const;

 private:
  Expected<platform::RegistryKey> OpenOwned(const structTaskHeader& header) const;

  platform::RegistryKey m_tasks;
};

// The header's name as text (up to its terminator, at most 48 characters).
std::u16string_view TaskName(const structTaskHeader& header);

}  // namespace vg::common

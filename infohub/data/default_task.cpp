// The default-task store below HomeKey\DefaultTask.
#include "infohub/data/default_task.h"

#include <algorithm>
#include <cstring>

#include "common/task_store.h"
#include "infohub/home_key.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

using common::TaskStore;

// Keeps default tasks, their schedules and their typed items in the registry, so that they outlast
// the process. Apart from AG_CheckHadBeenSet, the AG_ functions go through WithStore, which opens
// the task store afresh for the call, runs one operation on it and turns the code into 1 or 0 plus
// the last error; nothing is cached between calls. Adders check the item's byte count and bring
// older or incomplete forms into the stored form before AddItem writes them. Getters copy back
// into fixed-size fields, widening older records or padding with zeros. AG_NewTask is the one call
// that creates the store's key, so until a task has been made the others fail with
// kTaskStoreFailed.
constexpr std::u16string_view kDefaultTaskKey = u"DefaultTask";
// A value directly under DefaultTask, beside the "Task" subkey that holds the tasks themselves.
constexpr std::u16string_view kHadBeenSet = u"HadBeenSet";
// Counts the terminating null, so the longest export file name is 255 characters, ".CSV" included.
constexpr std::size_t kExportNameChars = 256;
constexpr std::u16string_view kCsv = u".CSV";

// Sets the last error on success too, so a code left by an earlier call cannot be mistaken for
// this one's. Callers that get 0 read the reason from the last error.
BOOL Result(DWORD code) {
  setLastError(code);
  return code == err::kSuccess ? 1 : 0;
}

// The store's key, opened (most calls only read) or created (a new task).
Expected<TaskStore> OpenStore(bool create) {
  // Both branches replace the registry's own error with kTaskStoreFailed, so a missing key and a
  // denied one look the same to the caller.
  const std::u16string path =
      std::u16string(common::kHomeKeyPath) + u"\\" + std::u16string(kDefaultTaskKey) + u"\\Task";
  if (create) {
    auto tasks = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
    if (!tasks) return fail(common::kTaskStoreFailed);
    return TaskStore(std::move(tasks->key));
  }
  auto tasks = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!tasks) return fail(common::kTaskStoreFailed);
  return TaskStore(std::move(*tasks));
}

// The operation runs before this returns, which is why the lambdas may capture the caller's spans
// and locals by reference. If the store cannot be opened the operation is not called and its
// outputs stay as they were.
template <typename Operation>
BOOL WithStore(Operation operation, bool create = false) {
  auto store = OpenStore(create);
  if (!store) return Result(store.code());
  return Result(operation(*store));
}

// Leaving data2 out passes "no second part" to the store, which is distinct from passing a second
// part that is empty.
BOOL AddItem(const structTaskHeader& header, DWORD mask, std::span<const BYTE> data1,
             std::optional<std::span<const BYTE>> data2 = std::nullopt) {
  return WithStore(
      [&](TaskStore& store) { return store.AddItem(header, mask, data1, data2); });
}

// A folder list as given (its length word says how much of it counts), or the empty list.
std::span<const BYTE> FolderList(std::span<const BYTE> list) {
  // The length word counts from the start of the buffer, itself included. In a 100-byte buffer,
  // length 40 yields the first 40 bytes, while 4 (below the 8-byte minimum) or 200 (past the end)
  // yields the empty list. The result is a view into the caller's buffer and must not outlive it.
  if (list.size() < 8) return common::kEmptyFolderList;
  DWORD length = 0;
  std::memcpy(&length, list.data(), 4);
  if (length < 8 || length > list.size()) return common::kEmptyFolderList;
  return list.first(length);
}

bool HasDot(std::u16string_view name) {
  return name.find(u'.') != std::u16string_view::npos;
}

// Reads an item into a fixed field: the stored bytes (at most the field), the rest zero.
BOOL ReadItem(const structTaskHeader& header, DWORD mask, std::span<BYTE> data1,
              std::span<BYTE> data2 = {}, bool wantData2 = false) {
  // Reads into temporary vectors first, so the caller's fields are not touched unless the whole
  // read succeeds and fits.
  std::vector<BYTE> first;
  std::vector<BYTE> second;
  const BOOL read = WithStore([&](TaskStore& store) {
    return store.GetItem(header, mask, &first, wantData2 ? &second : nullptr);
  });
  if (!read) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "< GetItem, bSuccess[%x] dwLastError[%x]", 0, lastError());
    return 0;
  }
  // Without wantData2 both second parts are empty, so that comparison passes. An item longer than
  // its field is refused rather than cut.
  if (first.size() > data1.size() || second.size() > data2.size()) {
    return Result(err::kInvalidParameter);
  }
  std::fill(data1.begin(), data1.end(), BYTE{0});
  std::copy(first.begin(), first.end(), data1.begin());
  if (wantData2) {
    std::fill(data2.begin(), data2.end(), BYTE{0});
    std::copy(second.begin(), second.end(), data2.begin());
  }
  return 1;
}

}  // namespace

// A backslash separates registry keys, so a name holding one would address a deeper key instead of
// a single task. Single dots pass: "Daily.1" is accepted, "a..b" is not.
bool IsSafeTaskName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos &&
         name.find(u'/') == std::u16string_view::npos &&
         name.find(u"..") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

// The name is checked before the store is opened, so a refused name does not create the key
// either.
BOOL AG_NewTask(const structTaskHeader& header) {
  if (!IsSafeTaskName(common::TaskName(header))) return Result(err::kProductBadRequestFormat);
  return WithStore([&](TaskStore& store) { return store.NewTask(header); }, true);
}

BOOL AG_DeleteTask(const structTaskHeader& header) {
  return WithStore([&](TaskStore& store) { return store.DeleteTask(header); });
}

// The count and AG_GetTaskList open the store separately, so tasks may be added or removed between
// the two calls.
BOOL AG_GetTaskListNumbers(DWORD* count) {
  return WithStore([&](TaskStore& store) { return store.TaskCount(count); });
}

BOOL AG_GetTaskList(std::span<structTaskHeader> headers) {
  return WithStore([&](TaskStore& store) { return store.TaskList(headers); });
}

BOOL AG_SetTaskSchedule(const structTaskHeader& header, const structTaskScheduleInfo& schedule) {
  return WithStore([&](TaskStore& store) { return store.SetSchedule(header, schedule); });
}

BOOL AG_GetTaskSchedule(const structTaskHeader& header, structTaskScheduleInfo* schedule) {
  return WithStore([&](TaskStore& store) { return store.GetSchedule(header, schedule); });
}

BOOL AG_GetTaskItemType(const structTaskHeader& header, DWORD position, DWORD* mask) {
  return WithStore([&](TaskStore& store) { return store.ItemType(header, position, mask); });
}

// Answers 1 while the defaults still have to be set up, and marks them as set in the same call:
// the first call returns 1, later ones 0. The old value must be read before the write, or the
// answer would be 0 from the start. When the key cannot be reached it also answers 1. The last
// error is not set through Result here.
BOOL AG_CheckHadBeenSet() {
  auto home = OpenHomeKey();
  if (!home) return 1;
  auto key = home->createSubkey(kDefaultTaskKey);
  if (!key) return 1;
  const DWORD set = key->key.dwordValue(kHadBeenSet).valueOr(0);
  (void)key->key.setDword(kHadBeenSet, 1);
  return set == 0 ? 1 : 0;
}

BOOL AG_AddTaskSetRealTimeScanCfgItem(const structTaskHeader& header, std::span<const BYTE> item) {
  if (item.size() != common::kRealTimeItemSize) return Result(err::kProductBadRequestFormat);
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG, item);
}

// Stored under the same item type as the shorter real-time form; only the length tells them apart,
// and AG_GetTaskSetRealTimeScanCfgItemEx widens what it reads.
BOOL AG_AddTaskSetRealTimeScanCfgItemEx(const structTaskHeader& header,
                                        std::span<const BYTE> item) {
  if (item.size() != common::kRealTimeItemExSize) return Result(err::kProductBadRequestFormat);
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG, item);
}

BOOL AG_AddTaskScanNowItemEx(const structTaskHeader& header, std::span<const BYTE> item,
                             std::span<const BYTE> folderList) {
  // 1684 bytes: the scan record before the word at 1620, which reads 1 in the newer form.
  std::vector<BYTE> timed;
  // The shorter form lacks the word at 1620. The first 1620 bytes stay in place, the word 1 is put
  // in, and the remaining 64 bytes move from 1620 to 1624, giving 1688 bytes, the same layout as
  // the newer form.
  if (item.size() == common::kScanNowItemSize - 4) {
    const DWORD one = 1;
    timed.assign(item.begin(), item.begin() + 1620);
    timed.insert(timed.end(), reinterpret_cast<const BYTE*>(&one),
                 reinterpret_cast<const BYTE*>(&one) + 4);
    timed.insert(timed.end(), item.begin() + 1620, item.end());
  } else if (item.size() == common::kScanNowItemSize) {
    timed.assign(item.begin(), item.end());
  } else {
    return Result(err::kProductBadRequestFormat);
  }
  timed.resize(common::kTimedScanNowItemSize, 0);  // run time 0: no limit
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, timed, FolderList(folderList));
}

BOOL AG_AddTaskTimedScanNowItem(const structTaskHeader& header, std::span<const BYTE> item,
                                std::span<const BYTE> folderList) {
  if (item.size() != common::kTimedScanNowItemSize) return Result(err::kProductBadRequestFormat);
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, item, FolderList(folderList));
}

BOOL AG_AddTaskVirusPatternUpdateItem(const structTaskHeader& header, std::span<const BYTE> item) {
  if (item.size() != common::kPatternUpdateItemSize) return Result(err::kProductBadRequestFormat);
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE, item);
}

BOOL AG_AddTaskPurgeLogItem(const structTaskHeader& header, std::span<const BYTE> item) {
  if (item.size() != common::kLogRangeItemSize) return Result(err::kProductBadRequestFormat);
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG, item);
}

BOOL AG_AddTaskExportLogItem(const structTaskHeader& header, std::span<const BYTE> item,
                             std::span<const BYTE> fileName) {
  if (item.size() != common::kLogRangeItemSize) return Result(err::kProductBadRequestFormat);
  std::u16string name;
  // Joins byte pairs, low byte first, into UTF-16 units and stops at the first null or the end of
  // the buffer; an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < fileName.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(fileName[i] | (fileName[i + 1] << 8));
    if (unit == u'\0') break;
    name.push_back(unit);
  }
  // The suffix goes on before the length check, so it counts towards the limit: without a dot a
  // name may have 251 characters (251 + 4 + 1 = 256), with one 255.
  if (!HasDot(name)) name += kCsv;
  // Cutting the name would write the log somewhere the console did not ask for.
  if (name.size() + 1 > kExportNameChars) return Result(err::kProductBadRequestFormat);
  // Only the used part of the name is stored, with its null: at most 512 bytes, which fits the
  // 520-byte field of AG_GetTaskExportLogItem.
  std::vector<BYTE> stored((name.size() + 1) * 2, 0);
  std::memcpy(stored.data(), name.data(), name.size() * 2);
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG, item, stored);
}

BOOL AG_AddTaskPrintLogItem(const structTaskHeader& header, std::span<const BYTE> item,
                            std::span<const BYTE> printSettings) {
  // Unlike a folder list, which falls back to the empty list, print settings of the wrong size
  // refuse the whole item.
  if (item.size() != common::kLogRangeItemSize ||
      printSettings.size() != common::kPrintSettingsSize) {
    return Result(err::kProductBadRequestFormat);
  }
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG, item, printSettings);
}

BOOL AG_AddTaskRunStatisticItem(const structTaskHeader& header, std::span<const BYTE> item) {
  if (item.size() != common::kRunStatisticItemSize) return Result(err::kProductBadRequestFormat);
  // Here the file name sits inside the fixed record, so the suffix is written into a copy and the
  // caller's item stays unchanged.
  std::vector<BYTE> record(item.begin(), item.end());
  std::u16string name(kStatisticFileNameChars, u'\0');
  std::memcpy(name.data(), record.data() + kStatisticFileNameOffset, name.size() * 2);
  // Cuts the name at its first null. A field filled to the end has none, and the string's own
  // terminator then bounds the search.
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  if (!HasDot(name)) {
    name += kCsv;
    if (name.size() + 1 > kStatisticFileNameChars) return Result(err::kProductBadRequestFormat);
    std::memcpy(record.data() + kStatisticFileNameOffset, name.data(), name.size() * 2);
  }
  return AddItem(header, common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC, record);
}

BOOL AG_GetTaskSetRealTimeScanCfgItemEx(const structTaskHeader& header,
                                        std::span<BYTE, common::kRealTimeItemExSize> item) {
  std::vector<BYTE> stored;
  const BOOL read = WithStore([&](TaskStore& store) {
    return store.GetItem(header, common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG, &stored, nullptr);
  });
  if (!read) return 0;
  // Widening comes before the size check, because it is the widened record that has to fit the
  // caller's field.
  stored = common::WidenRealTimeItemEx(stored);
  if (stored.size() > item.size()) return Result(err::kInvalidParameter);
  std::fill(item.begin(), item.end(), BYTE{0});
  std::copy(stored.begin(), stored.end(), item.begin());
  return 1;
}

BOOL AG_GetTaskTimedScanNowItem(const structTaskHeader& header,
                                std::span<BYTE, common::kTimedScanNowItemSize> item,
                                std::vector<BYTE>* folderList) {
  std::vector<BYTE> stored;
  std::vector<BYTE> list;
  const BOOL read = WithStore([&](TaskStore& store) {
    return store.GetItem(header, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, &stored, &list);
  });
  if (!read) return 0;
  // Every scan-now item of this store is kept in the timed form; a 1688-byte one is the older
  // timed form (the 1684-byte scan record and its run time).
  stored = common::WidenTimedScanNowItem(stored);
  if (stored.size() > item.size()) return Result(err::kInvalidParameter);
  std::fill(item.begin(), item.end(), BYTE{0});
  std::copy(stored.begin(), stored.end(), item.begin());
  // The stored list passes through the same length check as on writing, so the caller gets a
  // well-formed list even when the item has none. The view points into the local list, hence the
  // copy before returning.
  const std::span<const BYTE> whole = FolderList(list);
  folderList->assign(whole.begin(), whole.end());
  return 1;
}

BOOL AG_GetTaskVirusPatternUpdateItem(const structTaskHeader& header,
                                      std::span<BYTE, common::kPatternUpdateItemSize> item) {
  return ReadItem(header, common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE, item);
}

BOOL AG_GetTaskPurgeLogItem(const structTaskHeader& header,
                            std::span<BYTE, common::kLogRangeItemSize> item) {
  return ReadItem(header, common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG, item);
}

// The name field comes back zero-filled behind the stored name, because ReadItem clears the whole
// field before copying.
BOOL AG_GetTaskExportLogItem(const structTaskHeader& header,
                             std::span<BYTE, common::kLogRangeItemSize> item,
                             std::span<BYTE, 520> fileName) {
  return ReadItem(header, common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG, item, fileName, true);
}

BOOL AG_GetTaskPrintLogItem(const structTaskHeader& header,
                            std::span<BYTE, common::kLogRangeItemSize> item,
                            std::span<BYTE, common::kPrintSettingsSize> printSettings) {
  return ReadItem(header, common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG, item, printSettings, true);
}

BOOL AG_GetTaskRunStatisticItem(const structTaskHeader& header,
                                std::span<BYTE, common::kRunStatisticItemSize> item) {
  return ReadItem(header, common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC, item);
}

}  // namespace vg::infohub

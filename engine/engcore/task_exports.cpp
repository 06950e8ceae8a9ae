// The ENG_ task exports: each checks its arguments and goes to the task store.
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/detail/task_items.h"
#include "engine/engcore/detail/task_schedule.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/error.h"

using vg::BOOL;
using vg::BYTE;
using vg::DWORD;
using vg::WCHAR;
using vg::common::structTaskHeader;
using vg::common::structTaskScheduleInfo;

namespace vg::engine {
namespace {

// A scan-now item's folder list may not be longer than a request can carry.
constexpr DWORD kMaxFolderListBytes = 8u << 20;

// Returns kFalse so that an export can end with "return failed(...)". The code is set again after
// the trace, since writing the trace may change the last error.
BOOL failed(const char* name, DWORD code) {
  setLastError(code);
  engineTraceError("< %s, Not Success ", name);
  setLastError(code);
  return vg::kFalse;
}

// For store calls that leave their reason in the last error: it is read before the trace and put
// back after it. On success the last error is left alone.
BOOL result(const char* name, bool success) {
  if (!success) {
    const DWORD code = lastError();
    engineTraceError("< %s, Not Success ", name);
    setLastError(code);
  }
  return success ? vg::kTrue : vg::kFalse;
}

// A view of the record's own memory, not a copy, so the record must stay alive and unchanged until
// the store call that takes the span has returned.
template <typename Record>
std::span<const BYTE> bytesOf(const Record& record) {
  return {reinterpret_cast<const BYTE*>(&record), sizeof(record)};
}

// The writable counterpart: bytes copied into the span land directly in the caller's record, and
// sizeof the record is the capacity that copyTaskRecord is given.
template <typename Record>
std::span<BYTE> bufferOf(Record& record) {
  return {reinterpret_cast<BYTE*>(&record), sizeof(record)};
}

// Reads an item's first record into the caller's record (with the upgrade of its form).
BOOL getRecordItem(const char* name, const structTaskHeader* header, DWORD type,
                   std::span<BYTE> buffer, TaskRecordForm form) {
  // The exports turn a null record into an empty span, so a null data pointer here means that the
  // caller passed no record.
  if (header == nullptr || buffer.data() == nullptr) return failed(name, err::kInvalidParameter);
  auto item = readTaskItem(*header, type, false);
  // A missing item returns kFalse with the last error kSuccess, so a caller can tell "this task
  // has no such item" from a real read error, which keeps its own code.
  if (!item) return failed(name, item.code() == err::kFileNotFound ? err::kSuccess : item.code());
  DWORD size = 0;
  // size has to be passed but is not used here; what matters is whether the copy succeeded, and a
  // failure is reported as kMoreData.
  if (!copyTaskRecord(item->data1, buffer, form, size)) return failed(name, err::kMoreData);
  return vg::kTrue;
}

// Reads a record and a second part of fixed capacity.
BOOL getTwoPartItem(const char* name, const structTaskHeader* header, DWORD type,
                    std::span<BYTE> first, std::span<BYTE> second) {
  // Both parts are required, unlike in getScanNow, where the folder list is optional.
  if (header == nullptr || first.data() == nullptr || second.data() == nullptr)
    return failed(name, err::kInvalidParameter);
  auto item = readTaskItem(*header, type, true);
  if (!item) return failed(name, item.code() == err::kFileNotFound ? err::kSuccess : item.code());
  DWORD size = 0;
  // The parts are copied one after the other, so first may already be filled when second fails.
  // The caller should use neither buffer unless the result is kTrue.
  if (!copyTaskRecord(item->data1, first, TaskRecordForm::Plain, size) ||
      !copyTaskRecord(item->data2, second, TaskRecordForm::Plain, size)) {
    return failed(name, err::kMoreData);
  }
  return vg::kTrue;
}

// The span points either into the caller's list or into empty, so both must outlive its use. That
// is why addScanNow owns the empty structure and passes it in.
std::span<const BYTE> folderListBytes(const structTargetFolderList* targets,
                                      const structTargetFolderList& empty) {
  // No list and a list of length 0 are treated alike: the first 8 bytes of the prepared empty
  // structure are stored, so a scan-now item has a second part in either case.
  if (targets == nullptr || targets->dwTotalLength == 0) return {reinterpret_cast<const BYTE*>(&empty), 8};
  // dwTotalLength counts from the start of the structure, header included, and the caller must
  // really have that many readable bytes behind the pointer.
  return {reinterpret_cast<const BYTE*>(targets), targets->dwTotalLength};
}

BOOL addScanNow(const char* name, const structTaskHeader* header,
                const STRUCT_NewVirusScanDirectorEx* record,
                const structTargetFolderList* targets) {
  if (header == nullptr || record == nullptr) return failed(name, err::kInvalidParameter);
  // The length comes from the caller's structure and sets how many bytes are read, so it is
  // checked before the span is built. The limit is 8 << 20 = 8388608 bytes, and exactly that many
  // still pass.
  if (targets != nullptr && targets->dwTotalLength > kMaxFolderListBytes)
    return failed(name, err::kInvalidParameter);
  structTargetFolderList empty{};
  empty.dwTotalLength = common::kEmptyTaskFolderListBytes;
  return result(name, addTaskItem(*header, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, bytesOf(*record),
                                  folderListBytes(targets, empty)));
}

// Reads the scan-now record and, if targets is given, its folder list. listCapacity is the size of
// the targets buffer in bytes and has no effect when targets is null.
BOOL getScanNow(const char* name, const structTaskHeader* header,
                STRUCT_NewVirusScanDirectorEx* record, structTargetFolderList* targets,
                DWORD listCapacity) {
  if (header == nullptr || record == nullptr) return failed(name, err::kInvalidParameter);
  // The record is cleared before the read, so after a missing item or a read error the caller
  // finds zeros instead of old contents.
  std::memset(record, 0, sizeof(*record));
  // The last argument asks for the second part as well; item->data2 is used below under the same
  // condition, so the two must stay in step.
  auto item = readTaskItem(*header, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, targets != nullptr);
  if (!item) return failed(name, item.code() == err::kFileNotFound ? err::kSuccess : item.code());
  DWORD size = 0;
  if (!copyTaskRecord(item->data1, bufferOf(*record), TaskRecordForm::ScanNow, size))
    return failed(name, err::kMoreData);
  // A list that cannot be copied fails the whole call with kMoreData although the record is
  // already filled. ENG_GetTaskScanNowTargetFolderListSize gives the size to allocate beforehand.
  if (targets != nullptr &&
      !copyTaskRecord(item->data2,
                      std::span<BYTE>(reinterpret_cast<BYTE*>(targets), listCapacity),
                      TaskRecordForm::Plain, size)) {
    return failed(name, err::kMoreData);
  }
  return vg::kTrue;
}

// Serves both the plain and the Ex record; size tells how many bytes the caller's form has, and
// the stored item keeps that length.
BOOL addRealTime(const char* name, const structTaskHeader* header, const void* record,
                 std::size_t size) {
  if (header == nullptr || record == nullptr) return failed(name, err::kInvalidParameter);
  // The change below is made in a copy, so the caller's const record stays as it was.
  std::vector<BYTE> data(static_cast<const BYTE*>(record), static_cast<const BYTE*>(record) + size);
  // The item applies the server's own global settings when it runs.
  structGlobalInfo global{};
  // If the settings cannot be read, the block is zeroed, so nothing half-read gets into the item.
  if (!ENG_GetScanGlobalConfigInfo(&global)) global = {};
  // The offset comes from the plain structure for both forms, so STRUCT_RealTimeConfigInfoEx has
  // to keep the plain one at its start. Otherwise the settings would overwrite other fields.
  std::memcpy(data.data() + offsetof(STRUCT_RealTimeConfigInfo, structGlobalInfo), &global,
              sizeof(global));
  return result(name, addTaskItem(*header, common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG, data,
                                  std::nullopt));
}

}  // namespace
}  // namespace vg::engine

using namespace vg::engine;  // the exports' bodies only

// ---- Tasks

BOOL ENG_NewTask(const structTaskHeader* header) {
  if (header == nullptr) return failed("ENG_NewTask", vg::err::kInvalidParameter);
  return result("ENG_NewTask", newTask(*header));
}

BOOL ENG_DeleteTask(const structTaskHeader* header) {
  if (header == nullptr) return failed("ENG_DeleteTask", vg::err::kInvalidParameter);
  return result("ENG_DeleteTask", deleteTask(*header));
}

BOOL ENG_GetTaskListNumbers(DWORD* count) {
  if (count == nullptr) return failed("ENG_GetTaskListNumbers", vg::err::kInvalidParameter);
  return result("ENG_GetTaskListNumbers", taskCount(*count));
}

BOOL ENG_GetTaskList(structTaskHeader* headers, DWORD count) {
  // A null array is accepted together with a count of 0, which gives the store an empty span.
  // count is the number of headers the array can hold, not a number of bytes.
  if (headers == nullptr && count != 0)
    return failed("ENG_GetTaskList", vg::err::kInvalidParameter);
  return result("ENG_GetTaskList", taskList(std::span<structTaskHeader>(headers, count)));
}

// The header is passed on by writable reference, so the caller must supply a structure of its own
// that the store may change.
BOOL ENG_GetTaskLastPerformHeader(structTaskHeader* header) {
  if (header == nullptr) return failed("ENG_GetTaskLastPerformHeader", vg::err::kInvalidParameter);
  return result("ENG_GetTaskLastPerformHeader", lastPerformHeader(*header));
}

BOOL ENG_GetTaskStatisticResult() {
  return vg::kFalse;
}

// ---- Schedules

BOOL ENG_SetTaskSchedule(const structTaskHeader* header, structTaskScheduleInfo* schedule) {
  if (header == nullptr || schedule == nullptr)
    return failed("ENG_SetTaskSchedule", vg::err::kInvalidParameter);
  // This changes the caller's structure as well as what is stored: whatever last perform time it
  // held is dropped when a schedule is set.
  schedule->dwLastPerformTime = 0;
  // This return does not go through result(), so a failure gets no trace line here and the last
  // error stays as setTaskSchedule left it.
  return setTaskSchedule(*header, *schedule, true, false) ? vg::kTrue : vg::kFalse;
}

BOOL ENG_GetTaskSchedule(const structTaskHeader* header, structTaskScheduleInfo* schedule) {
  if (header == nullptr || schedule == nullptr)
    return failed("ENG_GetTaskSchedule", vg::err::kInvalidParameter);
  return result("ENG_GetTaskSchedule", readTaskSchedule(*header, *schedule));
}

// The result is a time and not a success flag: a null header gives 0 and sets no last error.
DWORD ENG_GetTaskNextPerformTime(const structTaskHeader* header) {
  return header == nullptr ? 0 : storedNextPerformTime(*header);
}

// ---- Adding items

BOOL ENG_AddTaskSetRealTimeScanCfgItem(const structTaskHeader* header,
                                       const STRUCT_RealTimeConfigInfo* record) {
  // sizeof does not evaluate its operand, so a null record may get this far; addRealTime refuses
  // it.
  return addRealTime("ENG_AddTaskSetRealTimeScanCfgItem", header, record, sizeof(*record));
}

BOOL ENG_AddTaskSetRealTimeScanCfgItemEx(const structTaskHeader* header,
                                         const STRUCT_RealTimeConfigInfoEx* record) {
  return addRealTime("ENG_AddTaskSetRealTimeScanCfgItemEx", header, record, sizeof(*record));
}

BOOL ENG_AddTaskScanNowItem(const structTaskHeader* header,
                            const STRUCT_NewVirusScanDirectorEx* record,
                            const structTargetFolderList* targets) {
  return addScanNow("ENG_AddTaskScanNowItem", header, record, targets);
}

BOOL ENG_AddTaskTimedScanNowItem(const structTaskHeader* header,
                                 const STRUCT_NewTimedVirusScanDirector* record,
                                 const structTargetFolderList* targets) {
  constexpr char kName[] = "ENG_AddTaskTimedScanNowItem";
  // The record is tested here because the address of its structDirector is taken in the next step.
  // The header is left to addScanNow, which fails on null, so it is not dereferenced below unless
  // the add succeeded.
  if (record == nullptr) return failed(kName, vg::err::kInvalidParameter);
  bool added = addScanNow(kName, header, &record->structDirector, targets);
  if (added) {
    // The scan time is a separate value inside the scan-now item, so the item has to be stored
    // before it can be opened to take that value.
    auto item = openTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW);
    // A failed open and a failed write are folded into one status, so the code below handles both
    // in the same way.
    const vg::Status written =
        item ? item->setDword(vg::common::kTaskScanTimeValue, record->ScanTimeInHour)
             : vg::Status(vg::fail(item.code()));
    if (!written) {
      vg::setLastError(written.code());
      added = false;
    }
  }
  if (!added) engineTraceError("Error adding task timed Scan Now item.");
  return added ? vg::kTrue : vg::kFalse;
}

BOOL ENG_AddTaskVirusPatternUpdateItem(const structTaskHeader* header,
                                       const vg::common::TaskUpdateItem* item) {
  if (header == nullptr || item == nullptr)
    return failed("ENG_AddTaskVirusPatternUpdateItem", vg::err::kInvalidParameter);
  return result("ENG_AddTaskVirusPatternUpdateItem",
                addTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE,
                            bytesOf(*item), std::nullopt));
}

BOOL ENG_AddTaskPurgeLogItem(const structTaskHeader* header, const vg::common::TaskLogRange* range) {
  if (header == nullptr || range == nullptr)
    return failed("ENG_AddTaskPurgeLogItem", vg::err::kInvalidParameter);
  return result("ENG_AddTaskPurgeLogItem",
                addTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG, bytesOf(*range),
                            std::nullopt));
}

BOOL ENG_AddTaskExportLogItem(const structTaskHeader* header, const vg::common::TaskLogRange* range,
                              const WCHAR* fileName) {
  if (header == nullptr || range == nullptr || fileName == nullptr)
    return failed("ENG_AddTaskExportLogItem", vg::err::kInvalidParameter);
  const std::u16string name = exportLogFileName(fileName);
  // The length is in bytes, two for each UTF-16 unit, so 7 units give 14. The span points into
  // name, which therefore has to live until addTaskItem returns.
  const std::span<const BYTE> nameBytes(reinterpret_cast<const BYTE*>(name.data()),
                                        name.size() * sizeof(char16_t));
  return result("ENG_AddTaskExportLogItem",
                addTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG, bytesOf(*range),
                            nameBytes));
}

BOOL ENG_AddTaskPrintLogItem(const structTaskHeader* header, const vg::common::TaskLogRange* range,
                             const vg::common::PrintLogListInfo* print) {
  if (header == nullptr || range == nullptr || print == nullptr)
    return failed("ENG_AddTaskPrintLogItem", vg::err::kInvalidParameter);
  // The log range is the first part and the print settings the second; ENG_GetTaskPrintLogItem
  // reads them back in the same order.
  return result("ENG_AddTaskPrintLogItem",
                addTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG, bytesOf(*range),
                            bytesOf(*print)));
}

BOOL ENG_AddTaskRunStatisticItem(const structTaskHeader* header,
                                 const vg::common::structOutputTaskRunStatisticInfo* record) {
  if (header == nullptr || record == nullptr)
    return failed("ENG_AddTaskRunStatisticItem", vg::err::kInvalidParameter);
  // addStatisticFileExtension edits the structure it is given, so it works on a copy and the
  // caller's record keeps its file name.
  vg::common::structOutputTaskRunStatisticInfo copy = *record;
  addStatisticFileExtension(copy);
  return result("ENG_AddTaskRunStatisticItem",
                addTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC, bytesOf(copy),
                            std::nullopt));
}

// ---- Reading items

BOOL ENG_GetTaskSetRealTimeScanCfgItem(const structTaskHeader* header,
                                       STRUCT_RealTimeConfigInfo* record) {
  // A null record becomes an empty span here, because dereferencing it for bufferOf would be
  // undefined; getRecordItem then reports kInvalidParameter.
  return getRecordItem("ENG_GetTaskSetRealTimeScanCfgItem", header,
                       vg::common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG,
                       record ? bufferOf(*record) : std::span<BYTE>(), TaskRecordForm::RealTime);
}

BOOL ENG_GetTaskSetRealTimeScanCfgItemEx(const structTaskHeader* header,
                                         STRUCT_RealTimeConfigInfoEx* record) {
  // Reads the same item type as the plain export. The form passed along is what selects the
  // upgrade to the larger Ex record.
  return getRecordItem("ENG_GetTaskSetRealTimeScanCfgItemEx", header,
                       vg::common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG,
                       record ? bufferOf(*record) : std::span<BYTE>(), TaskRecordForm::RealTimeEx);
}

BOOL ENG_GetTaskScanNowItem(const structTaskHeader* header, STRUCT_NewVirusScanDirectorEx* record,
                            structTargetFolderList* targets, DWORD listCapacity) {
  return getScanNow("ENG_GetTaskScanNowItem", header, record, targets, listCapacity);
}

BOOL ENG_GetTaskTimedScanNowItem(const structTaskHeader* header,
                                 STRUCT_NewTimedVirusScanDirector* record,
                                 structTargetFolderList* targets, DWORD listCapacity) {
  constexpr char kName[] = "ENG_GetTaskTimedScanNowItem";
  if (header == nullptr || record == nullptr) return failed(kName, vg::err::kInvalidParameter);
  auto item = openTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW);
  // An item that cannot be opened or has no time value gives 0 hours, not an error; whether the
  // item exists at all is decided by the getScanNow call that follows.
  record->ScanTimeInHour =
      item ? item->dwordValue(vg::common::kTaskScanTimeValue).valueOr(0) : 0;
  // getScanNow clears just the structDirector part, so the scan time set above survives.
  return getScanNow(kName, header, &record->structDirector, targets, listCapacity);
}

BOOL ENG_GetTaskScanNowTargetFolderListSize(const structTaskHeader* header, DWORD* size) {
  constexpr char kName[] = "ENG_GetTaskScanNowTargetFolderListSize";
  if (header == nullptr || size == nullptr) return failed(kName, vg::err::kInvalidParameter);
  auto item = readTaskItem(*header, vg::common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, true);
  if (!item) return failed(kName, item.code() == vg::err::kFileNotFound ? 0 : item.code());
  // The copied record is thrown away. It is read so that an item whose first part does not copy
  // fails here with the same kMoreData as ENG_GetTaskScanNowItem.
  STRUCT_NewVirusScanDirectorEx record{};
  DWORD stored = 0;
  if (!copyTaskRecord(item->data1, bufferOf(record), TaskRecordForm::ScanNow, stored))
    return failed(kName, vg::err::kMoreData);
  // The size comes from the stored second part, and *size is written only on success, so after a
  // failure the caller's variable is unchanged.
  auto listSize = storedFolderListSize(item->data2);
  if (!listSize) return failed(kName, listSize.code());
  *size = *listSize;
  return vg::kTrue;
}

BOOL ENG_GetTaskVirusPatternUpdateItem(const structTaskHeader* header,
                                       vg::common::TaskUpdateItem* item) {
  return getRecordItem("ENG_GetTaskVirusPatternUpdateItem", header,
                       vg::common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE,
                       item ? bufferOf(*item) : std::span<BYTE>(), TaskRecordForm::Plain);
}

BOOL ENG_GetTaskPurgeLogItem(const structTaskHeader* header, vg::common::TaskLogRange* range) {
  return getRecordItem("ENG_GetTaskPurgeLogItem", header, vg::common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG,
                       range ? bufferOf(*range) : std::span<BYTE>(), TaskRecordForm::Plain);
}

BOOL ENG_GetTaskExportLogItem(const structTaskHeader* header, vg::common::TaskLogRange* range,
                              WCHAR* fileName) {
  // The function takes no capacity for fileName, so callers must provide 512 bytes, which is 256
  // UTF-16 units. A null name gets length 0 and is refused by getTwoPartItem.
  constexpr std::size_t kNameBytes = 512;
  return getTwoPartItem("ENG_GetTaskExportLogItem", header,
                        vg::common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG,
                        range ? bufferOf(*range) : std::span<BYTE>(),
                        std::span<BYTE>(reinterpret_cast<BYTE*>(fileName),
                                        fileName ? kNameBytes : 0));
}

BOOL ENG_GetTaskPrintLogItem(const structTaskHeader* header, vg::common::TaskLogRange* range,
                             vg::common::PrintLogListInfo* print) {
  // Either pointer being null yields an empty span, which getTwoPartItem rejects before it reads
  // the store.
  return getTwoPartItem("ENG_GetTaskPrintLogItem", header, vg::common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG,
                        range ? bufferOf(*range) : std::span<BYTE>(),
                        print ? bufferOf(*print) : std::span<BYTE>());
}

BOOL ENG_GetTaskRunStatisticItem(const structTaskHeader* header,
                                 vg::common::structOutputTaskRunStatisticInfo* record) {
  return getRecordItem("ENG_GetTaskRunStatisticItem", header,
                       vg::common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC,
                       record ? bufferOf(*record) : std::span<BYTE>(), TaskRecordForm::Plain);
}

// ---- Item lists

BOOL ENG_DeleteTaskItems(const structTaskHeader* header, DWORD mask) {
  if (header == nullptr) return failed("ENG_DeleteTaskItems", vg::err::kInvalidParameter);
  // The mask goes to the store unchecked; its counterpart for finding out which item types a task
  // holds is ENG_GetTaskItemTypeListMask.
  return result("ENG_DeleteTaskItems", deleteTaskItems(*header, mask));
}

BOOL ENG_GetTaskItemType(const structTaskHeader* header, DWORD index, DWORD* type) {
  if (header == nullptr || type == nullptr)
    return failed("ENG_GetTaskItemType", vg::err::kInvalidParameter);
  // No range check is made on index here; an index the store does not accept comes back as kFalse
  // with the store's own last error.
  return result("ENG_GetTaskItemType", taskItemType(*header, index, *type));
}

BOOL ENG_GetTaskItemTypeListMask(const structTaskHeader* header, DWORD* mask) {
  if (header == nullptr || mask == nullptr)
    return failed("ENG_GetTaskItemTypeListMask", vg::err::kInvalidParameter);
  return result("ENG_GetTaskItemTypeListMask", taskItemTypeMask(*header, *mask));
}

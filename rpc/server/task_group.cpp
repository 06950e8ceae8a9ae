// The task sub-group of the engine group: scheduled tasks, their schedules and items, each a call
// of the engine library's task export of the same name.
//
// A task request starts with the task's 196-byte header; the operation's data follows at 196.
// The exports read and write whole records: they run on a scratch record of at least
// kTaskScratchBytes (bytes past the request read as zero), and a scan-now item's folder list is
// held whole, as long as its size word says.
#include <cstring>

#include "platform/core/error.h"
#include "rpc/server/engine_calls.h"
#include "rpc/server/groups.h"
#include "rpc/server/request_frame.h"

namespace vg::rpc {
namespace {

// The header, a timed scan-now record and its folder-list size word, with room to spare.
constexpr std::size_t kTaskScratchBytes = 4096;
constexpr std::size_t kHeaderBytes = 196;
constexpr DWORD kEmptyFolderList = 8;

template <typename... Params, typename... Args>
DWORD callBool(const char* name, Args... args) {
  auto fn = engineLibrary().find<BOOL (*)(Params...)>(name);
  if (!fn) return fn.code();
  setLastError(err::kSuccess);
  return booleanStatus((*fn)(args...));
}

// The scratch record, holding at least `bytes`; null when that is more than a request may hold.
BYTE* scratch(RequestFrame& frame, std::uint64_t bytes) {
  if (bytes > kMaxRequestBytes) return nullptr;
  return frame.reply(std::max<std::size_t>(kTaskScratchBytes, static_cast<std::size_t>(bytes)));
}

void* at(RequestFrame& frame, std::size_t offset) {
  return frame.reply(kTaskScratchBytes) + offset;
}

DWORD header(RequestFrame& frame, const char* name) {
  return callBool<void*>(name, at(frame, 0));
}

DWORD headerAndItem(RequestFrame& frame, const char* name) {
  return callBool<void*, void*>(name, at(frame, 0), at(frame, kHeaderBytes));
}

DWORD headerItemAndText(RequestFrame& frame, const char* name) {
  return callBool<void*, void*, void*>(name, at(frame, 0), at(frame, kHeaderBytes),
                                       at(frame, 204));
}

// Adding a scan-now item: the folder list (its size word first) is held whole.
DWORD addScanNowItem(RequestFrame& frame, const char* name, std::size_t listOffset) {
  if (!scratch(frame, listOffset + std::uint64_t{frame.read<DWORD>(listOffset)}))
    return err::kInvalidParameter;
  return callBool<void*, void*, void*>(name, at(frame, 0), at(frame, kHeaderBytes),
                                       at(frame, listOffset));
}

// Reading a scan-now item: the size word is the list's capacity; 8 (an empty list) asks for none.
DWORD getScanNowItem(RequestFrame& frame, const char* name, std::size_t sizeOffset) {
  const DWORD size = frame.read<DWORD>(sizeOffset);
  if (!scratch(frame, sizeOffset + 4 + std::uint64_t{size})) return err::kInvalidParameter;
  void* list = size == kEmptyFolderList ? nullptr : at(frame, sizeOffset + 4);
  return callBool<void*, void*, void*, DWORD>(name, at(frame, 0), at(frame, kHeaderBytes), list,
                                              size);
}

// A list of headers after a u32 at 0 (its capacity or count).
DWORD headerList(RequestFrame& frame, const char* name) {
  const DWORD count = frame.read<DWORD>(0);
  if (!scratch(frame, 4 + std::uint64_t{count} * kHeaderBytes)) return err::kInvalidParameter;
  return callBool<void*, DWORD>(name, at(frame, 4), count);
}

// The running tasks: the capacity at 0 (the count copied on return), 208-byte records from 4.
DWORD workingTaskList(RequestFrame& frame) {
  constexpr std::size_t kWorkingTaskBytes = 208;
  const DWORD count = frame.read<DWORD>(0);
  if (!scratch(frame, 4 + std::uint64_t{count} * kWorkingTaskBytes)) return err::kInvalidParameter;
  return callBool<void*, void*>("ENG_GetWorkingTaskList", at(frame, 4), at(frame, 0));
}

}  // namespace

DWORD taskOperations(RequestFrame& frame) {
  at(frame, 0);
  switch (frame.code()) {
    case 0x30101: return header(frame, "ENG_NewTask");
    case 0x30102: return callBool<void*>("ENG_GetTaskListNumbers", at(frame, 0));
    case 0x30103: return headerList(frame, "ENG_GetTaskList");
    case 0x30104: return header(frame, "ENG_DeleteTask");
    case 0x30105: return header(frame, "ENG_PerformTask");
    case 0x30106: return headerAndItem(frame, "ENG_SetTaskSchedule");
    case 0x30107: return headerAndItem(frame, "ENG_GetTaskSchedule");
    case 0x30108: return headerAndItem(frame, "ENG_AddTaskSetRealTimeScanCfgItem");
    case 0x30124: return headerAndItem(frame, "ENG_AddTaskSetRealTimeScanCfgItemEx");
    case 0x30109: return addScanNowItem(frame, "ENG_AddTaskScanNowItem", 1884);
    case 0x30122: return addScanNowItem(frame, "ENG_AddTaskTimedScanNowItem", 1888);
    case 0x3010A: return headerAndItem(frame, "ENG_AddTaskVirusPatternUpdateItem");
    case 0x3010B: return headerAndItem(frame, "ENG_AddTaskPurgeLogItem");
    case 0x3010C: return headerItemAndText(frame, "ENG_AddTaskExportLogItem");
    case 0x3010D: return headerItemAndText(frame, "ENG_AddTaskPrintLogItem");
    case 0x3010E: return headerAndItem(frame, "ENG_AddTaskRunStatisticItem");
    case 0x30110: return headerAndItem(frame, "ENG_GetTaskSetRealTimeScanCfgItem");
    case 0x30125: return headerAndItem(frame, "ENG_GetTaskSetRealTimeScanCfgItemEx");
    case 0x30111: return getScanNowItem(frame, "ENG_GetTaskScanNowItem", 1884);
    case 0x30123: return getScanNowItem(frame, "ENG_GetTaskTimedScanNowItem", 1888);
    case 0x30112: return headerAndItem(frame, "ENG_GetTaskScanNowTargetFolderListSize");
    case 0x30113: return headerAndItem(frame, "ENG_GetTaskVirusPatternUpdateItem");
    case 0x30114: return headerAndItem(frame, "ENG_GetTaskPurgeLogItem");
    case 0x30115: return headerItemAndText(frame, "ENG_GetTaskExportLogItem");
    case 0x30116: return headerItemAndText(frame, "ENG_GetTaskPrintLogItem");
    case 0x30117: return headerAndItem(frame, "ENG_GetTaskRunStatisticItem");
    case 0x30118:
      return callBool<void*, DWORD>("ENG_DeleteTaskItems", at(frame, 0),
                                    frame.read<DWORD>(kHeaderBytes));
    case 0x30119:
      return callBool<void*, DWORD, void*>("ENG_GetTaskItemType", at(frame, 0),
                                           frame.read<DWORD>(kHeaderBytes), at(frame, 200));
    case 0x3011A: return headerAndItem(frame, "ENG_GetTaskItemTypeListMask");
    case 0x3011C: return header(frame, "ENG_GetTaskLastPerformHeader");
    case 0x3011D: return header(frame, "ENG_GetNextScheduleTaskHeader");
    case 0x3011E: return callBool<void*>("ENG_GetTotalWorkingTaskNumber", at(frame, 0));
    case 0x3011F: return workingTaskList(frame);
    case 0x30120: return header(frame, "ENG_StopWorkingTask");
    case 0x30121: {
      auto next = engineLibrary().find<DWORD (*)(void*)>("ENG_GetTaskNextPerformTime");
      if (!next) return next.code();
      frame.put<DWORD>(kHeaderBytes, (*next)(at(frame, 0)));
      return err::kSuccess;
    }
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc

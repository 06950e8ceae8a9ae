// The task sub-group of the engine group: scheduled tasks, their schedules and items, each a call
// of the engine library's task export of the same name.
//
// A task request starts with the task's 196-byte header; the operation's data follows at 196.
// The exports read and write whole records: they run on a scratch record of at least
// kTaskScratchBytes (bytes past the request read as zero), and a scan-now item's folder list is
// held whole, as long as its size word says.
#include <cstring>
#include <string>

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
constexpr std::size_t kExportFileChars = 256;  // the export item's file name field

// The scratch record, holding at least `bytes`; null when that is more than a request may hold.
BYTE* scratch(RequestFrame& frame, std::uint64_t bytes) {
  if (bytes > kMaxRequestBytes) return nullptr;
  return frame.reply(std::max<std::size_t>(kTaskScratchBytes, static_cast<std::size_t>(bytes)));
}

// A record of the scratch at `offset`, of the type the export takes.
template <typename Record>
Record* recordAt(RequestFrame& frame, std::size_t offset) {
  return scratchRecord<Record>(frame, offset, kTaskScratchBytes);
}

// An export of the header alone, of the header and the record after it, or of the header, the
// record and a third record at 204.
template <typename Result, typename Header>
DWORD header(RequestFrame& frame, const Expected<Result (*)(Header*)>& fn) {
  return engineStatus(fn, recordAt<Header>(frame, 0));
}

template <typename Result, typename Header, typename Item>
DWORD headerAndItem(RequestFrame& frame, const Expected<Result (*)(Header*, Item*)>& fn) {
  return engineStatus(fn, recordAt<Header>(frame, 0), recordAt<Item>(frame, kHeaderBytes));
}

template <typename Result, typename Header, typename Item, typename Text>
DWORD headerItemAndText(RequestFrame& frame,
                        const Expected<Result (*)(Header*, Item*, Text*)>& fn) {
  return engineStatus(fn, recordAt<Header>(frame, 0), recordAt<Item>(frame, kHeaderBytes),
                      recordAt<Text>(frame, 204));
}

// Adding a scan-now item: the folder list (its size word first) is held whole.
template <typename Result, typename Item>
DWORD addScanNowItem(RequestFrame& frame,
                     const Expected<Result (*)(const common::structTaskHeader*, Item*,
                                               const engine::structTargetFolderList*)>& fn,
                     std::size_t listOffset) {
  if (!scratch(frame, listOffset + std::uint64_t{frame.read<DWORD>(listOffset)}))
    return err::kInvalidParameter;
  return engineStatus(fn, recordAt<const common::structTaskHeader>(frame, 0),
                      recordAt<Item>(frame, kHeaderBytes),
                      recordAt<const engine::structTargetFolderList>(frame, listOffset));
}

// Reading a scan-now item: the size word is the list's capacity; 8 (an empty list) asks for none.
template <typename Result, typename Item>
DWORD getScanNowItem(RequestFrame& frame,
                     const Expected<Result (*)(const common::structTaskHeader*, Item*,
                                               engine::structTargetFolderList*, DWORD)>& fn,
                     std::size_t sizeOffset) {
  const DWORD size = frame.read<DWORD>(sizeOffset);
  if (!scratch(frame, sizeOffset + 4 + std::uint64_t{size})) return err::kInvalidParameter;
  // A size that holds no folder asks for the item alone (the information server sends 0 when it
  // wants the item only, and 8 for the empty list).
  engine::structTargetFolderList* list =
      size <= kEmptyFolderList ? nullptr
                               : recordAt<engine::structTargetFolderList>(frame, sizeOffset + 4);
  return engineStatus(fn, recordAt<const common::structTaskHeader>(frame, 0),
                      recordAt<Item>(frame, kHeaderBytes), list, size);
}

// The headers of the tasks: the count at 0, the headers from 4.
DWORD taskList(RequestFrame& frame) {
  const DWORD count = frame.read<DWORD>(0);
  if (!scratch(frame, 4 + std::uint64_t{count} * kHeaderBytes)) return err::kInvalidParameter;
  return engineStatus(VG_ENGINE_EXPORT(ENG_GetTaskList),
                      recordAt<common::structTaskHeader>(frame, 4), count);
}

// The running tasks: the capacity at 0 (the count copied on return), 208-byte records from 4.
DWORD workingTaskList(RequestFrame& frame) {
  const DWORD count = frame.read<DWORD>(0);
  if (!scratch(frame, 4 + std::uint64_t{count} * sizeof(engine::structWorkingTaskItem)))
    return err::kInvalidParameter;
  return engineStatus(VG_ENGINE_EXPORT(ENG_GetWorkingTaskList),
                      recordAt<engine::structWorkingTaskItem>(frame, 4), recordAt<DWORD>(frame, 0));
}

}  // namespace

DWORD taskOperations(RequestFrame& frame) {
  frame.reply(kTaskScratchBytes);
  switch (frame.code()) {
    case 0x30101: return header(frame, VG_ENGINE_EXPORT(ENG_NewTask));
    case 0x30102:
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetTaskListNumbers), recordAt<DWORD>(frame, 0));
    case 0x30103: return taskList(frame);
    case 0x30104: return header(frame, VG_ENGINE_EXPORT(ENG_DeleteTask));
    case 0x30105: return header(frame, VG_ENGINE_EXPORT(ENG_PerformTask));
    case 0x30106: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_SetTaskSchedule));
    case 0x30107: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskSchedule));
    case 0x30108: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskSetRealTimeScanCfgItem));
    case 0x30124:
      return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskSetRealTimeScanCfgItemEx));
    case 0x30109: return addScanNowItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskScanNowItem), 1884);
    case 0x30122:
      return addScanNowItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskTimedScanNowItem), 1888);
    case 0x3010A: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskVirusPatternUpdateItem));
    case 0x3010B: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskPurgeLogItem));
    case 0x3010C: {
      // The file name is a text: copied out and terminated within its 256 characters.
      const std::u16string name = frame.wideText(204, kExportFileChars - 1);
      return engineStatus(VG_ENGINE_EXPORT(ENG_AddTaskExportLogItem),
                          recordAt<const common::structTaskHeader>(frame, 0),
                          recordAt<const common::TaskLogRange>(frame, kHeaderBytes), name.c_str());
    }
    case 0x3010D: return headerItemAndText(frame, VG_ENGINE_EXPORT(ENG_AddTaskPrintLogItem));
    case 0x3010E: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_AddTaskRunStatisticItem));
    case 0x30110: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskSetRealTimeScanCfgItem));
    case 0x30125:
      return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskSetRealTimeScanCfgItemEx));
    case 0x30111: return getScanNowItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskScanNowItem), 1884);
    case 0x30123:
      return getScanNowItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskTimedScanNowItem), 1888);
    case 0x30112:
      return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskScanNowTargetFolderListSize));
    case 0x30113: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskVirusPatternUpdateItem));
    case 0x30114: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskPurgeLogItem));
    case 0x30115: return headerItemAndText(frame, VG_ENGINE_EXPORT(ENG_GetTaskExportLogItem));
    case 0x30116: return headerItemAndText(frame, VG_ENGINE_EXPORT(ENG_GetTaskPrintLogItem));
    case 0x30117: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskRunStatisticItem));
    case 0x30118:
      return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteTaskItems),
                          recordAt<const common::structTaskHeader>(frame, 0),
                          frame.read<DWORD>(kHeaderBytes));
    case 0x30119:
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetTaskItemType),
                          recordAt<const common::structTaskHeader>(frame, 0),
                          frame.read<DWORD>(kHeaderBytes), recordAt<DWORD>(frame, 200));
    case 0x3011A: return headerAndItem(frame, VG_ENGINE_EXPORT(ENG_GetTaskItemTypeListMask));
    case 0x3011C: return header(frame, VG_ENGINE_EXPORT(ENG_GetTaskLastPerformHeader));
    case 0x3011D: return header(frame, VG_ENGINE_EXPORT(ENG_GetNextScheduleTaskHeader));
    case 0x3011E:
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetTotalWorkingTaskNumber),
                          recordAt<DWORD>(frame, 0));
    case 0x3011F: return workingTaskList(frame);
    case 0x30120: return header(frame, VG_ENGINE_EXPORT(ENG_StopWorkingTask));
    case 0x30121: {
      auto next = engineValue(VG_ENGINE_EXPORT(ENG_GetTaskNextPerformTime),
                              recordAt<const common::structTaskHeader>(frame, 0));
      if (!next) return next.code();
      frame.put<DWORD>(kHeaderBytes, *next);
      return err::kSuccess;
    }
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc

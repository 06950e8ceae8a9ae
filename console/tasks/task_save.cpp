// The task wizard's reads and its Finish sequence.
#include "console/tasks/task_save.h"

#include <algorithm>
#include <cstring>

#include "console/tasks/task_commands.h"
#include "console/text/console_trace.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using nodelink::structServerName;

// Bounds the memory taken on the word of a server's reply.
constexpr DWORD kMostFolders = 0x10000;

// Returns 0 for an unknown kind, which the caller skips. A new kind needs an entry here, in
// addCommand() and in taskItemKindName().
DWORD getCommand(DWORD kind) {
  switch (kind) {
    case 1: return CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM;
    case 2: return CMD_GET_TASK_TIMED_SCANNOW_ITEM;
    case 4: return CMD_GET_TASK_VIRUS_PATTERN_UPDATE_ITEM;
    case 8: return CMD_GET_TASK_PURGE_LOG_ITEM;
    case 16: return CMD_GET_TASK_EXPORT_LOG_ITEM;
    case 32: return CMD_GET_TASK_PRINT_LOG_ITEM;
    case 64: return CMD_GET_TASK_RUN_STATISTIC_ITEM;
    default: return 0;
  }
}

// The writing counterpart of getCommand(): a kind known only there could be read into the wizard
// but would be left out on saving.
DWORD addCommand(DWORD kind) {
  switch (kind) {
    case 1: return CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM;
    case 2: return CMD_ADD_TASK_TIMED_SCANNOW_ITEM;
    case 4: return CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM;
    case 8: return CMD_ADD_TASK_PURGE_LOG_ITEM;
    case 16: return CMD_ADD_TASK_EXPORT_LOG_ITEM;
    case 32: return CMD_ADD_TASK_PRINT_LOG_ITEM;
    case 64: return CMD_ADD_TASK_RUN_STATISTICITEM;
    default: return 0;
  }
}

template <typename T>
std::span<const std::byte> bytesOf(const T& record) {
  // The span only points at the record, which must stay alive and unchanged until the request has
  // been made.
  return std::as_bytes(std::span(&record, 1));
}

// The target records back to back, in entry order; no targets give an empty block.
std::vector<std::byte> targetBlock(const TaskEntry& entry) {
  return std::vector<std::byte>(reinterpret_cast<const std::byte*>(entry.targets.data()),
                                reinterpret_cast<const std::byte*>(entry.targets.data() + entry.targets.size()));
}

// The entries of a reply that carries one 56-byte result per server.
std::vector<TaskTargetResult> resultsOf(const std::vector<std::byte>& reply, const TaskReply& outcome,
                                        std::size_t targets) {
  // The reply states its own length, which may be more than the buffer holds; the smaller of the
  // two keeps the view inside the buffer.
  const std::size_t came = std::min<std::size_t>(reply.size(), outcome.dataBytes);
  return targetResults(std::span(reply).first(came), outcome.count, targets);
}

void addName(std::vector<std::string>& names, const char* name) {
  const std::string text(name);
  // A server that fails at several steps is listed once. Names differing only in case count as the
  // same, and the first spelling stays.
  for (const std::string& known : names)
    if (platform::equalsNoCase(known, text)) return;
  names.push_back(text);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return text;
}

struct CreateResult {
  TaskReply reply;
  std::vector<TaskTargetResult> failures;
};

CreateResult createTask(CSendSocket* socket, const TaskEntry& entry) {
  CreateResult created;
  const std::vector<std::byte> targets = targetBlock(entry);
  // Room for one result per target, and for one even without targets, so the buffer is never
  // empty.
  std::vector<std::byte> reply(std::max<std::size_t>(entry.targets.size(), 1) * sizeof(TaskTargetResult));
  // A refused create can still say which servers failed, so the reply is wanted on failure too.
  created.reply = askTaskCommand(CMD_NEW_TASK, socket, static_cast<DWORD>(entry.targets.size()),
                                 {targets, bytesOf(entry.header)}, reply,
                                 /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
  for (const TaskTargetResult& result : resultsOf(reply, created.reply, entry.targets.size()))
    if (result.dwResult != 0) created.failures.push_back(result);
  return created;
}

bool deleteTask(CSendSocket* socket, const structTaskHeader& header) {
  std::vector<std::byte> reply(sizeof(TaskTargetResult) * 64);
  return askTaskCommand(CMD_DELETE_TASK, socket, 0, {bytesOf(header)}, reply).ok;
}

// Create mode's handling of a failed create: the message, and the half-made task taken away.
void failedCreate(CSendSocket* socket, const TaskEntry& entry, const CreateResult& created,
                  FinishOutcome& outcome) {
  // These two cases return before the delete below: the name belongs to a task that was there
  // before, and deleting by this header could remove it.
  if (created.reply.result == kTaskNameInUse) {
    outcome.message = kMsgTaskNameInUse;
    return;
  }
  if (created.reply.result == kTaskNameOfDefault) {
    outcome.message = kMsgTaskNameOfDefault;
    return;
  }
  outcome.message = kMsgCreateTaskFailed;
  // Only the first failing server is reported; without any, the command's own result is shown.
  if (!created.failures.empty()) {
    outcome.result = created.failures.front().dwResult;
    outcome.server = created.failures.front().szServerName;
  } else {
    outcome.result = created.reply.result;
  }
  (void)deleteTask(socket, entry.header);
}

}  // namespace

// Reads what the wizard shows for a stored task. Failed reads are not reported as errors: the
// schedule flag stays false, the item kind is missing from the map, or the target's folder list
// stays empty.
StoredTask readStoredTask(CSendSocket* socket, TaskEntry& entry) {
  StoredTask stored;
  if (entry.schedule.bScheduled != 0) {
    structTaskScheduleInfo schedule{};
    structServerName answered{};
    // Read into a local, so a failed request leaves the entry's schedule as it was.
    if (getTaskSchedule(socket, entry.header, schedule, answered)) {
      entry.schedule = schedule;
      stored.scheduleRead = true;
    }
    // The schedule read replaced the whole record, this flag included; the task was listed as
    // scheduled and must stay so.
    entry.schedule.bScheduled = 1;
  }
  for (DWORD kind : entry.itemKinds) {
    const DWORD code = getCommand(kind);
    // A kind listed twice is asked for once.
    if (code == 0 || stored.items.count(kind) != 0) continue;
    std::vector<std::byte> record(taskItemRecordSize(kind));
    if (readTaskItem(socket, code, entry.header, record)) stored.items[kind] = std::move(record);
  }
  const auto scan = stored.items.find(common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW);
  if (scan == stored.items.end()) return stored;
  DWORD allDrives = 0;
  // Copied because the offset in a byte buffer promises no alignment. The record must have at
  // least 1616 bytes for this read.
  std::memcpy(&allDrives, scan->second.data() + 1612, sizeof(allDrives));
  // Folder lists are read only when this is 0.
  if (allDrives != 0) return stored;
  // Kept in step with entry.targets: folders[i] belongs to targets[i], and finishTask() relies on
  // the same order. A target skipped below keeps its place with an empty list.
  stored.folders.resize(entry.targets.size());
  for (std::size_t i = 0; i < entry.targets.size(); ++i) {
    const auto server = bytesOf(entry.targets[i]);
    // Two requests per server: the first gives the size of the list in bytes, as `count`, and the
    // second fetches the list.
    const TaskReply size = askTaskCommand(CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS, socket, 1,
                                          {server, bytesOf(entry.header)}, {});
    // Also keeps the unsigned subtraction below from wrapping when the size is less than the head.
    if (!size.ok || size.count <= sizeof(TaskFolderListHead)) continue;
    // Whole records only: a size of the head plus two and a half records gives 2.
    const DWORD folders = (size.count - sizeof(TaskFolderListHead)) / sizeof(TaskFolderRecord);
    if (folders == 0 || folders > kMostFolders) continue;
    std::vector<std::byte> list(sizeof(TaskFolderListHead) + folders * sizeof(TaskFolderRecord));
    const DWORD listBytes = size.count;
    const TaskReply reply = askTaskCommand(CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST, socket, 1,
                                           {server, bytesOf(entry.header), bytesOf(listBytes)}, list,
                                           /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
    // Without a full head there is no list to take apart.
    if (!answeredWithData(reply, sizeof(TaskFolderListHead))) continue;
    stored.folders[i] = receivedFolders(list, reply.dataBytes, folders);
  }
  return stored;
}

// Saves in two phases. First the task itself is created or replaced, where a failure returns at
// once with saved still unset. Then schedule and items are sent, where failures are gathered and
// the rest is still sent. The stored header in `request` matters only when modifying.
FinishOutcome finishTask(CSendSocket* socket, TaskEntry& entry, const FinishRequest& request,
                         const WizardRecords& records) {
  FinishOutcome outcome;
  std::vector<std::string> failedServers;
  const std::u16string newName(platform::fieldText(std::span<const char16_t>(entry.header.Name)));
  const std::u16string oldName(platform::fieldText(std::span<const char16_t>(request.stored.Name)));

  if (!request.modify) {
    const CreateResult created = createTask(socket, entry);
    if (!created.reply.ok) {
      failedCreate(socket, entry, created, outcome);
      return outcome;
    }
  } else if (platform::equalsNoCase(newName, oldName)) {
    // With the name unchanged the old task has to go first, or the new one would meet its own name
    // in use. If the delete fails, nothing is created.
    if (!deleteTask(socket, request.stored)) {
      outcome.message = kMsgCreateTaskFailed;
      outcome.result = 0;
      return outcome;
    }
    const CreateResult created = createTask(socket, entry);
    for (const TaskTargetResult& failure : created.failures) addName(failedServers, failure.szServerName);
    // A partly made task is kept: of 3 targets, 1 failure goes on and names that server, while 3
    // failures count as none created. A failed command that names no server counts as none created
    // too.
    const bool noneCreated = !created.reply.ok && (created.failures.empty() ||
                                                   created.failures.size() >= entry.targets.size());
    if (noneCreated) {
      outcome.message = kMsgCreateTaskFailed;
      outcome.result = created.reply.result;
      // The old task is already deleted, so the caller must know that neither version is left.
      outcome.taskRemoved = true;
      return outcome;
    }
  } else {
    // Under a new name both can exist side by side, so the new task is made first and a failed
    // create leaves the old one untouched.
    const CreateResult created = createTask(socket, entry);
    if (!created.reply.ok) {
      failedCreate(socket, entry, created, outcome);
      return outcome;
    }
    // A failed delete is traced only; the new task exists and its saving goes on.
    if (!deleteTask(socket, request.stored)) TracePrintf("Delete task error!\n");
  }

  // The task exists from here on: whatever fails later, the wizard closes.
  outcome.saved = true;
  bool error = false;
  const std::size_t targets = entry.targets.size();
  // A failed command sets the general error, while a command that went through may still name
  // single servers that refused.
  auto examine = [&](const std::vector<std::byte>& reply, const TaskReply& answer) {
    if (!answer.ok) {
      error = true;
      return;
    }
    for (const TaskTargetResult& result : resultsOf(reply, answer, targets))
      if (result.dwResult != 0) addName(failedServers, result.szServerName);
  };

  // Shared by the schedule and item requests; resultsOf() looks only at the bytes of the latest
  // answer, so older results behind them do no harm.
  std::vector<std::byte> reply(std::max<std::size_t>(targets, 1) * sizeof(TaskTargetResult));
  const TaskReply schedule = askTaskCommand(CMD_SET_TASK_SCHEDULE, socket, 0,
                                            {bytesOf(entry.header), bytesOf(entry.schedule)}, reply,
                                            /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
  // The schedule is sent in either case, but its result counts only for a scheduled task.
  if (entry.schedule.bScheduled != 0) examine(reply, schedule);

  for (DWORD kind : entry.itemKinds) {
    const DWORD code = addCommand(kind);
    const auto record = records.items.find(kind);
    // A kind without a record from the wizard is left out without an error.
    if (code == 0 || record == records.items.end()) continue;
    // Chosen folders differ from server to server, so each target gets its own request, headed by
    // its server record. Otherwise one request serves the whole task.
    if (kind == common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW && records.selectedFolders) {
      for (std::size_t i = 0; i < targets; ++i) {
        const std::vector<TaskFolderRecord> none;
        // A target beyond the wizard's lists is still sent, with an empty folder list.
        const auto& folders = i < records.folders.size() ? records.folders[i] : none;
        const std::vector<std::byte> list = folderListBytes(folders);
        std::vector<std::byte> one(sizeof(TaskTargetResult));
        const TaskReply added =
            askTaskCommand(code, socket, 1,
                           {bytesOf(entry.targets[i]), bytesOf(entry.header), record->second, list}, one,
                           /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
        if (!added.ok) {
          error = true;
          // One failed server does not keep the others from getting the item.
          continue;
        }
        for (const TaskTargetResult& result : resultsOf(one, added, 1))
          if (result.dwResult != 0) addName(failedServers, entry.targets[i].szServerName);
      }
      continue;
    }
    // A copy, because the list is appended to it and the wizard's records are const.
    std::vector<std::byte> body = record->second;
    if (kind == common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW) {
      // A scan item is followed by a folder list even when no folders were chosen; other kinds go
      // out as the bare record.
      const std::vector<std::byte> list = folderListBytes({});
      body.insert(body.end(), list.begin(), list.end());
    }
    const TaskReply added = askTaskCommand(code, socket, 0, {bytesOf(entry.header), body}, reply,
                                           /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
    examine(reply, added);
  }

  // Named servers say more than the general error, so they win when both occurred. With neither,
  // the message is left as it was.
  if (!failedServers.empty()) {
    outcome.message = kMsgTaskFailedOnServers;
    outcome.failedServers = joined(failedServers);
  } else if (error) {
    outcome.message = kMsgOperationFailed;
  }
  return outcome;
}

}  // namespace vg::console

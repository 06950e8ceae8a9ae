// What the task wizard says to the information server: the task's stored records read once when
// an existing task is changed, and the Finish sequence that creates (or re-creates) the task on
// its servers, sets its schedule and adds its items in run order. Qt-free: the wizard hands in
// the records its pages built and shows the outcome's message.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "console/tasks/task_entry.h"

namespace vg::console {

class CSendSocket;

// Message numbers of the Finish outcome.
inline constexpr int kMsgTaskNameInUse = 3461;
inline constexpr int kMsgTaskNameOfDefault = 3645;
inline constexpr int kMsgCreateTaskFailed = 3266;
inline constexpr int kMsgTaskFailedOnServers = 3594;
inline constexpr int kMsgOperationFailed = 3292;

// Results of CMD_NEW_TASK that name the task's name as the fault.
inline constexpr DWORD kTaskNameInUse = 0x201204BE;
inline constexpr DWORD kTaskNameOfDefault = 0x201204BF;

// A task's stored records, read before the wizard shows a page.
struct StoredTask {
  bool scheduleRead = false;
  std::map<DWORD, std::vector<std::byte>> items;  // kind → record (only the kinds read)
  // Scan now with selected folders: each target's folders, in target order.
  std::vector<std::vector<TaskFolderRecord>> folders;
};

// Reads the schedule (written over the entry's, whose scheduled flag is then kept as 1 when it
// was set), each kind's record and, for a scan-now item on selected folders, each target's
// folder list. A failed read leaves that part out.
StoredTask readStoredTask(CSendSocket* socket, TaskEntry& entry);

// The records the pages built, by kind; scan now also carries the selected folders per target.
struct WizardRecords {
  std::map<DWORD, std::vector<std::byte>> items;
  bool selectedFolders = false;
  std::vector<std::vector<TaskFolderRecord>> folders;
};

struct FinishRequest {
  bool modify = false;
  structTaskHeader stored{};  // the task as it was (modify)
};

struct FinishOutcome {
  bool saved = false;   // the task exists: the wizard closes
  int message = 0;      // 0, or one of the message numbers above
  DWORD result = 0;     // for 3266: the result shown
  std::string server;   // for 3266: the server named (empty: none)
  std::string failedServers;  // for 3594: the servers joined by ", "
  // Modify: the task was deleted and could not be created again (it is gone until a Finish
  // succeeds).
  bool taskRemoved = false;
};

// The Finish sequence for the entry (header already holding the new name, owner and option
// flag; schedule already written from its page). A failed item or schedule never undoes the
// task; the servers that refused the task or an item are named in the outcome.
FinishOutcome finishTask(CSendSocket* socket, TaskEntry& entry, const FinishRequest& request,
                         const WizardRecords& records);

}  // namespace vg::console

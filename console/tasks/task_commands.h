// The task commands of the existing-tasks view, its loader and its sheet: one call each, on the
// caller's connection (null: the shared one), every reply's counts checked against the bytes
// that came.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "console/tasks/task_entry.h"

namespace vg::console {

class CSendSocket;

// A request's outcome: whether it was answered with Result 0, its Result and Count, and the
// bytes the reply declared after its header.
struct TaskReply {
  bool ok = false;
  DWORD result = 0xFFFFFFFFu;
  DWORD count = 0;
  DWORD dataBytes = 0;
};

// Asks with the blocks given; the reply's data goes to `out` (its size is the most read).
TaskReply askTaskCommand(DWORD code, CSendSocket* socket, DWORD count,
                         std::initializer_list<std::span<const std::byte>> in,
                         std::span<std::byte> out, bool retryOnTimeout = true,
                         bool copyOnFailure = false, bool showWait = false);

// An item's record of the task (`record` sized for it), from the first target that answers.
// A reply of "more data" (234) that carries the whole record counts as read: the information
// server asks the scan server for the item with room for the record only, and the server says
// that its folder list did not fit.
bool readTaskItem(CSendSocket* socket, DWORD code, const structTaskHeader& header,
                  std::vector<std::byte>& record);
// True for a reply whose data may be read: Result 0, or "more data" (234) with at least `least`
// bytes (asked with copyOnFailure).
bool answeredWithData(const TaskReply& reply, std::size_t least);

// The number of tasks; nothing on a failure.
std::optional<DWORD> getTaskCount(CSendSocket* socket);
// The first `count` headers (at most 65,536); the ones the reply's bytes hold (none on a failure).
std::vector<structTaskHeader> getTaskHeaders(CSendSocket* socket, DWORD count);
// The task's target servers (52nd byte of each name forced to 0); empty on a failure or none.
std::vector<nodelink::structServerName> getTaskTargets(CSendSocket* socket,
                                                       const structTaskHeader& header);
// The task's item kinds by index from 1 until a request fails or answers 0 or a kind above 64;
// `stop` is asked after each answer (true ends the read).
std::vector<DWORD> getTaskItemKinds(CSendSocket* socket, const structTaskHeader& header,
                                    const std::function<bool()>& stop);
// A schedule reply's records (`reply` read with room for them, `dataBytes` what it declared):
// the schedule and, when asked, the server that answered (its name ended within its field);
// false when the reply does not hold the whole schedule.
bool scheduleOfReply(std::span<const std::byte> reply, std::size_t dataBytes,
                     structTaskScheduleInfo& schedule, nodelink::structServerName* answered);
// The task's schedule at the information server (from the first target that answers), and the
// server that answered (all zero when none said).
bool getTaskSchedule(CSendSocket* socket, const structTaskHeader& header,
                     structTaskScheduleInfo& schedule, nodelink::structServerName& answered);
// The same, asked of one server.
bool getTaskScheduleOn(CSendSocket* socket, const structTaskHeader& header,
                       const nodelink::structServerName& server, structTaskScheduleInfo& schedule);
// The task's next run on a server (seconds since 1970 UTC); nothing on a failure.
std::optional<DWORD> getTaskNextRun(CSendSocket* socket, const structTaskHeader& header,
                                    const nodelink::structServerName& server);
// The server's time-zone bias in seconds (of its information record); nothing on a failure.
std::optional<LONG> getServerBias(CSendSocket* socket, const nodelink::structServerName& server);

// The records of a working-task reply that its bytes hold: the smaller of the reply's own
// count, the count asked for and what `bytes` carries after the leading count.
DWORD usableWorkingTasks(std::span<const std::byte> reply, DWORD asked);
// Whether a task of this name runs on the server: the running flag of the first working task
// of that name (exact comparison), 0 when none or the server does not answer. A server that
// is not a Windows scan server is asked only when `available` says it is in the tree and
// available.
DWORD isTaskRunningOnServer(CSendSocket* socket, const structTaskHeader& header,
                            const nodelink::structServerName& server,
                            const std::function<bool(const nodelink::structServerName&)>& available);
// The next run from the first target that answers both its next run and its bias, shifted by
// the console's bias minus that server's; 0 when the task is not scheduled or none answers.
// True when a target answered.
bool getNextRunTime(CSendSocket* socket, TaskRow& row);

// The folders of a scan-now folder list as it came (`list` read with room for head and
// records, `dataBytes` what the reply declared): at most the head's count, `most` and the whole
// records that arrived.
std::vector<TaskFolderRecord> receivedFolders(std::span<const std::byte> list, std::size_t dataBytes,
                                              std::size_t most);
// A folder list to send: its head (total length and count) and the folders.
std::vector<std::byte> folderListBytes(std::span<const TaskFolderRecord> folders);

// The per-target results of a perform or stop reply: the entries its Count and bytes hold (at
// most one per target).
std::vector<TaskTargetResult> targetResults(std::span<const std::byte> reply, DWORD replyCount,
                                            std::size_t targets);

}  // namespace vg::console

// The task commands over the console's command channel.
#include "console/tasks/task_commands.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/channel/command_channel.h"
#include "console/datetime/date_time.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"

namespace vg::console {
namespace {

using namespace protocol;
using nodelink::structServerName;

// Views the record in place without copying it, so the record must outlive the command that uses
// the view.
template <typename T>
std::span<const std::byte> bytes(const T& record) {
  return std::as_bytes(std::span(&record, 1));
}

template <typename T>
std::span<std::byte> writable(T& record) {
  return std::as_writable_bytes(std::span(&record, 1));
}

// Compares up to the first shared zero and at most 48 characters, so whatever follows the
// terminator is ignored and two names without one still end the loop.
bool sameName(const WCHAR* a, const WCHAR* b) {
  for (std::size_t i = 0; i < 48; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

}  // namespace

// Every command in these functions goes through here: the blocks become the request's inputs, the
// channel executes it and the answer lands in the caller's out buffer. With no channel, or when no
// exchange took place, the default TaskReply comes back.
TaskReply askTaskCommand(DWORD code, CSendSocket* socket, DWORD count,
                         std::initializer_list<std::span<const std::byte>> in,
                         std::span<std::byte> out, bool retryOnTimeout, bool copyOnFailure,
                         bool showWait) {
  TaskReply reply;
  CommandChannel* channel = CommandChannel::instance();
  if (channel == nullptr) return reply;
  CommandRequest request;
  request.code = code;
  request.socket = socket;
  request.count = count;
  std::size_t at = 0;
  for (const auto& block : in) {
    // The first empty block ends the inputs, and so does a full request.in; blocks after that
    // point are not sent. An optional block can therefore only stand last.
    if (at == request.in.size() || block.empty()) break;
    request.in[at++] = {block.data(), static_cast<DWORD>(block.size())};
  }
  request.out1 = {out.data(), static_cast<DWORD>(out.size())};
  request.retryOnTimeout = retryOnTimeout;
  request.copyOnFailure = copyOnFailure;
  request.showWaitWindow = showWait;
  const CommandOutcome outcome = channel->execute(request);
  if (!outcome.exchanged) return reply;
  reply.ok = outcome.ok;
  reply.result = outcome.result;
  reply.count = outcome.count;
  reply.dataBytes = outcome.dataBytes;
  return reply;
}

// The caller sizes the record beforehand, and that size is also the least the answer must bring.
// copyOnFailure is set because answeredWithData accepts one failing code whose data is still
// wanted.
bool readTaskItem(CSendSocket* socket, DWORD code, const structTaskHeader& header,
                  std::vector<std::byte>& record) {
  const TaskReply reply = askTaskCommand(code, socket, 0, {bytes(header)}, record,
                                         /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
  return answeredWithData(reply, record.size());
}

// Accepts success at any length, or code 234 when enough data came. For a record of 200 bytes, 234
// with 200 bytes counts as answered and 234 with 150 does not.
bool answeredWithData(const TaskReply& reply, std::size_t least) {
  constexpr DWORD kMoreData = 234;
  return reply.ok || (reply.result == kMoreData && reply.dataBytes >= least);
}

// An empty optional means that the question failed, which is different from a server that answers
// with 0 tasks.
std::optional<DWORD> getTaskCount(CSendSocket* socket) {
  const TaskReply reply = askTaskCommand(CMD_GET_TASK_LIST_NUMBERS, socket, 0, {}, {});
  if (!reply.ok) return std::nullopt;
  return reply.count;
}

std::vector<structTaskHeader> getTaskHeaders(CSendSocket* socket, DWORD count) {
  // A count no store holds is not allocated for: the first so many tasks are read.
  constexpr DWORD kMostTasks = 0x10000;
  count = std::min(count, kMostTasks);
  std::vector<structTaskHeader> headers;
  try {
    headers.resize(count);
  } catch (const std::bad_alloc&) {
    return {};
  }
  const TaskReply reply = askTaskCommand(CMD_GET_TASK_LIST, socket, 0, {bytes(count)},
                                         std::as_writable_bytes(std::span(headers)));
  if (!reply.ok) return {};
  // Only headers that arrived whole are kept. If 10 were asked for and the data covers seven and a
  // half, 7 are returned.
  headers.resize(std::min<std::size_t>(count, reply.dataBytes / sizeof(structTaskHeader)));
  return headers;
}

// Two commands are needed, the first for the number and the second for that many names. A failure
// of either gives the same empty list as a task without targets.
std::vector<structServerName> getTaskTargets(CSendSocket* socket, const structTaskHeader& header) {
  const TaskReply number =
      askTaskCommand(CMD_GET_TASK_APPLY_SERVER_LIST_NUMBERS, socket, 0, {bytes(header)}, {});
  if (!number.ok || number.count == 0) return {};
  // A count no reply could carry is refused before anything is allocated for it.
  constexpr DWORD kMostTargets = 0x10000;
  if (number.count > kMostTargets) return {};
  std::vector<structServerName> targets(number.count);
  const DWORD wanted = number.count;
  const TaskReply reply =
      askTaskCommand(CMD_GET_TASK_APPLY_SERVER_LIST, socket, 0, {bytes(header), bytes(wanted)},
                     std::as_writable_bytes(std::span(targets)));
  if (!reply.ok) return {};
  targets.resize(reply.dataBytes / sizeof(structServerName));
  // The names come from the other side of the connection, so a terminator is forced before anyone
  // reads them as strings.
  for (structServerName& target : targets) target.szServerName[51] = 0;
  return targets;
}

// Asks for one item per round, with indexes starting at 1, until the server gives no further
// usable kind. Failed or short replies, kind 0 and kinds above kLastTaskItemKind all end the list,
// and what was collected so far is returned.
std::vector<DWORD> getTaskItemKinds(CSendSocket* socket, const structTaskHeader& header,
                                    const std::function<bool()>& stop) {
  std::vector<DWORD> kinds;
  for (DWORD index = 1;; ++index) {
    DWORD kind = 0;
    const TaskReply reply = askTaskCommand(CMD_GET_TASK_ITEM_TYPE, socket, 0,
                                           {bytes(header), bytes(index)}, writable(kind));
    // Checked after the command, so the answer that arrived while stop turned true is dropped. An
    // empty stop function means that the loop is not interrupted.
    if (stop && stop()) break;
    if (!reply.ok || reply.dataBytes < sizeof(kind) || kind == 0 || kind > kLastTaskItemKind)
      break;
    kinds.push_back(kind);
  }
  return kinds;
}

// The reply holds the schedule and, right behind it, the server that answered. False means that
// not even the schedule came whole, and then neither output is touched.
bool scheduleOfReply(std::span<const std::byte> reply, std::size_t dataBytes,
                     structTaskScheduleInfo& schedule, structServerName* answered) {
  if (std::min(dataBytes, reply.size()) < sizeof(structTaskScheduleInfo)) return false;
  std::memcpy(&schedule, reply.data(), sizeof(schedule));
  if (answered == nullptr) return true;
  *answered = structServerName{};
  // Cannot go below zero because of the length test above. The server part may be short or absent;
  // answered was cleared first, so the bytes that did not come stay zero.
  const std::size_t serverBytes =
      std::min(dataBytes, reply.size()) - sizeof(structTaskScheduleInfo);
  std::memcpy(answered, reply.data() + sizeof(structTaskScheduleInfo),
              std::min(serverBytes, sizeof(structServerName)));
  answered->szServerName[51] = 0;
  return true;
}

// Sends no server, so the reply itself tells through answered whose schedule this is.
bool getTaskSchedule(CSendSocket* socket, const structTaskHeader& header,
                     structTaskScheduleInfo& schedule, structServerName& answered) {
  std::array<std::byte, sizeof(structTaskScheduleInfo) + sizeof(structServerName)> reply{};
  const TaskReply outcome = askTaskCommand(CMD_GET_TASK_SCHEDULE, socket, 0, {bytes(header)}, reply);
  return outcome.ok && scheduleOfReply(reply, outcome.dataBytes, schedule, &answered);
}

// Here the caller names the server: the count is 1 and the server block precedes the header. The
// reply has the same layout, but its server part is not passed on.
bool getTaskScheduleOn(CSendSocket* socket, const structTaskHeader& header,
                       const structServerName& server, structTaskScheduleInfo& schedule) {
  std::array<std::byte, sizeof(structTaskScheduleInfo) + sizeof(structServerName)> reply{};
  const TaskReply outcome = askTaskCommand(CMD_GET_TASK_SCHEDULE, socket, 1,
                                           {bytes(server), bytes(header)}, reply);
  return outcome.ok && scheduleOfReply(reply, outcome.dataBytes, schedule, nullptr);
}

// A returned 0 is a real answer meaning that no run is planned; an empty optional means that the
// server gave no complete reply.
std::optional<DWORD> getTaskNextRun(CSendSocket* socket, const structTaskHeader& header,
                                    const structServerName& server) {
  TaskNextRunReply reply{};
  const TaskReply outcome = askTaskCommand(CMD_GET_TASK_NextPerformTime, socket, 1,
                                           {bytes(server), bytes(header)}, writable(reply));
  if (!outcome.ok || outcome.dataBytes < sizeof(reply)) return std::nullopt;
  return reply.dwNextPerformTime;
}

// Unlike readTaskItem, this turns the retry after a timeout off.
std::optional<LONG> getServerBias(CSendSocket* socket, const structServerName& server) {
  ServerInfoRecord info{};
  const TaskReply outcome = askTaskCommand(CMD_GET_SERVER_INFO, socket, 1, {bytes(server)},
                                           writable(info), /*retryOnTimeout=*/false);
  if (!outcome.ok || outcome.dataBytes < sizeof(info)) return std::nullopt;
  return info.TZ;
}

// Takes the smallest of the count the reply states, the number asked for and the items that fit in
// the bytes. A stated count of 5, 10 asked and room for 3 whole items gives 3. The length test
// must come first, since the unsigned subtraction below would wrap on a shorter reply.
DWORD usableWorkingTasks(std::span<const std::byte> reply, DWORD asked) {
  if (reply.size() < kWorkingTaskListHead) return 0;
  DWORD count = 0;
  std::memcpy(&count, reply.data(), sizeof(count));
  const std::size_t held = (reply.size() - kWorkingTaskListHead) / sizeof(structWorkingTaskItem);
  return static_cast<DWORD>(std::min<std::size_t>({count, asked, held}));
}

// Returns the current item type of the first working task with the header's name. A result of 0
// covers an idle task, a server that is not available and a failed command alike.
DWORD isTaskRunningOnServer(CSendSocket* socket, const structTaskHeader& header,
                            const structServerName& server,
                            const std::function<bool(const structServerName&)>& available) {
  // Windows servers are asked directly; any other type must first pass the available callback, and
  // without a callback it is not asked.
  if (server.ServerType != nodelink::kServerTypeWindows && !(available && available(server)))
    return 0;
  const TaskReply number =
      askTaskCommand(CMD_GET_TOTAL_WORKING_TASK_NUMBER, socket, 1, {bytes(server)}, {});
  if (!number.ok || number.count == 0) return 0;
  constexpr DWORD kMostWorkingTasks = 4096;
  // The cap also bounds the buffer allocated below, as the number comes from the server.
  const DWORD wanted = std::min(number.count, kMostWorkingTasks);
  std::vector<std::byte> list(kWorkingTaskListHead + wanted * sizeof(structWorkingTaskItem));
  const TaskReply reply = askTaskCommand(CMD_GET_WORKING_TASK_LIST, socket, 1,
                                         {bytes(server), bytes(wanted)}, list);
  if (!reply.ok) return 0;
  const DWORD usable =
      usableWorkingTasks(std::span(list).first(std::min<std::size_t>(list.size(), reply.dataBytes)),
                         wanted);
  for (DWORD i = 0; i < usable; ++i) {
    structWorkingTaskItem item{};
    // Copied out rather than read through a cast, because the items are raw bytes behind a head
    // and need not be aligned for the structure.
    std::memcpy(&item, list.data() + kWorkingTaskListHead + i * sizeof(item), sizeof(item));
    item.header.Name[47] = 0;
    if (sameName(item.header.Name, header.Name)) return item.dwCurrentItemType;
  }
  return 0;
}

// Asks the targets in order and takes the first that answers both the next run and the time zone
// bias; the others are not asked. The three fields are cleared first, so a false return leaves
// zeros and no older time.
bool getNextRunTime(CSendSocket* socket, TaskRow& row) {
  row.nextRun = 0;
  row.nextRunUtc = 0;
  row.nextRunBias = 0;
  if (row.schedule.bScheduled == 0) return false;
  for (const structServerName& target : row.targets) {
    const auto next = getTaskNextRun(socket, row.header, target);
    if (!next) continue;
    const auto bias = getServerBias(socket, target);
    if (!bias) continue;
    // A server without a next run says 0, which stays 0 (not a time shifted off 1970).
    if (*next == 0) return true;
    // The adjustment works on this copy in place. The row keeps the shifted time, the time as the
    // server sent it and the bias, so neither has to be recovered from the other.
    LONG time = static_cast<LONG>(*next);
    AdjustForServerTimeZone(time, *bias);
    row.nextRun = static_cast<DWORD>(time);
    row.nextRunUtc = *next;
    row.nextRunBias = *bias;
    return true;
  }
  return false;
}

std::vector<TaskTargetResult> targetResults(std::span<const std::byte> reply, DWORD replyCount,
                                            std::size_t targets) {
  // Bounded by the stated count, by the targets known to the caller and by the bytes present: a
  // count of 6 for 4 targets yields at most 4 results.
  const std::size_t usable =
      std::min<std::size_t>({replyCount, targets, reply.size() / sizeof(TaskTargetResult)});
  std::vector<TaskTargetResult> results(usable);
  if (usable > 0) std::memcpy(results.data(), reply.data(), usable * sizeof(TaskTargetResult));
  for (TaskTargetResult& entry : results) entry.szServerName[51] = 0;
  return results;
}

std::vector<TaskFolderRecord> receivedFolders(std::span<const std::byte> list, std::size_t dataBytes,
                                              std::size_t most) {
  const std::size_t came = std::min(dataBytes, list.size());
  if (came < sizeof(TaskFolderListHead)) return {};
  TaskFolderListHead head{};
  std::memcpy(&head, list.data(), sizeof(head));
  const std::size_t arrived = (came - sizeof(head)) / sizeof(TaskFolderRecord);
  // The count in the head is limited by the caller's maximum and by the records that arrived
  // whole. A head saying 8, a maximum of 5 and 6 arrived records give 5.
  std::vector<TaskFolderRecord> folders(std::min<std::size_t>({head.dwCount, most, arrived}));
  if (!folders.empty())
    std::memcpy(folders.data(), list.data() + sizeof(head), folders.size() * sizeof(TaskFolderRecord));
  return folders;
}

// Builds the layout that receivedFolders reads: a head, then the records without gaps. The first
// head field is the size of the whole list including the head, the second the number of folders,
// so an empty list is still a head with count 0.
std::vector<std::byte> folderListBytes(std::span<const TaskFolderRecord> folders) {
  const std::size_t size = sizeof(TaskFolderListHead) + folders.size_bytes();
  std::vector<std::byte> list(size);
  const TaskFolderListHead head{static_cast<DWORD>(size), static_cast<DWORD>(folders.size())};
  std::memcpy(list.data(), &head, sizeof(head));
  if (!folders.empty()) std::memcpy(list.data() + sizeof(head), folders.data(), folders.size_bytes());
  return list;
}

}  // namespace vg::console

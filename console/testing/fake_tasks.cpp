// The fake information server's task store.
#include "console/testing/fake_tasks.h"

#include <algorithm>
#include <cstring>

#include "console/testing/fake_scan_servers.h"
#include "console/tasks/task_entry.h"
#include "console/testing/relayed_request.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"

namespace vg::console::testing {
namespace {

using namespace protocol;
using common::structTaskHeader;
using common::structTaskScheduleInfo;
using nodelink::structServerName;

// Answered in three situations: no stored task has the requested name, the named server holds no
// copy of the task, or a stop request reaches a copy that is not running.
constexpr DWORD kTaskMissing = 0x2012011F;
// Given when a server that already holds a copy of the task is added as a target again.
constexpr DWORD kTaskExists = 0x2012010E;
// The catch-all: an item index out of range, an item kind the task does not have, or a command
// that no branch of handle answers.
constexpr DWORD kStoreFailure = 0x20120100;
constexpr DWORD kTaskNameInUse = 0x201204BE;

// One entry per target of a perform or stop reply.
struct TaskEntryResult {
  // Room for 51 characters and a terminating zero; entryFor and the perform branch cut longer
  // names to fit.
  char name[52];
  DWORD result;
};
// Entries are copied into replies as raw bytes, and the perform branch derives its entry count by
// dividing by this size. 52 bytes of name plus a 4-byte result make 56 with no padding.
static_assert(sizeof(TaskEntryResult) == 56);

// Server names are matched without regard to case by lower-casing them here. Every lookup in the
// copies, refusals, biases and unreachable set must go through this key, or a name spelled
// differently would miss its entry. Task names, by contrast, are compared exactly.
std::string keyOf(std::string_view name) {
  return platform::toLower(name);
}

// Stops at 48 characters because a name that fills the field has no terminating zero.
std::u16string nameOf(const structTaskHeader& header) {
  std::size_t length = 0;
  while (length < 48 && header.Name[length] != 0) ++length;
  return std::u16string(header.Name, length);
}

// Copies the record's bytes as they lie in memory, so T must be a plain record without pointers or
// owning members, and its layout becomes the reply's layout.
template <typename T>
void append(std::vector<std::byte>& out, const T& record) {
  const auto* begin = reinterpret_cast<const std::byte*>(&record);
  out.insert(out.end(), begin, begin + sizeof(T));
}

// Commands that, naming no server, go to every target of the task.
bool relayedToTargets(DWORD code) {
  switch (code) {
    case CMD_SET_TASK_SCHEDULE: case CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM:
    case CMD_ADD_TASK_TIMED_SCANNOW_ITEM: case CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM:
    case CMD_ADD_TASK_PURGE_LOG_ITEM: case CMD_ADD_TASK_EXPORT_LOG_ITEM:
    case CMD_ADD_TASK_PRINT_LOG_ITEM: case CMD_ADD_TASK_RUN_STATISTICITEM:
      return true;
    default:
      return false;
  }
}

// The zeroed entry and the 51-byte limit keep the name terminated whatever the length of the
// server's name.
TaskEntryResult entryFor(const std::string& server, DWORD result) {
  TaskEntryResult entry{};
  std::memcpy(entry.name, server.data(), std::min<std::size_t>(server.size(), 51));
  entry.result = result;
  return entry;
}

// Commands whose request starts with server records (their count), then the header.
bool namesServers(DWORD code) {
  switch (code) {
    case CMD_PERFORM_TASK: case CMD_STOP_WORKING_TASK: case CMD_GET_TASK_NextPerformTime:
    case CMD_ADD_TASK_APPLY_SERVER: case CMD_REMOVE_TASK_APPLY_SERVER:
    case CMD_DELETE_TASK_APPLY_SERVER: case CMD_SET_TASK_SCHEDULE:
    case CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS: case CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST:
    case CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM: case CMD_ADD_TASK_TIMED_SCANNOW_ITEM:
    case CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM: case CMD_ADD_TASK_PURGE_LOG_ITEM:
    case CMD_ADD_TASK_EXPORT_LOG_ITEM: case CMD_ADD_TASK_PRINT_LOG_ITEM:
    case CMD_ADD_TASK_RUN_STATISTICITEM:
      return true;
    default:
      return false;
  }
}

// Maps a read command to its item kind, one bit per kind; 0 means the command does not read an
// item, which handle uses to fall through to the next test. The numbers must agree with
// addCodeKind, since both index the same items map.
DWORD getCodeKind(DWORD code) {
  switch (code) {
    case CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM: return 1;
    case CMD_GET_TASK_TIMED_SCANNOW_ITEM: return 2;
    case CMD_GET_TASK_VIRUS_PATTERN_UPDATE_ITEM: return 4;
    case CMD_GET_TASK_PURGE_LOG_ITEM: return 8;
    case CMD_GET_TASK_EXPORT_LOG_ITEM: return 16;
    case CMD_GET_TASK_PRINT_LOG_ITEM: return 32;
    case CMD_GET_TASK_RUN_STATISTIC_ITEM: return 64;
    default: return 0;
  }
}

// The counterpart of getCodeKind for commands that store an item: what is added under kind 8 here
// is what the purge-log read looks up under 8 there. 0 means the command adds no item.
DWORD addCodeKind(DWORD code) {
  switch (code) {
    case CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM: return 1;
    case CMD_ADD_TASK_TIMED_SCANNOW_ITEM: return 2;
    case CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM: return 4;
    case CMD_ADD_TASK_PURGE_LOG_ITEM: return 8;
    case CMD_ADD_TASK_EXPORT_LOG_ITEM: return 16;
    case CMD_ADD_TASK_PRINT_LOG_ITEM: return 32;
    case CMD_ADD_TASK_RUN_STATISTICITEM: return 64;
    default: return 0;
  }
}

// A folder list starts with its size in bytes, counting these two words, and then its number of
// folders. An empty list is therefore 8 and 0, while the one-folder list built in handle starts
// with 8 + 528 = 536 and 1.
std::vector<std::byte> emptyFolderList() {
  std::vector<std::byte> list;
  append(list, DWORD{8});
  append(list, DWORD{0});
  return list;
}

}  // namespace

// Each handler captures this object, so the store must stay alive for as long as the server can
// still deliver requests.
FakeTaskStore::FakeTaskStore(FakeInfoServer& server) : m_server(server) {
  // A command missing from this table does not reach handle. A new one needs an entry here, a
  // branch in handle and, if server records precede its task header, a case in namesServers as
  // well.
  const DWORD codes[] = {
      CMD_GET_TASK_LIST_NUMBERS, CMD_GET_TASK_LIST, CMD_GET_TASK_APPLY_SERVER_LIST_NUMBERS,
      CMD_GET_TASK_APPLY_SERVER_LIST, CMD_DELETE_TASK, CMD_PERFORM_TASK, CMD_SET_TASK_SCHEDULE,
      CMD_GET_TASK_SCHEDULE, CMD_GET_TASK_ITEM_TYPE, CMD_GET_TOTAL_WORKING_TASK_NUMBER,
      CMD_GET_WORKING_TASK_LIST, CMD_ADD_TASK_APPLY_SERVER, CMD_REMOVE_TASK_APPLY_SERVER,
      CMD_STOP_WORKING_TASK, CMD_DELETE_TASK_APPLY_SERVER, CMD_GET_TASK_NextPerformTime,
      CMD_GET_SERVER_INFO, CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS,
      CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST, CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM,
      CMD_GET_TASK_TIMED_SCANNOW_ITEM, CMD_GET_TASK_VIRUS_PATTERN_UPDATE_ITEM,
      CMD_GET_TASK_PURGE_LOG_ITEM, CMD_GET_TASK_EXPORT_LOG_ITEM, CMD_GET_TASK_PRINT_LOG_ITEM,
      CMD_GET_TASK_RUN_STATISTIC_ITEM, CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM,
      CMD_ADD_TASK_TIMED_SCANNOW_ITEM, CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM,
      CMD_ADD_TASK_PURGE_LOG_ITEM, CMD_ADD_TASK_EXPORT_LOG_ITEM, CMD_ADD_TASK_PRINT_LOG_ITEM,
      CMD_ADD_TASK_RUN_STATISTICITEM, CMD_GET_SCAN_NOW_DIRECTORY, CMD_NEW_TASK};
  for (DWORD code : codes)
    m_server.on(code, [this](const FakeRequest& request) { return handle(request); });
}

// Builds a finished task directly, without going through the commands. The task and each target's
// copy start with the same daily 3:30 schedule and the same zero-filled item records. The returned
// reference points into the task vector and is used outside the lock, so it holds only until a
// task is added or deleted; change and snapshot do not have that limit.
FakeTask& FakeTaskStore::add(const std::u16string& name, const std::vector<std::string>& targets,
                             std::vector<DWORD> kinds, bool scheduled, DWORD optionFlag) {
  std::lock_guard lock(m_mutex);
  FakeTask task;
  (void)platform::copyToField(std::span<char16_t>(task.header.Name, 48), name);
  (void)platform::copyToField(std::span<char16_t>(task.header.Owner, 48), u"admin");
  task.header.OptionFlag = optionFlag;
  task.kinds = std::move(kinds);
  task.schedule.bScheduled = scheduled ? 1 : 0;
  task.schedule.wFrequency = common::ZQ41_FREQUENCY_DAILY;
  task.schedule.wHour = 3;
  task.schedule.wMinute = 30;
  // Must come before the targets loop, which copies these items into each target's copy.
  for (DWORD kind : task.kinds) task.items[kind] = std::vector<std::byte>(taskItemRecordSize(kind));
  for (const std::string& target : targets) {
    task.targets.push_back(serverRecord(target));
    // Copies are keyed by server, so a target listed twice appears twice in targets but shares one
    // copy.
    FakeTaskCopy& copy = task.copies[keyOf(target)];
    copy.schedule = task.schedule;
    copy.items = task.items;
    copy.folders = emptyFolderList();
  }
  m_tasks.push_back(std::move(task));
  return m_tasks.back();
}

// The callback runs with the store's lock held, so it should work on the task it is given and not
// call the store's public methods, which take the same lock. With no task of that name nothing
// runs and the result is false.
bool FakeTaskStore::change(const std::u16string& name, const std::function<void(FakeTask&)>& change) {
  std::lock_guard lock(m_mutex);
  for (FakeTask& task : m_tasks)
    if (nameOf(task.header) == name) {
      change(task);
      return true;
    }
  return false;
}

std::optional<FakeTask> FakeTaskStore::snapshot(const std::u16string& name) const {
  std::lock_guard lock(m_mutex);
  for (const FakeTask& task : m_tasks)
    if (nameOf(task.header) == name) return task;
  return std::nullopt;
}

std::vector<std::u16string> FakeTaskStore::names() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::u16string> names;
  for (const FakeTask& task : m_tasks) names.push_back(nameOf(task.header));
  return names;
}

// Affects requests from now on; the server's copies and running states stay as they are and are
// visible again once it is reachable.
void FakeTaskStore::setUnreachable(const std::string& server, bool unreachable) {
  std::lock_guard lock(m_mutex);
  if (unreachable)
    m_unreachable.insert(keyOf(server));
  else
    m_unreachable.erase(keyOf(server));
}

// The bias is reported as the TZ value of the server's information record; a server without one
// reports 0.
void FakeTaskStore::setBias(const std::string& server, LONG bias) {
  std::lock_guard lock(m_mutex);
  m_biases[keyOf(server)] = bias;
}

// Queues a fault that takeFault uses up on the first matching request. An empty server name makes
// it match the command whichever server is named. Requests that go to all targets, and new-task
// requests, look for faults without a server, so a fault tied to one server does not fire there;
// refuseOn covers that case.
void FakeTaskStore::failNext(DWORD code, DWORD result, const std::string& server) {
  std::lock_guard lock(m_mutex);
  m_faults.emplace(code, std::make_pair(keyOf(server), result));
}

// Unlike failNext, a refusal is not used up, and it fails one target while the others proceed. It
// is consulted by newTask and relayToTargets alone, not by requests that name a single server.
// Setting the result to 0 lifts it.
void FakeTaskStore::refuseOn(DWORD code, const std::string& server, DWORD result) {
  std::lock_guard lock(m_mutex);
  m_refusals[{code, keyOf(server)}] = result;
}

// 0 means the server accepts the command. Takes no lock itself: the caller holds it.
DWORD FakeTaskStore::refusal(DWORD code, const std::string& server) const {
  const auto found = m_refusals.find({code, keyOf(server)});
  return found == m_refusals.end() ? 0 : found->second;
}

// Expects request.count server records followed by the task header. The task is created without
// schedule changes, item kinds or items; later requests fill those in. The reply lists only the
// servers that failed and carries the last failure as its result, even when other servers took the
// task. With three servers of which the second is unreachable, the task is kept with two targets,
// and the reply has the unreachable result, a count of 1 and one 56-byte entry.
FakeReply FakeTaskStore::newTask(const FakeRequest& request) {
  const auto& payload = request.payload;
  const std::size_t headerAt = request.count * kTargetRecord;
  structTaskHeader header{};
  if (request.count == 0 || !readAt(payload, headerAt, header)) return FakeReply::answer(kShortRequest);
  // Checked before any server is handled, so a duplicate name leaves the stored task untouched.
  if (find(header) != nullptr) return FakeReply::answer(kTaskNameInUse);
  FakeTask task;
  task.header = header;
  std::vector<std::byte> out;
  DWORD failures = 0;
  DWORD last = 0;
  for (std::size_t i = 0; i < request.count; ++i) {
    structServerName server{};
    (void)readAt(payload, i * kTargetRecord, server);
    // The record comes from the request and may lack a terminator; it is later read as a C string,
    // both here and from the stored targets.
    server.szServerName[51] = 0;
    const std::string name = server.szServerName;
    DWORD result = reachable(name) ? refusal(CMD_NEW_TASK, name) : kUnreachable;
    if (result == 0) {
      task.targets.push_back(server);
      FakeTaskCopy copy;
      copy.folders = emptyFolderList();
      task.copies[keyOf(name)] = copy;
      continue;
    }
    ++failures;
    last = result;
    append(out, entryFor(name, result));
  }
  // A task that no server took is not kept.
  if (!task.targets.empty()) m_tasks.push_back(std::move(task));
  return FakeReply::answer(last, failures, out);
}

// The payload is the task header followed by the schedule or item record, with no server records.
// Each target's outcome goes into its own entry, so the overall result is 0 even when every target
// failed; the caller has to look at the entries.
FakeReply FakeTaskStore::relayToTargets(const FakeRequest& request, FakeTask& task) {
  const DWORD code = request.code;
  const std::size_t bodyAt = sizeof(structTaskHeader);
  const DWORD kind = addCodeKind(code);
  // Checked once up front, so the copies below can take their bytes without further range checks
  // and a short request changes nothing.
  const std::size_t least = code == CMD_SET_TASK_SCHEDULE ? sizeof(structTaskScheduleInfo)
                                                          : taskItemRecordSize(kind);
  if (request.payload.size() < bodyAt + least) return FakeReply::answer(kShortRequest);
  std::vector<std::byte> out;
  for (const structServerName& target : task.targets) {
    const std::string name = target.szServerName;
    DWORD result = reachable(name) ? refusal(code, name) : kUnreachable;
    const auto copy = task.copies.find(keyOf(name));
    // Reachability and refusals take precedence; a missing copy is reported only for a target that
    // would otherwise have accepted.
    if (result == 0 && copy == task.copies.end()) result = kTaskMissing;
    if (result == 0) {
      if (code == CMD_SET_TASK_SCHEDULE) {
        (void)readAt(request.payload, bodyAt, copy->second.schedule);
      } else {
        // A copy keeps everything after the header, including bytes beyond the fixed item record,
        // whereas the task's own item below is cut to the record size.
        copy->second.items[kind].assign(request.payload.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                                        request.payload.end());
      }
    }
    append(out, entryFor(name, result));
  }
  // The store's own record is updated whatever the targets answered, so it can differ from the
  // copy of a target that was unreachable or refused.
  if (code == CMD_SET_TASK_SCHEDULE) {
    (void)readAt(request.payload, bodyAt, task.schedule);
  } else {
    // A kind is listed once however often its item is replaced, which keeps the indexes used by
    // the item-type request stable.
    if (std::find(task.kinds.begin(), task.kinds.end(), kind) == task.kinds.end()) task.kinds.push_back(kind);
    task.items[kind].assign(request.payload.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                            request.payload.begin() + static_cast<std::ptrdiff_t>(bodyAt + taskItemRecordSize(kind)));
  }
  return FakeReply::answer(0, static_cast<DWORD>(task.targets.size()), out);
}

// Sets the same state a perform request would, or clears it. A server without a copy of the task
// is silently ignored.
void FakeTaskStore::setRunning(const std::u16string& name, const std::string& server, bool running) {
  (void)change(name, [&](FakeTask& task) {
    const auto copy = task.copies.find(keyOf(server));
    if (copy != task.copies.end()) copy->second.running = running ? 2 : 0;
  });
}

// Counts include requests that ended in a fault, since handle counts before it looks for one.
int FakeTaskStore::requestsFor(const std::u16string& name, DWORD code) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_counts.find({name, code});
  return found == m_counts.end() ? 0 : found->second;
}

// Compares whole names, case included. The pointer goes into the task vector and is valid only
// until a task is added or erased; the caller holds the lock.
FakeTask* FakeTaskStore::find(const structTaskHeader& header) {
  const std::u16string name = nameOf(header);
  for (FakeTask& task : m_tasks)
    if (nameOf(task.header) == name) return &task;
  return nullptr;
}

bool FakeTaskStore::reachable(const std::string& server) const {
  return m_unreachable.count(keyOf(server)) == 0;
}

// Takes the first fault that fits the command and server and removes it. The result is copied out
// first because erasing ends the entry's life.
std::optional<DWORD> FakeTaskStore::takeFault(DWORD code, const std::string& server) {
  auto [first, last] = m_faults.equal_range(code);
  for (auto it = first; it != last; ++it) {
    if (it->second.first.empty() || it->second.first == keyOf(server)) {
      const DWORD result = it->second.second;
      m_faults.erase(it);
      return result;
    }
  }
  return std::nullopt;
}

// The single entry point for every registered command. It holds the lock for the whole request, so
// the helpers it calls take none. Requests for a new task and requests relayed to all targets are
// settled first because their payloads are laid out differently; then come commands that need no
// task header, and last those that do.
FakeReply FakeTaskStore::handle(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  const auto& payload = request.payload;
  const DWORD code = request.code;
  if (code == CMD_NEW_TASK) {
    structTaskHeader named{};
    // Counted under the requested name although the task may not exist yet, so refused creations
    // are counted too.
    if (readAt(payload, request.count * kTargetRecord, named)) ++m_counts[{nameOf(named), code}];
    if (auto fault = takeFault(code, {})) return FakeReply::answer(*fault);
    return newTask(request);
  }
  // The same commands naming a server go on to the branches below, which change that one server's
  // copy and leave the task's own schedule and items alone.
  if (relayedToTargets(code) && request.count == 0) {
    structTaskHeader named{};
    if (!readAt(payload, 0, named)) return FakeReply::answer(kShortRequest);
    FakeTask* task = find(named);
    if (task == nullptr) return FakeReply::answer(kTaskMissing);
    ++m_counts[{nameOf(task->header), code}];
    if (auto fault = takeFault(code, {})) return FakeReply::answer(*fault);
    return relayToTargets(request, *task);
  }
  // Where the header lies: after the server records of the commands that name servers.
  const std::size_t servers = namesServers(code) ? std::max<DWORD>(request.count, 1) : 0;
  // A perform request for two servers has its header after two server records, while a delete
  // request has it at offset 0. A command that names servers but arrives with a count of 0 is read
  // as if one record were there.
  const std::size_t headerAt = servers * kTargetRecord;
  structTaskHeader header{};
  // Failure is not an error yet: the commands in the first switch carry no task header and do not
  // use this result.
  const bool hasHeader = readAt(payload, headerAt, header);
  FakeTask* task = hasHeader ? find(header) : nullptr;
  if (task != nullptr) ++m_counts[{nameOf(task->header), code}];
  const std::string firstServer = payload.size() >= kTargetRecord ? targetName(payload) : std::string();
  // Placed after counting and before any branch, so an injected failure is counted but changes no
  // task.
  if (auto fault = takeFault(code, firstServer)) return FakeReply::answer(*fault);

  auto copyOn = [&](const std::string& server) -> FakeTaskCopy* {
    // Null covers both a missing task and a server without a copy, so a non-null result also
    // proves that task is set. Branches that test only the copy rely on this.
    if (task == nullptr) return nullptr;
    const auto found = task->copies.find(keyOf(server));
    return found == task->copies.end() ? nullptr : &found->second;
  };
  // The first target that answers, as the information server relays a request naming none.
  auto firstAnswering = [&]() -> const structServerName* {
    if (task == nullptr) return nullptr;
    // Follows the order of the targets: if the first is unreachable and the second holds a copy,
    // the second answers.
    for (const structServerName& target : task->targets)
      if (reachable(target.szServerName) && copyOn(target.szServerName) != nullptr) return &target;
    return nullptr;
  };

  switch (code) {
    case CMD_GET_TASK_LIST_NUMBERS:
      return FakeReply::answer(0, static_cast<DWORD>(m_tasks.size()));
    case CMD_GET_TASK_LIST: {
      DWORD wanted = 0;
      if (!readAt(payload, 0, wanted)) return FakeReply::answer(kShortRequest);
      std::vector<std::byte> out;
      // Gives at most the wanted number of headers, and the reply's count is what was really sent:
      // 5 tasks stored and 3 wanted yields 3, 2 stored and 3 wanted yields 2.
      for (std::size_t i = 0; i < m_tasks.size() && i < wanted; ++i) append(out, m_tasks[i].header);
      return FakeReply::answer(0, static_cast<DWORD>(out.size() / sizeof(structTaskHeader)), out);
    }
    case CMD_GET_SERVER_INFO: {
      if (!reachable(firstServer)) return FakeReply::answer(kUnreachable);
      ServerInfoRecord info{};
      const auto bias = m_biases.find(keyOf(firstServer));
      info.TZ = bias == m_biases.end() ? 0 : bias->second;
      std::vector<std::byte> out;
      append(out, info);
      return FakeReply::answer(0, 1, out);
    }
    case CMD_GET_TOTAL_WORKING_TASK_NUMBER:
    case CMD_GET_WORKING_TASK_LIST: {
      if (payload.size() < kTargetRecord) return FakeReply::answer(kShortRequest);
      if (!reachable(firstServer)) return FakeReply::answer(kUnreachable);
      std::vector<engine::structWorkingTaskItem> working;
      for (const FakeTask& each : m_tasks) {
        // Looks at the copies, not the target list, since the running state belongs to the
        // server's copy.
        const auto copy = each.copies.find(keyOf(firstServer));
        if (copy == each.copies.end() || copy->second.running == 0) continue;
        engine::structWorkingTaskItem item{};
        item.header = each.header;
        // The running value serves two purposes: 0 means idle, and any other value is reported as
        // the current item type. Perform and setRunning use 2, which is also the timed scan-now
        // kind.
        item.dwCurrentItemType = copy->second.running;
        working.push_back(item);
      }
      if (code == CMD_GET_TOTAL_WORKING_TASK_NUMBER)
        return FakeReply::answer(0, static_cast<DWORD>(working.size()));
      DWORD wanted = 0;
      if (!readAt(payload, kTargetRecord, wanted)) return FakeReply::answer(kShortRequest);
      // Limits the list without growing it, as resizing to a larger number would add blank items.
      working.resize(std::min<std::size_t>(working.size(), wanted));
      std::vector<std::byte> out;
      // Here the number of items is part of the data, and the reply's own count is 1 for the whole
      // list, unlike the task list above.
      append(out, static_cast<DWORD>(working.size()));
      for (const auto& item : working) append(out, item);
      return FakeReply::answer(0, 1, out);
    }
    case CMD_GET_SCAN_NOW_DIRECTORY: {
      // The server's own scan-now folders: one folder with its subfolders.
      if (!reachable(firstServer)) return FakeReply::answer(kUnreachable);
      std::vector<std::byte> out;
      append(out, DWORD{8 + 528});
      append(out, DWORD{1});
      // Zero-filled, so the shorter path ends in a zero. The subfolder flag takes the last four
      // bytes, 524 to 527.
      std::vector<std::byte> folder(528);
      const std::u16string path = u"D:\\Shared";
      std::memcpy(folder.data(), path.data(), path.size() * sizeof(char16_t));
      const DWORD withSubfolders = 1;
      std::memcpy(folder.data() + 524, &withSubfolders, sizeof(withSubfolders));
      out.insert(out.end(), folder.begin(), folder.end());
      return FakeReply::answer(0, 1, out);
    }
    default:
      break;
  }

  // From here on a task header is required. Having read it behind the server records also proves
  // that all those records lie within the payload, so the loop below can read each name.
  if (!hasHeader) return FakeReply::answer(kShortRequest);
  if (servers > 0) {
    // One unreachable server fails the whole request, with two exceptions: perform and stop report
    // it in that server's entry, and deleting a target works without reaching its server.
    for (std::size_t i = 0; i < servers && code != CMD_PERFORM_TASK && code != CMD_STOP_WORKING_TASK;
         ++i)
      if (!reachable(targetName(payload, i)) && code != CMD_DELETE_TASK_APPLY_SERVER)
        return FakeReply::answer(kUnreachable);
  }

  switch (code) {
    case CMD_DELETE_TASK:
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      // The pointer difference gives the task's index. The task pointer must not be used after the
      // erase.
      m_tasks.erase(m_tasks.begin() + (task - m_tasks.data()));
      return FakeReply::answer(0);
    case CMD_ADD_TASK_APPLY_SERVER: {
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      if (copyOn(firstServer) != nullptr) return FakeReply::answer(kTaskExists);
      structServerName record{};
      (void)readAt(payload, 0, record);
      record.szServerName[51] = 0;
      task->targets.push_back(record);
      // The new copy has an empty folder list and no items, and does not inherit the task's
      // schedule; requests naming this server fill it in.
      FakeTaskCopy copy;
      copy.folders = emptyFolderList();
      task->copies[keyOf(firstServer)] = copy;
      return FakeReply::answer(0);
    }
    case CMD_REMOVE_TASK_APPLY_SERVER:
    case CMD_DELETE_TASK_APPLY_SERVER: {
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      const std::string key = keyOf(firstServer);
      // Removing tells the server to forget the task; deleting only forgets the target here.
      if (code == CMD_REMOVE_TASK_APPLY_SERVER) task->copies.erase(key);
      std::erase_if(task->targets,
                    [&](const structServerName& target) { return keyOf(target.szServerName) == key; });
      if (code == CMD_REMOVE_TASK_APPLY_SERVER) return FakeReply::answer(0);
      task->copies.erase(key);
      return FakeReply::answer(0);
    }
    case CMD_PERFORM_TASK:
    case CMD_STOP_WORKING_TASK: {
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      std::vector<std::byte> out;
      // The reply has one entry per named server and an overall result of 0. Performing on an idle
      // copy, an unreachable server and a server without a copy gives results 0, kUnreachable and
      // kTaskMissing in three entries. Performing on a copy that already runs succeeds and leaves
      // it running.
      for (std::size_t i = 0; i < request.count && (i + 1) * kTargetRecord <= payload.size(); ++i) {
        const std::string server = targetName(payload, i);
        TaskEntryResult entry{};
        std::memcpy(entry.name, server.data(), std::min<std::size_t>(server.size(), 51));
        FakeTaskCopy* copy = copyOn(server);
        if (!reachable(server))
          entry.result = kUnreachable;
        else if (copy == nullptr)
          entry.result = kTaskMissing;
        else if (code == CMD_PERFORM_TASK)
          copy->running = 2;
        else if (copy->running == 0)
          entry.result = kTaskMissing;
        else
          copy->running = 0;
        append(out, entry);
      }
      return FakeReply::answer(0, static_cast<DWORD>(out.size() / sizeof(TaskEntryResult)), out);
    }
    case CMD_GET_TASK_APPLY_SERVER_LIST_NUMBERS:
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      return FakeReply::answer(0, static_cast<DWORD>(task->targets.size()));
    case CMD_GET_TASK_APPLY_SERVER_LIST: {
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      DWORD wanted = 0;
      if (!readAt(payload, sizeof(header), wanted)) return FakeReply::answer(kShortRequest);
      std::vector<std::byte> out;
      for (std::size_t i = 0; i < task->targets.size() && i < wanted; ++i) append(out, task->targets[i]);
      return FakeReply::answer(0, static_cast<DWORD>(out.size() / kTargetRecord), out);
    }
    case CMD_GET_TASK_ITEM_TYPE: {
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      DWORD index = 0;
      if (!readAt(payload, sizeof(header), index)) return FakeReply::answer(kShortRequest);
      // Indexes start at 1. With kinds 2 and 8, index 2 gives 8, while 0 and 3 are failures.
      if (index == 0 || index > task->kinds.size()) return FakeReply::answer(kStoreFailure);
      std::vector<std::byte> out;
      append(out, task->kinds[index - 1]);
      return FakeReply::answer(0, 1, out);
    }
    case CMD_GET_TASK_SCHEDULE: {
      if (task == nullptr) return FakeReply::answer(kTaskMissing);
      const structServerName* server = nullptr;
      structServerName named{};
      // Without a named server, the first reachable target with a copy answers. The schedule comes
      // from that copy, not from the task's own record, and the server's record follows it so the
      // caller knows who answered.
      if (request.count == 0) {
        server = firstAnswering();
      } else if (readAt(payload, 0, named) && copyOn(named.szServerName) != nullptr) {
        server = &named;
      }
      if (server == nullptr) return FakeReply::answer(kUnreachable);
      std::vector<std::byte> out;
      append(out, copyOn(server->szServerName)->schedule);
      append(out, *server);
      return FakeReply::answer(0, 1, out);
    }
    case CMD_SET_TASK_SCHEDULE: {
      FakeTaskCopy* copy = copyOn(firstServer);
      structTaskScheduleInfo schedule{};
      if (copy == nullptr) return FakeReply::answer(kTaskMissing);
      if (!readAt(payload, headerAt + sizeof(header), schedule)) return FakeReply::answer(kShortRequest);
      // Changes this server's copy alone; the task's own schedule and the other copies keep their
      // values.
      copy->schedule = schedule;
      return FakeReply::answer(0, 1, std::vector<std::byte>(kTargetRecord));
    }
    case CMD_GET_TASK_NextPerformTime: {
      FakeTaskCopy* copy = copyOn(firstServer);
      if (copy == nullptr) return FakeReply::answer(kTaskMissing);
      std::vector<std::byte> out;
      // Using task here relies on copyOn having returned a copy, which it does only for an
      // existing task.
      append(out, task->header);
      append(out, copy->nextRun);
      return FakeReply::answer(0, 1, out);
    }
    case CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS: {
      FakeTaskCopy* copy = copyOn(firstServer);
      if (copy == nullptr) return FakeReply::answer(kTaskMissing);
      // The number returned is the list's size in bytes, not its number of folders: an empty list
      // gives 8. The next command sends that many bytes.
      return FakeReply::answer(0, static_cast<DWORD>(copy->folders.size()));
    }
    case CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST: {
      FakeTaskCopy* copy = copyOn(firstServer);
      if (copy == nullptr) return FakeReply::answer(kTaskMissing);
      return FakeReply::answer(0, 1, copy->folders);
    }
    default:
      break;
  }

  // Items are read from the task's own record, yet at least one target must be reachable and hold
  // a copy, or the request fails as unreachable. A kind that was not added gives kStoreFailure.
  if (const DWORD kind = getCodeKind(code); kind != 0) {
    if (task == nullptr) return FakeReply::answer(kTaskMissing);
    if (firstAnswering() == nullptr) return FakeReply::answer(kUnreachable);
    const auto item = task->items.find(kind);
    if (item == task->items.end()) return FakeReply::answer(kStoreFailure);
    return FakeReply::answer(0, 1, item->second);
  }
  // Stores the item for the first named server. Neither the task's kinds nor its own items change,
  // so the item-type and item reads above do not show it.
  if (const DWORD kind = addCodeKind(code); kind != 0) {
    FakeTaskCopy* copy = copyOn(firstServer);
    if (copy == nullptr) return FakeReply::answer(kTaskMissing);
    const std::size_t at = headerAt + sizeof(header);
    if (payload.size() < at + taskItemRecordSize(kind)) return FakeReply::answer(kShortRequest);
    // Takes all bytes to the end of the payload, so data following the fixed record is kept with
    // it.
    copy->items[kind].assign(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.end());
    return FakeReply::answer(0, 1, std::vector<std::byte>(kTargetRecord));
  }
  return FakeReply::answer(kStoreFailure);
}

}  // namespace vg::console::testing

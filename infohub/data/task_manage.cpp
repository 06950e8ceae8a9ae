// The information server's task store, the default tasks given to scan servers and the
// statistics report captions.
#include "infohub/data/task_manage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/task_store.h"
#include "infohub/data/default_task.h"
#include "infohub/data/server_names.h"
#include "infohub/home_key.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

// Keeps the tasks in the registry as a tree: one subkey of HomeKey\Task per task, holding its
// owner and option flag, and under it one subkey per server the task applies to. Nothing is
// cached, so each call opens the keys afresh under the object's own lock. That lock has to be
// recursive, because locked methods call each other. A task whose option flag is 0 also has a
// default copy behind the AG_ functions, and AddDefaultTaskToServer replays those copies to a scan
// server. Requests to servers and backups run after the method's own lock is released.
constexpr std::u16string_view kTaskKey = u"Task";
constexpr std::u16string_view kOwnerValue = u"TaskOwner";
constexpr std::u16string_view kOptionValue = u"TaskOptionFlag";
// Switches the option filter off in GetTaskList, so a stored flag of this same value cannot be
// asked for on its own.
constexpr DWORD kAnyOption = 0xFFFFFFFF;
// Compared as a whole value and not bit by bit: a type mask of 3 matches type 3 and not types 1
// and 2, while 15 lets every type through.
constexpr DWORD kAnyServerType = 15;
// Counts UTF-16 characters, so a name field takes 96 bytes. Code that fills such a field cuts the
// text to 47 characters to leave room for the terminator.
constexpr std::size_t kNameChars = 48;
// Scan-server task requests.
constexpr DWORD kRpcNewTask = 0x30101;
constexpr DWORD kRpcTaskCount = 0x30102;
// The buffer starts with a u32 count and has room for that many task headers after it; the reply
// comes back in the same buffer.
constexpr DWORD kRpcTaskList = 0x30103;
constexpr DWORD kRpcDeleteTask = 0x30104;
constexpr DWORD kRpcSetSchedule = 0x30106;
constexpr DWORD kRpcAddPatternUpdateItem = 0x3010A;
constexpr DWORD kRpcAddPurgeLogItem = 0x3010B;
constexpr DWORD kRpcAddExportLogItem = 0x3010C;
constexpr DWORD kRpcAddPrintLogItem = 0x3010D;
constexpr DWORD kRpcAddRunStatisticItem = 0x3010E;
constexpr DWORD kRpcAddTimedScanNowItem = 0x30122;
constexpr DWORD kRpcAddRealTimeItemEx = 0x30124;
// The most tasks asked of a scan server at once.
constexpr DWORD kMaxServerTasks = 10000;

void TraceInfo(const char* format, const auto&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, format, args...);
}
void TraceError(const char* format, const auto&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, format, args...);
}

// Gives a view and not a copy, so methods that go on to use the name as a key copy it into a
// string first.
std::u16string_view HeaderName(const structTaskHeader& task) {
  return common::TaskName(task);
}

// The key name carries both the server's name and its type, and ParseServerKeyName takes the two
// apart again in GetApplyServerList. Changing the form here would orphan the server subkeys
// already stored.
std::u16string ServerKey(const structServerName& server) {
  return platform::toUtf16(ServerKeyName(server));
}

// HomeKey\Task, opened without creating anything (a read takes no write transaction).
Expected<platform::RegistryKey> OpenTaskKey() {
  // A missing Task key is an ordinary failure here: the callers turn it into false or an error
  // code and do not create the key.
  return platform::RegistryKey::open(
      platform::RootKey::LocalMachine,
      std::u16string(common::kHomeKeyPath) + u"\\" + std::u16string(kTaskKey));
}

// The statistics report's captions: value name, byte offset, English text.
struct Caption {
  std::u16string_view value;
  // Counted in bytes into the report, while the text there is 48 UTF-16 characters. Neighbouring
  // captions are therefore 96 apart, as in 0, 96, 192.
  std::size_t offset;
  std::u16string_view english;
};
// The offsets are part of the report's binary layout and must not move. Bytes 576 to 863 belong to
// no caption, and the last caption ends at 1440 + 96 = 1536, where GetReportString puts its two
// numbers.
constexpr Caption kCaptions[] = {
    {u"PageTitleString", 0, u"Statistics Results"},
    {u"AttributeNameString", 96, u"Attribute Name"},
    {u"ReportValueString", 192, u"Value"},
    {u"ServerString", 288, u"Server(s)"},
    {u"PeriodString", 384, u"Statistics period"},
    {u"AllDatesString", 480, u"Past one month"},
    {u"NumberOfInfectedUsersString", 864, u"Number of infected users"},
    {u"NumberOfInfectedFilesString", 960, u"Number of infected files"},
    {u"NumberOfVirusesString", 1056, u"Number of viruses"},
    {u"Top10VirusName", 1152, u"Top 10 Virus"},
    {u"Top10InfectedUserName", 1248, u""},
    {u"NumberOfNonCleanableViruses", 1344, u"Number of non-cleanable viruses"},
    {u"NumberOfNonCleanableInfectedFiles", 1440, u"Number of non-cleanable infected files"},
};
constexpr std::u16string_view kFullPathValue = u"FullPathName";
constexpr std::u16string_view kDefaultStatisticFile = u"Statistc.CSV";

// The offset is in bytes but the length in characters. The offset must be even for the cast to
// give aligned characters.
std::span<char16_t> TextField(structOutputTaskRunStatisticInfo& report, std::size_t offset,
                              std::size_t chars) {
  return {reinterpret_cast<char16_t*>(report.Bytes + offset), chars};
}
std::u16string_view TextOf(const structOutputTaskRunStatisticInfo& report, std::size_t offset,
                           std::size_t chars) {
  return platform::fieldText(
      std::span<const char16_t>(reinterpret_cast<const char16_t*>(report.Bytes + offset), chars));
}
// Copies in the machine's byte order and needs no alignment, so it can write at any offset of a
// byte buffer that has four bytes left there.
void PutWord(BYTE* at, DWORD value) { std::memcpy(at, &value, 4); }

// The common library's defaults of the 64-byte enhanced part of a scan-now record (zeros when the
// library cannot be loaded).
void SetScanNowDefaultEnhanceSetting(BYTE* part) {
  using Function = DWORD (*)(DWORD*);
  auto module = platform::loadModule("GdCommon");
  // The part is left untouched on this path, so the zeros promised above come from the caller's
  // zero-filled record.
  if (!module) {
    TraceError("SetScanNowDefaultEnhanceSetting GdCommon not loaded [%ld]", module.code());
    return;
  }
  if (auto symbol = platform::moduleSymbol(*module, "DUDU_SetScanNowDefaultEnhanceSetting")) {
    // 16 words of 4 bytes make the 64 bytes of the part. They start as zeros so that words the
    // function does not set are still defined.
    DWORD words[16] = {};
    (void)reinterpret_cast<Function>(*symbol)(words);
    std::memcpy(part, words, sizeof(words));
  }
  (void)platform::freeModule(*module);
}

// The flag of 0 matters: it is what makes NewTask and the AddDefaultTask methods work on the
// default copy as well.
structTaskHeader DefaultHeader(std::u16string_view name) {
  structTaskHeader header{};
  platform::copyToField(std::span<char16_t>(header.Name), name);
  platform::copyToField(std::span<char16_t>(header.Owner), std::u16string_view(u"Admin"));
  header.OptionFlag = 0;
  return header;
}

// One request to the server: the header, then the part at 196.
DWORD Send(CConnectClient& connection, DWORD code, const structTaskHeader& task,
           std::span<const BYTE> part, std::span<const BYTE> more = {}) {
  // Everything goes into one buffer because the server takes a single block: a purge log item, for
  // example, makes 196 + 8 = 204 bytes. Whatever IO writes back is dropped with the buffer, so
  // requests whose reply matters call IO directly.
  std::vector<BYTE> request(sizeof(task) + part.size() + more.size());
  std::memcpy(request.data(), &task, sizeof(task));
  std::copy(part.begin(), part.end(), request.begin() + sizeof(task));
  std::copy(more.begin(), more.end(), request.begin() + sizeof(task) + part.size());
  return connection.IO(code, request.data(), static_cast<DWORD>(request.size()));
}

// Sends one item of a default task; false when it could not be read.
bool SendItem(CConnectClient& connection, const structTaskHeader& task, DWORD mask,
              DWORD* result) {
  // The mask is one item kind and not a set of bits. The result is written only after a request
  // was sent; when an item cannot be read it keeps the caller's value.
  switch (mask) {
    case common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG: {
      std::vector<BYTE> item(common::kRealTimeItemExSize);
      // The span has a fixed length, and building it from a vector of another size is undefined
      // behaviour. The literal and the size constant must change together; the same holds for the
      // other cases.
      if (!AG_GetTaskSetRealTimeScanCfgItemEx(task, std::span<BYTE, 1708>(item))) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskSetRealTimeScanCfgItemEx() error");
        return false;
      }
      *result = Send(connection, kRpcAddRealTimeItemEx, task, item);
      if (*result != 0) TraceError("Add default task item [realtime] error: %d", *result);
      return true;
    }
    case common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW: {
      std::vector<BYTE> item(common::kTimedScanNowItemSize);
      // The list has no fixed size, so the getter fills a vector, which travels behind the fixed
      // record in the same request.
      std::vector<BYTE> list;
      if (!AG_GetTaskTimedScanNowItem(task, std::span<BYTE, 1692>(item), &list)) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskTimedScanNowItem() error");
        return false;
      }
      // The two leading words are read for the trace only; the check keeps the copy inside the
      // list.
      if (list.size() > 8) {
        DWORD words[2] = {};
        std::memcpy(words, list.data(), 8);
        TraceInfo("add task item [scan now]: total:[%X],size[%d][%d]",
                  static_cast<DWORD>(sizeof(task) + item.size() + list.size()), words[0], words[1]);
      }
      *result = Send(connection, kRpcAddTimedScanNowItem, task, item, list);
      if (*result != 0) TraceError("Add default task item [scan now] error: %d", *result);
      return true;
    }
    case common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE: {
      std::vector<BYTE> item(common::kPatternUpdateItemSize);
      if (!AG_GetTaskVirusPatternUpdateItem(task, std::span<BYTE, 884>(item))) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskVirusPatternUpdateItem() error");
        return false;
      }
      *result = Send(connection, kRpcAddPatternUpdateItem, task, item);
      if (*result != 0) TraceError("Add default task item [pattern update] error %d", *result);
      return true;
    }
    case common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG: {
      std::vector<BYTE> item(common::kLogRangeItemSize);
      if (!AG_GetTaskPurgeLogItem(task, std::span<BYTE, 8>(item))) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskPurgeLogItem() error");
        return false;
      }
      *result = Send(connection, kRpcAddPurgeLogItem, task, item);
      if (*result != 0) TraceError("Add default task item [purge log] error %d", *result);
      return true;
    }
    case common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG: {
      // One block holds two parts: the 8-byte log range and then 520 bytes of file name, 528 in
      // all. The getter fills each through its own span.
      std::vector<BYTE> item(common::kLogRangeItemSize + 520);
      if (!AG_GetTaskExportLogItem(task, std::span<BYTE, 8>(item.data(), 8),
                                   std::span<BYTE, 520>(item.data() + 8, 520))) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskExportLogItem() error");
        return false;
      }
      *result = Send(connection, kRpcAddExportLogItem, task, item);
      if (*result != 0) TraceError("Add default task item [export log] error %d", *result);
      return true;
    }
    case common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG: {
      // Same layout as the export item, with 1812 bytes of print settings behind the 8-byte range.
      std::vector<BYTE> item(common::kLogRangeItemSize + common::kPrintSettingsSize);
      if (!AG_GetTaskPrintLogItem(task, std::span<BYTE, 8>(item.data(), 8),
                                  std::span<BYTE, 1812>(item.data() + 8, 1812))) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskPrintLogItem() error");
        return false;
      }
      *result = Send(connection, kRpcAddPrintLogItem, task, item);
      if (*result != 0) TraceError("Add default task item [print log] error %d", *result);
      return true;
    }
    case common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC: {
      std::vector<BYTE> item(common::kRunStatisticItemSize);
      if (!AG_GetTaskRunStatisticItem(task, std::span<BYTE, 3456>(item))) {
        TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskRunStatisticItem() error");
        return false;
      }
      *result = Send(connection, kRpcAddRunStatisticItem, task, item);
      if (*result != 0) TraceError("Add default task item [statistic] error %d", *result);
      return true;
    }
    // The result stays at the success value the caller set, so a skipped kind counts as sent
    // without error.
    default:
      return true;  // another kind: skipped
  }
}

// Holds a temporary key text for the connection's requests.
class GuidScope {
 public:
  // With a null text the connection's own key stays in use. The scope must be declared after the
  // connection, so that it is destroyed first and the reset in the destructor still has a live
  // object.
  GuidScope(CConnectClient& connection, const char* guid) : m_connection(connection) {
    if (guid != nullptr) {
      platform::copyToField(std::span<char>(m_text), std::string_view(guid));
      m_connection.SetServerGuid(reinterpret_cast<BYTE*>(m_text));
    }
  }
  ~GuidScope() { m_connection.ResetServerGuid(); }
  // A copy would hand the connection's reset to two objects, the first of which would drop the key
  // while the other is still in scope.
  GuidScope(const GuidScope&) = delete;
  GuidScope& operator=(const GuidScope&) = delete;

 private:
  CConnectClient& m_connection;
  // Held as a member so that the text passed to SetServerGuid lives as long as the requests made
  // within the scope.
  char m_text[128] = {};
};

}  // namespace

// The backup's result is dropped on purpose: the store has already changed by then, and a failed
// backup does not turn that change into an error.
void TaskManage::AutoBackup() {
  (void)m_dataMan.DoBackupAgent(nullptr, 1, true);
}

// Removing takes the whole tree, with all tasks and their server subkeys. Creating is repeatable,
// since createSubkey also succeeds on an existing key and leaves its contents alone.
BOOL TaskManage::InitTaskKey(bool remove) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return 0;
  if (remove) return home->deleteTree(kTaskKey) ? 1 : 0;
  return home->createSubkey(kTaskKey) ? 1 : 0;
}

bool TaskManage::TaskExists(const WCHAR* taskName) {
  std::lock_guard lock(*this);
  // The null test has to come first, because the name check reads the text. The check comes before
  // the name is used as a key path, where a backslash would separate levels.
  if (taskName == nullptr || !IsSafeTaskName(taskName)) return false;
  auto tasks = OpenTaskKey();
  return tasks && tasks->openSubkey(std::u16string_view(taskName)).ok();
}

// False can mean that the task is missing, that the name is refused or that the server is not
// listed. The server's type counts too, since it is part of the key name.
bool TaskManage::ApplyServerExists(const WCHAR* taskName, const structServerName& server) {
  std::lock_guard lock(*this);
  if (taskName == nullptr || !IsSafeTaskName(taskName)) return false;
  auto tasks = OpenTaskKey();
  if (!tasks) return false;
  auto task = tasks->openSubkey(std::u16string_view(taskName));
  return task && task->openSubkey(ServerKey(server)).ok();
}

// Takes the capacity in count and returns the number found there. With null tasks it only counts
// and ignores the capacity, which is how DelServerFromAllTask sizes its array.
DWORD TaskManage::GetTaskList(structTaskHeader* tasks, DWORD* count, DWORD optionFilter) {
  std::lock_guard lock(*this);
  const DWORD capacity = *count;
  *count = 0;
  auto root = OpenTaskKey();
  if (!root) return err::kStoreKeyNotOpened;
  for (DWORD index = 0;; ++index) {
    auto name = root->subkeyName(index);
    if (!name) break;
    auto task = root->openSubkey(*name);
    // A task that cannot be opened is passed over and not counted, so the result can be smaller
    // than the number of subkeys.
    if (!task) continue;
    // A missing flag reads as 0, which puts the task among those with a default copy.
    const DWORD option = task->dwordValue(kOptionValue).valueOr(0);
    if (optionFilter != kAnyOption && option != optionFilter) continue;
    if (tasks != nullptr) {
      // Stops at the first task that does not fit: with 5 tasks and room for 3, three headers are
      // filled, count is 3 and the result is kMoreData. The caller does not learn the full number
      // this way.
      if (*count >= capacity) return err::kMoreData;
      structTaskHeader& header = tasks[*count];
      header = {};
      platform::copyToField(std::span<char16_t>(header.Name),
                            std::u16string_view(*name).substr(0, kNameChars - 1));
      const std::u16string owner = task->stringValue(kOwnerValue).valueOr(std::u16string());
      platform::copyToField(std::span<char16_t>(header.Owner),
                            std::u16string_view(owner).substr(0, kNameChars - 1));
      header.OptionFlag = option;
    }
    ++*count;
  }
  return err::kSuccess;
}

// Unlike GetTaskList it goes on counting past the capacity. With 5 matching servers and room for
// 2, two records are filled, count is 5 and the result is kMoreData, so after that result count is
// the size to ask for and not the number of valid records.
DWORD TaskManage::GetApplyServerList(const WCHAR* taskName, structServerName* servers,
                                     DWORD* count, DWORD typeMask) {
  std::lock_guard lock(*this);
  const DWORD capacity = *count;
  *count = 0;
  if (taskName == nullptr || !IsSafeTaskName(taskName)) return err::kStoreKeyNotOpened;
  auto root = OpenTaskKey();
  if (!root) return err::kStoreKeyNotOpened;
  auto task = root->openSubkey(std::u16string_view(taskName));
  if (!task) return err::kStoreKeyNotOpened;
  bool tooSmall = false;
  for (DWORD index = 0;; ++index) {
    auto keyName = task->subkeyName(index);
    if (!keyName) break;
    std::string name;
    BYTE type = 0;
    // Subkeys whose names do not parse as a server are ignored and not counted.
    if (!ParseServerKeyName(platform::toUtf8(*keyName), &name, &type)) continue;
    if (typeMask != kAnyServerType && type != typeMask) continue;
    if (servers != nullptr && *count < capacity) {
      structServerName& record = servers[*count];
      record = {};
      platform::copyToField(std::span<char>(record.szServerName), std::string_view(name));
      record.ServerType = type;
    } else {
      tooSmall = true;
    }
    ++*count;
  }
  // A null servers pointer also sets tooSmall in the loop, but then the call is a plain count and
  // succeeds.
  return tooSmall && servers != nullptr ? DWORD{err::kMoreData} : DWORD{err::kSuccess};
}

DWORD TaskManage::NewTask(const structTaskHeader& task) {
  const std::u16string name(HeaderName(task));
  if (!IsSafeTaskName(name)) return err::kProductBadRequestFormat;
  {
    // The lock ends with this block so that the backup below runs outside it.
    std::lock_guard lock(*this);
    auto home = OpenHomeKey();
    if (!home) return err::kStoreProfileKeyFailed;
    auto created = home->createSubkey(std::u16string(kTaskKey) + u"\\" + name);
    if (!created) return err::kStoreProfileKeyFailed;
    // createSubkey opens a key that is already there, so its created flag, taken from the same
    // call, tells a new task from a duplicate before any value is overwritten.
    if (!created->created) return err::kStoreTaskExists;
    // The owner field may be full, with no terminator, so up to 48 characters are accepted.
    const std::u16string owner(
        platform::fieldText(std::span<const char16_t>(task.Owner)).substr(0, kNameChars));
    if (!created->key.setString(kOwnerValue, owner) ||
        !created->key.setDword(kOptionValue, task.OptionFlag)) {
      return err::kStoreProfileValueFailed;
    }
    // Only a flag of 0 gets a default copy, and failing to make one does not fail the new task.
    if (task.OptionFlag == 0) (void)AG_NewTask(task);
  }
  AutoBackup();
  return err::kSuccess;
}

// Takes the lock itself despite the name; what it leaves to the caller is the backup, which should
// not run under the lock.
DWORD TaskManage::DeleteTaskLocked(const structTaskHeader& task, bool alsoDefaultCopy) {
  std::lock_guard lock(*this);
  const std::u16string name(HeaderName(task));
  if (!IsSafeTaskName(name)) return err::kStoreKeyNotOpened;
  // The default copy goes before the store is looked at, so it is deleted even when the store
  // turns out not to have the task.
  if (alsoDefaultCopy && task.OptionFlag == 0) (void)AG_DeleteTask(task);
  auto root = OpenTaskKey();
  // The key is opened first only to tell a missing task from a deletion that failed.
  if (!root || !root->openSubkey(name)) return err::kStoreKeyNotOpened;
  return root->deleteTree(name) ? DWORD{err::kSuccess} : DWORD{err::kStoreProfileDeleteFailed};
}

DWORD TaskManage::DeleteTask(const structTaskHeader& task, bool alsoDefaultCopy) {
  const DWORD result = DeleteTaskLocked(task, alsoDefaultCopy);
  if (result == err::kSuccess) AutoBackup();
  return result;
}

DWORD TaskManage::AddApplyServer(const WCHAR* taskName, const structServerName& server) {
  std::lock_guard lock(*this);
  if (taskName == nullptr || !IsSafeTaskName(taskName) ||
      !IsSafeStoreName(FieldName(server.szServerName))) {
    return err::kProductBadRequestFormat;
  }
  auto root = OpenTaskKey();
  if (!root) return err::kStoreProfileKeyFailed;
  // Opened and not created, so that adding a server cannot bring a deleted task back as a key
  // without values. Adding a server twice has no further effect, since the existing subkey is
  // accepted.
  auto task = root->openSubkey(std::u16string_view(taskName));
  if (!task) return err::kStoreProfileKeyFailed;
  return task->createSubkey(ServerKey(server)) ? DWORD{err::kSuccess}
                                               : DWORD{err::kStoreProfileKeyFailed};
}

// Sets taskDeleted only when no server is left, so the caller must start it at false. It makes no
// backup itself and leaves that to the caller, who can then make one for many removals.
DWORD TaskManage::RemoveApplyServerLocked(const WCHAR* taskName, const structServerName& server,
                                          bool* taskDeleted) {
  std::lock_guard lock(*this);
  if (taskName == nullptr || !IsSafeTaskName(taskName)) return err::kStoreProfileDeleteFailed;
  auto root = OpenTaskKey();
  if (!root) return err::kStoreProfileDeleteFailed;
  auto task = root->openSubkey(std::u16string_view(taskName));
  if (!task) return err::kStoreProfileDeleteFailed;
  const std::u16string key = ServerKey(server);
  // A server that is not listed is no error; only a subkey that exists and cannot be deleted is.
  if (task->openSubkey(key) && !task->deleteTree(key)) return err::kStoreProfileDeleteFailed;
  // No subkey at index 0 means that no server is left. This is tested even if nothing was removed
  // just now, so a task that had no servers to begin with is deleted too.
  if (!task->subkeyName(0)) {
    // The last apply server is gone: the task goes too (its default copy stays).
    structTaskHeader header{};
    platform::copyToField(std::span<char16_t>(header.Name), std::u16string_view(taskName));
    *taskDeleted = DeleteTaskLocked(header, false) == err::kSuccess;
  }
  return err::kSuccess;
}

DWORD TaskManage::RemoveApplyServer(const WCHAR* taskName, const structServerName& server) {
  bool taskDeleted = false;
  const DWORD result = RemoveApplyServerLocked(taskName, server, &taskDeleted);
  if (taskDeleted) AutoBackup();
  return result;
}

// The list starts with a u32, the capacity going in and the number of names coming out, followed
// by names of 96 bytes. The caller must provide 4 + capacity * 96 bytes, for example 196 for two
// names. A capacity of 0 asks for the count alone.
DWORD TaskManage::FindTasksOfServer(const structServerName& server, BYTE* list) {
  std::lock_guard lock(*this);
  DWORD capacity = 0;
  std::memcpy(&capacity, list, 4);
  DWORD count = 0;
  DWORD result = err::kSuccess;
  auto root = OpenTaskKey();
  if (!root) {
    std::memcpy(list, &count, 4);
    return err::kStoreKeyNotOpened;
  }
  const std::u16string key = ServerKey(server);
  for (DWORD index = 0;; ++index) {
    auto name = root->subkeyName(index);
    if (!name) break;
    auto task = root->openSubkey(*name);
    if (!task || !task->openSubkey(key)) continue;
    if (capacity != 0) {
      // The names already written stay valid: count equals the capacity here, and the search ends
      // without learning how many more there are.
      if (count >= capacity) {
        result = err::kMoreData;
        break;
      }
      // With two names already stored, the third starts at 4 + 2 * 96 = 196.
      auto* field = reinterpret_cast<char16_t*>(list + 4 + std::size_t{count} * kNameChars * 2);
      platform::copyToField(std::span<char16_t>(field, kNameChars),
                            std::u16string_view(*name).substr(0, kNameChars - 1));
    }
    ++count;
  }
  std::memcpy(list, &count, 4);
  return result;
}

DWORD TaskManage::DelServerFromAllTask(const structServerName& server, bool deleteOnServer,
                                       const char* serverGuid) {
  bool taskDeleted = false;
  {
    // Held over both listings and the removals, so that the count still fits when the array is
    // filled. The tasks are listed up front because deleting keys while walking them by index
    // would shift the rest and skip some.
    std::lock_guard lock(*this);
    DWORD count = 0;
    (void)GetTaskList(nullptr, &count, kAnyOption);
    std::vector<structTaskHeader> tasks(count);
    if (count != 0 && GetTaskList(tasks.data(), &count, kAnyOption) == err::kSuccess) {
      for (DWORD i = 0; i < count; ++i) {
        bool deleted = false;
        (void)RemoveApplyServerLocked(tasks[i].Name, server, &deleted);
        taskDeleted = taskDeleted || deleted;
      }
    }
  }
  // One backup covers all the removals, and it is made only when a task itself was deleted.
  if (taskDeleted) AutoBackup();
  // From here on only the scan server's own tasks are concerned. The store has already been
  // changed and stays so whatever the connection brings.
  if (!deleteOnServer) return err::kSuccess;

  const std::string name(FieldName(server.szServerName));
  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), server.ServerType, false);
  if (result != err::kSuccess) {
    TraceError("CTaskManage::DelServerFromAllTask RPCFN_ENG_GetTaskListNumbers Failed %ld [%ld]",
               0u, result);
    return result;
  }
  GuidScope guid(connection, serverGuid);
  DWORD count = 0;
  result = connection.IO(kRpcTaskCount, reinterpret_cast<BYTE*>(&count), 4);
  // A count of 0 is traced like a failure but returns success, as there is nothing to delete.
  if (result != err::kSuccess || count == 0) {
    TraceError("CTaskManage::DelServerFromAllTask RPCFN_ENG_GetTaskListNumbers Failed %ld [%ld]",
               count, result);
  } else {
    // The number comes from the other side, so it is capped before it sizes memory: at most 4 +
    // 10000 * 196 = 1960004 bytes.
    count = std::min(count, kMaxServerTasks);
    std::vector<BYTE> list;
    try {
      list.resize(4 + std::size_t{count} * sizeof(structTaskHeader));
    } catch (const std::bad_alloc&) {
      TraceError("CTaskManage::DelServerFromAllTask ERR_AGENT_OUT_OF_MEMORY Failed");
      return err::kProductOutOfMemory;
    }
    // The request tells the server how many headers the buffer has room for.
    std::memcpy(list.data(), &count, 4);
    result = connection.IO(kRpcTaskList, list.data(), static_cast<DWORD>(list.size()));
    if (result == err::kSuccess) {
      for (DWORD i = 0; i < count; ++i) {
        structTaskHeader header{};
        // Copied out of the byte buffer because the headers there start at offset 4 and follow no
        // alignment promise.
        std::memcpy(&header, list.data() + 4 + std::size_t{i} * sizeof(header), sizeof(header));
        // A failed deletion does not stop the loop. The returned result is that of the last
        // header; earlier failures show up only in the trace.
        result = connection.IO(kRpcDeleteTask, reinterpret_cast<BYTE*>(&header), sizeof(header));
        TraceInfo("[%s]CTaskManage::DelServerFromAllTask %s [%ld]", name, HeaderName(header),
                  result);
      }
    }
  }
  TraceInfo("CTaskManage::DelServerFromAllTask %s [%ld]", name, result);
  return result;
}

DWORD TaskManage::AddDefaultTaskToServer(const structServerName& server, const char* serverGuid) {
  const std::string name(FieldName(server.szServerName));
  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), server.ServerType, false);
  if (result != err::kSuccess) {
    TraceError("CTaskManage::AddDefaultTaskToServer() Cannot InitConnection for [%s]", name);
    return result;
  }
  DWORD count = 0;
  // Having no default tasks counts as success, since the server then simply gets none.
  if (!AG_GetTaskListNumbers(&count) || count == 0) {
    TraceError("CTaskManage::AddDefaultTaskToServer() AG_GetTaskListNumbers() error [%d]",
               lastError());
    return err::kSuccess;
  }
  std::vector<structTaskHeader> tasks(count);
  if (!AG_GetTaskList(tasks)) return err::kSuccess;

  GuidScope guid(connection, serverGuid);
  for (const structTaskHeader& task : tasks) {
    // The header alone creates the task; the schedule and the items that follow name it again
    // through the same header.
    result = Send(connection, kRpcNewTask, task, {});
    if (result != err::kSuccess) {
      TraceError("CTaskManage::AddDefaultTaskToServer() RPCFN_ENG_NewTask error [%d]", result);
      // Skips the rest for this task, including the store entry below, so the server is not listed
      // for a task it refused.
      continue;
    }
    // Zeroed first, because the schedule is sent even when it cannot be read.
    structTaskScheduleInfo schedule{};
    (void)AG_GetTaskSchedule(task, &schedule);
    result = Send(connection, kRpcSetSchedule, task,
                  std::span<const BYTE>(reinterpret_cast<const BYTE*>(&schedule), sizeof(schedule)));
    if (result != err::kSuccess) {
      TraceError("CTaskManage::AddDefaultTaskToServer() RPCFN_ENG_SetTaskSchedule error [%d]",
                 result);
      continue;
    }
    DWORD mask = 0;
    // Positions start at 1, and the walk ends when the default store has no item at the next one.
    for (DWORD position = 1; AG_GetTaskItemType(task, position, &mask); ++position) {
      // A mask outside the known range ends the walk for this task; it is not skipped like an
      // unhandled kind inside the range.
      if (mask == 0 || mask > common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC) {
        TraceInfo("CTaskManage::AddDefaultTaskToServer() Index[%d], dwMask[%d]", position, mask);
        break;
      }
      DWORD itemResult = err::kSuccess;
      // An item that cannot be read leaves the previous result standing; one that was sent
      // replaces it, so the function returns the outcome of the last request.
      if (SendItem(connection, task, mask, &itemResult)) result = itemResult;
    }
    // Asked first because the second server to receive the defaults finds the task already in the
    // store, and NewTask would report that as an error.
    if (!TaskExists(task.Name) && NewTask(task) != err::kSuccess) {
      TraceError("CTaskManage::AddDefaultTaskToServer() New task error");
    }
    (void)AddApplyServer(task.Name, server);
  }
  return result;
}

DWORD TaskManage::SetReportString(const structOutputTaskRunStatisticInfo& report) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return err::kCantWrite;
  auto agent = home->createSubkey(std::u16string_view(u"Agent"));
  if (!agent) return err::kCantWrite;
  for (const Caption& caption : kCaptions) {
    // Stops at the first value that cannot be written; the captions before it are already stored
    // by then.
    if (!agent->key.setString(caption.value, TextOf(report, caption.offset, kNameChars))) {
      return err::kCantWrite;
    }
  }
  const std::u16string_view file =
      TextOf(report, kStatisticFileNameOffset, kStatisticFileNameChars).substr(0, kNameChars);
  // Written last: on a first save that breaks off early this value is missing, and GetReportString
  // then takes the whole set as incomplete.
  return agent->key.setString(kFullPathValue, file) ? DWORD{err::kSuccess} : DWORD{err::kCantWrite};
}

DWORD TaskManage::GetReportString(structOutputTaskRunStatisticInfo* report) {
  std::lock_guard lock(*this);
  *report = {};
  bool complete = false;
  if (auto home = OpenHomeKey()) {
    if (auto agent = home->openSubkey(std::u16string_view(u"Agent"))) {
      // The file name is tested for presence only; the name put into the report is the fixed one
      // set below.
      complete = agent->stringValue(kFullPathValue).ok();
      for (const Caption& caption : kCaptions) {
        auto text = agent->stringValue(caption.value);
        if (!text) {
          complete = false;
          break;
        }
        platform::copyToField(TextField(*report, caption.offset, kNameChars),
                              std::u16string_view(*text).substr(0, kNameChars - 1));
      }
    }
  }
  // All or nothing: a single missing caption discards those already copied, so stored and English
  // captions are not mixed in one report.
  if (!complete) {
    *report = {};
    for (const Caption& caption : kCaptions) {
      platform::copyToField(TextField(*report, caption.offset, kNameChars), caption.english);
    }
  }
  // Set after the reset above, which would otherwise wipe it; the same goes for the two numbers
  // that follow.
  platform::copyToField(TextField(*report, kStatisticFileNameOffset, kStatisticFileNameChars),
                        kDefaultStatisticFile);
  // The first byte after the last caption, 1440 + 96.
  PutWord(report->Bytes + 1536, 30);
  PutWord(report->Bytes + 1540, 1);
  return err::kSuccess;
}

DWORD TaskManage::InitialSetupDefaultTask() {
  return SetUpDefaultTasks(*this);
}

// Builds each task in the default store first, with header, schedule and item, and then enters it
// in the task store. A failing step skips the remaining ones of that task, but the next task is
// still tried. The caller gets success in every case and failures go to the trace.
DWORD SetUpDefaultTasks(CTaskManage& tasks) {
  struct DefaultTask {
    std::u16string_view name;
    structTaskScheduleInfo schedule;
    const char* failure;
  };
  const DefaultTask defaults[] = {
      {u"DEPLOY", {1, 1, 0, 1, 1, 0, 0, 0}, "InitialSetupDefaultTask() add DEPLOY task failed"},
      {u"SCAN", {1, 2, 5, 1, 2, 0, 0, 0}, "InitialSetupDefaultTask() add SCAN task failed"},
      {u"STATISTIC", {1, 3, 0, 1, 8, 0, 0, 0},
       "InitialSetupDefaultTask() add STATISTIC task failed"},
  };
  // The index chooses the item: 0 the pattern update, 1 the timed scan, and anything later the
  // statistic. Reordering the table would give the tasks each other's items.
  for (std::size_t i = 0; i < std::size(defaults); ++i) {
    const structTaskHeader header = DefaultHeader(defaults[i].name);
    bool built = AG_NewTask(header) && AG_SetTaskSchedule(header, defaults[i].schedule);
    if (built && i == 0) {
      std::vector<BYTE> item(common::kPatternUpdateItemSize, 0);
      PutWord(item.data(), 0x7B);
      built = AG_AddTaskVirusPatternUpdateItem(header, item);
    } else if (built && i == 1) {
      std::vector<BYTE> item(common::kTimedScanNowItemSize, 0);
      // Pairs of byte offset and value; the bytes not listed stay zero, apart from the part filled
      // in below.
      const std::pair<std::size_t, DWORD> words[] = {
          {0, 2},    {4, 1},    {8, 2},    {12, 2},   {16, 0},   {20, 5},    {24, 5},
          {1596, 1}, {1600, 0}, {1604, 1}, {1608, 5}, {1612, 1}, {1616, 3}, {1688, 0}};
      for (const auto& [offset, value] : words) PutWord(item.data() + offset, value);
      // Fills bytes 1624 to 1687, which end just before the last listed word at 1688. That word
      // closes the 1692-byte record.
      SetScanNowDefaultEnhanceSetting(item.data() + 1624);
      built = AG_AddTaskTimedScanNowItem(header, item, {});
    } else if (built) {
      // The report is taken from the stored captions, so texts saved with SetReportString before
      // this setup end up in the statistic task.
      structOutputTaskRunStatisticInfo report{};
      (void)tasks.GetReportString(&report);
      built = AG_AddTaskRunStatisticItem(header, report.Bytes);
    }
    // A task the store already has comes back as kStoreTaskExists and is therefore traced as
    // failed.
    if (built) built = tasks.NewTask(header) == err::kSuccess;
    if (!built) TraceError(defaults[i].failure);
  }
  return err::kSuccess;
}

// This and the methods below touch only the default copy. A task with a nonzero flag has none, so
// the call succeeds without doing anything, and false means that the default store refused the
// change.
bool TaskManage::SetDefaultTaskSchedule(const structTaskHeader& task,
                                        const structTaskScheduleInfo& schedule) {
  return task.OptionFlag != 0 || AG_SetTaskSchedule(task, schedule);
}

bool TaskManage::AddDefaultTaskSetRealTimeScanCfgItem(const structTaskHeader& task,
                                                      std::span<const BYTE> item) {
  return task.OptionFlag != 0 || AG_AddTaskSetRealTimeScanCfgItem(task, item);
}

bool TaskManage::AddDefaultTaskSetRealTimeScanCfgItemEx(const structTaskHeader& task,
                                                        std::span<const BYTE> item) {
  return task.OptionFlag != 0 || AG_AddTaskSetRealTimeScanCfgItemEx(task, item);
}

bool TaskManage::AddDefaultTaskScanNowItemEx(const structTaskHeader& task,
                                             std::span<const BYTE> item,
                                             std::span<const BYTE> folderList) {
  return task.OptionFlag != 0 || AG_AddTaskScanNowItemEx(task, item, folderList);
}

// The folder list is handed over apart from the fixed record, and AG_GetTaskTimedScanNowItem gives
// the two back separately when SendItem needs them.
bool TaskManage::AddDefaultTaskTimedScanNowItem(const structTaskHeader& task,
                                                std::span<const BYTE> item,
                                                std::span<const BYTE> folderList) {
  return task.OptionFlag != 0 || AG_AddTaskTimedScanNowItem(task, item, folderList);
}

bool TaskManage::AddDefaultTaskVirusPatternUpdateItem(const structTaskHeader& task,
                                                      std::span<const BYTE> item) {
  return task.OptionFlag != 0 || AG_AddTaskVirusPatternUpdateItem(task, item);
}

bool TaskManage::AddDefaultTaskPurgeLogItem(const structTaskHeader& task,
                                            std::span<const BYTE> item) {
  return task.OptionFlag != 0 || AG_AddTaskPurgeLogItem(task, item);
}

// The range and the file name stay two parts here; SendItem joins them into one block for the
// server.
bool TaskManage::AddDefaultTaskExportLogItem(const structTaskHeader& task,
                                             std::span<const BYTE> item,
                                             std::span<const BYTE> fileName) {
  return task.OptionFlag != 0 || AG_AddTaskExportLogItem(task, item, fileName);
}

bool TaskManage::AddDefaultTaskPrintLogItem(const structTaskHeader& task,
                                            std::span<const BYTE> item,
                                            std::span<const BYTE> printSettings) {
  return task.OptionFlag != 0 || AG_AddTaskPrintLogItem(task, item, printSettings);
}

bool TaskManage::AddDefaultTaskRunStatisticItem(const structTaskHeader& task,
                                                std::span<const BYTE> item) {
  return task.OptionFlag != 0 || AG_AddTaskRunStatisticItem(task, item);
}

}  // namespace vg::infohub

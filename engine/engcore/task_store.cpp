// The task store: tasks, their items and their stored times.
#include "engine/engcore/detail/task_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/settings_store.h"
#include "platform/core/error.h"

namespace vg::engine {
namespace {

using platform::RegistryKey;
using platform::RegValue;
using platform::RegValueChange;

// "Total" is read, changed and written back: one change at a time in this process.
std::mutex g_totalMutex;
// Error code for the next write of a second data block in addTaskItem; 0 means none is set.
std::atomic<DWORD> g_itemWriteFault{0};

// Lets the bool functions record the error and leave in one statement.
bool failWith(DWORD code) {
  setLastError(code);
  return false;
}


// A view, not a copy: the record must outlive the span. It covers the whole structure, including
// characters after a terminator.
std::span<const BYTE> bytesOf(const auto& record) {
  return {reinterpret_cast<const BYTE*>(&record), sizeof(record)};
}

std::vector<BYTE> dwordBytes(DWORD value) {
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

Status writeDword(const RegistryKey& key, std::u16string_view name, DWORD value) {
  return key.setDword(name, value);
}

// A value read whole; the registry's code on failure.
Expected<std::vector<BYTE>> readBytes(const RegistryKey& key, std::u16string_view name) {
  auto value = key.value(name);
  if (!value) return fail(value.code());
  return std::move(value->data);
}

Expected<DWORD> readDword(const RegistryKey& key, std::u16string_view name) {
  return key.dwordValue(name);
}

// A field with no terminator gives all 48 characters, because find then returns the end. The view
// points into the field, so the header must outlive it.
std::u16string_view textOf(const WCHAR (&field)[48]) {
  return {field, static_cast<std::size_t>(std::find(std::begin(field), std::end(field), 0) -
                                          std::begin(field))};
}

// Owners compare unit for unit, case included.
bool sameOwner(const structTaskHeader& stored, const structTaskHeader& caller) {
  return textOf(stored.Owner) == textOf(caller.Owner);
}

// Writes TotalNumber and Order in one step.
Status writeItemOrder(const RegistryKey& task, const std::vector<DWORD>& order) {
  // Four bytes for each type, in list order: two items give a count of 2 and 8 bytes.
  // readItemOrder refuses a pair whose sizes disagree, which is why both values go into one
  // setValues call.
  std::vector<BYTE> orderBytes(order.size() * 4);
  if (!order.empty()) std::memcpy(orderBytes.data(), order.data(), orderBytes.size());
  const RegValueChange changes[] = {
      {std::u16string(common::kTaskItemCountValue), false, platform::kRegDword,
       dwordBytes(static_cast<DWORD>(order.size()))},
      {std::u16string(common::kTaskOrderValue), false, platform::kRegBinary,
       std::move(orderBytes)},
  };
  return task.setValues(changes);
}

// Reads a value into a caller's buffer of `size` bytes; size becomes the stored size. 234 when
// it does not fit.
Status readInto(const RegistryKey& key, std::u16string_view name, BYTE* buffer, DWORD& size) {
  // Goes in as the buffer's capacity and comes back as the stored size. The callers zero their
  // records first and do not compare the size afterwards, so a shorter stored value is accepted.
  DWORD stored = size;
  const Status read = key.queryValue(name, nullptr, buffer, &stored);
  size = stored;
  return read;
}

}  // namespace

// The name becomes the name of a subkey under the task root, so a path separator in it could
// address a key at another level. A name without a terminator counts as the full field length.
Status checkTaskName(const structTaskHeader& header) {
  const auto end = std::find(std::begin(header.Name), std::end(header.Name), 0);
  const std::size_t length = static_cast<std::size_t>(end - std::begin(header.Name));
  if (length == 0 || length > common::kMaxTaskNameChars) return fail(err::kInvalidParameter);
  if (std::find_if(std::begin(header.Name), end, [](char16_t c) { return c == u'\\' || c == u'/'; })
      != end) {
    return fail(err::kInvalidParameter);
  }
  return {};
}

// Uses createSubkey, so even a plain read creates the task root when it does not exist yet.
Expected<RegistryKey> openTaskRoot() {
  auto engine = openEngineKey();
  if (!engine) return fail(engine.code());
  auto task = engine->createSubkey(common::kTaskKeyName);
  if (!task) return fail(task.code());
  return std::move(task->key);
}

// Checks the name but not the owner. Callers acting for a task's owner go through openOwnedTask
// instead.
Expected<RegistryKey> openTaskKey(const structTaskHeader& header) {
  if (Status named = checkTaskName(header); !named) return fail(named.code());
  auto root = openTaskRoot();
  if (!root) return fail(root.code());
  return root->openSubkey(textOf(header.Name));
}

Expected<structTaskHeader> readStoredHeader(const RegistryKey& task) {
  structTaskHeader header{};
  DWORD size = sizeof(header);
  if (Status read = readInto(task, common::kTaskHeaderValue, reinterpret_cast<BYTE*>(&header), size);
      !read) {
    return fail(read.code());
  }
  return header;
}

// The gate for item and schedule access: the caller's header supplies the name to open, and its
// Owner must equal the one stored under that name. A task that cannot be opened or read reports
// its own error before owners are compared.
Expected<RegistryKey> openOwnedTask(const structTaskHeader& caller) {
  auto task = openTaskKey(caller);
  if (!task) return fail(task.code());
  auto stored = readStoredHeader(*task);
  if (!stored) return fail(stored.code());
  if (!sameOwner(*stored, caller)) return fail(err::kAccessDenied);
  return task;
}

Expected<std::vector<DWORD>> readItemOrder(const RegistryKey& task) {
  const std::u16string_view names[] = {common::kTaskItemCountValue, common::kTaskOrderValue};
  // Both values come from one query, so a change by writeItemOrder cannot fall between them.
  auto values = task.queryValues(names);
  if (!values) return fail(values.code());
  auto& count = (*values)[0];
  if (!count) return fail(count.code());
  if (count->data.size() != 4) return fail(kErrorTaskFailed);
  DWORD total = 0;
  std::memcpy(&total, count->data.data(), 4);
  std::vector<DWORD> order;
  // With no items, Order is not looked at and may be missing.
  if (total == 0) return order;
  auto& stored = (*values)[1];
  if (!stored) return fail(stored.code());
  // The length must match exactly: a count of 3 needs 12 bytes. Widening to size_t before
  // multiplying keeps a large count from wrapping in 32 bits.
  if (stored->data.size() != std::size_t{total} * 4) return fail(kErrorTaskFailed);
  order.resize(total);
  std::memcpy(order.data(), stored->data.data(), stored->data.size());
  return order;
}

// ---- Tasks

bool newTask(const structTaskHeader& header) {
  if (Status named = checkTaskName(header); !named) return failWith(named.code());
  auto root = openTaskRoot();
  if (!root) return failWith(kErrorTaskFailed);
  const std::u16string name(textOf(header.Name));
  auto created = root->createSubkey(name);
  if (!created) return failWith(kErrorTaskFailed);
  // The result of createSubkey decides whether the task is new, so there is no gap between a check
  // and the creation. An existing task is left untouched.
  if (!created->created) {
    engineTraceError("< ENG_NewTask, task exists, Not Success ");
    return failWith(kErrorTaskExists);
  }
  // A key without a header could not be opened through openOwnedTask, yet would block the name, so
  // it is removed again.
  if (!created->key.setBinary(common::kTaskHeaderValue, bytesOf(header))) {
    (void)root->deleteTree(name);
    return failWith(kErrorTaskFailed);
  }
  // Held from reading Total until it is written back; two threads that both read 5 would otherwise
  // both write 6.
  std::lock_guard lock(g_totalMutex);
  // A missing or unreadable Total counts as 0, so the first task makes it 1.
  const DWORD total = readDword(*root, common::kTaskTotalValue).valueOr(0);
  if (!writeDword(*root, common::kTaskTotalValue, total + 1)) {
    (void)created->key.deleteValue(common::kTaskHeaderValue);
    (void)root->deleteTree(name);
    return failWith(kErrorTaskFailed);
  }
  return true;
}

// A root or task that cannot be opened is reported as kErrorTaskMissing; later failures give
// kErrorTaskFailed, or access denied for another owner.
bool deleteTask(const structTaskHeader& header) {
  if (Status named = checkTaskName(header); !named) return failWith(named.code());
  auto root = openTaskRoot();
  if (!root) return failWith(kErrorTaskMissing);
  const std::u16string name(textOf(header.Name));
  auto task = root->openSubkey(name);
  if (!task) return failWith(kErrorTaskMissing);
  // Taken before Total is read and kept until the tree is gone, so newTask cannot change the count
  // in between.
  std::lock_guard lock(g_totalMutex);
  // Unlike in newTask, an unreadable Total is an error here and nothing is deleted.
  auto total = readDword(*root, common::kTaskTotalValue);
  if (!total) return failWith(kErrorTaskFailed);
  // The owner is compared before anything changes, as every other export of a task does.
  auto stored = readStoredHeader(*task);
  if (!stored) return failWith(kErrorTaskFailed);
  if (!sameOwner(*stored, header)) return failWith(err::kAccessDenied);
  // "Total" counts tasks: it never goes below zero.
  if (!writeDword(*root, common::kTaskTotalValue, *total == 0 ? 0 : *total - 1))
    return failWith(kErrorTaskFailed);
  if (!root->deleteTree(name)) return failWith(kErrorTaskFailed);
  return true;
}

// Returns the stored Total and does not count subkeys. When it cannot be read, `count` is left
// unchanged.
bool taskCount(DWORD& count) {
  auto root = openTaskRoot();
  if (!root) return failWith(root.code());
  auto total = readDword(*root, common::kTaskTotalValue);
  if (!total) return failWith(total.code());
  count = *total;
  return true;
}

// The span's size decides how many tasks are read. If there are fewer subkeys than slots the call
// fails, and the slots already filled keep their headers.
bool taskList(std::span<structTaskHeader> headers) {
  auto root = openTaskRoot();
  if (!root) return failWith(root.code());
  for (DWORD i = 0; i < headers.size(); ++i) {
    auto name = root->subkeyName(i);
    if (!name) return failWith(name.code());
    auto task = root->openSubkey(*name);
    if (!task) continue;  // gone meanwhile: the slot is left as it was
    auto header = readStoredHeader(*task);
    if (!header) return failWith(header.code());
    headers[i] = *header;
  }
  return true;
}

// Walks the subkeys until no further name is returned, without using Total, and skips tasks whose
// header cannot be read. Each header carries its stored Owner, so it passes the check in
// openOwnedTask when handed on.
std::vector<structTaskHeader> allTaskHeaders() {
  std::vector<structTaskHeader> headers;
  auto root = openTaskRoot();
  if (!root) return headers;
  for (DWORD i = 0;; ++i) {
    auto name = root->subkeyName(i);
    if (!name) break;
    auto task = root->openSubkey(*name);
    if (!task) continue;
    if (auto header = readStoredHeader(*task)) headers.push_back(*header);
  }
  return headers;
}

// Looks at no more than `count` subkeys. Skipped tasks leave no gap, so a position in the result
// can be lower than the subkey's index; chooseTask's index is the position in this list.
std::vector<TaskTiming> taskTimings(DWORD count) {
  static constexpr std::u16string_view kNames[] = {
      common::kTaskHeaderValue, common::kTaskScheduleValue, common::kTaskNextPerformTimeValue};
  // A value no longer than its record, copied into it (the rest stays zero).
  auto copyInto = [](const Expected<RegValue>& value, void* record, std::size_t size) {
    // A longer value is refused because copying it would run past the record.
    if (!value || value->data.size() > size) return false;
    std::memcpy(record, value->data.data(), value->data.size());
    return true;
  };
  std::vector<TaskTiming> timings;
  auto root = openTaskRoot();
  if (!root) return timings;
  for (DWORD i = 0; i < count; ++i) {
    auto name = root->subkeyName(i);
    if (!name) break;
    auto task = root->openSubkey(*name);
    if (!task) continue;
    // One read of the three values: a schedule is never seen with another moment's next time.
    auto values = task->queryValues(kNames);
    if (!values || values->size() != 3) continue;
    TaskTiming timing;
    if (!copyInto((*values)[0], &timing.header, sizeof timing.header)) continue;
    // A task without a readable schedule stays in the list with scheduleRead false, and chooseTask
    // passes over it.
    timing.scheduleRead = copyInto((*values)[1], &timing.schedule, sizeof timing.schedule);
    const auto& next = (*values)[2];
    // Anything but a four-byte DWORD leaves nextPerformTime at its initial value.
    if (next && next->type == platform::kRegDword && next->data.size() == 4)
      std::memcpy(&timing.nextPerformTime, next->data.data(), 4);
    timings.push_back(timing);
  }
  return timings;
}

// ---- Items

bool addTaskItem(const structTaskHeader& header, DWORD type, std::span<const BYTE> data1,
                 std::optional<std::span<const BYTE>> data2) {
  auto task = openOwnedTask(header);
  if (!task) return failWith(task.code());
  // A task gets its count with its first item. Writing an empty list here lets readItemOrder
  // succeed below.
  if (!readDword(*task, common::kTaskItemCountValue) &&
      !writeItemOrder(*task, {})) {
    return failWith(kErrorTaskFailed);
  }
  auto order = readItemOrder(*task);
  if (!order) return failWith(order.code());
  const std::u16string itemName = common::taskItemKeyName(type);
  auto item = task->createSubkey(itemName);
  if (!item) return failWith(item.code());
  if (!item->created) return failWith(kErrorTaskFailed);  // one item of each kind
  Status written = item->key.setBinary(common::kTaskData1Value, data1);
  if (written && data2) {
    // The exchange takes the code and clears it in one step, so it fails a single write. An item
    // without a second block does not use it up.
    const DWORD fault = g_itemWriteFault.exchange(0);
    written = fault != 0 ? Status(fail(fault)) : item->key.setBinary(common::kTaskData2Value, *data2);
  }
  if (!written) {
    // A key left behind would block this kind of item until the task is deleted.
    (void)task->deleteTree(itemName);
    return failWith(written.code());
  }
  // The type is listed only after its data is stored, so Order does not name a half-written item.
  // If the list cannot be written, the item's key is removed again.
  order->push_back(type);
  if (Status stored = writeItemOrder(*task, *order); !stored) {
    (void)task->deleteTree(itemName);
    return failWith(stored.code());
  }
  return true;
}

Expected<RegistryKey> openTaskItem(const structTaskHeader& header, DWORD type) {
  auto task = openOwnedTask(header);
  if (!task) return fail(task.code());
  return task->openSubkey(common::taskItemKeyName(type));
}

// A missing data value inside an existing item becomes kErrorTaskFailed, while errors from opening
// the item pass through unchanged. Without withData2, data2 is neither read nor required.
Expected<StoredTaskItem> readTaskItem(const structTaskHeader& header, DWORD type,
                                      bool withData2) {
  auto item = openTaskItem(header, type);
  if (!item) return fail(item.code());
  StoredTaskItem stored;
  auto data1 = readBytes(*item, common::kTaskData1Value);
  if (!data1) return fail(data1.code() == err::kFileNotFound ? kErrorTaskFailed : data1.code());
  stored.data1 = std::move(*data1);
  if (withData2) {
    auto data2 = readBytes(*item, common::kTaskData2Value);
    if (!data2) return fail(data2.code() == err::kFileNotFound ? kErrorTaskFailed : data2.code());
    stored.data2 = std::move(*data2);
  }
  return stored;
}

// Stays set until addTaskItem next reaches a second data block; a code of 0 cancels it.
void failNextTaskItemWrite(DWORD code) {
  g_itemWriteFault = code;
}

// Deletes items whose type shares a bit with the mask: with types 1, 2 and 4, mask 5 removes 1 and
// 4 and keeps 2. An empty list, or a mask that removes nothing, is a failure.
bool deleteTaskItems(const structTaskHeader& header, DWORD mask) {
  auto task = openOwnedTask(header);
  if (!task) return failWith(task.code());
  auto order = readItemOrder(*task);
  if (!order) return failWith(order.code());
  if (order->empty()) return failWith(kErrorTaskFailed);
  std::vector<DWORD> kept;
  bool deleted = false;
  for (const DWORD type : *order) {
    // A matching item whose key cannot be deleted goes to the kept list, so Order still names it.
    if ((type & mask) != 0 && task->deleteTree(common::taskItemKeyName(type))) {
      deleted = true;
    } else {
      kept.push_back(type);
    }
  }
  // Written even if some deletions failed, because the items already gone must leave the list. The
  // kept types stay in their earlier order.
  if (Status stored = writeItemOrder(*task, kept); !stored) return failWith(stored.code());
  if (!deleted) return failWith(kErrorTaskFailed);
  return true;
}

bool taskItemType(const structTaskHeader& header, DWORD index, DWORD& type) {
  auto task = openOwnedTask(header);
  if (!task) return failWith(task.code());
  auto order = readItemOrder(*task);
  if (!order) return failWith(order.code());
  // Indexes start at 1: for types 4 and 1, index 2 gives 1. Index 0 is refused, which also keeps
  // the subtraction below from wrapping.
  if (index == 0 || index > order->size()) return failWith(err::kInvalidParameter);
  type = (*order)[index - 1];
  return true;
}

bool taskItemTypeMask(const structTaskHeader& header, DWORD& mask) {
  auto task = openOwnedTask(header);
  if (!task) return failWith(task.code());
  auto order = readItemOrder(*task);
  if (!order) return failWith(order.code());
  // An empty list is an error rather than a mask of 0, and `mask` is not changed.
  if (order->empty()) return failWith(kErrorTaskFailed);
  mask = 0;
  // Types 1 and 4 combine to 5.
  for (const DWORD type : *order) mask |= type;
  return true;
}

// ---- Schedules

bool readTaskSchedule(const structTaskHeader& header, structTaskScheduleInfo& schedule) {
  auto task = openOwnedTask(header);
  if (!task) return failWith(task.code());
  // Zeroed because a shorter stored value would not fill the whole record.
  structTaskScheduleInfo stored{};
  DWORD size = sizeof(stored);
  if (Status read = readInto(*task, common::kTaskScheduleValue, reinterpret_cast<BYTE*>(&stored),
                             size);
      !read) {
    return failWith(read.code());
  }
  // Assigned only after a successful read, so the caller's record is unchanged on failure.
  schedule = stored;
  return true;
}

// Returns 0 when the task is missing, belongs to another owner or has no next time, and does not
// itself set the last error.
DWORD storedNextPerformTime(const structTaskHeader& header) {
  auto task = openOwnedTask(header);
  if (!task) return 0;
  return readDword(*task, common::kTaskNextPerformTimeValue).valueOr(0);
}

// Reads from the task root, not from a task's key: there is one record for all tasks, and
// writeLastPermormRecord replaces it.
bool lastPerformHeader(structTaskHeader& header) {
  auto root = openTaskRoot();
  if (!root) return failWith(root.code());
  structTaskHeader stored{};
  DWORD size = sizeof(stored);
  if (Status read = readInto(*root, common::kTaskLastPerformHeaderValue,
                             reinterpret_cast<BYTE*>(&stored), size);
      !read) {
    return failWith(read.code());
  }
  header = stored;
  return true;
}

// Time and header go into one setValues call, so that a reader does not pair one run's time with
// another's header. The task itself is not opened, and its owner is not checked.
bool writeLastPerformRecord(const structTaskHeader& header, DWORD startTime) {
  auto root = openTaskRoot();
  if (!root) return failWith(root.code());
  const auto headerBytes = bytesOf(header);
  const RegValueChange changes[] = {
      {std::u16string(common::kTaskLastPerformTimeValue), false, platform::kRegDword,
       dwordBytes(startTime)},
      {std::u16string(common::kTaskLastPerformHeaderValue), false, platform::kRegBinary,
       std::vector<BYTE>(headerBytes.begin(), headerBytes.end())},
  };
  if (Status written = root->setValues(changes); !written) return failWith(written.code());
  return true;
}

}  // namespace vg::engine

// The task store's registry operations and the widening of older item forms.
#include "common/task_store.h"

#include <cstring>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::common {
namespace {

// Keeps scheduled tasks as registry subkeys of m_tasks, found by the name in the caller's header.
// NewTask has to come first, since the schedule and item methods go through OpenOwned, which needs
// the stored Header and a matching owner. An item's data lies in its own subkey, while TotalNumber
// and Order on the task give the number of items and their sequence.
constexpr std::u16string_view kTotal = kTaskTotalValue;
constexpr std::u16string_view kHeader = kTaskHeaderValue;
constexpr std::u16string_view kSchedule = kTaskScheduleValue;
constexpr std::u16string_view kTotalNumber = kTaskItemCountValue;
constexpr std::u16string_view kOrder = kTaskOrderValue;
constexpr std::u16string_view kData1 = kTaskData1Value;
constexpr std::u16string_view kData2 = kTaskData2Value;

std::span<const BYTE> Bytes(const auto& record) {
  return {reinterpret_cast<const BYTE*>(&record), sizeof(record)};
}

// Splits the item at byte `at` and puts a 4-byte 1 between the halves, moving the tail up by four.
// `at` must not exceed the item's size.
std::vector<BYTE> InsertWordOne(std::span<const BYTE> item, std::size_t at) {
  std::vector<BYTE> wide(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(at));
  const DWORD one = 1;
  wide.insert(wide.end(), reinterpret_cast<const BYTE*>(&one),
              reinterpret_cast<const BYTE*>(&one) + 4);
  wide.insert(wide.end(), item.begin() + static_cast<std::ptrdiff_t>(at), item.end());
  return wide;
}

// With a count of 0 the Order value is not needed, which lets a new task take its first item.
// Otherwise it must hold at least four bytes per item, 12 for a count of 3; a longer value is
// accepted and the surplus ignored.
Expected<std::vector<DWORD>> ReadOrder(const platform::RegistryKey& task, DWORD count) {
  std::vector<DWORD> order;
  if (count == 0) return order;
  auto stored = task.value(kOrder);
  if (!stored) return fail(stored.code());
  if (stored->data.size() < std::size_t{count} * 4) return fail(kTaskStoreFailed);
  order.resize(count);
  std::memcpy(order.data(), stored->data.data(), std::size_t{count} * 4);
  return order;
}

}  // namespace

std::u16string_view TaskName(const structTaskHeader& header) {
  return platform::fieldText(std::span<const char16_t>(header.Name));
}

// The size alone marks the old form. The widened result is four bytes longer and no longer
// matches, so a second pass returns it unchanged.
std::vector<BYTE> WidenRealTimeItemEx(std::span<const BYTE> item) {
  if (item.size() != kOldRealTimeItemExSize) return {item.begin(), item.end()};
  return InsertWordOne(item, 1636);
}

std::vector<BYTE> WidenTimedScanNowItem(std::span<const BYTE> item) {
  if (item.size() != kScanNowItemSize) return {item.begin(), item.end()};
  return InsertWordOne(item, 1620);
}

DWORD TaskStore::NewTask(const structTaskHeader& header) {
  const std::u16string_view name = TaskName(header);
  if (name.empty()) return err::kInvalidParameter;
  auto created = m_tasks.createSubkey(name);
  if (!created) return kTaskStoreFailed;
  // An existing key is left untouched. The failure paths below may delete the whole tree only
  // because this call created it.
  if (!created->created) return kTaskStoreTaskExists;
  if (!created->key.setBinary(kHeader, Bytes(header))) {
    (void)m_tasks.deleteTree(name);
    return kTaskStoreFailed;
  }
  const DWORD total = m_tasks.dwordValue(kTotal).valueOr(0);
  if (!m_tasks.setDword(kTotal, total + 1)) {
    (void)m_tasks.deleteTree(name);
    return kTaskStoreFailed;
  }
  return err::kSuccess;
}

DWORD TaskStore::DeleteTask(const structTaskHeader& header) {
  const std::u16string_view name = TaskName(header);
  if (name.empty()) return kTaskStoreTaskNotFound;
  auto task = m_tasks.openSubkey(name);
  if (!task) return kTaskStoreTaskNotFound;
  // A store without a readable Total is refused before anything changes. The lowered count stops
  // at 0, as 0 - 1 would wrap to 4294967295.
  auto total = m_tasks.dwordValue(kTotal);
  if (!total) return kTaskStoreFailed;
  (void)m_tasks.setDword(kTotal, *total > 0 ? *total - 1 : 0);
  if (!task->value(kHeader)) return kTaskStoreFailed;
  return m_tasks.deleteTree(name) ? DWORD{err::kSuccess} : DWORD{kTaskStoreFailed};
}

DWORD TaskStore::TaskCount(DWORD* count) const {
  auto total = m_tasks.dwordValue(kTotal);
  if (!total) return total.code();
  *count = *total;
  return err::kSuccess;
}

// Slot i takes subkey i, so the span's length decides how many are read, and a span longer than
// the list of subkeys ends in subkeyName's error. A key that cannot be opened leaves its slot as
// the caller passed it.
DWORD TaskStore::TaskList(std::span<structTaskHeader> headers) const {
  for (std::size_t i = 0; i < headers.size(); ++i) {
    auto name = m_tasks.subkeyName(static_cast<DWORD>(i));
    if (!name) return name.code();
    auto task = m_tasks.openSubkey(*name);
    if (!task) continue;
    auto stored = task->value(kHeader);
    if (!stored || stored->data.size() != sizeof(structTaskHeader)) return kTaskStoreFailed;
    std::memcpy(&headers[i], stored->data.data(), sizeof(structTaskHeader));
  }
  return err::kSuccess;
}

bool TaskStore::TaskExists(std::u16string_view name) const {
  return !name.empty() && m_tasks.openSubkey(name).ok();
}

Expected<platform::RegistryKey> TaskStore::OpenOwned(const structTaskHeader& header) const {
  const std::u16string_view name = TaskName(header);
  if (name.empty()) return fail(kTaskStoreTaskNotFound);
  auto task = m_tasks.openSubkey(name);
  if (!task) return fail(kTaskStoreTaskNotFound);
  auto stored = task->value(kHeader);
  if (!stored || stored->data.size() != sizeof(structTaskHeader)) return fail(kTaskStoreFailed);
  structTaskHeader storedHeader{};
  std::memcpy(&storedHeader, stored->data.data(), sizeof(storedHeader));
  // Finding the name is not enough: a caller giving another owner gets kTaskStoreFailed, whereas
  // an absent task gives kTaskStoreTaskNotFound.
  if (platform::fieldText(std::span<const char16_t>(storedHeader.Owner)) !=
      platform::fieldText(std::span<const char16_t>(header.Owner))) {
    return fail(kTaskStoreFailed);
  }
  return task;
}

DWORD TaskStore::SetSchedule(const structTaskHeader& header,
                             const structTaskScheduleInfo& schedule) {
  auto task = OpenOwned(header);
  if (!task) return task.code();
  return task->setBinary(kSchedule, Bytes(schedule)) ? DWORD{err::kSuccess}
                                                     : DWORD{kTaskStoreFailed};
}

DWORD TaskStore::GetSchedule(const structTaskHeader& header,
                             structTaskScheduleInfo* schedule) const {
  auto task = OpenOwned(header);
  if (!task) return task.code();
  auto stored = task->value(kSchedule);
  if (!stored) return stored.code();
  if (stored->data.size() != sizeof(structTaskScheduleInfo)) return kTaskStoreFailed;
  std::memcpy(schedule, stored->data.data(), sizeof(*schedule));
  return err::kSuccess;
}

DWORD TaskStore::AddItem(const structTaskHeader& header, DWORD mask, std::span<const BYTE> data1,
                         std::optional<std::span<const BYTE>> data2) {
  auto task = OpenOwned(header);
  if (!task) return task.code();
  auto number = task->dwordValue(kTotalNumber);
  // NewTask writes no TotalNumber, so the first AddItem creates it.
  if (!number) {
    if (!task->setDword(kTotalNumber, 0)) return kTaskStoreFailed;
    number = DWORD{0};
  }
  // The order is read before the item's key is created, so an Order value that is too short stops
  // the call with the items as they were.
  auto order = ReadOrder(*task, *number);
  if (!order) return order.code();
  order->push_back(mask);
  const std::u16string itemName = taskItemKeyName(mask);
  auto item = task->createSubkey(itemName);
  if (!item) return kTaskStoreFailed;
  if (!item->created) return kTaskStoreFailed;  // one item of each kind: the first stays
  if (!item->key.setBinary(kData1, data1)) return kTaskStoreFailed;
  if (data2 && !item->key.setBinary(kData2, *data2)) return kTaskStoreFailed;
  // Taken after push_back, which may move the vector's storage and would leave an earlier span
  // dangling.
  const std::span<const BYTE> orderBytes(reinterpret_cast<const BYTE*>(order->data()),
                                         order->size() * 4);
  (void)task->setDword(kTotalNumber, *number + 1);
  (void)task->setBinary(kOrder, orderBytes);
  return err::kSuccess;
}

DWORD TaskStore::GetItem(const structTaskHeader& header, DWORD mask, std::vector<BYTE>* data1,
                         std::vector<BYTE>* data2) const {
  auto task = OpenOwned(header);
  if (!task) return task.code();
  auto item = task->openSubkey(taskItemKeyName(mask));
  if (!item) return kTaskStoreTaskNotFound;
  auto first = item->value(kData1);
  if (!first) return first.code();
  *data1 = std::move(first->data);
  // A null data2 skips the second value, and an item without one yields an empty vector instead of
  // the caller's old content.
  if (data2 != nullptr) {
    data2->clear();
    if (auto second = item->value(kData2)) *data2 = std::move(second->data);
  }
  return err::kSuccess;
}

DWORD TaskStore::ItemType(const structTaskHeader& header, DWORD position, DWORD* mask) const {
  auto task = OpenOwned(header);
  if (!task) return task.code();
  const DWORD number = task->dwordValue(kTotalNumber).valueOr(0);
  // Positions start at 1, and refusing 0 keeps position - 1 from wrapping. With Order {2, 8},
  // position 2 gives 8 and position 3 fails.
  if (position == 0 || position > number) return kTaskStoreFailed;
  auto order = ReadOrder(*task, number);
  if (!order) return order.code();
  *mask = (*order)[position - 1];
  return err::kSuccess;
}

}  // namespace vg::common

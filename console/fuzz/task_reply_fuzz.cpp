// The task views' reply decoding from any bytes: working-task lists and per-target results whose
// counts go beyond their bytes, task rows (header, targets, schedule) turned into cells, images
// and orders, and the pushed working-task payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "console/tasks/task_commands.h"
#include "console/tasks/task_rows.h"

namespace {

using namespace vg;
using namespace vg::console;

// Reads a record at any offset. Bytes past the end stay zero, and an offset beyond the end gives
// an all-zero record, so callers need not check the size first.
template <typename T>
T recordOf(std::span<const std::byte> bytes, std::size_t at) {
  T record{};
  if (at < bytes.size()) std::memcpy(&record, bytes.data() + at, std::min(sizeof(T), bytes.size() - at));
  return record;
}

// Builds a row from fixed offsets counted from the given start. The areas overlap on purpose of
// size alone: the second target starts at 273 and runs over the item kinds at 300, so the same
// bytes feed several fields.
TaskRow rowOf(std::span<const std::byte> bytes, std::size_t at) {
  TaskRow row;
  row.header = recordOf<structTaskHeader>(bytes, at);
  terminateHeader(row.header);
  row.schedule = recordOf<structTaskScheduleInfo>(bytes, at + 196);
  // Keeps the number of targets between 0 and 15, whatever the byte holds.
  const auto targets = recordOf<BYTE>(bytes, at + 216) % 16;
  for (BYTE i = 0; i < targets; ++i) {
    auto server = recordOf<nodelink::structServerName>(bytes, at + 217 + i * 56u);
    // Puts a zero in the name's last byte, since the input may fill the field without one.
    server.szServerName[51] = 0;
    row.targets.push_back(server);
  }
  for (std::size_t i = 0; i < 8; ++i) row.itemKinds.push_back(recordOf<BYTE>(bytes, at + 300 + i));
  row.contents = taskContentsText(row.itemKinds);
  row.state = recordOf<BYTE>(bytes, at + 310) % 3;
  row.nextRun = recordOf<DWORD>(bytes, at + 311);
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  const DWORD asked = recordOf<DWORD>(bytes, 0);
  (void)usableWorkingTasks(bytes, asked);
  // Asks for 0 to 63 targets, independently of the count in the first word and of the bytes
  // present.
  const auto results = targetResults(bytes, asked, size % 64);
  for (const TaskTargetResult& result : results)
    if (std::memchr(result.szServerName, 0, sizeof(result.szServerName)) == nullptr) __builtin_trap();

  nodelink::structServerName server{};
  if (taskEventServer(bytes, server) && std::memchr(server.szServerName, 0, 52) == nullptr)
    __builtin_trap();

  const TaskRow first = rowOf(bytes, 0);
  // Starts halfway through the input, so the two rows usually differ. With fewer than two bytes
  // both start at 0 and are equal.
  const TaskRow second = rowOf(bytes, size / 2);
  for (int column = 0; column < kTaskColumnCount; ++column) {
    const std::string cell = taskCellText(first, column, static_cast<LONG>(asked));
    if (column == kTaskTargetsColumn && cell.size() > kTargetCellChars) __builtin_trap();
    const int order = compareTaskRows(first, second, column);
    // Swapping the rows must exactly negate the result, which also forces 0 for equal rows. A sort
    // given an order without this property could misplace rows.
    if (order != -compareTaskRows(second, first, column)) __builtin_trap();
  }
  if (taskRowImage(first) < 0 || taskRowImage(first) > 4) __builtin_trap();
  const TaskRow* selected[] = {&first, &second};
  (void)taskButtons(selected);
  return 0;
}

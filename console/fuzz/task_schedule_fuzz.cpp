// A task's schedule reply from any bytes, with a server bias from the input: the schedule and
// the answering server read within the reply, the sheet's schedule rows in both clock formats,
// the list's last and next run cells and the run orders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "console/datetime/date_time.h"
#include "console/fuzz/record_of.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_item_rows.h"
#include "console/tasks/task_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg;
  using namespace vg::console;
  // The reply's declared bytes, the server's bias and its next run, then the reply as read.
  const auto declared = fuzz::recordOf<DWORD>(data, size);
  const auto bias = fuzz::recordOf<LONG>(size > 4 ? data + 4 : data, size > 4 ? size - 4 : 0);
  const auto next = fuzz::recordOf<DWORD>(size > 8 ? data + 8 : data, size > 8 ? size - 8 : 0);
  const std::size_t head = 12;
  const auto reply = std::as_bytes(std::span(data, size)).subspan(std::min(size, head));

  TaskRow row;
  nodelink::structServerName answered{};
  if (!scheduleOfReply(reply, declared, row.schedule, &answered)) {
    if (std::min<std::size_t>(declared, reply.size()) >= sizeof(structTaskScheduleInfo)) __builtin_trap();
    return 0;
  }
  if (std::memchr(answered.szServerName, 0, 52) == nullptr) __builtin_trap();

  for (DWORD clock : {0u, 1u}) {
    DateTimeFormat format;
    format.b24Hour = clock;
    format.szTimeSep[0] = ':';
    const AttributeRows rows = scheduleRows(row.schedule, format);
    if (rows.empty() || rows.size() > 4) __builtin_trap();
  }

  // The next run as the loader shifts it for the list.
  if (row.schedule.bScheduled != 0 && next != 0) {
    LONG shifted = static_cast<LONG>(next);
    AdjustForServerTimeZone(shifted, bias);
    row.nextRun = static_cast<DWORD>(shifted);
    row.nextRunUtc = next;
    row.nextRunBias = bias;
  }
  for (int column : {kTaskLastRunColumn, kTaskNextRunColumn, kTaskStatusColumn})
    (void)taskCellText(row, column, bias);
  TaskRow never;
  for (int column : {kTaskLastRunColumn, kTaskNextRunColumn})
    if (compareTaskRows(row, never, column) != -compareTaskRows(never, row, column)) __builtin_trap();
  return 0;
}

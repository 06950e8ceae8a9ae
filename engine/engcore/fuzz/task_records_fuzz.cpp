// Fuzz target: stored task item records of any size are copied into callers' records without
// overrunning them, and any schedule words give a next run time (0 or a time) without failing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/engcore/detail/task_items.h"
#include "engine/engcore/detail/task_schedule.h"

using namespace vg;
using namespace vg::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const BYTE> stored(data, size);
  // Every reader's capacity, each buffer exactly that large so an overrun is caught.
  const std::pair<std::size_t, TaskRecordForm> readers[] = {
      {1640, TaskRecordForm::RealTime}, {1708, TaskRecordForm::RealTimeEx},
      {1688, TaskRecordForm::ScanNow},  {884, TaskRecordForm::Plain},
      {8, TaskRecordForm::Plain},       {512, TaskRecordForm::Plain},
      {1812, TaskRecordForm::Plain},    {3456, TaskRecordForm::Plain},
  };
  for (const auto& [capacity, form] : readers) {
    std::vector<BYTE> buffer(capacity);
    DWORD copied = 0;
    const bool fits = copyTaskRecord(stored, buffer, form, copied);
    if (fits != (size <= capacity) || copied != size) std::abort();
  }
  if (auto listSize = storedFolderListSize(stored); listSize && size > 8 && *listSize != size)
    std::abort();

  common::structTaskScheduleInfo schedule{};
  std::memcpy(&schedule, data, std::min(size, sizeof schedule));
  std::int64_t now = 0;
  if (size >= sizeof schedule + 8) std::memcpy(&now, data + sizeof schedule, 8);
  // Times the C library can take apart: 1900 to 9999.
  now = std::clamp<std::int64_t>(now, -2208988800LL, 253402300799LL);
  (void)nextPerformTime(schedule, (size & 1) != 0, now);
  return 0;
}

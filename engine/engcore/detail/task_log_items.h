// The performer's items over the log (purge, export, print, statistics) and its event writer.
#pragma once

#include <string>

#include "common/task_records.h"
#include "platform/core/types.h"

namespace vg::engine {

// Writes a run's event with the task's name as text 1 (through the log keeper).
void logTaskEvent(DWORD eventId, const common::structTaskHeader& header,
                  const std::u16string* text2 = nullptr, const std::u16string* text3 = nullptr,
                  const std::u16string* text4 = nullptr, BOOL toEventLog = 1);

// Each returns the item's success; a failure leaves its reason in the thread's last error.
bool purgeLogItem(const common::structTaskHeader& header);
bool exportLogItem(const common::structTaskHeader& header);
bool printLogItem(const common::structTaskHeader& header);
bool statisticItem(const common::structTaskHeader& header);

}  // namespace vg::engine

// The attribute rows that the task sheet's "Task Contents" page shows for one item of a task:
// read from the item's record by byte offset (a short record reads as zeros past its end), or
// from the task's own schedule.
#pragma once

#include <QString>

#include <span>
#include <utility>
#include <vector>

#include "console/datetime/date_time.h"
#include "console/tasks/task_entry.h"
#include "protocol/scan_console_records.h"

namespace vg::console {

using AttributeRows = std::vector<std::pair<QString, QString>>;

// The item's caption (or "Scheduled setting" for a kind outside the table).
QString taskItemCaption(DWORD kind);

// The schedule's rows; the time in the given regional format.
AttributeRows scheduleRows(const structTaskScheduleInfo& schedule, const DateTimeFormat& format);
// An item's rows from its record.
AttributeRows itemRows(DWORD kind, std::span<const std::byte> record);

// The summary rows of a scan profile, as the wizard's summary page shows the profile its pages
// build and its profile page a stored one. With `otherOs` (a target that is not a Windows scan
// server) the MAC row stands in for the limit, OLE, floppy and network-drive rows.
AttributeRows profileSummaryRows(const protocol::ScanNowProfileRecord& profile, bool otherOs);
AttributeRows profileSummaryRows(const protocol::RealtimeProfileRecord& profile, bool otherOs);

// The text of a folder of a scan-now item's target list: "\." appended (only "." after a
// trailing "\") when subfolders are not included.
QString targetFolderText(const TaskFolderRecord& folder);

}  // namespace vg::console

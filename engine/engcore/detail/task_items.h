// The records of task items as callers get them: stored bytes copied into a caller's buffer with
// the older record forms upgraded, the folder-list size rule, and the ".CSV" rules of the file
// names. Pure functions over bytes: any stored value, of any size, is safe to hand them.
#pragma once

#include <span>
#include <string>

#include "common/task_records.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::engine {

// Which upgrades apply to a record read back.
enum class TaskRecordForm {
  Plain,       // copied as stored
  RealTime,    // 1636 bytes: the word at 1636 becomes 1
  RealTimeEx,  // 1704 bytes: a word 1 is inserted at 1636 (bytes 1636… move to 1640…)
  ScanNow,     // 1684 bytes: a word 1 is inserted at 1620 (bytes 1620… move to 1624…)
};

// Copies `stored` into the start of `buffer` and upgrades an older form. `size` becomes the
// stored size; false when it is larger than the buffer (nothing copied).
bool copyTaskRecord(std::span<const BYTE> stored, std::span<BYTE> buffer, TaskRecordForm form,
                    DWORD& size);

// The size of a scan-now item's stored folder list: a list longer than its 8-byte head must be
// 8 + a multiple of 528 bytes long (87 otherwise); a list of 8 bytes or fewer gives its head's
// dwTotalLength.
Expected<DWORD> storedFolderListSize(std::span<const BYTE> stored);

// The export-log item's file name as stored: cut to 251 characters, ".CSV" appended when it has
// no ".", with its terminator.
std::u16string exportLogFileName(const WCHAR* name);
// Appends ".CSV" to the statistics record's file name when it has no "." (the name is cut so
// that it and the extension fit the field, which ends terminated).
void addStatisticFileExtension(common::structOutputTaskRunStatisticInfo& record);

}  // namespace vg::engine

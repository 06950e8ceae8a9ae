// Task item records as callers get them.
#include "engine/engcore/detail/task_items.h"

#include <algorithm>
#include <cstring>

#include "platform/core/error.h"

namespace vg::engine {
namespace {

// A stored record of exactly one of these three sizes lacks the word that copyTaskRecord adds; any
// other length is copied unchanged. A RealTime record of 1636 bytes gets the word at its end,
// while a RealTimeEx record of 1704 bytes has its tail from 1636 moved to 1640 first.
constexpr std::size_t kOldRealTimeBytes = 1636;
constexpr std::size_t kOldRealTimeExBytes = 1704;
constexpr std::size_t kOldScanNowBytes = 1684;
constexpr std::size_t kRealTimeRpeOffset = 1636;
constexpr std::size_t kScanNowRpeOffset = 1620;
constexpr std::size_t kMaxExportNameChars = 251;
constexpr char16_t kCsvExtension[] = u".CSV";

void putOne(std::span<BYTE> buffer, std::size_t offset) {
  const DWORD one = 1;
  std::memcpy(buffer.data() + offset, &one, 4);
}

// Inserts a word 1 at `offset` of a record of `size` bytes (the buffer has room for 4 more).
void insertOne(std::span<BYTE> buffer, std::size_t size, std::size_t offset) {
  // The two ranges overlap, so this must be memmove. For a scan-now record 1684 - 1620 = 64 bytes
  // move up by 4.
  std::memmove(buffer.data() + offset + 4, buffer.data() + offset, size - offset);
  putOne(buffer, offset);
}

}  // namespace

bool copyTaskRecord(std::span<const BYTE> stored, std::span<BYTE> buffer, TaskRecordForm form,
                    DWORD& size) {
  // Set before the fit check, so a caller whose buffer is too small still learns the stored
  // length. The 4 bytes that may be added below are not counted.
  size = static_cast<DWORD>(std::min<std::size_t>(stored.size(), 0xFFFFFFFFu));
  if (stored.size() > buffer.size()) return false;
  std::copy(stored.begin(), stored.end(), buffer.begin());
  const std::size_t n = stored.size();
  switch (form) {
    case TaskRecordForm::RealTime:
      // Without 4 spare bytes the record stays in its old form and the call still succeeds.
      if (n == kOldRealTimeBytes && buffer.size() >= n + 4) putOne(buffer, kRealTimeRpeOffset);
      break;
    case TaskRecordForm::RealTimeEx:
      if (n == kOldRealTimeExBytes && buffer.size() >= n + 4)
        insertOne(buffer, n, kRealTimeRpeOffset);
      break;
    case TaskRecordForm::ScanNow:
      if (n == kOldScanNowBytes && buffer.size() >= n + 4) insertOne(buffer, n, kScanNowRpeOffset);
      break;
    case TaskRecordForm::Plain:
      break;
  }
  return true;
}

Expected<DWORD> storedFolderListSize(std::span<const BYTE> stored) {
  // Anything longer than the empty list must hold whole entries, and its own length is the answer.
  if (stored.size() > common::kEmptyTaskFolderListBytes) {
    const std::size_t entries = stored.size() - common::kEmptyTaskFolderListBytes;
    if (entries % common::kTaskFolderEntryBytes != 0 || stored.size() > 0xFFFFFFFFu)
      return fail(err::kInvalidParameter);
    return static_cast<DWORD>(stored.size());
  }
  // The zero fill lets a record shorter than the header be read without passing its end; an empty
  // one gives 0.
  BYTE head[common::kEmptyTaskFolderListBytes] = {};
  std::copy(stored.begin(), stored.end(), head);
  DWORD total = 0;
  std::memcpy(&total, head, 4);
  return total;
}

// The result includes its terminating zero in size(): "log" becomes "log.CSV" plus zero, 8 units.
// A null name gives just the extension, and the 251-character cap keeps the whole within 256.
std::u16string exportLogFileName(const WCHAR* name) {
  std::u16string text;
  for (std::size_t i = 0; name != nullptr && i < kMaxExportNameChars && name[i] != 0; ++i)
    text.push_back(name[i]);
  if (text.find(u'.') == std::u16string::npos) text += kCsvExtension;
  text.push_back(0);
  return text;
}

void addStatisticFileExtension(common::structOutputTaskRunStatisticInfo& record) {
  auto& name = record.wsFullPathName;
  constexpr std::size_t kChars = std::size(common::structOutputTaskRunStatisticInfo{}.wsFullPathName);
  // The cap at the last index keeps the write of the zero inside the array when the field has no
  // terminator.
  const std::size_t length =
      std::min<std::size_t>(std::find(std::begin(name), std::end(name), 0) - std::begin(name),
                            kChars - 1);
  name[length] = 0;
  if (std::find(name, name + length, u'.') != name + length) return;
  const std::size_t extension = std::size(kCsvExtension) - 1;
  // A name too long for the extension loses its tail: the start is at most kChars - 5, which
  // leaves room for four characters and the zero.
  const std::size_t start = std::min(length, kChars - 1 - extension);
  std::copy_n(kCsvExtension, extension + 1, name + start);
}

}  // namespace vg::engine

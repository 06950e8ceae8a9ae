// The old interface's emulation of the manual-scan folder lists and the task requests: the old
// "DriveDir" values and the old "Task" key, whose first use turns the old schedules into tasks.
#include <algorithm>
#include <cstring>

#include "common/task_records.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "rpc/client/old_emulation.h"

namespace vg::rpc::old_emulation {
namespace {

using old::OldKey;
namespace common = vg::common;

// An entry is 261 UTF-16 characters of folder text (522 bytes), two unused bytes, and at 524 a
// word that is nonzero when subfolders are included.
constexpr DWORD kFolderEntryBytes = 528;
constexpr DWORD kFolderValueBytes = 522;
constexpr DWORD kHeaderBytes = sizeof(common::structTaskHeader);
constexpr DWORD kScheduleBytes = sizeof(common::structTaskScheduleInfo);
constexpr DWORD kScanItemBytes = 1688;
constexpr DWORD kUpdateItemBytes = 884;
// The scan item follows the task header and the folder list follows the item, so the header takes
// 1884 - 1688 = 196 bytes.
constexpr DWORD kFolderListOffset = kHeaderBytes + kScanItemBytes;  // 1884
constexpr int kMaxPrescheduledKeys = 1000;

// The prefix "DIRSUB" with 3 gives "DIRSUB3".
std::u16string numbered(std::u16string_view prefix, DWORD number) {
  return std::u16string(prefix) + platform::toUtf16(std::to_string(number));
}

std::u16string driveDirOf(std::u16string_view subkey) {
  return std::u16string(subkey) + u"\\DriveDir";
}

// The folders of an old scan key as a target-folder list of at most `capacity` bytes.
Expected<std::vector<BYTE>> readFolders(old::OldServer& server, std::u16string_view subkey,
                                        DWORD capacity) {
  // The list starts with two words, its total size in bytes and its number of entries. Plain
  // folders come first and those with subfolders after them, so an order that mixed the two kinds
  // is not kept.
  auto key = OldKey::open(server, driveDirOf(subkey), old::kKeyRead);
  if (!key) return fail(key.code());
  // Below 8 bytes the subtraction would wrap, so there are no slots. A capacity of 2000 gives 1992
  // / 528 = 3. The 8-byte head is returned even then, so a caller must have room for it.
  const std::size_t slots = capacity < 8 ? 0 : (capacity - 8) / kFolderEntryBytes;
  std::vector<BYTE> list(8, 0);
  for (const auto& [kind, sub] : {std::pair{u"DIR", 0u}, std::pair{u"DIRSUB", 1u}}) {
    const DWORD count = key->dword(kind).valueOr(0);
    // A count from the old server never drives more reads than the list has room for.
    for (DWORD i = 0; i < count && i < slots && (list.size() - 8) / kFolderEntryBytes < slots;
         ++i) {
      auto folder = key->text(numbered(kind, i), kFolderValueBytes);
      // A numbered value that is missing or unreadable is skipped, so the list can hold fewer
      // entries than the stored counts promise.
      if (!folder) continue;
      std::vector<BYTE> entry(kFolderEntryBytes, 0);
      putWide(entry.data(), *folder, 261);
      putWord(entry.data(), 524, sub);
      list.insert(list.end(), entry.begin(), entry.end());
    }
  }
  // The head is filled in last, from what was really read: two entries give 1064 bytes and a count
  // of 2.
  putWord(list.data(), 0, static_cast<DWORD>(list.size()));
  putWord(list.data(), 4, static_cast<DWORD>((list.size() - 8) / kFolderEntryBytes));
  return list;
}

DWORD writeFolders(old::OldServer& server, std::u16string_view subkey, const BYTE* list,
                   DWORD size) {
  if (size < 8) return err::kInvalidParameter;
  // The count in the list is trusted only as far as the bytes reach. A count of 10 in a list of
  // 1064 bytes writes 2 entries.
  const DWORD entries = std::min<DWORD>(word(list, 4), (size - 8) / kFolderEntryBytes);
  auto created = OldKey::create(server, driveDirOf(subkey));
  if (!created) return created.code();
  auto names = created->valueNames();
  if (!names) return names.code();
  // All the old values go first. Otherwise a shorter new list would leave higher-numbered folders
  // from the previous one behind.
  for (const auto& name : *names) {
    if (auto done = created->deleteValue(name); !done) return done.code();
  }
  DWORD counts[2] = {0, 0};
  for (DWORD i = 0; i < entries; ++i) {
    const BYTE* entry = list + 8 + i * kFolderEntryBytes;
    const bool sub = word(entry, 524) != 0;
    // The two kinds are numbered separately: plain, with subfolders, plain becomes DIR0, DIRSUB0,
    // DIR1.
    const std::u16string name = numbered(sub ? u"DIRSUB" : u"DIR", counts[sub ? 1 : 0]++);
    if (auto done = created->setText(name, wideAt(entry, 261)); !done) return done.code();
  }
  // The counts are written after the folders they cover. If a write fails before this, the counts
  // are absent, and readFolders takes a missing count as 0.
  if (auto done = created->setDword(u"DIR", counts[0]); !done) return done.code();
  return codeOf(created->setDword(u"DIRSUB", counts[1]));
}

// "Time" as "%d:%d:%d": hour and minute.
std::pair<WORD, WORD> hourAndMinute(const std::u16string& time) {
  int parts[2] = {0, 0};
  std::size_t index = 0;
  for (char16_t c : time) {
    if (c == u':') {
      // Stops at the second colon: "9:30:15" gives 9 and 30. The seconds must not be reached,
      // because parts has no third element.
      if (++index == 2) break;
    } else if (c >= u'0' && c <= u'9') {
      // The cap keeps a long run of digits from overflowing the int and lets the result fit a
      // WORD. Characters other than digits and colons are ignored.
      parts[index] = std::min(parts[index] * 10 + (c - u'0'), 0xFFFF);
    }
  }
  return {static_cast<WORD>(parts[0]), static_cast<WORD>(parts[1])};
}

std::vector<BYTE> scheduleFrom(const OldKey& schedule, DWORD enabled, WORD frequency) {
  common::structTaskScheduleInfo info{};
  info.bScheduled = enabled;
  info.wFrequency = frequency;
  auto weekday = schedule.dword(u"Weekday");
  // The old weekday is moved on by one and wraps round, so 0 becomes 1 and 6 becomes 0. A missing
  // value gives 1.
  info.wWeekDay = weekday ? static_cast<WORD>((*weekday + 1) % 7) : 1;
  info.wDay = static_cast<WORD>(schedule.dword(u"Monthday").valueOr(0));
  const auto [hour, minute] = hourAndMinute(schedule.text(u"Time", 64).valueOr(u""));
  info.wHour = hour;
  info.wMinute = minute;
  std::vector<BYTE> bytes(kScheduleBytes);
  std::memcpy(bytes.data(), &info, kScheduleBytes);
  return bytes;
}

std::vector<BYTE> headerFor(std::u16string_view name) {
  std::vector<BYTE> header(kHeaderBytes, 0);
  // The extra character is the room for the terminator.
  putWide(header.data(), name, common::kMaxTaskNameChars + 1);
  return header;
}

// Writes one converted task under "Task".
DWORD writeTask(const OldKey& tasks, std::u16string_view name, std::u16string_view pointer,
                std::span<const BYTE> schedule, DWORD type, std::span<const BYTE> data1,
                const std::vector<BYTE>* folders) {
  auto task = OldKey::create(tasks.server(), u"Task\\" + std::u16string(name));
  if (!task) return task.code();
  const auto header = headerFor(name);
  // All five writes are carried out while the list is being built, before the first result is
  // looked at. A failure therefore does not stop the writes after it, and the first failure in
  // this order is the one returned. Type 3 is REG_BINARY.
  for (const auto& step :
       {task->setText(u"SchedulePointer", pointer), task->setBytes(u"Header", 3, header),
        task->setBytes(u"ScheduleInfo", 3, schedule), task->setDword(u"TaskType", type),
        task->setBytes(u"TaskData1", 3, data1)}) {
    if (!step) return step.code();
  }
  // Scan tasks bring a folder list and update tasks pass null. The list's size is stored as a
  // value of its own, which the size requests answer from.
  if (folders != nullptr) {
    if (auto done = task->setBytes(u"TaskData2", 3, *folders); !done) return done.code();
    return codeOf(task->setDword(u"TaskData2Size", static_cast<DWORD>(folders->size())));
  }
  return 0;
}

// The old schedules as tasks, once, when "Task" is created.
DWORD convertSchedules(old::OldServer& server, const OldKey& tasks) {
  auto serverName = server.computerName();
  if (!serverName) return serverName.code();
  if (auto update = OldKey::open(server, u"PrePatternUpdate", old::kKeyRead)) {
    // An old frequency of 1 becomes 2, and any other or missing value becomes 3.
    const WORD frequency = update->dword(u"Frequency").valueOr(0) == 1 ? 2 : 3;
    const auto schedule =
        scheduleFrom(*update, update->dword(u"ScheduleEnable").valueOr(0), frequency);
    std::vector<BYTE> item(kUpdateItemBytes, 0);
    putWord(item.data(), 0, 1);
    if (DWORD error = writeTask(tasks, *serverName + u"_PrePatternUpdate", u"PrePatternUpdate",
                                schedule, common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE, item,
                                nullptr);
        error != 0)
      return error;
  }
  for (DWORD n = 0; n < 100; ++n) {
    const std::u16string keyName = numbered(u"PrescheduledScan", n);
    auto scan = OldKey::open(server, keyName, old::kKeyRead);
    // The numbering may have gaps, so a missing key does not end the search; all numbers from 0 to
    // 99 are tried.
    if (!scan) continue;
    const DWORD oldFrequency = scan->dword(u"Frequency").valueOr(0);
    // Old frequencies 2 and 3 are kept, and anything else becomes 1.
    const WORD frequency =
        oldFrequency == 2 || oldFrequency == 3 ? static_cast<WORD>(oldFrequency) : 1;
    const auto schedule = scheduleFrom(*scan, 1, frequency);
    std::vector<BYTE> item(kScanItemBytes, 0);
    if (DWORD error = getManual(server, keyName, item.data(), kScanItemBytes); error != 0)
      return error;
    auto folders = readFolders(server, keyName, 0xFFFFFFFF);
    // Folders that cannot be read give an empty list instead of an error: the bytes are a size of
    // 8, low byte first, and a count of 0.
    std::vector<BYTE> list = folders ? *folders : std::vector<BYTE>{8, 0, 0, 0, 0, 0, 0, 0};
    // The key name is also stored as the task's SchedulePointer. The old key stays in place, and
    // deleting the task later removes it through that pointer.
    if (DWORD error = writeTask(tasks, *serverName + u"_" + keyName, keyName, schedule,
                                common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, item, &list);
        error != 0)
      return error;
  }
  return 0;
}

// "Task" with full access; created and filled from the old schedules when missing.
Expected<OldKey> openTasks(old::OldServer& server) {
  // An existing key is used as it is, so the conversion runs only in the request that had to
  // create "Task".
  if (auto tasks = OldKey::open(server, u"Task", old::kKeyAllAccess)) return tasks;
  auto tasks = OldKey::create(server, u"Task");
  if (!tasks) return fail(tasks.code());
  if (DWORD error = convertSchedules(server, *tasks); error != 0) return fail(error);
  return tasks;
}

}  // namespace

// Handles the folder list kept under the given scan key: 0x3000C replaces it, 0x3000A tells how
// many bytes it needs, and other codes read it into the buffer.
DWORD folderListRequest(old::OldServer& server, std::u16string_view subkey, DWORD code,
                        BYTE* buffer, DWORD size) {
  if (code == 0x3000C) return writeFolders(server, subkey, buffer, size);
  if (size < 4) return err::kInvalidParameter;
  if (code == 0x3000A) {
    auto key = OldKey::open(server, driveDirOf(subkey), old::kKeyRead);
    if (!key) return key.code();
    // The sum is done in 64 bits because two stored 32-bit counts times 528 can exceed 32 bits.
    // Three folders give 1592. The size comes from the counts alone, so it may be larger than the
    // list read later, which skips missing folders.
    const QWORD count = QWORD{key->dword(u"DIR").valueOr(0)} + key->dword(u"DIRSUB").valueOr(0);
    const QWORD bytes = count * kFolderEntryBytes + 8;
    if (bytes > 0xFFFFFFFF) return err::kInvalidData;
    putWord(buffer, 0, static_cast<DWORD>(bytes));
    return 0;
  }
  if (size < 8) return err::kInvalidParameter;
  auto list = readFolders(server, subkey, size);
  if (!list) return list.code();
  // This fits because readFolders was given the buffer size as its capacity.
  std::memcpy(buffer, list->data(), list->size());
  return 0;
}

DWORD taskRequest(old::OldServer& server, DWORD code, BYTE* buffer, DWORD size) {
  constexpr DWORD kKnown[] = {0x30101, 0x30102, 0x30103, 0x30104, 0x30106, 0x30107, 0x30109,
                              0x3010A, 0x30111, 0x30112, 0x30118, 0x30119, 0x3011A};
  // Unknown codes are turned away before openTasks, which may create "Task" and convert the old
  // schedules on the server.
  if (std::find(std::begin(kKnown), std::end(kKnown), code) == std::end(kKnown))
    return err::kRpcCannotSupport;
  if (size < 4) return err::kInvalidParameter;
  auto tasks = openTasks(server);
  if (!tasks) return tasks.code();
  if (code == 0x30102) {
    auto names = tasks->subkeyNames();
    if (!names) return names.code();
    putWord(buffer, 0, static_cast<DWORD>(names->size()));
    return 0;
  }
  if (code == 0x30103) {
    auto names = tasks->subkeyNames();
    if (!names) return names.code();
    // The first word holds the number of headers the caller wants, limited by what fits after that
    // word: 400 bytes leave 396, enough for 2 headers of 196.
    const std::size_t room = std::min<std::size_t>(word(buffer, 0), (size - 4) / kHeaderBytes);
    DWORD read = 0;
    for (const auto& name : *names) {
      if (read >= room) break;
      auto task = OldKey::open(server, u"Task\\" + name, old::kKeyAllAccess);
      // A task that cannot be opened or has no header is passed over without using a slot. The
      // headers stay packed, and the count written at the end is the number really copied.
      if (!task) continue;
      auto header = task->bytes(u"Header", kHeaderBytes);
      if (!header) continue;
      BYTE* slot = buffer + 4 + read * kHeaderBytes;
      // A stored header may be shorter than a slot, and the rest must not show old buffer
      // contents.
      std::memset(slot, 0, kHeaderBytes);
      std::memcpy(slot, header->data(), header->size());
      ++read;
    }
    putWord(buffer, 0, read);
    return 0;
  }
  // From here on each request starts with a task header whose first field is the task name.
  if (size < kHeaderBytes) return err::kInvalidParameter;
  const std::u16string name = wideAt(buffer, common::kMaxTaskNameChars + 1);
  // An empty name would make the path just "Task\", which does not point to a single task.
  if (name.empty()) return err::kInvalidParameter;
  const std::u16string taskPath = u"Task\\" + name;
  if (code == 0x30101) {
    // Of the requests that name a task, this is the only one that creates its key. Those below
    // open it and fail when it is missing.
    auto task = OldKey::create(server, taskPath);
    if (!task) return task.code();
    return codeOf(task->setBytes(u"Header", 3, {buffer, kHeaderBytes}));
  }
  auto task = OldKey::open(server, taskPath, old::kKeyAllAccess);
  if (!task) return task.code();
  auto needs = [&](DWORD bytes) { return size >= bytes; };
  switch (code) {
    case 0x30104: {
      // Read before the values are deleted, since SchedulePointer is one of them and is the only
      // link to the scan or update key.
      const std::u16string pointer = task->text(u"SchedulePointer", 520).valueOr(u"");
      auto values = task->valueNames();
      if (!values) return values.code();
      for (const auto& value : *values) {
        if (auto done = task->deleteValue(value); !done) return done.code();
      }
      if (!pointer.empty()) {
        // The pointer names a key directly under the product key, so that key is opened to delete
        // it. A failure here does not keep the task from being deleted.
        if (auto product = OldKey::open(server, u"", old::kKeyAllAccess))
          (void)product->deleteTree(pointer);
      }
      // Windows keeps a deleted key until its last handle is closed, so this handle is released
      // before the tree is deleted.
      task->close();
      return codeOf(tasks->deleteTree(name));
    }
    case 0x30106:
      if (!needs(kHeaderBytes + kScheduleBytes)) return err::kInvalidParameter;
      // This stores the schedule only. The "PrescheduledScan" key is made by 0x30109, which reads
      // ScheduleInfo, so the schedule has to be stored before the scan item for that key to
      // appear.
      return codeOf(task->setBytes(u"ScheduleInfo", 3, {buffer + kHeaderBytes, kScheduleBytes}));
    case 0x30107: {
      if (!needs(kHeaderBytes + kScheduleBytes)) return err::kInvalidParameter;
      auto schedule = task->bytes(u"ScheduleInfo", kScheduleBytes);
      if (!schedule) return schedule.code();
      std::memcpy(buffer + kHeaderBytes, schedule->data(), schedule->size());
      return 0;
    }
    case 0x30109: {
      if (!needs(kFolderListOffset + 8)) return err::kInvalidParameter;
      // The list's first word is its own size, cut to what the buffer holds: in 3000 bytes at most
      // 3000 - 1884 = 1116 are taken. Less than the 8-byte head is refused.
      const DWORD listBytes = std::min<DWORD>(word(buffer, kFolderListOffset),
                                              size - kFolderListOffset);
      if (listBytes < 8) return err::kInvalidParameter;
      const std::span<const BYTE> item{buffer + kHeaderBytes, kScanItemBytes};
      const std::span<const BYTE> folders{buffer + kFolderListOffset, listBytes};
      for (const auto& step : {task->setBytes(u"TaskData1", 3, item),
                               task->setBytes(u"TaskData2", 3, folders),
                               task->setDword(u"TaskData2Size", listBytes),
                               task->setDword(u"TaskType", common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW)}) {
        if (!step) return step.code();
      }
      auto schedule = task->bytes(u"ScheduleInfo", kScheduleBytes);
      // With a missing, short or disabled schedule the work is done: the task is stored and no
      // scan key is needed.
      if (!schedule || schedule->size() < 4 || word(schedule->data(), 0) == 0) return 0;
      // An enabled schedule: the old server runs it from a "PrescheduledScan" key of its own.
      for (int n = 0; n < kMaxPrescheduledKeys; ++n) {
        const std::u16string keyName = numbered(u"PrescheduledScan", static_cast<DWORD>(n));
        // A key that opens is already taken, so the first number that does not open is used.
        if (OldKey::open(server, keyName, old::kKeyRead)) continue;
        if (auto created = OldKey::create(server, keyName); !created) return created.code();
        if (DWORD error = setManual(server, keyName, item.data(), kScanItemBytes); error != 0)
          return error;
        // The scan key keeps its folders as separate values under "DriveDir", while the task holds
        // the same list as one block in TaskData2.
        if (DWORD error = writeFolders(server, keyName, folders.data(), listBytes); error != 0)
          return error;
        // The link is stored last, once the scan key is complete. The two delete requests find the
        // key through it.
        return codeOf(task->setText(u"SchedulePointer", keyName));
      }
      return err::kRpcCallFailed;
    }
    case 0x3010A: {
      if (!needs(kHeaderBytes + kUpdateItemBytes)) return err::kInvalidParameter;
      if (auto done = task->setBytes(u"TaskData1", 3, {buffer + kHeaderBytes, kUpdateItemBytes});
          !done)
        return done.code();
      return codeOf(task->setDword(u"TaskType", common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE));
    }
    case 0x30111: {
      // Twelve bytes follow the scan item: the list size twice, then the number of entries. The
      // entries themselves are not returned here.
      if (!needs(kFolderListOffset + 12)) return err::kInvalidParameter;
      auto item = task->bytes(u"TaskData1", kScanItemBytes);
      if (!item) return item.code();
      std::memcpy(buffer + kHeaderBytes, item->data(), item->size());
      auto listSize = task->dword(u"TaskData2Size");
      if (!listSize) return listSize.code();
      putWord(buffer, kFolderListOffset, *listSize);
      putWord(buffer, kFolderListOffset + 4, *listSize);
      // A stored size of 1064 gives (1064 - 8) / 528 = 2. A size below 8 gives 0, because the
      // subtraction would wrap.
      putWord(buffer, kFolderListOffset + 8, *listSize < 8 ? 0 : (*listSize - 8) / kFolderEntryBytes);
      return 0;
    }
    case 0x30112: {
      if (!needs(kHeaderBytes + 4)) return err::kInvalidParameter;
      auto listSize = task->dword(u"TaskData2Size");
      if (!listSize) return listSize.code();
      putWord(buffer, kHeaderBytes, *listSize);
      return 0;
    }
    case 0x30118: {
      if (!needs(kHeaderBytes + 4)) return err::kInvalidParameter;
      auto type = task->dword(u"TaskType");
      // The caller must name the type it expects, so an item of another type is not removed by
      // mistake. Unlike 0x30104, this request keeps the task key with its header and schedule.
      if (!type || *type != word(buffer, kHeaderBytes)) return err::kRpcCallFailed;
      (void)task->deleteValue(u"TaskType");
      const std::u16string pointer = task->text(u"SchedulePointer", 520).valueOr(u"");
      if (!pointer.empty()) {
        if (auto product = OldKey::open(server, u"", old::kKeyAllAccess))
          (void)product->deleteTree(pointer);
        (void)task->deleteValue(u"SchedulePointer");
      }
      for (const char16_t* value : {u"TaskData2", u"TaskData2Size", u"TaskData1"})
        (void)task->deleteValue(value);
      return 0;
    }
    case 0x30119: {
      if (!needs(kHeaderBytes + 8)) return err::kInvalidParameter;
      // The word after the header is an index. Both 0 and 1 are accepted and get the same answer,
      // the task's single type, written in the word after it.
      if (word(buffer, kHeaderBytes) >= 2) return err::kRpcCallFailed;
      auto type = task->dword(u"TaskType");
      if (!type) return type.code();
      putWord(buffer, kHeaderBytes + 4, *type);
      return 0;
    }
    case 0x3011A: {
      if (!needs(kHeaderBytes + 4)) return err::kInvalidParameter;
      auto type = task->dword(u"TaskType");
      if (!type) return type.code();
      putWord(buffer, kHeaderBytes, *type);
      return 0;
    }
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc::old_emulation

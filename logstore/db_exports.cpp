// The DB_ entry points of the log database library.
#include <cstring>
#include <new>
#include <thread>

#include "logstore/log_key.h"
#include "logstore/log_library.h"
#include "logstore/log_search.h"
#include "logstore/log_settings.h"
#include "logstore/log_store.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/xbase/table.h"

// Finds, reads, changes, deletes and appends log records by a 16-character key kept in the
// record's TI. Searches run on a heap-allocated handle over the library's search tables, while the
// calls by key and the append work on the writer's table under the library's critical section and
// a reader role of its gate. A find call returns the handle and leaves its code in the last error;
// the handle has to go back through DB_CloseFindRecord even when nothing matched. Deletion only
// marks records and packing is requested separately, a path the append also uses to empty a table
// that is due for rotation.
struct LogStoreSearch {
  LogStoreSearch(vg::logstore::ReaderGate& gate, vg::logstore::SearchTables& tables,
                 const vg::logstore::SearchFilter& filter)
      : search(gate, tables, filter) {}
  vg::logstore::LogSearch search;
};

namespace vg::logstore {
namespace {

using platform::kTraceLevelError;
using platform::kTraceLevelInfo;
using platform::tracePrintf;
using platform::xbase::Position;
using platform::xbase::Table;

constexpr DWORD kNotFound = 2;
constexpr DWORD kEnd = err::kHandleEof;       // 38
constexpr DWORD kStart = err::kNegativeSeek;  // 131
constexpr QWORD kEmptyEnoughBytes = 10240;    // a packed, empty table is smaller
// With steps of 1000 ms an append waits about five minutes at most for the pack, then goes on
// whatever the table's size.
constexpr int kPackWaits = 301;
constexpr auto kPackWaitStep = std::chrono::milliseconds(1000);

// The reader role for one call.
class ReaderRole {
 public:
  // Remembers whether the gate let this call in, so that the destructor leaves only a role that
  // was really taken. Callers check code() before touching a table.
  explicit ReaderRole(ReaderGate& gate) : m_gate(gate), m_entered(gate.enterAsReader()) {}
  ~ReaderRole() {
    if (m_entered) m_gate.leaveAsReader();
  }
  DWORD code() const { return m_entered.code(); }

 private:
  ReaderGate& m_gate;
  Status m_entered;
};

// Runs `body` under the library's critical section when its status is 0; else the status.
template <typename Body>
DWORD withWriter(Body&& body) {
  // The order matters: a library with a nonzero status is turned away before its gate is used, and
  // the section is entered before the role. The role is declared last, so it is given up first on
  // return.
  LogLibrary* library = logLibrary();
  if (library == nullptr) return kNotOpened;
  if (library->status() != 0) return library->status();
  std::lock_guard section(library->section());
  ReaderRole role(*library->gate());
  if (role.code() != 0) return role.code();
  return body(*library);
}

// Folds a position and an error into one number: 0 means the table rests on a record, and the
// caller compares the rest with Position::End.
DWORD positionCode(const Expected<Position>& position) {
  return position ? static_cast<DWORD>(*position) : position.code();
}

// Seeks the writer's table for a key: 0 found, 2 on the next greater key, 38 beyond the last.
DWORD seekKey(Table& table, std::string_view key) {
  auto position = table.seek(key);
  if (!position) return position.code();
  switch (*position) {
    case Position::Found:
      return 0;
    case Position::After:
      return kNotFound;
    default:
      return kEnd;
  }
}

// A nonzero code does not mean there is no handle: an empty result carries both, and the handle
// still has to be closed.
struct Opened {
  LogStoreSearch* search = nullptr;
  DWORD code = 0;
};

// Opens a search and takes its first step: the handle (also when nothing matched) and the code.
Opened openSearch(LogStoreRecord* out, const SearchFilter& filter, bool backward,
                  const char* name) {
  LogStoreSearch* search = nullptr;
  try {
    LogLibrary* library = logLibrary();
    if (library == nullptr || library->gate() == nullptr) return {nullptr, kNotOpened};
    // A failed allocation gives null here, while an exception from the constructor goes to the
    // handler below with `search` still null, where the delete does nothing.
    search = new (std::nothrow) LogStoreSearch(*library->gate(), library->searchTables(), filter);
    if (search == nullptr) return {nullptr, err::kNotEnoughMemory};
    if (const DWORD opened = search->search.open(); opened != 0) {
      delete search;
      return {nullptr, opened};
    }
    const DWORD step = backward ? search->search.moveLast() : search->search.moveFirst();
    if (step == 0) {
      if (out != nullptr) search->search.read(*out);
      return {search, 0};
    }
    // Nothing matched: the handle stays open and the code tells the direction, 38 for a forward
    // search and 131 for a backward one. Other failures destroy the search and return no handle.
    if (step == (backward ? kStepStart : kStepEnd)) return {search, backward ? kStart : kEnd};
    delete search;
    return {nullptr, step};
  } catch (...) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "%s EXCEPTION!!!\n", name);
    delete search;  // never leave a reader role behind
    return {nullptr, err::kNotEnoughMemory};
  }
}

// A failed step or an end reached leaves the handle open, so the caller still closes it. A null
// `out` moves the search without reading the row.
DWORD stepSearch(LogStoreSearch* search, LogStoreRecord* out, bool backward) {
  if (search == nullptr) return err::kInvalidHandle;
  try {
    const DWORD step = backward ? search->search.movePrevious() : search->search.moveNext();
    if (step == 0) {
      if (out != nullptr) search->search.read(*out);
      return 0;
    }
    if (step == (backward ? kStepStart : kStepEnd)) return backward ? kStart : kEnd;
    return step;
  } catch (...) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "CReadGdLogStore::MoveNext EXCEPTION");
    return err::kNotEnoughMemory;
  }
}

SearchFilter filterOf(std::int64_t fromTime, std::int64_t toTime, WORD levelMask, WORD categoryMask,
                      WORD eventMask) {
  return {fromTime, toTime, levelMask, categoryMask, eventMask};
}

// The rotation before an append: a backup copy when the table is due, then an emptied table.
void rotateBeforeAppend(LogLibrary& library) {
  // One open of the settings key (made when missing) for all the values.
  auto settings = serviceKey();
  if (!settings) {
    // Without the settings key the rotation is not given up: the age check is skipped and the size
    // check runs with null settings.
    tracePrintf(kTraceLogStore, kTraceLevelError, "ERROR: RegOpenKeyEx() failed [%d]",
                static_cast<int>(settings.code()));
  } else if (readDwordSetting(*settings, "EnableDBIssueFix").value_or(0) != 0) {
    // A nonzero EnableDBIssueFix turns the rotation off altogether; a missing value counts as 0
    // and leaves it on.
    return;
  }
  tracePrintf(kTraceLogStore, platform::kTraceLevelDetail, "EnableDBIssueFix is [%d]", 0);
  LogWriter& writer = library.writer();
  BackupKind kind;
  // Age is asked first, so a table due by both age and size is backed up as ByAge.
  if (settings && writer.dueByAge(*settings)) {
    kind = BackupKind::ByAge;
  } else if (writer.dueBySize(settings ? &*settings : nullptr, false)) {
    kind = BackupKind::BySize;
  } else {
    return;
  }
  // Nothing is deleted without a finished backup; after a failure the append simply goes into the
  // full table.
  if (!writer.backup(kind)) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "Rename Old DB failed");
    return;
  }
  // These bounds and masks select the whole table. The append already holds the critical section
  // and each deletion enters it again on the same thread, so the section must stay recursive.
  DB_DeleteAllRecord(0, kNoUpperBound, 0xFFFF, 0xFFFF, 0xFFFF);
  // Let the pack thread empty the table so that the append goes into it.
  for (int i = 0; i < kPackWaits; ++i) {
    // An unreadable size ends the wait as well, so an error here cannot hold up the append.
    auto size = writer.table().fileSize();
    if (!size || *size < kEmptyEnoughBytes) break;
    platform::clock().sleepFor(kPackWaitStep);
  }
}

// Builds the key from 8 hex digits of time and 8 of sequence. With the time 65000000, the first
// record gets 6500000000000000; if 6500000000000004 is the last one of that second, the new key is
// 6500000000000005.
DWORD appendRecord(LogLibrary& library, LogStoreRecord& record) {
  Table& table = library.writer().table();
  const FieldHandles& fields = library.writer().fields();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
          .count();
  const std::int64_t time = keySeconds(seconds) & 0xFFFFFFFF;
  std::string key = hexDigits(time, 8);
  // The append lock is held from the search for the last sequence number to the append itself;
  // otherwise two writers could pick the same key. Each way out below has to unlock.
  if (auto locked = table.lockAppend(); !locked) return locked.code();
  auto sought = table.seek(key);
  if (!sought) {
    table.unlock();
    return sought.code();
  }
  if (*sought != Position::Found) {
    key += "00000000";
  } else {
    // The last record of this second: the one before the first of the next second.
    auto next = time == 0xFFFFFFFF ? table.bottom() : table.seek(hexDigits(time + 1, 8));
    if (next && (*next == Position::Found || *next == Position::After)) {
      // The seek stopped at the first record of a later second, so one step back is the last
      // record of this one.
      next = table.skip(-1);
    } else if (next) {
      // No record lies at or beyond the next second, so the table's last record is the one wanted.
      next = table.bottom();
    }
    if (!next || *next != Position::Found) {
      table.unlock();
      return next ? platform::xbase::code::kRecordNumber : next.code();
    }
    const std::string_view last = table.fieldBytes(fields[TI]);
    key = std::string(last.substr(0, 8)) +
          hexDigits(static_cast<std::int64_t>(keySequence(last)) + 1, 8);
  }
  // The new key goes back to the caller in TI, which needs room for 16 characters and the
  // terminator; what the caller had there is overwritten.
  std::memcpy(record.TI, key.data(), 16);
  record.TI[16] = '\0';
  table.blank();
  Status appended = assignFields(table, fields, record, kAllFields);
  if (appended) appended = table.append();
  table.unlock();
  return appended.code();
}

}  // namespace
}  // namespace vg::logstore

using namespace vg::logstore;  // the entry points below are C functions at global scope
using vg::DWORD;
using vg::Status;
using vg::WORD;

LogSearchHandle DB_FindFirstRecord(LogStoreRecord* out, std::int64_t fromTime, std::int64_t toTime,
                                   WORD levelMask, WORD categoryMask, WORD eventMask) {
  const Opened opened =
      openSearch(out, filterOf(fromTime, toTime, levelMask, categoryMask, eventMask), false,
                 "DB_FindFirstRecord");
  // Set on success too, as 0: the caller needs it to tell a first record from an empty result,
  // since both return a handle.
  vg::setLastError(opened.code);
  return opened.search;
}

DWORD DB_FindNextRecord(LogSearchHandle search, LogStoreRecord* out) {
  return stepSearch(search, out, false);
}

LogSearchHandle DB_FindLastRecord(LogStoreRecord* out, std::int64_t fromTime, std::int64_t toTime,
                                  WORD levelMask, WORD categoryMask, WORD eventMask) {
  const Opened opened =
      openSearch(out, filterOf(fromTime, toTime, levelMask, categoryMask, eventMask), true,
                 "DB_FindLastRecord");
  vg::setLastError(opened.code);
  return opened.search;
}

DWORD DB_FindPrevRecord(LogSearchHandle search, LogStoreRecord* out) {
  return stepSearch(search, out, true);
}

// Takes the address of the handle to clear it, so closing the same variable twice does nothing.
void DB_CloseFindRecord(LogSearchHandle* search) {
  if (search == nullptr || *search == nullptr) return;
  delete *search;
  *search = nullptr;
}

DWORD DB_GetTheRecord(LogStoreRecord* record) {
  if (record == nullptr) return vg::err::kInvalidParameter;
  return withWriter([&](LogLibrary& library) -> DWORD {
    Table& table = library.writer().table();
    // Takes exactly 16 bytes, so TI must hold a full key but needs no terminator.
    const std::string key(record->TI, 16);
    if (const DWORD found = seekKey(table, key); found != 0) return found;
    // The row is copied out before the level changes from 300 to 200, which is why the caller gets
    // the old value. If the write then fails, the record is filled although the code is an error.
    readRow(table, library.writer().fields(), *record);
    if (record->CA != 16 || record->LE != 300) return 0;
    // Reading an unread infection copy marks it read; the caller still sees it unread.
    Status written = table.setInteger(library.writer().fields()[LE], 200);
    if (written) written = table.write();
    table.unlock();
    return written.code();
  });
}

DWORD DB_GetNextRecord(LogStoreRecord* record) {
  if (record == nullptr) return vg::err::kInvalidParameter;
  return withWriter([&](LogLibrary& library) -> DWORD {
    Table& table = library.writer().table();
    const std::string key(record->TI, 16);
    const DWORD found = seekKey(table, key);
    // The given record is gone, but the seek already rests on its successor, and a skip would lose
    // that one. With keys ending in 01 and 03, asking after 02 reads 03 here, while asking after
    // 01 finds it and skips to 03 below.
    if (found == kNotFound) {
      readRow(table, library.writer().fields(), *record);
      return 0;
    }
    if (found != 0) return found;
    const DWORD next = positionCode(table.skip(1));
    if (next != 0) return next == static_cast<DWORD>(Position::End) ? kEnd : next;
    readRow(table, library.writer().fields(), *record);
    return 0;
  });
}

void DB_DeleteTheRecord(const char* key) {
  if (key == nullptr) return;
  withWriter([&](LogLibrary& library) -> DWORD {
    Table& table = library.writer().table();
    // The length is capped at 16, so a key without a terminator is not read past its end. A key
    // that is not found is passed over silently.
    if (seekKey(table, std::string(key, ::strnlen(key, 16))) != 0) return 0;
    table.markDeleted();
    const Status written = table.write();
    table.unlock();
    // Only a mark that reached the table is counted.
    if (written) library.countDeletion();
    return written.code();
  });
}

void DB_DeleteAllRecord(std::int64_t fromTime, std::int64_t toTime, WORD levelMask,
                        WORD categoryMask, WORD eventMask) {
  LogLibrary* library = logLibrary();
  if (library == nullptr || library->status() != 0) return;
  // Negative bounds mean an open range: from the beginning, or without an upper limit.
  if (fromTime < 0) fromTime = 0;
  if (toTime < 0) toTime = kNoUpperBound;
  LogStoreRecord record{};
  Opened opened =
      openSearch(&record, filterOf(fromTime, toTime, levelMask, categoryMask, eventMask), false,
                 "DB_FindFirstRecord");
  if (opened.search != nullptr && opened.code == 0) {
    do {
      // Each deletion enters and leaves the writer's section by itself, so in a direct call other
      // threads can get in between two records.
      DB_DeleteTheRecord(record.TI);
      std::this_thread::yield();
    } while (DB_FindNextRecord(opened.search, &record) == 0);
  }
  // The search is closed first so that its reader role is no longer held when the pack is
  // requested.
  DB_CloseFindRecord(&opened.search);
  library->requestPack();
}

DWORD DB_ModifyTheRecord(const LogStoreRecord* record) {
  if (record == nullptr) return vg::err::kInvalidParameter;
  return withWriter([&](LogLibrary& library) -> DWORD {
    Table& table = library.writer().table();
    // Only an exact match is changed; a seek that lands on a greater key returns 2 and leaves that
    // record alone.
    if (const DWORD found = seekKey(table, std::string(record->TI, 16)); found != 0) return found;
    Status written = assignFields(table, library.writer().fields(), *record, kChangedFields);
    if (written) written = table.write();
    table.unlock();
    return written.code();
  });
}

DWORD DB_AppendRecord(LogStoreRecord* record) {
  if (record == nullptr) return vg::err::kInvalidParameter;
  LogLibrary* library = logLibrary();
  if (library == nullptr) return kNotOpened;
  if (library->status() != 0) return library->status();
  std::lock_guard section(library->section());
  // Runs inside the section but before the reader role is taken, which is why withWriter is not
  // used: the append holds no role of its own while it waits for the pack.
  rotateBeforeAppend(*library);
  ReaderRole role(*library->gate());
  if (role.code() != 0) return role.code();
  return appendRecord(*library, *record);
}

// The process's read-write handle on the log table.
#include "logstore/log_writer.h"

#include <system_error>

#include "logstore/log_settings.h"
#include "logstore/reader_gate.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"
#include "platform/xbase/result.h"
#include "platform/xbase/table.h"

namespace vg::logstore {

using platform::kTraceLevelError;
using platform::kTraceLevelInfo;
using platform::tracePrintf;
using platform::xbase::Table;

namespace {

// A positive code: the table file could not be opened and was moved aside; the next attempt
// creates a new one.
constexpr DWORD kMovedAside = 70;

}  // namespace

// Relies on the header declaring m_folder before m_tableFile: members are initialised in
// declaration order, so the table path is built from the stored folder, not from the moved-from
// parameter. No file is touched until open().
LogWriter::LogWriter(std::filesystem::path folder)
    : m_folder(std::move(folder)), m_tableFile(m_folder / "VglrLog.dbf") {}

// Defined here because the header only forward-declares Table, and destroying the unique_ptr needs
// the complete type.
LogWriter::~LogWriter() = default;

std::filesystem::path LogWriter::indexFile() const {
  return Table::indexPathFor(m_tableFile);
}

void LogWriter::close() {
  m_table.reset();
}

// One attempt at opening, without any locking of its own: open() calls it under the writer lock.
// It may fail with m_table already set, for instance when the log's fields are missing, so the
// caller has to close() after an error.
DWORD LogWriter::openOnce() {
  std::error_code ignored;
  Expected<std::unique_ptr<Table>> table = fail(platform::xbase::code::kOpen);
  if (!std::filesystem::exists(m_tableFile, ignored)) {
    // An index left behind by a deleted table describes rows that no longer exist, so it goes
    // before the new table is created. deleteTableFile() removes only the table and leaves such an
    // index.
    std::filesystem::remove(indexFile(), ignored);
    table = Table::create(m_tableFile, logFields(), logTags());
  } else {
    // A missing index (or one whose tag list cannot be read) is made from the tag list.
    platform::xbase::OpenOptions options;
    options.tags = logTags();
    table = Table::open(m_tableFile, options);
  }
  if (!table) return table.code();
  m_table = std::move(*table);
  auto fields = findFields(*m_table);
  if (!fields) return fields.code();
  m_fields = *fields;
  // Selecting the key tag also serves as the test that the index is ours. After the index is
  // rebuilt the tag must be selected again, and a second failure is final for this attempt.
  if (!m_table->selectTag(kTiTag)) {
    // An index from elsewhere without our tags: make ours rather than give up the rows.
    if (auto made = m_table->createIndex(logTags()); !made) return made.code();
    if (auto selected = m_table->selectTag(kTiTag); !selected) return selected.code();
  }
  return 0;
}

// The writer lock is held over both attempts and the rename between them, so no other holder of
// that lock sees the moment when the table file is missing. Every path after the lock is taken
// leaves the loop through unlockWriter().
DWORD LogWriter::open(ReaderGate& gate) {
  if (auto locked = gate.lockWriter(); !locked) return locked.code();
  DWORD result = 0;
  // Two attempts at most. If attempt 0 fails and the file is moved aside, attempt 1 finds no table
  // and creates one, giving 0. If attempt 1 fails as well, its own error is returned and nothing
  // more is moved.
  for (int attempt = 0; attempt < 2; ++attempt) {
    close();
    result = openOnce();
    if (result == 0) break;
    tracePrintf(kTraceLogStore, kTraceLevelError, "!!! CWriteGdLogStore::Open() <%d> error [%d]",
                attempt, static_cast<int>(result));
    // Drops a handle that openOnce() may have left set, so the file is not held open during the
    // rename and isOpen() is false after a failure.
    close();
    if (attempt == 0) {
      // Keep the unreadable table for inspection and start a new one.
      std::error_code moved;
      // The rename replaces an earlier VglrLog.bak, so only the latest unreadable table is kept.
      // If it fails, the loop ends with the error from openOnce().
      std::filesystem::rename(m_tableFile, std::filesystem::path(m_folder / "VglrLog.bak"), moved);
      if (moved) break;
      result = kMovedAside;
    }
  }
  gate.unlockWriter();
  if (result != 0)
    tracePrintf(kTraceLogStore, kTraceLevelError, "!!! CWriteGdLogStore::Open() error [%d]",
                static_cast<int>(result));
  return result;
}

// Not a pure check: it also stores the time from which the next period counts. A MaxDbDay that is
// missing, 0 or 0xFFFFFFFF turns rotation by age off before the stored time is looked at.
bool LogWriter::dueByAge(const platform::RegistryKey& settings) {
  const platform::RegistryKey* key = &settings;
  DWORD days = 0;
  DWORD size = sizeof(days);
  if (!key->queryValue(std::string_view("MaxDbDay"), nullptr, reinterpret_cast<BYTE*>(&days),
                       &size) ||
      days == 0 || days == 0xFFFFFFFFu) {
    return false;
  }
  const QWORD now = localFiletime(platform::clock().now());
  QWORD last = 0;
  // The size is both input and output of the query, so it is set again for the eight-byte value.
  // Any other size read back is treated like a missing value.
  size = sizeof(last);
  if (auto read = key->queryValue(std::string_view("LogStoreBackUpTime"), nullptr,
                                  reinterpret_cast<BYTE*>(&last), &size);
      !read || size != sizeof(last)) {
    tracePrintf(kTraceLogStore, kTraceLevelError,
                "CWriteGdLogStore::RegQueryValueEx(%s) Error code(%d)!", "LogStoreBackUpTime",
                static_cast<int>(read ? err::kInvalidData : read.code()));
    // With no usable stored time the period starts now, so the first check is never due. With
    // MaxDbDay 7, rotation comes due at the midnight that begins the seventh day after this one.
    if (key->setQword(u"LogStoreBackUpTime", now)) {
      tracePrintf(kTraceLogStore, kTraceLevelInfo,
                  "CWriteGdLogStore::RegSetValueEx(%s) successfully!", "BackUpDbTime");
    }
    return false;
  }
  if (now < ageDueTime(last, days)) return false;
  // The new time has to be stored before the rotation is reported as due. Were a failed store
  // ignored, the old time would remain and each later check would be due again.
  if (!key->setQword(u"LogStoreBackUpTime", now)) return false;
  tracePrintf(kTraceLogStore, kTraceLevelInfo, "CWriteGdLogStore::RegSetValueEx(%s) successfully!",
              "LogStoreBackUpTime");
  return true;
}

bool LogWriter::dueBySize(const platform::RegistryKey* settings, bool byName) {
  const auto setting =
      settings != nullptr ? readDwordSetting(*settings, "MaxDbSize") : std::nullopt;
  // A missing setting is passed on as 0xFFFFFFFF, which sizeLimit() turns into the default of 10
  // MB. A configured 0 gives limit 0 and returns before the file is looked at.
  const QWORD limit = sizeLimit(setting.value_or(0xFFFFFFFFu));
  if (limit == 0) return false;
  QWORD size = 0;
  if (byName) {
    std::error_code error;
    size = std::filesystem::file_size(m_tableFile, error);
    // On failure file_size() returns the largest possible value, which would pass for a table over
    // the limit, so the error is checked before the size is used.
    if (error) {
      tracePrintf(kTraceLogStore, kTraceLevelError, "open DB file failed, error [%d]",
                  error.value());
      return false;
    }
  } else {
    if (!m_table) return false;
    auto fileSize = m_table->fileSize();
    if (!fileSize) {
      tracePrintf(kTraceLogStore, kTraceLevelError, "CWriteGdLogStore::GetFileSize() error=%lu",
                  fileSize.code());
      return false;
    }
    size = *fileSize;
  }
  tracePrintf(kTraceLogStore, kTraceLevelInfo,
              "CWriteGdLogStore::File Size=(0x%lX, 0x%lX), MaxSize=0x%I64X",
              static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), limit);
  return sizeDue(size, limit);
}

// The table itself stays in place, since this copies rather than moves. The target name is precise
// to one second, so a second backup of the same kind within that second fails with kFileExists
// instead of overwriting the first.
Expected<std::filesystem::path> LogWriter::backup(BackupKind kind) {
  std::error_code error;
  // An open table keeps its index: only a closed table's index may go (it is rebuilt on open).
  if (!m_table) std::filesystem::remove(indexFile(), error);
  const std::filesystem::path target = m_folder / backupFileName(kind, platform::clock().now());
  // While the copy runs no other handle may change the table.
  const bool locked = m_table && m_table->lockAppend();
  std::filesystem::copy_file(m_tableFile, target, std::filesystem::copy_options::none, error);
  if (locked) m_table->unlock();
  if (error) {
    const DWORD code =
        error == std::errc::file_exists ? err::kFileExists : err::fromErrno(error.value());
    tracePrintf(kTraceLogStore, kTraceLevelError, "CWriteGdLogStore::MoveFileExA(%s, %s)=%lu",
                m_tableFile.string(), target.string(), code);
    return fail(code);
  }
  tracePrintf(kTraceLogStore, kTraceLevelInfo, "CWriteGdLogStore::rename (%s, %s) success",
              m_tableFile.string(), target.string());
  return target;
}

Status LogWriter::deleteTableFile(ReaderGate& gate) {
  tracePrintf(kTraceLogStore, kTraceLevelInfo, "CWriteGdLogStore::DBDelete in");
  if (auto locked = gate.lockWriter(); !locked) return locked;
  // Our own handle is released first, under the lock, so no open Table is left on a deleted file.
  // The next open() then creates an empty table.
  close();
  std::error_code error;
  const bool removed = std::filesystem::remove(m_tableFile, error);
  gate.unlockWriter();
  tracePrintf(kTraceLogStore, kTraceLevelInfo, "CWriteGdLogStore::DBDelete out");
  if (!removed) {
    // remove() returns false without setting an error when the file was not there, so that case is
    // given its own code.
    const DWORD code = error ? err::fromErrno(error.value()) : err::kFileNotFound;
    tracePrintf(kTraceLogStore, kTraceLevelError,
                "CWriteGdLogStore::DBDelete() DeleteFile error [%d]", static_cast<int>(code));
    return fail(code);
  }
  return {};
}

}  // namespace vg::logstore

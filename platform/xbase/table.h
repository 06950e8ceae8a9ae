// An xBase table: a dBASE table file with its production compound index, shared between
// processes and handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/xbase/dbf_format.h"
#include "platform/xbase/detail/file.h"
#include "platform/xbase/field.h"
#include "platform/xbase/result.h"
#include "platform/xbase/table_lock.h"

namespace vg::platform::xbase {

class IndexFile;
class Tag;

struct OpenOptions {
  bool readOnly = false;
  // Open the production index (the .cdx beside the table). Without it, or without a selected
  // tag, the table walks in record order and includes deleted records.
  bool withIndex = true;
  // Read-write opens: when the index is missing or its tag list cannot be read, it is created
  // from these tags (empty: such an open fails with code::kOpen or code::kIndexDamaged).
  std::vector<TagSpec> tags;
  // The lock between handles; empty: makeFileRangeLock.
  TableLockFactory lockFactory;
  // Read-only opens: read records through a shared read-only mapping of the table file instead
  // of one read call each, for long walks. Only for tables whose file is never cut short while
  // such a handle may read it (a pack that waits until no reader is left, as the log's does).
  bool mapRecords = false;
};

// One handle on a table. Handles are independent: each has its own position, record buffer and
// lock, and sees the changes of other handles and processes at its next positioning call.
// A handle is used by one thread at a time.
//
// Positions: 1-based record numbers; after a skip past the last record the handle stands at the
// end position (eof, record number = count + 1, blank buffer). Errors are code:: values.
//
// Crash safety: an append writes the record, then the header's count, then the index; a process
// killed at any point leaves a table that opens with every appended record whose append
// returned; a missing or damaged index is rebuilt from the table when it is next used.
class Table {
 public:
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Creates a new table file (failing with code::kCreate when it exists) and, when `tags` is not
  // empty, its production index (replacing a stale one), then opens it for reading and writing.
  static Expected<std::unique_ptr<Table>> create(const std::filesystem::path& path,
                                                 const std::vector<FieldSpec>& fields,
                                                 const std::vector<TagSpec>& tags,
                                                 TableLockFactory lockFactory = {});
  // Opens a table. code::kOpen when a file cannot be opened, code::kDataDamaged when the table
  // file is not a consistent table (header, descriptors or size), code::kIndexDamaged when the
  // index's tag list cannot be read and no tags were given.
  static Expected<std::unique_ptr<Table>> open(const std::filesystem::path& path,
                                               const OpenOptions& options = {});

  const std::filesystem::path& path() const { return m_path; }
  static std::filesystem::path indexPathFor(const std::filesystem::path& tablePath);
  bool readOnly() const { return m_readOnly; }
  // False once the table's path (or its index's) names another file than this handle has open:
  // removed, or made anew. Such a handle still reads its old files, never the new ones.
  bool stillAtItsPath() const;

  // Fields.
  int fieldCount() const { return static_cast<int>(m_layout.fields.size()); }
  const FieldSpec& field(int index) const {
    return m_layout.fields[static_cast<std::size_t>(index)];
  }
  // The field's index by name (any case); code::kFieldName when there is none.
  Expected<int> fieldIndex(std::string_view name) const;

  // Index and tags.
  bool hasIndex() const { return m_index != nullptr; }
  // (Re)creates the production index from `tags` and fills it. Read-write handles only.
  Status createIndex(const std::vector<TagSpec>& tags);
  std::vector<std::string> tagNames() const;
  // Selects a tag by name for seek and skip; code::kTagName when there is none.
  Status selectTag(std::string_view name);
  // Back to record order.
  void selectRecordOrder();
  // The selected tag's name; empty in record order.
  std::string selectedTag() const;
  // Entries of the selected tag (record order: the record count).
  Expected<DWORD> entryCount();

  // Position.
  Expected<DWORD> recordCount();
  DWORD recordNumber() const { return m_recno; }
  bool eof() const { return m_eof; }
  bool bof() const { return m_bof; }
  // First or last record in the current order: Found, or End when there is none.
  Expected<Position> top();
  Expected<Position> bottom();
  // To the end position (End); a backward skip from there reaches the last record.
  Expected<Position> goEnd();
  // To a record by number (its tag position follows it); code::kRecordNumber when out of range.
  Expected<Position> go(DWORD recordNumber);
  // Skips `count` records (negative: backward): Found, End (past the last) or Start (before the
  // first: the handle stays on the first record).
  Expected<Position> skip(long count = 1);
  // Seeks the selected tag with the first key.size() bytes of its key: Found, After (on the next
  // greater key) or End. code::kTagName in record order.
  Expected<Position> seek(std::string_view key);

  // The current record (its buffer; changes reach the file with write or append).
  bool deleted() const { return !m_record.empty() && m_record[0] == kDeletedMark; }
  void markDeleted(bool deleted = true);
  // A character field's stored bytes (numeric fields: their text).
  std::string_view fieldBytes(int index) const;
  // A numeric field's value (decimals cut off); blanks read as 0. code::kFieldValue when the
  // field holds no number.
  Expected<std::int64_t> integerField(int index) const;
  // Stores bytes into a character field: cut to its width, padded with blanks.
  Status setCharacter(int index, std::string_view bytes);
  // Stores an integer into a numeric field, right-aligned; code::kFieldValue when it does not fit.
  Status setInteger(int index, std::int64_t value);
  // Empties the buffer (blank fields, not deleted), ready for append.
  void blank();

  // Writes the buffer over the current record and updates every tag.
  Status write();
  // Appends the buffer as a new record, which becomes the current one.
  Status append();

  // Holds the table's exclusive lock across several calls (a read of the last key and the
  // append that follows, say) until unlock(). Other handles wait meanwhile.
  Status lockAppend();
  void unlock();

  // Removes deleted records (renumbering the rest) and rebuilds the index; ends at top.
  Status pack();
  // Rebuilds every tag from the table.
  Status reindex();
  // The size of the table file in bytes.
  Expected<QWORD> fileSize() const;

 private:
  struct Held;
  Table();
  Status take(TableLock::Mode mode, Held& held);
  void releaseLock();
  Status refresh();
  Status syncLocked();
  Status rebuildLocked(bool write);
  Status readCount();
  Status readRecord(DWORD recordNumber, std::string& out) const;
  bool mapCovers(QWORD end) const;
  Status writeDateAndCount(DWORD count);
  Status repairTail();
  Expected<Position> enterEntry(std::size_t position);
  Expected<Position> enterRecord(DWORD recordNumber);
  Position setEnd();
  void relocate();
  Tag* selected() const;

  std::filesystem::path m_path;
  detail::File m_file;
  bool m_readOnly = false;
  TableLayout m_layout;
  std::unique_ptr<IndexFile> m_index;
  std::unique_ptr<TableLock> m_lock;
  int m_lockMode = 0;  // 0 none, 1 shared, 2 exclusive
  bool m_appendLock = false;
  DWORD m_recordCount = 0;

  int m_selected = -1;
  DWORD m_recno = 0;
  bool m_eof = true;
  bool m_bof = true;
  std::size_t m_tagPosition = 0;
  bool m_onEntry = false;
  QWORD m_tagVersion = 0;
  std::string m_cursorKey;
  std::string m_record;

  // The table file mapped for record reads (mapRecords), with room to grow past its end.
  bool m_mapRecords = false;
  mutable const char* m_map = nullptr;
  mutable std::size_t m_mapLength = 0;
};

}  // namespace vg::platform::xbase

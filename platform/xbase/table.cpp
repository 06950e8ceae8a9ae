// Table handles: records, positions, tags, appends, writes, pack and repair.
#include "platform/xbase/table.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/xbase/detail/bytes.h"
#include "platform/xbase/index_file.h"
#include "platform/xbase/tag.h"

namespace vg::platform::xbase {
namespace {

// Records read or written per system call when a whole table is walked.
constexpr std::size_t kChunkBytes = 1u << 20;
// A tag version no tag has: the cursor must find its entry again.
constexpr QWORD kRelocate = ~QWORD{0};

}  // namespace

// Scope guard for the table lock. take() fills in `table` just when that call acquired the lock,
// so a nested take() under a lock already held leaves it null, and the inner scope's end does not
// release the outer caller's lock.
struct Table::Held {
  Table* table = nullptr;
  ~Held() {
    if (table != nullptr) table->releaseLock();
  }
};

Table::Table() = default;

Table::~Table() {
  // A handle destroyed between lockAppend() and unlock() still holds its lock. m_lockMode is
  // nonzero only after a successful take(), so m_lock exists here even when open() failed halfway.
  if (m_lockMode != 0) releaseLock();
  if (m_map != nullptr) ::munmap(const_cast<char*>(m_map), m_mapLength);
}

std::filesystem::path Table::indexPathFor(const std::filesystem::path& tablePath) {
  std::filesystem::path index = tablePath;
  return index.replace_extension(".cdx");
}

Expected<std::unique_ptr<Table>> Table::create(const std::filesystem::path& path,
                                               const std::vector<FieldSpec>& fields,
                                               const std::vector<TagSpec>& tags,
                                               TableLockFactory lockFactory) {
  auto layout = makeLayout(fields);
  if (!layout) return fail(layout.code());
  // Check the tags before anything is written.
  for (const TagSpec& spec : tags) {
    auto tag = Tag::make(spec, *layout);
    if (!tag) return fail(tag.code());
  }
  auto file = detail::File::open(path, detail::File::Mode::CreateNew);
  if (!file) return fail(file.code());
  std::string header = encodeHeader(*layout, 0, today(), !tags.empty());
  header += kEndOfFile;
  if (auto written = file->writeAt(header.data(), header.size(), 0); !written)
    return fail(written.code());
  file->close();
  OpenOptions options;
  options.withIndex = !tags.empty();
  options.tags = tags;
  options.lockFactory = std::move(lockFactory);
  // The old index has to go before open() runs: with no index to open, open() takes its branch
  // that builds one from options.tags. A leftover index that still opened would be used instead,
  // with its own tags.
  if (!tags.empty()) {
    std::error_code ignored;
    std::filesystem::remove(indexPathFor(path), ignored);  // a stale index of an older table
  }
  return open(path, options);
}

Expected<std::unique_ptr<Table>> Table::open(const std::filesystem::path& path,
                                             const OpenOptions& options) {
  std::unique_ptr<Table> table(new Table());
  table->m_path = path;
  table->m_readOnly = options.readOnly;
  // Mapping is limited to read-only handles; a read-write handle ignores the option and uses one
  // read call per record.
  table->m_mapRecords = options.readOnly && options.mapRecords;
  auto file = detail::File::open(
      path, options.readOnly ? detail::File::Mode::ReadOnly : detail::File::Mode::ReadWrite);
  if (!file) return fail(file.code());
  table->m_file = std::move(*file);

  // The header is read in two steps because its length is itself stored in the fixed-size prefix.
  // A file too short for either read is reported as damaged, not as a read error.
  char prefixBytes[kDbfPrefixSize];
  if (!table->m_file.readAt(prefixBytes, sizeof(prefixBytes), 0)) return fail(code::kDataDamaged);
  auto prefix = decodePrefix(std::string_view(prefixBytes, sizeof(prefixBytes)));
  if (!prefix) return fail(prefix.code());
  std::string header(static_cast<std::size_t>(prefix->headerLength), '\0');
  if (!table->m_file.readAt(header.data(), header.size(), 0)) return fail(code::kDataDamaged);
  auto layout = decodeLayout(*prefix, header);
  if (!layout) return fail(layout.code());
  table->m_layout = std::move(*layout);
  auto size = table->m_file.size();
  // The file may be longer than the count demands, since a cut-off append leaves extra bytes, but
  // not shorter. With a 97-byte header and 3 records of 20 bytes, 157 bytes is the least accepted.
  // The sum is done in 64 bits so that a large count cannot wrap.
  if (!size || *size < static_cast<QWORD>(table->m_layout.headerLength) +
                           static_cast<QWORD>(prefix->recordCount) *
                               static_cast<QWORD>(table->m_layout.recordLength)) {
    return fail(code::kDataDamaged);
  }
  // This count was read without the lock and is provisional; syncLocked() below reads it again
  // under the lock. blank() gives the buffer its full record length, which the field accessors and
  // append() rely on.
  table->m_recordCount = prefix->recordCount;
  table->blank();

  const TableLockFactory& factory =
      options.lockFactory ? options.lockFactory : TableLockFactory(makeFileRangeLock);
  table->m_lock = factory(path, table->m_file.descriptor());

  if (options.withIndex) {
    const std::filesystem::path indexPath = indexPathFor(path);
    auto index = IndexFile::open(indexPath, table->m_layout, options.readOnly);
    // Three outcomes: the index opens; it does not and the handle may not or cannot build one, so
    // the index error is returned; or it is built from the given tags. createIndex() takes and
    // releases its own exclusive lock, so the lock taken further down starts from none.
    if (index) {
      table->m_index = std::move(*index);
    } else if (options.readOnly || options.tags.empty()) {
      return fail(index.code());
    } else if (auto created = table->createIndex(options.tags); !created) {
      return fail(created.code());
    }
  }

  // A read-write open settles what a crashed writer left: bytes after the last counted record,
  // records the index does not know yet, a damaged index.
  Held held;
  // A read-write open needs the exclusive lock because syncLocked() may write the index and
  // repairTail() may shorten the file. `held` is declared after `table`, so on an error return the
  // lock is released before the table is destroyed; on success the Table object lives on in the
  // return value.
  if (auto locked = table->take(
          options.readOnly ? TableLock::Mode::Shared : TableLock::Mode::Exclusive, held);
      !locked) {
    return fail(locked.code());
  }
  if (auto synced = table->syncLocked(); !synced) return fail(synced.code());
  if (!options.readOnly) {
    if (auto repaired = table->repairTail(); !repaired) return fail(repaired.code());
  }
  return table;
}

namespace {

// Compares device and inode numbers, not names: a file made anew under the same path has another
// inode, while the open descriptor still refers to the old one. A path that no longer exists fails
// stat() and counts as a different place.
bool samePlace(const std::filesystem::path& path, int descriptor) {
  struct stat named {};
  struct stat open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(descriptor, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

bool Table::stillAtItsPath() const {
  if (!samePlace(m_path, m_file.descriptor())) return false;
  return !m_index || samePlace(indexPathFor(m_path), m_index->descriptor());
}

Expected<int> Table::fieldIndex(std::string_view name) const {
  const int index = m_layout.find(name);
  if (index < 0) return fail(code::kFieldName);
  return index;
}

// ---- locking and staying current ----

Status Table::take(TableLock::Mode mode, Held& held) {
  // Modes are ranked 1 (shared) and 2 (exclusive), and a held lock of equal or higher rank is
  // enough. After lockAppend(), for example, top() wants 1, finds 2 and returns at once with
  // `held` empty, so the append lock survives the call.
  const int wanted = mode == TableLock::Mode::Exclusive ? 2 : 1;
  if (m_lockMode >= wanted) return {};
  if (m_lockMode != 0) return fail(code::kLock);  // no upgrades: callers take exclusive first
  if (auto acquired = m_lock->acquire(mode); !acquired) return acquired;
  m_lockMode = wanted;
  held.table = this;
  return {};
}

void Table::releaseLock() {
  m_lock->release();
  m_lockMode = 0;
}

Status Table::readCount() {
  char bytes[4];
  // The record count is the four bytes at offset 4 of the header, the same bytes
  // writeDateAndCount() changes. Call this with the lock held, or the count may be out of date as
  // soon as it is read.
  if (auto read = m_file.readAt(bytes, sizeof(bytes), 4); !read) return read;
  m_recordCount = detail::getU32(bytes);
  return {};
}

// With the lock held: the record count from the table, the tags from the index file. An
// exclusive holder also brings the index up to the table (records a crashed writer counted but
// did not index) and writes a rebuilt index.
Status Table::syncLocked() {
  if (auto counted = readCount(); !counted) return counted;
  if (!m_index) return {};
  auto state = m_index->sync();
  if (!state) return fail(state.code());
  const bool exclusive = m_lockMode == 2 && !m_readOnly;
  // An index that covers more records than the table counts cannot be mended by adding entries, so
  // it is rebuilt like a damaged one. Without the exclusive lock the rebuild stays in this
  // handle's memory and the index file is left alone.
  if (*state == IndexFile::SyncResult::Damaged || m_index->recordCount() > m_recordCount) {
    return rebuildLocked(exclusive);
  }
  if (exclusive && m_index->recordCount() < m_recordCount) {
    std::string record;
    // Only the missing records are read. If the index covers 8 records and the table counts 10,
    // records 9 and 10 are added to each tag that accepts them, and one commit then records 10 as
    // covered.
    for (DWORD number = m_index->recordCount() + 1; number <= m_recordCount; ++number) {
      if (auto read = readRecord(number, record); !read) return read;
      for (std::size_t t = 0; t < m_index->tags().size(); ++t) {
        Tag& tag = m_index->tags()[t];
        if (tag.accepts(record)) m_index->insert(t, tag.keyOf(record), number);
      }
    }
    return m_index->commit(m_recordCount);
  }
  return {};
}

Status Table::rebuildLocked(bool write) {
  std::vector<std::vector<std::pair<std::string, DWORD>>> entries(m_index->tags().size());
  const auto length = static_cast<std::size_t>(m_layout.recordLength);
  // Whole records per read, at least one even if a record is longer than the chunk. With 100-byte
  // records a chunk holds 10485; a table of 25000 is read from records 1, 10486 and 20971, the
  // last time with a count of 4030.
  const std::size_t perChunk = std::max<std::size_t>(1, kChunkBytes / length);
  std::string chunk;
  for (DWORD first = 1; first <= m_recordCount; first += static_cast<DWORD>(perChunk)) {
    const DWORD count = std::min<DWORD>(static_cast<DWORD>(perChunk), m_recordCount - first + 1);
    chunk.resize(count * length);
    const QWORD offset =
        static_cast<QWORD>(m_layout.headerLength) + static_cast<QWORD>(first - 1) * length;
    if (auto read = m_file.readAt(chunk.data(), chunk.size(), offset); !read) return read;
    for (DWORD i = 0; i < count; ++i) {
      const std::string_view record(chunk.data() + i * length, length);
      for (std::size_t t = 0; t < entries.size(); ++t) {
        const Tag& tag = m_index->tags()[t];
        if (tag.accepts(record)) entries[t].emplace_back(tag.keyOf(record), first + i);
      }
    }
  }
  // The tags are replaced only after the whole table has been read, so a failed read returns with
  // their former entries intact. Entries arrive here in record order, not key order.
  for (std::size_t t = 0; t < entries.size(); ++t) m_index->tags()[t].assign(std::move(entries[t]));
  if (write) return m_index->writeSnapshot(m_recordCount);
  m_index->acceptAsCurrent(m_recordCount);
  return {};
}

// Positioning calls start here: a cheap look at the index header, a sync when it moved.
Status Table::refresh() {
  // With an index whose header has not moved, this returns without taking the lock. A table
  // without an index has no such sign of change, so it takes the shared lock and reads the count
  // on each call.
  if (m_index && !m_index->changed()) return {};
  Held held;
  if (auto locked = take(TableLock::Mode::Shared, held); !locked) return locked;
  if (auto synced = syncLocked(); !synced) return synced;
  relocate();
  return {};
}

// After the tag changed under the cursor, find the cursor's entry (or its place) again.
void Table::relocate() {
  Tag* tag = selected();
  // At the end position there is nothing to find: a backward skip from there starts at the tag's
  // size, not at m_tagPosition. An equal version means the stored position still holds.
  if (tag == nullptr || m_eof || tag->version() == m_tagVersion) return;
  m_tagPosition = tag->lowerBound(m_cursorKey, m_recno);
  // The record may have left the tag, for instance when its key changed or the tag's filter now
  // rejects it. m_onEntry is then false and m_tagPosition is the place where the entry would
  // stand, which skip() treats differently.
  m_onEntry = m_tagPosition < tag->size() && tag->recordAt(m_tagPosition) == m_recno &&
              tag->keyAt(m_tagPosition) == m_cursorKey;
  m_tagVersion = tag->version();
}

Status Table::repairTail() {
  // `end` is where the last counted record stops, and the file should be exactly one marker byte
  // longer. With a 97-byte header and 3 records of 20 bytes that is 158 bytes. If a fourth record
  // was written but not counted, the file has 178; the marker is put at offset 157 and the rest
  // cut off.
  const QWORD end = static_cast<QWORD>(m_layout.headerLength) +
                    static_cast<QWORD>(m_recordCount) * static_cast<QWORD>(m_layout.recordLength);
  auto size = m_file.size();
  if (!size) return fail(size.code());
  char marker = 0;
  if (*size == end + 1 && m_file.readAt(&marker, 1, end) && marker == kEndOfFile) return {};
  if (auto written = m_file.writeAt(&kEndOfFile, 1, end); !written) return written;
  return m_file.truncate(end + 1);
}

// ---- tags ----

Tag* Table::selected() const {
  if (!m_index || m_selected < 0) return nullptr;
  return &m_index->tags()[static_cast<std::size_t>(m_selected)];
}

Status Table::createIndex(const std::vector<TagSpec>& tags) {
  if (m_readOnly) return fail(code::kReadOnly);
  Held held;
  if (auto locked = take(TableLock::Mode::Exclusive, held); !locked) return locked;
  // m_selected is an index into the old tag list, so it is reset along with the index. The handle
  // is in record order afterwards, and callers must select a tag again.
  m_index.reset();
  m_selected = -1;
  auto index = IndexFile::create(indexPathFor(m_path), m_layout, tags);
  if (!index) return fail(index.code());
  m_index = std::move(*index);
  if (auto counted = readCount(); !counted) return counted;
  if (auto rebuilt = rebuildLocked(true); !rebuilt) return rebuilt;
  // The header flag announcing an index is set last, once the index file has been filled.
  char flags = static_cast<char>(kDbfHasIndexFlag);
  return m_file.writeAt(&flags, 1, 28);
}

std::vector<std::string> Table::tagNames() const {
  std::vector<std::string> names;
  if (m_index) {
    for (const Tag& tag : m_index->tags()) names.push_back(tag.name());
  }
  return names;
}

Status Table::selectTag(std::string_view name) {
  Tag* tag = m_index ? m_index->find(name) : nullptr;
  if (tag == nullptr) return fail(code::kTagName);
  // The tag's place in the list is found by pointer subtraction, which relies on the tags lying in
  // one contiguous array.
  m_selected = static_cast<int>(tag - m_index->tags().data());
  m_tagVersion = kRelocate;  // find the current record's entry in the new order on the next move
  if (!m_eof) m_cursorKey = tag->keyOf(m_record);
  return {};
}

void Table::selectRecordOrder() {
  m_selected = -1;
}

std::string Table::selectedTag() const {
  const Tag* tag = selected();
  return tag ? tag->name() : std::string();
}

Expected<DWORD> Table::entryCount() {
  if (auto refreshed = refresh(); !refreshed) return fail(refreshed.code());
  const Tag* tag = selected();
  return tag ? static_cast<DWORD>(tag->size()) : m_recordCount;
}

Expected<DWORD> Table::recordCount() {
  // Every positioning call except seek() starts here, so that range checks and end tests use a
  // current m_recordCount. With an index, the count is read again only when refresh() sees that
  // the index header moved.
  if (!m_index) {
    Held held;
    if (auto locked = take(TableLock::Mode::Shared, held); !locked) return fail(locked.code());
    if (auto counted = readCount(); !counted) return fail(counted.code());
  } else if (auto refreshed = refresh(); !refreshed) {
    return fail(refreshed.code());
  }
  return m_recordCount;
}

// ---- positioning ----

Status Table::readRecord(DWORD recordNumber, std::string& out) const {
  const auto length = static_cast<std::size_t>(m_layout.recordLength);
  out.resize(length);
  // Record numbers start at 1, so record 3 after a 97-byte header with 20-byte records begins at
  // 97 + 2 * 20 = 137. The number is not checked here: 0 would wrap, and callers must rule it out.
  // When the mapping cannot serve the record, the ordinary read below does.
  const QWORD offset =
      static_cast<QWORD>(m_layout.headerLength) + static_cast<QWORD>(recordNumber - 1) * length;
  if (m_mapRecords && mapCovers(offset + length)) {
    std::memcpy(out.data(), m_map + offset, length);
    return {};
  }
  return m_file.readAt(out.data(), length, offset);
}

// Counted records are in the file before the count says so, so every byte below `end` of a
// counted record may be read through a mapping made when the file was at least that long.
bool Table::mapCovers(QWORD end) const {
  if (end <= m_mapLength) return true;
  auto size = m_file.size();
  if (!size || *size < end) return false;
  constexpr QWORD kRoom = QWORD{64} << 20;  // growth a mapping absorbs before it is made again
  // The mapping reaches past the file's end, and touching a page wholly beyond that end would
  // raise SIGBUS. Being inside the mapping therefore does not prove that a byte exists; the caller
  // must ask for counted records. A 10 MiB file gets a 74 MiB mapping, which is replaced once a
  // record ends beyond that.
  const QWORD length = *size + kRoom;
  if (length > std::numeric_limits<std::size_t>::max()) return false;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                     m_file.descriptor(), 0);
  if (map == MAP_FAILED) return false;
  // The old mapping is dropped only after the new one exists, so a failed mmap() leaves the handle
  // with a usable mapping for the records it covers.
  if (m_map != nullptr) ::munmap(const_cast<char*>(m_map), m_mapLength);
  m_map = static_cast<const char*>(map);
  m_mapLength = static_cast<std::size_t>(length);
  return true;
}

Position Table::setEnd() {
  m_eof = true;
  m_bof = false;
  m_onEntry = false;
  m_recno = m_recordCount + 1;
  if (Tag* tag = selected()) {
    m_tagPosition = tag->size();
    m_tagVersion = tag->version();
  }
  m_cursorKey.assign(256, '\xFF');
  blank();
  return Position::End;
}

Expected<Position> Table::enterRecord(DWORD recordNumber) {
  // The position fields change only after the read succeeded, so a failed read keeps the former
  // record number. The tag position is not touched here; enterEntry() and go() set it themselves.
  if (auto read = readRecord(recordNumber, m_record); !read) return fail(read.code());
  m_recno = recordNumber;
  m_eof = false;
  m_bof = false;
  return Position::Found;
}

Expected<Position> Table::enterEntry(std::size_t position) {
  // Requires a selected tag and a position below its size; neither is checked. The key is copied
  // into m_cursorKey because relocate() needs it to find the place again after the tag's entries
  // have shifted.
  Tag* tag = selected();
  auto entered = enterRecord(tag->recordAt(position));
  if (!entered) return entered;
  m_tagPosition = position;
  m_onEntry = true;
  m_tagVersion = tag->version();
  m_cursorKey = std::string(tag->keyAt(position));
  return Position::Found;
}

Expected<Position> Table::top() {
  if (auto count = recordCount(); !count) return fail(count.code());
  if (Tag* tag = selected()) return tag->size() == 0 ? setEnd() : enterEntry(0);
  return m_recordCount == 0 ? setEnd() : enterRecord(1);
}

Expected<Position> Table::bottom() {
  if (auto count = recordCount(); !count) return fail(count.code());
  if (Tag* tag = selected()) return tag->size() == 0 ? setEnd() : enterEntry(tag->size() - 1);
  return m_recordCount == 0 ? setEnd() : enterRecord(m_recordCount);
}

Expected<Position> Table::goEnd() {
  if (auto count = recordCount(); !count) return fail(count.code());
  return setEnd();
}

Expected<Position> Table::go(DWORD recordNumber) {
  if (auto count = recordCount(); !count) return fail(count.code());
  if (recordNumber < 1 || recordNumber > m_recordCount) return fail(code::kRecordNumber);
  auto entered = enterRecord(recordNumber);
  if (!entered) return entered;
  if (Tag* tag = selected()) {
    // The record is reached by number, so its place in the tag must be searched for, and kRelocate
    // forces that search. A record the tag does not hold is still entered; a following skip()
    // moves to its neighbours in key order.
    m_cursorKey = tag->keyOf(m_record);
    m_tagVersion = kRelocate;
    relocate();
  }
  return Position::Found;
}

Expected<Position> Table::skip(long count) {
  if (auto counted = recordCount(); !counted) return fail(counted.code());
  Tag* tag = selected();
  // recordCount() relocates the cursor only when the index changed. This call also covers a tag
  // just chosen with selectTag(), whose position is still unknown. A count of 0 runs neither loop
  // and returns Found.
  if (tag != nullptr) relocate();
  auto result = Expected<Position>(Position::Found);
  for (; count > 0; --count) {
    if (m_eof) return Position::End;
    if (tag != nullptr) {
      // Off an entry, m_tagPosition already names the next greater entry, so a forward step must
      // not add one. If the entries are A and C and the cursor's B has left the tag, the position
      // is 1: forward enters C at 1, backward enters A at 0.
      const std::size_t next = m_onEntry ? m_tagPosition + 1 : m_tagPosition;
      if (next >= tag->size()) return setEnd();
      result = enterEntry(next);
    } else {
      if (m_recno >= m_recordCount) return setEnd();
      result = enterRecord(m_recno + 1);
    }
    if (!result) return result;
  }
  for (; count < 0; ++count) {
    if (tag != nullptr) {
      // An empty order is both end and start. setEnd() clears m_bof, so the flag has to be set
      // after it.
      if (tag->size() == 0) {
        setEnd();
        m_bof = true;
        return Position::Start;
      }
      if (!m_eof && m_tagPosition == 0) {
        m_bof = true;
        return Position::Start;
      }
      result = enterEntry((m_eof ? tag->size() : std::min(m_tagPosition, tag->size())) - 1);
    } else {
      if (m_recordCount == 0) {
        setEnd();
        m_bof = true;
        return Position::Start;
      }
      if (!m_eof && m_recno <= 1) {
        m_bof = true;
        return Position::Start;
      }
      // The minimum covers a table that shrank since the last move: from record 50 with 10 records
      // left, the step goes to min(50, 11) - 1 = 10. From the end position it also reaches the
      // last record.
      result = enterRecord((m_eof ? m_recordCount + 1 : std::min(m_recno, m_recordCount + 1)) - 1);
    }
    if (!result) return result;
  }
  return result;
}

Expected<Position> Table::seek(std::string_view key) {
  if (auto refreshed = refresh(); !refreshed) return fail(refreshed.code());
  Tag* tag = selected();
  if (tag == nullptr) return fail(code::kTagName);
  const std::size_t position = tag->lowerBound(key);
  if (position >= tag->size()) return setEnd();
  auto entered = enterEntry(position);
  if (!entered) return entered;
  // Only the bytes given are compared, and no more than the tag's key length. Seeking "AB" reports
  // Found on a key "ABC" and After on "AC". An empty key compares no bytes and reports Found if
  // the tag has any entry.
  const std::size_t compared = std::min(key.size(), static_cast<std::size_t>(tag->keyLength()));
  return tag->keyAt(position).substr(0, compared) == key.substr(0, compared) ? Position::Found
                                                                             : Position::After;
}

// ---- the record buffer ----

void Table::markDeleted(bool deleted) {
  if (!m_record.empty()) m_record[0] = deleted ? kDeletedMark : kLiveMark;
}

std::string_view Table::fieldBytes(int index) const {
  if (index < 0 || index >= fieldCount()) return {};
  const auto i = static_cast<std::size_t>(index);
  return std::string_view(m_record).substr(static_cast<std::size_t>(m_layout.offsets[i]),
                                           static_cast<std::size_t>(m_layout.fields[i].width));
}

Expected<std::int64_t> Table::integerField(int index) const {
  if (index < 0 || index >= fieldCount()) return fail(code::kFieldName);
  std::string_view text = fieldBytes(index);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  if (text.empty()) return std::int64_t{0};
  std::int64_t value = 0;
  const char* first = text.data();
  // from_chars() accepts a minus sign but no plus sign, so the plus is stepped over.
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // Parsing may stop early only at a decimal point: "12.50" gives 12, while "12A" fails. A number
  // too large for 64 bits sets `error` and fails too.
  if (error != std::errc() || (end != text.data() + text.size() && *end != '.'))
    return fail(code::kFieldValue);
  return value;
}

Status Table::setCharacter(int index, std::string_view bytes) {
  if (index < 0 || index >= fieldCount()) return fail(code::kFieldName);
  const auto i = static_cast<std::size_t>(index);
  const auto width = static_cast<std::size_t>(m_layout.fields[i].width);
  const auto offset = static_cast<std::size_t>(m_layout.offsets[i]);
  // Exactly `width` bytes change, so the buffer keeps its length: in a field of 5, "AB" becomes
  // "AB" and three blanks, and "ABCDEFG" becomes "ABCDE". write() and append() store the buffer at
  // its full size and depend on this.
  const std::size_t n = std::min(width, bytes.size());
  m_record.replace(offset, n, bytes.substr(0, n));
  std::fill(m_record.begin() + static_cast<std::ptrdiff_t>(offset + n),
            m_record.begin() + static_cast<std::ptrdiff_t>(offset + width), ' ');
  return {};
}

Status Table::setInteger(int index, std::int64_t value) {
  if (index < 0 || index >= fieldCount()) return fail(code::kFieldName);
  const auto i = static_cast<std::size_t>(index);
  const FieldSpec& field = m_layout.fields[i];
  char text[48];
  int n = 0;
  if (field.decimals > 0) {
    // The integer part gets what the decimals and the point leave. For width 8 with 2 decimals and
    // the value 42, it is padded to 5 and the text is "   42.00". The value 1234567 would need 10
    // characters and is refused below, leaving the buffer unchanged.
    n = std::snprintf(text, sizeof(text), "%*lld.%0*d", field.width - field.decimals - 1,
                      static_cast<long long>(value), field.decimals, 0);
  } else {
    n = std::snprintf(text, sizeof(text), "%*lld", field.width, static_cast<long long>(value));
  }
  if (n < 0 || n > field.width) return fail(code::kFieldValue);
  m_record.replace(static_cast<std::size_t>(m_layout.offsets[i]), static_cast<std::size_t>(n),
                   text);
  return {};
}

void Table::blank() {
  m_record.assign(static_cast<std::size_t>(m_layout.recordLength), ' ');
}

// ---- changes ----

Status Table::write() {
  if (m_readOnly) return fail(code::kReadOnly);
  if (m_eof || m_recno < 1) return fail(code::kRecordNumber);
  Held held;
  if (auto locked = take(TableLock::Mode::Exclusive, held); !locked) return locked;
  if (auto synced = syncLocked(); !synced) return synced;
  // Checked again after the sync, because another handle may have packed the table and this record
  // number may be gone.
  if (m_recno > m_recordCount) return fail(code::kRecordNumber);
  std::string old;
  // The old record comes from the file, not from this handle's buffer, since another handle may
  // have changed it after it was read here. The tag entries to erase are the ones made from the
  // file's version.
  if (auto read = readRecord(m_recno, old); !read) return read;
  const QWORD offset = static_cast<QWORD>(m_layout.headerLength) +
                       static_cast<QWORD>(m_recno - 1) * static_cast<QWORD>(m_layout.recordLength);
  if (auto written = m_file.writeAt(m_record.data(), m_record.size(), offset); !written)
    return written;
  if (!m_index) return {};
  bool changed = false;
  for (std::size_t t = 0; t < m_index->tags().size(); ++t) {
    const Tag& tag = m_index->tags()[t];
    const bool wasIn = tag.accepts(old);
    const bool isIn = tag.accepts(m_record);
    const std::string oldKey = wasIn ? tag.keyOf(old) : std::string();
    const std::string newKey = isIn ? tag.keyOf(m_record) : std::string();
    // A tag is touched only if the record's membership or key changed. A record newly marked
    // deleted, in a tag whose filter drops such records, is erased and not inserted again. If no
    // tag changed, the commit below is skipped.
    if (wasIn == isIn && oldKey == newKey) continue;
    if (wasIn) m_index->erase(t, oldKey, m_recno);
    if (isIn) m_index->insert(t, newKey, m_recno);
    changed = true;
  }
  if (Tag* tag = selected()) m_cursorKey = tag->keyOf(m_record);
  relocate();
  return changed ? m_index->commit(m_recordCount) : Status();
}

Status Table::writeDateAndCount(DWORD count) {
  // The date and the count are neighbours in the header and go out in one write from offset 1,
  // which puts the count at offset 4, where readCount() looks.
  const std::string bytes = encodeDateAndCount(today(), count);
  return m_file.writeAt(bytes.data(), bytes.size(), 1);
}

Status Table::append() {
  if (m_readOnly) return fail(code::kReadOnly);
  Held held;
  if (auto locked = take(TableLock::Mode::Exclusive, held); !locked) return locked;
  if (auto synced = syncLocked(); !synced) return synced;
  // Keeps count + 1 within 32 bits: setEnd() uses it as the record number of the end position, and
  // the loop in syncLocked() must be able to step past the last record.
  if (m_recordCount == 0xFFFFFFFEu) return fail(code::kWrite);
  if (m_record[0] != kDeletedMark) m_record[0] = kLiveMark;
  const DWORD number = m_recordCount + 1;
  const QWORD offset =
      static_cast<QWORD>(m_layout.headerLength) +
      static_cast<QWORD>(m_recordCount) * static_cast<QWORD>(m_layout.recordLength);
  // Record first, then the count that makes it part of the table, then the index.
  m_record += kEndOfFile;
  const Status written = m_file.writeAt(m_record.data(), m_record.size(), offset);
  // The marker was added so that the record and the new end of file go out in one write over the
  // old marker. It is removed before the result is checked, so the buffer has its record length
  // again even after a failed write.
  m_record.pop_back();
  if (!written) return written;
  if (auto counted = writeDateAndCount(number); !counted) return counted;
  m_recordCount = number;
  m_recno = number;
  m_eof = false;
  m_bof = false;
  if (!m_index) return {};
  for (std::size_t t = 0; t < m_index->tags().size(); ++t) {
    const Tag& tag = m_index->tags()[t];
    if (tag.accepts(m_record)) m_index->insert(t, tag.keyOf(m_record), number);
  }
  if (Tag* tag = selected()) {
    m_cursorKey = tag->keyOf(m_record);
    m_tagVersion = kRelocate;
    relocate();
  }
  return m_index->commit(number);
}

Status Table::lockAppend() {
  if (m_readOnly) return fail(code::kReadOnly);
  // Calls are not counted: a second lockAppend() changes nothing, and a single unlock() releases
  // the lock.
  if (m_appendLock) return {};
  Held held;
  if (auto locked = take(TableLock::Mode::Exclusive, held); !locked) return locked;
  held.table = nullptr;  // kept until unlock()
  m_appendLock = true;
  return {};
}

void Table::unlock() {
  if (!m_appendLock) return;
  m_appendLock = false;
  releaseLock();
}

Status Table::pack() {
  if (m_readOnly) return fail(code::kReadOnly);
  Held held;
  if (auto locked = take(TableLock::Mode::Exclusive, held); !locked) return locked;
  if (auto synced = syncLocked(); !synced) return synced;
  if (m_index) {
    // This comes before the first record moves, because from then on the record numbers in the
    // index no longer match the table.
    if (auto marked = m_index->beginRewrite(); !marked) return marked;
  }
  // Live records move down in place. A record is copied before the place it leaves can be
  // reused, so a crash here duplicates records at worst and loses none.
  const auto length = static_cast<std::size_t>(m_layout.recordLength);
  const std::size_t perChunk = std::max<std::size_t>(1, kChunkBytes / length);
  const QWORD base = static_cast<QWORD>(m_layout.headerLength);
  std::string chunk;
  std::string out;
  DWORD kept = 0;
  for (DWORD first = 1; first <= m_recordCount; first += static_cast<DWORD>(perChunk)) {
    const DWORD count = std::min<DWORD>(static_cast<DWORD>(perChunk), m_recordCount - first + 1);
    chunk.resize(count * length);
    if (auto read = m_file.readAt(chunk.data(), chunk.size(),
                                  base + static_cast<QWORD>(first - 1) * length);
        !read) {
      return read;
    }
    out.clear();
    const DWORD keptBefore = kept;
    for (DWORD i = 0; i < count; ++i) {
      if (chunk[i * length] == kDeletedMark) continue;
      out.append(chunk, i * length, length);
      ++kept;
    }
    // Chunks are left unwritten until the first gap. With chunks of 4 and record 2 deleted,
    // records 1, 3 and 4 go to places 1 to 3. The next chunk starts at 5 while the next free place
    // is 4, so it is written too, even if nothing in it is deleted.
    if (keptBefore + 1 != first || kept - keptBefore != count) {
      if (auto written = m_file.writeAt(out.data(), out.size(),
                                        base + static_cast<QWORD>(keptBefore) * length);
          !written) {
        return written;
      }
    }
  }
  // The count is lowered before the file is cut. The other way round, a crash in between would
  // leave a file shorter than its count demands, which open() rejects as damaged. repairTail()
  // works from m_recordCount, so that is set first as well.
  if (auto counted = writeDateAndCount(kept); !counted) return counted;
  m_recordCount = kept;
  if (auto cut = repairTail(); !cut) return cut;
  if (m_index) {
    if (auto rebuilt = rebuildLocked(true); !rebuilt) return rebuilt;
  }
  // The nested lock request in top() is met by the exclusive lock held here. An emptied table
  // gives End, which still counts as success.
  auto moved = top();
  return moved ? Status() : Status(fail(moved.code()));
}

Status Table::reindex() {
  if (m_readOnly) return fail(code::kReadOnly);
  if (!m_index) return fail(code::kTagName);
  Held held;
  if (auto locked = take(TableLock::Mode::Exclusive, held); !locked) return locked;
  // Reading the count is enough here. A full sync could itself rebuild or extend the tags, and the
  // rebuild below replaces them anyway.
  if (auto counted = readCount(); !counted) return counted;
  return rebuildLocked(true);
}

Expected<QWORD> Table::fileSize() const {
  return m_file.size();
}

}  // namespace vg::platform::xbase

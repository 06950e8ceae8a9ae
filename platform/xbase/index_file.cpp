// Reading, journalling and rewriting the compound index file.
//
// Linux only: mmap of the header page.
#include "platform/xbase/index_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/core/text.h"
#include "platform/xbase/detail/bytes.h"
#include "platform/xbase/result.h"

namespace vg::platform::xbase {
namespace {

constexpr char kMagic[8] = {'V', 'G', 'X', 'C', 'D', 'X', '1', '\0'};
constexpr DWORD kFormat = 1;
// Set in the header from beginRewrite (or create) until writeSnapshot finishes; sync reports
// Damaged while it is there.
constexpr DWORD kFlagRewriting = 1;
constexpr std::size_t kHeaderPage = 512;
// 64 bytes of fields followed by their CRC-32; the rest of the 512-byte header page is unused.
constexpr std::size_t kHeaderBytes = 68;
constexpr std::size_t kMapBytes = 4096;
// Must stay the offset at which writeHeader puts the change count, since changed() reads it
// straight from the map.
constexpr QWORD kChangeCountOffset = 24;
constexpr BYTE kOpInsert = 1;
constexpr BYTE kOpErase = 2;
// The journal is folded into a new snapshot once it outgrows both this and the snapshot.
constexpr QWORD kJournalFoldBytes = 4u << 20;

// The header pages mapped in this process, one per index file, shared by all its handles.
// Unmapping a page that threads on other CPUs have seen makes every one of those CPUs flush its
// TLB and the caller wait for them, so a handle opened for one short search must not map and
// unmap its own copy while a long-lived handle of the same file (the log's writer) has one.
// Plain static data (nothing to free at unload); beyond kSharedHeaders files a handle maps its
// own copy.
struct SharedHeader {
  dev_t device = 0;
  ino_t inode = 0;
  const char* map = nullptr;
  // 0 marks a free slot; the other members mean something only while this is above 0.
  int users = 0;
};
constexpr std::size_t kSharedHeaders = 64;
std::mutex g_sharedHeadersMutex;
SharedHeader g_sharedHeaders[kSharedHeaders];

// The mapped header of the open file, or nullptr (the caller then asks the file each time).
const char* acquireHeaderMap(int descriptor) {
  struct stat status {};
  // A mapping of an empty file would raise SIGBUS when read, so a file without a full header page
  // is not mapped.
  if (::fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(kHeaderPage))
    return nullptr;
  // Held from the search to the filling of the slot, so two threads opening the same file cannot
  // each map it and take a slot.
  std::lock_guard lock(g_sharedHeadersMutex);
  SharedHeader* unused = nullptr;
  // By device and inode: a file made anew under the same name is another file.
  for (SharedHeader& shared : g_sharedHeaders) {
    if (shared.users > 0 && shared.device == status.st_dev && shared.inode == status.st_ino) {
      ++shared.users;
      return shared.map;
    }
    // The first free slot is only remembered here, because a later slot may still match the file.
    if (shared.users == 0 && unused == nullptr) unused = &shared;
  }
  // MAP_SHARED makes header writes by other handles and processes show up in this memory. The
  // mapping does not depend on the descriptor staying open.
  void* map = ::mmap(nullptr, kMapBytes, PROT_READ, MAP_SHARED, descriptor, 0);
  if (map == MAP_FAILED) return nullptr;
  // With all slots taken the map stays unlisted and belongs to this caller alone; releaseHeaderMap
  // then finds no slot and unmaps it directly.
  if (unused != nullptr) *unused = {status.st_dev, status.st_ino, static_cast<const char*>(map), 1};
  return static_cast<const char*>(map);
}

void releaseHeaderMap(const char* map) {
  {
    std::lock_guard lock(g_sharedHeadersMutex);
    for (SharedHeader& shared : g_sharedHeaders) {
      if (shared.users == 0 || shared.map != map) continue;
      if (--shared.users > 0) return;
      // The slot is cleared under the lock, before the unmapping, so no other handle can pick up a
      // pointer that is about to become invalid.
      shared = {};
      break;
    }
  }
  ::munmap(const_cast<char*>(map), kMapBytes);
}

void appendU16(std::string& out, WORD value) {
  char bytes[2];
  detail::putU16(bytes, value);
  out.append(bytes, 2);
}
void appendU32(std::string& out, DWORD value) {
  char bytes[4];
  detail::putU32(bytes, value);
  out.append(bytes, 4);
}
void appendText(std::string& out, const std::string& text) {
  appendU16(out, static_cast<WORD>(text.size()));
  out += text;
}

// A block is its length, its CRC-32 and its payload.
std::string block(const std::string& payload) {
  std::string out;
  // The length counts the payload only: 12 bytes of payload make a block of 20 bytes.
  appendU32(out, static_cast<DWORD>(payload.size()));
  appendU32(out, detail::crc32(payload.data(), payload.size()));
  return out + payload;
}

// Reads a block at `offset`; false when it is cut short or its CRC does not match.
bool readBlock(const detail::File& file, QWORD offset, std::string& payload) {
  char head[8];
  if (!file.readAt(head, sizeof(head), offset)) return false;
  const DWORD length = detail::getU32(head);
  auto size = file.size();
  // Checked before the payload is allocated, so a damaged length cannot ask for memory far beyond
  // the size of the file.
  if (!size || offset + 8 + length > *size) return false;
  payload.assign(length, '\0');
  if (!file.readAt(payload.data(), length, offset + 8)) return false;
  return detail::crc32(payload.data(), payload.size()) == detail::getU32(head + 4);
}

// A cursor over bytes it does not own: the data must outlive the reader and the views that bytes()
// hands out. Each read goes through take(), which checks the remaining length and moves on only
// when it succeeds.
class Reader {
 public:
  explicit Reader(std::string_view data) : m_data(data) {}
  bool u16(WORD& value) {
    return take(2, [&](const char* p) { value = detail::getU16(p); });
  }
  bool u32(DWORD& value) {
    return take(4, [&](const char* p) { value = detail::getU32(p); });
  }
  bool bytes(std::size_t n, std::string_view& out) {
    return take(n, [&](const char* p) { out = std::string_view(p, n); });
  }
  bool text(std::string& out) {
    WORD n = 0;
    std::string_view view;
    if (!u16(n) || !bytes(n, view)) return false;
    out = std::string(view);
    return true;
  }
  bool done() const { return m_at == m_data.size(); }

 private:
  template <typename F>
  bool take(std::size_t n, F&& read) {
    // m_at never passes the size, so the subtraction cannot wrap, whereas m_at + n could for a
    // huge n.
    if (m_data.size() - m_at < n) return false;
    read(m_data.data() + m_at);
    m_at += n;
    return true;
  }
  std::string_view m_data;
  std::size_t m_at = 0;
};

}  // namespace

IndexFile::~IndexFile() {
  if (m_map != nullptr) releaseHeaderMap(m_map);
}

Tag* IndexFile::find(std::string_view name) {
  // Tag names are stored in upper case, so raising the wanted name makes the search ignore case.
  // The pointer returned points into m_tags and lasts only until that vector changes.
  const std::string wanted = toUpperAscii(name);
  for (Tag& tag : m_tags) {
    if (tag.name() == wanted) return &tag;
  }
  return nullptr;
}

bool IndexFile::decodeHeader(const char* bytes, Header& header) {
  if (std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0 || detail::getU32(bytes + 8) != kFormat)
    return false;
  // The CRC is checked before any field is used, so a header caught half written is refused.
  if (detail::crc32(bytes, 64) != detail::getU32(bytes + 64)) return false;
  header.flags = detail::getU32(bytes + 12);
  header.generation = detail::getU64(bytes + 16);
  header.changeCount = detail::getU64(bytes + 24);
  header.recordCount = detail::getU32(bytes + 32);
  header.snapshotOffset = detail::getU64(bytes + 40);
  header.snapshotLength = detail::getU64(bytes + 48);
  header.journalEnd = detail::getU64(bytes + 56);
  // Equality is allowed, as it means an empty journal. When this range check fails, the header
  // argument has already been filled in, so callers must go by the result.
  return header.snapshotOffset >= kHeaderPage &&
         header.journalEnd >= header.snapshotOffset + header.snapshotLength;
}

Status IndexFile::writeHeader() {
  // Zeroed first because bytes 36 to 39 belong to no field yet are covered by the CRC.
  char bytes[kHeaderBytes] = {};
  std::memcpy(bytes, kMagic, sizeof(kMagic));
  detail::putU32(bytes + 8, kFormat);
  detail::putU32(bytes + 12, m_header.flags);
  detail::putU64(bytes + 16, m_header.generation);
  detail::putU64(bytes + 24, m_header.changeCount);
  detail::putU32(bytes + 32, m_header.recordCount);
  detail::putU64(bytes + 40, m_header.snapshotOffset);
  detail::putU64(bytes + 48, m_header.snapshotLength);
  detail::putU64(bytes + 56, m_header.journalEnd);
  // Has to come last, since it covers the 64 bytes filled above.
  detail::putU32(bytes + 64, detail::crc32(bytes, 64));
  return m_file.writeAt(bytes, sizeof(bytes), 0);
}

void IndexFile::mapHeader() {
  // No map: changed() then always asks the file.
  m_map = acquireHeaderMap(m_file.descriptor());
}

bool IndexFile::changed() const {
  // Without a map or loaded entries there is nothing to compare, so the answer is the cautious one
  // and the caller syncs.
  if (m_map == nullptr || !m_loaded) return true;
  QWORD count = 0;
  // The file keeps integers little-endian, as this host does; a torn read only costs a sync.
  std::memcpy(&count, m_map + kChangeCountOffset, sizeof(count));
  return count != m_header.changeCount;
}

// Tags are written in m_tags order, and the snapshot and journal identify them by that position
// alone. A single tag TI_TAG, TI, .NOT. DELETED() takes 2 + 8 + 4 + 17 = 31 bytes, 39 as a block,
// which puts the snapshot at 551.
std::string IndexFile::encodeDefinitions() const {
  std::string payload;
  appendU16(payload, static_cast<WORD>(m_tags.size()));
  for (const Tag& tag : m_tags) {
    appendText(payload, tag.spec().name);
    appendText(payload, tag.spec().expression);
    appendText(payload, tag.spec().filter);
  }
  return block(payload);
}

Expected<std::unique_ptr<IndexFile>> IndexFile::create(const std::filesystem::path& path,
                                                       const TableLayout& layout,
                                                       const std::vector<TagSpec>& tags) {
  std::unique_ptr<IndexFile> index(new IndexFile());
  index->m_layout = &layout;
  // The journal stores a tag's position in one byte.
  if (tags.size() > 255) return fail(code::kStructure);
  for (const TagSpec& spec : tags) {
    auto tag = Tag::make(spec, layout);
    if (!tag) return fail(tag.code());
    if (index->find(tag->name()) != nullptr) return fail(code::kStructure);
    index->m_tags.push_back(std::move(*tag));
  }
  // A new file, never one cut short under the handles that have the old one mapped.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  auto file = detail::File::open(path, detail::File::Mode::CreateOrTruncate);
  if (!file) return fail(file.code());
  index->m_file = std::move(*file);
  // The new file starts out marked as being rewritten, so until the caller has filled the tags and
  // called writeSnapshot a sync finds it Damaged, not empty.
  index->m_header.flags = kFlagRewriting;
  index->m_header.snapshotOffset = kHeaderPage;
  index->m_header.journalEnd = kHeaderPage;
  if (auto written = index->writeHeader(); !written) return fail(written.code());
  // Extends the 68 bytes just written to the full page, which acquireHeaderMap requires before it
  // maps the file.
  if (auto padded = index->m_file.truncate(kHeaderPage); !padded) return fail(padded.code());
  index->mapHeader();
  return index;
}

Expected<std::unique_ptr<IndexFile>> IndexFile::open(const std::filesystem::path& path,
                                                     const TableLayout& layout, bool readOnly) {
  std::unique_ptr<IndexFile> index(new IndexFile());
  index->m_layout = &layout;
  index->m_readOnly = readOnly;
  auto file = detail::File::open(
      path, readOnly ? detail::File::Mode::ReadOnly : detail::File::Mode::ReadWrite);
  if (!file) return fail(file.code());
  index->m_file = std::move(*file);
  std::string payload;
  // The definitions always start right after the header page, so they can be read without the
  // header; sync() checks that later.
  if (!readBlock(index->m_file, kHeaderPage, payload)) return fail(code::kIndexDamaged);
  Reader reader(payload);
  WORD count = 0;
  if (!reader.u16(count)) return fail(code::kIndexDamaged);
  for (WORD i = 0; i < count; ++i) {
    TagSpec spec;
    if (!reader.text(spec.name) || !reader.text(spec.expression) || !reader.text(spec.filter)) {
      return fail(code::kIndexDamaged);
    }
    auto tag = Tag::make(spec, layout);
    // A definition that does not fit the table's layout counts as damage to the index, whatever
    // error Tag::make gave.
    if (!tag) return fail(code::kIndexDamaged);
    index->m_tags.push_back(std::move(*tag));
  }
  if (!reader.done()) return fail(code::kIndexDamaged);
  index->mapHeader();
  return index;
}

// Replaces the entries tag by tag. On failure the earlier tags already hold new entries, which is
// why sync() then clears m_loaded.
bool IndexFile::loadSnapshot(const std::string& payload) {
  Reader reader(payload);
  for (Tag& tag : m_tags) {
    DWORD count = 0;
    std::string_view keys;
    std::string_view records;
    const auto length = static_cast<std::size_t>(tag.keyLength());
    // Each entry takes at least its 4-byte record number, so a count above the payload size is
    // surely wrong; refusing it first keeps the products below small. Five entries with 4-byte
    // keys take 4 + 20 + 20 = 44 bytes.
    if (!reader.u32(count) || count > payload.size() || !reader.bytes(count * length, keys) ||
        !reader.bytes(count * std::size_t{4}, records)) {
      return false;
    }
    std::vector<DWORD> numbers(count);
    for (DWORD i = 0; i < count; ++i)
      numbers[i] = detail::getU32(records.data() + i * std::size_t{4});
    tag.assignSorted(std::vector<char>(keys.begin(), keys.end()), std::move(numbers));
  }
  return reader.done();
}

bool IndexFile::replay(const std::string& journal) {
  std::size_t at = 0;
  while (at < journal.size()) {
    // The smallest batch is 12 bytes: length, CRC and a record count with no changes.
    if (journal.size() - at < 12) return false;
    const DWORD length = detail::getU32(journal.data() + at);
    // The minimum of 4 guarantees that the record count can be read below.
    if (length < 4 || journal.size() - at - 8 < length) return false;
    const std::string_view payload(journal.data() + at + 8, length);
    if (detail::crc32(payload.data(), payload.size()) != detail::getU32(journal.data() + at + 4))
      return false;
    Reader reader(payload);
    DWORD records = 0;
    reader.u32(records);
    while (!reader.done()) {
      std::string_view head;
      std::string_view key;
      // Six bytes lead each change: operation, tag position and a 4-byte record number. The key
      // follows without a length, so a change to a tag with 4-byte keys takes 10 bytes.
      if (!reader.bytes(6, head)) return false;
      const auto op = static_cast<BYTE>(head[0]);
      const auto tag = static_cast<std::size_t>(static_cast<BYTE>(head[1]));
      // The position must be checked before the key is read, because the key's length comes from
      // that tag.
      if (tag >= m_tags.size() ||
          !reader.bytes(static_cast<std::size_t>(m_tags[tag].keyLength()), key))
        return false;
      const DWORD record = detail::getU32(head.data() + 2);
      if (op == kOpInsert) {
        m_tags[tag].insert(key, record);
      } else if (op == kOpErase) {
        m_tags[tag].erase(key, record);
      } else {
        return false;
      }
    }
    m_recordCount = records;
    at += 8 + length;
  }
  return true;
}

Expected<IndexFile::SyncResult> IndexFile::sync() {
  char bytes[kHeaderBytes];
  Header header;
  // A set rewriting flag counts as damage: the writer did not finish, so the offsets may not match
  // what is in the file.
  if (!m_file.readAt(bytes, sizeof(bytes), 0) || !decodeHeader(bytes, header) ||
      (header.flags & kFlagRewriting)) {
    return SyncResult::Damaged;
  }
  if (m_map == nullptr) mapHeader();
  // A full load is needed the first time, after a new generation, or when our position lies past
  // the journal's end. Otherwise the entries in memory are a valid base and only the batches added
  // since are replayed.
  if (!m_loaded || header.generation != m_header.generation || header.journalEnd < m_journalPos) {
    std::string payload;
    // snapshotLength includes the 8-byte block head, hence the comparison with the payload plus 8.
    if (header.snapshotLength < 8 || !readBlock(m_file, header.snapshotOffset, payload) ||
        payload.size() + 8 != header.snapshotLength || !loadSnapshot(payload)) {
      // The tags may now be half updated, so the next sync must start again from the snapshot.
      m_loaded = false;
      return SyncResult::Damaged;
    }
    m_journalPos = header.snapshotOffset + header.snapshotLength;
    m_recordCount = header.recordCount;
  }
  if (header.journalEnd > m_journalPos) {
    std::string journal(header.journalEnd - m_journalPos, '\0');
    if (!m_file.readAt(journal.data(), journal.size(), m_journalPos) || !replay(journal)) {
      m_loaded = false;
      return SyncResult::Damaged;
    }
    m_journalPos = header.journalEnd;
  }
  m_recordCount = header.recordCount;
  // Taken over only after loading and replay succeeded, because changed() compares the file with
  // this change count.
  m_header = header;
  m_loaded = true;
  return SyncResult::Current;
}

void IndexFile::insert(std::size_t tag, std::string_view key, DWORD record) {
  // The tag in memory changes at once, while the same change is queued in the layout replay()
  // reads. The key must supply at least keyLength() bytes.
  m_tags[tag].insert(key, record);
  m_batch += static_cast<char>(kOpInsert);
  m_batch += static_cast<char>(tag);
  appendU32(m_batch, record);
  m_batch.append(key.data(), static_cast<std::size_t>(m_tags[tag].keyLength()));
}

void IndexFile::erase(std::size_t tag, std::string_view key, DWORD record) {
  m_tags[tag].erase(key, record);
  m_batch += static_cast<char>(kOpErase);
  m_batch += static_cast<char>(tag);
  appendU32(m_batch, record);
  m_batch.append(key.data(), static_cast<std::size_t>(m_tags[tag].keyLength()));
}

Status IndexFile::commit(DWORD recordCount) {
  if (m_readOnly) return fail(code::kReadOnly);
  std::string payload;
  appendU32(payload, recordCount);
  payload += m_batch;
  // The batch is dropped whether or not the write below succeeds, although the tags in memory keep
  // its changes.
  m_batch.clear();
  const std::string batch = block(payload);
  // The batch goes past the journal end that the header on file still states, so a write cut short
  // here is ignored by other handles. Only the header write below makes it count.
  if (auto written = m_file.writeAt(batch.data(), batch.size(), m_header.journalEnd); !written)
    return written;
  m_header.journalEnd += batch.size();
  m_header.recordCount = recordCount;
  ++m_header.changeCount;
  if (auto written = writeHeader(); !written) return written;
  // Our own batch is already in the tags; moving the position past it keeps the next sync from
  // replaying it.
  m_journalPos = m_header.journalEnd;
  m_recordCount = recordCount;
  const QWORD journal = m_header.journalEnd - m_header.snapshotOffset - m_header.snapshotLength;
  // Both limits must be passed. With a 1 MiB snapshot the journal is folded beyond 4 MiB; with a
  // 10 MiB snapshot only beyond 10 MiB, so large indexes are not rewritten for small journals.
  if (journal > kJournalFoldBytes && journal > m_header.snapshotLength)
    return writeSnapshot(recordCount);
  return {};
}

Status IndexFile::beginRewrite() {
  if (m_readOnly) return fail(code::kReadOnly);
  m_header.flags |= kFlagRewriting;
  // Moves the count so that other handles see a change and sync, instead of going on with what
  // they have.
  ++m_header.changeCount;
  return writeHeader();
}

Status IndexFile::writeSnapshot(DWORD recordCount) {
  if (m_readOnly) return fail(code::kReadOnly);
  // Queued changes are already in the tags and so go into the snapshot; committing them later
  // would apply them twice.
  m_batch.clear();
  // The flag must be on file before the old contents are overwritten, as the old offsets stop
  // being valid from there on.
  if (auto marked = beginRewrite(); !marked) return marked;
  std::string payload;
  for (const Tag& tag : m_tags) {
    appendU32(payload, static_cast<DWORD>(tag.size()));
    payload.append(tag.keyBytes().data(), tag.keyBytes().size());
    // Keys come first and record numbers after them, each as one run per tag, the layout
    // loadSnapshot() reads.
    for (DWORD record : tag.records()) appendU32(payload, record);
  }
  const std::string definitions = encodeDefinitions();
  const std::string snapshot = block(payload);
  const std::string body = definitions + snapshot;
  if (auto written = m_file.writeAt(body.data(), body.size(), kHeaderPage); !written)
    return written;
  // Cuts off what is left of the old journal when the new contents are shorter.
  if (auto cut = m_file.truncate(kHeaderPage + body.size()); !cut) return cut;
  m_header.flags = 0;
  // Tells other handles that their journal position refers to the old contents, so they load the
  // snapshot instead of replaying from there.
  ++m_header.generation;
  ++m_header.changeCount;
  m_header.recordCount = recordCount;
  m_header.snapshotOffset = kHeaderPage + definitions.size();
  m_header.snapshotLength = snapshot.size();
  m_header.journalEnd = kHeaderPage + body.size();
  // Written last: this single header clears the flag and publishes the new offsets together.
  if (auto written = writeHeader(); !written) return written;
  if (m_map == nullptr) mapHeader();
  m_journalPos = m_header.journalEnd;
  m_recordCount = recordCount;
  m_loaded = true;
  return {};
}

void IndexFile::acceptAsCurrent(DWORD recordCount) {
  char bytes[kHeaderBytes];
  Header header;
  if (m_file.readAt(bytes, sizeof(bytes), 0)) {
    decodeHeader(bytes, header);
    // Only the change count is taken over, which makes changed() return false until a writer moves
    // it again.
    m_header.changeCount = detail::getU64(bytes + kChangeCountOffset);
  }
  m_recordCount = recordCount;
  m_loaded = true;
  // The largest possible position lies past any real journal end, so the next sync() takes its
  // full-load branch and drops the entries built in memory.
  m_journalPos = static_cast<QWORD>(-1);  // force a full load on the next change
}

}  // namespace vg::platform::xbase

// The compound index file: every tag of a table in one file, shared by all handles of the table.
//
// Layout (our own; only this kit reads it), little-endian:
//   0..511   header: magic "VGXCDX1\0", format 1, flags (1 = being rewritten), generation,
//            change count, record count covered, snapshot offset and length, journal end,
//            CRC-32 of bytes 0..63 at 64
//   512      tag definitions: length, CRC-32, then per tag name, expression and filter
//   then     snapshot: length, CRC-32, then per tag its entry count, keys and record numbers
//   then     journal: batches of (length, CRC-32, record count, inserts and erases)
// A change appends one batch and then rewrites the header, which commits it. Other handles
// notice the header's change count (mapped, no system call), replay the new batches, and load
// the snapshot again when the generation moved (compaction, pack, reindex).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/xbase/detail/file.h"
#include "platform/xbase/tag.h"

namespace vg::platform::xbase {

class IndexFile {
 public:
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Creates the file anew (removing an old one) with these tags and no entries. The caller
  // fills the tags and calls writeSnapshot. Errors: code::kCreate, tag errors.
  static Expected<std::unique_ptr<IndexFile>> create(const std::filesystem::path& path,
                                                     const TableLayout& layout,
                                                     const std::vector<TagSpec>& tags);
  // Opens the file and reads its tag definitions; entries come with sync(). code::kOpen when
  // missing, code::kIndexDamaged when the definitions cannot be read.
  static Expected<std::unique_ptr<IndexFile>> open(const std::filesystem::path& path,
                                                   const TableLayout& layout, bool readOnly);

  std::vector<Tag>& tags() { return m_tags; }
  Tag* find(std::string_view name);

  // True when another handle may have changed the file since our last sync or commit.
  bool changed() const;

  enum class SyncResult { Current, Damaged };
  // Brings the tags up to the file. The caller holds the table lock. Damaged: the header,
  // snapshot or journal is not readable, or a rewrite was cut short; rebuild from the table.
  Expected<SyncResult> sync();
  // The number of table records the entries account for.
  DWORD recordCount() const { return m_recordCount; }
  // The open file, for identity checks.
  int descriptor() const { return m_file.descriptor(); }

  // Changes, with the table lock held exclusively after a sync: applied to the tags at once,
  // written by commit().
  void insert(std::size_t tag, std::string_view key, DWORD record);
  void erase(std::size_t tag, std::string_view key, DWORD record);
  Status commit(DWORD recordCount);

  // Marks the file as being rewritten, so that a crash before writeSnapshot forces a rebuild.
  Status beginRewrite();
  // Writes the tags as they are in memory as the new snapshot (new generation, empty journal).
  Status writeSnapshot(DWORD recordCount);
  // After an in-memory rebuild that could not be written (read-only): stop reporting changes
  // until the file changes again.
  void acceptAsCurrent(DWORD recordCount);

 private:
  IndexFile() = default;
  void mapHeader();
  Status writeHeader();
  std::string encodeDefinitions() const;
  bool loadSnapshot(const std::string& block);
  bool replay(const std::string& journal);

  struct Header {
    DWORD flags = 0;
    QWORD generation = 0;
    QWORD changeCount = 0;
    DWORD recordCount = 0;
    QWORD snapshotOffset = 0;
    QWORD snapshotLength = 0;
    QWORD journalEnd = 0;
  };
  static bool decodeHeader(const char* bytes, Header& header);

  detail::File m_file;
  bool m_readOnly = false;
  const TableLayout* m_layout = nullptr;
  std::vector<Tag> m_tags;
  const char* m_map = nullptr;  // the header page, mapped read-only
  Header m_header;              // as last read or written by this handle
  bool m_loaded = false;
  QWORD m_journalPos = 0;
  DWORD m_recordCount = 0;
  std::string m_batch;
};

}  // namespace vg::platform::xbase

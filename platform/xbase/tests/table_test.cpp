// Table handles: append and read back, seek, skip, filtered tags, write, pack, reindex, several
// handles on one table, damaged files and the lock hook.
#include "platform/xbase/table.h"

#include <fstream>

#include "platform/xbase/detail/bytes.h"
#include "platform/xbase/tests/log_table_fixture.h"

namespace vg::platform::xbase {
namespace {

using testing::appendRow;
using testing::key;
using testing::walk;
using testing::widePath;

class TableTest : public testing::LogTableTest {};

TEST_F(TableTest, AppendedRowsReadBackAfterReopen) {
  {
    auto table = createTable();
    ASSERT_TRUE(table);
    appendRow(*table, key(100), 1, 7, "C:\\very\\long\\path", 300);
    appendRow(*table, key(101), 16, 101);
  }
  auto table = openTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(*table->recordCount(), 2u);
  EXPECT_EQ(table->tagNames(), (std::vector<std::string>{"TI_TAG", "R_TI_TAG", "M_TI_TAG"}));
  ASSERT_EQ(*table->go(1), Position::Found);
  EXPECT_EQ(table->fieldBytes(0), key(100));
  EXPECT_EQ(*table->integerField(1), 300);
  EXPECT_EQ(*table->integerField(3), 7);
  EXPECT_EQ(table->fieldBytes(4), widePath("C:\\very\\long\\path"));
  EXPECT_FALSE(table->deleted());
  EXPECT_EQ(*table->fieldIndex("fp"), 4);
  EXPECT_EQ(table->fieldIndex("XX").code(), code::kFieldName);
  EXPECT_EQ(table->go(3).code(), code::kRecordNumber);
}

TEST_F(TableTest, FieldValuesAreCheckedAndPadded) {
  auto table = createTable();
  ASSERT_TRUE(table);
  table->blank();
  EXPECT_EQ(table->setInteger(1, 123456789).code(), code::kFieldValue);  // nine digits in eight
  EXPECT_TRUE(table->setInteger(1, -1234567).ok());
  EXPECT_EQ(*table->integerField(1), -1234567);
  EXPECT_TRUE(table->setCharacter(0, "ABC").ok());
  EXPECT_EQ(table->fieldBytes(0), "ABC             ");
  EXPECT_TRUE(table->setCharacter(0, "0123456789ABCDEFXYZ").ok());  // cut to the width
  EXPECT_EQ(table->fieldBytes(0), "0123456789ABCDEF");
  EXPECT_EQ(table->setCharacter(9, "x").code(), code::kFieldName);
  EXPECT_EQ(table->write().code(), code::kRecordNumber);  // no current record yet
}

TEST_F(TableTest, SeekFindsExactPartialAndNextKeys) {
  auto table = createTable();
  ASSERT_TRUE(table);
  appendRow(*table, key(0x200, 1), 1, 1);
  appendRow(*table, key(0x100, 0), 1, 1);  // out of order: the tag sorts
  appendRow(*table, key(0x200, 0), 1, 1);
  appendRow(*table, key(0x300, 0), 1, 1);
  ASSERT_TRUE(table->selectTag("ti_tag").ok());
  struct Case {
    std::string wanted;
    Position position;
    std::string landsOn;  // empty: the end position
  };
  const Case cases[] = {
      {key(0x200, 1), Position::Found, key(0x200, 1)},
      {key(0x200, 0).substr(0, 8), Position::Found, key(0x200, 0)},  // first of that second
      {key(0x201).substr(0, 8), Position::After, key(0x300)},
      {key(0x0FF, 9), Position::After, key(0x100)},
      {"0000000000000000", Position::After, key(0x100)},
      {key(0x300, 1), Position::End, ""},
  };
  for (const Case& c : cases) {
    auto at = table->seek(c.wanted);
    ASSERT_TRUE(at.ok()) << c.wanted;
    EXPECT_EQ(*at, c.position) << c.wanted;
    if (c.landsOn.empty()) {
      EXPECT_TRUE(table->eof()) << c.wanted;
    } else {
      EXPECT_EQ(table->fieldBytes(0), c.landsOn) << c.wanted;
    }
  }
  table->selectRecordOrder();
  EXPECT_EQ(table->seek(key(0x100)).code(), code::kTagName);
  EXPECT_EQ(table->selectTag("NO_TAG").code(), code::kTagName);
}

TEST_F(TableTest, SkipWalksBothWaysAndStopsAtTheEnds) {
  auto table = createTable();
  ASSERT_TRUE(table);
  for (unsigned i = 0; i < 5; ++i)
    appendRow(*table, key(10 - i), 1, 1);  // keys descending in record order
  ASSERT_TRUE(table->selectTag("TI_TAG").ok());

  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(6), key(7), key(8), key(9), key(10)}));
  EXPECT_TRUE(table->eof());
  ASSERT_EQ(*table->skip(1), Position::End);
  ASSERT_EQ(*table->skip(-1), Position::Found);  // from the end position to the last entry
  EXPECT_EQ(table->fieldBytes(0), key(10));
  ASSERT_EQ(*table->skip(-3), Position::Found);
  EXPECT_EQ(table->fieldBytes(0), key(7));
  ASSERT_EQ(*table->skip(-5), Position::Start);  // stays on the first entry
  EXPECT_TRUE(table->bof());
  EXPECT_EQ(table->fieldBytes(0), key(6));
  ASSERT_EQ(*table->skip(1), Position::Found);
  EXPECT_EQ(table->fieldBytes(0), key(7));

  ASSERT_EQ(*table->goEnd(), Position::End);
  ASSERT_EQ(*table->skip(-1), Position::Found);
  EXPECT_EQ(table->fieldBytes(0), key(10));

  table->selectRecordOrder();
  ASSERT_EQ(*table->bottom(), Position::Found);
  EXPECT_EQ(table->recordNumber(), 5u);
  EXPECT_EQ(table->fieldBytes(0), key(6));
  ASSERT_EQ(*table->skip(-1), Position::Found);
  EXPECT_EQ(table->fieldBytes(0), key(7));

  // An empty tag: top is the end, a backward skip reports the start.
  ASSERT_TRUE(table->selectTag("R_TI_TAG").ok());
  EXPECT_EQ(*table->top(), Position::End);
  EXPECT_EQ(*table->skip(-1), Position::Start);
}

TEST_F(TableTest, FilteredTagsFollowAppendsWritesAndDeletions) {
  auto table = createTable();
  ASSERT_TRUE(table);
  appendRow(*table, key(1), 16, 101);  // real-time copy
  appendRow(*table, key(2), 16, 102);  // manual copy
  appendRow(*table, key(3), 1, 101);   // not a copy
  appendRow(*table, key(4), 16, 104);  // real-time copy
  appendRow(*table, key(5), 16, 105);  // manual copy

  ASSERT_TRUE(table->selectTag("R_TI_TAG").ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(1), key(4)}));
  ASSERT_TRUE(table->selectTag("M_TI_TAG").ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(2), key(5)}));

  // Deleting takes the record out of every tag; record order still shows it.
  ASSERT_TRUE(table->selectTag("TI_TAG").ok());
  ASSERT_EQ(*table->seek(key(4)), Position::Found);
  table->markDeleted();
  ASSERT_TRUE(table->write().ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(1), key(2), key(3), key(5)}));
  ASSERT_TRUE(table->selectTag("R_TI_TAG").ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(1)}));
  table->selectRecordOrder();
  ASSERT_EQ(*table->go(4), Position::Found);
  EXPECT_TRUE(table->deleted());

  // A changed event moves a record from one filtered tag to another; recall brings it back.
  ASSERT_TRUE(table->go(2).ok());
  ASSERT_TRUE(table->setInteger(3, 104).ok());
  ASSERT_TRUE(table->write().ok());
  ASSERT_TRUE(table->go(4).ok());
  table->markDeleted(false);
  ASSERT_TRUE(table->write().ok());
  ASSERT_TRUE(table->selectTag("R_TI_TAG").ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(1), key(2), key(4)}));
  ASSERT_TRUE(table->selectTag("M_TI_TAG").ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(5)}));
}

TEST_F(TableTest, PackRemovesDeletedRecordsAndRenumbers) {
  auto table = createTable();
  ASSERT_TRUE(table);
  for (unsigned i = 1; i <= 40; ++i) appendRow(*table, key(i), i % 2 ? 16 : 1, 101);
  for (DWORD number = 1; number <= 40; number += 3) {
    ASSERT_TRUE(table->go(number).ok());
    table->markDeleted();
    ASSERT_TRUE(table->write().ok());
  }
  const QWORD before = *table->fileSize();
  ASSERT_TRUE(table->pack().ok());
  EXPECT_EQ(*table->recordCount(), 26u);
  EXPECT_LT(*table->fileSize(), before);

  std::vector<std::string> expected;
  for (unsigned i = 1; i <= 40; ++i) {
    if ((i - 1) % 3 != 0) expected.push_back(key(i));
  }
  table->selectRecordOrder();
  EXPECT_EQ(walk(*table), expected);
  ASSERT_TRUE(table->selectTag("TI_TAG").ok());
  EXPECT_EQ(walk(*table), expected);
  ASSERT_TRUE(table->selectTag("R_TI_TAG").ok());
  EXPECT_EQ(*table->entryCount(), 13u);

  // The packed table keeps working: appends, and a second handle sees it all.
  appendRow(*table, key(50), 16, 101);
  auto other = openTable();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other->recordCount(), 27u);
  ASSERT_TRUE(other->selectTag("TI_TAG").ok());
  ASSERT_EQ(*other->bottom(), Position::Found);
  EXPECT_EQ(other->fieldBytes(0), key(50));
}

TEST_F(TableTest, HandlesSeeEachOthersChanges) {
  auto writer = createTable();
  ASSERT_TRUE(writer);
  appendRow(*writer, key(1), 16, 101);
  OpenOptions readOnly;
  readOnly.readOnly = true;
  auto reader = openTable(readOnly);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->selectTag("R_TI_TAG").ok());
  ASSERT_EQ(*reader->top(), Position::Found);

  appendRow(*writer, key(2), 16, 104);
  appendRow(*writer, key(3), 1, 1);
  ASSERT_EQ(*reader->skip(1), Position::Found);  // the journal brought the new entry
  EXPECT_EQ(reader->fieldBytes(0), key(2));
  EXPECT_EQ(*reader->recordCount(), 3u);

  ASSERT_TRUE(writer->go(1).ok());
  writer->markDeleted();
  ASSERT_TRUE(writer->write().ok());
  ASSERT_TRUE(writer->pack().ok());  // a new generation: the reader loads it whole
  EXPECT_EQ(walk(*reader), (std::vector<std::string>{key(2)}));
  EXPECT_EQ(reader->recordNumber(), 2u + 1u);  // end position after two records

  EXPECT_EQ(reader->write().code(), code::kReadOnly);
  EXPECT_EQ(reader->append().code(), code::kReadOnly);
  EXPECT_EQ(reader->pack().code(), code::kReadOnly);
}

// A handle reading through a mapping of the table sees rows written in place, rows appended
// after its mapping was made, and a packed (shorter, renumbered) table.
TEST_F(TableTest, MappedReadersFollowWritesAppendsAndPacks) {
  auto writer = createTable();
  ASSERT_TRUE(writer);
  for (unsigned i = 1; i <= 10; ++i) appendRow(*writer, key(i), 1, 1);
  OpenOptions mapped;
  mapped.readOnly = true;
  mapped.mapRecords = true;
  auto reader = openTable(mapped);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->selectTag("TI_TAG").ok());
  ASSERT_EQ(walk(*reader).size(), 10u);

  ASSERT_TRUE(writer->go(4).ok());
  ASSERT_TRUE(writer->setInteger(2, 16).ok());
  ASSERT_TRUE(writer->write().ok());
  for (unsigned i = 11; i <= 20; ++i) appendRow(*writer, key(i), 1, 1);
  ASSERT_EQ(*reader->seek(key(4)), Position::Found);
  EXPECT_EQ(*reader->integerField(2), 16);
  EXPECT_EQ(walk(*reader).size(), 20u);

  std::vector<std::string> kept;
  for (DWORD number = 1; number <= 20; ++number) {
    ASSERT_TRUE(writer->go(number).ok());
    if (number <= 15) {
      writer->markDeleted();
      ASSERT_TRUE(writer->write().ok());
    } else {
      kept.push_back(key(number));
    }
  }
  ASSERT_TRUE(writer->pack().ok());
  EXPECT_EQ(walk(*reader), kept);
  appendRow(*writer, key(30), 1, 1);
  kept.push_back(key(30));
  EXPECT_EQ(walk(*reader), kept);
}

// Handles of one index file share its mapped header: closing some never blinds the others, and
// a table made anew under the same names is watched as the other file it is.
TEST_F(TableTest, HandlesKeepNoticingChangesWhileOthersComeAndGo) {
  OpenOptions readOnly;
  readOnly.readOnly = true;
  auto writer = createTable();
  ASSERT_TRUE(writer);
  appendRow(*writer, key(1), 1, 1);
  auto reader = openTable(readOnly);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->selectTag("TI_TAG").ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(openTable(readOnly));
  appendRow(*writer, key(2), 1, 1);
  EXPECT_EQ(walk(*reader), (std::vector<std::string>{key(1), key(2)}));
  writer.reset();

  // The old files stay open under the reader while a new table takes their names; the new one
  // reaches the old one's change count before its reader opens.
  std::filesystem::remove(tablePath());
  auto fresh = createTable();
  ASSERT_TRUE(fresh);
  appendRow(*fresh, key(7), 1, 1);
  appendRow(*fresh, key(8), 1, 1);
  auto newReader = openTable(readOnly);
  ASSERT_TRUE(newReader);
  ASSERT_TRUE(newReader->selectTag("TI_TAG").ok());
  appendRow(*fresh, key(9), 1, 1);
  EXPECT_EQ(walk(*newReader), (std::vector<std::string>{key(7), key(8), key(9)}));
  EXPECT_EQ(walk(*reader), (std::vector<std::string>{key(1), key(2)}));
}

// Indexes written before stay readable: the checksum is the standard CRC-32, and it continues.
TEST(IndexChecksumTest, IsStandardCrc32AndContinues) {
  const std::string text = "123456789";
  EXPECT_EQ(detail::crc32(text.data(), text.size()), 0xCBF43926u);
  EXPECT_EQ(detail::crc32(text.data() + 4, 5, detail::crc32(text.data(), 4)), 0xCBF43926u);
  EXPECT_EQ(detail::crc32(nullptr, 0), 0u);
}

TEST_F(TableTest, MissingOrDamagedIndexIsRebuilt) {
  {
    auto table = createTable();
    ASSERT_TRUE(table);
    for (unsigned i = 1; i <= 30; ++i) appendRow(*table, key(i), 16, 100 + i % 3);
  }
  const auto indexPath = Table::indexPathFor(tablePath());
  const std::vector<std::string> allKeys = [&] {
    auto table = openTable();
    EXPECT_TRUE(table->selectTag("TI_TAG").ok());
    return walk(*table);
  }();
  ASSERT_EQ(allKeys.size(), 30u);

  // Damaged entries (tag list intact): the next open rebuilds on its own.
  {
    std::fstream file(indexPath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file.write("garbage!", 8);
  }
  {
    auto table = openTable();
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->selectTag("TI_TAG").ok());
    EXPECT_EQ(walk(*table), allKeys);
  }

  // Nothing readable left: without tags the open reports it, with tags it rebuilds.
  std::ofstream(indexPath, std::ios::trunc) << "not an index";
  EXPECT_EQ(Table::open(tablePath()).code(), code::kIndexDamaged);
  OpenOptions options;
  options.tags = testing::logTags();
  {
    auto table = openTable(options);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->selectTag("M_TI_TAG").ok());
    EXPECT_EQ(*table->entryCount(), 10u);
  }

  std::filesystem::remove(indexPath);
  EXPECT_EQ(Table::open(tablePath()).code(), code::kOpen);
  OpenOptions noIndex;
  noIndex.withIndex = false;
  auto bare = openTable(noIndex);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->hasIndex());
  ASSERT_TRUE(bare->createIndex(testing::logTags()).ok());
  ASSERT_TRUE(bare->selectTag("TI_TAG").ok());
  EXPECT_EQ(walk(*bare), allKeys);
  // Reindex of a healthy index gives the same entries.
  ASSERT_TRUE(bare->reindex().ok());
  EXPECT_EQ(walk(*bare), allKeys);
}

TEST_F(TableTest, DamagedTablesAreRefused) {
  {
    auto table = createTable();
    ASSERT_TRUE(table);
    for (unsigned i = 1; i <= 3; ++i) appendRow(*table, key(i), 1, 1);
  }
  EXPECT_EQ(Table::create(tablePath(), testing::logFields(), testing::logTags()).code(),
            code::kCreate);

  const auto size = std::filesystem::file_size(tablePath());
  std::filesystem::resize_file(tablePath(), size - 600);  // the last record cut short
  EXPECT_EQ(Table::open(tablePath()).code(), code::kDataDamaged);

  std::ofstream(tablePath(), std::ios::trunc) << "this is no table";
  EXPECT_EQ(Table::open(tablePath()).code(), code::kDataDamaged);
  std::ofstream(tablePath(), std::ios::trunc);
  EXPECT_EQ(Table::open(tablePath()).code(), code::kDataDamaged);
  EXPECT_EQ(Table::open(m_root.path() / "missing.dbf").code(), code::kOpen);
}

// Counts what the table asks of its lock.
class CountingLock final : public TableLock {
 public:
  explicit CountingLock(std::vector<std::string>& log) : m_log(log) {}
  Status acquire(Mode mode) override {
    m_log.push_back(mode == Mode::Exclusive ? "exclusive" : "shared");
    return {};
  }
  void release() override { m_log.push_back("release"); }

 private:
  std::vector<std::string>& m_log;
};

TEST_F(TableTest, LockHookIsUsedForEveryAccess) {
  std::vector<std::string> log;
  auto made = Table::create(
      tablePath(), testing::logFields(), testing::logTags(),
      [&](const std::filesystem::path&, int) { return std::make_unique<CountingLock>(log); });
  ASSERT_TRUE(made.ok());
  auto& table = **made;
  log.clear();
  appendRow(table, key(1), 1, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"exclusive", "release"}));

  log.clear();
  ASSERT_TRUE(table.lockAppend().ok());
  ASSERT_TRUE(table.selectTag("TI_TAG").ok());
  ASSERT_TRUE(table.seek(key(1)).ok());
  appendRow(table, key(2), 1, 1);
  table.unlock();
  EXPECT_EQ(log, (std::vector<std::string>{"exclusive", "release"}));  // one lock over both

  // Failing lock: the change is refused and nothing is written.
  struct Refusing final : TableLock {
    Status acquire(Mode) override { return fail(code::kLock); }
    void release() override {}
  };
  OpenOptions options;
  options.lockFactory = [](const std::filesystem::path&, int) {
    return std::make_unique<Refusing>();
  };
  EXPECT_EQ(Table::open(tablePath(), options).code(), code::kLock);
}

}  // namespace
}  // namespace vg::platform::xbase

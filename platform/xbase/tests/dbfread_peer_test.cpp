// An independent reader (Debian's python3-dbfread) reads our tables: fields, records, deletion
// marks, before and after a pack.
#include <unistd.h>

#include "platform/xbase/tests/log_table_fixture.h"
#include "testing/run_program.h"

namespace vg::platform::xbase {
namespace {

using testing::appendRow;
using testing::key;

// Lists what dbfread sees: the fields, the counts, then each live and each deleted record.
constexpr const char* kReaderScript = R"(
import sys
from dbfread import DBF
table = DBF(sys.argv[1], encoding='latin-1', load=True, char_decode_errors='strict')
print('fields ' + ' '.join('%s:%s:%d' % (f.name, f.type, f.length) for f in table.fields))
print('header %d live %d deleted %d' % (table.header.numrecords, len(table.records), len(table.deleted)))
for kind, rows in (('live', table.records), ('deleted', table.deleted)):
    for row in rows:
        raw = row['FP'].encode('latin-1')  # dbfread strips trailing zeros, even half a character's
        path = (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le')
        print('%s %s %d %d %s' % (kind, row['TI'], row['CA'], row['EV'], path))
)";

// Writes a table through the library, then has a separate Python process read the file while the
// writing handle is still open. The script's whole output is compared as text, so field widths,
// header counts, row order and decoded paths must all match at once.
class DbfreadPeerTest : public testing::LogTableTest {};

TEST_F(DbfreadPeerTest, IndependentReaderSeesFieldsRecordsAndDeletions) {
  ASSERT_EQ(::access(vg::testing::kPython, X_OK), 0)
      << "python3 (Debian) is needed: scripts/install-deps";
  auto table = createTable();
  ASSERT_TRUE(table);
  const std::string longPath =
      "D:\\" + std::string(250, 'x');  // 253 characters: 506 of the 520 bytes
  appendRow(*table, key(1), 1, 101, longPath);
  appendRow(*table, key(2), 16, 101, "C:\\a.exe");
  appendRow(*table, key(3), 16, 102, "C:\\b.exe");
  appendRow(*table, key(4), 2, 3, "");
  // go() comes first because the mark and the write apply to the current record.
  for (DWORD number : {2u, 4u}) {
    ASSERT_TRUE(table->go(number).ok());
    table->markDeleted();
    ASSERT_TRUE(table->write().ok());
  }
  const std::string fields = "fields TI:C:16 LE:N:8 CA:N:8 EV:N:8 FP:C:520\n";

  auto read = vg::testing::runPython(kReaderScript, {tablePath().string()});
  ASSERT_EQ(read.exitCode, 0) << "dbfread failed (is python3-dbfread installed?)\n"
                              << read.out << read.err;
  // The script prints live rows before deleted ones, so the records appear as 1, 3, 2, 4 rather
  // than in file order. Record 4 has an empty path, which leaves a space at the end of its line.
  // LE shows up in the field list only, as the script does not print its values.
  EXPECT_EQ(read.out, fields + "header 4 live 2 deleted 2\n" + "live " + key(1) + " 1 101 " +
                          longPath + "\n" + "live " + key(3) + " 16 102 C:\\b.exe\n" + "deleted " +
                          key(2) + " 16 101 C:\\a.exe\n" + "deleted " + key(4) + " 2 3 \n");

  // Packing drops records 2 and 4 and leaves two rows; the append then makes three. Appending
  // through the same handle also shows that it carries on from the packed count, since a stale one
  // would show in the header or the rows.
  ASSERT_TRUE(table->pack().ok());
  appendRow(*table, key(5), 16, 105, "E:\\c");
  read = vg::testing::runPython(kReaderScript, {tablePath().string()});
  ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
  EXPECT_EQ(read.out, fields + "header 3 live 3 deleted 0\n" + "live " + key(1) + " 1 101 " +
                          longPath + "\n" + "live " + key(3) + " 16 102 C:\\b.exe\n" + "live " +
                          key(5) + " 16 105 E:\\c\n");
}

}  // namespace
}  // namespace vg::platform::xbase

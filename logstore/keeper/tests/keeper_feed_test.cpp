// The central-management feeds through the LM_ exports: the walk by record key, and every field of
// both records checked by a reader of their byte layouts in Python against the table's rows.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "logstore/keeper/tests/keeper_fixture.h"
#include "platform/core/text.h"

namespace vg::logstore::testing {
namespace {

// Fills a log with chosen rows, walks it through both feeds and compares the raw bytes of the
// records with the table. The position of a walk is the key the caller passes: it starts at 0,
// moves to the record just returned and stays put when the call fails. The records are written to
// files as they lie in memory, and the Python reader takes them apart by offset, 1880 bytes for a
// management record and 2178 for a legacy one. It works out the expected values from the table
// rows, so a change of layout or of a conversion rule has to be made there too.
constexpr DWORD kRealTimeVirus = 0xC0010065;
constexpr DWORD kArchiveVirus = 0x80050065;
// Category 10 takes the infection form in the management feed but not in the legacy one, where the
// reader expects "N/A" for virus, file and folder.
constexpr DWORD kSpyware = 0xC00A0068;
constexpr DWORD kScanStarted = 0x4002000D;

// Reads the table with dbfread and both feeds' records with struct; prints every field that
// differs from what the row gives. Arguments: table, management records, legacy records, host.
constexpr char kFeedReader[] = R"(
import struct, sys, time
from dbfread import DBF

table, management_file, legacy_file, host = sys.argv[1:5]
bad = []

def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]

def check(where, name, got, want):
    if got != want:
        bad.append('%s %s: %r != %r' % (where, name, got, want))

def wide(record, offset, size):
    raw = record[offset:offset + size]
    value = raw.decode('utf-16-le').split('\0')[0]
    check('management', 'padding at %d' % offset,
          raw[2 * len(value):], b'\0' * (size - 2 * len(value)))
    return value

def narrow(record, offset, size):
    raw = record[offset:offset + size]
    value = raw.split(b'\0')[0]
    check('legacy', 'padding at %d' % offset, raw[len(value):], b'\0' * (size - len(value)))
    return value.decode('utf-8')

def pattern(pn, look):
    if '.' not in pn:
        return pn
    joined = pn[:look].replace('.', '')
    return '9999999' if len(joined) > 7 else joined

def triple(ar):
    if ar < 11:
        return (ar, 0, 0)
    klass = {11: 5, 15: 5, 12: 2, 16: 2, 13: 4, 17: 4, 14: 3, 18: 3}.get(ar, 0)
    return (6, klass, ar)

rows = []
for row in DBF(table, encoding='latin-1', char_decode_errors='strict'):
    values = {name: (text(value) if isinstance(value, str) and name != 'TI' else value)
              for name, value in row.items()}
    if values['CA'] != 16:
        rows.append(values)

management = open(management_file, 'rb').read()
legacy = open(legacy_file, 'rb').read()
check('feeds', 'management count', len(management) // 1880, len(rows))
check('feeds', 'legacy count', len(legacy) // 2178, len(rows))

dst_negative = 1 if time.localtime().tm_isdst > 0 and time.altzone < time.timezone else 0
for index, row in enumerate(rows):
    when = int(row['TI'][:8], 16)
    local = time.localtime(when)
    fp = row['FP']
    infection = row['CA'] in (1, 5, 10)

    m = management[index * 1880:(index + 1) * 1880]
    where = 'management %d' % index
    check(where, 'time', wide(m, 0, 64), time.strftime('%Y-%m-%d %H:%M:%S', local))
    check(where, 'computer', wide(m, 64, 64), host)
    check(where, 'version', wide(m, 128, 16), '5.80')
    check(where, 'numbers', struct.unpack_from('<IiIIII', m, 144),
          (1033, time.timezone, dst_negative, row['LE'], row['CA'], row['EV']))
    if infection:
        check(where, 'action', struct.unpack_from('<IIII', m, 168),
              (row['DA'],) + triple(row['AR']))
        check(where, 'virus', wide(m, 184, 48), row['VN'])
        check(where, 'engine', wide(m, 232, 32), row['EI'][:15])
        check(where, 'pattern', wide(m, 264, 16), pattern(row['PN'], 40))
        check(where, 'user', wide(m, 280, 64), row['FU'][:31])
        path = fp[:255]
        folder, _, name = path.rpartition('/') if '/' in path else (path, '', path)
        check(where, 'folder', wide(m, 344, 512), folder)
        check(where, 'file', wide(m, 856, 512), name)
        check(where, 'remark', wide(m, 1368, 512), row['RM'])
    else:
        message = wide(m, 168, 1024)
        check(where, 'message', message != '', True)

    g = legacy[index * 2178:(index + 1) * 2178]
    where = 'legacy %d' % index
    check(where, 'head', struct.unpack_from('<HH6Hi6HH', g, 0),
          (1, 0, local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec, int(time.timezone / 3600), 1970, 1, 1, 0, 0, 0, 18))
    check(where, 'version', narrow(g, 34, 22), '5.80')
    virus_form = row['CA'] in (1, 5)
    check(where, 'event and level', struct.unpack_from('<HH', g, 56),
          (1 if virus_form else row['EV'], row['LE']))
    check(where, 'unlisted 60', g[60:92], b'\0' * 32)
    check(where, 'fixed texts', [narrow(g, 92, 12), narrow(g, 104, 42), narrow(g, 146, 42),
                                 narrow(g, 188, 42)], ['no used', 'no used', 'DEFAULT', 'DEFAULT'])
    check(where, 'computer', narrow(g, 230, 42), host)
    check(where, 'event byte', g[272], row['EV'] & 0xFF if virus_form else 0)
    check(where, 'unlisted 273', g[273:294], b'\0' * 21)
    check(where, '1360', struct.unpack_from('<H', g, 294)[0], 1360)
    check(where, 'users', [narrow(g, 296, 258), narrow(g, 554, 258)], [row['FU']] * 2)
    if virus_form:
        folder, _, name = fp.rpartition('/') if '/' in fp else (fp, '', '')
        codes = (0, row['VT'], row['CL'], row['DA'], row['AR'])
        if row['CA'] == 5:
            flag = 2
        else:
            flag = 1 if row['VN'].lower() == '(see view log)' else 0
        virus = row['VN']
    else:
        folder, name, virus = '', '', ''
        codes = (0, 0, 2, 0, 0)
        flag = 0
    check(where, 'virus', narrow(g, 812, 42), virus or 'N/A')
    check(where, 'codes', struct.unpack_from('<5H', g, 854), codes)
    check(where, 'file', narrow(g, 864, 258), name or 'N/A')
    check(where, 'folder', narrow(g, 1122, 258), folder or 'N/A')
    check(where, 'flag and io', struct.unpack_from('<HH', g, 1380), (flag, row['IO']))
    major = int(open('/proc/sys/kernel/osrelease').read().split('.')[0])
    check(where, 'system', struct.unpack_from('<H', g, 1384)[0], ((major + 3) * 1000) & 0xFFFF)
    engine = narrow(g, 1386, 14)
    if row['EI']:
        check(where, 'engine', engine, row['EI'])
    else:
        check(where, 'engine', engine != '', True)
    check(where, 'pattern', narrow(g, 1400, 8), pattern(row['PN'], 32) if row['PN'] else '')
    narrow(g, 1408, 770)

print('\n'.join(bad))
sys.exit(1 if bad else 0)
)";

// Cut to 31 characters because the management record has 64 bytes for the computer name: 32 UTF-16
// units, the last one the terminator. The zeroed buffer, passed one byte short, keeps the name
// terminated.
std::string host() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return std::string(name).substr(0, 31);
}

// Shares one set of rows and one way of walking a feed, so that both feeds are held to the same
// expectations.
class LogKeeperFeedTest : public LogKeeperTest {
 protected:
  // Rows covering the feeds' cases: pattern numbers, action results, paths with and without a
  // folder, the categories of both forms and the "(See view log)" name.
  void addRows() {
    struct Infection {
      DWORD id;
      // The name compares without regard to case: "(see VIEW log)" in category 1 gives flag 1 in
      // the legacy record, other names in that category give 0, and category 5 gives 2 whatever
      // the name. An empty name becomes "N/A" there but stays empty in the management record.
      const char16_t* virus;
      // Results below 11 pass through, so 3 gives (3, 0, 0) in the management record. From 11 on
      // the first number is 6, the second a class and the third the result itself: 16 gives (6, 2,
      // 16), 11 gives (6, 5, 11), 14 gives (6, 3, 14), and 19, which has no class, (6, 0, 19).
      WORD actionResult;
      // Split at the last slash: "/srv/data/a.exe" gives "/srv/data" and "a.exe", "/z.zip" an
      // empty folder and "z.zip". Without a slash the two feeds differ: the management record
      // repeats "noseparator.doc" as folder and file, while the legacy one has it as folder and
      // "N/A" as file.
      const char16_t* path;
      const char16_t* pattern;
    };
    const Infection infections[] = {
        {kRealTimeVirus, u"W32.A", 3, u"/srv/data/a.exe", u"18.123.00"},
        {kRealTimeVirus, u"(see VIEW log)", 16, u"noseparator.doc", u"1.234.567.890"},
        {kArchiveVirus, u"Arc.B", 11, u"/z.zip", u"1234567"},
        {kSpyware, u"Spy.C", 19, u"/home/u/s", u""},
        {kRealTimeVirus, u"", 14, u"", u"1.2"},
    };
    // Each row gets a second of its own, so the time checked in a record also tells which row it
    // came from.
    std::int64_t second = kStart;
    m_clock.setSeconds(second);
    ASSERT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, u"/p", u"r", nullptr, nullptr, 0), 0u);
    for (const Infection& row : infections) {
      m_clock.setSeconds(++second);
      // The Ex form is needed here: it copies the category 10 row as well, which the plain form
      // does not. The 7 is the IO value, chosen apart from the 4 that the plain form stores.
      ASSERT_EQ(lm.LM_AddInfectionRecordEx(row.id, nullptr, row.virus, 2, 1, 7, u"9.500",
                                           row.pattern, 1, row.actionResult, row.path, u"remark",
                                           0),
                0u);
    }
    m_clock.setSeconds(++second);
    // An event with neither texts nor an engine version. For such a row the reader cannot take the
    // engine from the table and asks only that the legacy record's engine text is not empty.
    ASSERT_EQ(lm.LM_AddEventRecordEx(kScanStarted, nullptr, 3, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0),
              0u);
  }

  // Every record of a feed from the oldest, each read into a buffer full of stale bytes.
  template <typename Record, typename Feed>
  std::vector<Record> feedAll(Feed feed, DWORD& endCode) {
    std::vector<Record> records;
    // Key 0 comes before the oldest record, so the first call returns that one.
    std::uint64_t key = 0;
    for (;;) {
      Record record;
      // The reader checks that the bytes after each text are 0, which holds only if the feed
      // clears the whole record and not just the fields it sets.
      std::memset(&record, 0xCC, sizeof(record));
      const std::uint64_t before = key;
      endCode = feed(&key, &record);
      if (endCode != 0) {
        EXPECT_EQ(key, before);  // a failed call leaves the key alone
        return records;
      }
      // Keys must rise strictly, or the walk would return the same record again.
      EXPECT_GT(key, before);
      records.push_back(record);
    }
  }
};

TEST_F(LogKeeperFeedTest, BothFeedsWalkTheLogOnceEachSkippingCopies) {
  addRows();
  DWORD endCode = 0;
  const auto management = feedAll<ManagementLogRecord>(lm.LM_OV2_GetNextLog, endCode);
  EXPECT_EQ(endCode, err::kHandleEof);
  // This walk has its own key starting at 0, so what the first feed has read does not shorten it.
  const auto legacy = feedAll<LegacyLogRecord>(lm.LM_KZDQ_GetNextRecord, endCode);
  EXPECT_EQ(endCode, err::kHandleEof);
  // 7 rows of their own; the 4 infection copies of categories 1 and 10 are not fed.
  ASSERT_EQ(management.size(), 7u);
  ASSERT_EQ(legacy.size(), 7u);
  // 2 events and 5 infections, plus copies of the three category 1 rows and the category 10 row;
  // the category 5 row has none.
  EXPECT_EQ(lm.LM_GetLogCount(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF), 11u);

  // The event form carries the full message the search forms show.
  LogEventRecordEx event{};
  // The search starts at the oldest row, as the feeds do, so its first result is the scan event in
  // management[0] and legacy[0].
  LmSearchHandle search = lm.LM_FindFirstEventRecord(&event, 0, kForever, 0xFFFF, 0xFFFF, 0);
  ASSERT_NE(search, nullptr);
  lm.LM_CloseFindLog(&search);
  EXPECT_EQ(platform::toUtf8(management[0].message), event.message);
  EXPECT_STREQ(legacy[0].message, event.message);

  // Every field, as a reader of the byte layouts sees it, against the table's rows.
  const std::filesystem::path managementFile = m_root.path() / "management.bin";
  const std::filesystem::path legacyFile = m_root.path() / "legacy.bin";
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before Python opens the file. The same holds for the legacy file.
  std::ofstream(managementFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(management.data()),
             static_cast<std::streamsize>(management.size() * sizeof(ManagementLogRecord)));
  std::ofstream(legacyFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(legacy.data()),
             static_cast<std::streamsize>(legacy.size() * sizeof(LegacyLogRecord)));
  const auto [code, seen, errors] = vg::testing::runPython(
      kFeedReader,
      {table().string(), managementFile.string(), legacyFile.string(), host()});
  // The script prints a line for each field that differs and exits with 1, so a failure here names
  // the record and the field.
  EXPECT_EQ(code, 0) << seen << errors;
}

TEST_F(LogKeeperFeedTest, AnEmptyLogOrTheLastKeyEndsTheFeed) {
  std::uint64_t key = 0;
  ManagementLogRecord management{};
  EXPECT_EQ(lm.LM_OV2_GetNextLog(&key, &management), err::kHandleEof);
  // Reaching the end must not move the key: a caller keeps it and asks again later, as this test
  // does once a row is there.
  EXPECT_EQ(key, 0u);
  m_clock.setSeconds(kStart);
  ASSERT_EQ(lm.LM_AddEventRecord(kScanStarted, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0u);
  ASSERT_EQ(lm.LM_OV2_GetNextLog(&key, &management), 0u);
  LegacyLogRecord legacy{};
  // The key comes from the management feed and is used in the legacy one: both count by the record
  // keys of the table. A copy is passed so that the original is left to compare with.
  std::uint64_t last = key;
  EXPECT_EQ(lm.LM_KZDQ_GetNextRecord(&last, &legacy), err::kHandleEof);
  EXPECT_EQ(last, key);
  EXPECT_EQ(lm.LM_KZDQ_GetNextRecord(nullptr, &legacy), err::kInvalidParameter);
  EXPECT_EQ(lm.LM_OV2_GetNextLog(&key, nullptr), err::kInvalidParameter);
}

}  // namespace
}  // namespace vg::logstore::testing

// The router's data files: layout (read back by Python's struct), the start's reading and repair
// matrix, the damage check, and the slot rewrite.
#include "mgmt/router/sl_data_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mgmt/router/sl_records.h"
#include "mgmt/router/sl_tables.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt::router {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Checks the data files from both sides: tests lay down file images byte by byte and look at the
// tables after open(), or change table entries, record them and look at the bytes. The fixture
// holds one directory with the two tables and the DataFiles object working on them, and restart()
// swaps these three for new ones while the directory stays, as a new process would find it. Each
// test opens the files before it records anything. The server and entity files share one layout, a
// short header with a slot count followed by slots of fixed size.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter image leaves no tail of the file that was there before.
void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A data file of `count` slots with `records` from slot 0 on.
Bytes dataFile(std::uint16_t count, const std::vector<Bytes>& records) {
  // Slot i starts at 8 + 512 * i, so the offset of the slot after the last is the file's size: 4
  // slots give 2056 bytes. With more records than `count` the file still has room for them, while
  // the header keeps `count`.
  Bytes file(dataSlotOffset(std::max<std::size_t>(count, records.size())), 0);
  // The count is stored low byte first, so 20 becomes 0x14, 0x00. The other header bytes stay
  // zero, as does the rest of each slot behind a shorter record.
  file[0] = static_cast<std::uint8_t>(count);
  file[1] = static_cast<std::uint8_t>(count >> 8);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::copy(records[i].begin(), records[i].end(), file.begin() + dataSlotOffset(i));
  return file;
}

Bytes serverRecord(const char* host) {
  BQX_ServerEntry entry;
  entry.host = host;
  // The encoder returns an optional that is empty for a record it refuses, so the host given here
  // must be one that fits.
  return *encodeServerRecord(entry);
}

// The seed fills all sixteen bytes of the GUID, which lets a test make a recognisable entity or,
// with '0', a free slot.
Bytes entityRecord(unsigned char seed, const char* host) {
  BQX_EntityEntry entry;
  entry.guid.fill(seed);
  entry.serverCount = 1;
  entry.slots[0].host = host;
  entry.slots[0].registrationCount = 1;
  return *encodeEntityRecord(entry);
}

// Members are destroyed in reverse order, so `files` goes before the tables it works on, and these
// before `timeout`, which the server table was given.
struct DataFilesTest : ::testing::Test {
  testing::TempHostRoot root;
  fs::path dir = root.path() / "dat";
  std::atomic<std::int32_t> timeout{90};
  std::unique_ptr<ServerTable> servers;
  std::unique_ptr<EntityTable> entities;
  std::unique_ptr<DataFiles> files;

  DataFilesTest() {
    fs::create_directories(dir);
    restart();
  }
  // A new router process on the same directory (tables as at start).
  void restart(bool sync = true) {
    // The old DataFiles refers to the old tables, so it has to go before they are replaced.
    files.reset();
    servers = std::make_unique<ServerTable>(timeout);
    entities = std::make_unique<EntityTable>();
    files = std::make_unique<DataFiles>(dir.string(), *servers, *entities, sync);
  }
  fs::path at(const char* name) const { return dir / name; }
};

// Without an entity file the server file is not used either: its record is dropped, both kinds
// begin with empty files and the tables keep their own sizes, not the count of 1 in the old
// header.
TEST_F(DataFilesTest, FreshDirectoryStartsWithFourEmptyFiles) {
  writeFile(at("bqx_server.dat"), dataFile(1, {serverRecord("lost:1")}));  // no entity file
  writeFile(at("bqx_server.tmp"), {1, 2, 3});
  ASSERT_EQ(files->open(), 0);
  for (const char* name : {"bqx_server.dat", "bqx_server.bak", "bqx_entity.dat", "bqx_entity.bak"}) {
    ASSERT_TRUE(fs::exists(at(name))) << name;
    EXPECT_EQ(fs::file_size(at(name)), 0u) << name;
  }
  EXPECT_FALSE(fs::exists(at("bqx_server.tmp")));
  EXPECT_EQ(servers->count(), 4);
  EXPECT_EQ(entities->count(), 20);
  EXPECT_FALSE(servers->at(0).host);
}

// Python unpacks the files at fixed offsets without using the router's decoder, so an encoder and
// decoder that were wrong in the same way would still be caught.
TEST_F(DataFilesTest, RecordsAreReadByAnIndependentReader) {
  ASSERT_EQ(files->open(), 0);
  ASSERT_EQ(servers->allocate("mgr:4343"), 0);
  servers->at(0).slaveHost = "standby:4343";
  servers->at(0).agentIndex = -5;
  servers->at(0).heartbeatInterval = 300;
  servers->at(0).workHours = {480, 720, 780, 1080, 0, 0};
  servers->clearBusy(0);
  files->BQX_recordData(kServerDataKind, 0);
  const int entity = entities->allocateLocked(Guid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  entities->at(entity).serverCount = 1;
  entities->at(entity).slots[0] = {3, "mgr:4343", std::nullopt, 1, 0};
  entities->at(entity).heartbeatMode = 2;
  entities->at(entity).heartbeatInterval = 60;
  // allocateLocked() hands the entry over with its lock held; the test lets go of it before the
  // entry is recorded.
  entities->at(entity).lock.unlock();
  files->BQX_recordData(kEntityDataKind, entity);

  // A server slot is two texts ended by line feeds, then 4 + 4 + 2 + 4 + 4 = 18 bytes of numbers
  // without padding, then six 16-bit work hours. An entity slot is the GUID, a 16-bit server count
  // at 16 and, from 18 on, four groups of a 16-bit number, two texts and two 32-bit numbers; the
  // heartbeat mode and interval follow, and the remainder must be zero.
  const char* script = R"(
import struct, sys
d = sys.argv[1]
s = open(d + '/bqx_server.dat', 'rb').read()
count, = struct.unpack_from('<H', s, 0)
slot = s[8:520]
host, slave, rest = slot.split(b'\n', 2)
pa, sa, reg, agent, hb = struct.unpack_from('<iiHiI', rest, 0)
wh = struct.unpack_from('<6H', rest, 18)
print(count, len(s), host.decode(), slave.decode(), pa, sa, reg, agent, hb, *wh)
e = open(d + '/bqx_entity.dat', 'rb').read()
count, = struct.unpack_from('<H', e, 0)
slot = e[8:520]
guid, servers = slot[:16], struct.unpack_from('<H', slot, 16)[0]
pos = 18
lines = []
for i in range(4):
    reg, = struct.unpack_from('<H', slot, pos); pos += 2
    h = slot.index(b'\n', pos); host = slot[pos:h].decode(); pos = h + 1
    h = slot.index(b'\n', pos); slave = slot[pos:h].decode(); pos = h + 1
    ha, sa = struct.unpack_from('<ii', slot, pos); pos += 8
    lines.append('%d/%s/%s/%d/%d' % (reg, host, slave, ha, sa))
mode, interval = struct.unpack_from('<HI', slot, pos)
print(count, len(e), guid.hex(), servers, ' '.join(lines), mode, interval,
      slot[pos + 6:].count(0) == 512 - pos - 6)
)";
  const testing::ProgramRun run = testing::runPython(script, {dir.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = testing::outputLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  // The count is the table's size, 4, while the file is only 8 + 512 = 520 bytes long: it reaches
  // just to the slot that was written.
  EXPECT_EQ(lines[0], "4 520 mgr:4343 standby:4343 0 0 1 -5 300 480 720 780 1080 0 0");
  // A host that is not set is written as the text "(null)", so all four groups are always present.
  EXPECT_EQ(lines[1],
            "20 520 0102030405060708090a0b0c0d0e0f10 1 3/mgr:4343/(null)/1/0 "
            "0/(null)/(null)/0/0 0/(null)/(null)/0/0 0/(null)/(null)/0/0 2 60 True");
  EXPECT_EQ(readFile(at("bqx_server.dat")), readFile(at("bqx_server.bak")));
  // The entity file has a .recover copy, the one that open() falls back on when the file is
  // damaged.
  EXPECT_EQ(readFile(at("bqx_entity.dat")), readFile(at("bqx_entity.recover")));
  EXPECT_FALSE(fs::exists(at("bqx_server.tmp")));

  // A new process reads back what was written.
  restart();
  ASSERT_EQ(files->open(), 0);
  EXPECT_EQ(servers->at(0).host, "mgr:4343");
  EXPECT_EQ(servers->at(0).slaveHost, "standby:4343");
  EXPECT_EQ(servers->at(0).workHours[3], 1080);
  EXPECT_EQ(servers->at(0).busy, 0);
  EXPECT_EQ(entities->at(0).slots[0].host, "mgr:4343");
  EXPECT_FALSE(entities->at(0).slots[0].slaveHost);  // "(null)" is no text
  EXPECT_EQ(entities->at(0).slots[0].registrationCount, 3);
  EXPECT_EQ(entities->at(0).heartbeatMode, 2);
  // The status is not part of the record, so an entity read from the file starts without one.
  EXPECT_EQ(entities->at(0).status, kEntityNoStatus);
  EXPECT_TRUE(isFreeGuid(entities->at(1).guid));
}

// Which of .dat / .bak / .tmp the start reads, and what it leaves.
TEST_F(DataFilesTest, ReadingMatrix) {
  struct Case {
    bool data, backup, temporary;
    const char* expectedHost;  // nullptr: nothing read
  };
  const Bytes fromData = dataFile(4, {serverRecord("from-dat:1")});
  const Bytes fromBackup = dataFile(4, {serverRecord("from-bak:1")});
  // A .bak is read when there is no .dat, or when a leftover .tmp lies beside the two; otherwise
  // the .dat is read if it exists. A .tmp alone is never a source.
  for (const Case& c : {Case{true, true, true, "from-bak:1"}, Case{true, true, false, "from-dat:1"},
                        Case{true, false, true, "from-dat:1"}, Case{true, false, false, "from-dat:1"},
                        Case{false, true, true, "from-bak:1"}, Case{false, true, false, "from-bak:1"},
                        Case{false, false, true, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << c.data << c.backup << c.temporary);
    // open() leaves files behind, so each case begins by emptying the directory.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    // An entity file has to exist, even with no records in it, or the server files under test
    // would be passed over.
    writeFile(at("bqx_entity.dat"), dataFile(20, {}));
    if (c.data) writeFile(at("bqx_server.dat"), fromData);
    if (c.backup) writeFile(at("bqx_server.bak"), fromBackup);
    if (c.temporary) writeFile(at("bqx_server.tmp"), {9, 9, 9});
    restart();
    ASSERT_EQ(files->open(), 0);
    if (!c.expectedHost) {
      // No server file at all: the start begins empty.
      EXPECT_FALSE(servers->at(0).host);
      EXPECT_EQ(fs::file_size(at("bqx_server.dat")), 0u);
      continue;
    }
    EXPECT_EQ(servers->at(0).host, c.expectedHost);
    // Whichever file was read, .dat and .bak end up as the same bytes, those of the source.
    EXPECT_EQ(readFile(at("bqx_server.dat")), readFile(at("bqx_server.bak")));
    EXPECT_EQ(servers->at(0).host == "from-bak:1" ? fromBackup : fromData,
              readFile(at("bqx_server.dat")));
    EXPECT_FALSE(fs::exists(at("bqx_server.tmp")));
    EXPECT_EQ(readFile(at("bqx_entity.bak")), readFile(at("bqx_entity.dat")));
  }
}

TEST_F(DataFilesTest, DamagedEntityFileIsRecovered) {
  const Bytes good = dataFile(20, {entityRecord(7, "mgr:1")});
  writeFile(at("bqx_server.dat"), dataFile(4, {}));
  writeFile(at("bqx_entity.recover"), good);
  Bytes cut = dataFile(2, {entityRecord(8, "other:1")});
  // 300 bytes do not hold even one full slot, which needs 520, although the header announces two.
  cut.resize(300);
  writeFile(at("bqx_entity.dat"), cut);
  EXPECT_TRUE(files->IsBQXDataFileCorrupt());
  ASSERT_EQ(files->open(), 0);
  // The content comes from .recover, for the .bak as well: GUID byte 7 is back and the cut record
  // with 8 is gone.
  EXPECT_EQ(readFile(at("bqx_entity.dat")), good);
  EXPECT_EQ(readFile(at("bqx_entity.bak")), good);
  EXPECT_EQ(entities->at(0).guid[0], 7);

  // The damage check's cases.
  struct Case {
    Bytes file;
    bool damaged;
  };
  // A file is damaged when it is too short for its count. One byte does not hold the count itself;
  // a count of 0 fits any length from there on; a count of 1 needs 8 + 512 bytes, so 519 is
  // damaged and 520 is not. An empty file passes.
  for (const Case& c : {Case{{}, false}, Case{{1}, true}, Case{{0, 0, 0}, false},
                        Case{Bytes(8 + 511, 0), false}, Case{[] { Bytes b(8 + 511, 0); b[0] = 1; return b; }(), true},
                        Case{[] { Bytes b(8 + 512, 0); b[0] = 1; return b; }(), false}}) {
    writeFile(at("bqx_entity.dat"), c.file);
    EXPECT_EQ(files->IsBQXDataFileCorrupt(), c.damaged) << c.file.size();
  }
  // A missing file does not count as damaged.
  fs::remove(at("bqx_entity.dat"));
  EXPECT_FALSE(files->IsBQXDataFileCorrupt());
}

TEST_F(DataFilesTest, ReadersEdgeCases) {
  // A server count of 6 grows the table; an empty first line skips the slot.
  Bytes server = dataFile(6, {serverRecord("a:1"), Bytes{'\n', 'x', '\n'}, serverRecord("c:1")});
  writeFile(at("bqx_server.dat"), server);
  // An entity slot of sixteen '0' characters is free, like one of zero bytes.
  Bytes entity = dataFile(20, {entityRecord('0', "x:1"), entityRecord(5, "y:1")});
  writeFile(at("bqx_entity.dat"), entity);
  ASSERT_EQ(files->open(), 0);
  EXPECT_EQ(servers->count(), 6);
  EXPECT_EQ(servers->at(0).host, "a:1");
  // Only this slot is skipped: reading goes on at the next slot's fixed offset, so "c:1" still
  // arrives in slot 2.
  EXPECT_FALSE(servers->at(1).host);
  EXPECT_EQ(servers->at(2).host, "c:1");
  // Slot 5 exists only because the table grew and has no record in the file, yet its notice counts
  // as acknowledged.
  EXPECT_EQ(servers->at(5).startupNoticeAcknowledged, 1);
  EXPECT_TRUE(isFreeGuid(entities->at(0).guid));
  // A free GUID makes the reader pass over the rest of the slot, so its host "x:1" is not taken
  // in.
  EXPECT_FALSE(entities->at(0).slots[0].host);
  EXPECT_EQ(entities->at(1).slots[0].host, "y:1");

  // Files cut anywhere read without failing.
  for (std::size_t size = 0; size < entity.size(); size += 37) {
    EntityTable table;
    EXPECT_EQ(readEntityData(std::span(entity.data(), size), table), 0);
    ServerTable servers2(timeout);
    // The server image is shorter, 3080 bytes against 10248, so the length is capped and later
    // rounds read it whole.
    EXPECT_EQ(readServerData(std::span(server.data(), std::min(size, server.size())), servers2), 0);
  }
}

TEST_F(DataFilesTest, RewriteTouchesOneSlotAndRefusesOversizedRecords) {
  ASSERT_EQ(files->open(), 0);
  for (int i = 0; i < 5; ++i) {
    // The first GUID byte is i + 1, never 0, because a GUID of zero bytes would mark the slot as
    // free.
    const int index = entities->allocateLocked(Guid{static_cast<unsigned char>(i + 1)});
    entities->at(index).slots[0].host = "mgr" + std::to_string(i) + ":1";
    entities->at(index).lock.unlock();
    files->BQX_recordData(kEntityDataKind, index);
  }
  const Bytes before = readFile(at("bqx_entity.dat"));
  // The file has grown only to the highest slot recorded, 8 + 5 * 512 = 2568 bytes, though the
  // table has 20 entries.
  ASSERT_EQ(before.size(), dataSlotOffset(5));
  entities->at(3).heartbeatInterval = 99;
  files->BQX_recordData(kEntityDataKind, 3);
  const Bytes after = readFile(at("bqx_entity.dat"));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < 5; ++i) {
    // Compares slot by slot, so a write that ran over into a neighbour would show up under that
    // neighbour's number.
    const bool same = std::equal(before.begin() + dataSlotOffset(i),
                                 before.begin() + dataSlotOffset(i + 1), after.begin() + dataSlotOffset(i));
    EXPECT_EQ(same, i != 3) << i;
  }
  EXPECT_EQ(after, readFile(at("bqx_entity.bak")));

  // Four long host ids do not fit: the slot keeps its bytes, the next slot is untouched.
  for (auto& slot : entities->at(2).slots) {
    // Eight texts of 200 characters come to 1600 bytes, far beyond the 512 of a slot.
    slot.host = std::string(200, 'h');
    slot.slaveHost = std::string(200, 's');
  }
  files->BQX_recordData(kEntityDataKind, 2);
  EXPECT_EQ(readFile(at("bqx_entity.dat")), after);
  EXPECT_FALSE(encodeEntityRecord(entities->at(2)));
  // A text longer than a reader takes, or with a line feed, is refused as well.
  BQX_ServerEntry server;
  server.host = std::string(254, 'x');
  EXPECT_FALSE(encodeServerRecord(server));
  // A line feed ends a text in the file, so one inside a host would shift every field behind it.
  server.host = "a\nb";
  EXPECT_FALSE(encodeServerRecord(server));
  // This one fits: 460 characters, 2 line feeds, 18 bytes of numbers and 12 of work hours make 492
  // of 512.
  server.host = std::string(230, 'x');
  server.slaveHost = std::string(230, 'y');
  EXPECT_TRUE(encodeServerRecord(server));

  // An index below zero and an unknown kind are ignored and leave the file as it is.
  files->BQX_recordData(kEntityDataKind, -1);  // nothing
  files->BQX_recordData(3, 0);                 // nothing
  EXPECT_EQ(readFile(at("bqx_entity.dat")), after);
}

TEST(DataDirectoryTest, DirectoryRuleAndPathLimit) {
  // A path that is missing, empty or as long as 260 characters falls back to the current
  // directory.
  EXPECT_EQ(dataDirectoryOf(std::nullopt), "./");
  EXPECT_EQ(dataDirectoryOf(std::string()), "./");
  EXPECT_EQ(dataDirectoryOf(std::string(260, 'd')), "./");
  EXPECT_EQ(dataDirectoryOf(std::string("C:\\khv\\data\\")), "C:/khv/data/");
  std::atomic<std::int32_t> timeout{90};
  ServerTable servers(timeout);
  EntityTable entities;
  DataFiles plain("/var/dat", servers, entities);
  EXPECT_EQ(plain.pathOf("bqx_server.dat"), "/var/dat/bqx_server.dat");
  // A separator is added only where the directory does not already end in one, so both forms give
  // the same path.
  DataFiles slash("/var/dat/", servers, entities);
  EXPECT_EQ(slash.pathOf("bqx_server.dat"), "/var/dat/bqx_server.dat");
  // The directory has 251 characters; with "/" and the 14 of the file name the path would be 266,
  // which is over the limit. pathOf() then gives nothing and open() fails.
  DataFiles deep("/" + std::string(250, 'd'), servers, entities);
  EXPECT_EQ(deep.pathOf("bqx_server.dat"), std::nullopt);
  EXPECT_EQ(deep.open(), -1);
}

}  // namespace
}  // namespace vg::mgmt::router

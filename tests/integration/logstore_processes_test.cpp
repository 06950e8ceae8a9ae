// The log table shared by several processes: concurrent appends, a pack waiting for another
// process's search, a writer killed mid-append, and an independent reader of the table file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "logstore/log_library.h"
#include "logstore/log_store.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/error.h"
#include "platform/os/process.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::logstore {
namespace {

// What dbfread sees: the fields, the header count, live and deleted rows.
constexpr const char* kReaderScript = R"(
import sys
from dbfread import DBF
table = DBF(sys.argv[1], encoding='latin-1', load=True)
with open(sys.argv[2], 'w') as out:
    out.write(' '.join('%s:%s:%d' % (f.name, f.type, f.length) for f in table.fields) + '\n')
    out.write('%d %d %d\n' % (table.header.numrecords, len(table.records), len(table.deleted)))
    for row in table.records:
        out.write('%s %d %d\n' % (row['TI'], row['CA'], row['LE']))
)";

// A file that does not exist yet gives an empty list, so a test can poll a key file before the
// peer has created it.
std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How long a test waits, in real time, for a pack (disk work) to be done.
constexpr std::chrono::seconds kPackBound{60};

// When no exit code can be had, the result is 0xFFFFFFFF, so a comparison with 0 fails instead of
// passing by accident.
DWORD exitOf(platform::Process& process) {
  auto code = process.exitCode();
  return code ? *code : 0xFFFFFFFFu;
}

// Waits (bounded, real time: another process is working) until `ready` holds.
template <typename Ready>
bool waitUntil(Ready&& ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    // The deadline is looked at only after `ready` has failed, so the condition is tested at least
    // once, even with a limit of zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each test attaches the log library inside its own process and starts logstore_peer programs
// beside it. Both sides then work on one table, which dbfread() checks without going through the
// library.
class LogStoreProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home folder is stored before the library is attached; peers get no table path on their
    // command line.
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    attachLogLibrary();
    ASSERT_EQ(logLibrary()->status(), 0u);
  }
  void TearDown() override { detachLogLibrary(); }

  platform::Process startPeer(const std::vector<std::string>& arguments) {
    auto process = platform::Process::start((vg::testing::buildBinDir() / "logstore_peer").string(),
                                            arguments);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(process) << process.code();
    return std::move(*process);
  }
  std::filesystem::path file(const std::string& name) const { return m_root.path() / name; }
  std::filesystem::path table() const { return logLibrary()->tableFile(); }

  // Runs dbfread on the table: its lines (fields, counts, then the live rows).
  std::vector<std::string> dbfread() {
    EXPECT_EQ(::access(vg::testing::kPython, X_OK), 0)
        << "python3 (Debian) is needed: scripts/install-deps";
    const auto out = file("dbfread.txt");
    // A test may call this twice; without the removal, a failed second run would leave the first
    // run's lines to be read as the new result.
    std::filesystem::remove(out);
    const auto run = vg::testing::runPython(kReaderScript, {table().string(), out.string()});
    EXPECT_EQ(run.exitCode, 0) << "python3-dbfread is needed: scripts/install-deps\n" << run.err;
    return readLines(out);
  }

  std::string append(WORD level, WORD category) {
    LogStoreRecord record{};
    record.LE = level;
    record.CA = category;
    EXPECT_EQ(DB_AppendRecord(&record), 0u);
    // DB_AppendRecord fills in TI, the key of the new row, which the tests use to find the row
    // again.
    return record.TI;
  }

  vg::testing::TempHostRoot m_root;
};

TEST_F(LogStoreProcessesTest, ConcurrentAppendsKeepEveryRowUnderAUniqueKey) {
  constexpr int kPeers = 4;
  constexpr int kRows = 150;
  std::vector<platform::Process> peers;
  for (int i = 0; i < kPeers; ++i) {
    // All peers are started before any is waited for, so that their appends overlap.
    peers.push_back(
        startPeer({"append", std::to_string(kRows), file("keys" + std::to_string(i)).string()}));
  }
  for (auto& peer : peers) {
    ASSERT_EQ(peer.wait(120000), 0u);
    EXPECT_EQ(exitOf(peer), 0u);
  }
  std::set<std::string> keys;
  for (int i = 0; i < kPeers; ++i) {
    // The set spans all the key files, so a key handed out twice fails here, whether by one peer
    // or by two.
    for (const auto& key : readLines(file("keys" + std::to_string(i))))
      EXPECT_TRUE(keys.insert(key).second) << key;
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kPeers * kRows));

  std::set<std::string> stored;
  LogStoreRecord record{};
  LogSearchHandle search = DB_FindFirstRecord(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  ASSERT_NE(search, nullptr);
  // The first row is already in `record` and its status comes from lastError(); later ones come
  // from DB_FindNextRecord. An error ends the loop just as the end of the rows does, and then
  // shows up as missing keys in the comparison below.
  for (DWORD step = lastError(); step == 0; step = DB_FindNextRecord(search, &record))
    stored.insert(record.TI);
  DB_CloseFindRecord(&search);
  EXPECT_EQ(stored, keys);

  const auto lines = dbfread();
  ASSERT_GE(lines.size(), 2u);
  // 4 peers x 150 rows: 600 in the header, 600 live, none deleted.
  EXPECT_EQ(lines[1], "600 600 0");
}

TEST_F(LogStoreProcessesTest, AnIndependentReaderSeesFieldsRowsAndDeletions) {
  const std::string kept = append(100, 1);
  const std::string gone = append(300, 16);
  const std::string also = append(200, 2);
  DB_DeleteTheRecord(gone.c_str());
  auto lines = dbfread();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "TI:C:16 LE:N:8 CA:N:8 EV:N:8 FU:C:42 VN:C:40 VT:N:8 CL:N:8 IO:N:8 PN:C:40 EI:C:40 "
            "DA:N:8 AR:N:8 "
            "FP:C:520 FN:C:520 FX:C:520 RM:C:520 R1:C:520 R2:C:520");
  EXPECT_EQ(lines[1], "3 2 1");  // the deleted row stays in the file, marked
  // The script prints category before level, the reverse of append's arguments: append(100, 1)
  // reads back as "1 100".
  EXPECT_EQ(lines[2], kept + " 1 100");
  EXPECT_EQ(lines[3], also + " 2 200");
  // A 32-byte header, 19 field descriptors of 32 bytes, a terminator, three rows and an end mark.
  // A row is one deletion flag plus the field lengths listed above, which add up to 3362.
  EXPECT_EQ(std::filesystem::file_size(table()), 32u + 19 * 32 + 1 + 3 * 3363 + 1);

  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0x0000, 0xFFFF);  // matches nothing; packs
  // The pack is not finished when the delete call returns, so the table is read only after this
  // wait.
  ASSERT_TRUE(logLibrary()->waitForPacks(1, kPackBound));
  lines = dbfread();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "2 2 0");
  EXPECT_EQ(lines[2], kept + " 1 100");
  EXPECT_EQ(lines[3], also + " 2 200");
}

TEST_F(LogStoreProcessesTest, PackWaitsForASearchOfAnotherProcessAndNotForADeadOne) {
  // Gives the peer's search a row to find; the peer exits with 3 if it gets no search handle.
  append(200, 1);
  auto holder = startPeer({"hold", file("ready").string()});
  // The peer creates this file only after its search is open, so the pack below is certain to be
  // requested while that search is held.
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(file("ready")); }));
  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_FALSE(logLibrary()->waitForPacks(1, std::chrono::seconds(1)));  // the other process reads
  ASSERT_TRUE(holder.terminate(137));                 // killed, its search never closed
  ASSERT_EQ(holder.wait(60000), 0u);
  // Nothing is deleted again: the pack requested before the kill has to go through by itself once
  // the holder is dead.
  EXPECT_TRUE(logLibrary()->waitForPacks(1, kPackBound));
  EXPECT_LT(std::filesystem::file_size(table()), 10240u);
}

TEST_F(LogStoreProcessesTest, AWriterKilledMidAppendLosesNoCommittedRow) {
  auto writer = startPeer({"append", "0", file("keys").string()});
  // The peer appends without end, so after 300 listed keys the kill lands while it is still
  // working.
  ASSERT_TRUE(waitUntil([&] { return readLines(file("keys")).size() >= 300; }));
  ASSERT_TRUE(writer.terminate(137));
  ASSERT_EQ(writer.wait(60000), 0u);
  // Read only once the writer is gone, so the list can no longer grow.
  const auto committed = readLines(file("keys"));

  detachLogLibrary();  // reopen, as the next process would
  attachLogLibrary();
  ASSERT_EQ(logLibrary()->status(), 0u);
  for (const auto& key : committed) {
    LogStoreRecord record{};
    std::memcpy(record.TI, key.c_str(), 16);
    EXPECT_EQ(DB_GetTheRecord(&record), 0u) << key;
  }
  const std::string next = append(200, 1);
  // Keys are compared as text: the new one must sort after the last listed key, so the killed
  // writer's keys are not handed out again.
  EXPECT_GT(next, committed.back());
  const auto lines = dbfread();
  ASSERT_GE(lines.size(), 2u);
  std::istringstream counts(lines[1]);
  std::size_t header = 0;
  counts >> header;
  // At least, not exactly: the writer may have been killed after a row was committed but before
  // its key was listed. With 300 listed keys the header shows 301 or more, the extra one being the
  // row appended just above.
  EXPECT_GE(header, committed.size() + 1);
}

}  // namespace
}  // namespace vg::logstore

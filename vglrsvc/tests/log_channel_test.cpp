// The logging channel: records through the shared block, parked while the service is down and
// replayed in order, written directly without the service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "logstore/keeper/log_keeper.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "vglrsvc/logging/log_channel_reader.h"
#include "vglrsvc/logging/log_channel_writer.h"
#include "vglrsvc/logging/parked_records.h"

namespace vg::vglrsvc {
namespace {

using namespace std::chrono_literals;

// Drives the logging channel from both ends: writers put records into a shared block guarded by a
// slot semaphore and a ready event, and a reader hands them to a sink. Most tests use a recording
// sink and wait for a number of records, since the reader delivers on its own time. Others take
// the place of one side by opening or creating the named objects themselves. With the reader gone,
// records are parked as registry values, and the next reader's start replays them.
std::u16string textOf(const char16_t* field) {
  return std::u16string(field);
}

// The records a reader handed on, awaited with a real-time hang guard.
class RecordingSink {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the reader.
  // The tests declare it before the reader, which is therefore destroyed first.
  LogChannelReader::Sink sink() {
    return [this](const LogChannelRecord& record) {
      std::lock_guard lock(m_mutex);
      m_records.push_back(record);
      m_changed.notify_all();
    };
  }
  // Returns a copy taken under the lock. After 30 seconds it returns whatever has arrived, so
  // callers must check the size before they index.
  std::vector<LogChannelRecord> waitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 30s, [&] { return m_records.size() >= count; });
    return m_records;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<LogChannelRecord> m_records;
};

platform::RegistryKey engineKey() {
  return platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                       u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine")
      .value()
      .key;
}

// The host root is a member, so it is still there when a test's own readers and writers are
// destroyed at the end of the test body.
class LogChannelTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
};

TEST_F(LogChannelTest, RecordHoldsTheFieldsCutToTheirPlace) {
  // 300 characters are more than a field takes: 259 are kept and a terminator follows.
  const std::u16string longName(300, u'n');
  LogChannelEvent event;
  event.eventId = 0x40070011;
  event.reserved = std::array<BYTE, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  event.fileName = longName;
  event.remark1 = u"second";
  event.addToEventLog = true;
  const LogChannelRecord record = makeLogChannelRecord(event);
  EXPECT_EQ(record.dwEventID, 0x40070011u);
  EXPECT_EQ(record.reserved[0], 1);
  EXPECT_EQ(record.reserved[11], 12);
  EXPECT_EQ(textOf(record.szFileName), longName.substr(0, 259));
  EXPECT_EQ(textOf(record.szRemark0), u"");
  EXPECT_EQ(textOf(record.szRemark1), u"second");
  EXPECT_EQ(record.bAdd2NT, 1u);
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  // szRemark0 was not given, so its first character is the terminator; offset 2 is the next
  // character, which must be zero too and not left over from memory.
  EXPECT_EQ(bytes[offsetof(LogChannelRecord, szRemark0) + 2], 0) << "unused bytes are zero";
}

TEST_F(LogChannelTest, TwoWritersAtOnceLoseNothing) {
  RecordingSink recorded;
  LogChannelReader reader(recorded.sink());
  ASSERT_TRUE(reader.start());
  constexpr DWORD kEach = 25;
  auto writeSeries = [](DWORD base) {
    LogChannelWriter writer;
    for (DWORD i = 0; i < kEach; ++i) writer.write({.eventId = base + i, .fileName = u"file"});
  };
  std::thread first(writeSeries, 1000);
  std::thread second(writeSeries, 2000);
  first.join();
  second.join();
  const auto records = recorded.waitFor(2 * kEach);
  ASSERT_EQ(records.size(), 2 * kEach);
  DWORD nextFirst = 1000, nextSecond = 2000;
  // The two series may mix in any way, but each must stay in order. Ids 1000 to 1024 belong to the
  // first writer and 2000 to 2024 to the second; the reference picks the counter to compare and
  // advance.
  for (const auto& record : records) {
    DWORD& next = record.dwEventID < 2000 ? nextFirst : nextSecond;
    EXPECT_EQ(record.dwEventID, next++) << "each writer's records in its order";
    EXPECT_EQ(textOf(record.szFileName), u"file");
  }
}

TEST_F(LogChannelTest, ChannelGoneRecordsAreParkedInOneSequenceAndReplayedInOrder) {
  // Both writers live outside the inner block, so they have used a working channel before it
  // disappears and must notice the loss on their next write.
  LogChannelWriter first, second;
  {
    RecordingSink recorded;
    LogChannelReader reader(recorded.sink());
    ASSERT_TRUE(reader.start());
    first.write({.eventId = 1});
    second.write({.eventId = 2});
    ASSERT_EQ(recorded.waitFor(2).size(), 2u);
  }  // the service stops: both writers saw the channel
  // The writes alternate between the writers, so the places 0, 1 and 2 must hold 11, 21 and 12. A
  // separate count in each writer would overwrite a place.
  first.write({.eventId = 11, .remark0 = u"a"});
  second.write({.eventId = 21, .remark0 = u"b"});
  first.write({.eventId = 12, .remark0 = u"c"});
  const auto key = engineKey();
  for (DWORD n = 0; n < 3; ++n) {
    auto value = key.value(parkedValueName(n));
    ASSERT_TRUE(value) << "place " << n;
    EXPECT_EQ(value->type, platform::kRegBinary);
    EXPECT_EQ(value->data.size(), sizeof(LogChannelRecord));
  }
  EXPECT_EQ(parkedValueName(2), u"GdAddRecrodLog-2");

  RecordingSink replayed;
  // No new record is written from here on; the three that arrive can only come from the parked
  // values.
  LogChannelReader restarted(replayed.sink());
  ASSERT_TRUE(restarted.start());
  const auto records = replayed.waitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].dwEventID, 11u);
  EXPECT_EQ(records[1].dwEventID, 21u);
  EXPECT_EQ(records[2].dwEventID, 12u);
  EXPECT_EQ(textOf(records[2].szRemark0), u"c");
  // A replayed record must lose its value, or the next start would deliver it again.
  for (DWORD n = 0; n < 3; ++n) EXPECT_FALSE(key.value(parkedValueName(n))) << "place " << n;
}

TEST_F(LogChannelTest, ReplayEndsAfterARecordWithoutEventId) {
  for (DWORD id : {5u, 0u, 7u}) ASSERT_TRUE(parkRecord(makeLogChannelRecord({.eventId = id})));
  std::vector<DWORD> seen;
  // The record with id 0 at place 1 is still handed on, then the replay stops and returns false.
  // Id 7 at place 2 is never reached.
  EXPECT_FALSE(replayParkedRecords([&](const LogChannelRecord& r) { seen.push_back(r.dwEventID); }));
  EXPECT_EQ(seen, (std::vector<DWORD>{5, 0}));
  EXPECT_TRUE(engineKey().value(parkedValueName(2))) << "the rest stays parked";
}

TEST_F(LogChannelTest, UnterminatedTextsFromAnotherWriterAreCut) {
  RecordingSink recorded;
  LogChannelReader reader(recorded.sink());
  ASSERT_TRUE(reader.start());
  auto mapping = platform::FileMapping::open(kLogMappingName);
  auto slot = platform::NamedSemaphore::open(kLogSlotSemaphoreName);
  auto ready = platform::NamedEvent::open(kLogReadyEventName);
  ASSERT_TRUE(mapping && slot && ready);
  // Takes the slot as a writer must before it touches the block; the wait of 0 succeeds because
  // nobody else holds it.
  ASSERT_EQ(platform::waitOne(*slot, 0), platform::kWaitObject0);
  LogChannelRecord raw;
  // Fills the whole record with 'A', so no text field has a terminator. The id is set afterwards
  // because the fill covers it as well.
  std::fill_n(reinterpret_cast<char16_t*>(&raw), sizeof raw / 2, u'A');
  raw.dwEventID = 9;
  std::memcpy(mapping->data(), &raw, sizeof raw);
  // The event is set only after the copy, since it tells the reader that the block is complete.
  ASSERT_TRUE(ready->set());
  const auto records = recorded.waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  for (const char16_t* field : {records[0].szFileName, records[0].szRemark0,
                                records[0].szRemark1, records[0].szRemark2}) {
    EXPECT_EQ(textOf(field), std::u16string(259, u'A'));
  }
  EXPECT_EQ(platform::waitOne(*slot, 30000), platform::kWaitObject0)
      << "the reader frees the slot once it handed the record on";
}

TEST_F(LogChannelTest, ABlockTooSmallForTheRecordGivesTheSlotBack) {
  // Objects of the channel's names made by someone else, with a block of the wrong size.
  auto mapping = platform::FileMapping::create(kLogMappingName, 64);
  auto ready = platform::NamedEvent::create(kLogReadyEventName, platform::ResetMode::Auto);
  auto slot = platform::NamedSemaphore::create(kLogSlotSemaphoreName, 1, 1);
  ASSERT_TRUE(mapping && ready && slot);
  LogChannelWriter writer;
  writer.write({.eventId = 3});
  // The semaphore has a single count, so this wait of 0 succeeds only if the writer released the
  // slot before it returned.
  EXPECT_EQ(platform::waitOne(*slot, 0), platform::kWaitObject0) << "the slot is free again";
  EXPECT_EQ(platform::waitOne(*ready, 0), platform::kWaitTimeout) << "nothing announced";
}

TEST_F(LogChannelTest, ChannelObjectsAreClosedToOtherUsers) {
  LogChannelReader reader([](const LogChannelRecord&) {});
  ASSERT_TRUE(reader.start());
  std::size_t files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(platform::runDir() / "objects")) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    // None of the read, write and execute bits for other users may be set. lstat looks at an entry
    // itself and does not follow a link.
    EXPECT_EQ(info.st_mode & S_IRWXO, 0u) << entry.path();
    ++files;
  }
  // Without this count the loop would also pass on an empty folder.
  EXPECT_GT(files, 1u) << "the object table and the shared block";
}

TEST_F(LogChannelTest, EventsReachTheLogWithAndWithoutTheService) {
  ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
  auto keeper = platform::loadModule("LogKeeper");
  ASSERT_TRUE(keeper) << keeper.code();
  auto count = reinterpret_cast<decltype(&LM_GetLogCount)>(
      platform::moduleSymbol(*keeper, "LM_GetLogCount").value());
  constexpr std::int64_t kForever = 0x7FFFFFFF;
  // The counts are compared with this starting value, so the test does not depend on what the log
  // already holds.
  const DWORD before = count(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF);

  LogChannelWriter direct;  // no service: through the log keeper itself
  direct.write({.eventId = 0x4002000D, .fileName = u"direct.txt"});
  // No wait is needed: without a reader the record is in the log by the time write returns.
  EXPECT_EQ(count(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF), before + 1);

  LogChannelReader reader;  // the service's reader hands records to the loaded log keeper
  ASSERT_TRUE(reader.start());
  LogChannelWriter through;
  through.write({.eventId = 0x4002000D, .fileName = u"through.txt"});
  // The stop comes before the count because the reader works on its own time; counting earlier
  // could miss the record.
  reader.stop();  // the record in the block is taken before the reader ends
  EXPECT_EQ(count(0, kForever, 0xFFFF, 0xFFFF, 0xFFFF), before + 2);
  (void)platform::freeModule(*keeper);
}

}  // namespace
}  // namespace vg::vglrsvc

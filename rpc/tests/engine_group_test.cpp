// The engine group and the task sub-group against the real server library and the engine
// stand-in: real-time settings and the direction-change event-back, manual scans with their
// status thread and ids, virus lists, exclusion lists, tasks, folder listings of the remote-file
// group, and the link thread's event loop.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/module.h"
#include "rpc/agent_link_identity.h"
#include "rpc/event_back_records.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/information_server_link.h"
#include "rpc/tests/engine_double_loader.h"
#include "rpc/tests/fake_information_server.h"
#include "rpc/tests/scan_server_fixture.h"

namespace vg::rpc {
namespace {

using testing_support::EngineDouble;
using testing_support::FakeInformationServer;

constexpr char kIsKey[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

// A scan server with the engine stand-in, belonging to an information-server stand-in whose
// membership answer the test sets; the link thread made its first try and waits on a clock that
// stands still (tests that need it running install their own clock first).
class EngineGroupTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    vg::rpc::installAgentLinkIdentity();
    ASSERT_EQ(DUDU_SetAgentName(u"ISONE"), 0u);
    ASSERT_EQ(DUDU_SetAgentAddress(u"127.0.0.1"), 0u);
    ASSERT_EQ(DUDU_SetAgentGUID(kIsKey), 0u);
    m_is.answer(RPCFN_EVENTBACK_IsMember, 1);
    forgetKeyExchange();
    ScanServerFixture::SetUp();
    ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_IsMember, 1));
  }

  std::vector<BYTE> realTimeRecord(DWORD inForce, DWORD direction, std::size_t size) {
    std::vector<BYTE> record(size, 0x11);
    putValue<DWORD>(record, 1612, inForce);
    putValue<DWORD>(record, 1616, direction);
    return record;
  }

  platform::ManualClock m_clock;
  platform::ScopedClock m_scopedClock{m_clock};
  EngineDouble m_engine;
  FakeInformationServer m_is{kIsKey};
};

TEST_F(EngineGroupTest, RealTimeSettingsTellADirectionChangeOnce) {
  auto record = realTimeRecord(1, 2, 1708);
  ASSERT_EQ(io(0x30004, record), 0u);  // from the stand-in's zeroed record: a change
  // The base form is stored with an enhanced part whose first word is 0.
  EXPECT_EQ(valueAt<DWORD>(m_engine->realTime, 1640), 0u);
  EXPECT_EQ(valueAt<BYTE>(m_engine->realTime, 1639), 0x11);
  ASSERT_EQ(m_is.count(RPCFN_EVENTBACK_DirectionChange), 1u);

  record = realTimeRecord(1, 2, 1708);
  ASSERT_EQ(io(0x30050, record), 0u);  // the same words
  EXPECT_EQ(valueAt<BYTE>(m_engine->realTime, 1640), 0x11);
  EXPECT_EQ(m_is.count(RPCFN_EVENTBACK_DirectionChange), 1u);
  for (auto [inForce, direction] : {std::pair{1u, 1u}, std::pair{0u, 1u}}) {
    record = realTimeRecord(inForce, direction, 1640);
    ASSERT_EQ(io(0x30004, record), 0u);
  }
  EXPECT_EQ(m_is.count(RPCFN_EVENTBACK_DirectionChange), 3u);

  // A failing engine: its last error, and no event-back.
  m_engine->failName = "ENG_SetRealTimeScanConfigInfo";
  m_engine->failWith = err::kAccessDenied;
  record = realTimeRecord(1, 3, 1640);
  EXPECT_EQ(io(0x30004, record), err::kAccessDenied);
  EXPECT_EQ(m_is.count(RPCFN_EVENTBACK_DirectionChange), 3u);

  // The plain form is the first 1640 bytes; the manual record as much as the reply holds.
  std::vector<BYTE> plain(1708, 0xEE);
  ASSERT_EQ(io(0x30003, plain), 0u);
  EXPECT_EQ(valueAt<DWORD>(plain, 1616), 1u);
  EXPECT_EQ(plain[1640], 0xEE);
  m_engine->manual.assign(1688, 0x42);
  std::vector<BYTE> manual(1684);
  ASSERT_EQ(io(0x30005, manual), 0u);
  EXPECT_EQ(manual, std::vector<BYTE>(1684, 0x42));
}

TEST_F(EngineGroupTest, ManualScansHaveIdsAndReportTheirProgress) {
  // Without a reply buffer nothing starts.
  EXPECT_EQ(m_client.IO(0x3000D, nullptr, 0), err::kInvalidHandle);
  EXPECT_EQ(m_engine->count("ENG_NewManualScan"), 0u);

  std::vector<BYTE> scan(1744);
  putValue<DWORD>(scan, 4, 1);
  putValue<DWORD>(scan, 1696, 1);
  putWide(scan, 1708, u"10.0.0.7");
  putValue<DWORD>(scan, 1740, 41234);
  ASSERT_EQ(io(0x3000D, scan), 0u);
  const DWORD id = valueAt<DWORD>(scan, 0);
  std::uint64_t engineHandle;
  std::shared_ptr<testing_support::EngineDoubleScan> started;
  {
    std::lock_guard lock(m_engine->mutex);
    ASSERT_EQ(m_engine->scans.size(), 1u);
    engineHandle = m_engine->scans.begin()->first;
    started = m_engine->scans.begin()->second;
  }
  EXPECT_NE(id, static_cast<DWORD>(engineHandle));  // the client never sees the engine's handle

  // Each signal of the scan's event sends the scan's progress to the console that started it.
  ASSERT_TRUE(started->event.set());
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_ScanStatus, 1));
  ASSERT_TRUE(started->event.reset());
  const auto status = m_is.last(RPCFN_EVENTBACK_ScanStatus);
  ASSERT_EQ(status.size(), sizeof(ScanStatusRecord));
  EXPECT_EQ(valueAt<DWORD>(status, 0), id);
  EXPECT_EQ(wideAt(status, 4), u"SCANHOST");
  EXPECT_EQ(wideAt(status, 102), u"10.0.0.7");
  EXPECT_EQ(valueAt<DWORD>(status, 136), 41234u);

  started->state = 2;
  started->scanned = 77;
  std::vector<BYTE> read(36);
  putValue<DWORD>(read, 0, id);
  ASSERT_EQ(io(0x3000E, read), 0u);
  // The engine's record follows the handle whole.
  EXPECT_EQ(valueAt<DWORD>(read, 4), 2u);
  EXPECT_EQ(valueAt<DWORD>(read, 4 + offsetof(engine::structVirusScanStatus, dwFilesScanned)), 77u);
  for (DWORD guess : {static_cast<DWORD>(engineHandle), id + 1, 0u}) {
    putValue<DWORD>(read, 0, guess);
    EXPECT_EQ(io(0x3000E, read), err::kInvalidHandle) << guess;
  }

  // A timed scan does not become the current one: pause acts on the scan-now scan.
  std::vector<BYTE> timed(1752);
  putValue<DWORD>(timed, 8, 1);
  putValue<DWORD>(timed, 1704, 1);
  ASSERT_EQ(io(0x30010, timed), 0u);
  const auto timedId = valueAt<std::uint64_t>(timed, 0);
  EXPECT_NE(timedId, id);
  std::vector<BYTE> none(4);
  ASSERT_EQ(io(0x30007, none), 0u);
  EXPECT_EQ(m_engine->pausedScan, engineHandle);

  // The engine's list of scans comes back as the ids the clients know.
  std::vector<BYTE> handles(8 + 4 * 8);
  putValue<DWORD>(handles, 0, 4);
  ASSERT_EQ(io(0x30015, handles), 0u);
  EXPECT_EQ(valueAt<DWORD>(handles, 0), 2u);
  EXPECT_EQ(valueAt<std::uint64_t>(handles, 8), id);
  EXPECT_EQ(valueAt<std::uint64_t>(handles, 16), timedId);

  // The scan ends: at the thread's next look (every 5 s) one last report, then it is gone. The
  // thread may still be sending a report of the event set before: the clock is moved on until
  // the last report came.
  const auto reports = m_is.count(RPCFN_EVENTBACK_ScanStatus);
  ASSERT_EQ(io(0x30009, none), 0u);
  bool reported = false;
  for (int look = 0; look < 400 && !reported; ++look) {
    m_clock.advance(std::chrono::seconds(5));
    reported = m_is.waitFor(RPCFN_EVENTBACK_ScanStatus, reports + 1, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(reported);
}

TEST_F(EngineGroupTest, VirusListsAndExclusionLists) {
  std::vector<BYTE> open(8);
  ASSERT_EQ(io(0x30018, open), 0u);
  const auto id = valueAt<std::uint64_t>(open, 0);
  EXPECT_NE(id, 0xABCD0000u);
  std::vector<BYTE> read(12 + 2 * 28);
  putValue<std::uint64_t>(read, 0, id);
  putValue<DWORD>(read, 8, 2);
  ASSERT_EQ(io(0x3001A, read), 0u);
  EXPECT_EQ(valueAt<DWORD>(read, 8), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(read.data() + 12 + 28), "Test.Virus.1");
  putValue<std::uint64_t>(read, 0, 0xABCD0000u);
  EXPECT_EQ(io(0x3001A, read), err::kInvalidHandle);
  ASSERT_EQ(io(0x30019, open), 0u);
  EXPECT_EQ(m_engine->openVirusLists, 0u);
  EXPECT_EQ(io(0x30019, open), err::kInvalidHandle);

  // Adds take the path at 4 (deny-write folders at 0); gets count from 1; deletes take it at 0.
  std::vector<BYTE> item(532);
  putWide(item, 4, u"/srv/skip");
  ASSERT_EQ(io(0x30023, item), 0u);
  std::vector<BYTE> denied(520);
  putWide(denied, 0, u"/srv/ro");
  ASSERT_EQ(io(0x30029, denied), 0u);
  std::vector<BYTE> get(532);
  putValue<DWORD>(get, 0, 1);
  ASSERT_EQ(io(0x30024, get), 0u);
  EXPECT_EQ(wideAt(get, 4), u"/srv/skip");
  ASSERT_EQ(io(0x3002A, get), 0u);
  EXPECT_EQ(wideAt(get, 4), u"/srv/ro");
  putValue<DWORD>(get, 0, 2);
  EXPECT_EQ(io(0x30024, get), err::kNoMoreItems);

  // A path without a terminator is cut at its field, never read past it.
  std::vector<BYTE> endless(4 + 2000, 'a');
  ASSERT_EQ(io(0x30026, endless), 0u);
  {
    std::lock_guard lock(m_engine->mutex);
    EXPECT_EQ(m_engine->lists["VirusScanExceptionFile"].back().size(), 264u);
  }
  std::vector<BYTE> remove(520);
  putWide(remove, 0, u"/srv/skip");
  ASSERT_EQ(io(0x30025, remove), 0u);
  EXPECT_EQ(io(0x30025, remove), err::kFileNotFound);
  // An export the engine does not have.
  std::vector<BYTE> nothing(4);
  EXPECT_EQ(io(0x30001, nothing), err::kProcNotFound);
}

TEST_F(EngineGroupTest, TaskRequests) {
  std::vector<BYTE> task(196 + 1892);
  putWide(task, 0, u"Nightly");
  ASSERT_EQ(io(0x30101, task), 0u);
  EXPECT_EQ(m_engine->newTasks.back(), u"Nightly");
  // The next run time is answered for any task.
  ASSERT_EQ(io(0x30121, task), 0u);
  EXPECT_EQ(valueAt<DWORD>(task, 196), 1234567u);
  // A scan-now item with an empty folder list, or asked without a list, is read without one.
  for (DWORD size : {8u, 0u}) {
    putValue<DWORD>(task, 1884, size);
    ASSERT_EQ(io(0x30111, task), 0u) << size;
    EXPECT_FALSE(m_engine->scanNowItemListGiven) << size;
    EXPECT_EQ(task[196], 0x5C);
  }
  putValue<DWORD>(task, 1884, 8 + 528);
  ASSERT_EQ(io(0x30111, task), 0u);
  EXPECT_TRUE(m_engine->scanNowItemListGiven);
  // A short request: the engine reads zeros past it, not the client's memory.
  std::vector<BYTE> shortRequest(16);
  putWide(shortRequest, 0, u"Short");
  ASSERT_EQ(io(0x30101, shortRequest), 0u);
  for (DWORD code : {0x3010Fu, 0x3011Bu, 0x30126u, 0x30400u}) {
    std::vector<BYTE> other(200);
    EXPECT_EQ(io(code, other), err::kRpcCannotSupport) << std::hex << code;
  }
  std::vector<BYTE> test(8);
  putValue<DWORD>(test, 4, 40);
  ASSERT_EQ(io(0x3000F, test), 0u);
  EXPECT_EQ(valueAt<DWORD>(test, 0), 42u);
}

TEST_F(EngineGroupTest, FolderListingsOfTheRemoteFileGroup) {
  namespace fs = std::filesystem;
  const fs::path folder = m_root.path() / "listing";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "a.txt") << "a";
  std::ofstream(folder / "b.txt") << "b";
  auto search = [&](std::u16string_view pattern) {
    std::vector<BYTE> request(608);
    putWide(request, 4, pattern);
    return request;
  };
  const std::u16string all = platform::toUtf16((folder / "*").string());

  // The first folder: files are stepped over.
  auto folders = search(all);
  ASSERT_EQ(io(RPCFN_OS_FindFirstFolder, folders), 0u);
  std::set<std::u16string> names{wideAt(folders, 4 + 44)};
  while (io(RPCFN_OS_FindNextFolder, folders) == 0) names.insert(wideAt(folders, 4 + 44));
  EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u"sub"}));
  std::vector<BYTE> close(4);
  ASSERT_EQ(io(RPCFN_OS_FindClose, close), 0u);
  EXPECT_EQ(io(RPCFN_OS_FindClose, close), err::kInvalidHandle);

  // Only files: no folder left gives the listing's end.
  auto files = search(platform::toUtf16((folder / "*.txt").string()));
  EXPECT_EQ(io(RPCFN_OS_FindFirstFolder, files), err::kNoMoreFiles);
  // A new first request closes the listing the slot held.
  auto replaced = search(all);
  ASSERT_EQ(io(RPCFN_OS_FindFirstFile, replaced), 0u);
  EXPECT_EQ(m_engine->openFindHandles.size(), 1u);

  // Listings by id run side by side.
  auto one = search(all);
  auto two = search(platform::toUtf16((folder / "a.txt").string()));
  ASSERT_EQ(io(RPCFN_OS_FindFirstFile_Ex, one), 0u);
  ASSERT_EQ(io(RPCFN_OS_FindFirstFile_Ex, two), 0u);
  EXPECT_EQ(wideAt(two, 4 + 44), u"a.txt");
  EXPECT_EQ(io(RPCFN_OS_FindNextFile_Ex, two), err::kNoMoreFiles);
  EXPECT_EQ(io(RPCFN_OS_FindNextFile_Ex, one), 0u);
  std::vector<BYTE> closeEx(8);
  putValue<std::uint64_t>(closeEx, 0, valueAt<std::uint64_t>(two, 600));
  ASSERT_EQ(io(RPCFN_OS_FindClose_Ex, closeEx), 0u);
  EXPECT_EQ(io(RPCFN_OS_FindClose_Ex, closeEx), err::kInvalidHandle);
  auto missing = search(platform::toUtf16((m_root.path() / "none" / "*").string()));
  EXPECT_NE(io(RPCFN_OS_FindFirstFile_Ex, missing), 0u);
  EXPECT_EQ(valueAt<std::uint64_t>(missing, 600), ~std::uint64_t{0});
}

// The pager servers come back in two fields of 49 characters; the engine is given each field's
// size, whatever the request's form.
TEST_F(EngineGroupTest, PagerServersComeBackInTheirFields) {
  std::vector<BYTE> reply(196, 0xEE);
  ASSERT_EQ(io(0x30521, reply), 0u);
  EXPECT_EQ(wideAt(reply, 0), u"PAGER-MAIN");
  EXPECT_EQ(wideAt(reply, 98), u"PAGER-BACKUP");
  EXPECT_EQ(valueAt<WORD>(reply, 96), 0u) << "the field is cleared to its end";
  EXPECT_EQ(m_client.IO(0x30521, nullptr, 0), 0u);
  std::vector<BYTE> truncated(10, 0xEE);
  ASSERT_EQ(io(0x30521, truncated), 0u);
  EXPECT_EQ(std::string(truncated.begin(), truncated.end()),
            std::string("P\0A\0G\0E\0R\0", 10));
  EXPECT_EQ(m_engine->count("ENG_GetPagerServer"), 3u);
}

// A listing that the full table of listings refuses is closed, not left open in the engine.
TEST_F(EngineGroupTest, AListingRefusedForAFullTableIsClosed) {
  const std::u16string pattern = platform::toUtf16((m_root.path() / "*").string());
  std::vector<std::uint64_t> open;
  for (int i = 0; i < 1024; ++i) {
    std::vector<BYTE> request(608);
    putWide(request, 4, pattern);
    ASSERT_EQ(io(RPCFN_OS_FindFirstFile_Ex, request), 0u) << i;
    open.push_back(valueAt<std::uint64_t>(request, 600));
  }
  std::vector<BYTE> refused(608);
  putWide(refused, 4, pattern);
  EXPECT_EQ(io(RPCFN_OS_FindFirstFile_Ex, refused), err::kTooManyOpenFiles);
  EXPECT_EQ(valueAt<std::uint64_t>(refused, 600), ~std::uint64_t{0});
  {
    std::lock_guard lock(m_engine->mutex);
    EXPECT_EQ(m_engine->openFindHandles.size(), 1024u);
  }
  std::vector<BYTE> close(8);
  putValue<std::uint64_t>(close, 0, open.front());
  ASSERT_EQ(io(RPCFN_OS_FindClose_Ex, close), 0u);
  std::vector<BYTE> again(608);
  putWide(again, 4, pattern);
  EXPECT_EQ(io(RPCFN_OS_FindFirstFile_Ex, again), 0u) << "a closed listing makes room";
}

// The event loop on a clock 1000 times faster than real time, for a member server.
class EventLoopTest : public EngineGroupTest {
 protected:
  void SetUp() override {
    platform::setClock(&m_fast);
    m_is.answer(RPCFN_EVENTBACK_IsMember, 0);
    vg::rpc::installAgentLinkIdentity();
    ASSERT_EQ(DUDU_SetAgentName(u"ISONE"), 0u);
    ASSERT_EQ(DUDU_SetAgentAddress(u"127.0.0.1"), 0u);
    ASSERT_EQ(DUDU_SetAgentGUID(kIsKey), 0u);
    forgetKeyExchange();
    // The events the loop waits on: the log keeper's and the outbreak policy's.
    m_infection = platform::NamedEvent::create(
                      "Event_NewInfection_564e61d0-6f9f-11d2-9eaa-0080c83a5c2c",
                      platform::ResetMode::Auto)
                      .value();
    m_ldx = platform::NamedEvent::create(
                "Event_NvLDX_Enabled_d99dc435-515d-475e-8f3e-a1e660a1eeff_",
                platform::ResetMode::Auto)
                .value();
    ScanServerFixture::SetUp();
  }
  void TearDown() override {
    EngineGroupTest::TearDown();
    platform::setClock(nullptr);
  }
  platform::ScaledClock m_fast{1000.0};
  platform::NamedEvent m_infection;
  platform::NamedEvent m_ldx;
};

TEST_F(EventLoopTest, LocalEventsBecomeEventBacks) {
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_OnLineEx, 1));
  ASSERT_TRUE(m_engine->taskEvent.set());
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_WorkingTaskUpdate, 1));
  ASSERT_TRUE(m_engine->taskEvent.reset());
  ASSERT_TRUE(m_infection.set());
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_VirusFound, 1));
  ASSERT_TRUE(m_ldx.set());
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_LdxEnabled, 1));
  // The on-line report is repeated about every minute for the first six minutes.
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_OnLineEx, 7, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vg::rpc

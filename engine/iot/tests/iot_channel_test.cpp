// The filter-driver client against the driver's request handling on its device socket, in
// process: start and stop, argument checks, the context rule, single-file scans and their reports,
// pattern loads and the detection list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/iot/iot_channel.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/device_client.h"
#include "filterdriver/device_wire.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/file_actions.h"
#include "filterdriver/find_batch.h"
#include "filterdriver/iot_protocol.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_find.h"
#include "platform/os/process.h"
#include "platform/os/thread.h"
#include "testing/host_root.h"

namespace vg::engine {
namespace {

namespace fd = vg::filterdriver;
namespace rep = vg::filterdriver::report;
using platform::toUtf16;
using platform::toUtf8;

// What a scan callback saw.
struct SeenReport {
  DWORD kind = 0;
  std::int32_t status = 0;
  std::u16string file;
  std::u16string virus;
  std::u16string newPath;
  DWORD action = 0;
  BYTE actionOk = 0;
};

// Gathers reports for the test thread. The texts are copied into owned strings, so they stay
// readable after the callback has returned. Its address is the context's user value, so a
// collector has to outlive the handling of the reports queued for it.
struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SeenReport> reports;

  static void callback(void* report, void* user) {
    auto* self = static_cast<Collector*>(user);
    // The callback receives the address of the record's kind field, not of its start. Stepping
    // back by that field's offset gives the base from which the other report offsets count.
    auto* base = static_cast<std::byte*>(report) - rep::kKind;
    auto text = [&](std::size_t field) {
      std::uint64_t p;
      // Text fields hold an 8-byte address. memcpy reads it without assuming that the field is
      // aligned, and a zero address becomes an empty string.
      std::memcpy(&p, base + field, 8);
      return p ? std::u16string(reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(p)))
               : u"";
    };
    SeenReport seen;
    std::memcpy(&seen.kind, base + rep::kKind, 4);
    std::memcpy(&seen.status, base + rep::kReportStatus, 4);
    seen.file = text(rep::kFileName);
    seen.virus = text(rep::kVirusName);
    seen.newPath = text(rep::kNewPathName);
    std::memcpy(&seen.action, base + rep::kAction, 4);
    seen.actionOk = static_cast<BYTE>(base[rep::kActionOk]);
    // The record is read before the lock is taken, so the mutex guards only the shared vector.
    std::lock_guard lock(self->mutex);
    self->reports.push_back(seen);
    self->arrived.notify_all();
  }

  // Returns a copy of what has arrived so far, counted from the collector's creation and not from
  // this call. After ten seconds it returns even with fewer than `count`, so callers check the
  // size before they index.
  std::vector<SeenReport> waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first sleep too, so a report that came in before this
    // call is not waited for.
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
    return reports;
  }
};

// Each test gets its own host root, pattern folder, driver core and device server, all inside the
// test process. That lets a test read the driver's counters directly and stop the driver in the
// middle. The client's channel is global, so it must be closed again before the next test.
class IotChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_home);
    // The patterns are copied, so a test can add a damaged file or remove one without touching the
    // shared set.
    for (const char* name : {"qzx$pat.B23", "qzx$pat.B22", "spwpat.105"}) {
      std::filesystem::copy_file(fd::test::testPatterns() / name, m_home / name);
    }
    startDriver();
  }
  void TearDown() override {
    // The channel is closed while the driver still serves it. The check is needed because some
    // tests close it themselves or never open it, and a failed assertion can leave it in either
    // state.
    if (iot::channel().device.load()) IOT_DeInitializeDeviceAndScanEngine();
    stopDriver();
  }
  void startDriver() {
    fd::DriverOptions options;
    options.requestLog = m_root.path() / "requests.log";
    options.scanner.workFolder = m_root.path() / "work";
    options.manualCacheSettleMillis = 0;  // the test's files are scanned right after writing
    m_core = std::make_unique<fd::DriverCore>(options);
    m_server = std::make_unique<fd::DriverServer>(*m_core);
    // A failed ASSERT leaves only this helper, not the SetUp that called it.
    ASSERT_TRUE(m_server->start());
  }
  void stopDriver() {
    // The server was built on *m_core, so it has to go first.
    m_server.reset();
    m_core.reset();
  }
  bool init() {
    return IOT_InitializeDeviceAndScanEngine(m_home.u16string().c_str(), nullptr, nullptr, 4) ==
           kTrue;
  }
  // Reads the whole log afresh at each call, one string per line. A log that does not exist yet
  // gives an empty list, which is how a test sees that no request was logged.
  std::vector<std::string> requests() {
    std::ifstream in(m_root.path() / "requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared first because m_home is derived from it; being destroyed last, it also outlasts the
  // server and core that work under it.
  testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  std::unique_ptr<fd::DriverCore> m_core;
  std::unique_ptr<fd::DriverServer> m_server;
};

TEST_F(IotChannelTest, StartRefusalsLeaveTheChannelClosed) {
  const std::filesystem::path file = m_root.path() / "a-file";
  fd::test::writeFile(file, "x");
  struct Case {
    const char16_t* folder;
    DWORD error;
  } cases[] = {
      {nullptr, kIotNoPatternFolder},
      {u"", kIotNoPatternFolder},
      {u"/no/such/folder", kIotBadPatternFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IOT_InitializeDeviceAndScanEngine(c.folder, nullptr, nullptr), kFalse);
    EXPECT_EQ(lastError(), c.error);
  }
  // A regular file in the folder's place gets the same error as a folder that does not exist.
  EXPECT_EQ(IOT_InitializeDeviceAndScanEngine(file.u16string().c_str(), nullptr, nullptr), kFalse);
  EXPECT_EQ(lastError(), kIotBadPatternFolder);
  EXPECT_TRUE(requests().empty()) << "the device was never reached";

  // No driver serving the device: the open's error, nothing left open.
  stopDriver();
  EXPECT_EQ(init(), kFalse);
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_EQ(IOT_StartRealTimeScan(), kFalse);
  EXPECT_EQ(lastError(), kIotNotOpen);
}

TEST_F(IotChannelTest, StartsOnceStopsOnceAndCanStartAgain) {
  ASSERT_TRUE(init()) << lastError();
  // The second start must fail without closing or replacing the first channel, which the pattern
  // query below then uses.
  EXPECT_FALSE(init());
  EXPECT_EQ(lastError(), kIotAlreadyOpen);
  fd::IotPatternInfoEx info{};
  ASSERT_TRUE(IOT_GetPatternInfoEx(0, &info)) << "the first channel keeps working";
  EXPECT_EQ(info.version, 112345u);
  // The call returns the value it replaces: -1 while none was set, then 100. The second call also
  // puts -1 back.
  EXPECT_EQ(IOT_SetThresHold(100), -1);
  EXPECT_EQ(IOT_SetThresHold(-1), 100);

  ASSERT_TRUE(IOT_DeInitializeDeviceAndScanEngine());
  EXPECT_FALSE(IOT_DeInitializeDeviceAndScanEngine());
  EXPECT_EQ(lastError(), kIotNotOpen);
  EXPECT_FALSE(IOT_GetPatternInfoEx(0, &info));
  EXPECT_EQ(lastError(), kIotNotOpen);
  EXPECT_EQ(IOT_SetThresHold(5), -1);
  ASSERT_TRUE(init()) << "a stopped channel starts again";
}

TEST_F(IotChannelTest, AChannelLeftOpenDoesNotHoldItsProcessAtExit) {
  // A process that opened the channel and ends without stopping it (a tool whose start failed
  // after the open) ends by itself: its channel's threads stop with it.
  auto child = platform::Process::start((testing::buildBinDir() / "vg_iot_exit_child").string(),
                                        {m_home.string()});
  ASSERT_TRUE(child) << child.code();
  const DWORD waited = child->wait(60000);  // hang guard, real time
  // A hung child is ended here so that it does not outlive the test. 99 is also the fallback for
  // an unreadable exit status, so both cases fail the last check.
  if (waited != 0) (void)child->terminate(99);
  EXPECT_EQ(waited, 0u) << "the process did not end after main returned";
  EXPECT_EQ(child->exitCode().valueOr(99), 0u) << "the channel did not open in the child";
}

// The nice value of one of this process's threads (/proc/self/task/<id>/stat, field 19).
int niceOfThread(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the thread's name in parentheses and may itself contain spaces or a ')'.
  // Parsing therefore starts after the last ')', and + 2 skips it and the space, which makes the
  // state, field 3, the first one read.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // Seventeen reads, for fields 3 to 19, leave the nice value in `field`.
  for (int i = 3; i <= 19 && fields >> field; ++i) {
  }
  return std::stoi(field);
}

TEST_F(IotChannelTest, RequestsOfALoweredThreadAreServedAsLow) {
  ASSERT_TRUE(init());
  const int own = platform::threadNiceValue();
  int servedLow = -1;
  // On Linux the nice value belongs to a thread, and raising a priority again may need a
  // privilege. A thread of its own is lowered, so the main thread keeps its priority for the tests
  // that follow.
  std::thread lowered([&] {
    ASSERT_TRUE(platform::setThreadNiceValue(own + 5));
    fd::IotPatternInfoEx info{};
    ASSERT_TRUE(IOT_GetPatternInfoEx(0, &info)) << lastError();
    // The driver runs in this process: the thread that served the request is as low now.
    const std::string self = std::to_string(platform::currentThreadId());
    // An ASSERT above leaves only this lambda. servedLow is then still -1, so the comparison after
    // the join fails instead of passing by chance.
    servedLow = 0;
    // The lowered thread has the same nice value and is left out by its id, so the one thread
    // expected in the count is the one that served the request.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() != self && niceOfThread(task.path()) == own + 5) ++servedLow;
    }
  });
  lowered.join();
  EXPECT_EQ(servedLow, 1) << "the driver did not serve the lowered thread at its priority";
}

TEST_F(IotChannelTest, DamagedPatternFailsTheStartAndNamesTheFile) {
  // This file lies beside the good B22 and B23 copied by SetUp; the start must fail on it instead
  // of falling back to one of those.
  const auto damaged = m_home / "qzx$pat.B24";
  fd::test::writeFile(damaged, "not a pattern package");
  EXPECT_FALSE(init());
  EXPECT_EQ(lastError(), 0xF02Fu);
  EXPECT_EQ(std::u16string(IOT_GetErrorFileName()), damaged.u16string());
  // The real-time queue count is -1 when no channel is open, which tells a closed channel from an
  // empty queue.
  EXPECT_EQ(IOT_GetRealTimeQueueCount(), -1) << "nothing of the failed start stays";
  // The engine's retry: remove the file named, start again.
  std::filesystem::remove(damaged);
  ASSERT_TRUE(init()) << lastError();
}

TEST_F(IotChannelTest, ArgumentChecksRefuseBeforeSending) {
  ASSERT_TRUE(init());
  // Counted after the start, so requests that the start itself logged do not matter.
  const std::size_t before = requests().size();
  // Each call is wrapped in a function so that it runs inside the loop, right before its error is
  // read; the next call could replace the last error.
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"decompress 7", [] { return IOT_SetDecompressLayer(0, 7); }, kIotAboveRange},
      {"decompress -1", [] { return IOT_SetDecompressLayer(0, -1); }, kIotBelowRange},
      {"five-character extension", [] { return IOT_SetRenameExtension(0, u".VIRUS"); },
       kIotInvalidArgument},
      {"no dot", [] { return IOT_SetRenameExtension(0, u"AVIR"); }, kIotInvalidArgument},
      {"act 5", [] { return IOT_ActOnAFile(0, u"/tmp/x", 5); }, kIotInvalidArgument},
      {"boot action 1", [] { return IOT_SetVirusFoundAction(0, 0, 1); }, kIotInvalidArgument},
      {"second action 3 on files", [] { return IOT_SetSecondVirusFoundAction(0, 3, 3); },
       kIotInvalidArgument},
      {"empty pattern path", [] { return IOT_LoadSpecificPattern(0, u""); }, kIotInvalidArgument},
      {"set path empty", [] { return iotSetPath(0x168, u""); }, kIotInvalidArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), kFalse) << c.what;
    EXPECT_EQ(lastError(), c.error) << c.what;
  }
  // This one stands outside the table because a scan returns a count: its failure is -1, not
  // kFalse.
  EXPECT_EQ(IOT_ScanAFile(0, u"/tmp/x", 7), -1);
  EXPECT_EQ(lastError(), kIotInvalidArgument);
  EXPECT_EQ(requests().size(), before) << "nothing was sent";
}

TEST_F(IotChannelTest, ContextRuleAndListShapesOnTheWire) {
  ASSERT_TRUE(init());
  const auto base = requests().size();
  const auto folderA = m_root.path() / "a";
  const auto folderB = m_root.path() / "b";
  std::filesystem::create_directories(folderA);
  std::filesystem::create_directories(folderB);
  // The zeros are appended as single characters because a string literal would end at the first
  // one. The result is A, zero, B, zero, zero: two paths and the empty string that closes the
  // list.
  const std::u16string list = folderA.u16string() + u'\0' + folderB.u16string() + u'\0' + u'\0';

  ASSERT_TRUE(IOT_SetBackupFlag(0, 7));  // mirrored: the default context, then 0
  ASSERT_TRUE(IOT_SetExceptionFolderList(nullptr));
  ASSERT_TRUE(IOT_SetExceptionFolderList(list.c_str()));
  ASSERT_TRUE(IOT_SetRenameExtension(0, nullptr));
  char16_t extensions[8] = {};
  DWORD size = 3;
  // Room for 3 characters is too little. The call fails, but it writes the size it needs back into
  // `size`.
  EXPECT_FALSE(IOT_GetEngineDefaultExtList(0, extensions, &size));
  EXPECT_EQ(lastError(), kIotBufferTooSmall);
  EXPECT_GT(size, 3u);

  const auto lines = requests();
  // Two lines come from the backup flag, one from each folder list and two from the extension, six
  // in all; the extension query may add more. This is an ASSERT because the lines are indexed
  // below.
  ASSERT_GE(lines.size(), base + 6);
  const std::string a = folderA.string(), b = folderB.string();
  // The flag 7 goes out as 1: what is sent is whether it is set, not its number.
  EXPECT_EQ(lines[base], "fn=0x11D s2=0x1000 s3=0x1 -> 0");
  EXPECT_EQ(lines[base + 1], "fn=0x11D s2=0x0 s3=0x1 -> 0");
  EXPECT_EQ(lines[base + 2], "fn=0x106 -> 0");
  // Each folder shows up twice, first as the long path and then as its short form, which here is
  // the same text.
  EXPECT_EQ(lines[base + 3], "fn=0x106 in=\"" + a + "|" + a + "|" + b + "|" + b + "\" -> 0");
  // A null extension is sent as the default ".VIR", again to both contexts.
  EXPECT_EQ(lines[base + 4], "fn=0x114 s2=0x1000 s7=\".VIR\" -> 0");
  EXPECT_EQ(lines[base + 5], "fn=0x114 s2=0x0 s7=\".VIR\" -> 0");
}

TEST_F(IotChannelTest, SingleFileScanReportsToItsContextAndActs) {
  ASSERT_TRUE(init());
  Collector collector;
  const IotContext context = IOT_InitializeManualScanContext(&Collector::callback, &collector);
  ASSERT_NE(context, kIotInvalidContext);
  ASSERT_TRUE(IOT_SetVirusFoundAction(context, 1, 1));  // rename
  const auto folder = m_root.path() / "scan";
  std::filesystem::create_directories(folder);
  fd::test::writeFile(folder / "eicar.com", fd::test::eicarText());
  fd::test::writeFile(folder / "clean.txt", "clean\n");

  // The clean file goes first and must bring no report, so the single report checked below can
  // only be the infected file's.
  EXPECT_EQ(IOT_ScanAFile(context, (folder / "clean.txt").u16string().c_str(), -1), 0);
  EXPECT_EQ(IOT_ScanAFile(context, (folder / "eicar.com").u16string().c_str(), -1), 1);
  // The report is in the client's queue (or handled) when the scan returns.
  const auto reports = collector.waitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, 0u);
  EXPECT_GT(reports[0].status, 0);
  EXPECT_EQ(reports[0].file, (folder / "eicar.com").u16string());
  EXPECT_NE(reports[0].virus.find(u"EICAR"), std::u16string::npos);
  EXPECT_EQ(reports[0].action, 1u);
  EXPECT_EQ(reports[0].actionOk, 1);
  // The rename replaces the extension: eicar.com becomes eicar.VIR, not eicar.com.VIR.
  EXPECT_EQ(reports[0].newPath, (folder / "eicar.VIR").u16string());
  EXPECT_TRUE(std::filesystem::exists(folder / "eicar.VIR"));
  EXPECT_EQ(IOT_GetQueuedItemByContext(context), 0);

  // A missing file is a report with a driver error, mapped by the callback's reader.
  EXPECT_EQ(IOT_ScanAFile(context, (folder / "gone.com").u16string().c_str(), -1), 0);
  // The collector still holds the first report, so the wait is for two in total and the new one is
  // at index 1.
  const auto more = collector.waitFor(2);
  ASSERT_EQ(more.size(), 2u);
  EXPECT_LT(more[1].status, 0);
  EXPECT_EQ(IOT_MapErrorToLibError(more[1].status), 0xF023u);
  EXPECT_TRUE(more[1].virus.empty());

  // A stop ends the scans running at that moment (a pause), not the context: a later file is
  // scanned.
  ASSERT_TRUE(IOT_StopScanContext(context));
  fd::test::writeFile(folder / "later.com", fd::test::eicarText());
  EXPECT_EQ(IOT_ScanAFile(context, (folder / "later.com").u16string().c_str(), -1), 1)
      << "a stopped context scans nothing more";
  EXPECT_EQ(collector.waitFor(3).size(), 3u);  // its report is handled before the collector goes
  EXPECT_TRUE(IOT_DeInitializeManualScanContext(context));
  // A context can be ended once; after that its number is refused.
  EXPECT_FALSE(IOT_DeInitializeManualScanContext(context));
  EXPECT_EQ(lastError(), 0xF02Bu);
}

// A file found clean is not scanned again by any context with the same settings until it changes,
// the patterns are loaded again or the settings differ (a file keeps the verdict of its last scan).
TEST_F(IotChannelTest, CleanVerdictsAreRememberedUnderThePatternsAndSettings) {
  ASSERT_TRUE(init());
  const auto file = m_root.path() / "clean.txt";
  fd::test::writeFile(file, "clean\n");
  const std::u16string name = file.u16string();
  const IotContext first = IOT_InitializeManualScanContext(nullptr, nullptr);
  const IotContext second = IOT_InitializeManualScanContext(nullptr, nullptr);
  ASSERT_NE(first, kIotInvalidContext);
  ASSERT_NE(second, kIotInvalidContext);

  // The expected counters are running totals since the driver started. Each step raises exactly
  // one of them by one: `scanned` when the file was really read, `cacheHits` when a remembered
  // verdict answered. The steps build on each other, since settings, patterns and file content
  // carry over, so their order matters.
  struct Step {
    std::string what;
    std::function<void()> before;
    IotContext context;
    int result;
    std::uint64_t scanned;
    std::uint64_t cacheHits;
  };
  const Step steps[] = {
      {"first scan", [] {}, first, 0, 1, 0},
      {"unchanged", [] {}, first, 0, 1, 1},
      {"another context, same settings", [] {}, second, 0, 1, 2},
      {"fewer archive layers", [&] { ASSERT_TRUE(IOT_SetDecompressLayer(first, 2)); }, first, 0, 2,
       2},
      {"spyware switched off", [&] { ASSERT_TRUE(IOT_SetSpywareFlag(second, kFalse)); }, second, 0,
       3, 2},
      {"remembered under those settings", [] {}, second, 0, 3, 3},
      {"patterns loaded again",
       [&] {
         // Loading a pattern drops the verdicts reached under the earlier one, although neither
         // the file nor the context's settings changed.
         ASSERT_TRUE(IOT_LoadSpecificPattern(0, (m_home / "qzx$pat.B22").u16string().c_str()));
       },
       second, 0, 4, 3},
      {"remembered under the new patterns", [] {}, second, 0, 4, 4},
      {"changed to a virus", [&] { fd::test::writeFile(file, fd::test::eicarText()); }, second, 1,
       5, 4},
      {"an infected file is never remembered", [] {}, second, 1, 6, 4},
  };
  for (const auto& step : steps) {
    // The change is made before the scan whose result and counters the step describes. An ASSERT
    // inside it ends only that function, and the step is still checked.
    step.before();
    EXPECT_EQ(IOT_ScanAFile(step.context, name.c_str(), -1), step.result) << step.what;
    const auto counts = m_core->manualScanCounts();
    EXPECT_EQ(counts.scanned, step.scanned) << step.what;
    EXPECT_EQ(counts.cacheHits, step.cacheHits) << step.what;
  }
}

// A file whose scan met a size limit with nothing found is not scanned again while it is unchanged:
// each scan still reports the same limit status to its context. A changed file is scanned again.
TEST_F(IotChannelTest, LimitVerdictsAreRememberedAndReportedAgain) {
  ASSERT_TRUE(init());
  Collector collector;
  const IotContext context = IOT_InitializeManualScanContext(&Collector::callback, &collector);
  ASSERT_NE(context, kIotInvalidContext);
  // The limit is 1024 bytes and both versions of the file are larger, 4096 and 5000, so each real
  // scan meets it.
  ASSERT_TRUE(IOT_SetExtractFileSizeLimit(context, 1024));
  const auto file = m_root.path() / "large.txt";
  fd::test::writeFile(file, std::string(4096, 'a'));
  const std::u16string name = file.u16string();

  struct Step {
    std::string what;
    std::function<void()> before;
    std::uint64_t scanned;
    std::uint64_t cacheHits;
  };
  const Step steps[] = {
      {"first scan meets the limit", [] {}, 1, 0},
      {"unchanged: the limit is remembered", [] {}, 1, 1},
      {"rewritten: scanned again", [&] { fd::test::writeFile(file, std::string(5000, 'b')); }, 2,
       1},
      {"remembered again", [] {}, 2, 2},
  };
  std::size_t reports = 0;
  for (const auto& step : steps) {
    step.before();
    EXPECT_EQ(IOT_ScanAFile(context, name.c_str(), -1), 0) << step.what;
    // Each scan must add a report, even one answered from memory. If one were missing, the wait
    // would run its ten seconds and the size check after it would fail.
    const auto seen = collector.waitFor(++reports);
    // An ASSERT, since back() needs at least one report.
    ASSERT_EQ(seen.size(), reports) << step.what;
    EXPECT_EQ(seen.back().status, -76) << step.what;  // over the size limit
    EXPECT_EQ(seen.back().file, name) << step.what;
    EXPECT_TRUE(seen.back().virus.empty()) << step.what;
    const auto counts = m_core->manualScanCounts();
    EXPECT_EQ(counts.scanned, step.scanned) << step.what;
    EXPECT_EQ(counts.cacheHits, step.cacheHits) << step.what;
  }
  // The limit belongs to the settings it was met under: without it the file is scanned whole.
  ASSERT_TRUE(IOT_SetExtractFileSizeLimit(context, 0xFFFFFFFF));
  EXPECT_EQ(IOT_ScanAFile(context, name.c_str(), -1), 0);
  EXPECT_EQ(m_core->manualScanCounts().scanned, 3u);
  EXPECT_TRUE(IOT_DeInitializeManualScanContext(context));
}

TEST_F(IotChannelTest, ReportLargerThanThePumpBufferArrivesWhole) {
  ASSERT_TRUE(init());
  Collector collector;
  const IotContext context = IOT_InitializeManualScanContext(&Collector::callback, &collector);
  // A path of about 3,800 characters: its report needs more than the pump's 7016 bytes.
  std::filesystem::path folder = m_root.path();
  // Sixteen folders of 230 characters and a separator each come to 3,696 characters, or 7,392
  // bytes in UTF-16, which is above 7,016 before the root and file name are added. Each name stays
  // below the 255 bytes that Linux file systems commonly allow.
  for (int i = 0; i < 16; ++i) folder /= std::string(230, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder);
  const auto file = folder / "eicar.com";
  fd::test::writeFile(file, fd::test::eicarText());
  // Guards the test's premise: with a shorter path the report could fit the buffer and the larger
  // case would not be reached.
  ASSERT_GT(file.u16string().size() * 2, fd::kPumpBufferSize);
  EXPECT_EQ(IOT_ScanAFile(context, file.u16string().c_str(), -1), 1);
  const auto reports = collector.waitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].file, file.u16string());
}

TEST_F(IotChannelTest, PatternInformationLoadsAndDetectionList) {
  ASSERT_TRUE(init());
  fd::IotPatternInfo info{};
  ASSERT_TRUE(IOT_GetPatternInfo(0, &info));
  EXPECT_EQ(info.patternNumber, 1123);
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(info.patternFile)), u"qzx$pat.B23");

  ASSERT_TRUE(IOT_LoadSpecificPattern(0, (m_home / "qzx$pat.B22").u16string().c_str()));
  fd::IotPatternInfoEx ex{};
  ASSERT_TRUE(IOT_GetPatternInfoEx(0, &ex));
  EXPECT_EQ(ex.version, 112200u);
  // The failed load must leave the B22 pattern in force, because `ex`, read before it, supplies
  // the count that the list is compared with below.
  EXPECT_FALSE(IOT_LoadSpecificPattern(0, (m_home / "qzx$pat.B99").u16string().c_str()));

  const IotContext list = IOT_InitializeManualScanContext(nullptr, nullptr);
  fd::IotDetectableVirus entry{};
  ASSERT_TRUE(IOT_ReadFirstDetectableVirus(list, &entry));
  EXPECT_EQ(entry.index, 0u);
  // The first call has already delivered entry 0, so counting starts at 1. Inside the loop `count`
  // is then the index the next entry must carry, and at the end it is the number of entries.
  std::size_t count = 1;
  bool sawSpyware = entry.type == 2;
  std::string listedName;
  while (IOT_ReadNextDetectableVirus(list, &entry)) {
    EXPECT_EQ(entry.index, count);
    if (entry.type == 2) {
      sawSpyware = true;
      listedName = entry.name;
    }
    ++count;
  }
  EXPECT_EQ(count, ex.detectionCount);
  ASSERT_TRUE(sawSpyware);
  // The full name has 20 characters. A 20-byte field keeps 19 of them and the terminator, which
  // drops the last "e".
  EXPECT_EQ(listedName, "Vigilor.Test.Spywar") << "names are cut to their 20-byte field";
  const std::string spywareName = "Vigilor.Test.Spyware";
  char type[fd::kDetectionTypeBufferSize] = {};
  // Queries by name work on the full name, although the list could show only its shortened form.
  EXPECT_EQ(IOT_QueryDetectionName(0, spywareName.c_str(), fd::kQueryDetectionType, type), 0);
  EXPECT_STREQ(type, "Spyware");
  DWORD index = 99;
  ASSERT_TRUE(IOT_FindSignature(list, toUtf16(spywareName).c_str(), 0, &index));
  EXPECT_FALSE(IOT_FindSignature(list, u"No.Such.Name", 0, &index));
  EXPECT_EQ(lastError(), kIotFindSignatureFailed);
}

TEST_F(IotChannelTest, RemedySetSizeThenEntries) {
  ASSERT_TRUE(init());
  // The first selector only asks for the size: it is returned and also written through the
  // pointer, so a caller can provide the room before asking for the entries.
  DWORD size = 0;
  EXPECT_EQ(IOT_GetRemedySetList(0, fd::kRemedySetSize, &size),
            static_cast<int>(fd::kRemedySetBytes));
  EXPECT_EQ(size, fd::kRemedySetBytes);
  // One entry more than the set holds, marked with 0xEEEE, shows whether the call writes past the
  // end.
  fd::IotRemedyEntry entries[fd::kRemedySetEntries + 1] = {};
  entries[fd::kRemedySetEntries].detection = 0xEEEE;
  ASSERT_EQ(IOT_GetRemedySetList(0, fd::kRemedySetList, entries),
            static_cast<int>(fd::kRemedySetEntries));
  EXPECT_EQ(lastError(), 0u);
  // A virus is cleaned and moved when that fails; spyware is deleted.
  EXPECT_EQ(entries[0].detection, 1u);
  EXPECT_EQ(protocol::firstAutoVerdictAction(entries[0]),
            static_cast<DWORD>(fd::DriverAction::Clean));
  EXPECT_EQ(protocol::cleanFailAutoVerdictAction(entries[0]),
            static_cast<DWORD>(fd::DriverAction::Move));
  EXPECT_STREQ(entries[0].virusType, "Virus");
  EXPECT_EQ(entries[1].index, 1u);
  EXPECT_EQ(entries[1].detection, 2u);
  EXPECT_EQ(protocol::firstAutoVerdictAction(entries[1]),
            static_cast<DWORD>(fd::DriverAction::Delete));
  EXPECT_STREQ(entries[1].virusType, "Spyware");
  EXPECT_EQ(entries[fd::kRemedySetEntries].detection, 0xEEEEu) << "nothing past the set";

  struct Case {
    const char* what;
    IotContext context;
    int selector;
    void* buffer;
  } refused[] = {
      {"unknown selector", 0, 3, entries},
      {"unknown context", 0x7777, fd::kRemedySetList, entries},
      {"no buffer", 0, fd::kRemedySetList, nullptr},
  };
  for (const auto& c : refused) {
    // These calls return an entry or byte count, so a refusal is -1; 0 would read as an empty set.
    EXPECT_EQ(IOT_GetRemedySetList(c.context, c.selector, c.buffer), -1) << c.what;
    EXPECT_EQ(lastError(), kIotInvalidArgument) << c.what;
  }
}

TEST_F(IotChannelTest, RealTimeQueueShedsCleanReportsBeyond2048) {
  // The real-time worker is held in its first callback while reports pile up.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
  } gate;
  // It captures nothing and gets the gate through the user value, so that unary + can turn it into
  // the plain function pointer the client takes.
  auto hold = [](void*, void* user) {
    auto* g = static_cast<Gate*>(user);
    std::unique_lock lock(g->mutex);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [&] { return g->open; });
  };
  ASSERT_TRUE(IOT_InitializeDeviceAndScanEngine(m_home.u16string().c_str(), +hold, &gate));
  // Builds the smallest record the queue needs: zeros except for the length, status, callback and
  // user value. The two bytes after the text area's offset make one empty UTF-16 string.
  auto record = [&](std::int32_t status) {
    std::vector<std::byte> r(rep::kTextArea + 2);
    const DWORD length = static_cast<DWORD>(r.size());
    std::memcpy(r.data() + rep::kLength, &length, 4);
    std::memcpy(r.data() + rep::kReportStatus, &status, 4);
    const auto callback = reinterpret_cast<std::uintptr_t>(+hold);
    const auto user = reinterpret_cast<std::uintptr_t>(&gate);
    std::memcpy(r.data() + rep::kCallback, &callback, 8);
    std::memcpy(r.data() + rep::kUserValue, &user, 8);
    return r;
  };
  // This record is meant to occupy the worker, not the queue; it is the one whose callback blocks.
  iot::dispatchReport(record(0));
  {
    std::unique_lock lock(gate.mutex);
    // Without this wait the first record could still be in the queue and take one of the 2,048
    // places, and the counts below would depend on timing.
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered; }));
  }
  for (int i = 0; i < 2048; ++i) iot::dispatchReport(record(0));
  EXPECT_EQ(IOT_GetRealTimeQueueCount(), 2048);
  iot::dispatchReport(record(0));
  // A negative status is an error, not a detection, so a full queue drops it just like the clean
  // record before it.
  iot::dispatchReport(record(-91));
  EXPECT_EQ(IOT_GetRealTimeQueueCount(), 2048) << "non-detections are dropped";
  // A status above zero is a detection and goes in although the queue is full, so the limit of
  // 2,048 is not a hard bound on its length.
  iot::dispatchReport(record(1));
  EXPECT_EQ(IOT_GetRealTimeQueueCount(), 2049) << "a detection is always queued";
  {
    // `open` changes under the mutex, so the worker cannot miss the signal between testing the
    // flag and going to sleep. The gate has to open before the channel is stopped, since the
    // worker is still inside the callback.
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.cv.notify_all();
  EXPECT_TRUE(IOT_DeInitializeDeviceAndScanEngine());  // before the gate goes away
}

TEST_F(IotChannelTest, FolderListingThroughTheDriver) {
  ASSERT_TRUE(init());
  const auto folder = m_root.path() / "list";
  std::filesystem::create_directories(folder / "sub");
  fd::test::writeFile(folder / "a.txt", "12345");
  fd::test::writeFile(folder / "b.doc", "");
  // Taking the owner's write permission away is what makes the entry show as read-only below.
  std::filesystem::permissions(folder / "b.doc", std::filesystem::perms::owner_read);
  // The link points back at its own folder, so a walk that took it for a folder would go round
  // without end.
  std::filesystem::create_symlink(folder, folder / "loop");

  // The walk's pattern form: the folder, "\" and "*.*"; every entry, "." and ".." included.
  auto list = [&](const std::u16string& pattern) {
    std::map<std::u16string, fd::IotFindRecord> seen;
    fd::IotFindRecord record{};
    const IotContext search = IOT_FindFirstFile(pattern.c_str(), &record);
    if (search == kIotInvalidContext) return seen;
    // The first call has already filled `record`, so it is stored before the next one is asked
    // for. A search that cannot be opened gives an empty map.
    do {
      seen[record.fileName] = record;
    } while (IOT_FindNextFile(search, &record));
    // Read at once, because the last call of the loop failed and its error tells a finished
    // listing from a broken one.
    EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-91)) << "the end of the listing";
    EXPECT_TRUE(IOT_FindClose(search));
    EXPECT_FALSE(IOT_FindNextFile(search, &record)) << "a closed search is gone";
    return seen;
  };
  const auto all = list(folder.u16string() + u"\\*.*");
  std::set<std::u16string> names;
  for (const auto& [name, record] : all) names.insert(name);
  EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u"a.txt", u"b.doc", u"loop", u"sub"}));
  const auto& a = all.at(u"a.txt");
  EXPECT_EQ(a.attributes, fd::kFileAttributeArchive);
  EXPECT_EQ(a.fileSize, 5u);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "a.txt").c_str(), &info), 0);
  // File times count 100-nanosecond steps from 1601, and the constant is the start of 1970 on that
  // scale. Seconds are multiplied by 10,000,000 and nanoseconds divided by 100 to match.
  EXPECT_EQ(a.lastWriteTime, 116444736000000000ull +
                                 static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 10000000u +
                                 static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100);
  EXPECT_NE(a.creationTime, 0u);
  EXPECT_EQ(all.at(u"b.doc").attributes, fd::kFileAttributeArchive | fd::kFileAttributeReadOnly);
  EXPECT_EQ(all.at(u"sub").attributes, fd::kFileAttributeDirectory);
  EXPECT_EQ(all.at(u"loop").attributes, fd::kFileAttributeReparsePoint)
      << "a link is never a folder to walk";

  // A mask ignores case, so "*.TXT" finds a.txt. An exact name does not: "B.DOC" is among the
  // failures below although b.doc exists.
  EXPECT_EQ(list(folder.u16string() + u"/*.TXT").size(), 1u);
  const auto one = list(folder.u16string() + u"/b.doc");
  ASSERT_EQ(one.size(), 1u) << "an exact name finds that entry alone";
  EXPECT_EQ(one.begin()->first, u"b.doc");

  // Failures: nothing matches, no such folder, a trailing separator, bad handles.
  fd::IotFindRecord record{};
  for (const std::u16string& pattern :
       {folder.u16string() + u"/*.zip", folder.u16string() + u"/none/*.*",
        folder.u16string() + u"/", folder.u16string() + u"/B.DOC"}) {
    EXPECT_EQ(IOT_FindFirstFile(pattern.c_str(), &record), kIotInvalidContext) << toUtf8(pattern);
  }
  EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-91));
  EXPECT_FALSE(IOT_FindNextFile(0x1234, &record));
  EXPECT_FALSE(IOT_FindClose(0x1234));
  // -99 stands for a handle that is not open, while -91 above is the answer when nothing matches.
  EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-99));
}

// Names in the order the driver's own listing gives them (what one entry per request gave).
std::vector<std::u16string> systemOrder(const std::u16string& pattern) {
  // This list is read without the driver's request path and serves as the reference. open()
  // delivers the first entry itself, hence the loop that stores before it advances. A folder that
  // cannot be opened gives an empty list, which the caller's size check catches.
  std::vector<std::u16string> names;
  platform::FindEntry entry;
  auto listing = platform::FolderListing::open(pattern, entry);
  if (!listing) return names;
  do {
    names.push_back(entry.name);
  } while ((*listing)->next(entry));
  return names;
}

TEST_F(IotChannelTest, FolderListingsComeInBatchesInTheSameOrder) {
  ASSERT_TRUE(init());
  // 44-character names make 128-byte entries: 512 fill one batch exactly.
  auto fill = [&](const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      char name[64];
      // One letter, 39 digits and ".bin" make the 44 characters that the batch sizes below are
      // based on.
      std::snprintf(name, sizeof(name), "f%039d.bin", i);
      fd::test::writeFile(folder / name, "");
    }
  };
  // If the entry header or the batch limit changes, the build stops here; otherwise the 513 and
  // 514 file cases would quietly miss the batch boundary.
  static_assert(fd::kFindBatchMaxBytes / (fd::kFindEntryHeaderSize + 44 * 2) == 512);
  struct Case {
    const char* folder;
    int files;
    const char16_t* mask;
  } cases[] = {
      {"empty", 0, u"*.*"},           // "." and ".." alone
      {"one", 1, u"*.*"},
      {"one-batch", 513, u"*.bin"},   // the first entry, then exactly one full batch
      {"one-over", 514, u"*.bin"},    // one full batch and one entry more
      {"several", 1800, u"*.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto folder = m_root.path() / "batches" / c.folder;
    fill(folder, c.files);
    const std::u16string pattern = folder.u16string() + u"\\" + c.mask;
    const auto expected = systemOrder(pattern);
    const bool dots = std::u16string_view(c.mask) == u"*.*";  // "." and ".." match too
    // Checks the reference itself first: an empty or short one would make the later comparison
    // meaningless.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.files) + (dots ? 2 : 0));
    std::vector<std::u16string> seen;
    fd::IotFindRecord record{};
    const IotContext search = IOT_FindFirstFile(pattern.c_str(), &record);
    ASSERT_NE(search, kIotInvalidContext);
    do {
      if (!seen.empty()) {
        ASSERT_EQ(lastError(), 0u) << "an entry clears the last error";
      }
      seen.push_back(record.fileName);
      // A value is planted before each call, so the 0 checked on the next round must have been set
      // by the call that delivered the entry. It also keeps an old error from passing as the end
      // of the listing.
      vg::setLastError(5);
    } while (IOT_FindNextFile(search, &record));
    EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-91)) << "the end of the listing";
    // Asking again after the end must neither start over nor turn into a bad-handle error; that
    // one belongs to a closed search.
    EXPECT_FALSE(IOT_FindNextFile(search, &record)) << "the end stays the end";
    EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-91));
    EXPECT_TRUE(IOT_FindClose(search));
    EXPECT_EQ(seen, expected) << "every entry once, in the listing's order";
    EXPECT_FALSE(IOT_FindNextFile(search, &record)) << "a closed search is gone";
    EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-99));
  }

  // Names as long as the system allows, and wide ones, come back whole.
  const auto names = m_root.path() / "names";
  std::filesystem::create_directories(names);
  // 255 bytes is the usual longest file name on Linux. The wide name takes two bytes for each of
  // its 120 letters, 240 in UTF-8, but only 120 UTF-16 units.
  const std::string longest(255, 'n');
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\xC3\xA9";  // é
  for (const auto& name : {longest, wide, std::string("x")}) fd::test::writeFile(names / name, "1");
  // A set, because this part is about whole names and not their order.
  std::set<std::u16string> got;
  fd::IotFindRecord record{};
  const IotContext search = IOT_FindFirstFile((names.u16string() + u"/*.*").c_str(), &record);
  ASSERT_NE(search, kIotInvalidContext);
  do {
    got.insert(record.fileName);
  } while (IOT_FindNextFile(search, &record));
  EXPECT_TRUE(IOT_FindClose(search));
  EXPECT_EQ(got, (std::set<std::u16string>{u".", u"..", toUtf16(longest), toUtf16(wide), u"x"}));
}

TEST_F(IotChannelTest, AFolderRemovedWhileListedEndsItsListing) {
  ASSERT_TRUE(init());
  const auto folder = m_root.path() / "going";
  std::filesystem::create_directories(folder);
  std::set<std::u16string> made;
  // The names have 30 to 33 characters, at least 60 bytes each in UTF-16, so 3,000 of them need
  // over 180,000 bytes. One batch holds 65,536 (512 entries of 128), so most of the folder is
  // still unread when it is removed.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "entry-" + std::to_string(i) + "-with-a-longer-name.txt";
    fd::test::writeFile(folder / name, "");
    made.insert(toUtf16(name));
  }
  fd::IotFindRecord record{};
  const IotContext search = IOT_FindFirstFile((folder.u16string() + u"/*.txt").c_str(), &record);
  ASSERT_NE(search, kIotInvalidContext);
  std::set<std::u16string> seen{record.fileName};
  ASSERT_TRUE(IOT_FindNextFile(search, &record));  // the first batch is with the client now
  seen.insert(record.fileName);
  std::filesystem::remove_all(folder);
  std::size_t more = 0;
  // How many entries still come after the removal is not fixed. The checks therefore cover only
  // what must hold: no name twice, no name that was not created, and the ordinary end.
  while (IOT_FindNextFile(search, &record)) {
    EXPECT_TRUE(seen.insert(record.fileName).second) << "no entry twice";
    // Bounds the loop, so a listing that failed to end would stop the test instead of hanging it.
    ASSERT_LT(++more, made.size());
  }
  EXPECT_EQ(lastError(), IOT_MapErrorToLibError(-91)) << "ends as any listing";
  for (const auto& name : seen) EXPECT_TRUE(made.contains(name)) << toUtf8(name);
  EXPECT_TRUE(IOT_FindClose(search));
}

TEST_F(IotChannelTest, TheDriverBoundsAFindBatchWhateverTheClientAsks) {
  ASSERT_TRUE(init());
  const auto folder = m_root.path() / "bound";
  std::filesystem::create_directories(folder);
  // Both batches below must leave entries over. An entry takes a 40-byte header (128 less 88 for
  // the 44-character name above) and at least 12 bytes of name, so a batch holds at most 1,260 and
  // two hold 2,520 of the 4,000.
  for (int i = 0; i < 4000; ++i) fd::test::writeFile(folder / ("file-" + std::to_string(i)), "");
  const std::u16string pattern = folder.u16string() + u"/*.*";
  // The requests go straight to the device, because the client's own functions choose the batch
  // size themselves and could not ask for an odd one.
  const auto device = iot::channel().device.acquire();
  ASSERT_TRUE(device);
  // A client that claims a batch buffer of the wire's largest size, or one too small for a long
  // name: the first record in slot 6 of 0x159, the batch in slot 8 of 0x159 or slot 6 of 0x15A.
  struct Answer {
    std::uint64_t slots[9] = {};
    std::vector<fd::WireSection> sections;
  };
  // Sends one find request with a chosen batch size. 0x159 opens a search and also needs the
  // pattern and room for the first record; 0x15A continues the search given in slot 2. Slot 3
  // carries the claimed size in bytes.
  auto ask = [&](DWORD function, std::uint64_t search, std::uint32_t size) {
    std::uint64_t block[9] = {};
    block[2] = search;
    block[3] = size;
    fd::WireRequest request;
    request.code = fd::iotControlCode(function);
    const std::uint32_t batchSlot = function == 0x159 ? 8 : 6;
    // The slot holds 1 instead of an address; the bytes themselves travel in the section with the
    // same slot number.
    block[batchSlot] = 1;
    if (function == 0x159) {
      block[6] = block[7] = 1;
      fd::WireSection text{.slot = 7, .kind = fd::PointerKind::StringIn};
      // The terminator is counted in, and each UTF-16 unit takes two bytes.
      text.data.resize((pattern.size() + 1) * 2);
      std::memcpy(text.data.data(), pattern.c_str(), text.data.size());
      text.length = static_cast<std::uint32_t>(text.data.size());
      request.sections.push_back(std::move(text));
      fd::WireSection record{.slot = 6, .kind = fd::PointerKind::BufferInOut,
                             .length = static_cast<std::uint32_t>(fd::kFindRecordSize)};
      record.data.resize(fd::kFindRecordSize);
      request.sections.push_back(std::move(record));
    }
    // An output buffer is announced by its length alone and carries no data to the driver.
    request.sections.push_back({.slot = batchSlot, .kind = fd::PointerKind::BufferOut, .length = size});
    request.input.resize(sizeof(block));
    std::memcpy(request.input.data(), block, sizeof(block));
    request.outputLength = sizeof(block);
    auto reply = device->exchange(request);
    Answer answer;
    EXPECT_TRUE(reply);
    // An ASSERT cannot be used in a lambda that returns a value, so a failed exchange is recorded
    // above and an empty answer goes back.
    if (!reply) return answer;
    // A reply shorter than the block leaves the remaining slots at zero, and a longer one is cut
    // to it.
    std::memcpy(answer.slots, reply->output.data(), std::min(reply->output.size(), sizeof(block)));
    for (auto& section : reply->sections) {
      // The first record of 0x159 comes back in a section of its own. Only the batch is kept, so
      // the number of sections tells whether there was one.
      if (section.slot == batchSlot) answer.sections.push_back(std::move(section));
    }
    return answer;
  };
  const auto large = static_cast<std::uint32_t>(fd::kMaxWireItem);
  const auto first = ask(0x159, 0, large);
  ASSERT_EQ(first.slots[0], 0u);
  // The driver returns the new search's handle in slot 2, the same slot in which 0x15A expects it.
  const std::uint64_t search = first.slots[2];
  for (const auto& answer : {first, ask(0x15A, search, large)}) {
    ASSERT_EQ(answer.sections.size(), 1u);
    const auto& batch = answer.sections[0].data;
    EXPECT_LE(batch.size(), fd::kFindBatchMaxBytes);
    // Less than one largest entry is left free, so the driver filled the batch as far as it could
    // and did not merely stay under its bound.
    EXPECT_GT(batch.size(), fd::kFindBatchMaxBytes - fd::kFindEntryMaxSize);
    EXPECT_EQ(answer.slots[3], batch.size());
    EXPECT_EQ(answer.slots[4], 0u) << "more to come";
    // Slot 1 gives the number of entries, and decoding checks that the batch really holds them;
    // slot 3 above gives its length in bytes.
    EXPECT_TRUE(fd::FindBatch::decode(batch, answer.slots[1]));
  }
  const auto small = static_cast<std::uint32_t>(fd::kFindBatchMinBytes - 1);
  // One byte below the minimum is refused with the bad-argument status when continuing. When
  // opening, the same size only costs the batch, since the first record has its own buffer.
  const auto refused = ask(0x15A, search, small);
  EXPECT_EQ(static_cast<std::int32_t>(refused.slots[0]), -99);
  EXPECT_TRUE(refused.sections.empty());
  const auto firstOnly = ask(0x159, 0, small);
  EXPECT_EQ(firstOnly.slots[0], 0u) << "the first record comes without a batch";
  EXPECT_EQ(firstOnly.slots[1], 0u);
  EXPECT_TRUE(firstOnly.sections.empty());
  // The refused request did not end the search: it can still be closed, as can the one opened
  // without a batch.
  EXPECT_TRUE(IOT_FindClose(search));
  EXPECT_TRUE(IOT_FindClose(firstOnly.slots[2]));
}

}  // namespace
}  // namespace vg::engine

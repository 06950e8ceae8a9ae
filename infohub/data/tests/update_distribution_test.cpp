// The shared update folder: duplication through the update library with a console listener taking
// the progress packages, the duplication mutex held by another process, the information server's
// own update waiting for its scan servers, the update history, the patch-information cache and
// the record converters.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <future>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "filterdriver/testing/test_files.h"
#include "infohub/common_exports.h"
#include "infohub/data/patch_info.h"
#include "infohub/data/patch_wave_thread.h"
#include "infohub/data/record_converters.h"
#include "infohub/data/self_update.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/data/tests/scheduled_duplication.h"
#include "infohub/garbage_collector.h"
#include "infohub/home_key.h"
#include "infohub/tests/console_peer.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "updater/status_records.h"

namespace vg::infohub {
namespace {

using infohub::testing::WaitForFileText;

DWORD WordAt(const BYTE* block, std::size_t offset) {
  DWORD value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
void PutWord(BYTE* block, std::size_t offset, DWORD value) {
  std::memcpy(block + offset, &value, sizeof value);
}

struct Received {
  DWORD command;
  std::vector<BYTE> body;
};

// A console's callback listener. It takes the information server's connections one after the
// other, each read to its end, so the packages stay in the order they were sent (a listener that
// forks per connection lets a later one be written first).
class ConsoleListener {
 public:
  ConsoleListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_listener, 64), 0);
    EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ConsoleListener() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  DWORD Port() const { return m_port; }
  ConsoleRecord Record() const {
    ConsoleRecord record{};
    std::memcpy(record.wszAddress, u"127.0.0.1", 18);
    record.dwPort = m_port;
    return record;
  }
  // Waits (bounded to 60 s as a hang guard) until `bytes` arrived, then splits them into packages.
  std::vector<Received> WaitFor(std::size_t bytes) const {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(60), [&] { return m_bytes.size() >= bytes; });
    const std::string text = m_bytes;
    lock.unlock();
    std::vector<Received> packages;
    std::size_t at = 0;
    while (at + nodelink::kHeaderSize <= text.size()) {
      nodelink::structCommandHeader header{};
      std::memcpy(&header, text.data() + at, sizeof header);
      if (header.TotalSize < nodelink::kHeaderSize || at + header.TotalSize > text.size()) break;
      const auto* body = reinterpret_cast<const BYTE*>(text.data() + at + nodelink::kHeaderSize);
      packages.push_back({header.Command, {body, body + header.TotalSize - nodelink::kHeaderSize}});
      at += header.TotalSize;
    }
    return packages;
  }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd waiting{m_listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string received;
      char buffer[8192];
      for (;;) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 10000) <= 0) break;
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(connection);
      std::lock_guard lock(m_mutex);
      m_bytes += received;
      m_arrived.notify_all();
    }
  }

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::string m_bytes;
  std::thread m_thread;
};

class UpdateDistributionTest : public ::testing::Test, public testing::DataFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_home);
    ASSERT_TRUE(OpenHomeKey()->setString(std::string_view("HomeDirectory"), m_home.string()).ok());
    ASSERT_EQ(common_exports::SharedUpdateFolder(), m_home / "VglrShare");
    SetDuplicationTimes(DuplicationTimes{});
  }
  void TearDown() override {
    SetDuplicationTimes(DuplicationTimes{});
    ClearPatchInfo();
  }
  void WriteOptions(const std::string& smart) {
    ASSERT_TRUE(
        platform::ini::writeString(m_home / "VGISOPT.DAT", "OPTION", "SmartDuplicate", smart).ok());
  }
  // A duplication request for `source`, both switches on.
  std::vector<BYTE> Request(const std::string& source) {
    std::vector<BYTE> request(kDuplicationRequestSize, 0);
    std::memcpy(request.data(), source.data(), source.size());
    PutWord(request.data(), kDuplicationPattern, 4);
    PutWord(request.data(), kDuplicationEngine, 48);
    return request;
  }
  std::vector<AgentLogRecord> LogRecords() {
    AgentLogPage page{};
    std::vector<AgentLogRecord> records;
    if (m_dataMan.AgentLog().FindFirstLog(&page) != err::kSuccess) return records;
    records.assign(page.Records, page.Records + page.dwCount);
    (void)m_dataMan.AgentLog().CloseLog(page.dwHandle);
    return records;
  }

  // Makes the test update set and serves it over HTTP at m_setUrl.
  void ServeUpdateSet() {
    const auto set = m_root.path() / "set";
    const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto port = vg::testing::freeTcpPort();
    m_web = std::make_unique<vg::testing::ChildProgram>(
        vg::testing::kPython,
        std::vector<std::string>{"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 set.string(), std::to_string(port)});
    ASSERT_TRUE(m_web->waitForTcpPort(port));
    m_setUrl = "http://127.0.0.1:" + std::to_string(port);
  }

  std::filesystem::path m_home = m_root.path() / "home";
  std::filesystem::path m_share = m_home / "VglrShare";
  std::unique_ptr<vg::testing::ChildProgram> m_web;
  std::string m_setUrl;
};

TEST_F(UpdateDistributionTest, AConsolesDuplicationFillsTheSharedFolderWithProgress) {
  ServeUpdateSet();
  if (HasFatalFailure()) return;
  std::filesystem::create_directories(m_share);
  ConsoleListener console;
  ConsoleRecord record = console.Record();
  WriteOptions("1");
  auto request = Request(m_setUrl);
  const auto current = std::filesystem::current_path();
  ASSERT_EQ(CPatchWaveThread::DoPTWVDuplicate(request.data(), PatchWaveCallback, &record,
                                              u"ADMIN"),
            0u);
  EXPECT_EQ(std::filesystem::current_path(), current);  // other threads' relative paths hold
  // Four program items, three pattern and six engine items; SmartDuplicate adds the uncovered
  // patterns, NoDuplicateProduct (default 1) leaves out programs.
  EXPECT_EQ(WordAt(request.data(), kDuplicationItemCount), 13u);
  EXPECT_EQ(WordAt(request.data(), kDuplicationOptions), 0x82u | 0x400u | 0x800000u);
  EXPECT_TRUE(std::filesystem::exists(m_share / "qzx$pat.B24"));
  EXPECT_TRUE(std::filesystem::exists(m_share / "server.ini.sig"));
  const auto packages = console.WaitFor(2 * (nodelink::kHeaderSize + 8));
  ASSERT_GE(packages.size(), 2u);
  for (const auto& package : packages) EXPECT_EQ(package.command, protocol::CMD_EVENT_BACK_ACTIVE_DUPLICATE);
  EXPECT_EQ(WordAt(packages[0].body.data(), 0), 4u);
  const auto log = LogRecords();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().dwCommand, protocol::CMD_PTWV_DUPLICATE);
  EXPECT_EQ(log.back().dwResult, 0u);
  EXPECT_EQ(std::u16string(log.back().wszConsoleName), u"ADMIN");

  // The folder's set answers for itself; a second load replaces the first one's entries.
  GetAllPatchInfo();
  PatchInfo entries[6];
  FillPatchInfoKeys(entries, 5);
  ASSERT_EQ(MyNvuGetPatchInfo(0, entries, 5, 0), 0u);
  EXPECT_STREQ(entries[0].version, "1.124.00");
  EXPECT_EQ(entries[0].present, 1u);
  EXPECT_EQ(std::string(entries[0].FullPath), (m_share / "qzx$pat.B24").string());
  DWORD pattern = 0;
  EXPECT_EQ(MyNvuGetPatternVer(0, &pattern), 0u);
  EXPECT_EQ(pattern, 112400u);
  // A key the table does not have: 13, the entries before it filled.
  FillPatchInfoKeys(entries, 6);
  entries[1].ProductID = 12345;
  EXPECT_EQ(MyNvuGetPatchInfo(0, entries, 3, 0), kPatchInfoMissing);
  EXPECT_STREQ(entries[0].version, "1.124.00");
}

TEST_F(UpdateDistributionTest, TheDueScheduleDuplicatesTheStoredProfilesSource) {
  ServeUpdateSet();
  if (HasFatalFailure()) return;
  ASSERT_EQ(testing::StoreHourlyDuplication(m_dataMan.Profile(), m_setUrl, 15), 0u);

  // The housekeeping's pass at 7:15 starts the scheduled thread, which duplicates and logs.
  auto stop = std::make_shared<platform::StopEvent>();
  testing::RunScheduledPass(stop, 7, 15);
  (void)WaitForFileText(m_root.path() / "program" / "ISLog" / "IS.dat",
                        [](const std::string& text) { return text.size() >= sizeof(AgentLogRecord); });
  const auto log = LogRecords();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].dwCommand, protocol::CMD_PTWV_DUPLICATE);
  EXPECT_EQ(log[0].dwResult, 0u);
  EXPECT_EQ(log[0].wszConsoleName[0], 0);
  EXPECT_TRUE(std::filesystem::exists(m_share / "qzx$pat.B24"));
  structScheduleSetting stored{};
  ASSERT_EQ(m_dataMan.Profile().GetPtWvSchedule(&stored), 0u);
  EXPECT_NE(stored.LastPerformTime, 0u);

  // The versions the folder now holds, as the information commands ask for them.
  PatchInfo entries[5];
  FillPatchInfoKeys(entries, 5);
  ASSERT_EQ(m_dataMan.PatchWave().GetPatchInfo(entries, 5), 0u);
  EXPECT_STREQ(entries[0].version, "1.124.00");
  EXPECT_EQ(m_dataMan.PatchWave().GetPatternVersion(), 112400u);
  stop->set();
}

// A console's update block: the library updates the block's folder from its source, reports the
// new versions in the block's result area and its progress to the console.
TEST_F(UpdateDistributionTest, AConsolesUpdateBlockUpdatesItsFolderWithProgress) {
  ServeUpdateSet();
  if (HasFatalFailure()) return;
  const auto folder = m_root.path() / "components";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(filterdriver::test::testPatterns() / "qzx$pat.B23",
                             folder / "qzx$pat.B23");
  ConsoleListener console;
  CPatchWaveThread::CancelDuplication();  // a cancelled duplication does not stop this run

  std::vector<BYTE> block(3476, 0);
  std::memcpy(block.data() + 40, m_setUrl.data(), m_setUrl.size());
  std::memcpy(block.data() + 2384, folder.string().data(), folder.string().size());
  PutWord(block.data(), 3164, 112300);
  PutWord(block.data(), 3172, 4);  // the virus pattern only
  const DWORD result = m_dataMan.PatchWave().UpdateWithBlock(block.data(), u"127.0.0.1",
                                                             console.Port());
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(WordAt(block.data(), 3176 + 32), result);
  EXPECT_EQ(WordAt(block.data(), 3176 + 20), 112400u);
  EXPECT_TRUE(std::filesystem::exists(folder / "qzx$pat.B24"));
  const auto packages = console.WaitFor(nodelink::kHeaderSize + 8);
  ASSERT_FALSE(packages.empty());
  EXPECT_EQ(packages[0].command, protocol::CMD_EVENT_BACK_ACTIVE_DUPLICATE);
}

TEST_F(UpdateDistributionTest, ProgressPackagesFollowTheCommandsAndStopAfterACancel) {
  ConsoleListener console;
  ConsoleRecord record = console.Record();
  struct Step {
    DWORD command;
    DWORD parameter;
    BOOL answer;
  };
  // Without SmartDuplicate: progress before its total is not divided by 0 nor sent; 0 equals the
  // start, the second 10 repeats.
  WriteOptions("0");
  ASSERT_EQ(ReadDuplicationOptions().smartDuplicate, 0u);
  BeginDuplicationProgress();
  for (const Step& step : {Step{5, 7, kTrue}, Step{4, 100, kTrue}, Step{5, 0, kTrue},
                           Step{5, 10, kTrue}, Step{5, 10, kTrue}, Step{5, 20, kTrue}}) {
    DWORD parameter = step.parameter;
    EXPECT_EQ(PatchWaveCallback(step.command, &parameter, &record), step.answer);
  }
  // With SmartDuplicate: the total covers the merge; 18 is sent as 5 with the merged share; an
  // incremental count of 0 is not divided by; the end (6) is sent on.
  WriteOptions("1");
  ASSERT_EQ(ReadDuplicationOptions().smartDuplicate, 1u);
  BeginDuplicationProgress();
  for (const Step& step : {Step{4, 100, kTrue}, Step{16, 2, kTrue}, Step{19, 0, kTrue},
                           Step{18, 50, kTrue}, Step{16, 0, kTrue}, Step{18, 70, kTrue},
                           Step{6, 0, kTrue}}) {
    DWORD parameter = step.parameter;
    EXPECT_EQ(PatchWaveCallback(step.command, &parameter, &record), step.answer);
  }
  CPatchWaveThread::CancelDuplication();
  DWORD parameter = 30;
  EXPECT_EQ(PatchWaveCallback(5, &parameter, &record), kFalse);
  EXPECT_EQ(PatchWaveCallback(5, &parameter, nullptr), kFalse);

  const auto packages = console.WaitFor(6 * (nodelink::kHeaderSize + 8));
  ASSERT_EQ(packages.size(), 6u);
  const DWORD expected[][2] = {{4, 100}, {5, 10}, {5, 20}, {4, 500}, {5, 200}, {6, 0}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(WordAt(packages[i].body.data(), 0), expected[i][0]) << i;
    EXPECT_EQ(WordAt(packages[i].body.data(), 4), expected[i][1]) << i;
  }
}

TEST_F(UpdateDistributionTest, UpdateServersAndInstallProgressReachTheConsoleOnce) {
  ConsoleListener console;
  ConsoleRecord record = console.Record();
  platform::ensureDirectory(platform::configDir());
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NvUpdate", "Server1",
                                         std::string("http://updates.example/a")).ok());
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NvUpdate", "Server2",
                                         std::string(1500, 's')).ok());
  MyNvuGetServer(PatchWaveGetServer, &record);
  std::u16string text(300, u'x');
  text[0] = u'I';
  EXPECT_EQ(RemoteSetupStatus(text.c_str(), 42, &record), 0u);
  const auto packages = console.WaitFor(2 * (nodelink::kHeaderSize + 1024) +
                                        nodelink::kHeaderSize + 514);
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[0].command, protocol::CMD_EVENT_BACK_PATCH_WAVE_GET_SERVER);
  EXPECT_STREQ(reinterpret_cast<const char*>(packages[0].body.data()), "http://updates.example/a");
  // A server text is cut to 1023 characters and ended.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packages[1].body.data())), std::string(1023, 's'));
  EXPECT_EQ(packages[2].command, protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS);
  EXPECT_EQ(packages[2].body.size(), 514u);
  EXPECT_EQ(packages[2].body[0], 'I');
  EXPECT_EQ(packages[2].body[510], 'x');  // the 256th character; nothing of the rest
  EXPECT_EQ(packages[2].body[512], 42);
  EXPECT_EQ(packages[2].body[513], 0);
}

TEST_F(UpdateDistributionTest, AnUnreachableConsoleStopsTheLibraryAfterFiftyAttempts) {
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  ConsoleRecord record{};
  std::memcpy(record.wszAddress, u"127.0.0.1", 18);
  record.dwPort = vg::testing::freeTcpPort();  // nobody listens
  WriteOptions("0");
  (void)ReadDuplicationOptions();
  BeginDuplicationProgress();
  platform::ensureDirectory(platform::configDir());
  for (const auto& [key, value] :
       {std::pair{"Mask", "0xFFFFFFFF"}, {"Level", "1"}, {"File", "attempts.log"}}) {
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "Trace", key,
                                           std::string(value)));
  }
  platform::reloadTraceSettings();
  const auto start = fast.now();
  DWORD parameter = 100;
  EXPECT_EQ(PatchWaveCallback(4, &parameter, &record), kFalse);
  // 49 pauses of 5 s between the 50 attempts, and not one more.
  EXPECT_GE(fast.now() - start, std::chrono::seconds(245));
  std::ifstream in(platform::logDir() / "attempts.log");
  const std::string traced((std::istreambuf_iterator<char>(in)), {});
  const std::string line = "Port=" + std::to_string(record.dwPort) + " [";
  EXPECT_NE(traced.find(line + "50]"), std::string::npos);
  EXPECT_EQ(traced.find(line + "51]"), std::string::npos);
}

TEST_F(UpdateDistributionTest, AnotherProcessHoldingTheMutexGives258WithoutTheLibrary) {
  auto mutex = platform::NamedMutex::create(kDuplicationMutexName);
  ASSERT_TRUE(mutex);
  auto ready = platform::NamedEvent::create("duplication-holder-ready", platform::ResetMode::Manual);
  ASSERT_TRUE(ready);
  vg::testing::ChildProgram holder(
      (vg::testing::buildBinDir() / "vg_sync_child").string(),
      {"hold", kDuplicationMutexName, "duplication-holder-ready"});
  ASSERT_EQ(platform::waitOne(*ready, 30000), platform::kWaitObject0);
  SetDuplicationTimes(DuplicationTimes{200, 50, 5000});
  auto request = Request("http://127.0.0.1:9/");
  EXPECT_EQ(CPatchWaveThread::DoPTWVDuplicate(request.data(), nullptr, nullptr, nullptr),
            kDuplicationBusy);
  EXPECT_FALSE(std::filesystem::exists(m_share));
  const auto log = LogRecords();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().dwResult, kDuplicationBusy);
}

TEST_F(UpdateDistributionTest, TheSelfUpdateWaitsForItsScanServersOrSixWholeIdleMinutes) {
  ConsoleListener console;
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  struct Case {
    std::chrono::seconds idle;
    bool due;
  };
  // Not before 6 min 0 s; and an hour and a minute is due too (not "1 minute").
  for (const Case& c : {Case{std::chrono::seconds(359), false}, Case{std::chrono::seconds(360), true},
                        Case{std::chrono::seconds(3660), true}}) {
    PatchWaveState state;
    state.IncPTWVServerNum();
    state.IncPTWVServerNum();
    state.PTWVAgent("127.0.0.1", console.Port(), kHistoryPattern, 1);
    EXPECT_EQ(state.DoPatchWave(), 0u);
    clock.advance(c.idle);
    const DWORD result = state.DoPatchWave();
    EXPECT_EQ(result != 0, c.due) << c.idle.count();
    EXPECT_EQ(state.PendingBits() == 0, c.due) << c.idle.count();
  }
  // Both scan servers reported: due at once. A count below 0 is mended either way.
  PatchWaveState state;
  state.DecPTWVServerNum();
  state.IncPTWVServerNum();
  EXPECT_EQ(state.RunningCount(), 1);
  state.PTWVAgent("127.0.0.1", console.Port(), kHistoryEngine, 0);
  EXPECT_EQ(state.DoPatchWave(), 0u);
  state.DecPTWVServerNum();
  EXPECT_NE(state.DoPatchWave(), 0u);  // no scan server here, no program bit: the connection's error
  EXPECT_EQ(state.DoPatchWave(), 0u);  // nothing pending any more
  // Two callers at once: the update runs once.
  state.PTWVAgent("127.0.0.1", console.Port(), kHistoryPattern, 1);
  auto first = std::async(std::launch::async, [&state] { return state.DoPatchWave(); });
  auto second = std::async(std::launch::async, [&state] { return state.DoPatchWave(); });
  EXPECT_EQ((first.get() != 0 ? 1 : 0) + (second.get() != 0 ? 1 : 0), 1);
  // Each of the four runs told the console twice that this computer's update starts (a report a
  // console does not count), then its result: no scan server took the update over here, so no
  // updater reports the end.
  const auto packages = console.WaitFor(12 * (nodelink::kHeaderSize + 488));
  ASSERT_EQ(packages.size(), 12u);
  const std::u16string computer = platform::toUtf16(platform::computerName().valueOr("?"));
  for (std::size_t i = 0; i < packages.size(); ++i) {
    EXPECT_EQ(packages[i].command, protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX);
    ASSERT_EQ(packages[i].body.size(), sizeof(updater::UpdateBackEvEx));
    updater::UpdateBackEvEx record{};
    std::memcpy(&record, packages[i].body.data(), sizeof record);
    EXPECT_EQ(std::u16string(record.szServerName), computer) << i;
    EXPECT_EQ(std::u16string(record.consoleAddress), u"127.0.0.1") << i;
    EXPECT_EQ(record.consolePort, console.Port()) << i;
    if (i % 3 < 2)
      EXPECT_EQ(record.result, updater::kResultRunning) << i;
    else
      EXPECT_NE(record.result, 0u) << i << ": the connection's error";
  }
}

TEST_F(UpdateDistributionTest, TheUpdateHistoryFollowsItsFourRules) {
  auto own = OpenHomeKey()->createSubkey(std::u16string_view(u"InformationServer"));
  auto engine = OpenHomeKey()->createSubkey(std::u16string_view(u"Engine"));
  ASSERT_TRUE(own && engine);
  EXPECT_EQ(DUDU_GetLastUpdateHistory(), 0u);
  ASSERT_TRUE(engine->key.setDword(std::u16string_view(u"LastUpdateHistory"), 7).ok());
  EXPECT_EQ(DUDU_GetLastUpdateHistory(), 4u);
  ASSERT_TRUE(engine->key.setDword(std::u16string_view(u"LastUpdateHistory"), 0).ok());

  // The older library's record of a product update: the configuration asks for its rollback.
  const auto patch = m_home / "XWBin" / "Patch.ini";
  std::filesystem::create_directories(patch.parent_path());
  ASSERT_TRUE(platform::ini::writeString(patch, "Main", "option", std::string("1")).ok());
  ASSERT_TRUE(platform::ini::writeString(patch, "Log", "Rollback", std::string("1")).ok());
  std::ofstream(m_home / "xwcfg.ini") << "; library settings\n[Update]\nServer=x\n";
  EXPECT_EQ(DUDU_GetLastUpdateHistory(), 4u);
  const auto read = vg::testing::runProgram(
      vg::testing::kPython,
      {"-c",
       "import configparser,sys\n"
       "text=open(sys.argv[1]).read()\n"
       "head=text[:text.index('[')]\n"
       "assert 'Use132Rollback=1' in head.splitlines(), head\n"
       "c=configparser.ConfigParser(); c.read_string(text[text.index('['):])\n"
       "print(c['Update']['Server'])",
       (m_home / "xwcfg.ini").string()});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "x\n");

  // A successful update writes what changed and resets the pending rollback.
  DUDU_WriteLastUpdateHistory(112400, 0, 0x50051);
  EXPECT_EQ(DUDU_GetLastUpdateHistory(), kHistoryPattern | kHistoryProgram);
  EXPECT_EQ(platform::ini::readInt(patch, "Log", "Rollback", -1), 0);

  // Rollback information asks the library only for what the history names.
  nvupdate::NvuResultRecord result{};
  const std::string folder = m_home.string();
  nvupdate::NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
  EXPECT_EQ(MyNvuGetRollbackInfoEx(&target, &result), 5u);
  EXPECT_NE(result.result, 0u);  // the library keeps no earlier version here
  DUDU_WriteLastUpdateHistory(0, 0, 0);
  EXPECT_EQ(MyNvuGetRollbackInfoEx(&target, &result), 5u);
  EXPECT_EQ(result.result, 5u);
}

// Beside the converters' own tests: a build text cut to a small field, and a list shorter than
// an item left alone.
TEST(RecordConverters, BuildTextsStayInTheirFieldsAndShortListsAreLeftAlone) {
  char tiny[5] = "1000";
  FormatBuildVersion(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "0.01");  // cut to its buffer, never past it
  char unended[4] = {'1', '2', '3', '4'};
  FormatBuildVersion(unended, sizeof unended);
  EXPECT_STREQ(unended, "123");
  std::vector<BYTE> shortList(100, 9);
  ConvertTimedScanNowListToOldNT(shortList.data(), 100);
  ConvertTimedScanNowListToNW(shortList.data(), 100);
  EXPECT_EQ(shortList, std::vector<BYTE>(100, 9));
}

}  // namespace
}  // namespace vg::infohub

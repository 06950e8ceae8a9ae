// The updater's start-up: the order of its steps, its names, the work folder, the trace file
// kept off while the product is updated, and the events it logs.
#include "updater/gd_update.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "common/update_command_line.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/core/trace_config.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "updater/update_events.h"
#include "updater/work_folder.h"
#include "vglrsvc/logging/log_channel_reader.h"

namespace vg::updater {
namespace {

using namespace std::chrono_literals;

// The first element holds the fields separated by bars; the other two are separate arguments,
// which the trace shows joined by spaces.
const std::vector<std::string> kUpdateLine = {
    "Update|123456|9.800|327760|4|/srv/home|10.9.8.7|4242|0|0|0|1300|1005", "-N:note", "-T:tag"};
const std::vector<std::string> kRollbackLine = {"Rollback|/srv/home|10.9.8.7|4242"};

// Records what start-up handed over; answers with the codes it is given.
class RecordingRun final : public UpdateRun {
 public:
  DWORD prepareCode = 0, runCode = 0, finishCode = 0;
  std::vector<std::string> calls;
  std::optional<UpdateParameters> update;
  std::optional<RollbackParameters> rollback;
  ScanServerIdentity identity;
  bool inProcess = false;
  // Both fields start at a value no test passes in, so a step that was not reached cannot be
  // mistaken for one that saw 0.
  DWORD flagsDuringRun = 0xFFFFFFFF;
  DWORD finishedWith = 0xFFFFFFFF;

  DWORD prepareUpdate(RunContext& context, const UpdateParameters& parameters) override {
    calls.push_back("prepareUpdate");
    update = parameters;
    // Copied, because the context belongs to the run and the test reads the identity after
    // runGdUpdate has returned.
    identity = context.identity;
    return prepareCode;
  }
  DWORD runUpdate(RunContext&, bool here) override { return run("runUpdate", here); }
  DWORD finishUpdate(RunContext&, DWORD result) override {
    calls.push_back("finishUpdate");
    finishedWith = result;
    return finishCode;
  }
  DWORD prepareRollback(RunContext& context, const RollbackParameters& parameters) override {
    calls.push_back("prepareRollback");
    rollback = parameters;
    identity = context.identity;
    return prepareCode;
  }
  DWORD runRollback(RunContext&, bool here) override { return run("runRollback", here); }
  void finishRollback(RunContext&, DWORD result) override {
    calls.push_back("finishRollback");
    finishedWith = result;
  }

 private:
  // Shared by update and rollback. It reads the stored trace flags at the moment the library would
  // be working, which is when the trace file may have to be off; settings that cannot be read
  // count as 0.
  DWORD run(const char* name, bool here) {
    calls.push_back(name);
    inProcess = here;
    DWORD mask = 0, level = 0;
    if (!platform::VgTraceGetCfgA(&flagsDuringRun, &mask, &level, nullptr, 0)) flagsDuringRun = 0;
    return runCode;
  }
};

// A resolver that knows no name.
class NoNames final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view, std::uint16_t) override {
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> nameOf(const platform::SocketAddress&, bool) override {
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> hostName() override { return fail(err::kWsaHostNotFound); }
};

platform::RegistryKey homeSubkey(DWORD type) {
  platform::RegistryKey key;
  EXPECT_EQ(DUDU_OpenHomeKey(type, &key), 0);
  return key;
}

// Sets up a work folder without an update library, stored trace settings and a computer name: the
// state from which each test departs by a step or two.
class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_work);
    // Taken before the stored settings are changed, because TearDown has to restore what the
    // process had at first.
    m_saved = platform::traceSettings();
    // Stored settings with the trace file on, as a site would keep them.
    ASSERT_TRUE(platform::VgTraceSetCfgA(0x2, 0x70, platform::kTraceLevelInfo, "u.log"));
    const std::u16string name = u"SCANSRV01";
    // The length is in bytes and includes the terminator: (9 + 1) * 2 = 20.
    ASSERT_TRUE(homeSubkey(common::kHomeKeyVglrService)
                    .setValue(u"ComputerName", platform::kRegSz,
                              reinterpret_cast<const BYTE*>(name.c_str()),
                              static_cast<DWORD>((name.size() + 1) * 2)));
  }
  void TearDown() override { platform::setTraceSettings(m_saved); }
  std::string traced() {
    std::ifstream in(platform::logDir() / "u.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Stores an address under the server's name, so the test does not depend on a real lookup. This
  // value is narrow text, hence one byte per character plus the terminator.
  void fixAddress(const char* address) {
    auto fixed = homeSubkey(common::kHomeKeyHome).createSubkey(u"FixedComputerIP").value().key;
    ASSERT_TRUE(fixed.setValue("SCANSRV01", platform::kRegSz,
                               reinterpret_cast<const BYTE*>(address),
                               static_cast<DWORD>(std::strlen(address) + 1)));
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_work = m_root.path() / "home" / std::string(common::kUpdateWorkFolderName);
  platform::TraceSettings m_saved;
  RecordingRun m_run;
};

// No address had to be substituted and no library is in the folder, so this is the plain path,
// with the library run left to the companion.
TEST_F(StartUpTest, AnUpdateRunsItsStepsInOrderWithTheCommandLineRead) {
  fixAddress("192.0.2.10");
  EXPECT_EQ(runGdUpdate(kUpdateLine, m_work, m_run), 0u);
  EXPECT_EQ(m_run.calls,
            (std::vector<std::string>{"prepareUpdate", "runUpdate", "finishUpdate"}));
  ASSERT_TRUE(m_run.update);
  EXPECT_EQ(m_run.update->callerValue, 4242u);
  EXPECT_EQ(m_run.update->consoleAddress, u"10.9.8.7");
  EXPECT_EQ(m_run.identity.computerName, u"SCANSRV01");
  EXPECT_EQ(m_run.identity.addressName, u"192.0.2.10");
  EXPECT_FALSE(m_run.identity.addressSubstituted);
  EXPECT_FALSE(m_run.inProcess) << "no update library in the work folder";
  const std::string lines = traced();
  const std::vector<std::string> inOrder = {
      "GdUpdate.exe Update|123456|9.800|327760|4|/srv/home|10.9.8.7|4242|0|0|0|1300|1005 -N:note -T:tag",
      "GdUpdate.exe: use old Vglr log", "Update progress Begin!", "GdUpdate.exe End = 0"};
  // Each search starts where the previous line was found, so a line that exists but comes too
  // early fails the test.
  std::size_t at = 0;
  for (const std::string& line : inOrder) {
    at = lines.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << lines;
  }
}

// A failed prepare step ends the run with its code, and neither of the later steps is called.
// After that the paths differ: an update ends with the finish step's code, a rollback with the
// run's own.
TEST_F(StartUpTest, ResultsOfTheStepsDecideTheRunsResult) {
  struct Case {
    std::vector<std::string> line;
    DWORD prepare, run, finish;
    DWORD result;
    std::vector<std::string> calls;
    std::string traced;
  };
  const std::vector<std::string> upd = {"prepareUpdate", "runUpdate", "finishUpdate"};
  const std::vector<std::string> rb = {"prepareRollback", "runRollback", "finishRollback"};
  // The first row has four fields counting the word Update, which is the 4 in its message. In the
  // third row the console address has 16 characters, one more than the longest dotted IPv4
  // address.
  const Case cases[] = {
      {{"Update|1|2|3"}, 0, 0, 0, err::kInvalidParameter, {}, "Invalid update parameter [4]"},
      {{}, 0, 0, 0, err::kInvalidParameter, {}, "NO CMD Type"},
      {{"Update|1|2|3|4|/h|1234567890123456|7|8|9|10|11|12"}, 0, 0, 0, err::kInvalidParameter, {},
       "Fail to convert Console Address"},
      {kUpdateLine, 1722, 0, 0, 1722, {"prepareUpdate"}, "Error In PreUpdate Progress[1722]"},
      // A failed library run is reported in the result records, not in the run's result.
      {kUpdateLine, 0, 5, 0, 0, upd, "Error in update Progress[5]"},
      {kUpdateLine, 0, 0, 7, 7, upd, "Error in PosUpdate progress[7]"},
      {kRollbackLine, 53, 0, 0, 53, {"prepareRollback"}, "Error In PreRollBack Progress[53]"},
      {kRollbackLine, 0, 53, 0, 53, rb, "GdUpdate.exe End = 53"},
      {kRollbackLine, 0, 0, 0, 0, rb, "RollBack progress Begin!"},
  };
  for (const Case& c : cases) {
    RecordingRun run;
    run.prepareCode = c.prepare;
    run.runCode = c.run;
    run.finishCode = c.finish;
    EXPECT_EQ(runGdUpdate(c.line, m_work, run), c.result) << c.traced;
    EXPECT_EQ(run.calls, c.calls) << c.traced;
    // Skips rows whose library run succeeded or never took place. The finish step is called after
    // a failed run too, since it is what reports the failure.
    if (c.run != 0 && !run.calls.empty() && run.calls.back() != "prepareUpdate") {
      EXPECT_EQ(run.finishedWith, c.run) << "the finish step gets the run's result";
    }
    EXPECT_NE(traced().find(c.traced), std::string::npos) << c.traced;
  }
}

TEST_F(StartUpTest, WithoutAnAddressTheConsoleAddressStandsForTheServer) {
  // Declared ahead of the scope that installs it, so the resolver outlives its use.
  NoNames names;
  platform::ScopedResolver scoped(names);
  EXPECT_EQ(runGdUpdate(kRollbackLine, m_work, m_run), 0u);
  // The flag lets later steps tell a borrowed address from the server's own; the computer name is
  // not affected.
  EXPECT_TRUE(m_run.identity.addressSubstituted);
  EXPECT_EQ(m_run.identity.addressName, u"10.9.8.7");
  EXPECT_EQ(m_run.identity.computerName, u"SCANSRV01");
}

TEST_F(StartUpTest, ComputerNameFallsBackToTheHostsName) {
  // Worked out the way the fallback should find it, so the test holds on any host.
  const std::u16string host = platform::toUtf16(platform::computerName().value());
  ASSERT_TRUE(homeSubkey(common::kHomeKeyVglrService).deleteValue(u"ComputerName"));
  auto name = readComputerName();
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, host);
  // A stored name longer than its 32 bytes is not taken.
  const std::u16string tooLong = u"ABCDEFGHIJKLMNOPQ";
  // Seventeen characters and the terminator take (17 + 1) * 2 = 36 bytes, more than the 32
  // allowed. The value is ignored as a whole, not cut.
  ASSERT_TRUE(homeSubkey(common::kHomeKeyVglrService)
                  .setValue(u"ComputerName", platform::kRegSz,
                            reinterpret_cast<const BYTE*>(tooLong.c_str()),
                            static_cast<DWORD>((tooLong.size() + 1) * 2)));
  EXPECT_EQ(readComputerName().value(), host);
}

// An update decides by its option bits, a rollback by the stored history; in both 0x4 means the
// product. The file is switched off before the library runs and has to come back whether that run
// succeeded or not.
TEST_F(StartUpTest, TraceFileIsOffWhileTheProductIsUpdatedAndOnAgainOnEveryPath) {
  struct Case {
    std::vector<std::string> line;
    DWORD history;
    DWORD runCode;
    DWORD flagsDuringRun;
  };
  const Case cases[] = {
      {kUpdateLine, 0, 0, 0x0},     // option bit 0x4: the product
      {kUpdateLine, 0, 1603, 0x0},  // a failed library run too
      {{"Update|1|2|3|1|/h|a|7|8|9|10|11|12"}, 0, 0, 0x2},  // patterns only
      {kRollbackLine, 0x4, 0, 0x0},
      {kRollbackLine, 0x4, 53, 0x0},
      {kRollbackLine, 0x3, 0, 0x2},
  };
  for (const Case& c : cases) {
    // Matters for the rollback rows. The value is written for each row, so an earlier history
    // cannot decide a later one.
    ASSERT_TRUE(homeSubkey(common::kHomeKeyEngine).setDword(u"LastUpdateHistory", c.history));
    RecordingRun run;
    run.runCode = c.runCode;
    (void)runGdUpdate(c.line, m_work, run);
    EXPECT_EQ(run.flagsDuringRun, c.flagsDuringRun) << c.line[0] << " " << c.runCode;
    // Read back from the store, not from the process: switching the file off must not lose the
    // flags, mask or file name a site has set.
    DWORD flags = 0, mask = 0, level = 0;
    char file[261];
    ASSERT_TRUE(platform::VgTraceGetCfgA(&flags, &mask, &level, file, sizeof file));
    EXPECT_EQ(flags, 0x2u) << "stored again unchanged";
    EXPECT_EQ(mask, 0x70u);
    EXPECT_EQ(std::string(file), "u.log");
  }
  EXPECT_NE(traced().find("GdUpdate.exe: trace file on again"), std::string::npos)
      << "the process traces to the file again";
}

// The test is whether the library loads into this process, not whether a file of that name exists.
// The answer decides between running it here and leaving it to the companion.
TEST_F(StartUpTest, TheUpdateLibraryIsLookedForInTheWorkFolderOnly) {
  EXPECT_FALSE(IsSameBitType(m_work));
  std::ofstream(m_work / "libNvUpdate.so") << "not a library";
  EXPECT_FALSE(IsSameBitType(m_work)) << "one that does not load here: the companion runs it";
  std::filesystem::remove(m_work / "libNvUpdate.so");
  // Any library of this machine will do as the update library's stand-in.
  std::filesystem::copy_file(testing::buildBinDir() / "libLogStore.so", m_work / "libNvUpdate.so");
  EXPECT_TRUE(IsSameBitType(m_work));
  EXPECT_EQ(runGdUpdate(kUpdateLine, m_work, m_run), 0u);
  // The same question is asked during start-up, and its answer arrives at the run step as the
  // `here` argument.
  EXPECT_TRUE(m_run.inProcess);
}

// Three outcomes: no source file, an existing copy replaced, and an existing copy kept because the
// registry says so. In the traces the number in brackets is the error code, 2 or 80.
TEST_F(StartUpTest, RpcSettingsAreCopiedIntoTheWorkFolder) {
  const auto source = platform::configDir() / "NvRpc.ini";
  const auto target = m_work / "NvRpc.ini";
  EXPECT_EQ(CopyRpcIni(m_work).code(), err::kFileNotFound) << "nothing to copy yet";
  EXPECT_NE(traced().find("GdUpdate.exe : copy NvRpc.ini [2]"), std::string::npos);
  platform::ensureDirectory(source.parent_path());
  std::ofstream(source) << "[DefaultProtocol]\nSCANSRV01=2\n";
  std::ofstream(target) << "old";
  ASSERT_TRUE(CopyRpcIni(m_work));
  // The old content has 3 bytes and the source 30, so equal sizes show that the copy took place.
  EXPECT_EQ(std::filesystem::file_size(target), std::filesystem::file_size(source));

  std::ofstream(target) << "old";
  // With this value set an existing target is an error and stays as it is.
  ASSERT_TRUE(homeSubkey(common::kHomeKeyVglrService).setDword(u"DisableOverwriteNvRpcIni", 1));
  EXPECT_EQ(CopyRpcIni(m_work).code(), err::kFileExists);
  EXPECT_EQ(std::filesystem::file_size(target), 3u) << "kept";
  EXPECT_NE(traced().find("GdUpdate.exe : copy NvRpc.ini without overwrite [80]"),
            std::string::npos);
}

// A process can hand back just eight bits. Passed on unchanged, 256 would arrive as 0 and look
// like success, and 1722 would arrive as 186, so anything above 255 becomes 255.
TEST(ExitStatusTest, ResultsBeyondEightBitsExitWith255) {
  const std::pair<DWORD, int> cases[] = {{0, 0}, {87, 87}, {255, 255}, {256, 255},
                                         {1722, 255}, {0x20120406, 255}};
  for (const auto& [result, status] : cases) EXPECT_EQ(exitStatusOf(result), status) << result;
}

// The records a reader in this process takes off the channel.
class Taken {
 public:
  // The returned function keeps a pointer to this object, so a Taken must be declared before the
  // reader that uses it and outlive it.
  vglrsvc::LogChannelReader::Sink sink() {
    return [this](const vglrsvc::LogChannelRecord& record) {
      // The reader delivers from its own thread while the test waits on another, so the list is
      // touched under the lock.
      std::lock_guard lock(m_mutex);
      m_records.push_back(record);
      m_changed.notify_all();
    };
  }
  std::vector<vglrsvc::LogChannelRecord> waitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // Checks the count before sleeping, so records that came early are not missed. After 30
    // seconds it returns what there is, and the caller's size check fails instead of the test
    // hanging.
    m_changed.wait_for(lock, 30s, [&] { return m_records.size() >= count; });
    return m_records;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<vglrsvc::LogChannelRecord> m_records;
};

// The channel is looked for when a run starts: events of the run go through it.
TEST_F(StartUpTest, TheFiveEventsCarryTheirTextsAndTheEventLogFlag) {
  Taken taken;
  vglrsvc::LogChannelReader reader(taken.sink());
  // Started before the run; without a reader the run would fall back to the old log, as the first
  // test's trace shows.
  ASSERT_TRUE(reader.start());
  // An empty command line is refused, but the channel is already connected by then, which is all
  // the direct logging calls below need.
  EXPECT_EQ(runGdUpdate({}, m_work, m_run), err::kInvalidParameter);
  EXPECT_NE(traced().find("GdUpdate.exe: use new Vglr log"), std::string::npos);
  logFileRequestFailure(3);
  logFileRequestFailure(5);
  logRolledBack(kEventPatternRolledBack, u"1.234.00");
  logRolledBack(kEventEngineRolledBack, u"9.800-1001");
  // Longer than the record's text field: 259 characters arrive, with the terminator after them.
  logRolledBack(kEventProductRolledBack, std::u16string(300, u'7'));
  const auto records = taken.waitFor(5);
  ASSERT_EQ(records.size(), 5u);
  const std::pair<DWORD, std::u16string> expected[] = {
      {kEventSourceNotHeld, u""},
      {kEventFileRequestFailed, u"5"},
      {kEventPatternRolledBack, u"1.234.00"},
      {kEventEngineRolledBack, u"9.800-1001"},
      {kEventProductRolledBack, std::u16string(259, u'7')},
  };
  // Events arrive in the order they were logged, so they are compared by position. The remark
  // stays empty and the event log flag is set on each of the five.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].dwEventID, expected[i].first);
    EXPECT_EQ(std::u16string(records[i].szFileName), expected[i].second);
    EXPECT_EQ(records[i].szRemark0[0], 0);
    EXPECT_EQ(records[i].bAdd2NT, 1u);
  }
  EXPECT_NE(traced().find("[Update] PutDataIntoMapping() OK"), std::string::npos)
      << "the writer's lines under the updater's logging component";
}

}  // namespace
}  // namespace vg::updater

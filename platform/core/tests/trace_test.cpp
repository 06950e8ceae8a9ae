// Trace lines: format, filtering by component and level, settings, the caller's last error.
#include "platform/core/trace.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/trace_config.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Runs trace calls against a temporary host root and reads the resulting log files back. The
// settings are shared by the whole process, so the fixture saves them before each test and puts
// them back afterwards. Tests choose settings directly, through the environment or through the
// product configuration, then check which lines were written and that the caller's error state is
// unchanged.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = traceSettings(); }
  // Runs before the members are destroyed, so the old settings are back while the temporary root
  // still exists.
  void TearDown() override { setTraceSettings(m_saved); }

  static void traceTo(const std::string& file, DWORD mask, DWORD level) {
    setTraceSettings(TraceSettings{kTraceToFile, mask, level, file});
  }

  // A file that cannot be opened gives an empty list, so a missing log shows up as a wrong line
  // count.
  static std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // "2024/05/01 12:34:56.789  1234  1235 [00000004:2] text"
  static std::regex linePattern(const std::string& tag, const std::string& text) {
    // Both arguments go into the expression unescaped, so callers must escape brackets and other
    // special characters in the text.
    return std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} +\d+ +\d+ \[)" + tag +
                      R"(\] )" + text + "$");
  }

  testing::TempHostRoot m_root;
  TraceSettings m_saved;
};

TEST_F(TraceTest, WritesEnabledLinesInTheLineFormat) {
  // The mask 0x104 lets components 0x4 and 0x100 through, and the level is a minimum: info (2) and
  // error (3) pass, detail does not. Of the ten calls below, two fail on level and one on
  // component, which leaves seven lines.
  traceTo("unit.log", 0x4 | 0x100, kTraceLevelInfo);
  // The text's own line break must not produce an extra blank line, or the count below would be 8.
  trace(0x4, kTraceLevelInfo, "Command=00002001 Return=[0 (00000000)]\n");
  trace(0x4, kTraceLevelDetail, "below the level");
  trace(0x8, kTraceLevelError, "other component");
  traceEnter(0x100, "ENG_NewTask", "pTaskHeader[1f]");
  traceLeave(0x100, "ENG_NewTask", "bSuccess[1]");
  traceEnter(0x100, "DUDU_Init");
  trace(0x4, kTraceLevelError, std::u16string_view(u"Datei \u00e4 fehlt"));
  tracePrintf(0x100, kTraceLevelInfo, "< ENG_NewTask, bSuccess[%x]", 0x1f);
  tracePrintf(0x100, kTraceLevelError, u"CreateProcess(%s) = %u", u"/opt/x y", 2u);
  tracePrintf(0x100, kTraceLevelDetail, "filtered %d", 1);

  const auto lines = linesOf(logDir() / "unit.log");
  // Stops the test on a wrong count, because the checks below index up to lines[6].
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(std::regex_match(
      lines[0], linePattern("00000004:2", R"(Command=00002001 Return=\[0 \(00000000\)\])")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], linePattern("00000100:2", R"(> ENG_NewTask, pTaskHeader\[1f\])")))
      << lines[1];
  EXPECT_TRUE(
      std::regex_match(lines[2], linePattern("00000100:2", R"(< ENG_NewTask, bSuccess\[1\])")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], linePattern("00000100:2", "> DUDU_Init"))) << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], linePattern("00000004:3", "Datei \xC3\xA4 fehlt")))
      << lines[4];
  EXPECT_TRUE(
      std::regex_match(lines[5], linePattern("00000100:2", R"(< ENG_NewTask, bSuccess\[1f\])")))
      << lines[5];
  EXPECT_TRUE(
      std::regex_match(lines[6], linePattern("00000100:3", R"(CreateProcess\(/opt/x y\) = 2)")))
      << lines[6];
}

TEST_F(TraceTest, OffCostsNothingAndWritesNothing) {
  setTraceSettings(TraceSettings{});
  bool built = false;
  // The text is built by a callback, which must not run when the line is filtered out.
  traceLazy(0xFFFFFFFF, kTraceLevelError, [&] {
    built = true;
    return std::string("never");
  });
  EXPECT_FALSE(built);
  EXPECT_FALSE(traceEnabled(0xFFFFFFFF, 0xFFFFFFFF));
  // A mask without an output writes nothing either.
  setTraceSettings(TraceSettings{0, 0xFFFFFFFF, 1, "quiet.log"});
  trace(1, kTraceLevelError, "nowhere");
  EXPECT_FALSE(std::filesystem::exists(logDir() / "quiet.log"));
}

TEST_F(TraceTest, KeepsTheCallersLastErrorAndErrno) {
  traceTo("unit.log", 0x1, kTraceLevelInfo);
  setLastError(err::kMoreData);
  // Writing a file can change errno, so both values are set to something recognisable before the
  // trace calls.
  errno = EDOM;
  trace(0x1, kTraceLevelError, "a line");
  traceEnter(0x1, "Func", "arg[1]");
  EXPECT_EQ(lastError(), err::kMoreData);
  EXPECT_EQ(errno, EDOM);

  // Also when the trace file cannot be written: the log folder is a plain file here.
  setTraceSettings(TraceSettings{});
  std::filesystem::remove_all(logDir());
  // With a plain file where the folder should be, no log can be opened beneath it.
  std::ofstream(logDir()) << "not a folder";
  traceTo("unit.log", 0x1, kTraceLevelInfo);
  // Set again because the file system calls above may have changed errno; the last error must
  // still be kMoreData from the start.
  errno = EDOM;
  trace(0x1, kTraceLevelError, "lost line");
  EXPECT_EQ(lastError(), err::kMoreData);
  EXPECT_EQ(errno, EDOM);
}

TEST_F(TraceTest, FileStaysInTheLogFolder) {
  // Only the last part of the name is used, so the file lands in the log folder as escape.log.
  traceTo("../../elsewhere/escape.log", 0x1, kTraceLevelInfo);
  trace(0x1, kTraceLevelInfo, "kept inside");
  EXPECT_EQ(linesOf(logDir() / "escape.log").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(m_root.path().parent_path() / "elsewhere"));
  // An empty name falls back to trace.log.
  traceTo("", 0x1, kTraceLevelInfo);
  trace(0x1, kTraceLevelInfo, "default name");
  EXPECT_EQ(linesOf(logDir() / "trace.log").size(), 1u);
}

TEST_F(TraceTest, ReadsSettingsFromTheEnvironment) {
  struct Case {
    const char* mask;
    const char* level;
    const char* file;
    TraceSettings expected;
  };
  // Masks may be hex or decimal. A valid mask alone turns on file output at info level; an
  // unreadable one counts as 0 and leaves output off, yet the level beside it is still taken.
  const Case cases[] = {
      {"0x104", "3", "env.log", {kTraceToFile, 0x104, 3, "env.log"}},
      {"16", nullptr, nullptr, {kTraceToFile, 16, kTraceLevelInfo, ""}},
      {"bad", "2", nullptr, {0, 0, 2, ""}},
      {nullptr, nullptr, nullptr, {0, 0, kTraceLevelInfo, ""}},
  };
  for (const auto& c : cases) {
    // A null value removes the variable, so nothing set by the previous row carries over.
    const auto setOrClear = [](const char* name, const char* value) {
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    setOrClear("VG_TRACE_MASK", c.mask);
    setOrClear("VG_TRACE_LEVEL", c.level);
    setOrClear("VG_TRACE_FILE", c.file);
    reloadTraceSettings();
    const TraceSettings got = traceSettings();
    EXPECT_EQ(got.flags, c.expected.flags) << (c.mask ? c.mask : "-");
    EXPECT_EQ(got.mask, c.expected.mask);
    EXPECT_EQ(got.level, c.expected.level);
    EXPECT_EQ(got.file, c.expected.file);
  }
  ::unsetenv("VG_TRACE_MASK");
  ::unsetenv("VG_TRACE_LEVEL");
  ::unsetenv("VG_TRACE_FILE");
}

TEST_F(TraceTest, ReadsSettingsFromTheProductConfiguration) {
  const auto config = productConfigFile();
  ASSERT_TRUE(ensureDirectory(config.parent_path()));
  // The [Other] section holds a Mask too, which must be ignored. The temporary stream closes at
  // the end of the statement, so the file is complete before the reload.
  std::ofstream(config) << "[Other]\nMask=1\n[Trace]\nMask=0x80000100\nLevel=3\nFile=ini.log\n";
  reloadTraceSettings();
  TraceSettings got = traceSettings();
  EXPECT_EQ(got.flags, kTraceToFile);
  EXPECT_EQ(got.mask, 0x80000100u);
  EXPECT_EQ(got.level, 3u);
  EXPECT_EQ(got.file, "ini.log");
  // One shared bit is enough: 0x80000100 and 0x100 overlap in 0x100.
  trace(0x100, kTraceLevelError, "from the file's settings");
  EXPECT_EQ(linesOf(logDir() / "ini.log").size(), 1u);

  // The environment wins over the file; Flags=0 turns every output off.
  std::ofstream(config, std::ios::app) << "Flags=0\n";
  ::setenv("VG_TRACE_LEVEL", "1", 1);
  // The appended Flags line falls in [Trace], the last section, and overrides the file output that
  // the mask alone would switch on. The variable is needed only during this call.
  reloadTraceSettings();
  ::unsetenv("VG_TRACE_LEVEL");
  got = traceSettings();
  EXPECT_EQ(got.flags, 0u);
  EXPECT_EQ(got.level, 1u);
  EXPECT_FALSE(traceEnabled(0x100, kTraceLevelError));
}

TEST_F(TraceTest, LinesOfManyThreadsStayWhole) {
  traceTo("threads.log", 0x2, kTraceLevelInfo);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        trace(0x2, kTraceLevelInfo, "thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  // All writers must finish before the file is read. Four threads with 200 lines each make 800,
  // and a torn or merged line would break the count or the pattern.
  for (auto& thread : threads) thread.join();
  const auto lines = linesOf(logDir() / "threads.log");
  ASSERT_EQ(lines.size(), 800u);
  const std::regex pattern = linePattern("00000002:2", R"(thread \d line \d+)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

TEST_F(TraceTest, StoredSettingsAreReadAndWrittenApartFromTheEnvironment) {
  DWORD flags = 0, mask = 0, level = 0;
  // Room for 15 characters and the terminator, so the longer stored name below comes back as
  // "stored-file-nam".
  char file[16];
  EXPECT_FALSE(VgTraceGetCfgA(&flags, &mask, &level, file, sizeof file));
  EXPECT_EQ(lastError(), err::kFileNotFound) << "nothing stored yet";
  // Nothing is stored yet here either, so the argument check has to come before the lookup for
  // this code to appear.
  EXPECT_FALSE(VgTraceGetCfgA(nullptr, &mask, &level, nullptr, 0));
  EXPECT_EQ(lastError(), err::kInvalidParameter);

  // A mask alone turns the file on, as at start.
  std::filesystem::create_directories(productConfigFile().parent_path());
  std::ofstream(productConfigFile()) << "[Trace]\nMask=0x40\nFile=stored-file-name.log\n";
  ASSERT_TRUE(VgTraceGetCfgA(&flags, &mask, &level, file, sizeof file));
  EXPECT_EQ(flags, kTraceToFile);
  EXPECT_EQ(mask, 0x40u);
  EXPECT_EQ(level, kTraceLevelInfo);
  EXPECT_EQ(std::string(file), "stored-file-nam") << "cut to the buffer";

  ::setenv("VG_TRACE_MASK", "0x1", 1);
  // The mask variable is set during this call, so the process takes 0x1 while 0x40 is stored.
  // Clearing it afterwards does not reload anything, so the process still shows 0x1.
  ASSERT_TRUE(VgTraceSetCfgA(kTraceToFile | kTraceToStandardError, 0x40, 3, "w.log"));
  ::unsetenv("VG_TRACE_MASK");
  EXPECT_EQ(traceSettings().mask, 0x1u) << "this process follows at once; the environment wins";
  EXPECT_EQ(traceSettings().level, 3u);
  ASSERT_TRUE(VgTraceGetCfgA(&flags, &mask, &level, file, sizeof file));
  EXPECT_EQ(flags, kTraceToFile | kTraceToStandardError);
  EXPECT_EQ(mask, 0x40u) << "the stored value, not the environment's";
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(std::string(file), "w.log");
}

}  // namespace
}  // namespace vg::platform

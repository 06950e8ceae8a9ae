// The remote-administration helpers on this host: progress texts and bands, the copy that
// replaces files in use at the next start, the copy by list, and the service-start wait.
#include "common/gdcommon/detail/remote_admin.h"
#include "common/gdcommon/detail/remote_setup.h"

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "common/gdcommon/gdcommon.h"
#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/pending_renames.h"
#include "platform/os/process.h"
#include "platform/os/socket.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::common::detail {
namespace {

namespace fs = std::filesystem;

// Runs the remote-administration helpers against files, registry values and processes of this host
// and compares result codes, progress reports and what ends up on disk. The fixture gives a test
// its own temporary host root with a source and a target folder; writeFile fills them and readFile
// shows what arrived. Helpers that report progress get collect as callback and a vector of these
// records as context, so a test can check number, order and percent of the reports afterwards. The
// service-start wait needs no fixture: it is fed scripted statuses under a fast clock.
struct Report {
  std::u16string text;
  BYTE percent;
};

// The context must point to a vector of Report, as the cast is unchecked. The text is copied into
// the record, so it need not outlive the call, but it must not be null.
void collect(const WCHAR* text, BYTE percent, void* context) {
  static_cast<std::vector<Report>*>(context)->push_back({text, percent});
}

// An output stream makes no folders, so the parents come first. The unnamed stream closes at the
// end of its statement, which puts the bytes on disk before the next helper looks at the file.
void writeFile(const fs::path& file, std::size_t size, char fill = 'x') {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, fill);
}

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RemoteAdminTest : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it. Neither folder exists until a
  // test writes into it.
  testing::TempHostRoot m_root;
  fs::path m_source = m_root.path() / "source";
  fs::path m_target = m_root.path() / "target";
};

TEST_F(RemoteAdminTest, ProgressTexts) {
  struct Case {
    DWORD id;
    std::u16string_view insert;
    std::u16string_view expected;
  };
  // The id picks the text and the insert fills its gap, if it has one. Id 9007 has no text here,
  // so even with an insert the answer is empty.
  const Case cases[] = {
      {9001, u"SCAN7", u"Logon to SCAN7..."},
      {9002, u"", u"Check remote environment..."},
      {9003, u"engine.dll", u"Copy \"engine.dll\""},
      {9006, u"", u"Remote install completion."},
      {9007, u"x", u""},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(progressText(item.id, 1041, item.insert), item.expected) << item.id;
  }
  // Uncut, the text would have 107 characters: 6 before the name, 100 for the name and the closing
  // quote. Long names are therefore cut to 63 in all.
  EXPECT_EQ(progressText(9003, 1033, std::u16string(100, u'a')).size(), 63u);
}

TEST_F(RemoteAdminTest, CopyReportsPercentBandsAndSubFolders) {
  // Four files of 100 bytes, two of them in a sub-folder; dot folders are left out.
  writeFile(m_source / "a.bin", 100);
  writeFile(m_source / "b.bin", 100);
  writeFile(m_source / "sub" / "c.bin", 100);
  writeFile(m_source / "sub" / "d.bin", 100);
  writeFile(m_source / ".hidden" / "e.bin", 100);
  std::vector<Report> reports;
  const std::u16string source = platform::toUtf16(m_source.string());
  const std::u16string target = platform::toUtf16(m_target.string());
  // The total of 400 covers the four visible files; the 100 bytes in the dot folder are not part
  // of it. The band runs from 10 to 90.
  ASSERT_EQ(
      DUDU_CopyAllFiles(source.c_str(), target.c_str(), 1, 400, 10, 90, 1033, collect, &reports),
      0u);
  EXPECT_EQ(readFile(m_target / "sub" / "d.bin").size(), 100u);
  EXPECT_FALSE(fs::exists(m_target / ".hidden"));
  // One report for each copied file: neither the sub-folder nor the dot folder adds one.
  ASSERT_EQ(reports.size(), 4u);
  // Starting at the band's low end checks the first report against it too; after that the percent
  // may stand still but not fall.
  BYTE previous = 10;
  for (const auto& report : reports) {
    EXPECT_GE(report.percent, previous);
    EXPECT_LE(report.percent, 90);
    previous = report.percent;
  }
  // The first report comes before its own file's bytes are counted, so it stands at the start of
  // the band.
  EXPECT_EQ(reports.front().percent, 10);

  // With a callback and no total nothing is copied; a total far below the bytes never passes
  // the band's end; without recursion sub-folders stay behind.
  fs::remove_all(m_target);
  reports.clear();
  // The result is 0 although nothing is copied, so a caller cannot tell this case from a finished
  // copy by the result alone.
  EXPECT_EQ(
      DUDU_CopyAllFiles(source.c_str(), target.c_str(), 1, 0, 0, 100, 1033, collect, &reports), 0u);
  EXPECT_FALSE(fs::exists(m_target));
  // Without recursion a.bin and b.bin remain to copy. After the first 100 bytes, a plain share of
  // a total of 1 would be 50 * 100 = 5000 percent, which neither the band nor a BYTE can hold.
  ASSERT_EQ(DUDU_CopyAllFiles(source.c_str(), target.c_str(), 0, 1, 0, 50, 1033, collect, &reports),
            0u);
  for (const auto& report : reports) EXPECT_LE(report.percent, 50);
  // This tells something because the first copy's tree was removed above; otherwise its sub-folder
  // would still be there.
  EXPECT_FALSE(fs::exists(m_target / "sub"));
  EXPECT_EQ(DUDU_CopyAllFiles(u"/no/such/folder", target.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr),
            err::kPathNotFound);
}

TEST_F(RemoteAdminTest, FileInUseIsReplacedAtTheNextStart) {
  // New files are ten times 'n' and old ones five times 'o', so both length and letter show which
  // one a path holds.
  writeFile(m_source / "engine.dll", 10, 'n');
  writeFile(m_source / "engine", 10, 'n');
  writeFile(m_source / "engine.long", 10, 'n');
  for (const char* name : {"engine.dll", "engine", "engine.long"})
    writeFile(m_target / name, 5, 'o');
  // Another process holds every target open.
  std::vector<platform::Process> holders;
  // tail -f keeps its file open until it is ended, and -n 0 keeps it from printing what is already
  // there.
  for (const char* name : {"engine.dll", "engine", "engine.long"}) {
    auto holder =
        platform::Process::start("/usr/bin/tail", {"-f", "-n", "0", (m_target / name).string()});
    ASSERT_TRUE(holder);
    holders.push_back(std::move(*holder));
  }
  // A started process has not necessarily opened its file yet. Without this wait the first copy
  // could find the target free and succeed. The wait sleeps at most 1000 times 5 ms, about 5
  // seconds, for a file.
  for (const char* name : {"engine.dll", "engine", "engine.long"}) {
    const fs::path file = m_target / name;
    for (int look = 0; look < 1000 && platform::processesUsingFile(file).empty(); ++look) {
      platform::clock().sleepFor(std::chrono::milliseconds(5));
    }
  }
  const auto copy = [&](const char* name) {
    return copyFileMakingPath(platform::toUtf16((m_source / name).string()),
                              platform::toUtf16((m_target / name).string()));
  };
  // The plain copy does not fall back to a later replacement by itself: a target in use is an
  // error, and the caller has to ask for copyAtRestart.
  EXPECT_EQ(copy("engine.dll"), err::kSharingViolation);
  const std::u16string source = platform::toUtf16(m_source.string());
  const std::u16string target = platform::toUtf16(m_target.string());
  // The whole folder: engine and engine.long cannot be held over, engine.dll can.
  EXPECT_EQ(copyAtRestart(platform::toUtf16((m_source / "engine").string()),
                          platform::toUtf16((m_target / "engine").string())),
            err::kSharingViolation);
  // A four-letter extension is refused like a missing one; of the three names, the one with a
  // three-letter extension is accepted.
  EXPECT_EQ(copyAtRestart(platform::toUtf16((m_source / "engine.long").string()),
                          platform::toUtf16((m_target / "engine.long").string())),
            err::kSharingViolation);
  ASSERT_EQ(copyAtRestart(platform::toUtf16((m_source / "engine.dll").string()),
                          platform::toUtf16((m_target / "engine.dll").string())),
            0u);
  // The new content waits beside the target under the extension XXX, while the target keeps its
  // old bytes until the pending renames are carried out.
  EXPECT_EQ(readFile(m_target / "engine.XXX"), std::string(10, 'n'));
  EXPECT_EQ(readFile(m_target / "engine.dll"), std::string(5, 'o'));
  // Files that cannot be held over make the whole folder call fail, even though engine.dll in the
  // same folder can be.
  EXPECT_EQ(DUDU_CopyAllFiles(source.c_str(), target.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr),
            err::kSharingViolation);
  for (auto& holder : holders) {
    (void)holder.terminate(1);
    (void)holder.wait(10000);
  }
  // engine.dll was held over twice (alone and in the folder): listed once all the same.
  EXPECT_EQ(platform::carryOutPendingRenames(), 0u);
  EXPECT_EQ(readFile(m_target / "engine.dll"), std::string(10, 'n'));
  // The waiting file is moved, not copied, so nothing is left beside the target.
  EXPECT_FALSE(fs::exists(m_target / "engine.XXX"));
}

TEST_F(RemoteAdminTest, CopyByListTakesTheFirstTwoPatternFiles) {
  fs::create_directories(m_source);
  // FileCount covers an empty entry and a file that is not in the source. Both are passed over:
  // sizing and copying still return 0.
  std::ofstream(m_source / "VG5NSLst.ini")
      << "[Normal Server]\nFileCount=3\nFile0=VglrSvc\nFile1=\nFile2=missing.dll\n";
  writeFile(m_source / "VglrSvc", 50);
  for (const char* name : {"qzx$pat.101", "qzx$pat.102", "qzx$pat.103", "spwpat.1", "spwpat.2",
                           "spwpat.3", "other.txt"}) {
    writeFile(m_source / name, 10);
  }
  std::vector<Report> reports;
  CopyProgress progress;
  std::uint64_t total = 0;
  ASSERT_EQ(listSize(platform::toUtf16(m_source.string()), total), 0u);
  EXPECT_EQ(total, 50u + 10u) << "the listed file and the current pattern file";
  // The total is 60, although the copy moves more, because listSize counts one pattern file and
  // copyByList takes several.
  progress.totalBytes = static_cast<DWORD>(total);
  progress.toPercent = 100;
  progress.callback = collect;
  progress.context = &reports;
  ASSERT_EQ(copyByList(platform::toUtf16(m_source.string()), platform::toUtf16(m_target.string()),
                       progress),
            0u);
  std::vector<std::string> copied;
  for (const auto& entry : fs::directory_iterator(m_target)) {
    copied.push_back(entry.path().filename().string());
  }
  // VglrSvc and two files from each of the two pattern groups: 50 + 4 * 10 = 90 bytes.
  EXPECT_EQ(copied.size(), 5u);
  EXPECT_TRUE(fs::exists(m_target / "VglrSvc"));
  EXPECT_FALSE(fs::exists(m_target / "other.txt"));
  int patterns = 0;
  for (const auto& name : copied) patterns += name.starts_with("qzx$pat.") ? 1 : 0;
  // The number of qzx$pat files is checked, not which two arrive.
  EXPECT_EQ(patterns, 2);
  // The highest number wins, 103 over 101 and 102. A failure turns into an empty string and so
  // fails the comparison.
  EXPECT_EQ(currentPatternFile(platform::toUtf16(m_source.string())).valueOr(u""),
            platform::toUtf16((m_source / "qzx$pat.103").string()));
  // From version 1000 on the extension leads with a letter: "B23" (1123) is newer than "999".
  writeFile(m_source / "qzx$pat.999", 10);
  writeFile(m_source / "qzx$pat.B23", 10);
  // The leading letter counts hundreds from A = 10, so B23 is 11 * 100 + 23 = 1123. B2X has a
  // letter in the last place and is no version: it must not win, although it sorts after B23 as
  // text.
  writeFile(m_source / "qzx$pat.B2X", 10);
  EXPECT_EQ(currentPatternFile(platform::toUtf16(m_source.string())).valueOr(u""),
            platform::toUtf16((m_source / "qzx$pat.B23").string()));
  // These reports come from the copy above; the pattern files added since were never copied.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.front().percent, 0);
  // 90 bytes copied against a total of 60: the band's end, never past it.
  EXPECT_EQ(reports.back().percent, 100);
}

TEST_F(RemoteAdminTest, ConnectionRefusesBadServerNamesBeforeAnyPacket) {
  // One name is a character over the 15 a computer name may have, one carries leading backslashes
  // and one is empty.
  for (const char16_t* name : {u"SIXTEEN-CHARS-XY", u"\\\\server", u""}) {
    EXPECT_EQ(DUDU_NetAddConnection2(name, u"\\\\x\\IPC$", u"u", u"p"), err::kInvalidComputerName)
        << platform::toUtf8(name);
  }
  // A null server name is a different error from a malformed one.
  EXPECT_EQ(DUDU_NetTestConnection(nullptr, u"/x", u"u", u"p"), err::kInvalidParameter);
  std::vector<Report> reports;
  // Starts as true, so that the false expected below must have been written by the call.
  bool made = true;
  EXPECT_EQ(connectWithProgress(u"NOSUCHHOST", u"\\\\NOSUCHHOST\\IPC$", u"u", u"p", 1033, collect,
                                &reports, made),
            err::kBadNetPath);
  EXPECT_FALSE(made);
  // The logon text is reported even though the connection fails, so a report is no sign of
  // success.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, u"Logon to NOSUCHHOST...");
  EXPECT_EQ(reports[0].percent, 1);
}

// A 16-character name is refused before any packet: tcpdump on the loopback interface sees only
// the marker connection made afterwards to the port the name is mapped to.
TEST_F(RemoteAdminTest, LongServerNameSendsNoPacket) {
  const std::uint16_t port = testing::freeTcpPort();
  // The configuration folder must exist before the mapping can be written into a file there.
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  // The mapping gives the long name a reachable address. Without it, silence on the wire could
  // simply mean that the name was not found.
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RemoteHosts",
                                         "SIXTEEN-CHARS-XY", "127.0.0.1:" + std::to_string(port)));
  const fs::path capture = m_root.path() / "connect.pcap";
  // -U writes packets out as they come instead of holding them in a buffer, so the file can be
  // polled while the capture runs.
  testing::ChildProgram tcpdump("/usr/bin/tcpdump", {"-i", "lo", "-n", "-U", "-w", capture.string(),
                                                     "tcp port " + std::to_string(port)});
  ASSERT_TRUE(testing::becomes(
      [&] {
        std::error_code error;
        // A capture file begins with a 24-byte header, so this size shows that tcpdump is ready.
        // The error must be checked as well: for a missing file file_size returns the largest
        // possible value, which would pass the size test.
        return fs::file_size(capture, error) >= 24 && !error;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(DUDU_NetAddConnection2(u"SIXTEEN-CHARS-XY", u"\\\\SIXTEEN-CHARS-XY\\IPC$", u"u", u"p"),
            err::kInvalidComputerName);
  // The marker: a refused connection, a SYN and its RST.
  EXPECT_FALSE(platform::Socket::connectTo("127.0.0.1", port, 2000));
  const auto packets = [&] {
    return testing::outputLines(
        testing::runProgram("/usr/bin/tcpdump", {"-n", "-r", capture.string()}).out);
  };
  // Packets reach the file with some delay, so the count is polled before the capture is stopped.
  // The exact count afterwards would expose an extra packet from the refused call.
  ASSERT_TRUE(testing::becomes([&] { return packets().size() >= 2; }, std::chrono::seconds(60)));
  (void)tcpdump.stop();
  EXPECT_EQ(packets().size(), 2u);
}

TEST_F(RemoteAdminTest, ProcessFoundByNameWithoutExtension) {
  // Case and the .exe ending do not matter. A null or empty host name means this computer.
  EXPECT_EQ(DUDU_IsFoundTask(nullptr, u"GDCOMMON_TESTS.exe"), 1);
  EXPECT_EQ(DUDU_IsFoundTask(u"", u"gdcommon_tests"), 1);
  EXPECT_EQ(DUDU_IsFoundTask(nullptr, u"no-such-program"), 0);
  // An unreachable host also gives 0, like a program that is not running; the last error tells the
  // two apart.
  EXPECT_EQ(DUDU_IsFoundTask(u"NOSUCHHOST", u"sshd"), 0);
  EXPECT_EQ(lastError(), err::kBadNetPath);
}

TEST_F(RemoteAdminTest, RemoteSetupPauseStaysWithinItsBounds) {
  // With no value stored the pause is 25 seconds, the same as the lower bound.
  EXPECT_EQ(remoteSetupWaitSeconds(), 25u);
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           std::u16string(kHomeKeyPath) + u"\\VglrService");
  ASSERT_TRUE(key);
  // The stored value is read anew on each call and held between 25 and 300: 5 becomes 25, 1000
  // becomes 300, and 60 stays.
  for (const auto& [stored, used] : {std::pair<DWORD, DWORD>{5, 25}, {1000, 300}, {60, 60}}) {
    ASSERT_TRUE(key->key.setDword(u"RemoteSetupWaitSeconds", stored));
    EXPECT_EQ(remoteSetupWaitSeconds(), used) << stored;
  }
}

TEST(ServiceStartWaitTest, OutcomesOfTheWait) {
  // The wait sleeps between looks, so a fast clock keeps the long cases short. It is declared
  // before the scope that installs it and therefore outlives that scope.
  platform::ScaledClock fast(100000);
  platform::ScopedClock scoped(fast);
  using platform::ServiceStatus;
  const auto status = [](DWORD state, DWORD exit = 0, DWORD specific = 0, DWORD checkPoint = 0) {
    ServiceStatus value;
    value.currentState = state;
    value.win32ExitCode = exit;
    value.serviceSpecificExitCode = specific;
    value.checkPoint = checkPoint;
    value.waitHint = 2000;
    return value;
  };
  struct Case {
    const char* what;
    std::vector<ServiceStatus> sequence;  // the last one repeats
    DWORD expected;
    std::size_t looks;
  };
  // Stopped with 1077 is not final at once: the wait looks 30 more times before giving it back. A
  // start that is pending goes on while its check point moves, as from 1 to 2, but ends with 1070
  // after ten more looks at the same one. Other stops end at the first look. A service-specific
  // code replaces 1066 unless it is 0, and a stop with exit code 0 becomes -1, so that a service
  // that is not running never reads as success.
  const std::vector<Case> cases = {
      {"running", {status(platform::kServiceRunning)}, 0, 1},
      {"never started", {status(platform::kServiceStopped, 1077)}, 1077, 31},
      {"starts after a while",
       {status(platform::kServiceStopped, 1077), status(platform::kServiceStartPending, 0, 0, 1),
        status(platform::kServiceStartPending, 0, 0, 2), status(platform::kServiceRunning)},
       0,
       4},
      {"stuck check point", {status(platform::kServiceStartPending, 0, 0, 7)}, 1070, 11},
      {"service-specific", {status(platform::kServiceStopped, 1066, 42)}, 42, 1},
      {"service-specific zero", {status(platform::kServiceStopped, 1066, 0)}, 1066, 1},
      {"stopped with 0", {status(platform::kServiceStopped, 0)}, static_cast<DWORD>(-1), 1},
      {"stopped with an error", {status(platform::kServiceStopped, 1067)}, 1067, 1},
  };
  for (const auto& item : cases) {
    std::size_t looks = 0;
    const auto query = [&]() -> Expected<ServiceStatus> {
      // Past the end the last status repeats. The sequence must not be empty, or the size minus
      // one would wrap around.
      const std::size_t at = std::min(looks, item.sequence.size() - 1);
      ++looks;
      return item.sequence[at];
    };
    EXPECT_EQ(waitForServiceStart(query), item.expected) << item.what;
    // The exact number of looks is checked too, so a change to the wait's limits or pacing shows
    // up here even if the result stays the same.
    EXPECT_EQ(looks, item.looks) << item.what;
  }
  // A query that fails ends the wait, and its own error is the result.
  EXPECT_EQ(waitForServiceStart([]() -> Expected<ServiceStatus> { return fail(1060); }), 1060u);
}

}  // namespace
}  // namespace vg::common::detail

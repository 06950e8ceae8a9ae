// Updates, hot fixes and printing for other-OS servers: the fake other-OS server program asks the
// information server's listener, which answers from the shared update folder, the hot-fix folder
// and through a private cupsd.
#include "infohub/other_os_transfer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filterdriver/testing/test_files.h"
#include "infohub/common_exports.h"
#include "infohub/data/patch_info.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/home_key.h"
#include "infohub/other_os_listener.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "infohub/tests/client_support.h"
#include "testing/cups_server.h"
#include "testing/free_port.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace vg::infohub {
namespace {

// Reads in binary, so line endings and zero bytes survive. A file that cannot be opened reads as
// empty, which is why ExpectReceivedFilesEqual also checks the announced size.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length comes from the string, so embedded zero bytes are written too. The temporary stream
// closes at the end of the statement, so the bytes are in the file before a program is started on
// it. The folder must already exist.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// No terminator is written: the callers' blocks are zero-filled, and the next zero byte ends the
// text. The caller must keep `at + text.size()` within the block.
void PutText(std::vector<BYTE>& block, std::size_t at, const std::string& text) {
  std::memcpy(block.data() + at, text.data(), text.size());
}

// Copies the value in the machine's own byte order; memcpy lets `at` be an offset that is not a
// multiple of four.
void PutWord(std::vector<BYTE>& block, std::size_t at, DWORD value) {
  std::memcpy(block.data() + at, &value, 4);
}

TEST(OtherOsVersions, AreNormalisedAndComparedAsTheServersDo) {
  struct Case {
    const char* text;
    bool engine;
    const char* normal;
    DWORD major;
    DWORD minor;
  };
  // With the engine flag the minor part is padded on the right to three digits, otherwise to two:
  // "8.1" gives 100 or 10. A missing minor counts as 0 and leaves the text alone, and of
  // "1.124.00" only the first two numbers are compared.
  for (const Case& c : {Case{"8.1", true, "8.100", 8, 100}, Case{"8.1", false, "8.10", 8, 10},
                        Case{"8.12", true, "8.120", 8, 120}, Case{"7.500", true, "7.500", 7, 500},
                        Case{"124", false, "124", 124, 0}, Case{"1.124.00", false, "1.124.00", 1, 124}}) {
    SCOPED_TRACE(c.text);
    const OtherOsVersion version = NormaliseOtherOsVersion(c.text, c.engine);
    EXPECT_EQ(version.text, c.normal);
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
  }
  // Below major 1000 the short number is used: 112400 / 100 = 1124, and 1124 % 1000 = 124. The
  // next line pins the boundary, where 1000 already selects the whole number.
  EXPECT_EQ(OtherOsPatternNumber(112400, 999), 124u);
  EXPECT_EQ(OtherOsPatternNumber(112400, 1000), 112400u);
  // A name is replaced when its part before the dot is too long (LONGPATTERN, 11 characters) or
  // its extension is (ZIPX, 4). PATTERNFILE is just as long but has no dot, and it stays.
  for (const auto& [name, announced] :
       std::vector<std::pair<std::string, std::string>>{{"qzx$pat.B24", "qzx$pat.B24"},
                                                        {"LONGPATTERN.ZIP", "QORBE001.ZIP"},
                                                        {"PAT.ZIPX", "QORBE001.ZIP"},
                                                        {"PATTERNFILE", "PATTERNFILE"}})
    EXPECT_EQ(OtherOsPatternFileName(name), announced);
}

TEST(OtherOsPrintedText, LosesControlCharactersAndEndsWithinItsField) {
  // The field deliberately has no terminator, so the function must work from the size. Escape and
  // newline are removed and the rest closes up, while the tab stays.
  char text[8] = {'a', '\t', 'b', '\x1b', '\n', 'c', 'd', 'e'};
  CleanPrintedText(text, sizeof(text));
  EXPECT_STREQ(text, "a\tbcd");  // the last byte of the field became its end
}

// The count is shared by the whole process, so testing and raising it must be one step: of the 16
// threads exactly 3 may succeed. The test has to leave the count at zero for those that follow.
TEST(OtherOsTransferCount, CountsAtMostTheLimitWhenManyStartAtOnce) {
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&counted] {
      if (TryCountOtherOsTransfer(3)) ++counted;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counted.load(), 3);
  EXPECT_EQ(OtherOsTransferCount(), 3u);
  // The surplus release must stop at zero. The transfer tests wait for a count of exactly 0 in
  // TearDown, so any other remainder would fail them.
  for (int i = 0; i < 4; ++i) ReleaseOtherOsTransfer();  // one more than counted
  EXPECT_EQ(OtherOsTransferCount(), 0u);
}

// Runs the real listener inside the test process while the other-OS server is a separate program.
// The tests can therefore take and release transfer places directly and see the listener react.
class OtherOsTransferTest : public ::testing::Test, public testing::DataFixture {
 protected:
  void SetUp() override {
    ServiceStopEvent()->reset();
    std::filesystem::create_directories(m_home);
    // The home directory must be stored before the shared folder is asked for. The check that
    // follows proves that the server will read the same folder the tests fill.
    ASSERT_TRUE(OpenHomeKey()->setString(std::string_view("HomeDirectory"), m_home.string()).ok());
    ASSERT_EQ(common_exports::SharedUpdateFolder(), m_share);
    m_port = vg::testing::freeTcpPort();
    // The port is opened before the thread that serves it starts, so Send can connect as soon as
    // SetUp returns. Send uses m_port as this call leaves it.
    ASSERT_EQ(m_listener.CreateListenPort(&m_port), 0u);
    ASSERT_EQ(m_listener.CreateThread(), 0u);
  }
  void TearDown() override {
    // The order matters: stop first, then wait for the listener's thread, and only then clear the
    // patch information. The final wait on the count makes a transfer that never returns its place
    // fail the test that started it.
    m_listener.StopListening();
    EXPECT_TRUE(m_listener.Handle()->WaitFor(60000));
    ClearPatchInfo();
    // Every transfer gives its place back (a request thread may still be returning from its send).
    EXPECT_TRUE(vg::testing::becomes([] { return OtherOsTransferCount() == 0; },
                                     std::chrono::seconds(20)));
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so each caller checks
  // HasFatalFailure() straight afterwards.
  void MakeShare() {
    const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), m_share);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  std::filesystem::path Request(const std::string& name, std::vector<BYTE> payload) {
    const auto path = m_root.path() / name;
    WriteFile(path, std::string(payload.begin(), payload.end()));
    return path;
  }
  // The 64-byte payload holds the server's name at 0, the component at 48 and the version it
  // already has at 52 and 56. The file name depends on the component alone, so a later request for
  // the same component overwrites the earlier one.
  std::filesystem::path UpdateRequest(DWORD component, DWORD major, DWORD minor) {
    std::vector<BYTE> payload(64, 0);
    PutText(payload, 0, "NWSRV");
    PutWord(payload, 48, component);
    PutWord(payload, 52, major);
    PutWord(payload, 56, minor);
    return Request("update" + std::to_string(component) + ".bin", payload);
  }
  // The fake other-OS server sending `items`, keeping what it receives in m_received.
  vg::testing::ProgramRun Send(const std::vector<std::string>& items) {
    // Created on every call because a test may have removed the folder between two runs. Each item
    // is a hexadecimal command and a payload file joined by a colon, or the bare word "reply".
    std::filesystem::create_directories(m_received);
    std::vector<std::string> args{"--send", "127.0.0.1", std::to_string(m_port), "--out",
                                  m_received.string()};
    args.insert(args.end(), items.begin(), items.end());
    return vg::testing::runBuildProgram("infohub_other_os_server", args);
  }
  std::filesystem::path m_home = m_root.path() / "home";
  // The paths build on one another, so m_home has to stay declared before m_share and m_hotFix.
  std::filesystem::path m_share = m_home / "VglrShare";
  std::filesystem::path m_hotFix = m_home / "NwHotFix";
  std::filesystem::path m_received = m_root.path() / "received";
  // A faster clock for one test: it outlives the listener and its request threads.
  std::optional<platform::ScaledClock> m_fast;
  // Refers to m_fast and so must follow it. Members are destroyed in reverse order: the listener
  // goes first, then this installation ends, and the clock itself goes last.
  std::optional<platform::ScopedClock> m_clock;
  CNSTCPListenThread m_listener;
  int m_port = 0;
};

// Each line "file <name> <size>" of the output: the received file equals the folder's.
// The file's SHA-256 as sha256sum gives it.
std::string Sha256(const std::filesystem::path& path) {
  // sha256sum prints 64 hexadecimal digits followed by the file name; only the digits are kept, so
  // files in different folders can be compared.
  return vg::testing::runProgram("sha256sum", {path.string()}).out.substr(0, 64);
}

void ExpectReceivedFilesEqual(const std::string& out, const std::filesystem::path& received,
                              const std::filesystem::path& share, int expected) {
  std::istringstream lines(out);
  std::string word;
  int files = 0;
  while (lines >> word) {
    // Reading word by word skips the reply line, whose words never equal "file" exactly. The count
    // at the end then catches output that announces too few files or too many.
    if (word != "file") continue;
    std::string name;
    std::size_t size = 0;
    lines >> name >> size;
    ++files;
    const std::string bytes = ReadFile(received / name);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes, ReadFile(share / name)) << name;
  }
  EXPECT_EQ(files, expected) << out;
}

TEST_F(OtherOsTransferTest, ServersTakeTheComponentsTheyLackAndNothingWhenUpToDate) {
  MakeShare();
  if (HasFatalFailure()) return;
  // What the folder holds, as the update answers read it.
  PatchInfo keys[kPatchInfoComponents];
  // The expected number is read from the folder through the server's own functions instead of
  // being written into the test, so the test holds for whatever patterns the set contains.
  FillPatchInfoKeys(keys, kPatchInfoComponents);
  GetAllPatchInfo();
  DWORD pattern = 0;
  (void)MyNvuGetPatternVer(0, &pattern);
  ASSERT_NE(pattern, 0u);

  const auto run = Send({"30285:" + UpdateRequest(1, 0, 0).string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The same reduction as OtherOsPatternNumber makes for a major below 1000: 112400 would give
  // "124".
  const std::string three = std::to_string((pattern / 100) % 1000);
  // Only the first line is compared, because the received file is reported after it. In these
  // replies 20110019 means that a file follows and 2011001A that none does.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "reply 30285 20110019 qzx$pat.B24 " + three + " 0 0");
  ExpectReceivedFilesEqual(run.out, m_received, m_share, 1);
  const std::string sent = Sha256(m_share / "qzx$pat.B24");
  EXPECT_EQ(Sha256(m_received / "qzx$pat.B24"), sent);
  std::printf("  pattern update: %s\n  received qzx$pat.B24, sha256 %s as in VglrShare\n",
              run.out.substr(0, run.out.find('\n')).c_str(), sent.c_str());

  // The same pattern number is up to date; from major 1000 on the whole number is compared.
  const auto current = Send({"30285:" + UpdateRequest(1, std::stoul(three), 0).string()});
  // Here the whole output is compared, so a file sent after the up-to-date answer would fail the
  // test.
  EXPECT_EQ(current.out, "reply 30285 2011001A qzx$pat.B24 " + three + " 0 0\n");
  const auto wide = Send({"30285:" + UpdateRequest(1, 1000, 0).string()});
  EXPECT_EQ(wide.out.substr(0, wide.out.find('\n')),
            "reply 30285 20110019 qzx$pat.B24 " + std::to_string(pattern) + " 0 0");
  const auto wideCurrent = Send({"30285:" + UpdateRequest(1, pattern, 0).string()});
  EXPECT_EQ(wideCurrent.out,
            "reply 30285 2011001A qzx$pat.B24 " + std::to_string(pattern) + " 0 0\n");
}

// The engine 8.1 (compared as 8 and 100) and the program 5.0 added to the folder's set.
TEST_F(OtherOsTransferTest, EnginesAndProgramsAreComparedByTheirNormalisedVersions) {
  MakeShare();
  if (HasFatalFailure()) return;
  // The contents are arbitrary; what counts is that the digest listed in server.ini is taken from
  // these same bytes.
  WriteFile(m_share / "vsapi81.zip", std::string(3000, 'e'));
  WriteFile(m_share / "nwprog.exe", std::string(2500, 'p'));
  std::ofstream manifest(m_share / "server.ini", std::ios::app);
  for (const auto& [line, file] : {std::pair<std::string, std::string>{"C8=2,32,134283264,0,0,", "vsapi81.zip"},
                                   {"C9=1,21,83886080,0,0,", "nwprog.exe"}}) {
    const auto digest = vg::testing::runProgram("sha256sum", {(m_share / file).string()});
    manifest << line << file << "," << digest.out.substr(0, 64) << "\n";
  }
  // Closing flushes the added lines to disk before the manifest is signed. Signing comes last
  // because lines added afterwards would not be covered by the signature.
  manifest.close();
  ASSERT_EQ(vg::testing::signManifest(m_share / "server.ini").exitCode, 0);
  struct Case {
    DWORD component;
    DWORD major;
    DWORD minor;
    const char* reply;
  };
  // Minors compare as numbers, so 8.99 is older than 8.100 and gets the file. The major decides
  // first: 9.0 is newer than the folder's engine and gets nothing, while 4.99 is older than 5.0.
  // Component 4 is answered with a code alone.
  for (const Case& c : {Case{2, 0, 0, "reply 30285 20110019 vsapi81.zip 8 100 0"},
                        Case{2, 8, 99, "reply 30285 20110019 vsapi81.zip 8 100 0"},
                        Case{2, 8, 100, "reply 30285 2011001A vsapi81.zip 8 100 0"},
                        Case{2, 9, 0, "reply 30285 2011001A vsapi81.zip 8 100 0"},
                        Case{3, 4, 99, "reply 30285 20110019 nwprog.exe 5 0 0"},
                        Case{3, 5, 0, "reply 30285 2011001A nwprog.exe 5 0 0"},
                        Case{4, 0, 0, "reply 30285 2012040B"}}) {
    SCOPED_TRACE(std::to_string(c.component) + " " + std::to_string(c.major) + "." +
                 std::to_string(c.minor));
    // Two cases in a row receive the same file, so a copy left by the first could hide a missing
    // transfer in the second.
    std::filesystem::remove_all(m_received);
    const auto run = Send({"30285:" + UpdateRequest(c.component, c.major, c.minor).string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.reply);
    const bool follows = std::string(c.reply).find("20110019") != std::string::npos;
    ExpectReceivedFilesEqual(run.out, m_received, m_share, follows ? 1 : 0);
  }
}

TEST_F(OtherOsTransferTest, AServerThatNeedsAFileWhileTheLimitIsReachedIsToldItIsBusy) {
  MakeShare();
  if (HasFatalFailure()) return;
  const DWORD limit = OtherOsTransferLimit();
  ASSERT_GE(limit, 1u);
  // Every place taken as by running transfers.
  for (DWORD i = 0; i < limit; ++i) ASSERT_TRUE(TryCountOtherOsTransfer(limit));
  // The answer has the same code as "up to date"; only the last field, FFFFFFFF instead of 0,
  // tells the server that it is busy. Both are therefore checked.
  const auto busy = Send({"30285:" + UpdateRequest(1, 0, 0).string()});
  EXPECT_NE(busy.out.find("reply 30285 2011001A qzx$pat.B24"), std::string::npos) << busy.out;
  EXPECT_NE(busy.out.find(" FFFFFFFF\n"), std::string::npos) << busy.out;
  // One free place is enough for the next request to be served. The loop at the end starts at 1
  // because this place has already been given back.
  ReleaseOtherOsTransfer();
  const auto served = Send({"30285:" + UpdateRequest(1, 0, 0).string()});
  EXPECT_NE(served.out.find("reply 30285 20110019"), std::string::npos) << served.out;
  for (DWORD i = 1; i < limit; ++i) ReleaseOtherOsTransfer();
}

TEST_F(OtherOsTransferTest, AComponentBeyondThePackageLimitIsRefusedNotCut) {
  MakeShare();
  if (HasFatalFailure()) return;
  const auto path = m_share / "qzx$pat.B24";
  // The file alone now reaches the package limit, and the answer needs a header as well, so the
  // two cannot fit together. The reply must be an error with no part of the file.
  std::filesystem::resize_file(path, kMaxPackageSize);
  const auto run = Send({"30285:" + UpdateRequest(1, 0, 0).string()});
  EXPECT_EQ(run.out.substr(0, 15), "reply 30285 DF\n") << run.out;
}

// A server that stops reading holds its place only until the connection's send wait runs out;
// meanwhile a second server that needs the file is told the limit is reached.
TEST_F(OtherOsTransferTest, AStalledServerLosesItsPlaceAfterTheSendWait) {
  MakeShare();
  if (HasFatalFailure()) return;
  // Large enough that the sockets' buffers should not swallow the whole file, so the send has to
  // wait for a reader. It must also stay below the package limit, or the request would be refused
  // at once.
  std::filesystem::resize_file(m_share / "qzx$pat.B24", 7 * 1024 * 1024);
  std::vector<BYTE> request(64, 0);
  PutWord(request, 48, 1);
  auto stalled = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Stream);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->connect(platform::SocketAddress::loopback(static_cast<std::uint16_t>(m_port)),
                               10000));
  m_fast.emplace(30.0);  // the 300 s wait in 10 s, the pauses in under 1 ms
  m_clock.emplace(*m_fast);
  const auto package = testing::Package(kOtherOsUpdateRequest, request);
  ASSERT_TRUE(stalled->sendAll(package.data(), package.size()));
  DWORD header[7] = {};
  // Reads just the 28 header bytes and then nothing more. The socket stays open until the test
  // ends, so the place cannot come back through a closed connection.
  auto got = stalled->receiveAll(header, sizeof(header));
  ASSERT_TRUE(got && *got == sizeof(header));
  ASSERT_EQ(header[2], kOtherOsFileFollows);  // the transfer runs and holds its place
  const DWORD limit = OtherOsTransferLimit();
  // Together with the stalled transfer these fill the limit exactly: with a limit of 4 the test
  // takes 3. The busy check has to happen while the stalled send is still waiting.
  for (DWORD i = 1; i < limit; ++i) ASSERT_TRUE(TryCountOtherOsTransfer(limit));
  const auto busy = Send({"30285:" + UpdateRequest(1, 0, 0).string()});
  EXPECT_NE(busy.out.find(" FFFFFFFF\n"), std::string::npos) << busy.out;
  // The test's own places go back first, so the count can reach zero only when the stalled
  // transfer releases the one it holds.
  for (DWORD i = 1; i < limit; ++i) ReleaseOtherOsTransfer();
  // The stalled transfer ends with its send wait and gives its place back.
  EXPECT_TRUE(vg::testing::becomes([] { return OtherOsTransferCount() == 0; },
                                   std::chrono::seconds(60)));
}

TEST_F(OtherOsTransferTest, AHotFixSendsEachRegularFileOfItsFolder) {
  std::filesystem::create_directories(m_hotFix / "sub");
  WriteFile(m_hotFix / "a.nlm", std::string(5000, 'a'));
  WriteFile(m_hotFix / "b.txt", "readme");
  // A single zero byte shows that the content is sent by its length and not as text.
  WriteFile(m_hotFix / "c.dat", std::string(1, '\0'));
  WriteFile(m_hotFix / "sub" / "inner.nlm", "not sent");
  WriteFile(m_root.path() / "outside", "not sent");
  // The link points to a regular file outside the folder; following it would send something that
  // is not part of the hot fix.
  std::filesystem::create_symlink(m_root.path() / "outside", m_hotFix / "link.nlm");
  const auto server = Request("hotfix.bin", std::vector<BYTE>(56, 0));
  const auto run = Send({"1F0045:" + server.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The exact text checks the order of the names, their sizes and the absence of inner.nlm and
  // link.nlm. The closing reply comes once, after the last file.
  EXPECT_EQ(run.out, "hotfix a.nlm 5000\nhotfix b.txt 6\nhotfix c.dat 1\nreply 30294 0\n");
  for (const char* name : {"a.nlm", "b.txt", "c.dat"}) {
    EXPECT_EQ(ReadFile(m_received / name), ReadFile(m_hotFix / name)) << name;
    std::printf("  hot fix: received %s, sha256 %s as in NwHotFix\n", name,
                Sha256(m_received / name).c_str());
  }
  const std::string last = run.out.substr(run.out.rfind("reply"));
  std::printf("  hot fix: %s\n", last.substr(0, last.find('\n')).c_str());

  std::filesystem::remove_all(m_hotFix);
  std::filesystem::create_directories(m_hotFix);
  // An empty folder is not an error: the same success reply arrives with no file before it.
  EXPECT_EQ(Send({"1F0045:" + server.string()}).out, "reply 30294 0\n");
}

class OtherOsPrintTest : public OtherOsTransferTest {
 protected:
  void SetUp() override {
    OtherOsTransferTest::SetUp();
    ASSERT_TRUE(m_cups.started());
    m_cups.useAsLocalServer();
    ::setenv("TZ", "UTC", 1);
  }
  // The printer settings form as an other-OS server sends it: ANSI texts in wide fields.
  void PutPrinter(std::vector<BYTE>& block, std::size_t at) {
    auto self = platform::computerName();
    ASSERT_TRUE(self.ok());
    // Offsets are relative to the start of the printer form, which each request places elsewhere.
    // The path names this computer, and its last part must match the queue that m_cups creates.
    PutText(block, at, "printer-user");
    PutText(block, at + 98, "secret");
    PutText(block, at + 356, "\\\\" + *self + "\\lists");
  }
  vg::testing::CupsServer m_cups{m_root.path() / "cups", {"lists"}};
};

// One 484-byte log record, with the virus name at 4 and the file at 68, each ended by the zeros
// around it. The file name carries a terminal's clear-screen sequence, so the test can see that
// the escape character does not reach the printer.
std::string LogLine(int number) {
  std::string line(484, '\0');
  const std::string virus = "VIRUS" + std::to_string(number);
  std::memcpy(line.data() + 4, virus.data(), virus.size());
  const std::string file = "/srv/f" + std::to_string(number) + "\x1b[2J";
  std::memcpy(line.data() + 68, file.data(), file.size());
  return line;
}

TEST_F(OtherOsPrintTest, AStreamedLogPrintsItsFirstThousandLines) {
  std::vector<BYTE> request(kOtherOsPrintLogRequestSize, 0);
  PutText(request, 0, "NWSRV");
  PutPrinter(request, 252);
  // The texts start 1392 bytes into the printer form, at 1644, in fields of 49 bytes. The first is
  // a column heading and the eighth, at 1644 + 343 = 1987, is the title that opens the printout.
  PutText(request, 252 + 1392, "Virus");
  PutText(request, 252 + 1392 + 7 * 49, "NWSRV virus log");
  std::string lines;
  for (int i = 1; i <= 1200; ++i) lines += LogLine(i);
  WriteFile(m_root.path() / "lines.bin", lines);
  const auto run = Send({"3028E:" + Request("print.bin", request).string(),
                         "3028F:" + (m_root.path() / "lines.bin").string(), "reply"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "reply 3028E 0\n");
  // Waiting for the last line that should be printed makes the later check for VIRUS1001
  // meaningful; with an earlier line the output might merely be incomplete.
  const std::string out = m_cups.waitForOutput("lists", "VIRUS1000");
  EXPECT_EQ(out.rfind("NWSRV virus log", 0), 0u) << out.substr(0, 200);
  // The trailing space keeps VIRUS10 or VIRUS1000 from passing as the first line.
  EXPECT_NE(out.find("VIRUS1 "), std::string::npos);
  EXPECT_NE(out.find("/srv/f1000[2J"), std::string::npos);  // the escape character is gone
  EXPECT_EQ(out.find("VIRUS1001"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  std::istringstream printed(out);
  std::string line;
  for (int i = 0; i < 3 && std::getline(printed, line); ++i)
    std::printf("  printed log: %s\n", line.c_str());
}

TEST_F(OtherOsPrintTest, AStreamEndedByAnotherCommandPrintsWhatArrived) {
  std::vector<BYTE> request(kOtherOsPrintLogRequestSize, 0);
  PutPrinter(request, 252);
  PutText(request, 252 + 1392 + 7 * 49, "Short log");
  // Two lines are far below the thousand that would end the printout, so something else has to end
  // it. The 30299 payload is as long as a log record, which means the command number and not the
  // size must mark the end.
  WriteFile(m_root.path() / "lines.bin", LogLine(1) + LogLine(2));
  const auto run = Send({"3028E:" + Request("print.bin", request).string(),
                         "3028F:" + (m_root.path() / "lines.bin").string(),
                         "30299:" + Request("other.bin", std::vector<BYTE>(484, 0)).string(),
                         "reply"});
  EXPECT_EQ(run.out, "reply 3028E 0\n");
  const std::string out = m_cups.waitForOutput("lists", "VIRUS2");
  EXPECT_NE(out.find("VIRUS1"), std::string::npos);
}

TEST_F(OtherOsPrintTest, StatisticsPrintTheirSixLines) {
  // Selector 0 prints the task name stored in the task block, and 1 prints the name at the end of
  // the request. Both names are filled in each time, so a wrong choice shows.
  for (DWORD selector : {0u, 1u}) {
    SCOPED_TRACE(selector);
    std::vector<BYTE> request(kOtherOsPrintStatisticsRequestSize, 0);
    PutText(request, 0, "NWSRV");
    const std::size_t task = 56;
    PutText(request, task, "Run statistics");
    PutText(request, task + 96, "Item");
    PutText(request, task + 192, "Value");
    // Label offsets count from the task block and are multiples of its 96-byte fields: 288 is
    // field 3 and 1440 is field 15.
    const std::pair<std::size_t, const char*> labels[] = {{288, "Server"},  {384, "Task"},
                                                          {960, "Scanned"}, {1152, "Viruses"},
                                                          {1344, "Cleaned"}, {1440, "Deleted"}};
    for (const auto& [at, label] : labels) PutText(request, task + at, label);
    PutText(request, task + 480, "Weekly scan");
    PutWord(request, task + 1536, selector);
    PutPrinter(request, task + 2066);
    const std::size_t statistics = 3512;
    PutWord(request, statistics + 4, 1234);
    PutText(request, statistics + 12, "A");
    PutText(request, statistics + 12 + 84, "B");
    // Names lie 84 bytes apart. The slot at index 2 stays empty and "C" goes into index 3, so the
    // expected "A,B" shows that the list ends at the first empty slot.
    PutText(request, statistics + 12 + 3 * 84, "C");
    PutWord(request, statistics + 1732, 5);
    PutWord(request, statistics + 1736, 6);
    // Directly behind the statistics block, whose last number written here ends at 3512 + 1740 =
    // 5252.
    PutText(request, 5252, "Manual scan");
    const auto run = Send({"30291:" + Request("stat.bin", request).string(), "reply"});
    EXPECT_EQ(run.out, "reply 30291 0\n");
    const std::string task2 = selector == 0 ? "Weekly scan" : "Manual scan";
    // The name differs between the two rounds, so the second round cannot be satisfied by the
    // first round's printout.
    const std::string out = m_cups.waitForOutput("lists", task2);
    // Each label is padded to 41 characters before its value: "Server" is 6 + 35 and "Task" is 4 +
    // 37.
    for (const std::string& row :
         {"Server" + std::string(35, ' ') + "NWSRV\n", "Task" + std::string(37, ' ') + task2 + "\n",
          "Scanned" + std::string(34, ' ') + "1234\n", "Viruses" + std::string(34, ' ') + "A,B\n",
          "Cleaned" + std::string(34, ' ') + "5\n", "Deleted" + std::string(34, ' ') + "6\n"})
      EXPECT_NE(out.find(row), std::string::npos) << row << out;
  }
}

}  // namespace
}  // namespace vg::infohub

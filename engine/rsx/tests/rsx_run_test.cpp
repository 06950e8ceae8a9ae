// The control library with the real stand-in tool: initialisation (signature, version),
// properties, the name search, and a run whose block the tool checks, with commands on the
// control channel while RSXRun waits.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "engine/rsx/rsx_lib.h"
#include "engine/rsx/tests/pattern_fixtures.h"
#include "engine/rsx/tool/rsx_tool.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"
#include "testing/code_signing.h"
#include "testing/host_root.h"

namespace vg::rsx {
namespace {

namespace fs = std::filesystem;

// Drives the exported library calls against a signed copy of the tool in a temporary folder. SetUp
// builds a full installation for each test: program, version file, signature and a pattern file of
// version 1234 with two names; the publisher that signs is shared by the suite. In the run tests a
// second thread blocks in RSXRun while the main thread waits for the tool's ready event and then
// sends commands, which the tool answers from an ini file in its folder. The library state belongs
// to the process, so each test has to leave it closed for the next.
class RsxRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_keys = new vg::testing::TempHostRoot;
    s_publisher = new vg::testing::TestPublisher(s_keys->path(), "Norvale Soft");
  }
  static void TearDownTestSuite() {
    delete s_publisher;
    delete s_keys;
  }

  void SetUp() override {
    m_tool = m_root.path() / "tool";
    fs::create_directories(m_tool);
    s_publisher->install(m_root.path());
    fs::copy_file(vg::testing::buildBinDir() / "rsx", m_tool / "rsx");
    fs::create_symlink(vg::testing::buildBinDir() / "libvg_platform.so", m_tool / "libvg_platform.so");
    writeVersion("3.5.0.0");
    // Signing changes the file, so it is done on the copy; the program in the build folder stays
    // unsigned, which the refusal test below depends on.
    s_publisher->signAppended(m_tool / "rsx");
    testing::makePatternFile(m_tool / "rsx.ptn",
                             "open(sys.argv[1],'wb').write(pattern([('tagged', 1234, 1,"
                             " [['WORM_ONE', 'TROJ_TWO']])]))");
  }
  // Runs after failed assertions too. A test that has already closed the library gets
  // kNotInitialised here, so the result is dropped.
  void TearDown() override { (void)RSXQuitLib(); }

  // Replaces the whole version file; the stream is a temporary, so the file is closed and complete
  // when the statement ends.
  void writeVersion(const std::string& version) {
    std::ofstream(m_tool / "rsx.ver") << "[Version]\nFileVersion=" << version
                                      << "\n[StringFileInfo]\nSpecialBuild=sb1\n";
  }
  std::u16string toolFolder() const { return platform::toUtf16(m_tool.string()); }
  // A failed read comes back as a text that no property has, so the comparison in the test fails
  // and shows it.
  std::u16string text(RSXContext* context, DWORD id) {
    WCHAR buffer[300];
    DWORD length = 300;
    if (RSXGetStrProperty(context, id, buffer, &length) != kOk) return u"<error>";
    return buffer;
  }

  static vg::testing::TempHostRoot* s_keys;
  static vg::testing::TestPublisher* s_publisher;
  vg::testing::TempHostRoot m_root;
  fs::path m_tool;
};
vg::testing::TempHostRoot* RsxRunTest::s_keys = nullptr;
vg::testing::TestPublisher* RsxRunTest::s_publisher = nullptr;

TEST_F(RsxRunTest, InitialisationChecksTheToolAndItsVersion) {
  struct Case {
    const char* version;
    DWORD expected;
  } cases[] = {{"3.5.0.0", kOk}, {"10.0.0.0", kOk}, {"3.4.9.9", kToolRefused}, {"2.9", kToolRefused}};
  for (const Case& c : cases) {
    writeVersion(c.version);
    // The library must be closed again after each case, or the next call would answer
    // kAlreadyInitialised instead of judging the version.
    EXPECT_EQ(RSXInitLib(toolFolder().c_str(), nullptr, 0), c.expected) << c.version;
    (void)RSXQuitLib();
  }
  fs::remove(m_tool / "rsx.ver");
  EXPECT_EQ(RSXInitLib(toolFolder().c_str(), nullptr, 0), kToolRefused);
  writeVersion("3.5.0.0");

  // An unsigned copy is refused.
  fs::copy_file(vg::testing::buildBinDir() / "rsx", m_tool / "unsigned");
  // The version file goes by the tool's name. Without this copy the refusal could come from a
  // missing version and would prove nothing about the signature.
  fs::copy_file(m_tool / "rsx.ver", m_tool / "unsigned.ver");
  EXPECT_EQ(RSXInitLib(toolFolder().c_str(), u"unsigned", 0), kToolRefused);

  EXPECT_EQ(RSXInitLib(nullptr, nullptr, 0), kInvalidArgument);
  EXPECT_EQ(RSXInitLib(std::u16string(260, u'a').c_str(), nullptr, 0), kInvalidArgument);
  EXPECT_EQ(RSXInitLib(toolFolder().c_str(), u" rsx", 0), kInvalidArgument);
  EXPECT_EQ(RSXInitLib(toolFolder().c_str(), u"rsx", 0), kOk);
  // The refused second call leaves the first initialisation in place, so the quit that follows
  // still succeeds, and only once.
  EXPECT_EQ(RSXInitLib(toolFolder().c_str(), u"rsx", 0), kAlreadyInitialised);
  EXPECT_EQ(RSXQuitLib(), kOk);
  EXPECT_EQ(RSXQuitLib(), kNotInitialised);
  RSXContext* context = nullptr;
  EXPECT_EQ(RSXCreateContext(&context), kNotInitialised);
  EXPECT_EQ(RSXSendControl(kCommandStop), kNotInitialised);
}

TEST_F(RsxRunTest, Properties) {
  ASSERT_EQ(RSXInitLib(toolFolder().c_str(), nullptr, 0), kOk);
  RSXContext* context = nullptr;
  ASSERT_EQ(RSXCreateContext(&context), kOk);

  // A length of 0 asks for the size: the call succeeds, reports 5 for "1234" and its terminator,
  // and leaves the buffer alone, which the x shows.
  WCHAR buffer[16] = {u'x'};
  DWORD length = 0;
  EXPECT_EQ(RSXGetStrProperty(context, kPropPatternVersion, buffer, &length), kOk);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(buffer[0], u'x');
  // A length that is not 0 but too small is an error, and the needed size is reported all the
  // same.
  length = 3;
  EXPECT_EQ(RSXGetStrProperty(context, kPropPatternVersion, buffer, &length), kBufferTooSmall);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(text(context, kPropPatternVersion), u"1234");
  EXPECT_EQ(text(context, kPropToolFileVersion), u"3.5");
  EXPECT_EQ(text(context, kPropSpecialBuild), u"sb1");
  // The folder was passed without a slash at its end, and the property adds one.
  EXPECT_EQ(text(context, kPropPatternFolder), toolFolder() + u"/");
  DWORD number = 0;
  EXPECT_EQ(RSXGetIntProperty(context, kPropPatternVersionNumber, &number), kOk);
  EXPECT_EQ(number, 1234u);
  EXPECT_EQ(RSXGetIntProperty(context, kPropCommandMode, &number), kOk);
  EXPECT_EQ(number, 0x10001u);

  // The pattern version can be read as text but not set as text; the integer setter further down
  // does take 1 for the same id.
  EXPECT_EQ(RSXSetStrProperty(context, kPropPatternVersion, u"1"), kInvalidArgument);
  EXPECT_EQ(RSXSetStrProperty(context, 10, u"1"), kReservedProperty);
  EXPECT_EQ(RSXSetStrProperty(context, kPropBackupFolder, std::u16string(260, u'b').c_str()),
            kInvalidArgument);
  EXPECT_EQ(RSXSetStrProperty(context, kPropBackupFolder, nullptr), kInvalidArgument);
  // This property collects its values: the second call adds a line instead of replacing the first.
  EXPECT_EQ(RSXSetStrProperty(context, kPropExtraOutputs, u"a"), kOk);
  EXPECT_EQ(RSXSetStrProperty(context, kPropExtraOutputs, u"b"), kOk);
  EXPECT_EQ(text(context, kPropExtraOutputs), u"a\nb");
  EXPECT_EQ(RSXSetStrProperty(context, kPropProgramPath, u"/no/such/tool"), 0x8000000Cu);
  // The file exists but carries no signature, so this error differs from the one for a path that
  // leads nowhere.
  EXPECT_EQ(RSXSetStrProperty(context, kPropProgramPath, toolFolder().append(u"/rsx.ptn").c_str()),
            kSignatureRejected);

  // Several rows come in pairs on both sides of a limit: 0x2000001 takes 5 but not 6, and
  // 0x2000008 takes 1024 but not 1025. 0x2000009 refuses 0.
  struct IntCase {
    DWORD id;
    DWORD value;
    DWORD expected;
  } ints[] = {
      {0x2000001, 5, kOk},           {0x2000001, 6, kInvalidArgument},
      {0x2000003, 0x10002, kOk},     {0x2000003, 5, kInvalidArgument},
      {0x2000008, 1024, kOk},        {0x2000008, 1025, kInvalidArgument},
      {0x2000009, 0, kInvalidArgument}, {0x2000009, 10000, kOk},
      {0x1000002, 0, kInvalidArgument}, {0x100000E, 1, kInvalidArgument},
      {0x2000002, 1, kInvalidArgument}, {0x2000006, 1, kInvalidArgument},
      {kPropPatternVersion, 1, kOk},  {kPropPatternVersion, 2, kInvalidArgument},
      {0x2000004, 0x1ABDD51A, kOk},   {0x2000004, 7, kInvalidArgument},
      {0x200000A, 123456, kOk},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(RSXSetIntProperty(context, c.id, c.value), c.expected)
        << std::hex << c.id << " " << c.value;
  }
  // The two lists: a value moves from one to the other.
  EXPECT_EQ(RSXSetIntProperty(context, 0x2000005, 0x1ABDE31A), kOk);
  EXPECT_EQ(RSXGetIntProperty(context, 0x2000005, &number), kOk);
  EXPECT_EQ(RSXSetIntProperty(context, 0x2000004, 0x1ABDE31A), kOk);
  // The value was the only one in this list, so after the move there is nothing left to read.
  EXPECT_EQ(RSXGetIntProperty(context, 0x2000005, &number), kInvalidArgument);

  // Any nonzero value sets a flag, and it reads back as 1, not as the 7 passed in.
  EXPECT_EQ(RSXSetFlagProperty(context, 0x1000010, 7), kOk);
  EXPECT_EQ(RSXGetFlagProperty(context, 0x1000010, &number), kOk);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(RSXGetFlagProperty(context, 0x1000011, &number), kInvalidArgument);

  // With no file given, the search uses the context's own pattern file and ignores case.
  EXPECT_EQ(RSXIsNameInPattern(context, nullptr, u"troj_two"), kOk);
  EXPECT_EQ(RSXIsNameInPattern(context, nullptr, u"TROJ_THREE"), kNameNotInPattern);
  EXPECT_EQ(RSXIsNameInPattern(context, u"/no/such.ptn", u"A"), kPatternUnopenable);
  EXPECT_EQ(RSXIsNameInPattern(context, nullptr, nullptr), kInvalidArgument);

  // A pointer that no RSXCreateContext gave is refused without being read.
  DWORD notAContext[4] = {0x2BDFFDB2, 0, 0, 0};
  EXPECT_EQ(RSXSetFlagProperty(reinterpret_cast<RSXContext*>(notAContext), 0x1000010, 1),
            kInvalidArgument);
  EXPECT_EQ(RSXFreeContext(context), kOk);
  // The first call took the context off the live ones, so freeing it again is refused and does not
  // release it twice.
  EXPECT_EQ(RSXFreeContext(context), kInvalidArgument);
}

TEST_F(RsxRunTest, RunHandsTheBlockOverAndTheStopCommandEndsTheTool) {
  // 131075 is 0x20003, one of the answers that RSXSendControl maps to a code of its own.
  std::ofstream(m_tool / "rsx-replies.ini") << "[Replies]\n5=131075\n";
  // The tool only opens this event and never creates it, so it has to exist before RSXRun starts
  // the tool.
  auto ready = platform::NamedEvent::create(tool::kReadyEventName, platform::ResetMode::Auto);
  ASSERT_TRUE(ready);
  ASSERT_EQ(RSXInitLib(toolFolder().c_str(), nullptr, 0), kOk);
  // The library is ready but no run is under way, which is a different answer from
  // kNotInitialised.
  EXPECT_EQ(RSXSendControl(kCommandStop), kNoToolRunning);
  RSXContext* context = nullptr;
  ASSERT_EQ(RSXCreateContext(&context), kOk);
  ASSERT_EQ(RSXSetStrProperty(context, kPropReportFolder, u""), kOk);
  ASSERT_EQ(RSXSetIntProperty(context, 0x2000004, 0x1ABDE91A), kOk);

  // The starting value is one the tool does not return, so the 0 checked at the end must come from
  // RSXRun.
  std::atomic<DWORD> exitCode{0xDEAD};
  std::thread run([&] { exitCode = RSXRun(context, 0); });
  ASSERT_EQ(platform::waitOne(*ready, 60000), 0u) << "the tool did not serve its channel";
  EXPECT_EQ(RSXSendControl(5), kToolAnswered20003);
  // kOk means that the process has ended, so the join below does not have to wait for the tool.
  EXPECT_EQ(RSXSendControl(kCommandStop), kOk);
  run.join();
  EXPECT_EQ(exitCode.load(), 0u);

  // The tool writes this file before it opens its channel, so it is complete here. Ids are in
  // hexadecimal and values in decimal: 0x10001 appears as 65537 and 0x1ABDE91A as 448653594. The
  // empty report folder is still handed over, as "4=".
  std::ifstream recorded(m_tool / "rsx-block.txt");
  const std::string lines{std::istreambuf_iterator<char>(recorded), {}};
  EXPECT_NE(lines.find("1=" + m_tool.string() + "/\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("4=\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("2000003=65537\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("2000004=448653594\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("2000009=1000\n"), std::string::npos) << lines;
  // Modes 0 and 1 are the only ones accepted.
  EXPECT_EQ(RSXRun(context, 2), kInvalidArgument);
  EXPECT_EQ(RSXFreeContext(context), kOk);
}

TEST_F(RsxRunTest, ToolThatStaysAfterTheStopCommandFailsIt) {
  // With Stay=1 the tool answers the stop with success but goes on serving.
  std::ofstream(m_tool / "rsx-replies.ini") << "[Stop]\nStay=1\n";
  auto ready = platform::NamedEvent::create(tool::kReadyEventName, platform::ResetMode::Auto);
  ASSERT_TRUE(ready);
  ASSERT_EQ(RSXInitLib(toolFolder().c_str(), nullptr, 0), kOk);
  RSXContext* context = nullptr;
  ASSERT_EQ(RSXCreateContext(&context), kOk);
  std::atomic<DWORD> exitCode{0xDEAD};
  std::thread run([&] { exitCode = RSXRun(context, 1); });
  ASSERT_EQ(platform::waitOne(*ready, 60000), 0u);
  {
    // The 5 s for the tool to end pass on a fast clock.
    platform::ScaledClock fast(1000);
    platform::ScopedClock scoped(fast);
    // The answer was a success, so the failure comes from the wait for the process running out.
    // RSXRun is still blocked and the tool's id still stored, which lets the next stop reach the
    // same process.
    EXPECT_EQ(RSXSendControl(kCommandStop), kGeneralFailure);
  }
  // The tool reads the script anew for each command and settles the Stay question before it
  // answers, so this change affects the second stop and cannot disturb the first.
  std::ofstream(m_tool / "rsx-replies.ini", std::ios::trunc) << "[Stop]\nStay=0\n";
  EXPECT_EQ(RSXSendControl(kCommandStop), kOk);
  run.join();
  EXPECT_EQ(exitCode.load(), 0u);
  EXPECT_EQ(RSXFreeContext(context), kOk);
}

}  // namespace
}  // namespace vg::rsx

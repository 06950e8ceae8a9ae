// The updater's command line and version words: splitting, checks, fields and their traces.
#include "updater/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"
#include "updater/version_forms.h"

namespace vg::updater {
namespace {

// Checks how a command line becomes typed parameters, and how version numbers are packed, unpacked
// and printed. The command line tests follow the path of a run: the line is split and its piece
// count checked, then the update or rollback setter converts the fields. Tests of rejected input
// also read the trace log, because the error code alone does not tell the causes apart. This
// sample has exactly thirteen pieces, the type word included, and other tests vary it.
const std::string kGoodUpdate =
    "Update|123456|9.800.1001|327760|1|/srv/vigilor/home|10.1.2.3|77|16908289|0|65536|1300|1005";

// The trace settings are shared by the whole process, so each test saves them, sends its traces to
// "u.log" and puts the old settings back at the end.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = platform::traceSettings();
    platform::setTraceSettings({platform::kTraceToFile, 0x70, platform::kTraceLevelInfo, "u.log"});
  }
  void TearDown() override { platform::setTraceSettings(m_saved); }
  // Opens the file anew at each call, so it sees what has been traced up to that moment.
  std::string traced() {
    std::ifstream in(platform::logDir() / "u.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempHostRoot m_root;
  platform::TraceSettings m_saved;
};

TEST_F(CommandLineTest, BadLinesEndWith87AndSayWhy) {
  struct Case {
    std::string text;
    std::string traced;
  };
  const Case cases[] = {
      {"", "NO CMD Type"},
      {"|||", "NO CMD Type"},
      {"Upgrade|1|2", "retrieveCmdLineParameters Invalid cmd line Type[Upgrade]"},
      {"Update|1|2.3|4|5|/h|1.2.3.4|7|8|9|10|11", "Invalid update parameter [12]"},
      // An empty field is no field: the count falls short.
      {"Update|1|2.3|4|5|/h||7|8|9|10|11|12", "Invalid update parameter [12]"},
      {"Rollback|/h|1.2.3.4|7|extra", "Invalid Rollback parameter [5]"},
      {"Rollback|/h|1.2.3.4", "Invalid Rollback parameter [3]"},
  };
  for (const Case& c : cases) {
    auto line = retrieveCmdLineParameters(c.text);
    EXPECT_EQ(line.code(), err::kInvalidParameter) << c.text;
    EXPECT_NE(traced().find(c.traced), std::string::npos) << c.text;
  }
}

TEST_F(CommandLineTest, SplittingCollapsesRunsAndReadsThirteenPiecesAtMost) {
  EXPECT_EQ(splitCommandPieces("|a||b|||c|"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitCommandPieces("x"), std::vector<std::string>{"x"});
  // Fifteen pieces go in. The type word takes the first place, so the thirteenth and last one kept
  // is "12".
  const auto pieces = splitCommandPieces("t|1|2|3|4|5|6|7|8|9|10|11|12|13|14");
  ASSERT_EQ(pieces.size(), kMaxCommandPieces);
  EXPECT_EQ(pieces.back(), "12");
  // Pieces beyond the thirteenth are not read, so they never make the count wrong.
  EXPECT_TRUE(retrieveCmdLineParameters(kGoodUpdate + "|more|and more"));
}

TEST_F(CommandLineTest, UpdateFieldsAreReadAsTheLauncherWritesThem) {
  // substr(7) drops "Update|", six letters and the bar, so only the case of the type word differs
  // from the sample.
  auto line = retrieveCmdLineParameters("uPdAtE|" + kGoodUpdate.substr(7));
  ASSERT_TRUE(line) << "the type word in any case";
  EXPECT_EQ(line->type, RunType::Update);
  auto p = setUpdateParameters(*line);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->patternVersion, 123456u);
  // "9.800.1001" splits into "9" and "800.1001"; reading the second part stops at its dot, which
  // leaves build 800.
  EXPECT_EQ(p->engineVersion, PackVersion(9));
  EXPECT_EQ(p->engineBuild, 800u) << "split at the first dot, the build read up to its end";
  // 327760 is 0x50050, that is 5 in the high half and 80 in the low half; it packs to 0x50800.
  EXPECT_EQ(p->productVersion, PackVersion(327760));
  EXPECT_EQ(p->optionBits, 1);
  EXPECT_EQ(p->destinationFolder, u"/srv/vigilor/home");
  EXPECT_EQ(p->consoleAddress, u"10.1.2.3");
  EXPECT_EQ(p->callerValue, 77u);
  EXPECT_EQ(p->cleanup32Version, 16908289u);
  EXPECT_EQ(p->cleanup64Version, 0u);
  EXPECT_EQ(p->cleanupServiceVersion, 65536u);
  EXPECT_EQ(p->cleanupTemplateVersion, 1300u);
  EXPECT_EQ(p->spywarePatternVersion, 1005u);
}

TEST_F(CommandLineTest, FieldFormsAndLimits) {
  // Keeps the count at thirteen whatever the three arguments are, as long as none is empty or
  // holds a bar, so a failure comes from the field under test.
  const auto updateWith = [](const std::string& engine, const std::string& address,
                             const std::string& spyware) {
    return "Update|1|" + engine + "|3|4|/h|" + address + "|7|8|9|10|11|" + spyware;
  };
  // Field 2 without a dot: build 0.
  auto p = setUpdateParameters(*retrieveCmdLineParameters(updateWith("950", "a", "1")));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->engineVersion, PackVersion(950));
  EXPECT_EQ(p->engineBuild, 0u);
  // The last field stops at the first non-digit (the launcher's optional texts after a blank).
  p = setUpdateParameters(
      *retrieveCmdLineParameters(updateWith("1.2", "a", "1005 \"-N:note\" \"-T:tag\"")));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->spywarePatternVersion, 1005u);
  // 15 characters fit the console address, 16 do not.
  EXPECT_TRUE(setUpdateParameters(*retrieveCmdLineParameters(updateWith("1", std::string(15, 'a'), "1"))));
  // The limit matches the 16-character console address field of the status records, where the
  // terminator takes one place.
  EXPECT_EQ(setUpdateParameters(*retrieveCmdLineParameters(updateWith("1", std::string(16, 'a'), "1")))
                .code(),
            err::kInvalidParameter);
  EXPECT_NE(traced().find("Fail to convert Console Address"), std::string::npos);
  EXPECT_EQ(setRollbackParameters(*retrieveCmdLineParameters("Rollback|/h|1234567890123456|1"))
                .code(),
            err::kInvalidParameter);
  // The caller value may use the full 32 bits; 4294967295 is the largest that fits.
  auto r = setRollbackParameters(*retrieveCmdLineParameters("ROLLBACK|/home/v|127.0.0.1|4294967295"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->destinationFolder, u"/home/v");
  EXPECT_EQ(r->consoleAddress, u"127.0.0.1");
  EXPECT_EQ(r->callerValue, 0xFFFFFFFFu);
}

TEST(ReadDecimalTest, ReadsDigitsUpToTheFirstOther) {
  // A leading blank is skipped, but a minus sign counts as a non-digit and gives 0. A number too
  // large for 32 bits stops at 0xFFFFFFFF instead of wrapping round.
  const std::pair<std::string, DWORD> cases[] = {
      {"0", 0}, {"42abc", 42}, {"abc", 0}, {"", 0}, {" 7", 7}, {"-5", 0},
      {"4294967295", 0xFFFFFFFF}, {"99999999999999999999", 0xFFFFFFFF}};
  for (const auto& [text, value] : cases) EXPECT_EQ(readDecimal(text), value) << text;
}

TEST(OptionBitsTest, AllPatternsAndAllEnginesWidenToTheirItems) {
  // Bit 0x0001 adds 0x0B00 and bit 0x0002 adds 0x3400. The added bits do not overlap, so both
  // together add 0x3F00. The given bits stay set, and values with neither bit pass unchanged.
  const std::pair<WORD, WORD> cases[] = {
      {0x0001, 0x0B01}, {0x0002, 0x3402}, {0x0003, 0x3F03}, {0x0004, 0x0004}, {0x0100, 0x0100}};
  for (const auto& [given, widened] : cases) EXPECT_EQ(widenOptionBits(given), widened) << given;
}

TEST(VersionFormsTest, PackAndUnpack) {
  struct Case {
    DWORD plain;
    DWORD packed;
  };
  // The low half holds one decimal digit per four bits, starting at the top: 950 gives 9, 5, 0 and
  // so 0x9500. The lowest four bits stay 0 and the high half is kept, apart from a carry.
  const Case cases[] = {
      {0, 0},
      {123, 0x1230},
      {950, 0x9500},
      {0x50050, 0x50000 + 0x800},  // 80 → digits 0 8 0
      // A hundreds digit above 15 carries into the high half: 1600 → 16 × 4096.
      {1600, 0x10000},
      {0x00070000 + 1999, 0x00070000 + 19 * 4096 + 9 * 256 + 9 * 16},
  };
  for (const Case& c : cases) EXPECT_EQ(PackVersion(c.plain), c.packed) << c.plain;
  EXPECT_EQ(UnpackVersion3(0x1230), 123u);
  EXPECT_EQ(UnpackVersion3(0x00059870), 0x00050000u + 987);
  // Takes only the top two digits, so the 3 of 0x1230 is dropped, where UnpackVersion3 gives 123.
  EXPECT_EQ(UnpackVersion2(0x1230), 12u);
  EXPECT_EQ(UnpackVersion2(0x00029870), 0x00020000u + 98);
  // The round trip is checked up to 999, where each digit fits its four bits. From 1600 on, the
  // carry changes the high half and the plain number does not come back.
  for (DWORD v : {0u, 5u, 99u, 123u, 999u}) EXPECT_EQ(UnpackVersion3(PackVersion(v)), v);
}

TEST(VersionFormsTest, VersionStringNeedsMoreThanSevenCharacters) {
  char16_t buffer[16];
  ASSERT_TRUE(MakeVersionString(0x0102000Au, buffer));
  // The top two bytes give 1 and 2, and the low word 0x000A is printed as four decimal digits,
  // 0010.
  EXPECT_EQ(std::u16string(buffer), u"1.2.0010");
  // The marker in the first place shows whether a refused call wrote to the buffer.
  char16_t small[7] = {u'x'};
  EXPECT_FALSE(MakeVersionString(0x0102000Au, small));
  EXPECT_EQ(small[0], u'x') << "left untouched";
  // The full text needs eight characters and a terminator, so this buffer holds only the first
  // seven, and the call still succeeds.
  char16_t eight[8];
  ASSERT_TRUE(MakeVersionString(0x0102000Au, eight));
  EXPECT_EQ(std::u16string(eight), u"1.2.001") << "cut to the buffer, terminated";
}

}  // namespace
}  // namespace vg::updater

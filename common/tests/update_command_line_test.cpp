// The updater's argument vector: fields, defaults, the texts' limits and refused fields.
#include "common/update_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/error.h"

namespace vg::common {
namespace {

// Pins down the argument vectors for updates and rollbacks, their length limits and the file names
// of the copy sets. Most update tests start from this sample and change one or two fields, so a
// difference points to the field that was changed. The product version is left at its default, and
// the numbers differ from each other so that swapped fields show. Non-ASCII letters, blanks and
// quotes are in the texts on purpose.
UpdateRequest sampleUpdate() {
  UpdateRequest request;
  request.patternVersion = 1234567;
  request.engineVersion = 65636;
  request.engineBuild = 1002;
  request.options = 0xFFFF;
  request.homeFolder = u"/srv/vigilor home";
  request.sourceAddress = u"10.0.0.7";
  request.callerValue = 5005;
  request.cleanup32Version = 1;
  request.cleanup64Version = 2;
  request.cleanupServiceVersion = 3;
  request.cleanupTemplateVersion = 4;
  request.spywareVersion = 4294967295u;
  request.textN = u"Sörvër";
  request.textT = u"task \"1\"";
  return request;
}

// The quotes inside the last text arrive unescaped, because the arguments go to the program as a
// vector and no shell parses them.
TEST(UpdateCommandLine, UpdateArgumentsMatchTheGoldenLine) {
  const auto line = buildUpdateCommandLine(sampleUpdate());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->arguments,
            (std::vector<std::string>{
                "Update|1234567|65636.1002|327760|65535|/srv/vigilor home|10.0.0.7|5005|1|2|3|4|"
                "4294967295",
                "-N:Sörvër", "-T:task \"1\""}));
  // `\GdUpdate" ` + argv[1] + ` "-N:Sörvër" "-T:task "1""`
  EXPECT_EQ(line->tailLength, 11u + 89u + 6u + 9u + 11u);
}

TEST(UpdateCommandLine, DefaultsAndDroppedTexts) {
  struct Case {
    const char* name;
    std::u16string source, textN, textT;
    const char* field6;
    std::size_t argumentCount;
  } cases[] = {
      {"no source, no texts", u"", u"", u"", "127.0.0.1", 1},
      {"one text missing drops both", u"host", u"n", u"", "host", 1},
      {"other text missing", u"host", u"", u"t", "host", 1},
      {"both texts", u"host", u"n", u"t", "host", 3},
  };
  for (const Case& c : cases) {
    UpdateRequest request = sampleUpdate();
    request.sourceAddress = c.source;
    request.textN = c.textN;
    request.textT = c.textT;
    const auto line = buildUpdateCommandLine(request);
    ASSERT_TRUE(line) << c.name;
    EXPECT_EQ(line->arguments.size(), c.argumentCount) << c.name;
    // Searching for the source together with the caller value 5005 behind it proves the field's
    // place as well as its content.
    EXPECT_NE(line->arguments[0].find(std::string("|") + c.field6 + "|5005|"), std::string::npos)
        << c.name;
  }
}

TEST(UpdateCommandLine, TextsPassOnlyWithinTheLimit) {
  UpdateRequest request = sampleUpdate();
  request.textT = u"t";
  const std::size_t base = buildUpdateCommandLine(request)->tailLength;  // with "-N:Sörvër"
  // The base tail is 11 + 89 + 6 + 9 + 4 = 119 units, so 2034 - 119 = 1915 more fit. The text
  // below has 1916 characters because the base already counts one.
  const std::size_t room = kUpdateTextsTailLimit - base;
  request.textT = std::u16string(1 + room, u'x');
  auto line = buildUpdateCommandLine(request);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->tailLength, kUpdateTextsTailLimit);
  ASSERT_EQ(line->arguments.size(), 3u);
  // One unit past the limit drops both texts, not only the one that grew, and the call still
  // succeeds.
  request.textT += u'x';
  line = buildUpdateCommandLine(request);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->arguments.size(), 1u);
}

TEST(UpdateCommandLine, LongTailIsCutAtACharacterBoundary) {
  RollbackRequest request;
  request.homeFolder = std::u16string(3000, u'h');
  // argv[1] may hold 2047 - 11 = 2036 units, and "Rollback|" takes 9. Index 2026 of the folder is
  // thus unit 2035, the last that fits, and its low half falls outside.
  request.homeFolder[2047 - 11 - 10] = u'\xD83D';  // a surrogate pair across the cut
  request.homeFolder[2047 - 11 - 9] = u'\xDE00';
  const auto line = buildRollbackCommandLine(request);
  ASSERT_TRUE(line);
  // The cut moves back by one unit so as not to split the pair, leaving 2046.
  EXPECT_EQ(line->tailLength, kUpdateTailLimit - 1);
  EXPECT_EQ(line->arguments[0].substr(0, 11), "Rollback|hh");
}

TEST(UpdateCommandLine, RollbackArguments) {
  const auto line = buildRollbackCommandLine({u"/srv/home", u"", 42});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->arguments, std::vector<std::string>{"Rollback|/srv/home|127.0.0.1|42"});
}

// A bar separates the fields of argv[1], so one inside a text would shift every field behind it.
// The two texts that travel as separate arguments are held to the same rule.
TEST(UpdateCommandLine, BarInATextFieldIsRefused) {
  for (int field = 0; field < 4; ++field) {
    UpdateRequest request = sampleUpdate();
    std::u16string* texts[] = {&request.homeFolder, &request.sourceAddress, &request.textN,
                               &request.textT};
    *texts[field] += u"|x";
    EXPECT_EQ(buildUpdateCommandLine(request).code(), err::kInvalidParameter) << field;
  }
  EXPECT_EQ(buildRollbackCommandLine({u"/a|b", u"", 0}).code(), err::kInvalidParameter);
  EXPECT_EQ(buildRollbackCommandLine({u"/a", u"h|", 0}).code(), err::kInvalidParameter);
}

TEST(UpdateCommandLine, CopySetFileNames) {
  // The indexes rest on the order of the copy set: the update library comes first, the updater
  // second.
  EXPECT_EQ(workFolderFileName(kUpdateCopySet[1]), "GdUpdate");
  EXPECT_EQ(workFolderFileName(kUpdateCopySet[0]), "libNvUpdate.so");
  EXPECT_EQ(workFolderFileName({"EvtText2.mc", WorkFileKind::Data}), "EvtText2.mc");
  EXPECT_EQ(kHotFixCopySet.front().name, kHotFixProgram);
}

}  // namespace
}  // namespace vg::common

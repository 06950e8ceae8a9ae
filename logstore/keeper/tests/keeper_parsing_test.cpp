// The log keeper's small parsers: exclusion lists, filer version texts, record keys, event ids.
#include <gtest/gtest.h>

#include "logstore/keeper/event_id.h"
#include "logstore/keeper/exclusion_list.h"
#include "logstore/keeper/feed_records.h"
#include "logstore/keeper/record_key.h"
#include "logstore/keeper/version_text.h"

namespace vg::logstore {
namespace {

// Calls the keeper's parsing and mapping functions directly, mostly through tables of inputs and
// expected results, so that a new case is one more row. The tests share no variables and can run
// in any order. Event ids are checked with static_assert, so a wrong split stops the build instead
// of failing at run time. The last test covers the functions that reshape pattern numbers, action
// results and paths for feed records.
TEST(ExclusionListTest, ParsesDecimalAndHexEntriesUntilTheFirstZero) {
  struct Case {
    const char* text;
    std::vector<DWORD> expected;
  };
  // A number too large for 32 bits is held at 0xFFFFFFFF instead of wrapping round to a small
  // code, and the list goes on after it. Blanks around an entry do not matter, and "0x" without
  // digits counts as zero.
  const Case cases[] = {
      {"0x65,12,abc,7", {0x65, 12}},  // abc reads as 0 and ends the list
      {"0X1F, 40005 ,0xff", {0x1F, 40005, 0xFF}},
      {"0xC0010065", {0xC0010065}},  // kept, but never equals a 16-bit code
      {"0x6g,5", {}},                // a non-hex character makes the entry 0
      {"12abc,3", {12, 3}},          // decimal: the leading digits
      {"", {}},
      {"0x", {}},
      {"99999999999,1", {0xFFFFFFFF, 1}},
      {"0x1FFFFFFFFFF", {0xFFFFFFFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseExclusionList(c.text), c.expected) << c.text;
}

TEST(ExclusionListTest, KeepsAtMostThirtyTwoCodes) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += std::to_string(i) + ",";
  const auto codes = parseExclusionList(text);
  ASSERT_EQ(codes.size(), kMaxExcludedEvents);
  // Codes 1 to 40 were offered, so a last code of 32 shows that the first ones are kept and the
  // rest dropped.
  EXPECT_EQ(codes.back(), 32u);
}

TEST(VersionTextTest, TakesEachValueUpToTheNextMarker) {
  struct Case {
    std::u16string_view text;
    std::u16string_view engine;
    std::u16string_view pattern;
  };
  // A value counts only between its key and a following "/#". The last row has no "/#" before
  // ENGINE, so the key is not found and both values are empty.
  const Case cases[] = {
      {u"/#ENGINE:9.850.1008/#PATTERN:18.123.00/#", u"9.850.1008", u"18.123.00"},
      {u"/#ENGINE:9.850.1008", u"", u""},                // no closing marker
      {u"/#PATTERN:1.2/#ENGINE:3.4/#", u"3.4", u"1.2"},  // either order
      {u"/#ENGINE:/#PATTERN:7/#", u"", u"7"},
      {u"ENGINE:1/#", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versionValue(c.text, kEngineKey), c.engine);
    EXPECT_EQ(versionValue(c.text, kPatternKey), c.pattern);
  }
}

TEST(RecordKeyTest, ReadsAndWritesSixteenDigits) {
  EXPECT_EQ(recordKeyText(0x65F1A2B300000002ull), "65F1A2B300000002");
  EXPECT_EQ(recordKeyFromText("65F1A2B300000002"), 0x65F1A2B300000002ull);
  EXPECT_EQ(recordKeyTime(0x65F1A2B300000002ull), 0x65F1A2B3);
  // The length 13 takes in the zero byte and "junk" behind it. Reading stops at the zero, and the
  // eight digits before it give 1, not a value shifted into the upper half.
  EXPECT_EQ(recordKeyFromText(std::string_view("00000001\0junk", 13)), 1u);
}

TEST(EventIdTest, SplitsSeverityCategoryAndCode) {
  // The top two bits, 11, give level 300; bits 16 to 27 hold 0x00A, category 10; the low 16 bits
  // hold the code.
  constexpr DWORD id = 0xC00A0068;  // error, spyware, real-time
  static_assert(eventLevel(id) == 300 && eventCategory(id) == 10 && eventCode(id) == 0x68);
  static_assert(eventCategory(0x3FFF0001) == 0xFFF);  // bits 28-29 are not part of the category
  static_assert(eventLevel(0x00010001) == 0);
  static_assert(messageIdOf(200, 5, 101) == 0x80050065);
}

}  // namespace
}  // namespace vg::logstore

namespace vg::logstore {
namespace {

TEST(FeedFieldsTest, PatternNumbersActionResultsAndPaths) {
  struct PatternCase {
    std::u16string_view pattern;
    std::size_t lookAt;
    std::u16string_view expected;
  };
  // The dot is the 40th character, the last one that a lookAt of 40 covers, so this text still
  // counts as dotted.
  const std::u16string longDotted = std::u16string(39, u'1') + u".2345";
  const PatternCase patterns[] = {
      {u"18.123.00", 40, u"1812300"},
      {u"1.234.567.890", 40, u"9999999"},
      {u"1.234.567", 40, u"1234567"},
      {u"123456789", 40, u"123456789"},  // no "." : as it is
      {u"", 40, u""},
      {u"1.2.3.4.5.6.7.8", 9, u"12345"},  // only the first characters are looked at
      {longDotted, 40, u"9999999"},
  };
  for (const PatternCase& c : patterns)
    EXPECT_EQ(feedPatternNumber(c.pattern, c.lookAt), c.expected);

  struct ResultCase {
    WORD actionResult;
    DWORD result, resultClass, code;
  };
  // The rows up to 10 pass through with class and code 0. From 11 on the result becomes 6 and the
  // original value moves to the code: 12 gives 6, class 2, code 12. Values without a class of
  // their own, such as 19 and 999, get class 0.
  const ResultCase results[] = {{0, 0, 0, 0},   {3, 3, 0, 0},    {10, 10, 0, 0}, {11, 6, 5, 11},
                                {12, 6, 2, 12}, {13, 6, 4, 13},  {14, 6, 3, 14}, {15, 6, 5, 15},
                                {16, 6, 2, 16}, {17, 6, 4, 17},  {18, 6, 3, 18}, {19, 6, 0, 19},
                                {999, 6, 0, 999}};
  for (const ResultCase& c : results) {
    const ActionResultTriple triple = managementActionResult(c.actionResult);
    EXPECT_EQ(triple.actionResult, c.result) << c.actionResult;
    EXPECT_EQ(triple.resultClass, c.resultClass) << c.actionResult;
    EXPECT_EQ(triple.resultCode, c.code) << c.actionResult;
  }

  struct PathCase {
    std::u16string_view path, folder, fileName;
  };
  // The cut is at the last "/", which belongs to neither part. Without a "/" the whole text is
  // returned as both folder and file name.
  const PathCase paths[] = {
      {u"/srv/a/b.exe", u"/srv/a", u"b.exe"},
      {u"/b.exe", u"", u"b.exe"},
      {u"/srv/", u"/srv", u""},
      {u"plain", u"plain", u"plain"},
      {u"", u"", u""},
  };
  for (const PathCase& c : paths) {
    const SplitPath split = splitFeedPath(c.path);
    EXPECT_EQ(split.folder, c.folder);
    EXPECT_EQ(split.fileName, c.fileName);
  }
}

}  // namespace
}  // namespace vg::logstore

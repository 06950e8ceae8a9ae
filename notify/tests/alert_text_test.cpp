// Alert texts: template expansion, the builders' placeholders, the time-zone text, the list of
// connected computers and the event id of an AlertText.
#include <gtest/gtest.h>

#include "notify/alert_builders.h"
#include "notify/alert_template.h"
#include "notify/alert_text.h"
#include "notify/connected_computers.h"
#include "notify/notification.h"
#include "notify/tests/record_fields.h"
#include "platform/core/text.h"

namespace vg::notify::testing {
namespace {

// Placeholders A (a short value) and B (a long one) for the expansion cases.
std::optional<std::u16string> sampleValues(char16_t letter) {
  // The comparison is with capital letters only, so "lower %a" yields "act" only if the expansion
  // turns the letter into a capital before it asks. Any other letter gets no value, which the
  // expansion shows as nothing: "[%x]" becomes "[]".
  if (letter == u'A') return std::u16string(u"act");
  if (letter == u'B') return std::u16string(10, u'b');
  return std::nullopt;
}

TEST(AlertTemplateTest, ExpandsPlaceholdersAndLineBreaksWithinTheRoom) {
  struct Case {
    std::u16string templateText;
    std::size_t size;
    std::u16string expected;
  };
  // The size counts a terminator, so at most size − 1 characters come out. With size 10, "123456"
  // plus "act" makes 9 and fits, while "1234567" plus "act" would make 10, so the value is
  // dropped. A line break counts as two characters: after "12345678" it would also reach 10, yet
  // the "9" behind it still fits as the ninth. A backslash not followed by n or N stays as it is.
  const Case cases[] = {
      {u"Action: %A.", 100, u"Action: act."},
      {u"lower %a", 100, u"lower act"},
      {u"unknown [%x] and [%%]", 100, u"unknown [] and []"},
      {u"%", 100, u""},
      {u"ends in %", 100, u"ends in "},
      {u"", 100, u""},
      {u"one\\ntwo\\Nthree", 100, u"one\r\ntwo\r\nthree"},
      {u"back\\slash\\", 100, u"back\\slash\\"},
      // Values that would reach the limit are left out whole; later text still fits in.
      {u"12345%B!", 12, u"12345!"},
      {u"123456%A", 10, u"123456act"},
      {u"1234567%A", 10, u"1234567"},
      {u"12345678\\n9", 10, u"123456789"},
      {u"abcdefghijklmnop", 6, u"abcde"},
      {u"anything", 0, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expandAlertTemplate(c.templateText, c.size, sampleValues), c.expected)
        << platform::toUtf8(c.templateText) << " / " << c.size;
  }
}

TEST(AlertTemplateTest, TheGmtOffsetShowsWholeHoursWithTheirSign) {
  // The argument is in minutes, positive when local time is behind GMT, so the sign shown is the
  // reverse: 300 gives -05:00. Minutes beyond the whole hour are dropped, not rounded: -330 is
  // five and a half hours and shows +05:00, 210 shows -03:00.
  EXPECT_EQ(gmtOffsetText(-540), u" (GMT+09:00)");
  EXPECT_EQ(gmtOffsetText(300), u" (GMT-05:00)");
  EXPECT_EQ(gmtOffsetText(0), u" (GMT+00:00)");
  EXPECT_EQ(gmtOffsetText(-330), u" (GMT+05:00)");
  EXPECT_EQ(gmtOffsetText(210), u" (GMT-03:00)");
}

// Scan kind 1 and action 5 are the codes that the tests below expect as "REAL-TIME SCAN" and
// "MOVE". The short name differs in case from the end of the path, so a test can tell which of the
// two fields %F was filled from.
StructNotifyVirusInfectionEvent sampleInfection() {
  auto event = infectionRecord(1, 5, u"EICAR-Test", u"/srv/share/report.doc", u"alice");
  setField(event.sOriginalShortFileName, u"REPORT.DOC");
  return event;
}

TEST(AlertBuildersTest, InfectionPlaceholders) {
  auto event = sampleInfection();
  NotifyServerStamp stamp{};
  setField(stamp.szServerName, u"FILER7");
  setField(stamp.szEventTime, u"2024/03/01 12:00");
  // The bars keep empty values visible: the unknown %x leaves two bars side by side. The
  // lower-case %a at the end must give the same word as %A.
  const std::u16string all = u"%L|%V|%P|%F|%N|%A|%I|%S|%D|%x|%a";
  EXPECT_EQ(buildInfectionText(event, all, 1204, &stamp, u"PC1, PC2", std::nullopt),
            u"REAL-TIME SCAN|EICAR-Test|/srv/share/report.doc|REPORT.DOC|alice|MOVE|PC1, PC2|"
            u"FILER7|2024/03/01 12:00||MOVE");
  // The extra text of the Ex form wins over the source; the description over the action's word.
  setField(event.sDescription, u"moved to quarantine");
  // The record still has action 5 and the source is still "PC1", so "MOVE" or "PC1" in the result
  // would mean that the order of preference was lost.
  EXPECT_EQ(buildInfectionText(event, u"%I %A", 1204, &stamp, u"PC1", u"extra"),
            u"extra moved to quarantine");

  // Codes 1 and 32 share one word, and the unlisted 99 falls back to "BYPASS", the word of code 3.
  const std::pair<std::int16_t, std::u16string_view> actions[] = {
      {1, u"DELETE"}, {2, u"CLEAN"}, {3, u"BYPASS"},  {4, u"RENAME"},
      {5, u"MOVE"},   {6, u"BLOCK"}, {32, u"DELETE"}, {99, u"BYPASS"}};
  for (const auto& [action, word] : actions) EXPECT_EQ(actionWord(action), word) << action;
  const std::pair<WORD, std::u16string_view> kinds[] = {
      {1, u"REAL-TIME SCAN"}, {2, u"MANUAL SCAN"}, {6, u"STORAGE SCANNER"}, {3, u"TASK SCAN"}};
  for (const auto& [kind, word] : kinds) EXPECT_EQ(scanKindWord(kind), word) << kind;
}

TEST(AlertBuildersTest, TheStoredSpywareTemplateGivesOneLinePerBreak) {
  // The doubled backslashes put a backslash and an n into the template as two characters, so it is
  // the expansion, not the compiler, that makes each line break. Two of them in a row give the
  // blank line before "Action:".
  const std::u16string spywareTemplate =
      u"Scan: %L \\nSpyware:   %V\\nFile:   %P\\nComputer:   %S\\nUser:   %N\\n"
      u"Infection source:   %I\\n\\nAction:   %A";
  NotifyServerStamp stamp{};
  setField(stamp.szServerName, u"SRV");
  const auto text =
      buildInfectionText(sampleInfection(), spywareTemplate, 1204, &stamp, u"SRV", std::nullopt);
  EXPECT_EQ(text,
            u"Scan: REAL-TIME SCAN \r\nSpyware:   EICAR-Test\r\nFile:   /srv/share/report.doc\r\n"
            u"Computer:   SRV\r\nUser:   alice\r\nInfection source:   SRV\r\n\r\nAction:   MOVE");
}

TEST(AlertBuildersTest, OtherEventsFillTheirOwnPlaceholders) {
  NotifyServerStamp stamp{};
  setField(stamp.szServerName, u"SRV");
  setField(stamp.szEventTime, u"T");
  NotifyDenyWriteRecord denied{};
  setField(denied.sUserName, u"bob");
  setField(denied.sFilePath, u"/srv/locked/a.txt");
  // %V has no value for a denied write, so it vanishes and the expected text ends in the blank
  // that stood before it.
  EXPECT_EQ(buildDenyWriteText(denied, u"%N %P %S %D %V", 200, &stamp),
            u"bob /srv/locked/a.txt SRV T ");
  EXPECT_EQ(buildConfigChangeText(1, u"%M", 200, &stamp), u"REAL-TIME SETTING");
  EXPECT_EQ(buildConfigChangeText(2, u"%M", 200, &stamp), u"MANUAL SETTING");
  EXPECT_EQ(buildConfigChangeText(7, u"%M", 200, &stamp), u"TASK SETTING");
  EXPECT_EQ(buildPatternText(15, u"%S: %T days", 200, &stamp), u"SRV: 15 days");
  // Texts of the event-message catalogue.
  EXPECT_EQ(buildServiceText(u"svc", true, u"%N: %L", 200, &stamp),
            u"svc: The scan service started.");
  EXPECT_EQ(buildServiceText(u"svc", false, u"%L", 200, &stamp), u"The scan service stopped.");
  EXPECT_EQ(buildFilerText(u"NAS1", true, u"%F: %C", 200, &stamp),
            u"NAS1: A filer connected to the scan server.");
  EXPECT_EQ(buildFilerText(u"NAS1", false, u"%C", 200, &stamp),
            u"A filer disconnected from the scan server.");
}

TEST(AlertBuildersTest, WithoutAStampThisComputerAndNowAreUsed) {
  const auto text = buildPatternText(3, u"%S|%D", 200, nullptr);
  // An empty name would leave just "|" as the prefix to look for, and the next check would then
  // pass without proving anything.
  ASSERT_FALSE(thisComputerName().empty());
  EXPECT_TRUE(text.starts_with(thisComputerName() + u"|")) << platform::toUtf8(text);
  EXPECT_NE(text.find(u" (GMT"), std::u16string::npos) << platform::toUtf8(text);

  // The export copies at most size − 1 characters and a terminator.
  WCHAR small[6];
  // Filling the buffer first means that no zero left there by chance can pass for the terminator
  // the export has to write. Size 6 leaves room for the five characters of "days=", and the value
  // 12 no longer fits.
  std::fill(std::begin(small), std::end(small), u'#');
  const DWORD days = 12;
  EXPECT_TRUE(NTF_GetPtnOutOfDateString(&days, u"days=%T and more", small, 6, nullptr));
  EXPECT_EQ(std::u16string(small), u"days=");
  EXPECT_FALSE(NTF_GetPtnOutOfDateString(&days, u"x", nullptr, 6, nullptr));
}

TEST(ConnectedComputersTest, TheListEndsWithAnEllipsisBeforeItReachesTheLimit) {
  std::vector<std::u16string> names;
  // "COMPUTER" and seven padded digits make each name exactly 15 characters, which the length
  // computed below relies on.
  for (int i = 0; i < 40; ++i) names.push_back(platform::formatWide(u"COMPUTER%07d", i));
  const auto list = formatServerList(names);
  EXPECT_TRUE(list.ends_with(u",...")) << platform::toUtf8(list);
  EXPECT_LT(list.size(), 260u);
  // The 4 takes off the closing ",...", so the limit is checked against the names and separators
  // alone.
  EXPECT_LT(list.size() - 4, kComputerListLimit);
  // 15 names of 15 characters and 14 separators make 251; the 16th would reach 255.
  EXPECT_TRUE(list.starts_with(u"COMPUTER0000000, COMPUTER0000001"));
  // A separator is a comma and a blank, hence 14 * 2. The sum is 225 + 28 + 4 = 257, just under
  // the 260 checked above.
  EXPECT_EQ(list.size(), 15u * 15 + 14 * 2 + 4);

  const std::vector<std::u16string> two = {u"SRV", u"PC1"};
  EXPECT_EQ(formatServerList(two), u"SRV, PC1");
  EXPECT_EQ(formatServerList({}), u"");
}

TEST(AlertTextTest, TheEventIdFollowsTheMarker) {
  struct Case {
    std::u16string alert;
    std::u16string text;
    DWORD id;
  };
  // Id 0 means either no marker or a marker without digits. Reading stops at the first character
  // that is not a digit, so "12abc" gives 12. The first marker ends the text and whatever follows
  // its number is lost. A number too large for a DWORD becomes 0xFFFFFFFF instead of wrapping
  // round.
  const Case cases[] = {
      {u"Virus{//##//}26", u"Virus", 26},
      {u"no marker", u"no marker", 0},
      {u"x{//##//}", u"x", 0},
      {u"x{//##//}12abc", u"x", 12},
      {u"a{//##//}1{//##//}2", u"a", 1},
      {u"big{//##//}99999999999", u"big", 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    // The call cuts the string it is given back to the text before the marker, so it needs a copy
    // that can be changed.
    std::u16string text = c.alert;
    EXPECT_EQ(takeAlertEventId(text), c.id) << platform::toUtf8(c.alert);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(appendAlertEventId(u"Virus", 1), u"Virus{//##//}1");
  // An empty entry ends the list: the two zeros after "two" keep "three" out of the result.
  const char16_t field[] = u"one\0two\0\0three";
  EXPECT_EQ(splitMultiString(std::span(field, std::size(field))),
            (std::vector<std::u16string>{u"one", u"two"}));
  // Without a closing zero the end of the span ends the last entry, so the split must not read on
  // in search of a terminator.
  const char16_t unterminated[] = {u'a', 0, u'b', u'c'};
  EXPECT_EQ(splitMultiString(unterminated), (std::vector<std::u16string>{u"a", u"bc"}));
}

}  // namespace
}  // namespace vg::notify::testing

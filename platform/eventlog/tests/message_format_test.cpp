// Message-text formatting: inserts, insert forms, escapes, missing inserts and bad forms.
#include "platform/eventlog/message_format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"

namespace vg::platform {
namespace {

// Runs message texts through formatMessageText and compares whole results, first for valid inserts
// and escapes, then for missing arguments, then for forms that must fail. The last test goes
// through formatMessage, which looks the text up in a catalogue first and passes on the lookup's
// error.
TEST(MessageFormatTest, FormatsInsertsAndEscapes) {
  struct Case {
    const char16_t* text;
    std::vector<MessageArgument> arguments;
    const char16_t* expected;
  };
  // The argument made from this string is just a view, so the string must outlive the loop that
  // formats the cases.
  const std::u16string wide = u"Wörld";
  // Numbers are carried as 64 bits and cut to the size the form names. -1 under !u! keeps its low
  // 32 bits, 4294967295; 0x100000001 under !lu! becomes 1, since l still means 32 bits; and 0xFFFF
  // under !hd! is read as a signed 16-bit -1.
  const Case cases[] = {
      {u"Hello %1", {wide}, u"Hello Wörld"},
      {u"%2 before %1, %1 again", {u"a", u"b"}, u"b before a, a again"},
      {u"%10|%1", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"ten"}, u"ten|1"},
      {u"%1!s! narrow", {"ünï"}, u"ünï narrow"},
      {u"[%1!-5s!][%1!5s!][%1!.2s!]", {u"abc"}, u"[abc  ][  abc][ab]"},
      {u"%1!d! %2!u! %3!08X! %4!x!", {-5, 7u, 0xBEEFu, 255}, u"-5 7 0000BEEF ff"},
      {u"%1!d! %1!I64d! %1!u!", {-1LL}, u"-1 -1 4294967295"},
      {u"%1!I64u! %1!lu!", {0x100000001ULL}, u"4294967297 1"},
      {u"%1!hd! %1!hu! %2!c!", {0xFFFF, 65}, u"-1 65535 A"},
      {u"100%% sure%. %! % x", {}, u"100% sure. !  x"},
      {u"a%nb%rc%td", {}, u"a\r\nb\rc\td"},
      {u"one line%0\r\nnever", {}, u"one line"},
      {u"trailing %", {}, u"trailing %"},
      {u"line one\r\nline two\r\n", {}, u"line one\r\nline two\r\n"},
  };
  for (const auto& c : cases) {
    const auto formatted = formatMessageText(c.text, c.arguments);
    ASSERT_TRUE(formatted.ok()) << toUtf8(c.text) << " code " << formatted.code();
    EXPECT_EQ(*formatted, c.expected) << toUtf8(c.text) << " gave " << toUtf8(*formatted);
  }
}

// An insert without an argument is copied as it stands: a short argument list never reads past
// its end.
TEST(MessageFormatTest, KeepsInsertsWithoutArgumentsAndIgnoredInserts) {
  const std::vector<MessageArgument> one = {u"x"};
  // The form is kept together with its insert, so %3!d! comes through whole, while %n is still
  // replaced.
  EXPECT_EQ(*formatMessageText(u"%1 %2 %3!d!%n", one), u"x %2 %3!d!\r\n");
  EXPECT_EQ(*formatMessageText(u"%1 %2", {}), u"%1 %2");
  // ignoreInserts spares the numbered inserts even though an argument for %1 is present; the
  // escapes %n and %% are still carried out.
  EXPECT_EQ(*formatMessageText(u"%1!08X! %2%n%%", one, {.ignoreInserts = true}),
            u"%1!08X! %2\r\n%");
}

TEST(MessageFormatTest, RejectsBadFormsAndMismatchedArguments) {
  struct Case {
    const char16_t* text;
    std::vector<MessageArgument> arguments;
  };
  // Text and numbers are not converted into each other, and one bad form fails the whole call
  // instead of giving a partial text.
  const Case cases[] = {
      {u"%1!d", {1}},           // form not closed
      {u"%1!q!", {1}},          // unknown type
      {u"%1!*d!", {1}},         // width from the arguments is not taken
      {u"%1!d!", {u"text"}},    // number form, text argument
      {u"%1!s!", {42}},         // text form, number argument
      {u"%1!99999s!", {u"a"}},  // runaway width
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatMessageText(c.text, c.arguments).code(), err::kInvalidParameter)
        << toUtf8(c.text);
  }
}

TEST(MessageFormatTest, FormatsCatalogueMessagesOrReportsWhyNot) {
  auto catalogue =
      MessageCatalogue::parse("MessageId=0x4007004A\nLanguage=English\nService %1 started.\n.\n");
  ASSERT_TRUE(catalogue.ok());
  const std::vector<MessageArgument> arguments = {u"Scan"};
  EXPECT_EQ(*formatMessage(*catalogue, 0x4007004A, kLangEnglishUs, arguments),
            u"Service Scan started.\r\n");
  EXPECT_EQ(formatMessage(*catalogue, 0x4007004B, kLangEnglishUs, arguments).code(),
            err::kMrMidNotFound);
  // A language given by number does not fall back to the English text.
  EXPECT_EQ(formatMessage(*catalogue, 0x4007004A, 1041, arguments).code(),
            err::kResourceLangNotFound);
}

}  // namespace
}  // namespace vg::platform

// Case mapping and case-insensitive comparison of names.
#include <gtest/gtest.h>

#include "platform/core/text.h"

namespace vg::platform {
namespace {

// Checks upper and lower casing, case-insensitive comparison and Base64 encoding. Tables run the
// same text through the UTF-16 and UTF-8 overloads, so the two forms must agree, and the casing
// rows must map back exactly.
TEST(TextCaseTest, MapsLettersOfTheCommonScripts) {
  struct Case {
    std::u16string_view lower;
    std::u16string_view upper;
  };
  const Case cases[] = {
      {u"server-01_x", u"SERVER-01_X"},
      {u"\u00e9t\u00e9 \u00ff \u00f8", u"\u00c9T\u00c9 \u0178 \u00d8"},  // Latin-1 and ÿ/Ÿ
      {u"\u0142\u00f3d\u017a", u"\u0141\u00d3D\u0179"},                  // Latin Extended-A
      {u"\u03b1\u03b2\u03c9\u03ac", u"\u0391\u0392\u03a9\u0386"},        // Greek
      {u"\u043c\u043e\u0441\u043a\u0432\u0430 \u0451",
       u"\u041c\u041e\u0421\u041a\u0412\u0410 \u0401"},
      {u"\uff41\uff5a", u"\uff21\uff3a"},  // full-width
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(c.lower), c.upper);
    EXPECT_EQ(toLower(c.upper), c.lower);
    EXPECT_EQ(toUpper(toUtf8(c.lower)), toUtf8(c.upper));
    EXPECT_EQ(toLower(toUtf8(c.upper)), toUtf8(c.lower));
  }
  // Signs that only look like letters stay; so do the multiplication and division signs.
  EXPECT_EQ(toUpper(u"\u00d7\u00f7\u00b5\u00df"), u"\u00d7\u00f7\u00b5\u00df");
  // Tested apart from the table because it cannot map back uniquely: two small sigmas share this
  // capital.
  EXPECT_EQ(upperCase(U'\u03c2'), U'\u03a3');  // final sigma
}

TEST(TextCaseTest, KeepsWhatItCannotMap) {
  // The literals are split because a hex escape swallows each hex digit that follows, so "\xffb"
  // would be read as one escape.
  EXPECT_EQ(toUpper(std::string_view("a\xff"
                                     "b\xc3")),
            "A\xff"
            "B\xc3");  // invalid bytes survive
  EXPECT_EQ(toLower(u"A\xD800"
                    "B"),
            u"a\xD800"
            "b");  // lone surrogate survives
  EXPECT_EQ(toUpper(u"\U0001F600x"), u"\U0001F600X");
}

TEST(TextCaseTest, ComparesIgnoringCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    int sign;
  };
  const Case cases[] = {
      {"ADMINServer", "adminserver", 0},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 0},  // été / ÉTÉ
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"", "a", -1},
      {"a_b", "A[B", 1},  // '_' (0x5F) against '[' (0x5B): both sides upper-cased first
  };
  for (const auto& c : cases) {
    const int narrow = compareNoCase(c.a, c.b);
    const int wide = compareNoCase(toUtf16(c.a), toUtf16(c.b));
    // Only the sign of the result is checked, so it is first reduced to -1, 0 or 1.
    EXPECT_EQ((narrow > 0) - (narrow < 0), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ((wide > 0) - (wide < 0), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.sign == 0);
  }
}

TEST(Base64, EncodesTheRfc4648Vectors) {
  // The last row gives its length because the zero byte would otherwise end the text. Its bits FF
  // FE 00 split into 63, 63, 56 and 0, which are '/', '/', '4' and 'A'.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64Encode(plain), encoded) << plain;
}

}  // namespace
}  // namespace vg::platform

// UTF-16 and UTF-8 conversion.
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace vg::platform {
namespace {

// Checks conversion between UTF-16 and UTF-8, including a character outside the 16-bit range, and
// what takes the place of malformed input in each direction.
TEST(TextTest, ConvertsBothWays) {
  const std::u16string wide = u"Virus \u00e9\u4e2d \U0001F600 C:\\x";
  EXPECT_EQ(toUtf8(wide), "Virus \xc3\xa9\xe4\xb8\xad \xf0\x9f\x98\x80 C:\\x");
  EXPECT_EQ(toUtf16(toUtf8(wide)), wide);
}

TEST(TextTest, ReplacesInvalidSequences) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  // Each rejected byte yields its own U+FFFD: the two-byte overlong form gives two, the three-byte
  // surrogate three.
  const Case cases[] = {
      {"a\xff"
       "b",
       u"a\uFFFDb"},
      {"\xc3", u"\uFFFD"},                      // cut sequence
      {"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf16(c.utf8), c.wide) << c.utf8;
  EXPECT_EQ(toUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace vg::platform

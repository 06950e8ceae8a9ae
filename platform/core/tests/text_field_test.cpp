// Fixed-size text fields: cuts at character boundaries, termination and zero fill.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/text.h"

namespace vg::platform {
namespace {

TEST(TextFieldTest, NarrowCopyCutsAtCharacterBoundary) {
  struct Case {
    std::string_view text;
    std::size_t fieldSize;
    std::string_view kept;
    bool fit;
  };
  const Case cases[] = {
      {"abc", 4, "abc", true},
      {"abcd", 4, "abc", false},
      {"a\xc3\xa9", 3, "a", false},  // é would lose its second byte
      {"a\xc3\xa9", 4, "a\xc3\xa9", true},
      {"\xe4\xb8\xad\xe4\xb8\xad", 6, "\xe4\xb8\xad", false},
      {"\xf0\x9f\x98\x80x", 4, "", false},  // a 4-byte sequence never fits in 3
      {"\xff\xfe", 2, "\xff", false},       // invalid bytes count one by one
      {"", 1, "", true},
  };
  for (const auto& c : cases) {
    char field[8];
    std::memset(field, 'Z', sizeof(field));
    EXPECT_EQ(copyToField(std::span<char>(field, c.fieldSize), c.text), c.fit) << c.text;
    EXPECT_EQ(fieldText(std::span<const char>(field, c.fieldSize)), c.kept) << c.text;
    for (std::size_t k = c.kept.size(); k < c.fieldSize; ++k) EXPECT_EQ(field[k], '\0') << c.text;
    EXPECT_EQ(field[c.fieldSize], 'Z') << "wrote past the field for " << c.text;
  }
}

TEST(TextFieldTest, WideCopyKeepsSurrogatePairsWhole) {
  char16_t field[4];
  EXPECT_FALSE(copyToField(field, u"ab\U0001F600"));  // the pair would need units 2 and 3 of 3
  EXPECT_EQ(fieldText(field), u"ab");
  EXPECT_TRUE(copyToField(field, u"a\U0001F600"));
  EXPECT_EQ(fieldText(field), u"a\U0001F600");
  // Converting copies in both directions.
  EXPECT_TRUE(copyToField(field, std::string_view("\xc3\xa9t\xc3\xa9")));
  EXPECT_EQ(fieldText(field), u"\u00e9t\u00e9");
  char narrow[4];
  EXPECT_FALSE(copyToField(narrow, std::u16string_view(u"\u00e9t\u00e9")));
  EXPECT_EQ(fieldText(narrow), "\xc3\xa9t");
}

TEST(TextFieldTest, EmptyFieldAndUnterminatedField) {
  EXPECT_FALSE(copyToField(std::span<char>(), std::string_view("x")));
  EXPECT_TRUE(copyToField(std::span<char>(), std::string_view("")));
  const char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(fieldText(full), "abc");
}

}  // namespace
}  // namespace vg::platform

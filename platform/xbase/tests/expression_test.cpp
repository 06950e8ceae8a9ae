// Filter and key expressions evaluated against records.
#include "platform/xbase/expression.h"

#include <gtest/gtest.h>

#include "platform/xbase/result.h"

namespace vg::platform::xbase {
namespace {

// Parses filters and keys against one small layout and evaluates them on records built as plain
// text. The constructor prepares the layout before each test, and record() has to follow its
// column widths exactly, because expressions pick their fields out of the raw bytes.
class ExpressionTest : public ::testing::Test {
 protected:
  ExpressionTest() {
    auto made = makeLayout({{"TI", FieldType::Character, 4},
                            {"CA", FieldType::Numeric, 8},
                            {"EV", FieldType::Numeric, 8}});
    layout = *made;
  }
  // A record with the deletion mark, TI, CA and EV.
  std::string record(bool deleted, const char* ti, int ca, int ev) {
    char text[64];
    // Text is padded on the right and numbers on the left, giving 1 + 4 + 8 + 8 = 21 characters. A
    // name longer than four characters would shift both numbers out of their columns.
    std::snprintf(text, sizeof(text), "%c%-4s%8d%8d", deleted ? '*' : ' ', ti, ca, ev);
    return text;
  }
  TableLayout layout;
};

TEST_F(ExpressionTest, FiltersSelectTheRightRecords) {
  // The trailing space is deliberate input: the parser must accept it.
  const std::string realTime = ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 101 .OR. EV = 104) ";
  struct Case {
    std::string filter;
    std::string record;
    bool expected;
  };
  // Besides the comparisons, these pin down that operators work in lower case, that an empty
  // filter accepts even a deleted record, and that == compares the whole field where = stops at
  // the right side's length.
  const Case cases[] = {
      {realTime, record(false, "A", 16, 101), true},
      {realTime, record(false, "A", 16, 104), true},
      {realTime, record(false, "A", 16, 102), false},
      {realTime, record(false, "A", 1, 101), false},
      {realTime, record(true, "A", 16, 101), false},
      {".NOT. DELETED()", record(false, "A", 0, 0), true},
      {".not. deleted()", record(true, "A", 0, 0), false},
      {"", record(true, "A", 0, 0), true},
      {"CA >= 10 .AND. CA < 17", record(false, "A", 16, 0), true},
      {"CA <> 16", record(false, "A", 16, 0), false},
      {"CA # 16", record(false, "A", 15, 0), true},
      {"TI = 'AB'", record(false, "ABCD", 0, 0), true},  // the right side's length decides
      {"TI == 'AB'", record(false, "ABCD", 0, 0), false},
      {"TI = \"AB\"", record(false, "AB", 0, 0), true},
      {"TI > 'AB'", record(false, "AC", 0, 0), true},
      {".T. .AND. .NOT. .F.", record(false, "A", 0, 0), true},
      {"!DELETED()", record(true, "A", 0, 0), false},
  };
  for (const Case& c : cases) {
    auto filter = FilterExpression::parse(c.filter, layout);
    ASSERT_TRUE(filter.ok()) << c.filter;
    EXPECT_EQ(filter->test(c.record), c.expected) << c.filter << " on [" << c.record << "]";
  }
}

TEST_F(ExpressionTest, BadExpressionsAreRefusedWithTheirCode) {
  struct Case {
    const char* text;
    DWORD expected;
  };
  const Case cases[] = {
      {"XX = 1", code::kFieldName},        {"CA = ", code::kExpression},
      {"CA = 1 .AND.", code::kExpression}, {"(CA = 1", code::kExpression},
      {"CA = 'text'", code::kExpression},  // number against text
      {"TI = 'open", code::kExpression},   {"CA = 1 junk", code::kExpression},
  };
  // The parentheses balance, so only the nesting depth can be the reason for refusal. The parser
  // must return an error here instead of exhausting the stack.
  const std::string deep = std::string(100000, '(') + "CA = 1" + std::string(100000, ')');
  EXPECT_EQ(FilterExpression::parse(deep, layout).code(), code::kExpression);
  for (const Case& c : cases) {
    auto filter = FilterExpression::parse(c.text, layout);
    ASSERT_FALSE(filter.ok()) << c.text;
    EXPECT_EQ(filter.code(), c.expected) << c.text;
  }
  EXPECT_EQ(KeyExpression::parse("NOPE", layout).code(), code::kFieldName);
  EXPECT_EQ(KeyExpression::parse("TI+", layout).code(), code::kExpression);
}

TEST_F(ExpressionTest, KeysJoinTheStoredBytes) {
  auto key = KeyExpression::parse("TI + CA", layout);
  ASSERT_TRUE(key.ok());
  // 4 bytes of TI plus 8 of CA.
  ASSERT_EQ(key->length(), 12);
  std::string out(12, '\0');
  key->build(record(false, "AB", 16, 1), out.data());
  // Padding is kept: AB with its two spaces, then 16 behind six more. Stored numbers are
  // right-aligned, so non-negative ones sort correctly as bytes.
  EXPECT_EQ(out, "AB        16");
}

}  // namespace
}  // namespace vg::platform::xbase

// The record key's hex text: writing from the right, reading the table's way.
#include <gtest/gtest.h>

#include "logstore/log_key.h"

namespace vg::logstore {
namespace {

TEST(LogKeyTest, WritesHexFromTheRight) {
  struct Case {
    std::int64_t value;
    int digits;
    const char* text;
  } cases[] = {
      {0, 8, "00000000"},
      {-5, 8, "00000000"},
      {0x1A2B, 8, "00001A2B"},
      {0x65F1E2D0, 8, "65F1E2D0"},
      {0x123456789, 8, "23456789"},  // only the low 32 bits fit in 8 digits
      {0x65F1E2D000000001, 16, "65F1E2D000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDigits(c.value, c.digits), c.text) << c.value;
}

TEST(LogKeyTest, ReadsDigitsTheTablesWay) {
  EXPECT_EQ(readHexDigits("65F1E2D0"), 0x65F1E2D0u);
  EXPECT_EQ(readHexDigits("0000000A"), 10u);
  EXPECT_EQ(readHexDigits("G"), 16u);  // any other character counts as its code - 55
  EXPECT_EQ(keyTime("65F1E2D000000003"), 0x65F1E2D0);
  EXPECT_EQ(keySequence("65F1E2D000000003"), 3u);
  EXPECT_EQ(keySeconds(-1), 0x7FFFFFFF);
  EXPECT_EQ(keySeconds(1700000000), 1700000000);
}

}  // namespace
}  // namespace vg::logstore

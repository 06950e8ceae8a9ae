// Table headers: field list checks, the wide character field's descriptor, and damaged headers.
#include "platform/xbase/dbf_format.h"

#include <gtest/gtest.h>

#include "platform/xbase/result.h"

namespace vg::platform::xbase {
namespace {

// Exercises the header code in memory, without a table file. Field lists go through makeLayout,
// whose result encodeHeader turns into bytes that are inspected directly and then read back with
// decodePrefix followed by decodeLayout. Unusable field lists and headers with a single altered
// byte have to be refused.
TEST(DbfFormatTest, RejectsBadFieldLists) {
  struct Case {
    const char* what;
    std::vector<FieldSpec> fields;
  };
  const Case cases[] = {
      {"no fields", {}},
      {"empty name", {{"", FieldType::Character, 4}}},
      {"name too long", {{"ABCDEFGHIJK", FieldType::Character, 4}}},
      {"name starts with digit", {{"1A", FieldType::Character, 4}}},
      {"duplicate (any case)", {{"TI", FieldType::Character, 4}, {"ti", FieldType::Numeric, 8}}},
      {"zero width", {{"A", FieldType::Character, 0}}},
      {"numeric too wide", {{"A", FieldType::Numeric, 21}}},
      {"decimals on character", {{"A", FieldType::Character, 4, 1}}},
      {"record too long", {{"A", FieldType::Character, 40000}, {"B", FieldType::Character, 40000}}},
  };
  for (const Case& c : cases) {
    auto layout = makeLayout(c.fields);
    ASSERT_FALSE(layout.ok()) << c.what;
    EXPECT_EQ(layout.code(), code::kStructure) << c.what;
  }
}

TEST(DbfFormatTest, WideCharacterFieldKeepsHighByteInDecimalCount) {
  auto layout = makeLayout({{"ti", FieldType::Character, 16},
                            {"LE", FieldType::Numeric, 8},
                            {"FP", FieldType::Character, 520}});
  ASSERT_TRUE(layout.ok());
  // The extra 1 is the deletion mark in front of the fields, giving 545.
  EXPECT_EQ(layout->recordLength, 1 + 16 + 8 + 520);
  // A 32-byte prefix, 32 bytes per field and the terminator make 129.
  EXPECT_EQ(layout->headerLength, 32 + 3 * 32 + 1);
  EXPECT_EQ(layout->fields[0].name, "TI");

  const std::string header = encodeHeader(*layout, 7, DbfDate{2024, 3, 8}, true);
  ASSERT_EQ(header.size(), 129u);
  EXPECT_EQ(header[0], 0x03);
  EXPECT_EQ(header[1], 124);  // years since 1900
  EXPECT_EQ(header[2], 3);
  EXPECT_EQ(header[3], 8);
  EXPECT_EQ(header[4], 7);
  // 129 does not fit a signed char, hence the cast before comparing.
  EXPECT_EQ(static_cast<unsigned char>(header[8]), 129);
  EXPECT_EQ(header[28], 0x01);
  // The third descriptor starts at byte 96, after the prefix and two descriptors.
  const char* fp = header.data() + 3 * 32;
  EXPECT_EQ(std::string(fp, 2), "FP");
  EXPECT_EQ(fp[11], 'C');
  // 520 is 2 * 256 + 8, so the width byte holds 8 and the decimal count byte holds 2. Character
  // fields have no decimals, which leaves that byte free for the high part.
  EXPECT_EQ(static_cast<unsigned char>(fp[16]), 520 & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(fp[17]), 520 >> 8);
  EXPECT_EQ(header.back(), 0x0D);

  auto prefix = decodePrefix(header);
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(prefix->recordCount, 7u);
  auto decoded = decodeLayout(*prefix, header);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->fields.size(), 3u);
  // A decoder that read the width byte alone would report 8 here.
  EXPECT_EQ(decoded->fields[2].width, 520);
  EXPECT_EQ(decoded->fields[1].type, FieldType::Numeric);
  EXPECT_EQ(decoded->fields[1].width, 8);
}

TEST(DbfFormatTest, DamagedHeadersAreRefused) {
  auto layout = makeLayout({{"A", FieldType::Character, 10}, {"N", FieldType::Numeric, 8}});
  ASSERT_TRUE(layout.ok());
  const std::string good = encodeHeader(*layout, 0, DbfDate{}, false);
  struct Case {
    const char* what;
    std::size_t at;
    char value;
  };
  // Each case spoils one byte of a valid header. The true record length is 1 + 10 + 8 = 19, so 99
  // contradicts the fields, and 32 + 11 is the type byte of the first descriptor.
  const Case cases[] = {
      {"memo version", 0, static_cast<char>(0xF5 + 0x01)},
      {"record length", 10, 99},
      {"terminator", good.size() - 1, 'x'},
      {"field type", 32 + 11, 'M'},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.at] = c.value;
    auto prefix = decodePrefix(bad);
    // Either decoding step may do the refusing. The short circuit also keeps a failed prefix from
    // being dereferenced.
    const bool refused = !prefix.ok() || !decodeLayout(*prefix, bad).ok();
    EXPECT_TRUE(refused) << c.what;
  }
  // One byte short of the 32-byte prefix.
  EXPECT_FALSE(decodePrefix(good.substr(0, 31)).ok());
}

}  // namespace
}  // namespace vg::platform::xbase

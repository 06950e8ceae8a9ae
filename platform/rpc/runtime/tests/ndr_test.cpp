// NDR writer and reader: alignment, arrays, strings, pointers, and malformed stub data.
#include "platform/rpc/runtime/ndr.h"

#include <gtest/gtest.h>

namespace vg::platform::rpc {
namespace {

// Runs the NDR writer and reader against each other, then the reader alone against damaged bytes.
// The round trip reads values in the order they were written, because the stream carries no type
// tags and each read depends on the offset left by the one before. The malformed inputs are built
// by hand and must all give the same bad-stub-data code.
TEST(Ndr, RoundTripsEveryKindWithAlignment) {
  NdrWriter writer;
  writer.u8(7);
  writer.u32(0x11223344);  // padded to offset 4
  const std::vector<BYTE> bytes{1, 2, 3};
  writer.conformantArray(bytes);
  // The maximum (10) exceeds the three elements sent; the reader must return only those three.
  writer.conformantVaryingArray(bytes, 10);
  writer.wideString(u"VGLRSVC");
  writer.uniquePointer(false);
  writer.uniquePointer(true);
  writer.u16(0xBEEF);
  writer.u64(0x0102030405060708ull);
  const auto data = writer.take();
  ASSERT_EQ(data[1], 0);  // padding
  EXPECT_EQ(data[4], 0x44);

  NdrReader reader(data);
  EXPECT_EQ(reader.u8().value(), 7);
  EXPECT_EQ(reader.u32().value(), 0x11223344u);
  auto array = reader.conformantArray().value();
  EXPECT_EQ(std::vector<BYTE>(array.begin(), array.end()), bytes);
  auto varying = reader.conformantVaryingArray().value();
  EXPECT_EQ(std::vector<BYTE>(varying.begin(), varying.end()), bytes);
  EXPECT_EQ(reader.wideString().value(), u"VGLRSVC");
  EXPECT_FALSE(reader.uniquePointer().value());
  EXPECT_TRUE(reader.uniquePointer().value());
  EXPECT_EQ(reader.u16().value(), 0xBEEF);
  EXPECT_EQ(reader.u64().value(), 0x0102030405060708ull);
  // Nothing left over shows that the reader skipped just the padding the writer added.
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(Ndr, MalformedDataIsRefusedWithoutReadingPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<BYTE> data;
    int kind;  // 0 conformant array, 1 conformant varying, 2 wide string
  };
  // Counts are little-endian DWORDs: the first row claims 0x7FFFFFFF elements with two bytes
  // behind it. Kinds 1 and 2 start with maximum, offset and actual count, so 1, 0, 2 claims two
  // elements where one is the maximum.
  const std::vector<Case> cases{
      {"count beyond the data", {0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, 0},
      {"truncated count", {1, 0}, 0},
      {"varying offset not zero", {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}, 1},
      {"actual above maximum", {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 9, 9, 0, 0}, 1},
      {"string without terminator", {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'B', 0}, 2},
      {"empty string counts", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
      {"huge string count", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    NdrReader reader(c.data);
    DWORD code = 0;
    if (c.kind == 0) code = reader.conformantArray().code();
    if (c.kind == 1) code = reader.conformantVaryingArray().code();
    if (c.kind == 2) code = reader.wideString().code();
    EXPECT_EQ(code, err::kRpcBadStubData) << c.name;
  }
}

}  // namespace
}  // namespace vg::platform::rpc

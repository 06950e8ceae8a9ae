// Message blobs: host and network layout, count rules, typed pops, cut items, the size limit,
// pushes from text and the log header.
#include "mgmt/sdk/blob/ent_blob.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/golden.h"

namespace vg::mgmt {
namespace {

using vg::testing::bytesEqual;
using vg::testing::fromHex;

// Each test gets a fresh handle and closes it at the end, so a test may leave any items or read
// position behind.
class EntBlobTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(En_Msg_CreateHandle(&m_blob), 0); }
  void TearDown() override { EXPECT_EQ(En_Msg_CloseHandle(m_blob), 0); }
  // Copies the host form from the start of the buffer, whatever has been popped.
  std::vector<std::uint8_t> used() const {
    const unsigned char* start = En_Msg_GetBuffer(m_blob);
    return {start, start + En_Msg_BytesUsed(m_blob)};
  }
  // Gives the big-endian form, led by a four-byte length that does not count itself.
  // En_Msg_GetContent reports success as 1, unlike the pushes with their 0, and its block must go
  // back through En_Msg_FreeContent.
  std::vector<std::uint8_t> network() const {
    unsigned char* block = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(En_Msg_GetContent(m_blob, &block, &length), 1);
    std::vector<std::uint8_t> bytes(block, block + length);
    En_Msg_FreeContent(block);
    return bytes;
  }

  CMessageBuffer* m_blob = nullptr;
};

TEST_F(EntBlobTest, ItemsAreLittleEndianInTheHostFormAndBigEndianOnTheNetwork) {
  // An item is its ID, type, byte count and value, the first three as four-byte fields. Here the
  // ID is 7, the type 1 and the count 4, since a string's count includes its terminator.
  ASSERT_EQ(En_Msg_Push_String(m_blob, 7, "abc"), 0);
  EXPECT_TRUE(bytesEqual(used(), fromHex("07000000 01000000 04000000 61626300")));
  ASSERT_EQ(En_Msg_ResetBuffer(m_blob), 0);

  // Group marks carry neither count nor value: 1 gives type 100 (0x64) for a start and 0 gives
  // type 101 (0x65) for an end. The length is 8 + 14 + 8 = 30, or 0x1e.
  ASSERT_EQ(En_Msg_PushGroup(m_blob, 10, 1), 0);
  ASSERT_EQ(En_Msg_Push_UInt16(m_blob, 11, 0x0102), 0);
  ASSERT_EQ(En_Msg_PushGroup(m_blob, 10, 0), 0);
  EXPECT_TRUE(
      bytesEqual(network(), fromHex("0000001e 0000000a 00000064 0000000b 00000005 00000002 0102"
                                    "0000000a 00000065")));

  ASSERT_EQ(En_Msg_ResetBuffer(m_blob), 0);
  // The count of a wide string is in bytes: two characters and the terminator make 6. On the
  // network each 16-bit unit is swapped by itself, while plain bytes such as 010203 keep their
  // order.
  ASSERT_EQ(En_Msg_Push_WString(m_blob, 1, u"A\u00E9"), 0);
  ASSERT_EQ(En_Msg_Push_Int32(m_blob, 2, -2), 0);
  ASSERT_EQ(En_Msg_Push_Int16(m_blob, 3, -2), 0);
  ASSERT_EQ(En_Msg_Push_Byte(m_blob, 4, "\x01\x02\x03", 3), 0);
  EXPECT_TRUE(bytesEqual(used(), fromHex("01000000 02000000 06000000 4100 e900 0000"
                                         "02000000 06000000 04000000 feffffff"
                                         "03000000 04000000 02000000 feff"
                                         "04000000 03000000 03000000 010203")));
  EXPECT_TRUE(bytesEqual(network(), fromHex("0000003f"
                                            "00000001 00000002 00000006 0041 00e9 0000"
                                            "00000002 00000006 00000004 fffffffe"
                                            "00000003 00000004 00000002 fffe"
                                            "00000004 00000003 00000003 010203")));
  // The content walk does not move the caller's read position.
  std::uint32_t id = 0;
  const char16_t* text = nullptr;
  // Two network forms have been built since the last reset, yet this pop still finds the first
  // item.
  ASSERT_EQ(En_Msg_Pop_WString(m_blob, &id, &text), 0);
  EXPECT_EQ(id, 1u);
}

TEST_F(EntBlobTest, CountsMustFitTheType) {
  const unsigned char four[4] = {1, 2, 3, 4};
  // One push and the code it must return; the count is in bytes for all types.
  struct Case {
    std::uint32_t type;
    const void* bytes;
    std::uint32_t count;
    int expected;
  };
  // Numeric types take exactly their own size. A string's terminator must be the last byte
  // counted: "ab\0c" ends at its third byte, not its fourth, and "abc" with count 3 has none in
  // range. A wide count of 3 is not a whole number of units. Type 12 is refused, while type 8 is
  // stored as given.
  const Case cases[] = {
      {X_INT16, four, 4, X_FAIL_SIZE_MISMATCH},
      {X_UINT32, four, 2, X_FAIL_SIZE_MISMATCH},
      {12, four, 4, X_FAIL_NO_SUCH_TYPE},
      {X_STRING, "ab\0c", 4, X_FAIL_SIZE_MISMATCH},
      {X_STRING, "abc", 3, X_FAIL_SIZE_MISMATCH},
      {X_WSTRING, "a\0\0", 3, X_FAIL_SIZE_MISMATCH},
      {X_BYTE, nullptr, 4, X_FAIL_BAD_ARGUMENT},
      {X_BYTE, four, 0, X_FAIL_BAD_ARGUMENT},
      {X_BYTE, four, 1, 0},
      {8, four, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(En_Msg_Push_Blob(m_blob, 1, c.type, c.bytes, c.count), c.expected)
        << c.type << "/" << c.count;
  }
  EXPECT_EQ(En_Msg_Push_String(m_blob, 1, nullptr), X_FAIL_BAD_ARGUMENT);
  EXPECT_EQ(En_Msg_Push_Blob(nullptr, 1, X_BYTE, four, 1), X_FAIL_BAD_ARGUMENT);
  // Only the last two rows were stored, each behind a 12-byte header: 12 + 1 and 12 + 3. The
  // refused pushes left no partial item.
  EXPECT_EQ(En_Msg_BytesUsed(m_blob), 13u + 15u);
  // A type the reader does not know ends the network form: the items before it stay.
  EXPECT_TRUE(bytesEqual(network(), fromHex("0000000d 00000001 00000003 00000001 01")));
}

TEST_F(EntBlobTest, TypedPopsConsumeMismatchesAndStopAtTheEnd) {
  std::uint32_t id = 0;
  std::int32_t value = 0;
  // Before the first push there is no storage, and rewinding reports that with a different code
  // than popping does.
  EXPECT_EQ(En_Msg_Begin(m_blob), X_FAIL_NO_STORAGE_TO_REWIND);
  EXPECT_EQ(En_Msg_Pop_Int32(m_blob, &id, &value), X_FAIL_NO_STORAGE);
  ASSERT_EQ(En_Msg_Push_String(m_blob, 1, "text"), 0);
  ASSERT_EQ(En_Msg_Push_Int32(m_blob, 2, 42), 0);
  // The failed pop still steps over the string, which is why the next one finds item 2. A caller
  // who wants to try another type has to rewind with En_Msg_Begin first.
  EXPECT_EQ(En_Msg_Pop_Int32(m_blob, &id, &value), X_FAIL_TYPE_MISMATCH);
  ASSERT_EQ(En_Msg_Pop_Int32(m_blob, &id, &value), 0);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(En_Msg_Pop_Int32(m_blob, &id, &value), X_FAIL_NO_MORE_ITEMS);
  ASSERT_EQ(En_Msg_Begin(m_blob), 0);
  const char* text = nullptr;
  ASSERT_EQ(En_Msg_Pop_String(m_blob, &id, &text), 0);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(En_Msg_Pop_String(m_blob, nullptr, &text), X_FAIL_BAD_ARGUMENT);

  EXPECT_EQ(En_Msg_FreeBuffer(m_blob), 0);  // the handle stays usable
  EXPECT_EQ(En_Msg_BytesUsed(m_blob), 0u);
  // A push after En_Msg_FreeBuffer gets storage again, and reading starts at the new first item.
  ASSERT_EQ(En_Msg_PushGroup(m_blob, 5, 1), 0);
  // Starts at -1, a value that is neither a group start nor a group end, so a pop that wrote
  // nothing would show.
  int start = -1;
  ASSERT_EQ(En_Msg_PopGroup(m_blob, &id, &start), 0);
  EXPECT_EQ(start, 1);
}

// A received blob whose item runs past the bytes it has is refused where it stands.
TEST_F(EntBlobTest, CutItemsAreRefusedWithoutMoving) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The first row claims 100 bytes (0x64) and holds 4. In the last row a 32-bit sum of the 12-byte
  // header and the count would wrap round to 11 and seem to fit in the 13 bytes present, so a
  // bounds check must not rely on that sum.
  const Case cases[] = {
      {"count past the end", fromHex("01000000 03000000 64000000 01020304")},
      {"count field cut", fromHex("01000000 03000000 6400")},
      {"type field cut", fromHex("01000000 03")},
      {"huge count", fromHex("01000000 03000000 ffffffff 01")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(En_Msg_PutBuffer(m_blob, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())),
              0)
        << c.name;
    std::uint32_t id = 0;
    const unsigned char* bytes = nullptr;
    std::uint32_t count = 0;
    // The second attempt must fail with the same code, which shows that the read position stayed.
    // This differs from a type mismatch, which consumes the item.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(En_Msg_Pop_Byte(m_blob, &id, &bytes, &count), X_FAIL_SIZE_MISMATCH) << c.name;
    }
    // A cut item does not make the network form fail; it ends it, leaving just a length field of
    // 0.
    EXPECT_TRUE(bytesEqual(network(), fromHex("00000000"))) << c.name;
  }
  EXPECT_EQ(En_Msg_PutBuffer(m_blob, nullptr, 4), X_FAIL_BAD_ARGUMENT);
}

TEST_F(EntBlobTest, SizeLimitRefusesTheWholeItem) {
  ASSERT_EQ(En_Msg_Push_UInt32(m_blob, 1, 5), 0);
  const unsigned char small[1] = {0};
  // The limit is tested before any byte is read, so the count alone decides.
  EXPECT_EQ(En_Msg_Push_Byte(m_blob, 2, small, kBlobSizeLimit), X_FAIL_SIZE_LIMIT);
  // The first item alone remains: 12 bytes of header and 4 of value.
  EXPECT_EQ(En_Msg_BytesUsed(m_blob), 16u);
  // Capacity is still one growth unit, so the refusal comes before the buffer is enlarged.
  EXPECT_EQ(m_blob->capacity(), kBlobGrowthUnit);
}

TEST_F(EntBlobTest, PushByFormatReadsTheTextAsTheType) {
  // Numbers are read from the front of the text, so "7 apples" gives 7. Strings are stored as
  // UTF-8 with a terminator, which makes "café" 6 bytes. Raw bytes get no terminator, and a group
  // end ignores its text.
  EXPECT_EQ(Push_BLOB_by_Format(m_blob, X_INT32, 1, u"42"), 0);
  EXPECT_EQ(Push_BLOB_by_Format(m_blob, X_UINT16, 2, u"7 apples"), 0);
  EXPECT_EQ(Push_BLOB_by_Format(m_blob, X_STRING, 3, u"caf\u00E9"), 0);
  EXPECT_EQ(Push_BLOB_by_Format(m_blob, X_BYTE, 4, u"xy"), 0);
  EXPECT_EQ(Push_BLOB_by_Format(m_blob, X_GROUP_END, 5, u""), 0);
  const std::uint32_t before = En_Msg_BytesUsed(m_blob);
  // For a type it cannot push, the function returns the number read from the text and adds
  // nothing. A result other than 0 is therefore not always one of the failure codes.
  EXPECT_EQ(Push_BLOB_by_Format(m_blob, 50, 6, u"42"), 42);
  EXPECT_EQ(En_Msg_BytesUsed(m_blob), before);
  EXPECT_TRUE(bytesEqual(used(), fromHex("01000000 06000000 04000000 2a000000"
                                         "02000000 05000000 02000000 0700"
                                         "03000000 01000000 06000000 636166c3a900"
                                         "04000000 03000000 02000000 7879"
                                         "05000000 65000000")));
  // The stored value is 259 characters and a terminator, 260 bytes behind the 12-byte header. The
  // cut is silent: the push still returns 0.
  const std::u16string longText(300, u'a');
  ASSERT_EQ(Push_BLOB_by_Format(m_blob, X_STRING, 7, longText.c_str()), 0);
  EXPECT_EQ(En_Msg_BytesUsed(m_blob), before + 12 + 260);  // cut to 259 characters
}

TEST(EntBlobHeaderTest, LogHeaderText) {
  char* block = nullptr;
  std::uint32_t length = 0;
  // Success is 1 here as well. The length leaves out the terminator, and the block is released
  // like network content.
  ASSERT_EQ(En_Msg_Prepare_Log_Header("G", 3, &block, &length), 1);
  EXPECT_STREQ(block, "Action=3&SLF_ProductGUID=G&MsgVer=5.0\r\n");
  EXPECT_EQ(length, std::strlen(block));
  En_Msg_FreeContent(block);
}

}  // namespace
}  // namespace vg::mgmt

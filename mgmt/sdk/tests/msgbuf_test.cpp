// Message buffers: byte layout, growth, mode and limit errors, patches, strings and growth failure.
#include "mgmt/sdk/msgbuf.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mgmt/sdk/detail/allocator.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "testing/golden.h"

namespace vg::mgmt {
namespace {

using vg::testing::bytesEqual;
using vg::testing::fromHex;

// Gives each test a buffer in write mode and an empty error stack. A test that gives its
// descriptor away must set m_buf to null, which tells TearDown not to free it.
class MsgbufTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearErrStack();
    // A size of 0 selects the default allocation, which a later test measures as 1000 bytes.
    ASSERT_EQ(KHV_allocMsgbuf(&m_buf, 0), 0);
  }
  void TearDown() override {
    if (m_buf) {
      EXPECT_EQ(KHV_freeMsgbuf(m_buf), 0);
    }
    clearErrStack();
  }
  std::size_t size() const { return static_cast<std::size_t>(m_buf->end - m_buf->start); }
  // Measures from the start to the cursor. After a reset the cursor marks the read position, so
  // the same sum then gives the bytes consumed.
  std::size_t written() const { return static_cast<std::size_t>(m_buf->cursor - m_buf->start); }
  std::vector<std::uint8_t> writtenBytes() const { return {m_buf->start, m_buf->cursor}; }

  KHV_MsgbufDesc* m_buf = nullptr;
};

TEST_F(MsgbufTest, PutsWriteBigEndianFieldsAndGetsReadThemBack) {
  ASSERT_EQ(KHV_putBufChar1(-2, m_buf), 0);
  ASSERT_EQ(KHV_putBufUchar1(0xAB, m_buf), 0);
  ASSERT_EQ(KHV_putBufInt2(-2, m_buf), 0);
  ASSERT_EQ(KHV_putBufUint2(0x1234, m_buf), 0);
  ASSERT_EQ(KHV_putBufUnicode(u'\u00E9', m_buf), 0);
  ASSERT_EQ(KHV_putBufInt4(-2, m_buf), 0);
  ASSERT_EQ(KHV_putBufUint4(0x01020304, m_buf), 0);
  ASSERT_EQ(KHV_putBufString("ab", m_buf), 0);
  // The counted form writes the three bytes alone, while the plain string before it and the wide
  // string after it carry terminators.
  ASSERT_EQ(KHV_putBufStringL("xyz", 3, m_buf), 0);
  ASSERT_EQ(KHV_putBufUnicodeString(u"A\u00E9", m_buf), 0);
  EXPECT_TRUE(
      bytesEqual(writtenBytes(), fromHex("fe ab fffe 1234 00e9 fffffffe 01020304 616200 78797a"
                                         "0041 00e9 0000")));
  std::uint32_t length = 0;
  ASSERT_EQ(KHV_getBufLen(m_buf, &length), 0);
  // In write mode the length is what has been put: 1 + 1 + 2 + 2 + 2 + 4 + 4 + 3 + 3 + 6 = 28.
  EXPECT_EQ(length, 28u);

  // Moves the cursor back to the start and turns the buffer from writing to reading. The gets have
  // to follow the order of the puts, as no types are stored.
  ASSERT_EQ(KHV_resetMsgbufDesc(m_buf), 0);
  std::int8_t c = 0;
  std::uint8_t uc = 0;
  std::int16_t s = 0;
  std::uint16_t us = 0;
  char16_t unit = 0;
  std::int32_t i = 0;
  std::uint32_t ui = 0;
  ASSERT_EQ(KHV_getBufChar1(&c, m_buf), 0);
  ASSERT_EQ(KHV_getBufUchar1(&uc, m_buf), 0);
  ASSERT_EQ(KHV_getBufInt2(&s, m_buf), 0);
  ASSERT_EQ(KHV_getBufUint2(&us, m_buf), 0);
  ASSERT_EQ(KHV_getBufUnicode(&unit, m_buf), 0);
  ASSERT_EQ(KHV_getBufInt4(&i, m_buf), 0);
  ASSERT_EQ(KHV_getBufUint4(&ui, m_buf), 0);
  // Widened to long long so that the negative values are compared with their sign.
  EXPECT_EQ(std::vector<long long>({c, uc, s, us, unit, i, ui}),
            std::vector<long long>({-2, 0xAB, -2, 0x1234, 0xE9, -2, 0x01020304}));
  // Looks ahead without moving the cursor, so the get below still reads the same string. The
  // terminator is not counted.
  EXPECT_EQ(KHV_getStringLen(m_buf), 2);
  char* text = nullptr;
  ASSERT_EQ(KHV_getBufString(&text, m_buf), 0);
  EXPECT_STREQ(text, "ab");
  // The gets hand out their own allocations, which the caller returns through nv_mp_free.
  nv_mp_free(text);
  void* bytes = nullptr;
  ASSERT_EQ(KHV_getBufStringL(&bytes, 3, m_buf), 0);
  // Compared by length because a counted get promises no terminator.
  EXPECT_EQ(std::memcmp(bytes, "xyz", 3), 0);
  nv_mp_free(bytes);
  EXPECT_EQ(KHV_getUnicodeStringLen(m_buf), 2);
  char16_t* wide = nullptr;
  ASSERT_EQ(KHV_getBufUnicodeString(&wide, m_buf), 0);
  EXPECT_EQ(std::u16string(wide), u"A\u00E9");
  nv_mp_free(wide);
  ASSERT_EQ(KHV_getBufLen(m_buf, &length), 0);
  EXPECT_EQ(length, 1000u - 28u);  // a reset buffer reads over the whole allocation
}

TEST_F(MsgbufTest, GrowsInWholeStepsOfTenThousandBeyondThePut) {
  EXPECT_EQ(size(), 1000u);
  EXPECT_TRUE(std::all_of(m_buf->start, m_buf->end, [](unsigned char b) { return b == 0; }));
  // The first 1000 puts fill the buffer, and the last one forces a growth of 10000.
  for (int i = 0; i < 1001; ++i) ASSERT_EQ(KHV_putBufUchar1(1, m_buf), 0);
  EXPECT_EQ(size(), 11000u);
  // Bytes gained by growth are zeroed too, like those of a new buffer.
  EXPECT_TRUE(std::all_of(m_buf->cursor, m_buf->end, [](unsigned char b) { return b == 0; }));

  // Clearing goes back to the start for writing but keeps the grown allocation of 11000.
  ASSERT_EQ(KHV_clearBuf(m_buf), 0);
  ASSERT_EQ(KHV_skipBuf(11000 - 500, m_buf), 0);  // write mode: skipping leaves 500 bytes of room
  const std::vector<char> big(25000, 'x');
  // There is room for 500 of the 25000 bytes. Two steps would make it 20500, still too little, so
  // three are added, all in this one put.
  ASSERT_EQ(KHV_putBufStringL(big.data(), 25000, m_buf), 0);
  EXPECT_EQ(size(), 11000u + 30000u);
  EXPECT_EQ(written(), 10500u + 25000u);
}

TEST_F(MsgbufTest, FailuresRecordTheirCodeAndLeaveCursorAndBytes) {
  ASSERT_EQ(KHV_putBufUint2(0x0102, m_buf), 0);
  std::int32_t value = 0;
  // The result is the call's return value, and recorded is the code then on top of the error
  // stack. The two can differ: some calls fail without recording anything, which shows as 0.
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    int recorded;
  };
  // Two bytes have been written. A patch at offset 2 starts right at the cursor and fails with
  // plain KHV_ERROR, while offset 3 lies beyond it and is a limit violation. A four-byte field at
  // offset 0 would also pass the cursor. The skip would reach 2 + 999 = 1001, one more than the
  // allocation.
  const std::vector<Case> writeModeCases = {
      {"get on a write buffer", [&] { return KHV_getBufInt4(&value, m_buf); }, KHV_ERR_BUF_PUT_ONLY,
       KHV_ERR_BUF_PUT_ONLY},
      {"missing out value", [&] { return KHV_getBufInt4(nullptr, m_buf); }, KHV_ERR_ILLEGAL_PARAM,
       KHV_ERR_ILLEGAL_PARAM},
      {"missing string", [&] { return KHV_putBufString(nullptr, m_buf); }, KHV_ERR_ILLEGAL_PARAM,
       KHV_ERR_ILLEGAL_PARAM},
      {"patch at the written length", [&] { return KHV_putBufUint2RA(7, 2, m_buf); }, KHV_ERROR, 0},
      {"patch past the written length", [&] { return KHV_putBufUint2RA(7, 3, m_buf); },
       KHV_ERR_BUF_LIMIT_VIOLATION, KHV_ERR_BUF_LIMIT_VIOLATION},
      {"patch field past the cursor", [&] { return KHV_putBufUint4RA(7, 0, m_buf); }, KHV_ERROR, 0},
      {"byte patch past the cursor", [&] { return KHV_putBufStringLRA("abc", 3, 0, m_buf); },
       KHV_ERROR, 0},
      {"byte patch without bytes", [&] { return KHV_putBufStringLRA(nullptr, 1, 0, m_buf); },
       KHV_ERR_ILLEGAL_PARAM, KHV_ERR_ILLEGAL_PARAM},
      {"float put", [&] { return KHV_putBufFloat4(1.0f, m_buf); }, KHV_ERR_NOT_IMPLEMENTED, 0},
      {"float get", [&] { return KHV_getBufFloat8(nullptr, m_buf); }, KHV_ERR_NOT_IMPLEMENTED, 0},
      {"skip past the end", [&] { return KHV_skipBuf(999, m_buf); }, KHV_ERR_BUF_LIMIT_VIOLATION,
       KHV_ERR_BUF_LIMIT_VIOLATION},
  };
  for (const Case& c : writeModeCases) {
    // Without this, a call that records nothing would show the code of the case before it.
    clearErrStack();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(getTopErrorCode(), c.recorded) << c.name;
    EXPECT_EQ(written(), 2u) << c.name;
    EXPECT_EQ(m_buf->start[0], 1) << c.name;
  }

  // A patch that fits overwrites the bytes in place and does not move the cursor, so the written
  // length is still 2.
  ASSERT_EQ(KHV_putBufUint2RA(0xBEEF, 0, m_buf), 0);
  EXPECT_TRUE(bytesEqual(writtenBytes(), fromHex("beef")));

  unsigned char three[3] = {1, 2, 3};
  KHV_MsgbufDesc* in = nullptr;
  // Attaching gives a read buffer directly over the caller's array, not over a copy.
  ASSERT_EQ(KHV_attachMsgbufDesc(&in, three, 3), 0);
  const std::vector<Case> readModeCases = {
      {"int4 with three bytes left", [&] { return KHV_getBufInt4(&value, in); },
       KHV_ERR_BUF_LIMIT_VIOLATION, KHV_ERR_BUF_LIMIT_VIOLATION},
      {"put on a read buffer", [&] { return KHV_putBufUchar1(9, in); }, KHV_ERR_BUF_GET_ONLY,
       KHV_ERR_BUF_GET_ONLY},
      {"unterminated string", [&] { return KHV_getStringLen(in); }, KHV_ERR_BUF_LIMIT_VIOLATION,
       KHV_ERR_BUF_LIMIT_VIOLATION},
      {"bounded get of an unterminated string",
       [&] {
         char* text = nullptr;
         return KHV_getBufStringN(&text, 2, in);
       },
       KHV_ERR_BUF_LIMIT_VIOLATION, KHV_ERR_BUF_LIMIT_VIOLATION},
      {"bounded get of size 0",
       [&] {
         // A bounded get counts the terminator in its size, so a size of 0 leaves no room even for
         // an empty string.
         char* text = nullptr;
         return KHV_getBufStringN(&text, 0, in);
       },
       KHV_ERR_ILLEGAL_PARAM, KHV_ERR_ILLEGAL_PARAM},
  };
  for (const Case& c : readModeCases) {
    clearErrStack();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(getTopErrorCode(), c.recorded) << c.name;
    EXPECT_EQ(in->cursor, in->start) << c.name;
    EXPECT_EQ(three[0], 1) << c.name;
  }
  void* address = nullptr;
  std::uint32_t length = 0;
  // Detached and not freed, because freeing the buffer would also free its bytes, and these are an
  // array on the stack.
  ASSERT_EQ(KHV_detachMsgbufDesc(in, &address, &length), 0);
  EXPECT_EQ(address, three);
  EXPECT_EQ(length, 3u);
}

TEST_F(MsgbufTest, BrokenCheckWordFailsEveryOperation) {
  // The check word marks a descriptor as valid, and each call in the list has to test it before
  // using any other field.
  m_buf->check = 0xBEEF;
  std::uint32_t value = 0;
  void* address = nullptr;
  // The free must refuse as well, since the buffer is still needed afterwards. The last call
  // passes no descriptor at all and must be reported in the same way.
  const std::vector<std::function<int()>> calls = {
      [&] { return KHV_putBufUint4(1, m_buf); },
      [&] { return KHV_getBufUint4(&value, m_buf); },
      [&] { return KHV_getBufLen(m_buf, &value); },
      [&] { return KHV_getBufAddr(m_buf, &address); },
      [&] { return KHV_skipBuf(1, m_buf); },
      [&] { return KHV_putBufUint2RA(1, 0, m_buf); },
      [&] { return KHV_resetMsgbufDesc(m_buf); },
      [&] { return KHV_clearBuf(m_buf); },
      [&] { return KHV_getStringLen(m_buf); },
      [&] { return KHV_freeMsgbuf(m_buf); },
      [&] { return KHV_getUnicodeStringLen(nullptr); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    clearErrStack();
    // The caller sees only KHV_ERROR; the precise reason is on the error stack.
    EXPECT_EQ(calls[i](), KHV_ERROR) << "call " << i;
    EXPECT_EQ(getTopErrorCode(), KHV_ERR_BUF_DESC_INVALID) << "call " << i;
  }
  // Restored so that TearDown can free the buffer.
  m_buf->check = kMsgbufCheckWord;
}

TEST_F(MsgbufTest, BoundedStringGetsCutButConsumeTheWholeString) {
  ASSERT_EQ(KHV_putBufString("abcdef", m_buf), 0);
  ASSERT_EQ(KHV_putBufUnicodeString(u"uvwxyz", m_buf), 0);
  ASSERT_EQ(KHV_putBufString("ghi", m_buf), 0);
  ASSERT_EQ(KHV_resetMsgbufDesc(m_buf), 0);
  char* text = nullptr;
  // The limit of 4 includes the terminator, so three characters are returned. The cursor still
  // passes all of "abcdef" and its terminator, 7 bytes, which keeps the next get in step.
  ASSERT_EQ(KHV_getBufStringN(&text, 4, m_buf), 0);
  EXPECT_STREQ(text, "abc");
  nv_mp_free(text);
  EXPECT_EQ(written(), 7u);
  // Filled with 9 so that a missing terminator would show.
  char16_t wide[3] = {9, 9, 9};
  ASSERT_EQ(KHV_copyBufUnicodeStringN(wide, 3, m_buf), 0);
  EXPECT_EQ(std::u16string(wide), u"uv");
  // Six characters and a terminator at two bytes each are 14 bytes, though only two characters
  // fitted.
  EXPECT_EQ(written(), 7u + 14u);
  char small[2] = {9, 9};
  ASSERT_EQ(KHV_copyBufStringN(small, 2, m_buf), 0);
  EXPECT_STREQ(small, "g");
  EXPECT_EQ(written(), 7u + 14u + 4u);
}

// A growth that cannot get memory fails that put alone: the buffer keeps its bytes and stays
// usable.
TEST_F(MsgbufTest, FailedGrowthKeepsTheBufferAndItsBytes) {
  ASSERT_EQ(KHV_putBufString("kept", m_buf), 0);
  // These function pointers are shared with the code under test. The real one is put back straight
  // after the failing put, before any check, so that later allocations work.
  auto& functions = detail::allocatorFunctions();
  const auto realReallocate = functions.reallocate;
  functions.reallocate = [](void*, std::size_t) -> void* { return nullptr; };
  const std::vector<char> big(2000, 'x');
  // A failed realloc leaves the old block valid, so the buffer may take over the new address only
  // once it is known not to be null. Otherwise the old bytes would be lost.
  EXPECT_EQ(KHV_putBufStringL(big.data(), 2000, m_buf), KHV_ERROR);
  functions.reallocate = realReallocate;
  EXPECT_EQ(getTopErrorCode(), KHV_ERR_BUF_MEM_REALLOC_FAILED);
  EXPECT_EQ(size(), 1000u);
  // Four characters and the terminator; nothing of the big put was written.
  EXPECT_EQ(written(), 5u);
  EXPECT_STREQ(reinterpret_cast<const char*>(m_buf->start), "kept");
  // The same put succeeds once memory can be had, without a reset in between.
  ASSERT_EQ(KHV_putBufStringL(big.data(), 2000, m_buf), 0);
  EXPECT_EQ(written(), 2005u);
  EXPECT_STREQ(reinterpret_cast<const char*>(m_buf->start), "kept");
}

TEST_F(MsgbufTest, LifeOfABufferArgumentsAndDetach) {
  KHV_MsgbufDesc* other = nullptr;
  EXPECT_EQ(KHV_allocMsgbuf(nullptr, 10), KHV_ERR_ILLEGAL_PARAM);
  char byte = 0;
  EXPECT_EQ(KHV_attachMsgbufDesc(&other, &byte, 0), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(KHV_attachMsgbufDesc(&other, nullptr, 1), KHV_ERR_ILLEGAL_PARAM);
  // A refused attach has not stored anything in the output pointer.
  EXPECT_EQ(other, nullptr);

  ASSERT_EQ(KHV_putBufUint4(0xCAFEBABE, m_buf), 0);
  void* address = nullptr;
  std::uint32_t length = 0;
  // Both outputs are required, and a refused detach leaves the descriptor usable for the call
  // below.
  EXPECT_EQ(KHV_detachMsgbufDesc(m_buf, &address, nullptr), KHV_ERR_ILLEGAL_PARAM);
  ASSERT_EQ(KHV_detachMsgbufDesc(m_buf, &address, &length), 0);
  // The descriptor is gone after the detach, so TearDown must not free it. The bytes now belong to
  // the caller.
  m_buf = nullptr;
  // Detaching a write buffer reports the 4 bytes written, not the 1000 allocated.
  EXPECT_EQ(length, 4u);
  KHV_MsgbufDesc* reread = nullptr;
  ASSERT_EQ(KHV_attachMsgbufDesc(&reread, address, length), 0);
  std::uint32_t value = 0;
  ASSERT_EQ(KHV_getBufUint4(&value, reread), 0);
  EXPECT_EQ(value, 0xCAFEBABEu);
  EXPECT_EQ(KHV_freeMsgbuf(reread), 0);  // frees the detached bytes too
}

}  // namespace
}  // namespace vg::mgmt

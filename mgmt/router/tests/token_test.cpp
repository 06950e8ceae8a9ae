// Token text and GUID text: parsing, formatting, limits and refusals.
#include "mgmt/router/token.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt {
namespace {

// Round-trip and refusal tests for the token and GUID text conversions. Each accepted token text
// is parsed, checked field by field, formatted back and compared with the original. The refusal
// tests look at the returned code and, for bad text, at the error trace, which they clear so that
// one case does not leak into the next. Texts and tokens made by the conversions are freed by the
// test that asked for them.
struct TokenCase {
  const char* text;
  std::int32_t connectionId;
  std::int32_t secondId;
  const char* hostId;
};

TEST(TokenTest, TextParsesAndFormatsBackUnchanged) {
  // The number fields are 6 and 8 characters wide with the sign included, so -1 reads "-00001" and
  // then "-0000001". What follows is the host id, which may hold '>' and ':'.
  const TokenCase cases[] = {
      {"01060900000100000000host", 1, 0, "host"},
      {"010609-00001-0000001h", kTokenDirectoryModule, -1, "h"},
      {"010609-00002-0000002mgr>site:1234", kTokenManagementServer, -2, "mgr>site:1234"},
      {"01060900000000000000a>b", kTokenRouterCore, 0, "a>b"},
      {"01060900004200000007", 42, 7, ""},  // ends after the second id: empty host id
  };
  for (const TokenCase& c : cases) {
    BQX_Token* token = nullptr;
    ASSERT_EQ(BQX_Str2Token(c.text, &token), 0) << c.text;
    EXPECT_EQ(token->kind, kTokenKind) << c.text;
    EXPECT_EQ(token->magic, kTokenMagic) << c.text;
    EXPECT_EQ(token->connectionId, c.connectionId) << c.text;
    EXPECT_EQ(token->secondId, c.secondId) << c.text;
    EXPECT_STREQ(token->hostId, c.hostId) << c.text;
    char* text = nullptr;
    ASSERT_EQ(BQX_Token2Str(token, &text), 0) << c.text;
    EXPECT_STREQ(text, c.text);
    nv_mp_free(text);
    EXPECT_EQ(BQX_freeToken(token), 0);
  }
}

TEST(TokenTest, RefusesWhatIsNotATokenOrTooLong) {
  BQX_Token* token = nullptr;
  // In order: the characters after the kind are not 0609; the text is shorter than 6; the field
  // "0000x1" stops being a number at 'x'; nothing follows the magic, so the connection id is
  // empty.
  for (const char* text : {"01070900000000000000h", "01", "0106090000x100000000h", "010609"}) {
    clearErrStack();
    EXPECT_EQ(BQX_Str2Token(text, &token), KHV_ERR_ILLEGAL_PARAM) << text;
    EXPECT_EQ(getTopErrorCode(), KHV_ERR_ILLEGAL_PARAM) << text;
  }
  EXPECT_EQ(BQX_Str2Token(nullptr, &token), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_Str2Token("01060900000000000000h", nullptr), KHV_ERR_ILLEGAL_PARAM);
  // The output pointer is written only on success, so it is still null after all these refusals.
  EXPECT_EQ(token, nullptr);

  const std::string tooLong = "01060900000000000000" + std::string(235, 'h');  // 255 characters
  EXPECT_EQ(BQX_Str2Token(tooLong.c_str(), &token), KHV_ERR_MAX_TOKEN_LEN);
  KHV_ErrFrame* frame = getTopError();
  ASSERT_NE(frame, nullptr);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // location varies with the place of the call.
  EXPECT_EQ(std::string(frame->location)
                .rfind("[FATAL] [BQX_Str2Token] Token length exceeds MAX_TOKEN_LEN(255) [", 0),
            0u)
      << frame->location;
  freeErrStackNode(frame);
  clearErrStack();
}

TEST(TokenTest, FormattingStopsAt254Characters) {
  // The fixed part takes 2 + 4 + 6 + 8 = 20 characters, so 234 more give 254, the longest text
  // allowed.
  std::string host(234, 'h');
  // This token lives on the stack and borrows the string's buffer, so it must not go to
  // BQX_freeToken.
  BQX_Token token{kTokenKind, kTokenMagic, 0, 0, host.data()};
  char* text = nullptr;
  ASSERT_EQ(BQX_Token2Str(&token, &text), 0);
  EXPECT_EQ(std::string(text).size(), 254u);
  BQX_Token* parsed = nullptr;
  ASSERT_EQ(BQX_Str2Token(text, &parsed), 0);  // the longest text parses back
  EXPECT_EQ(std::string(parsed->hostId), host);
  EXPECT_EQ(BQX_freeToken(parsed), 0);
  nv_mp_free(text);

  host += 'h';
  // Appending may have moved the string's buffer, so the pointer is taken again.
  token.hostId = host.data();
  text = nullptr;
  EXPECT_EQ(BQX_Token2Str(&token, &text), KHV_ERR_MAX_TOKEN_LEN);
  EXPECT_EQ(text, nullptr);
  // The host is still too long here, so the other code shows that the magic is tested before the
  // length.
  token.magic = 0;
  EXPECT_EQ(BQX_Token2Str(&token, &text), KHV_ERR_ILLEGAL_PARAM);
  clearErrStack();
}

TEST(TokenTest, FreeRefusesARecordWithoutTheMagic) {
  BQX_Token* token = nullptr;
  ASSERT_EQ(BQX_Str2Token("01060900000100000000host", &token), 0);
  token->magic = 0;
  EXPECT_EQ(BQX_freeToken(token), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_freeToken(nullptr), KHV_ERR_ILLEGAL_PARAM);
  // A refused free releases nothing, so the record can still be written to; with the magic back it
  // is freed normally.
  token->magic = kTokenMagic;
  EXPECT_EQ(BQX_freeToken(token), 0);
  clearErrStack();
}

TEST(GuidTextTest, WritesTwelveEightFourFourFourAndReadsBack) {
  const unsigned char guid[16] = {0x00, 0x2D, 0xFF};
  // 32 digits, 4 hyphens and the terminating NUL make 37.
  char text[37];
  EXPECT_STREQ(BQX_Guid2Str(guid, text), "002DFF000000-00000000-0000-0000-0000");
  unsigned char parsed[16];
  ASSERT_EQ(parseGuidText(text, parsed), 1);
  EXPECT_EQ(std::memcmp(parsed, guid, 16), 0);

  const unsigned char mixed[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_STREQ(BQX_Guid2Str(mixed, text), "0123456789AB-CDEFFEDC-BA98-7654-3210");
  unsigned char fromPlain[16];
  ASSERT_EQ(parseGuidText("0123456789abcdeffedcba9876543210", fromPlain), 1);
  EXPECT_EQ(std::memcmp(fromPlain, mixed, 16), 0);
  // One digit short, a last character that is not hex, one digit too many, and a hyphen after the
  // last group.
  for (const char* bad :
       {"0123456789ABCDEFFEDCBA987654321", "0123456789ABCDEFFEDCBA987654321G",
        "0123456789ABCDEFFEDCBA98765432100", "0123456789AB-CDEFFEDC-BA98-7654-3210-"}) {
    EXPECT_EQ(parseGuidText(bad, fromPlain), 0) << bad;
  }
}

}  // namespace
}  // namespace vg::mgmt

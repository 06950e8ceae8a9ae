// CryptText entry points of both families: round trips, limits, refusals, prefixes, threads.
#include "common/crypt_text.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/detail/block_text.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

// Exercises the public text functions in three groups: the wide form, the bare narrow form, and
// the salted forms for text and for bytes. Most tests encipher a value, check the return value and
// the shape of the text, then decipher it and compare. The salted readers work in place, so their
// tests reuse the enciphered buffer for the plain value. Return conventions differ between the
// functions, and the tests pin each one. This root is set up before the tests run and is shared by
// the whole binary.
const testing::TempHostRoot kProcessRoot;

// The characters run from '!' to 'z', as (i * 7) % 90 stays within 0 to 89, so no zero byte ends
// the value early. Each non-empty value starts with '!', the character that separates salted
// chunks, which shows that a '!' in the plain text doesn't split it.
std::string valueOfLength(std::size_t length) {
  std::string value;
  for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('!' + (i * 7) % 90);
  return value;
}

// Both buffers are filled with '?' so that a missing terminator shows up in the returned string.
// The two return values go out by reference for the caller to check.
std::u16string wideRoundTrip(const std::u16string& plain, int& encrypted, int& decrypted) {
  std::vector<WCHAR> text(kWideCryptTextSize, u'?');
  encrypted = EncryptStringW(plain.c_str(), text.data());
  std::vector<WCHAR> back(kWidePlainSize, u'?');
  decrypted = DecryptStringW(text.data(), back.data());
  return std::u16string(back.data());
}

TEST(CryptTextWide, RoundTripsUpTo56Bytes) {
  const std::u16string values[] = {u"", u"a", u"pass word", u"p\u00e4ssw\u00f6rd\u20ac",
                                   std::u16string(56, u'x')};
  for (const auto& plain : values) {
    int encrypted = 0;
    int decrypted = 0;
    EXPECT_EQ(wideRoundTrip(plain, encrypted, decrypted), plain);
    EXPECT_GT(encrypted, 0);
    // The reader counts characters and the terminator, not narrow bytes: the nine-character value
    // gives 10 although its euro sign alone takes three bytes.
    EXPECT_EQ(decrypted, static_cast<int>(plain.size() + 1));
  }
  std::vector<WCHAR> text(kWideCryptTextSize);
  // The result covers the block text and its terminator but leaves out the 7-character prefix: 28
  // is returned, while the buffer holds 35 characters in all.
  EXPECT_EQ(EncryptStringW(u"12345678", text.data()), 11 + 16 + 1);
  EXPECT_EQ(std::u16string(text.data()).substr(0, 7), u"!CRYPT!");
}

TEST(CryptTextWide, ValuesTheFormCannotHoldAreRefused) {
  // 57 bytes, and 28 characters that take 3 bytes each in the narrow form.
  for (const std::u16string& plain :
       {std::u16string(57, u'x'), std::u16string(28, u'\u20ac'), std::u16string(300, u'y')}) {
    std::vector<WCHAR> text(kWideCryptTextSize, u'?');
    EXPECT_EQ(EncryptStringW(plain.c_str(), text.data()), 0);
    // A refusal still writes a terminator, so a caller that ignores the 0 finds an empty string
    // and not old content.
    EXPECT_EQ(text[0], u'\0');
  }
  std::vector<WCHAR> out(kWidePlainSize, u'?');
  EXPECT_EQ(DecryptStringW(u"!CRY", out.data()), 0) << "shorter than the prefix";
  EXPECT_EQ(out[0], u'\0');
  EXPECT_EQ(EncryptStringW(nullptr, out.data()), 0);
  EXPECT_EQ(DecryptStringW(nullptr, out.data()), 0);
}

TEST(CryptTextWide, ReaderSkipsPrefixUntestedAndFallsBackToTheText) {
  std::vector<WCHAR> text(kWideCryptTextSize);
  ASSERT_GT(EncryptStringW(u"secret", text.data()), 0);
  std::u16string other(text.data());
  // The reader steps over seven characters without comparing them, so any seven serve. It returns
  // 7 for "secret", the terminator included.
  other.replace(0, 7, u"XXXXXXX");
  std::vector<WCHAR> out(kWidePlainSize);
  EXPECT_EQ(DecryptStringW(other.c_str(), out.data()), 7);
  EXPECT_EQ(std::u16string(out.data()), u"secret");
  // Not block text after the prefix: the text itself comes back.
  EXPECT_EQ(DecryptStringW(u"!CRYPT!plain", out.data()), 6);
  EXPECT_EQ(std::u16string(out.data()), u"plain");
  // Too long to be read into the narrow area.
  const std::u16string tooLong = u"!CRYPT!" + std::u16string(200, u'z');
  EXPECT_EQ(DecryptStringW(tooLong.c_str(), out.data()), 0);
}

// Lengths up to 64 fill at most eight blocks, the most the reader accepts, and 65 needs a ninth.
// The writer returns false from there on, yet still leaves a text in the buffer.
TEST(CryptTextNarrow, BareRoundTripAndUnreadableLengthsReported) {
  for (std::size_t length : {0, 1, 8, 9, 63, 64}) {
    const std::string plain = valueOfLength(length);
    char text[kBareCryptTextSize];
    EXPECT_TRUE(EncryptStringA(plain.c_str(), text));
    EXPECT_FALSE(IsCryptString(text)) << "the bare form has no prefix";
    char back[kBareCryptTextSize];
    DecryptStringA(text, back);
    EXPECT_EQ(std::string(back), plain);
  }
  for (std::size_t length : {65, 127, 400}) {
    const std::string plain = valueOfLength(length);
    char text[kBareCryptTextSize];
    EXPECT_FALSE(EncryptStringA(plain.c_str(), text)) << length;
    // Sized from the text and not from the plain value, because the reader hands an unreadable
    // text back whole.
    std::vector<char> back(std::strlen(text) + 1);
    DecryptStringA(text, back.data());
    EXPECT_STREQ(back.data(), text);
  }
}

TEST(CryptTextSalted, TextFamilyRoundTripsAndChunking) {
  struct Case {
    std::size_t length;
    std::size_t separators;
  };
  // The first chunk has room for 61 characters, as three salt digits take the rest of its 64
  // bytes; later chunks carry 64. So 61 + 64 = 125 needs one separator and 126 needs two. For
  // 1861, the remaining 1800 need 29 more chunks.
  const Case cases[] = {{0, 0}, {5, 0}, {61, 0}, {62, 1}, {125, 1}, {126, 2}, {1861, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string plain = valueOfLength(c.length);
    std::vector<char> text(kSaltedTextSize);
    ASSERT_EQ(EncryptSaltedString(plain.c_str(), text.data()), 1);
    const std::string written(text.data());
    EXPECT_TRUE(IsCryptString(written.c_str()));
    // The two added are the exclamation marks of the prefix. Block text itself never contains one,
    // so each further mark is a separator.
    EXPECT_EQ(static_cast<std::size_t>(std::count(written.begin(), written.end(), '!')),
              2 + c.separators);
    EXPECT_EQ(DecryptSaltedString(text.data()), static_cast<int>(c.length));
    EXPECT_EQ(std::string(text.data()), plain);
  }
  // 62 characters: a full first chunk and a second chunk of one byte.
  std::vector<char> text(kSaltedTextSize);
  ASSERT_EQ(EncryptSaltedString(valueOfLength(62).c_str(), text.data()), 1);
  const std::string written(text.data());
  // One block, length 01: the second chunk has no salt of its own, or its length would be 04.
  EXPECT_EQ(written.substr(written.rfind('!') + 1, 3), "101");
}

TEST(CryptTextSalted, TextFamilyRefusesValuesThatOverflowItsArea) {
  // The exact-size buffer lets the address sanitizer catch any write past the area.
  for (std::size_t length : {1862, 1864, 4092, 5000}) {
    const std::string plain = valueOfLength(length);
    std::vector<char> text(kSaltedTextSize, 'X');
    EXPECT_EQ(EncryptSaltedString(plain.c_str(), text.data()), 0) << length;
    EXPECT_EQ(text[0], '\0');
  }
  char text[64];
  EXPECT_EQ(EncryptSaltedString(nullptr, text), 0);
}

// A buffer that is too small yields the negated required size, so capacity 0 works as a size
// query. On success this form returns the length written, where the form without a capacity
// returns 1.
TEST(CryptTextSalted, CapacityFormReportsRequiredSizeAndWritesNothingWhenShort) {
  for (std::size_t length : {0, 5, 61, 62, 200}) {
    SCOPED_TRACE(length);
    const std::string plain = valueOfLength(length);
    char scratch = 'X';
    const int required = -EncryptSaltedString(plain.c_str(), &scratch, 0);
    ASSERT_GT(required, 0);
    // One character short is the tightest failing case. The fill of 'X' must survive whole, which
    // rules out a partly written text.
    std::vector<char> shortBuffer(static_cast<std::size_t>(required - 1), 'X');
    EXPECT_EQ(EncryptSaltedString(plain.c_str(), shortBuffer.data(), required - 1), -required);
    EXPECT_TRUE(
        std::all_of(shortBuffer.begin(), shortBuffer.end(), [](char c) { return c == 'X'; }));
    std::vector<char> text(static_cast<std::size_t>(required));
    const int written = EncryptSaltedString(plain.c_str(), text.data(), required);
    ASSERT_GT(written, 0);
    EXPECT_EQ(static_cast<std::size_t>(written), std::strlen(text.data()));
    EXPECT_LT(written, required);
    EXPECT_EQ(DecryptSaltedString(text.data()), static_cast<int>(length));
    EXPECT_EQ(std::string(text.data()), plain);
  }
  char text[8];
  // Invalid arguments return 0, distinct from the negative result that reports a short buffer.
  EXPECT_EQ(EncryptSaltedString("x", nullptr, 100), 0);
  EXPECT_EQ(EncryptSaltedString(nullptr, text, 8), 0);
  EXPECT_EQ(EncryptSaltedString("x", text, -1), 0);
}

TEST(CryptTextSalted, BinaryRoundTripWithZeroBytes) {
  std::string bytes;
  // Every seventh byte is zero, the first included, so a routine that stopped at a terminator
  // would fail at once.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 7 == 0 ? 0 : i);
  for (std::size_t length : {0, 1, 61, 300}) {
    SCOPED_TRACE(length);
    const std::string value = bytes.substr(0, length);
    // With capacity 0 nothing is written, so the source bytes can stand in as the output argument.
    const int required =
        -EncryptBinaryString(value.data(), static_cast<int>(length), bytes.data(), 0);
    if (length == 0) {
      // An empty value still carries its salt: 8 characters of prefix, 27 for one chunk of three
      // salt bytes, and the terminator make 36.
      EXPECT_EQ(required, 36);
    }
    std::vector<char> text(static_cast<std::size_t>(required));
    const int written =
        EncryptBinaryString(value.data(), static_cast<int>(length), text.data(), required);
    ASSERT_GT(written, 0);
    EXPECT_EQ(std::string(text.data(), 8), "!CRYPTB!");
    if (length == 0) {
      EXPECT_EQ(written, 8 + 27);
    }
    EXPECT_EQ(DecryptBinaryString(text.data()), static_cast<int>(length));
    EXPECT_EQ(std::string(text.data(), length), value);
    // A terminator follows the bytes but isn't counted. Callers must go by the returned length,
    // since the value may hold zeros.
    EXPECT_EQ(text[length], '\0');
  }
  char text[64];
  EXPECT_EQ(EncryptBinaryString("x", -1, text, 64), 0);
  EXPECT_EQ(EncryptBinaryString(nullptr, 1, text, 64), 0);
}

TEST(CryptTextSalted, ReadersCheckTheirPrefix) {
  std::vector<char> salted(kSaltedTextSize);
  ASSERT_EQ(EncryptSaltedString("value", salted.data()), 1);
  std::vector<char> binary(100);
  ASSERT_GT(EncryptBinaryString("value", 5, binary.data(), 100), 0);

  struct Case {
    const char* name;
    std::string text;
    bool binaryReader;
    int result;
    std::string plain;
  };
  // A wrong prefix gives 0 and empties the buffer. After a good prefix the reader splits at '!'
  // and joins the pieces: one that isn't block text is kept as it stands, so "value" and "tail"
  // give 9 characters.
  const Case cases[] = {
      {"salted text", salted.data(), false, 5, "value"},
      {"bytes text", binary.data(), true, 5, "value"},
      {"bytes text to the text reader", binary.data(), false, 0, ""},
      {"salted text to the bytes reader", salted.data(), true, 0, ""},
      {"no prefix", "plain", false, 0, ""},
      {"lower-case prefix", "!crypt!003...", false, 0, ""},
      {"piece that is not block text keeps its characters", std::string(salted.data()) + "!tail",
       false, 9, "valuetail"},
      {"empty pieces are skipped", std::string(salted.data()) + "!!", false, 5, "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy is needed because the readers overwrite their input with the plain value.
    std::string buffer = c.text;
    const int result =
        c.binaryReader ? DecryptBinaryString(buffer.data()) : DecryptSaltedString(buffer.data());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(buffer.c_str()), c.plain);
  }
  // Null gives -1, which keeps it apart from the 0 of a refused or empty text.
  EXPECT_EQ(DecryptSaltedString(nullptr), -1);
  EXPECT_EQ(DecryptBinaryString(nullptr), -1);
}

TEST(CryptTextSalted, SaltIsDecimalAndVaries) {
  std::set<std::string> texts;
  for (int i = 0; i < 20; ++i) {
    char text[kSaltedTextSize];
    ASSERT_EQ(EncryptSaltedString("same", text), 1);
    texts.insert(text);
    // Decoding past the prefix bypasses the salted reader and exposes the salt: three digits and
    // then "same", 7 bytes in all.
    const auto chunk = detail::DecodeBlockText(text + kCryptPrefixLength);
    ASSERT_EQ(chunk.status, detail::BlockTextStatus::Deciphered);
    ASSERT_EQ(chunk.bytes.size(), 7u);
    EXPECT_TRUE(std::all_of(chunk.bytes.begin(), chunk.bytes.begin() + 3,
                            [](char c) { return c >= '0' && c <= '9'; }));
  }
  // Three decimal digits allow at most 1000 salts, so repeats among 20 texts are legitimate; the
  // test asks just for more than one distinct text.
  EXPECT_GT(texts.size(), 1u);
}

// Looks at the seven prefix characters and nothing after them, so a bare "!CRYPT!" passes. The
// bytes prefix fails at its seventh character, a 'B' in place of '!'.
TEST(CryptText, IsCryptString) {
  EXPECT_TRUE(IsCryptString("!CRYPT!"));
  EXPECT_TRUE(IsCryptString("!CRYPT!0005A3C96E1"));
  EXPECT_FALSE(IsCryptString("!CRYPTB!"));
  EXPECT_FALSE(IsCryptString("!CRYPT"));
  EXPECT_FALSE(IsCryptString("!crypt!x"));
  EXPECT_FALSE(IsCryptString(nullptr));
}

TEST(CryptText, ConcurrentCallersAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs. Each thread writes just its own slot of a vector that isn't resized, so the counters
    // need no lock and are read after the joins.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const std::string plain = "thread" + std::to_string(t) + "-" + std::to_string(i);
        char bare[kBareCryptTextSize];
        char back[kBareCryptTextSize];
        EncryptStringA(plain.c_str(), bare);
        DecryptStringA(bare, back);
        char salted[kSaltedTextSize];
        EncryptSaltedString(plain.c_str(), salted);
        DecryptSaltedString(salted);
        if (plain != back || plain != salted) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace vg::common

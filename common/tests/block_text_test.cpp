// Block text and key mixing: layout, limits, check word and the reader's fallbacks.
#include "common/detail/block_text.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/detail/cipher_key.h"
#include "common/detail/crypt_constants.h"
#include "testing/host_root.h"

namespace vg::common::detail {
namespace {

// Every test of this binary runs on an empty host root, so the built-in key strings are in force.
const testing::TempHostRoot kProcessRoot;

// Reinterprets the characters in place and copies nothing, so the text must outlive the span; each
// use here consumes it within the same full expression.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string encode(std::string_view plain) {
  return EncodeBlockText(bytesOf(plain));
}

// Values enciphered by an independent computation (key mixing and bit-reversed DES by hand,
// DES by the openssl program). Stored values of every deliverable depend on these staying readable.
TEST(BlockText, GoldenTextsOfTheBuiltInKey) {
  // The last eight digits can be checked by hand. For "NS-key" the first four bytes read as the
  // little-endian word 0x6B2D534E, and XOR with the seed 0x5A3C96E1 gives 3111C5AF. The trailing
  // "ey" fills no whole word and leaves no trace there.
  const std::pair<std::string, std::string> golden[] = {
      {"password", "10F4D271B732CA01E145957BF72"},
      {"NS-key", "10611A684B3B48002BD3111C5AF"},
      {"Vigilor service account 2024",
       "41C52A3632578D9BFCBE38AD5C120677B094186ABB156AA2B5521D5F1114385CD553E1BABE7"},
  };
  for (const auto& [plain, text] : golden) {
    EXPECT_EQ(encode(plain), text);
    const DecodedBlockText decoded = DecodeBlockText(text);
    EXPECT_EQ(decoded.status, BlockTextStatus::Deciphered);
    EXPECT_EQ(decoded.bytes, plain);
  }
}

// A text is one count character, two hex digits of length, 16 digits per 8-byte block and 8 check
// digits, hence 11 + 16 * blocks. The lengths sit on both sides of block boundaries: 8 bytes take
// one block, 9 take two.
TEST(BlockText, LayoutByLength) {
  struct Case {
    std::size_t length;
    char count;
    const char* lengthField;
  };
  // The count character is '0' plus the number of blocks, not a hex digit: 127 bytes take 16
  // blocks, and 0x30 + 16 is '@'.
  const Case cases[] = {{0, '0', "00"},  {1, '1', "01"},  {3, '1', "03"},
                        {8, '1', "08"},  {9, '2', "09"},  {56, '7', "38"},
                        {57, '8', "39"}, {64, '8', "40"}, {127, '@', "7F"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string plain;
    // The values run 1, 38, 75, 112, 149, so from the fifth byte on the plain text also holds
    // bytes above 0x7F.
    for (std::size_t i = 0; i < c.length; ++i) plain += static_cast<char>(i * 37 + 1);
    const std::string text = encode(plain);
    const std::size_t blocks = blockCount(c.length);
    // An assertion rather than an expectation, because the lines below index into the text and
    // need its length to be right.
    ASSERT_EQ(text.size(), 11 + 16 * blocks);
    EXPECT_EQ(text[0], c.count);
    EXPECT_EQ(text.substr(1, 2), c.lengthField);
    // The search starts at 1 because the count character may be '@', which is outside the hex
    // digits.
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 1), std::string::npos);
    const DecodedBlockText decoded = DecodeBlockText(text);
    if (c.length <= kMaxReadablePlain) {
      EXPECT_EQ(decoded.status, BlockTextStatus::Deciphered);
      EXPECT_EQ(decoded.bytes, plain);
    } else {
      // More than 8 blocks is never read: the text comes back unchanged.
      EXPECT_EQ(decoded.status, BlockTextStatus::NotBlockText);
      EXPECT_EQ(decoded.bytes, text);
    }
  }
}

TEST(BlockText, EmptyValueIsTheSeedAlone) {
  // Count '0', length 00, no blocks, then the untouched seed 5A3C96E1 as the check word.
  EXPECT_EQ(encode(""), "0005A3C96E1");
  EXPECT_EQ(DecodeBlockText("0005A3C96E1").bytes, "");
}

TEST(BlockText, LongerThan127BytesIsCut) {
  const std::string plain(200, 'k');
  // The cut is silent: 200 bytes give the very text of their first 127, whose length field is 7F,
  // so a caller can't learn of the loss from the text.
  EXPECT_EQ(encode(plain), encode(plain.substr(0, 127)));
}

// Words are taken little-endian: "abcd" is 0x64636261, with 'a' in the low byte. "abc" has no
// whole word and yields the bare seed, and the "efg" of "abcdefg" is left out.
TEST(BlockText, CheckWordCoversWholeWordsOnly) {
  EXPECT_EQ(checkWord(bytesOf("abc")), kCheckWordSeed);
  EXPECT_EQ(checkWord(bytesOf("abcd")), kCheckWordSeed ^ 0x64636261u);
  EXPECT_EQ(checkWord(bytesOf("abcdefg")), kCheckWordSeed ^ 0x64636261u);
}

// Three outcomes are told apart. A malformed head gives NotBlockText and the whole input; a good
// head with a wrong check word gives CheckFailed and the first L characters of the input, L being
// the length field; otherwise the plain text comes back.
TEST(BlockText, ReaderOutcomes) {
  const std::string eight = encode("12345678");  // "108" + 16 hex + check
  const std::string three = encode("abc");
  std::string damaged = eight;
  damaged[5] = damaged[5] == '0' ? '1' : '0';
  std::string damagedShort = three;
  damagedShort[5] = damagedShort[5] == '0' ? '1' : '0';
  // The check word of "12345678" is 563892E5, so lowering its case changes the 'E'. The reader
  // folds case in block digits but not here.
  std::string lowerCheck = eight;
  for (std::size_t i = 19; i < lowerCheck.size(); ++i)
    lowerCheck[i] = static_cast<char>(std::tolower(lowerCheck[i]));
  std::string lowerBlock = eight;
  for (std::size_t i = 3; i < 19; ++i)
    lowerBlock[i] = static_cast<char>(std::tolower(lowerBlock[i]));
  std::string nonHexBlock = eight;
  nonHexBlock[4] = 'Z';

  struct Case {
    const char* name;
    std::string text;
    BlockTextStatus status;
    std::string bytes;
  };
  // In the failed cases L is 8, so "108" and five block digits come back, or all six characters
  // when the text is shorter than L. The last two heads are well-formed hex but too long: 0x41 is
  // 65 bytes, and 0x48 is 72 bytes in nine blocks.
  const Case cases[] = {
      {"good", eight, BlockTextStatus::Deciphered, "12345678"},
      {"text after the check word is ignored", eight + "!junk", BlockTextStatus::Deciphered,
       "12345678"},
      {"lower-case block digits read as upper", lowerBlock, BlockTextStatus::Deciphered,
       "12345678"},
      {"damaged block: first L characters", damaged, BlockTextStatus::CheckFailed,
       damaged.substr(0, 8)},
      {"non-hex digit counts as zero", nonHexBlock, BlockTextStatus::CheckFailed,
       nonHexBlock.substr(0, 8)},
      {"lower-case check word fails", lowerCheck, BlockTextStatus::CheckFailed, eight.substr(0, 8)},
      {"cut before the check word", eight.substr(0, 19), BlockTextStatus::CheckFailed,
       eight.substr(0, 8)},
      {"cut inside the block", eight.substr(0, 6), BlockTextStatus::CheckFailed,
       eight.substr(0, 6)},
      {"plain value", "hunter2", BlockTextStatus::NotBlockText, "hunter2"},
      {"empty", "", BlockTextStatus::NotBlockText, ""},
      {"bad length digit", "1G8" + eight.substr(3), BlockTextStatus::NotBlockText,
       "1G8" + eight.substr(3)},
      {"count does not match length", "2" + eight.substr(1), BlockTextStatus::NotBlockText,
       "2" + eight.substr(1)},
      {"length over 64", "841" + std::string(136, '0'), BlockTextStatus::NotBlockText,
       "841" + std::string(136, '0')},
      {"more than 8 blocks", "948" + std::string(152, '0'), BlockTextStatus::NotBlockText,
       "948" + std::string(152, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedBlockText decoded = DecodeBlockText(c.text);
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.bytes, c.bytes);
  }
  // One to three bytes have no whole word: damage goes unnoticed.
  const DecodedBlockText unnoticed = DecodeBlockText(damagedShort);
  // The check word of "abc" is the plain seed whatever the block deciphers to, so the status can't
  // reveal the damage; the bytes do differ.
  EXPECT_EQ(unnoticed.status, BlockTextStatus::Deciphered);
  EXPECT_NE(unnoticed.bytes, "abc");
}

TEST(BlockText, HexHelpers) {
  const std::uint8_t bytes[] = {0x00, 0x7F, 0xA5, 0xFF};
  EXPECT_EQ(BytesToHexText(bytes), "007FA5FF");
  std::uint8_t out[4];
  // Seven digits for four bytes: both cases are accepted, and the size of the output decides how
  // many bytes are written, not the length of the text.
  HexTextToBytes("007fA5x", out);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x7F);
  EXPECT_EQ(out[2], 0xA5);
  EXPECT_EQ(out[3], 0x00);  // 'x' and the missing digit count as 0
}

TEST(KeyMixing, OnlyFourCharactersOfEachStringEnter) {
  std::array<std::uint8_t, 8> full;
  std::array<std::uint8_t, 8> cut;
  std::array<std::uint8_t, 8> other;
  MixKeyStrings(full, kDefaultFirstKeyString, kDefaultSecondKeyString);
  MixKeyStrings(cut, "Coba", "Lant");
  MixKeyStrings(other, "Cobb", "Lant");
  EXPECT_EQ(full, cut);
  EXPECT_NE(full, other);
  // Pins the mixed key itself. A change to it would make values already stored unreadable, even if
  // new round trips still passed.
  const std::array<std::uint8_t, 8> expected = {0x5B, 0xE8, 0xFD, 0x81, 0xD5, 0x36, 0xF4, 0x5C};
  EXPECT_EQ(full, expected);

  std::array<std::uint8_t, 8> none;
  MixKeyStrings(none, "", "");
  EXPECT_EQ(none, kKeyStartValue);
  // A string that has ended gives 0 while the other still has characters.
  std::array<std::uint8_t, 8> oneSided;
  MixKeyStrings(oneSided, "A", "");
  std::array<std::uint8_t, 8> byHand = kKeyStartValue;
  // 'A' (0x41) enters the high byte of the running word and the ended second string puts 0 in the
  // low byte. The result is XORed into the key low byte first, and the other six key bytes keep
  // their start value.
  const std::uint16_t running = kRunningWordStart ^ 0x4100 ^ kRunningWordMask;
  byHand[0] ^= static_cast<std::uint8_t>(running);
  byHand[1] ^= static_cast<std::uint8_t>(running >> 8);
  EXPECT_EQ(oneSided, byHand);
}

TEST(KeyMixing, KeyStringsSettingWithBuiltInDefaults) {
  testing::TempHostRoot root;
  const auto file = root.path() / "vigilor.ini";
  EXPECT_EQ(loadKeyStrings(file).first, kDefaultFirstKeyString);  // no file
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is read. Its content tries a Key1 in a foreign section, a carriage return after the
  // section name and spaces around the equals sign.
  std::ofstream(file) << "[Other]\nKey1=nope\n\n[CryptText]\r\nKey1 = SiteFirst\nKey2=\n";
  const CryptKeyStrings strings = loadKeyStrings(file);
  EXPECT_EQ(strings.first, "SiteFirst");
  EXPECT_EQ(strings.second, kDefaultSecondKeyString);  // empty keeps the built-in string
}

}  // namespace
}  // namespace vg::common::detail

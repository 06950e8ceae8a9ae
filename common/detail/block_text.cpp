// Block text writer and reader.
#include "common/detail/block_text.h"

#include <algorithm>
#include <array>

#include "common/detail/cipher_key.h"
#include "common/detail/crypt_constants.h"
#include "common/detail/des.h"
#include "platform/core/text.h"

namespace vg::common::detail {
namespace {

// Turns a short byte value into self-describing hex text and back. The encoder zero-pads to whole
// 8-byte blocks, enciphers each one separately and frames the result with a block count, a length
// and a check word over the plain bytes. The decoder tests the header first, deciphers, then
// recomputes the check word to decide whether to hand back the value or part of the input. Round
// keys are built afresh for each call from the shared key strings and wiped on exit.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The round keys of the configured key, built for one call and cleared when it ends.
class CallSubkeys {
 public:
  CallSubkeys() {
    std::array<std::uint8_t, 8> key;
    const CryptKeyStrings& strings = keyStrings();
    MixKeyStrings(key, strings.first, strings.second);
    DesKeySchedule(key, m_subkeys);
    // The schedule now holds everything the cipher needs, so the raw key does not outlive the
    // constructor.
    secureZero(key.data(), key.size());
  }
  ~CallSubkeys() { secureZero(&m_subkeys, sizeof m_subkeys); }
  CallSubkeys(const CallSubkeys&) = delete;
  CallSubkeys& operator=(const CallSubkeys&) = delete;

  const DesSubkeys& get() const { return m_subkeys; }

 private:
  DesSubkeys m_subkeys;
};

int hexValue(char c) {
  return platform::hexDigitValue(static_cast<unsigned char>(c));
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xFu];
  }
}

std::string checkWordText(std::uint32_t word) {
  std::string text;
  appendHex(text, word, 8);
  return text;
}

}  // namespace

std::uint32_t checkWord(std::span<const std::uint8_t> bytes) {
  std::uint32_t word = kCheckWordSeed;
  // Only whole 4-byte groups enter the word: 10 bytes contribute bytes 0 to 7, and fewer than 4
  // leave the seed as it is.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    word ^= std::uint32_t{bytes[i]} | (std::uint32_t{bytes[i + 1]} << 8) |
            (std::uint32_t{bytes[i + 2]} << 16) | (std::uint32_t{bytes[i + 3]} << 24);
  }
  return word;
}

std::string EncodeBlockText(std::span<const std::uint8_t> plain) {
  // The extra byte makes room for 16 full blocks, and the zero fill pads the last one.
  std::array<std::uint8_t, kMaxBlockTextPlain + 1> work{};
  const std::size_t length = std::min(plain.size(), kMaxBlockTextPlain);
  std::copy_n(plain.begin(), length, work.begin());
  const std::size_t blocks = blockCount(length);

  std::string text;
  text.reserve(blockTextLength(blocks));
  // Ten bytes need two blocks, so the text starts with 20A. Counts above 9 run on past the digit
  // characters, up to '@' for 16 blocks.
  text += static_cast<char>('0' + blocks);
  appendHex(text, static_cast<std::uint32_t>(length), 2);
  CallSubkeys subkeys;
  std::array<std::uint8_t, 8> cipher;
  for (std::size_t block = 0; block < blocks; ++block) {
    DesCryptBlock(subkeys.get(), std::span<const std::uint8_t, 8>(work.data() + 8 * block, 8),
                  cipher, DesDirection::Encipher);
    for (std::uint8_t byte : cipher) appendHex(text, byte, 2);
  }
  appendHex(text, checkWord(std::span(work.data(), length)), 8);
  secureZero(work.data(), work.size());
  return text;
}

DecodedBlockText DecodeBlockText(std::string_view text) {
  if (text.size() < 3 || text[0] < '0' || text[0] > '8' || hexValue(text[1]) < 0 ||
      hexValue(text[2]) < 0) {
    return {BlockTextStatus::NotBlockText, std::string(text)};
  }
  const std::size_t length = static_cast<std::size_t>(hexValue(text[1]) * 16 + hexValue(text[2]));
  const std::size_t blocks = blockCount(length);
  // The two header fields must agree: length 0A needs count 2, so a text starting with 10A is
  // returned unchanged.
  if (length > kMaxReadablePlain || static_cast<std::size_t>(text[0] - '0') != blocks) {
    return {BlockTextStatus::NotBlockText, std::string(text)};
  }

  std::array<std::uint8_t, kMaxReadablePlain> work{};
  HexTextToBytes(text.substr(3), std::span(work.data(), 8 * blocks));
  CallSubkeys subkeys;
  for (std::size_t block = 0; block < blocks; ++block) {
    std::span<std::uint8_t, 8> bytes(work.data() + 8 * block, 8);
    DesCryptBlock(subkeys.get(), bytes, bytes, DesDirection::Decipher);
  }
  // For 10 bytes the check word starts at 3 + 32 = 35. A text cut before that leaves an empty
  // view, which cannot match eight digits; the guard also keeps substr from throwing.
  const std::size_t checkAt = 3 + 16 * blocks;
  const std::string_view stored =
      checkAt < text.size() ? text.substr(checkAt, 8) : std::string_view();
  DecodedBlockText result;
  // Compared as characters, so the stored check word must be in upper case, although the block
  // digits may be in either.
  if (stored == checkWordText(checkWord(std::span(work.data(), length)))) {
    result = {BlockTextStatus::Deciphered,
              std::string(reinterpret_cast<const char*>(work.data()), length)};
  } else {
    result = {BlockTextStatus::CheckFailed, std::string(text.substr(0, length))};
  }
  secureZero(work.data(), work.size());
  return result;
}

std::string BytesToHexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), 32)))
    appendHex(text, byte, 2);
  return text;
}

void HexTextToBytes(std::string_view hex, std::span<std::uint8_t> out) {
  auto digit = [&hex](std::size_t at) {
    int value = at < hex.size() ? hexValue(hex[at]) : -1;
    return static_cast<unsigned>(value < 0 ? 0 : value);
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((digit(2 * i) << 4) | digit(2 * i + 1));
  }
}

}  // namespace vg::common::detail

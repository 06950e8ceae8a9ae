// Block text: one value of at most 127 bytes as DES-enciphered hex text with a length and a check
// word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vg::common::detail {

// The writer enciphers at most this many bytes; longer values are cut.
inline constexpr std::size_t kMaxBlockTextPlain = 127;
// The reader accepts at most 8 blocks and this many bytes; longer block texts come back unchanged.
inline constexpr std::size_t kMaxReadablePlain = 64;
// Characters of a block text of n blocks: count, length, blocks, check word.
constexpr std::size_t blockTextLength(std::size_t blocks) {
  return 11 + 16 * blocks;
}
constexpr std::size_t blockCount(std::size_t plainLength) {
  return (plainLength + 7) / 8;
}

// The check word of a value: the seed XORed with its first length/4 little-endian 32-bit words.
std::uint32_t checkWord(std::span<const std::uint8_t> bytes);

// Writes the block text of the first (at most 127) bytes of `plain`.
std::string EncodeBlockText(std::span<const std::uint8_t> plain);

enum class BlockTextStatus {
  Deciphered,    // the check word matched: bytes are the value
  CheckFailed,   // other key or damaged text: bytes are the first L characters of the text
  NotBlockText,  // bytes are the whole input text
};

struct DecodedBlockText {
  BlockTextStatus status;
  std::string bytes;
};

// Reads one block text (anything after its check word is ignored). Never fails: the status tells
// which of the three outcomes the bytes are. Missing characters of a cut text count as zero digits.
DecodedBlockText DecodeBlockText(std::string_view text);

// At most 32 bytes as upper-case "%02X" text.
std::string BytesToHexText(std::span<const std::uint8_t> bytes);
// Fills `out` from pairs of hex digits (either case, first digit high); any other character, and
// any digit beyond the end of `hex`, counts as 0.
void HexTextToBytes(std::string_view hex, std::span<std::uint8_t> out);

}  // namespace vg::common::detail

// DES of FIPS 46-3 over 64-bit words, with the least-significant-bit-first byte order of our
// format.
#include "common/detail/des.h"

#include <bit>
#include <cstddef>

namespace vg::common::detail {
namespace {

// The standard's tables, bit 1 being the most significant bit of the standard's block.
constexpr std::array<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Scatters the four output bits of each box across the half block. It is folded into
// kSubstitutionTables at compile time, so roundFunction has no separate step for it.
constexpr std::array<std::uint8_t, 32> kRoundPermutation = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,  //
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Positions 8, 16 and so on up to 64 do not occur, which drops the last bit of each byte of the
// standard's block; after the bit reversal that is the top bit of each of our key bytes.
constexpr std::array<std::uint8_t, 56> kKeyPermutation1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<std::uint8_t, 48> kKeyPermutation2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,  //
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,   //
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,  //
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so both key halves are back at their starting position after the last
// round.
constexpr std::array<std::uint8_t, 16> kKeyShifts = {1, 1, 2, 2, 2, 2, 2, 2,
                                                     1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kSubstitution[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks the bits named by `table` (1 = most significant of a `width`-bit value) into a new value.
template <std::size_t N>
constexpr std::uint64_t permute(std::uint64_t value, const std::array<std::uint8_t, N>& table,
                                unsigned width) {
  // Table order sets output order: the first entry ends up as the highest bit. With width 4, table
  // {4, 1} and value 0001, the result is 10. Entries must lie in 1 to width, or the shift goes out
  // of range.
  std::uint64_t result = 0;
  for (std::uint8_t position : table) {
    result = (result << 1) | ((value >> (width - position)) & 1u);
  }
  return result;
}

constexpr std::array<std::uint8_t, 64> inverse(const std::array<std::uint8_t, 64>& table) {
  std::array<std::uint8_t, 64> result{};
  for (std::size_t i = 0; i < 64; ++i) {
    // Entry 0 of the initial permutation is 58, so entry 57 of the inverse becomes 1. The table
    // must hold each of 1 to 64 once, otherwise some entries stay 0.
    result[table[i] - 1] = static_cast<std::uint8_t>(i + 1);
  }
  return result;
}

constexpr std::array<std::uint8_t, 64> kFinalPermutation = inverse(kInitialPermutation);

// A 64-bit permutation split by input byte: the result is the OR of one entry per byte.
using ByteSpreadTable = std::array<std::array<std::uint64_t, 256>, 8>;

// A permutation moves every bit independently of the others, so the image of a block is the OR of
// the images of its bytes. Each entry is the image of one byte value at one position, with the
// other seven bytes zero.
constexpr ByteSpreadTable spreadTable(const std::array<std::uint8_t, 64>& table) {
  ByteSpreadTable result{};
  for (unsigned byteIndex = 0; byteIndex < 8; ++byteIndex) {
    for (unsigned value = 0; value < 256; ++value) {
      result[byteIndex][value] = permute(std::uint64_t{value} << (56 - 8 * byteIndex), table, 64);
    }
  }
  return result;
}

constexpr ByteSpreadTable kInitialSpread = spreadTable(kInitialPermutation);
constexpr ByteSpreadTable kFinalSpread = spreadTable(kFinalPermutation);

// S-box i followed by the round permutation, indexed by the 6 input bits of the box.
constexpr std::array<std::array<std::uint32_t, 64>, 8> substitutionTables() {
  std::array<std::array<std::uint32_t, 64>, 8> result{};
  for (unsigned box = 0; box < 8; ++box) {
    for (unsigned input = 0; input < 64; ++input) {
      // The outer two bits choose the row and the middle four the column. Input 011011 gives row 1
      // and column 13, which in the first box holds 5.
      unsigned row = ((input >> 4) & 2u) | (input & 1u);
      unsigned column = (input >> 1) & 0xFu;
      // Box 0 fills the top four bits and box 7 the lowest four, the layout the round permutation
      // expects.
      std::uint64_t placed = std::uint64_t{kSubstitution[box][row * 16 + column]} << (28 - 4 * box);
      result[box][input] = static_cast<std::uint32_t>(permute(placed, kRoundPermutation, 32));
    }
  }
  return result;
}

constexpr auto kSubstitutionTables = substitutionTables();

// Maps 0x01 to 0x80 and 0x4B to 0xD2. Reversing twice gives the byte back, so one table serves
// both loading and storing.
constexpr std::array<std::uint8_t, 256> bitReversals() {
  std::array<std::uint8_t, 256> result{};
  for (unsigned value = 0; value < 256; ++value) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      reversed |= ((value >> bit) & 1u) << (7 - bit);
    }
    result[value] = static_cast<std::uint8_t>(reversed);
  }
  return result;
}

constexpr auto kBitReversed = bitReversals();

// The standard's 64-bit block of our bytes: each byte bit-reversed, first byte most significant.
std::uint64_t loadReversed(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) {
    value = (value << 8) | kBitReversed[byte];
  }
  return value;
}

std::uint64_t spread(const ByteSpreadTable& table, std::uint64_t value) {
  std::uint64_t result = 0;
  for (unsigned byteIndex = 0; byteIndex < 8; ++byteIndex) {
    result |= table[byteIndex][(value >> (56 - 8 * byteIndex)) & 0xFFu];
  }
  return result;
}

// Does expansion, key mixing, substitution and permutation for one half as eight lookups. Each box
// owns four output bits of its own, so OR combines them without overlap.
std::uint32_t roundFunction(std::uint32_t right, std::uint64_t subkey) {
  std::uint32_t result = 0;
  for (unsigned box = 0; box < 8; ++box) {
    // The expansion's group for box i is bits 4i .. 4i+5 of the half (1-based, bit 0 being bit 32).
    unsigned group = (std::rotl(right, static_cast<int>((4 * box + 31) % 32)) >> 26) & 0x3Fu;
    unsigned keyBits = static_cast<unsigned>(subkey >> (42 - 6 * box)) & 0x3Fu;
    result |= kSubstitutionTables[box][group ^ keyBits];
  }
  return result;
}

}  // namespace

void DesKeySchedule(std::span<const std::uint8_t, 8> key, DesSubkeys& subkeys) {
  std::uint64_t halves = permute(loadReversed(key), kKeyPermutation1, 64);
  std::uint32_t left = static_cast<std::uint32_t>(halves >> 28) & 0xFFFFFFFu;
  std::uint32_t right = static_cast<std::uint32_t>(halves) & 0xFFFFFFFu;
  for (std::size_t i = 0; i < 16; ++i) {
    unsigned shift = kKeyShifts[i];
    // Rotates within 28 bits; the mask drops what moved above them. With shift 1, 0x8000001
    // becomes 0x0000003. The halves carry over from round to round, so the round keys must be
    // built in order.
    left = ((left << shift) | (left >> (28 - shift))) & 0xFFFFFFFu;
    right = ((right << shift) | (right >> (28 - shift))) & 0xFFFFFFFu;
    subkeys.round[i] = permute((std::uint64_t{left} << 28) | right, kKeyPermutation2, 56);
  }
}

void DesCryptBlock(const DesSubkeys& subkeys, std::span<const std::uint8_t, 8> in,
                   std::span<std::uint8_t, 8> out, DesDirection direction) {
  // The whole input is read here before anything is written, which is what lets both spans be the
  // same buffer.
  std::uint64_t block = spread(kInitialSpread, loadReversed(in));
  std::uint32_t left = static_cast<std::uint32_t>(block >> 32);
  std::uint32_t right = static_cast<std::uint32_t>(block);
  for (std::size_t i = 0; i < 16; ++i) {
    // Deciphering is the same network with the round keys taken in reverse order.
    std::size_t keyIndex = direction == DesDirection::Encipher ? i : 15 - i;
    std::uint32_t next = left ^ roundFunction(right, subkeys.round[keyIndex]);
    left = right;
    right = next;
  }
  // The halves go back in swapped order, undoing the exchange of the last round; without this,
  // running the keys backwards would not restore the input.
  block = spread(kFinalSpread, (std::uint64_t{right} << 32) | left);
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = kBitReversed[(block >> (56 - 8 * i)) & 0xFFu];
  }
}

void secureZero(void* data, std::size_t size) {
  // Writes through a volatile pointer must be carried out, even when the memory is not read again.
  // A size of 0 touches nothing.
  volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = 0;
  }
}

}  // namespace vg::common::detail

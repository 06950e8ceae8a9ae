// DES against the openssl command line: the standard's known answers and the bit-reversed form.
#include "common/detail/des.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/golden.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::common::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Mirrors the bits within each byte and keeps the byte order: 0x13 becomes 0xC8. Applying it twice
// restores the input, so the same function converts in both directions between the standard's bit
// order and ours.
Bytes reverseBits(const Bytes& bytes) {
  Bytes result;
  for (std::uint8_t byte : bytes) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
    result.push_back(reversed);
  }
  return result;
}

std::string hexOf(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Standard DES-ECB of whole blocks by the openssl program (legacy provider for single DES).
Bytes opensslDesEcb(const Bytes& key, const Bytes& input) {
  // Without -nopad the program would append a padding block and the output would be longer than
  // ours. In return the input must be a multiple of 8 bytes. The test needs an openssl program on
  // the host that can load the legacy provider.
  const auto run = testing::runProgram("openssl",
                                       {"enc", "-des-ecb", "-provider", "legacy", "-provider",
                                        "default", "-nopad", "-K", hexOf(key)},
                                       {.input = std::string(input.begin(), input.end())});
  // An expectation, since the fatal assertions of GoogleTest can't be used in a function that
  // returns a value.
  EXPECT_EQ(run.exitCode, 0) << "openssl failed: " << run.err;
  return Bytes(run.out.begin(), run.out.end());
}

// Each block is processed on its own under one set of subkeys, which serves both directions. The
// key must hold 8 bytes and the input a multiple of 8, as the spans are built from raw pointers
// without a check.
Bytes ourDes(const Bytes& key, const Bytes& input, DesDirection direction) {
  DesSubkeys subkeys;
  DesKeySchedule(std::span<const std::uint8_t, 8>(key.data(), 8), subkeys);
  Bytes output(input.size());
  for (std::size_t at = 0; at < input.size(); at += 8) {
    DesCryptBlock(subkeys, std::span<const std::uint8_t, 8>(input.data() + at, 8),
                  std::span<std::uint8_t, 8>(output.data() + at, 8), direction);
  }
  return output;
}

// Hex texts in the bit order of the standard, not in ours.
struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published DES known answers (FIPS 46 examples and the NBS variable key and plaintext tests).
TEST(Des, StandardKnownAnswersMatchOpensslAndOurBitReversedForm) {
  // In the key of 01 bytes just the parity bits are set, so its effective key is all zeros; the
  // last key differs from it by a single effective bit.
  const KnownAnswer answers[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.key);
    const Bytes key = testing::fromHex(answer.key);
    const Bytes plain = testing::fromHex(answer.plain);
    const Bytes cipher = testing::fromHex(answer.cipher);
    EXPECT_TRUE(testing::bytesEqual(opensslDesEcb(key, plain), cipher));
    // Our bit order: standard DES is our cipher over bit-reversed key, input and output.
    const Bytes ours =
        reverseBits(ourDes(reverseBits(key), reverseBits(plain), DesDirection::Encipher));
    EXPECT_TRUE(testing::bytesEqual(ours, cipher));
    // Deciphers the published cipher text rather than our own output, so this direction is tested
    // independently of the one above.
    const Bytes back =
        reverseBits(ourDes(reverseBits(key), reverseBits(cipher), DesDirection::Decipher));
    EXPECT_TRUE(testing::bytesEqual(back, plain));
  }
}

TEST(Des, RandomKeysAndBlocksAgreeWithOpensslOnTheReversedForm) {
  // The fixed seed yields the same keys and blocks on every run, so a failure can be repeated; the
  // trace names the key.
  std::mt19937 random(20240611);
  for (int round = 0; round < 8; ++round) {
    Bytes key(8);
    Bytes plain(8 * 6);
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : plain) byte = static_cast<std::uint8_t>(random());
    SCOPED_TRACE(hexOf(key));
    const Bytes ours = ourDes(key, plain, DesDirection::Encipher);
    // Here the reversal is on the openssl side, so our cipher gets the raw bytes, the way its
    // callers use it. Six blocks per key also check the stepping from block to block.
    const Bytes theirs = reverseBits(opensslDesEcb(reverseBits(key), reverseBits(plain)));
    EXPECT_TRUE(testing::bytesEqual(ours, theirs));
    EXPECT_TRUE(testing::bytesEqual(ourDes(key, ours, DesDirection::Decipher), plain));
  }
}

// The standard ignores the lowest bit of each key byte as parity; with the bits mirrored, that is
// the highest bit.
TEST(Des, MostSignificantBitOfEveryKeyByteIsIgnored) {
  const Bytes key = testing::fromHex("5BE8FD81D536F45C");
  Bytes flipped = key;
  for (auto& byte : flipped) byte ^= 0x80;
  const Bytes plain = testing::fromHex("0011223344556677");
  EXPECT_TRUE(testing::bytesEqual(ourDes(flipped, plain, DesDirection::Encipher),
                                  ourDes(key, plain, DesDirection::Encipher)));
  flipped = key;
  // The counter-check: the lowest bit is a real key bit in our order, so turning 0x81 into 0x80
  // must change the output. The key is restored first so that this is the one difference.
  flipped[3] ^= 0x01;
  EXPECT_NE(ourDes(flipped, plain, DesDirection::Encipher),
            ourDes(key, plain, DesDirection::Encipher));
}

}  // namespace
}  // namespace vg::common::detail

// Packing and unpacking of request buffers: sizes, in-place use, wrong keys and foreign bytes.
#include "platform/rpc/rpc_cipher/rpc_cipher.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/error.h"

namespace vg::platform {
namespace {

// Exercises PackRpcData and UnPackRpcData as a pair under one fixed key. The pack helper makes a
// packed buffer cut to its reported length, and the tests hand it to the unpacking side whole,
// altered or shortened. They pin down how many bytes packing adds, that unpacking works onto its
// own input, which error each kind of bad input gives, and what the length argument holds when the
// output is too small.
const BYTE kKey[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                       0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};

// The capacity every caller makes for a packed request.
DWORD callerCapacity(DWORD plainLen) {
  // The division comes first, so the result grows by 256 for each full 128 bytes: 127 gives 276,
  // 128 gives 532.
  return plainLen / 128 * 256 + 276;
}

std::vector<BYTE> pack(const std::vector<BYTE>& plain) {
  std::vector<BYTE> out(callerCapacity(static_cast<DWORD>(plain.size())));
  // The length goes in as the capacity and comes back as the packed size, which the resize below
  // relies on.
  DWORD length = static_cast<DWORD>(out.size());
  EXPECT_EQ(PackRpcData(kKey, plain.data(), static_cast<DWORD>(plain.size()), out.data(), &length),
            0u);
  out.resize(length);
  return out;
}

TEST(RpcCipher, RoundTripsInPlaceWithinTheCallersCapacity) {
  for (DWORD size : {0u, 1u, 4u, 127u, 128u, 4096u, 1u << 20}) {
    std::vector<BYTE> plain(size);
    // 31 is odd, so the pattern takes all 256 byte values before it repeats.
    for (DWORD i = 0; i < size; ++i) plain[i] = static_cast<BYTE>(i * 31 + 7);
    auto packed = pack(plain);
    EXPECT_EQ(packed.size(), size + kPackedOverhead);
    EXPECT_LE(packed.size(), callerCapacity(size));
    DWORD length = static_cast<DWORD>(packed.size());
    ASSERT_EQ(UnPackRpcData(kKey, packed.data(), length, packed.data(), &length), 0u) << size;
    EXPECT_EQ(length, size);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), packed.begin())) << size;
  }
  // Two packings of the same bytes differ (fresh nonce).
  EXPECT_NE(pack({1, 2, 3}), pack({1, 2, 3}));
}

TEST(RpcCipher, RefusesWhatItCannotTrust) {
  const std::vector<BYTE> plain{'s', 'c', 'a', 'n', ' ', 'n', 'o', 'w'};
  const auto packed = pack(plain);
  BYTE otherKey[16] = {};
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    const BYTE* key;
    DWORD expected;
  };
  auto flipped = packed;
  // One flipped bit leaves the size and the length field intact, so only authentication can notice
  // it.
  flipped[25] ^= 1;
  auto longer = packed;
  longer[4] = static_cast<BYTE>(longer[4] + 1);
  const std::vector<Case> cases{
      {"another key", packed, otherKey, kRpcCipherAuthFailed},
      {"changed data", flipped, kKey, kRpcCipherAuthFailed},
      {"plain request", std::vector<BYTE>(40, 'x'), kKey, kRpcCipherNotPacked},
      {"shorter than the overhead", std::vector<BYTE>(packed.begin(), packed.begin() + 30), kKey,
       kRpcCipherNotPacked},
      {"length field disagrees", longer, kKey, kRpcCipherNotPacked},
      {"cut short", std::vector<BYTE>(packed.begin(), packed.end() - 1), kKey, kRpcCipherNotPacked},
  };
  for (const auto& c : cases) {
    // The 0xCC fill shows whether a refused input wrote anything to the output.
    std::vector<BYTE> out(64, 0xCC);
    DWORD length = static_cast<DWORD>(out.size());
    EXPECT_EQ(UnPackRpcData(c.key, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), out.data(),
                            &length),
              c.expected)
        << c.name;
    EXPECT_EQ(out, std::vector<BYTE>(64, 0xCC)) << c.name;
  }
}

TEST(RpcCipher, ShortOutputAndNullArguments) {
  const std::vector<BYTE> plain(100, 5);
  std::vector<BYTE> out(100);
  DWORD length = 100;
  EXPECT_EQ(PackRpcData(kKey, plain.data(), 100, out.data(), &length), err::kInsufficientBuffer);
  // The needed size comes back through the length: 100 bytes plus 36 of overhead.
  EXPECT_EQ(length, 136u);
  const auto packed = pack(plain);
  length = 99;
  EXPECT_EQ(
      UnPackRpcData(kKey, packed.data(), static_cast<DWORD>(packed.size()), out.data(), &length),
      err::kInsufficientBuffer);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(PackRpcData(nullptr, plain.data(), 100, out.data(), &length), err::kInvalidParameter);
  // Ten bytes are also too short to be packed data; the expected code shows that the null length
  // is reported first.
  EXPECT_EQ(UnPackRpcData(kKey, packed.data(), 10, out.data(), nullptr), err::kInvalidParameter);
}

}  // namespace
}  // namespace vg::platform

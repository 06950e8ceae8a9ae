// DES (ECB, one 8-byte block at a time) with the bits of every byte numbered least significant
// first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vg::common::detail {

// The 16 round keys of one cipher key, 48 bits each in the low bits. Belongs to one call:
// clear it with secureZero when done.
struct DesSubkeys {
  std::array<std::uint64_t, 16> round{};
};

enum class DesDirection { Encipher, Decipher };

// Builds the round keys of an 8-byte key. The most significant bit of every key byte (the parity
// bit in this bit order) is ignored.
void DesKeySchedule(std::span<const std::uint8_t, 8> key, DesSubkeys& subkeys);

// Enciphers or deciphers one block. Equal to standard DES applied to the bit-reversed bytes of key
// and input, with the bits of each output byte reversed back. `in` and `out` may be the same.
void DesCryptBlock(const DesSubkeys& subkeys, std::span<const std::uint8_t, 8> in,
                   std::span<std::uint8_t, 8> out, DesDirection direction);

// Overwrites memory that held key material, in a way the optimiser keeps.
void secureZero(void* data, std::size_t size);

}  // namespace vg::common::detail

// The agent's seeded generator: a state below 10^8 stepped as s = (s * 31415821 + 1) mod 10^8.
#pragma once

#include <cstdint>

namespace vg::agent {

inline constexpr std::int32_t kRandomModulus = 100000000;

// The step of the generator from a state below 10^8 (the product taken by four-digit halves).
std::int32_t nextRandomState(std::int32_t state);

// One draw, seeded on first use from the thread id, process id and time; thread-safe.
std::uint32_t EN_rand32();
// A 32-bit draw modulo 65536.
std::uint16_t EN_rand16();

}  // namespace vg::agent

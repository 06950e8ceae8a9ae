// Golden-bytes helpers: compare byte buffers and show a hex dump of where they differ.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vg::testing {

// Classic 16-bytes-a-line hex dump with offsets and printable characters.
std::string hexDump(std::span<const std::uint8_t> bytes);

// Parses "0a 1B ff" style hex text (whitespace ignored) into bytes.
std::vector<std::uint8_t> fromHex(std::string_view hex);

// Passes when both buffers are equal; otherwise reports the first differing offset and both dumps.
::testing::AssertionResult bytesEqual(std::span<const std::uint8_t> actual,
                                      std::span<const std::uint8_t> expected);

// The bytes of a plain record.
template <typename T>
std::span<const std::uint8_t> bytesOf(const T& record) {
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)};
}

}  // namespace vg::testing

// Hex dumps and byte comparison for golden-bytes tests.
#include "testing/golden.h"
#include "platform/core/text.h"

#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace vg::testing {

// Turns bytes into a readable dump and hex text into bytes, so that a test can write its expected
// data as text and see both buffers when they differ. bytesEqual() finds the first difference and
// calls hexDump() on both buffers only when the comparison fails.
std::string hexDump(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    out += fmt::format("{:08x}  ", line);
    std::string text;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        out += fmt::format("{:02x} ", bytes[i]);
        text += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
      } else {
        // Pads a short last line so that its text column stays aligned with the lines above.
        out += "   ";
      }
    }
    out += " " + text + "\n";
  }
  return out;
}

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair, or -1 when none waits. For "1B", 1 waits and B completes 1 *
  // 16 + 11 = 27.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = platform::hexDigitValue(static_cast<unsigned char>(c));
    if (digit < 0) throw std::invalid_argument("not hex");
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

::testing::AssertionResult bytesEqual(std::span<const std::uint8_t> actual,
                                      std::span<const std::uint8_t> expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  // Stays at the common length when the shared part matches; 3 bytes against 5 with the same start
  // then differ at offset 3.
  std::size_t first = common;
  for (std::size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      first = i;
      break;
    }
  }
  if (first == common && actual.size() == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "bytes differ at offset " << first << " (sizes " << actual.size() << " and "
         << expected.size() << ")\nactual:\n"
         << hexDump(actual) << "expected:\n"
         << hexDump(expected);
}

}  // namespace vg::testing

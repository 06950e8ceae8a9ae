// Pattern file extensions and pattern version texts.
#include "filterdriver/pattern_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vg::filterdriver {
namespace {

// Converts between pattern file extensions, version texts and one packed version number.
// Extensions map to a hundreds character plus two digits; versions pack major, minor and build
// into decimal places, so numbers compare in version order. Text that doesn't fit gives an empty
// result, while versions that are too large are capped. Nothing here keeps state, so calls may
// come in any order.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<DWORD> readNumber(std::string_view text) {
  // Ten digits at most always fit the 64-bit value, so from_chars cannot overflow; 4294967296 then
  // clamps to 0xFFFFFFFF instead of wrapping to 0.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), isDigit))
    return {};
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return static_cast<DWORD>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

}  // namespace

std::optional<DWORD> extensionToNumber(std::string_view extension) {
  if (extension.size() != 3 || !isDigit(extension[1]) || !isDigit(extension[2])) return {};
  const char first = extension[0];
  DWORD hundreds = 0;
  if (isDigit(first)) {
    hundreds = static_cast<DWORD>(first - '0');
  } else if (first >= 'A' && first <= 'Z') {
    hundreds = static_cast<DWORD>(first - 'A' + 10);
  } else if (first >= 'a' && first <= 'z') {
    hundreds = static_cast<DWORD>(first - 'a' + 10);
  } else {
    return {};
  }
  return hundreds * 100 + static_cast<DWORD>((extension[1] - '0') * 10 + (extension[2] - '0'));
}

std::optional<std::string> numberToExtension(DWORD number) {
  if (number < 1 || number > kMaxExtensionNumber) return {};
  const DWORD hundreds = number / 100;
  const char first =
      hundreds < 10 ? static_cast<char>('0' + hundreds) : static_cast<char>('A' + hundreds - 10);
  return fmt::format("{}{:02}", first, number % 100);
}

std::optional<DWORD> parsePatternVersion(std::string_view text) {
  const auto firstDot = text.find('.');
  if (firstDot == std::string_view::npos) {
    auto value = readNumber(text);
    if (!value) return {};
    return std::min(*value, kMaxPatternVersion);
  }
  const auto secondDot = text.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) return {};
  const auto major = readNumber(text.substr(0, firstDot));
  const auto minor = readNumber(text.substr(firstDot + 1, secondDot - firstDot - 1));
  const auto build = readNumber(text.substr(secondDot + 1));
  if (!major || !minor || !build || *minor >= 1000 || *build >= 100 || *major > 0xFFFF) return {};
  // The sum is taken in 64 bits because major 65535 alone gives 6553500000. "12.345.67" becomes
  // 1200000 + 34500 + 67 = 1234567, and "100.0.0" is capped from 10000000 to 9999999.
  const std::uint64_t value = std::uint64_t{*major} * 100000 + *minor * 100 + *build;
  return static_cast<DWORD>(std::min<std::uint64_t>(value, kMaxPatternVersion));
}

std::string formatPatternVersion(DWORD version) {
  // 1000 prints as "1000" but 1001 as "0.10.01"; parsePatternVersion reads both back to the same
  // number.
  if (version <= 1000) return fmt::format("{}", version);
  version = std::min(version, kMaxPatternVersion);
  return fmt::format("{}.{}.{:02}", version / 100000, (version / 100) % 1000, version % 100);
}

std::string formatPatternVersionForRecord(DWORD version) {
  version = std::min(version, kMaxPatternVersion);
  return fmt::format("{}.{:03}.{:02}", version / 100000, (version / 100) % 1000, version % 100);
}

}  // namespace vg::filterdriver

// Registry names: path splitting and case folding.
#include "platform/registry/key_names.h"

#include "platform/core/text.h"

namespace vg::platform {
namespace {

// The project's one simple case table, unit by unit; surrogates are kept as they are.
char16_t upper(char16_t unit) {
  // Half of a surrogate pair is no character by itself, so it has no case to map.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  const char32_t mapped = upperCase(unit);
  // A mapping that does not fit one unit is dropped, which keeps folded names the same length.
  return mapped > 0xFFFF ? unit : static_cast<char16_t>(mapped);
}

}  // namespace

// The parts are views into the caller's text, which must outlive them. For \A\\B the result is A
// and B.
std::vector<std::u16string_view> splitKeyPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    // After the last component start becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return parts;
}

std::string foldName(std::u16string_view name) {
  std::string folded;
  folded.reserve(name.size() * 2);
  for (char16_t unit : name) {
    const char16_t up = upper(unit);
    // High byte first: a and A both become 00 41. The bytes must stay in this order for ORDER BY
    // fold to sort by unit.
    folded.push_back(static_cast<char>(up >> 8));
    folded.push_back(static_cast<char>(up & 0xFF));
  }
  return folded;
}

std::string toLittleEndianBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::u16string fromLittleEndianBytes(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // Integer division drops an odd last byte: 5 bytes give 2 units.
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
  return text;
}

}  // namespace vg::platform

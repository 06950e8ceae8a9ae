// Case mapping and case-insensitive comparison of names; ASCII upper case, hex digits, base64.
#include "platform/core/text.h"

#include "platform/core/detail/utf_codec.h"

namespace vg::platform {
namespace {

// A range where upper and lower case alternate: even (or odd) code points upper, the next lower.
struct PairRange {
  char32_t first;
  char32_t last;
};
// The case is read from the distance to first, so a range must start on an upper-case letter and
// end on a lower-case one. A range with a wrong end would map a letter out of its pair.
constexpr PairRange kEvenUpperPairs[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x014A, 0x0177}, {0x0460, 0x0481},
    {0x048A, 0x04BF}, {0x04D0, 0x052F}, {0x1E00, 0x1E95}, {0x1EA0, 0x1EFF},
};
constexpr PairRange kOddUpperPairs[] = {
    {0x0139, 0x0148},
    {0x0179, 0x017E},
    {0x04C1, 0x04CE},
};

// A block of upper-case letters whose lower-case forms sit at a fixed distance.
struct OffsetRange {
  char32_t firstUpper;
  char32_t lastUpper;
  char32_t offset;
};
// Both ends are inclusive and the offset is added to get the lower case: 0x0410 + 0x20 = 0x0430.
// The gap at 0x00D7 keeps the multiplication sign from turning into the division sign at 0x00F7,
// and the gap at 0x03A2 keeps final sigma (0x03C2) out of the table.
constexpr OffsetRange kOffsetRanges[] = {
    {0x0041, 0x005A, 0x20}, {0x00C0, 0x00D6, 0x20}, {0x00D8, 0x00DE, 0x20}, {0x0388, 0x038A, 0x25},
    {0x038E, 0x038F, 0x3F}, {0x0391, 0x03A1, 0x20}, {0x03A3, 0x03AB, 0x20}, {0x0400, 0x040F, 0x50},
    {0x0410, 0x042F, 0x20}, {0x0531, 0x0556, 0x30}, {0xFF21, 0xFF3A, 0x20},
};

// Pairs that fit no pattern.
struct SinglePair {
  char32_t upper;
  char32_t lower;
};
constexpr SinglePair kSinglePairs[] = {
    {0x0178, 0x00FF},
    {0x0386, 0x03AC},
    {0x038C, 0x03CC},
    {0x04C0, 0x04CF},
};

}  // namespace

char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toUpperAscii(c);
  return out;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The step through unsigned char matters where char is signed: a byte such as 0xFF would
  // otherwise be sign-extended and overwrite the other bytes in v.
  auto byteAt = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  std::string out;
  // Each started group of three bytes yields four characters, so the division comes before the
  // multiplication: 4 bytes give 6 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Three bytes fill 24 bits from the top and are read back as four 6-bit indexes; bytes past
    // the end stay zero and their characters become "=". For "Ma", v is 0x4D6100, the indexes are
    // 19, 22 and 4, and the result is "TWE=".
    std::uint32_t v = byteAt(i) << 16;
    if (left > 1) v |= byteAt(i + 1) << 8;
    if (left > 2) v |= byteAt(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += left > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

int hexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

char32_t upperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  // This mapping goes one way: lowerCase turns 0x03A3 into 0x03C3, not back into 0x03C2. It makes
  // both small sigmas equal in compareNoCase.
  if (c == 0x03C2) return 0x03A3;  // final sigma
  for (const auto& r : kOffsetRanges) {
    // The table holds upper-case bounds, so they are shifted by the offset to test for a
    // lower-case letter.
    if (c >= r.firstUpper + r.offset && c <= r.lastUpper + r.offset) return c - r.offset;
  }
  for (const auto& r : kEvenUpperPairs) {
    // An odd distance marks the lower-case half of a pair: 0x0101 - 0x0100 = 1, so the result is
    // 0x0100. An upper-case letter has an even distance and falls through to the final return
    // unchanged.
    if (c >= r.first && c <= r.last && (c - r.first) % 2 == 1) return c - 1;
  }
  for (const auto& r : kOddUpperPairs) {
    if (c >= r.first && c <= r.last && (c - r.first) % 2 == 1) return c - 1;
  }
  for (const auto& p : kSinglePairs) {
    if (c == p.lower) return p.upper;
  }
  return c;
}

char32_t lowerCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  // The same tables as in upperCase, matched from the upper-case side, so a new entry serves both
  // directions.
  for (const auto& r : kOffsetRanges) {
    if (c >= r.firstUpper && c <= r.lastUpper) return c + r.offset;
  }
  for (const auto& r : kEvenUpperPairs) {
    if (c >= r.first && c <= r.last && (c - r.first) % 2 == 0) return c + 1;
  }
  for (const auto& r : kOddUpperPairs) {
    if (c >= r.first && c <= r.last && (c - r.first) % 2 == 0) return c + 1;
  }
  for (const auto& p : kSinglePairs) {
    if (c == p.upper) return p.lower;
  }
  return c;
}

namespace {

constexpr char32_t kRawByteBase = 0x110000;  // invalid UTF-8 bytes decode above every code point

// Decodes one code point at text[i]; a byte that starts no valid sequence becomes
// kRawByteBase + byte so that it survives a round trip unchanged.
char32_t decodeAt(std::string_view text, std::size_t& i) {
  if (const auto cp = detail::decodeUtf8(text, i)) return *cp;
  // Byte 0xFF becomes 0x1100FF, which no real code point can equal. Moving i by one byte keeps the
  // callers' loops going.
  return kRawByteBase + static_cast<unsigned char>(text[i++]);
}

void encodeTo(std::string& out, char32_t cp) {
  // The reverse of decodeAt: values at or above the base are written back as the single byte they
  // came from.
  if (cp >= kRawByteBase) {
    out += static_cast<char>(cp - kRawByteBase);
  } else {
    detail::appendUtf8(out, cp);
  }
}

template <char32_t (*Map)(char32_t)>
std::string mapNarrow(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = decodeAt(text, i);
    // Raw bytes bypass Map, which expects real code points.
    encodeTo(out, cp >= kRawByteBase ? cp : Map(cp));
  }
  return out;
}

// Every mapped code point stays in the BMP and outside the surrogates, so UTF-16 maps unit by unit.
template <char32_t (*Map)(char32_t)>
std::u16string mapWide(std::u16string_view text) {
  std::u16string out(text);
  for (auto& unit : out) {
    // Surrogates are left alone, so characters outside the BMP pass through unchanged, and the
    // text keeps its length.
    if (unit < 0xD800 || unit > 0xDFFF) unit = static_cast<char16_t>(Map(unit));
  }
  return out;
}

}  // namespace

std::string toUpper(std::string_view text) {
  return mapNarrow<upperCase>(text);
}
std::string toLower(std::string_view text) {
  return mapNarrow<lowerCase>(text);
}
std::u16string toUpper(std::u16string_view text) {
  return mapWide<upperCase>(text);
}
std::u16string toLower(std::u16string_view text) {
  return mapWide<lowerCase>(text);
}

int compareNoCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = decodeAt(a, i);
    char32_t cb = decodeAt(b, j);
    // Raw bytes are not mapped. They sort after every valid character and equal only the same raw
    // byte.
    if (ca < kRawByteBase) ca = upperCase(ca);
    if (cb < kRawByteBase) cb = upperCase(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // No difference was found up to the end of one side, so that side is a prefix of the other and
  // sorts first; if both ended, the texts are equal.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int compareNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < n; ++k) {
    const char32_t ca = (a[k] >= 0xD800 && a[k] <= 0xDFFF) ? a[k] : upperCase(a[k]);
    const char32_t cb = (b[k] >= 0xD800 && b[k] <= 0xDFFF) ? b[k] : upperCase(b[k]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return compareNoCase(a, b) == 0;
}
bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
  return compareNoCase(a, b) == 0;
}

}  // namespace vg::platform

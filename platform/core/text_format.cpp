// printf-style formatting of wide and narrow text from typed arguments.
#include "platform/core/text.h"

#include <cstdio>
#include <vector>

#include "platform/core/detail/utf_codec.h"

namespace vg::platform {
namespace {

// Only Char, Short and LongLong have their own case in appendInteger; the others share its 32-bit
// default. Text conversions do not look at the length at all.
enum class Length { None, Char, Short, Long, LongLong, Wide, LongDouble };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::None;
  char32_t conversion = 0;
};

// Output in the format's own text width.
template <typename Char>
struct Output {
  std::basic_string<Char> text;

  // Each byte becomes one output unit with no decoding, so only ASCII may be passed; other text
  // goes through textOf or appendCodePoint.
  void append(std::string_view ascii) { text.append(ascii.begin(), ascii.end()); }
  void pad(std::size_t count, char fill) { text.append(count, static_cast<Char>(fill)); }
};

// Text of an argument in the output's width, cut to precision units at a character boundary.
template <typename Char>
std::basic_string<Char> textOf(const FormatArg& arg, int precision) {
  std::basic_string<Char> text;
  if (arg.kind == FormatArg::Kind::Narrow) {
    // The captured length is used, not a search for a NUL, because a full fixed array has no
    // terminator. A null pointer prints as "(null)", which precision can cut like other text.
    const std::string_view source =
        arg.narrow ? std::string_view(arg.narrow, arg.length) : "(null)";
    if constexpr (sizeof(Char) == 1) {
      text = source;
    } else {
      text = toUtf16(source);
    }
  } else {
    const std::u16string_view source =
        arg.wide ? std::u16string_view(arg.wide, arg.length) : u"(null)";
    if constexpr (sizeof(Char) == 1) {
      text = toUtf8(source);
    } else {
      text = source;
    }
  }
  // The cut comes after the conversion, so precision counts output units: bytes in a narrow
  // result, UTF-16 units in a wide one. The kept part is a prefix, so shrinking to its size is
  // enough.
  if (precision >= 0) {
    if constexpr (sizeof(Char) == 1) {
      text.resize(utf8Prefix(text, static_cast<std::size_t>(precision)).size());
    } else {
      text.resize(utf16Prefix(text, static_cast<std::size_t>(precision)).size());
    }
  }
  return text;
}

template <typename Char>
void appendPadded(Output<Char>& out, const Spec& spec, std::basic_string_view<Char> body) {
  // Width is a minimum in code units, not characters, and a longer body is never cut. The zero
  // flag has no effect here: text is padded with spaces.
  const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  const std::size_t fill = body.size() < width ? width - body.size() : 0;
  if (!spec.left) out.pad(fill, ' ');
  out.text.append(body);
  if (spec.left) out.pad(fill, ' ');
}

template <typename Char>
void appendCodePoint(std::basic_string<Char>& out, char32_t cp) {
  // Surrogates and values above U+10FFFF are no characters on their own and would give malformed
  // output, so they become U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if constexpr (sizeof(Char) == 1) {
    detail::appendUtf8(out, cp);
  } else {
    detail::appendUtf16(out, cp);
  }
}

// The raw 64 bits of an integer-like argument, or false when the argument is not one.
bool bitsOf(const FormatArg& arg, std::uint64_t& bits) {
  // Signed values keep their two's complement bits, so -1 becomes 64 one bits and appendInteger
  // can cut it to any width. Pointers count as integers here. For other kinds, bits is left
  // untouched.
  switch (arg.kind) {
    case FormatArg::Kind::Signed:
      bits = static_cast<std::uint64_t>(arg.signedValue);
      return true;
    case FormatArg::Kind::Unsigned:
      bits = arg.unsignedValue;
      return true;
    case FormatArg::Kind::Pointer:
      bits = reinterpret_cast<std::uintptr_t>(arg.pointer);
      return true;
    default:
      return false;
  }
}

// Integer conversions: the value is cut to the width its length letter names (none and l: 32 bits).
template <typename Char>
void appendInteger(Output<Char>& out, const Spec& spec, std::uint64_t bits) {
  const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
  bool negative = false;
  std::uint64_t magnitude = 0;
  switch (spec.length) {
    case Length::Char:
      // For signed conversions the cast to int8_t and back to 64 bits copies the sign up to bit
      // 63, where the test after the switch finds it. With 200, %hhd gives -56 and %hhu gives 200.
      magnitude = isSigned ? static_cast<std::uint64_t>(static_cast<std::int8_t>(bits))
                           : static_cast<std::uint8_t>(bits);
      break;
    case Length::Short:
      magnitude = isSigned ? static_cast<std::uint64_t>(static_cast<std::int16_t>(bits))
                           : static_cast<std::uint16_t>(bits);
      break;
    case Length::LongLong:
      magnitude = bits;
      break;
    default:
      // Also taken for no length letter, l, w and L. The value 0x100000005 prints as 5 with %d and
      // needs ll or I64 to print in full.
      magnitude = isSigned ? static_cast<std::uint64_t>(static_cast<std::int32_t>(bits))
                           : static_cast<std::uint32_t>(bits);
      break;
  }
  if (isSigned && static_cast<std::int64_t>(magnitude) < 0) {
    negative = true;
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude 2^63
    // does not fit a signed integer.
    magnitude = 0 - magnitude;
  }

  const unsigned base = (spec.conversion == 'x' || spec.conversion == 'X') ? 16
                        : spec.conversion == 'o'                           ? 8
                                                                           : 10;
  const char* digitSet = spec.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first, so each is put in front. Zero yields no digits here and is
  // handled next.
  for (std::uint64_t v = magnitude; v != 0; v /= base)
    digits.insert(digits.begin(), digitSet[v % base]);
  // Zero prints as "0" unless the precision is exactly 0, in which case there are no digits at
  // all.
  if (magnitude == 0 && spec.precision != 0) digits = "0";
  // Precision is the least number of digits, and the sign is not counted: %.5d with -42 gives
  // "-00042".
  if (spec.precision > 0 && digits.size() < static_cast<std::size_t>(spec.precision)) {
    digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
  }
  // Runs after the precision zeros, because one of them already serves as the octal mark: for 8,
  // %#o gives "010" and %#.5o gives "00010", with no sixth digit.
  if (base == 8 && spec.alternate && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");

  std::string prefix;
  if (negative) {
    prefix = "-";
  } else if (isSigned && spec.plus) {
    prefix = "+";
  } else if (isSigned && spec.space) {
    prefix = " ";
  }
  if (base == 16 && spec.alternate && magnitude != 0)
    prefix += spec.conversion == 'X' ? "0X" : "0x";

  const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  const std::size_t length = prefix.size() + digits.size();
  const std::size_t fill = length < width ? width - length : 0;
  // Zeros go between the sign or 0x and the digits: %06d with -42 gives "-00042". A left-aligned
  // field or a given precision turns zero padding off, and spaces are used below.
  if (spec.zero && !spec.left && spec.precision < 0) {
    out.append(prefix);
    out.pad(fill, '0');
    out.append(digits);
    return;
  }
  if (!spec.left) out.pad(fill, ' ');
  out.append(prefix);
  out.append(digits);
  if (spec.left) out.pad(fill, ' ');
}

// Floating-point conversions are left to the C library with a format rebuilt from checked parts.
template <typename Char>
void appendDouble(Output<Char>& out, const Spec& spec, double value) {
  // The length letter is left out on purpose: the value passed is a plain double, and an L would
  // make snprintf read a long double.
  std::string format = "%";
  if (spec.left) format += '-';
  if (spec.plus) format += '+';
  if (spec.space) format += ' ';
  if (spec.alternate) format += '#';
  if (spec.zero) format += '0';
  if (spec.width > 0) format += std::to_string(spec.width);
  if (spec.precision >= 0) format += '.' + std::to_string(spec.precision);
  format += static_cast<char>(spec.conversion);
  // The first call only measures. The count excludes the terminating NUL, hence the extra buffer
  // element and the view of just needed characters. On an error or empty result nothing is
  // appended.
  const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
  if (needed <= 0) return;
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  out.append(std::string_view(buffer.data(), static_cast<std::size_t>(needed)));
}

template <typename Char>
void appendMarker(Output<Char>& out, char32_t conversion, std::string_view problem) {
  out.append("%!");
  // The letter comes from the format and need not be ASCII, so it cannot go through append.
  if (conversion != 0) appendCodePoint(out.text, conversion);
  out.append("(");
  out.append(problem);
  out.append(")");
}

// Limits keep a hostile width or precision from asking for gigabytes.
constexpr int kMaxWidth = 1 << 20;

template <typename Char>
std::basic_string<Char> formatText(std::basic_string_view<Char> format,
                                   std::span<const FormatArg> args) {
  Output<Char> out;
  out.text.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;  // next argument
  std::size_t i = 0;
  // Returns 0 past the end, so the parser can look several units ahead without bounds checks. A
  // NUL inside the format looks the same, so within a conversion it counts as the end of the
  // format.
  const auto peek = [&](std::size_t at) -> char32_t { return at < format.size() ? format[at] : 0; };
  const auto takeInt = [&](int& value) -> bool {
    std::uint64_t bits = 0;
    // An argument of the wrong kind is used up even though the call fails, and value then keeps
    // its old content. When no arguments are left, next does not move.
    if (next >= args.size() || !bitsOf(args[next++], bits)) return false;
    value = static_cast<std::int32_t>(bits);
    return true;
  };

  while (i < format.size()) {
    const Char c = format[i];
    if (c != '%') {
      out.text += c;
      ++i;
      continue;
    }
    const std::size_t start = i++;
    // Only "%%" with nothing in between is a literal percent sign; "%5%" reaches the switch and is
    // reported as unknown.
    if (peek(i) == '%') {
      out.text += static_cast<Char>('%');
      ++i;
      continue;
    }
    Spec spec;
    // Flags may come in any order and may repeat. Leading zeros are taken here, so in "%-08d" the
    // 0 is a flag and the width is 8.
    for (;; ++i) {
      const char32_t f = peek(i);
      if (f == '-') {
        spec.left = true;
      } else if (f == '+') {
        spec.plus = true;
      } else if (f == ' ') {
        spec.space = true;
      } else if (f == '#') {
        spec.alternate = true;
      } else if (f == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    // Parsing goes on after a bad "*" argument so that the whole conversion is consumed and the
    // marker can name its letter.
    bool argumentProblem = false;
    if (peek(i) == '*') {
      ++i;
      if (!takeInt(spec.width)) argumentProblem = true;
      // A negative "*" width means left alignment with the positive width. INT32_MIN has no
      // positive counterpart in an int, so it goes straight to the limit.
      if (spec.width < 0) {
        spec.left = true;
        spec.width = spec.width == INT32_MIN ? kMaxWidth : -spec.width;
      }
    } else {
      while (peek(i) >= '0' && peek(i) <= '9') {
        spec.width = spec.width * 10 + static_cast<int>(peek(i) - '0');
        // Capping after every digit keeps the next multiplication in range: 2^20 * 10 + 9 still
        // fits an int, however many digits follow.
        if (spec.width > kMaxWidth) spec.width = kMaxWidth;
        ++i;
      }
    }
    if (peek(i) == '.') {
      ++i;
      // A dot with no digits after it means precision 0, not "none given".
      spec.precision = 0;
      if (peek(i) == '*') {
        ++i;
        if (!takeInt(spec.precision)) argumentProblem = true;
        // A negative "*" precision counts as not given, so the zero flag and the C library's
        // default precision apply again.
        if (spec.precision < 0) spec.precision = -1;
      } else {
        while (peek(i) >= '0' && peek(i) <= '9') {
          spec.precision = spec.precision * 10 + static_cast<int>(peek(i) - '0');
          if (spec.precision > kMaxWidth) spec.precision = kMaxWidth;
          ++i;
        }
      }
    }
    // Values taken from "*" have not passed the caps in the digit loops, so they are limited here,
    // before any padding is built from them.
    if (spec.width > kMaxWidth) spec.width = kMaxWidth;
    if (spec.precision > kMaxWidth) spec.precision = kMaxWidth;

    const char32_t l0 = peek(i);
    const char32_t l1 = peek(i + 1);
    const char32_t l2 = peek(i + 2);
    // Longer prefixes are tested before shorter ones. If "h" came before "hh", the second h would
    // be read as the conversion letter; the same holds for "ll" and for "I64" and "I32" before a
    // lone "I".
    if (l0 == 'h' && l1 == 'h') {
      spec.length = Length::Char;
      i += 2;
    } else if (l0 == 'h') {
      spec.length = Length::Short;
      i += 1;
    } else if (l0 == 'l' && l1 == 'l') {
      spec.length = Length::LongLong;
      i += 2;
    } else if (l0 == 'l') {
      spec.length = Length::Long;
      i += 1;
    } else if (l0 == 'I' && l1 == '6' && l2 == '4') {
      spec.length = Length::LongLong;
      i += 3;
    } else if (l0 == 'I' && l1 == '3' && l2 == '2') {
      spec.length = Length::Long;
      i += 3;
    } else if (l0 == 'I' || l0 == 'z' || l0 == 'j' || l0 == 't') {
      spec.length = Length::LongLong;  // pointer-sized or largest integers: 64 bits here
      i += 1;
    } else if (l0 == 'w') {
      spec.length = Length::Wide;
      i += 1;
    } else if (l0 == 'L') {
      spec.length = Length::LongDouble;
      i += 1;
    }

    spec.conversion = peek(i);
    if (spec.conversion == 0) {
      // The format ends inside a conversion: show what was there.
      for (std::size_t k = start; k < format.size(); ++k) out.text += format[k];
      out.append("%!(incomplete)");
      break;
    }
    ++i;
    // The value argument has not been taken yet and stays for the next conversion. "%*d" with a
    // text as its first argument uses up that text and prints "%!d(missing)".
    if (argumentProblem) {
      appendMarker(out, spec.conversion, "missing");
      continue;
    }

    switch (spec.conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::uint64_t bits = 0;
        // A wrong-typed argument is still used up, which keeps later conversions in step: "%d %s"
        // with the texts "x" and "y" gives "%!d(type) y".
        if (next >= args.size()) {
          appendMarker(out, spec.conversion, "missing");
        } else if (!bitsOf(args[next++], bits)) {
          appendMarker(out, spec.conversion, "type");
        } else {
          appendInteger(out, spec, bits);
        }
        break;
      }
      case 'p': {
        std::uint64_t bits = 0;
        if (next >= args.size()) {
          appendMarker(out, spec.conversion, "missing");
        } else if (!bitsOf(args[next++], bits)) {
          appendMarker(out, spec.conversion, "type");
        } else {
          // Works on a copy that overrides the caller's length, precision and "#". Precision 16
          // supplies the leading zeros, so 0x1234 prints as 0000000000001234; width and left
          // alignment still apply.
          Spec hex = spec;
          hex.conversion = 'X';
          hex.length = Length::LongLong;
          hex.precision = 16;
          hex.alternate = false;
          appendInteger(out, hex, bits);
        }
        break;
      }
      case 'c':
      case 'C': {
        // Pointers are turned away by an explicit test, because bitsOf would accept them as
        // integers.
        std::uint64_t bits = 0;
        if (next >= args.size()) {
          appendMarker(out, spec.conversion, "missing");
        } else if (const FormatArg& arg = args[next++];
                   arg.kind == FormatArg::Kind::Pointer || !bitsOf(arg, bits)) {
          appendMarker(out, spec.conversion, "type");
        } else {
          std::basic_string<Char> one;
          // The value is a code point, not a raw byte: a char holding 0xE9 comes out as U+00E9,
          // which is two bytes in narrow output. A negative int lies above U+10FFFF and becomes
          // U+FFFD.
          appendCodePoint(one, static_cast<char32_t>(bits & 0xFFFFFFFF));
          appendPadded(out, spec, std::basic_string_view<Char>(one));
        }
        break;
      }
      case 's':
      case 'S': {
        if (next >= args.size()) {
          appendMarker(out, spec.conversion, "missing");
          break;
        }
        const FormatArg& arg = args[next++];
        // A null char pointer was captured as text and prints "(null)", but a literal nullptr has
        // kind Pointer and gets the type marker.
        if (arg.kind != FormatArg::Kind::Narrow && arg.kind != FormatArg::Kind::Wide) {
          appendMarker(out, spec.conversion, "type");
          break;
        }
        // The argument's own kind decides how it is read, so %s and %S give the same result for
        // the same argument.
        const std::basic_string<Char> text = textOf<Char>(arg, spec.precision);
        appendPadded(out, spec, std::basic_string_view<Char>(text));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        if (next >= args.size()) {
          appendMarker(out, spec.conversion, "missing");
          break;
        }
        const FormatArg& arg = args[next++];
        // Integers are accepted and converted, so %f with 3 prints "3.000000". Text and pointers
        // get the marker.
        if (arg.kind == FormatArg::Kind::Double) {
          appendDouble(out, spec, arg.doubleValue);
        } else if (arg.kind == FormatArg::Kind::Signed) {
          appendDouble(out, spec, static_cast<double>(arg.signedValue));
        } else if (arg.kind == FormatArg::Kind::Unsigned) {
          appendDouble(out, spec, static_cast<double>(arg.unsignedValue));
        } else {
          appendMarker(out, spec.conversion, "type");
        }
        break;
      }
      case 'n':
        // Writing through an argument is never done; the argument is used up.
        if (next < args.size()) ++next;
        appendMarker(out, spec.conversion, "unsupported");
        break;
      // An unknown letter takes no argument, so the next conversion receives the one that might
      // have been meant for it.
      default:
        appendMarker(out, spec.conversion, "unknown");
        break;
    }
  }
  // A member of a local object is not moved automatically on return; without std::move the whole
  // text would be copied.
  return std::move(out.text);
}

}  // namespace

namespace detail {

// The two entry points fix the character type of formatText, so both widths share one parser. The
// arguments only point to the caller's text, which must live until the call returns.
std::u16string formatWide(std::u16string_view format, std::span<const FormatArg> args) {
  return formatText<char16_t>(format, args);
}

std::string formatNarrow(std::string_view format, std::span<const FormatArg> args) {
  return formatText<char>(format, args);
}

}  // namespace detail
}  // namespace vg::platform

// Text: UTF-16/UTF-8 conversion, fixed-size fields, case-insensitive names and printf-style
// formatting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vg::platform {

// UTF-16LE → UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 → UTF-16LE. Invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view text);

// ---- Fixed-size fields -------------------------------------------------------------------------

// The longest prefix of at most maxUnits code units that ends on a character boundary: a UTF-8
// sequence or a surrogate pair is never split (bytes that are not valid UTF-8 count as one each).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);
std::u16string_view utf16Prefix(std::u16string_view text, std::size_t maxUnits);

// Copies text into a fixed field of a record: at most field.size() − 1 units, cut at a character
// boundary, always NUL-terminated, the rest of the field zero-filled (no stale bytes in stored
// records). Returns true when the whole text fit, false when it was cut. An empty field stays
// empty and counts as a cut unless the text is empty too.
bool copyToField(std::span<char> field, std::string_view text);
bool copyToField(std::span<char16_t> field, std::u16string_view text);
// The same with conversion between UTF-8 and UTF-16 first.
bool copyToField(std::span<char> field, std::u16string_view text);
bool copyToField(std::span<char16_t> field, std::string_view text);

// The text held in a fixed field: up to its first NUL, or the whole field when it has none.
std::string_view fieldText(std::span<const char> field);
std::u16string_view fieldText(std::span<const char16_t> field);

// ---- Case ---------------------------------------------------------------------------------------

// Simple one-to-one case mapping of a code point: ASCII, Latin-1, Latin Extended-A and the Latin
// Extended Additional pairs, Greek, Cyrillic, Armenian and full-width Latin. Other code points,
// and the dotted/dotless Turkish i, map to themselves.
char32_t upperCase(char32_t codePoint);
char32_t lowerCase(char32_t codePoint);

// ASCII letters only (a-z to A-Z), every other byte kept: for names whose stored form depends on
// it (xBase field and tag names, endpoint names, computer names).
char toUpperAscii(char c);
std::string toUpperAscii(std::string_view text);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hexDigitValue(char32_t c);

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Whole-text case mapping. Bytes that are not valid UTF-8 are kept as they are.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
std::u16string toUpper(std::u16string_view text);
std::u16string toLower(std::u16string_view text);

// Case-insensitive ordinal comparison (both sides upper-cased, then compared by code point):
// negative, zero or positive like strcmp. Meant for names: sections, keys, servers, domains.
int compareNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::u16string_view a, std::u16string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);

// ---- printf-style formatting
// ---------------------------------------------------------------------

// One formatting argument, captured with its type so that a conversion never reads the wrong thing.
struct FormatArg {
  enum class Kind : std::uint8_t { Signed, Unsigned, Double, Narrow, Wide, Pointer };
  Kind kind = Kind::Signed;
  union {
    std::int64_t signedValue;
    std::uint64_t unsignedValue;
    double doubleValue;
    const void* pointer;
    const char* narrow;
    const char16_t* wide;
  };
  std::size_t length = 0;  // of narrow or wide text, in code units

  FormatArg() : signedValue(0) {}
};

namespace detail {

template <typename T>
inline constexpr bool kIsCharType =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <typename T>
FormatArg toFormatArg(const T& value) {
  using Plain = std::remove_cv_t<T>;
  FormatArg arg;
  if constexpr (std::is_array_v<Plain>) {
    // A fixed field: read up to its first NUL but never past its end.
    using Element = std::remove_cv_t<std::remove_extent_t<Plain>>;
    constexpr std::size_t kCount = std::extent_v<Plain>;
    std::size_t n = 0;
    while (n < kCount && value[n] != 0) ++n;
    if constexpr (std::is_same_v<Element, char>) {
      arg.kind = FormatArg::Kind::Narrow;
      arg.narrow = value;
    } else if constexpr (std::is_same_v<Element, char16_t>) {
      arg.kind = FormatArg::Kind::Wide;
      arg.wide = value;
    } else {
      static_assert(sizeof(Element) == 0, "only char and char16_t arrays can be formatted");
    }
    arg.length = n;
  } else if constexpr (std::is_null_pointer_v<Plain>) {
    arg.kind = FormatArg::Kind::Pointer;
    arg.pointer = nullptr;
  } else if constexpr (std::is_same_v<Plain, bool>) {
    arg.kind = FormatArg::Kind::Unsigned;
    arg.unsignedValue = value ? 1 : 0;
  } else if constexpr (kIsCharType<Plain>) {
    arg.kind = FormatArg::Kind::Unsigned;
    arg.unsignedValue = static_cast<std::make_unsigned_t<Plain>>(value);
  } else if constexpr (std::is_integral_v<Plain>) {
    if constexpr (std::is_signed_v<Plain>) {
      arg.kind = FormatArg::Kind::Signed;
      arg.signedValue = value;
    } else {
      arg.kind = FormatArg::Kind::Unsigned;
      arg.unsignedValue = value;
    }
  } else if constexpr (std::is_enum_v<Plain>) {
    return toFormatArg(static_cast<std::underlying_type_t<Plain>>(value));
  } else if constexpr (std::is_floating_point_v<Plain>) {
    arg.kind = FormatArg::Kind::Double;
    arg.doubleValue = static_cast<double>(value);
  } else if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>) {
    arg.kind = FormatArg::Kind::Narrow;
    arg.narrow = value;
    arg.length = value ? std::strlen(value) : 0;
  } else if constexpr (std::is_same_v<Plain, const char16_t*> || std::is_same_v<Plain, char16_t*>) {
    arg.kind = FormatArg::Kind::Wide;
    arg.wide = value;
    arg.length = value ? std::char_traits<char16_t>::length(value) : 0;
  } else if constexpr (std::is_convertible_v<const Plain&, std::string_view>) {
    const std::string_view text = value;
    arg.kind = FormatArg::Kind::Narrow;
    arg.narrow = text.data();
    arg.length = text.size();
    if (!arg.narrow) arg.narrow = "";
  } else if constexpr (std::is_convertible_v<const Plain&, std::u16string_view>) {
    const std::u16string_view text = value;
    arg.kind = FormatArg::Kind::Wide;
    arg.wide = text.data();
    arg.length = text.size();
    if (!arg.wide) arg.wide = u"";
  } else if constexpr (std::is_pointer_v<Plain>) {
    arg.kind = FormatArg::Kind::Pointer;
    arg.pointer = reinterpret_cast<const void*>(value);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be formatted");
  }
  return arg;
}

std::u16string formatWide(std::u16string_view format, std::span<const FormatArg> args);
std::string formatNarrow(std::string_view format, std::span<const FormatArg> args);

}  // namespace detail

// printf-style formatting with the Windows meaning of the conversions:
// - in a wide format %s is wide text and %S / %hs narrow; in a narrow format %s is narrow and
//   %S / %ls / %ws wide. Text of the other width is converted (UTF-8 ↔ UTF-16), never misread.
// - %c %C %lc %hc print one character (code point); %d %i %u %x %X %o with h, hh, l (32-bit, as a
//   Windows long), ll, I64, I32, I, z, j, t; %p prints 16 upper-case hex digits; %e %E %f %g %G %a.
// - flags "-+ #0", width and precision as digits or "*" (taken from the next argument), %%.
// - no length letter and l mean 32 bits: a wider value is cut to 32 bits, as the C library would.
// - a missing or unsuitable argument, an unknown conversion or %n produces a visible marker such as
//   "%!d(missing)" or "%!s(type)" in place of the conversion; nothing is ever read out of bounds.
// - fixed char/char16_t arrays are read up to their first NUL and never past their end.
template <typename... Args>
std::u16string formatWide(std::u16string_view format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {detail::toFormatArg(args)...};
  return detail::formatWide(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <typename... Args>
std::string formatNarrow(std::string_view format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {detail::toFormatArg(args)...};
  return detail::formatNarrow(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace vg::platform

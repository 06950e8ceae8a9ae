// Character sets of alert mails. May contain: iconv calls.
#include "notify/mail_charset.h"

#include <iconv.h>

#include <array>

#include "platform/core/text.h"

namespace vg::notify {
namespace {

// Full-width JIS X 0208 codes of the half-width katakana bytes 0xA1 to 0xDF.
constexpr std::array<WORD, 63> kHalfWidthKana = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};
// Half-width text writes a voiced kana as two bytes, the base kana and then this mark. A mark that
// follows no matching kana is converted by itself through the last two entries of the table,
// 0x212B and 0x212C.
constexpr BYTE kVoicedMark = 0xDE;
constexpr BYTE kSemiVoicedMark = 0xDF;
// The plain kana for 0xB3 is 0x2526 and its voiced form is not the next code, so it can't come
// from the "+ 1" step and needs its own constant.
constexpr WORD kVu = 0x2574;
constexpr char kEnterDoubleByte[] = "\x1b$B";
constexpr char kLeaveDoubleByte[] = "\x1b(J";
constexpr std::size_t kSubjectBytes = 64;

// The gap from 0xA0 to 0xDF keeps the half-width katakana out, so no byte is both a lead byte and
// a kana.
bool isLeadByte(BYTE b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isTrailByte(BYTE b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
bool isHalfWidthKana(BYTE b) {
  return b >= 0xA1 && b <= 0xDF;
}
// K, S, T and H rows: ka..to (0xB6-0xC4), ha..ho (0xCA-0xCE).
bool takesVoicedMark(BYTE b) {
  return (b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE);
}
bool takesSemiVoicedMark(BYTE b) {
  return b >= 0xCA && b <= 0xCE;
}

// Two lead values share one pair of JIS rows, and the second byte picks the row: from 0x9F up it
// is the even one. 0x83 0x4A gives row (0x83 - 0x81) * 2 + 0x21 = 0x25 and cell 0x4A - 0x1F =
// 0x2B, so 0x252B; 0x82 0xA0 gives 0x2422.
WORD shiftJisToJisCode(BYTE first, BYTE second) {
  unsigned c1 = first >= 0xE0 ? first - 0x40u : first;
  unsigned c2 = second;
  c1 = (c1 - 0x81) * 2 + 0x21;
  if (c2 >= 0x9F) {
    c1 += 1;
    c2 -= 0x7E;
  } else {
    // Closes the hole that the unused trail byte 0x7F leaves in the cell numbers.
    if (c2 >= 0x80) c2 -= 1;
    c2 -= 0x1F;
  }
  return static_cast<WORD>(c1 << 8 | c2);
}

// The iconv name of a mail charset ("GB_2312-80" is the name of the set, GB2312 its encoding).
const char* converterName(std::string_view charset) {
  if (charset == "GB_2312-80") return "GB2312";
  if (charset == "ISO-2022-JP") return "CP932";
  // iconv_open takes a C string, so the view must cover a null-terminated name, as the literals of
  // selectMailCharset do.
  return charset.data();
}

bool isStateful(std::string_view name) {
  return name.starts_with("ISO-2022");
}

// Converts code point by code point so that the text can be cut at a character.
std::string convert(std::u16string_view text, const char* to, std::size_t maxBytes) {
  iconv_t cd = ::iconv_open(to, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Room held back at each length check, so that the closing shift written after the loop still
  // fits in maxBytes.
  const std::size_t reserve = isStateful(to) ? 4 : 0;
  std::string out;
  // All calls share one descriptor, so a stateful set's shift state carries over from one
  // character to the next.
  auto convertOne = [&](const char16_t* unit, std::size_t units, std::string& piece) {
    char buffer[32];
    char* in = const_cast<char*>(reinterpret_cast<const char*>(unit));
    std::size_t inLeft = units * 2;
    char* next = buffer;
    std::size_t outLeft = sizeof buffer;
    const bool ok = ::iconv(cd, &in, &inLeft, &next, &outLeft) != static_cast<std::size_t>(-1);
    piece.assign(buffer, static_cast<std::size_t>(next - buffer));
    return ok;
  };
  for (std::size_t i = 0; i < text.size();) {
    // Both halves of a surrogate pair must go to iconv in one call; D842 DFB7, for example, is one
    // character of two units.
    const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    const std::size_t units = pair ? 2 : 1;
    std::string piece;
    if (!convertOne(&text[i], units, piece)) {
      static constexpr char16_t kQuestion = u'?';
      (void)convertOne(&kQuestion, 1, piece);
    }
    // A character goes in whole or ends the text: with maxBytes 5, three two-byte characters give
    // 4 bytes. Stopping here, not skipping, keeps a shorter later character from filling the gap.
    if (out.size() + piece.size() + reserve > maxBytes) break;
    out += piece;
    i += units;
  }
  // A null input makes iconv write the sequence back to the initial state; for a stateless set
  // that is nothing.
  char buffer[16];
  char* next = buffer;
  std::size_t outLeft = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &next, &outLeft);
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  ::iconv_close(cd);
  return out;
}

}  // namespace

const char* selectMailCharset(WORD language) {
  switch (language) {
    case 1028: return "BIG5";
    case kLanguageJapanese: return "ISO-2022-JP";
    case 1042: return "ISO-2022-KR";
    case 2052: return "GB_2312-80";
    default: return "ISO-8859-1";
  }
}

std::string toMailCharset(std::u16string_view text, std::string_view charset,
                          std::size_t maxBytes) {
  return convert(text, converterName(charset), maxBytes);
}

std::string toShiftJis(std::u16string_view text, std::size_t maxBytes) {
  return convert(text, "CP932", maxBytes);
}

std::string shiftJisToJis(std::string_view sjis, std::size_t maxBytes) {
  std::string out;
  bool doubleByte = false;
  // Appends one converted character, with its mode switch, when it fits with the closing escape.
  auto put = [&](bool wide, std::string_view bytes) {
    std::string piece;
    if (wide && !doubleByte) piece += kEnterDoubleByte;
    if (!wide && doubleByte) piece += kLeaveDoubleByte;
    piece += bytes;
    // A double-byte character needs the 3 bytes of a later ESC ( J as well. The first one
    // therefore takes 3 + 2 + 3 = 8 bytes, and a limit of 7 gives an empty result.
    const std::size_t closing = wide ? 3 : 0;
    if (out.size() + piece.size() + closing > maxBytes) return false;
    out += piece;
    // Changed only once the bytes are in, so after a refused character the final escape still
    // matches what was written.
    doubleByte = wide;
    return true;
  };
  auto jisBytes = [](WORD code) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  };
  for (std::size_t i = 0; i < sjis.size();) {
    const auto b = static_cast<BYTE>(sjis[i]);
    const BYTE next = i + 1 < sjis.size() ? static_cast<BYTE>(sjis[i + 1]) : 0;
    bool fits;
    std::size_t used = 1;
    if (isLeadByte(b) && i + 1 < sjis.size() && isTrailByte(next)) {
      fits = put(true, jisBytes(shiftJisToJisCode(b, next)));
      used = 2;
    } else if (isHalfWidthKana(b)) {
      WORD code = kHalfWidthKana[b - 0xA1];
      if (next == kVoicedMark && b == 0xB3) {
        code = kVu;
        used = 2;
      } else if (next == kVoicedMark && takesVoicedMark(b)) {
        // In JIS X 0208 the voiced kana follows its plain form, and in the H row the semi-voiced
        // one comes after that: 0xB6 0xDE gives 0x252B + 1 = 0x252C, and 0xCA 0xDF gives 0x254F +
        // 2 = 0x2551.
        code += 1;
        used = 2;
      } else if (next == kSemiVoicedMark && takesSemiVoicedMark(b)) {
        code += 2;
        used = 2;
      }
      fits = put(true, jisBytes(code));
    } else {
      fits = put(false, std::string_view(&sjis[i], 1));
    }
    if (!fits) break;
    i += used;
  }
  if (doubleByte) out += kLeaveDoubleByte;
  return out;
}

// At most 46 Base64 characters fit, in practice 44, which is 33 JIS bytes. Thirteen double-byte
// characters take 26 + 6 escape bytes = 32 and are encoded; fourteen take 34, need 48 characters
// and come back as plain JIS.
std::string encodeMailSubject(std::string_view sjisSubject) {
  const std::string jis = shiftJisToJis(sjisSubject, kSubjectBytes);
  const std::string encoded = platform::base64Encode(jis);
  // The word's 19 other characters ("=?iso-2022-jp?B?", "?=", the terminator) with the Base64 text
  // must fit the 65-byte field.
  if (encoded.size() + 19 <= kSubjectBytes + 1) return "=?iso-2022-jp?B?" + encoded + "?=";
  return jis;
}

}  // namespace vg::notify

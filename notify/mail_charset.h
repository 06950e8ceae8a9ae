// Character sets of alert mails: the set by the system's language, text converted into it, and
// the Japanese forms (ISO-2022-JP text, the encoded-word subject).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::notify {

inline constexpr WORD kLanguageJapanese = 1041;

// SelectMailCharset: 1028 "BIG5", 1041 "ISO-2022-JP", 1042 "ISO-2022-KR", 2052 "GB_2312-80",
// any other "ISO-8859-1".
const char* selectMailCharset(WORD language);

// Text in a charset of selectMailCharset (other than ISO-2022-JP), at most maxBytes bytes, cut
// at a character boundary (a stateful set's closing shift included). Characters the set lacks
// become '?'.
std::string toMailCharset(std::u16string_view text, std::string_view charset, std::size_t maxBytes);

// Text as Shift-JIS (code page 932), at most maxBytes, cut at a character boundary; characters
// it lacks become '?'.
std::string toShiftJis(std::u16string_view text, std::size_t maxBytes);

// ShiftJisToJis: Shift-JIS bytes to ISO-2022-JP (double-byte characters and half-width katakana
// as JIS X 0208 after ESC $ B, a katakana followed by a voiced or semi-voiced mark as one kana,
// other bytes after ESC ( J), at most maxBytes with the closing escape, cut at a character.
std::string shiftJisToJis(std::string_view sjis, std::size_t maxBytes);

// EncodeMailSubject: the ISO-2022-JP bytes of a Shift-JIS subject (at most 64), as the encoded
// word "=?iso-2022-jp?B?...?=" when that fits in 64 characters, else as they are.
std::string encodeMailSubject(std::string_view sjisSubject);

}  // namespace vg::notify

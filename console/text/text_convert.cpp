// Text conversion and splitting.
#include "console/text/text_convert.h"

#include <cstring>
#include <string>

#include "platform/core/text.h"

namespace vg::console {

// Converts text between UTF-16 and UTF-8 and cuts text into cleaned pieces, each function standing
// alone. Both converters empty the buffer first and copy only when text and terminator fit, so
// "abc" needs a size of 4; a smaller buffer stays empty.
std::size_t WideToAnsi(const char16_t* text, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!text) return 0;
  const std::string converted = platform::toUtf8(std::u16string_view(text));
  if (converted.size() + 1 > size) return 0;
  std::memcpy(buffer, converted.c_str(), converted.size() + 1);
  return converted.size();
}

std::size_t AnsiToWide(const char* text, char16_t* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = u'\0';
  if (!text) return 0;
  const std::u16string converted = platform::toUtf16(std::string_view(text));
  if (converted.size() + 1 > size) return 0;
  // The size counts characters, so the copy length is scaled to bytes here, terminator included.
  std::memcpy(buffer, converted.c_str(), (converted.size() + 1) * sizeof(char16_t));
  return converted.size();
}

void SplitString(QChar separator, const QString& text, QStringList& pieces, bool lettersOnly,
                 bool leadingLettersOnly, bool noSpaces) {
  for (QString piece : text.split(separator, Qt::SkipEmptyParts)) {
    if (lettersOnly) {
      QString kept;
      for (const QChar c : piece)
        if (c.isLetter()) kept += c;
      piece = kept;
    }
    // Runs on what the step above left: with both flags "a1b" becomes "ab", with this one alone
    // "a".
    if (leadingLettersOnly) {
      qsizetype end = 0;
      while (end < piece.size() && piece.at(end).isLetter()) ++end;
      piece.truncate(end);
    }
    if (noSpaces) {
      QString kept;
      for (const QChar c : piece)
        if (!c.isSpace()) kept += c;
      piece = kept;
    }
    if (!piece.isEmpty()) pieces.append(piece);
  }
}

}  // namespace vg::console

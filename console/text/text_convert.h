// Text conversion between wide (UTF-16) and narrow (the ANSI code page: UTF-8) fields, and
// splitting text into pieces.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace vg::console {

// What a password box shows for a stored password, which it never holds.
inline constexpr char16_t kPasswordPlaceholder[] = u"**************";

// Converts into a caller's buffer of `size` bytes (characters for AnsiToWide). The buffer always
// starts empty; a null input leaves it empty; text that does not fit (with its terminator) is
// not converted. Return the units written without the terminator (0 when nothing was).
std::size_t WideToAnsi(const char16_t* text, char* buffer, std::size_t size);
std::size_t AnsiToWide(const char* text, char16_t* buffer, std::size_t size);

// Appends to `pieces` every non-empty stretch of `text` between separators (and after the last),
// each cleaned in this order when asked: keep only letters; keep only the letters before the
// first non-letter; remove white space. Pieces left empty are not appended.
void SplitString(QChar separator, const QString& text, QStringList& pieces, bool lettersOnly,
                 bool leadingLettersOnly, bool noSpaces);

}  // namespace vg::console

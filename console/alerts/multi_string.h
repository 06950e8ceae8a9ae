// The alert records' name lists: entries separated by one NUL, the list ended by an empty entry.
// The console measures them in ANSI bytes (its buffers are ANSI) and stores them as UTF-16.
#pragma once

#include <QStringList>

#include <cstddef>
#include <span>

namespace vg::console {

// Writes `entries` into the wide `field` (zero-filled first). An entry is taken while its ANSI
// offset plus its ANSI length stays below `ansiLimit`; the first that does not fit and all after
// it are left out. Returns the index of the first entry left out, or -1 when all were written.
int writeMultiString(std::span<char16_t> field, const QStringList& entries, std::size_t ansiLimit);

// The entries of a wide multi-string up to its first empty entry or the field's end (a list
// without its terminators ends there).
QStringList readMultiString(std::span<const char16_t> field);

// The text of a wide field up to its first NUL or its end.
QString fieldString(std::span<const char16_t> field);
// Writes text into a wide field: zero-filled, at most the field's size less one character.
void setFieldString(std::span<char16_t> field, const QString& text);

}  // namespace vg::console

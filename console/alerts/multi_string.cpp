// Name lists and text fields of the alert records.
#include "console/alerts/multi_string.h"

#include <algorithm>

namespace vg::console {

// Packs name lists into fixed-size wide fields and reads them back, with the same pair for single
// strings. Zero-filling first means that each copied entry is already followed by its NUL, so the
// loop only has to step over it. Both limits are tested before copying: with 10 units, "abc" needs
// 0+3+2 and "de" needs 4+2+2, so both fit.
int writeMultiString(std::span<char16_t> field, const QStringList& entries, std::size_t ansiLimit) {
  std::fill(field.begin(), field.end(), u'\0');
  std::size_t ansiOffset = 0;
  std::size_t wideOffset = 0;
  for (int index = 0; index < entries.size(); ++index) {
    const QString& entry = entries[index];
    const std::size_t ansiLength = static_cast<std::size_t>(entry.toUtf8().size());
    // The wide form needs no more units than the ANSI form has bytes; the field's last unit and
    // the list's closing NUL stay zero.
    const std::size_t wideLength = static_cast<std::size_t>(entry.size());
    if (ansiOffset + ansiLength >= ansiLimit || wideOffset + wideLength + 2 > field.size())
      return index;
    std::copy_n(reinterpret_cast<const char16_t*>(entry.utf16()), wideLength,
                field.begin() + static_cast<std::ptrdiff_t>(wideOffset));
    ansiOffset += ansiLength + 1;
    wideOffset += wideLength + 1;
  }
  return -1;
}

QStringList readMultiString(std::span<const char16_t> field) {
  QStringList entries;
  std::size_t at = 0;
  // An empty first unit gives an empty list, and the bounds test comes first so that a full field
  // is not read past its end.
  while (at < field.size() && field[at] != u'\0') {
    std::size_t end = at;
    while (end < field.size() && field[end] != u'\0') ++end;
    entries.append(QString::fromUtf16(field.data() + at, static_cast<qsizetype>(end - at)));
    at = end + 1;
  }
  return entries;
}

QString fieldString(std::span<const char16_t> field) {
  // Without a NUL, find returns the field's end and the whole field is taken.
  const auto end = std::find(field.begin(), field.end(), u'\0');
  return QString::fromUtf16(field.data(), static_cast<qsizetype>(end - field.begin()));
}

void setFieldString(std::span<char16_t> field, const QString& text) {
  std::fill(field.begin(), field.end(), u'\0');
  // An empty field must leave here, since size() - 1 would wrap to a huge length below.
  if (field.empty()) return;
  const std::size_t length = std::min(static_cast<std::size_t>(text.size()), field.size() - 1);
  std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), length, field.begin());
}

}  // namespace vg::console

// Tables of numbered texts (string tables, system messages): sorted by number, looked up by
// binary search, translated by number.
#pragma once

#include <QString>

#include <algorithm>
#include <span>

#include "platform/core/types.h"

namespace vg::console {

// A text in its English source form and the key translations find it by (its number as text).
// QT_TRANSLATE_NOOP3(context, source, key) initialises one, so lupdate collects it.
struct SourceText {
  const char* source;
  const char* key;
};

struct NumberedText {
  DWORD number;
  SourceText text;
};

constexpr bool sortedByNumber(std::span<const NumberedText> table) {
  return std::is_sorted(
      table.begin(), table.end(),
      [](const NumberedText& a, const NumberedText& b) { return a.number < b.number; });
}

// The entry of `number`, or null.
const NumberedText* findNumberedText(std::span<const NumberedText> table, DWORD number);

// The entry's text in the loaded resource library's language (translation context `context`).
QString translatedText(const char* context, const NumberedText& entry);

}  // namespace vg::console

// Lookup and translation of numbered texts.
#include "console/resources/numbered_texts.h"

#include <QCoreApplication>

namespace vg::console {

// Finds a numbered text by binary search, which needs a table sorted by number, and translates it
// under its key, falling back to the English source when no installed translator has it.
const NumberedText* findNumberedText(std::span<const NumberedText> table, DWORD number) {
  const auto it = std::lower_bound(
      table.begin(), table.end(), number,
      [](const NumberedText& entry, DWORD wanted) { return entry.number < wanted; });
  // The search stops at the first number not below the wanted one, so a different number there
  // means the wanted one is absent.
  return it != table.end() && it->number == number ? &*it : nullptr;
}

QString translatedText(const char* context, const NumberedText& entry) {
  return QCoreApplication::translate(context, entry.text.source, entry.text.key);
}

}  // namespace vg::console

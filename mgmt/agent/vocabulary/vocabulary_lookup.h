// The search over one vocabulary table: exact matches only, the first row of the table winning
// where rows share a value or a name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace vg::agent {

struct VocabularyEntry {
  std::int32_t value;
  const char* name;
  const char16_t* wideName;
};

// `table` sorted by value (ties in table order): the first row with the value, or nullptr.
inline const VocabularyEntry* entryOfValue(std::span<const VocabularyEntry> table,
                                           std::int32_t value) {
  const auto found = std::lower_bound(
      table.begin(), table.end(), value,
      [](const VocabularyEntry& entry, std::int32_t wanted) { return entry.value < wanted; });
  return found != table.end() && found->value == value ? &*found : nullptr;
}

// `table` sorted by name bytes (ties in table order): the first row whose whole name equals
// `name`, or nullptr (also for a null text).
inline const VocabularyEntry* entryOfName(std::span<const VocabularyEntry> table,
                                          const char* name) {
  if (!name) return nullptr;
  const auto found = std::lower_bound(
      table.begin(), table.end(), name, [](const VocabularyEntry& entry, const char* wanted) {
        return std::strcmp(entry.name, wanted) < 0;
      });
  return found != table.end() && std::strcmp(found->name, name) == 0 ? &*found : nullptr;
}

}  // namespace vg::agent

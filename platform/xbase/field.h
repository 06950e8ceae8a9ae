// Field and tag descriptions of an xBase table.
#pragma once

#include <string>

namespace vg::platform::xbase {

enum class FieldType : char {
  Character = 'C',  // bytes, padded with blanks; widths above 255 keep the high byte in the
                    // decimal-count byte of the descriptor (the Clipper way)
  Numeric = 'N',    // right-aligned decimal text
};

struct FieldSpec {
  std::string name;  // 1 to 10 characters: letters, digits, '_', first a letter (stored upper case)
  FieldType type = FieldType::Character;
  int width = 1;     // C: 1..65500; N: 1..20
  int decimals = 0;  // N only: 0..15, less than the width
};

// One tag of the compound index: entries sorted ascending by the key expression (field names
// joined by '+'), holding the records for which the filter (empty: every record) is true.
// Filters: comparisons (= == <> # != < <= > >=) of fields with numbers or 'strings', .AND.,
// .OR., .NOT., parentheses, DELETED(), .T. and .F.
struct TagSpec {
  std::string name;  // 1 to 10 characters, stored upper case
  std::string expression;
  std::string filter;
};

}  // namespace vg::platform::xbase

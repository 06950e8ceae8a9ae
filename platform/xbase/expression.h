// Tag key expressions and filter expressions over a table's records.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/xbase/dbf_format.h"

namespace vg::platform::xbase {

// A key: the bytes of one or more fields joined by '+' ("TI", "NAME+CITY"), as stored.
class KeyExpression {
 public:
  // code::kExpression on bad syntax, code::kFieldName on an unknown field.
  static Expected<KeyExpression> parse(std::string_view text, const TableLayout& layout);

  int length() const { return m_length; }
  // Writes length() bytes of the record's key to `out`. `record` is a whole record.
  void build(std::string_view record, char* out) const;

 private:
  struct Part {
    int offset;
    int width;
  };
  std::vector<Part> m_parts;
  int m_length = 0;
};

// A filter: a logical expression; an empty text accepts every record.
// Strings compare the dBASE way: "a = b" holds when a begins with b (trailing blanks ignored).
class FilterExpression {
 public:
  FilterExpression();
  ~FilterExpression();
  FilterExpression(FilterExpression&&) noexcept;
  FilterExpression& operator=(FilterExpression&&) noexcept;

  // code::kExpression on bad syntax or mixed types, code::kFieldName on an unknown field.
  static Expected<FilterExpression> parse(std::string_view text, const TableLayout& layout);

  bool test(std::string_view record) const;

  struct Node;

 private:
  std::unique_ptr<Node> m_root;  // null: accepts everything
  const TableLayout* m_layout = nullptr;
};

// Reads an N field's text as a number (blanks are 0); false when it is not a number.
bool parseNumber(std::string_view text, double& value);

}  // namespace vg::platform::xbase

// One tag of a compound index: the sorted keys of the records its filter accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/xbase/expression.h"
#include "platform/xbase/field.h"

namespace vg::platform::xbase {

// Entries are ordered by key bytes (unsigned), then by record number. Keys are not unique.
// Owned by its table; the table keeps it up to date. Not thread-safe.
class Tag {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Errors: code::kStructure (name), code::kExpression, code::kFieldName.
  static Expected<Tag> make(const TagSpec& spec, const TableLayout& layout);

  const TagSpec& spec() const { return m_spec; }
  const std::string& name() const { return m_spec.name; }
  int keyLength() const { return m_key.length(); }
  std::size_t size() const { return m_records.size(); }

  // Whether the record (whole, with its deletion mark) belongs in this tag.
  bool accepts(std::string_view record) const { return m_filter.test(record); }
  // The record's key (keyLength() bytes).
  std::string keyOf(std::string_view record) const;

  std::string_view keyAt(std::size_t i) const {
    return std::string_view(m_keys.data() + i * static_cast<std::size_t>(keyLength()),
                            static_cast<std::size_t>(keyLength()));
  }
  DWORD recordAt(std::size_t i) const { return m_records[i]; }

  // The first entry whose key, cut to the length of `prefix`, is not below `prefix`; size() when
  // none.
  std::size_t lowerBound(std::string_view prefix) const;
  // The first entry not below (key, record); size() when none.
  std::size_t lowerBound(std::string_view key, DWORD record) const;
  // The entry (key, record), or kNone.
  std::size_t find(std::string_view key, DWORD record) const;

  void insert(std::string_view key, DWORD record);
  bool erase(std::string_view key, DWORD record);
  void clear();
  // Replaces all entries with unsorted pairs, sorting them.
  void assign(std::vector<std::pair<std::string, DWORD>> entries);
  // Raw entry storage, for saving and loading.
  const std::vector<char>& keyBytes() const { return m_keys; }
  const std::vector<DWORD>& records() const { return m_records; }
  void assignSorted(std::vector<char> keys, std::vector<DWORD> records);

  // Bumped on every change, so cursors know to find their place again.
  QWORD version() const { return m_version; }

 private:
  int compareAt(std::size_t i, std::string_view key, DWORD record) const;

  TagSpec m_spec;
  KeyExpression m_key;
  FilterExpression m_filter;
  std::vector<char> m_keys;
  std::vector<DWORD> m_records;
  QWORD m_version = 0;
};

}  // namespace vg::platform::xbase

// Sorted key storage of one tag.
#include "platform/xbase/tag.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

#include "platform/core/text.h"
#include "platform/xbase/result.h"

namespace vg::platform::xbase {
namespace {

// Keeps a tag's entries in two parallel arrays, packed key bytes and record numbers, so entry i
// owns the bytes from i * keyLength() on. Searches bisect these arrays, and find, insert and erase
// all rest on the (key, record) search, so a broken order makes them miss entries. The byte
// comparison they share is unsigned and ranks a shorter text before a longer one that starts with
// it. Methods that change entries keep both arrays in step and raise m_version.
int compareBytes(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

Expected<Tag> Tag::make(const TagSpec& spec, const TableLayout& layout) {
  Tag tag;
  tag.m_spec = spec;
  tag.m_spec.name = toUpperAscii(tag.m_spec.name);
  if (tag.m_spec.name.empty() || tag.m_spec.name.size() > 10) return fail(code::kStructure);
  auto key = KeyExpression::parse(spec.expression, layout);
  if (!key) return fail(key.code());
  auto filter = FilterExpression::parse(spec.filter, layout);
  if (!filter) return fail(filter.code());
  tag.m_key = std::move(*key);
  tag.m_filter = std::move(*filter);
  return tag;
}

std::string Tag::keyOf(std::string_view record) const {
  // build() writes through a bare pointer, so the buffer has its full length beforehand.
  std::string key(static_cast<std::size_t>(keyLength()), '\0');
  m_key.build(record, key.data());
  return key;
}

// Negative when entry i sorts before (key, record), positive when after. The record number counts
// only between equal keys.
int Tag::compareAt(std::size_t i, std::string_view key, DWORD record) const {
  const int c = compareBytes(keyAt(i), key);
  if (c != 0) return c;
  return m_records[i] < record ? -1 : (m_records[i] > record ? 1 : 0);
}

std::size_t Tag::lowerBound(std::string_view prefix) const {
  // A longer prefix would rank above a stored key equal to its first keyLength() bytes, and the
  // search would step past that entry.
  prefix = prefix.substr(0, static_cast<std::size_t>(keyLength()));
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    // Both sides have the prefix's length here, so with keys AB1, AC0, AC5 the prefix AC stops at
    // entry 1. An empty prefix matches at 0.
    if (compareBytes(keyAt(mid).substr(0, prefix.size()), prefix) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::size_t Tag::lowerBound(std::string_view key, DWORD record) const {
  // Appends arrive in key order nearly always: look at the end first.
  if (size() == 0 || compareAt(size() - 1, key, record) < 0) return size();
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (compareAt(mid, key, record) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::size_t Tag::find(std::string_view key, DWORD record) const {
  const std::size_t at = lowerBound(key, record);
  return at < size() && compareAt(at, key, record) == 0 ? at : kNone;
}

// The key must hold at least keyLength() bytes; further bytes are not stored.
void Tag::insert(std::string_view key, DWORD record) {
  const std::size_t at = lowerBound(key, record);
  const auto length = static_cast<std::size_t>(keyLength());
  m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(at * length), key.begin(),
                key.begin() + static_cast<std::ptrdiff_t>(length));
  m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(at), record);
  ++m_version;
}

bool Tag::erase(std::string_view key, DWORD record) {
  const std::size_t at = find(key, record);
  if (at == kNone) return false;
  const auto length = static_cast<std::ptrdiff_t>(keyLength());
  // With 16-byte keys, entry 2 occupies bytes 32 up to 48.
  m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(at) * length,
               m_keys.begin() + static_cast<std::ptrdiff_t>(at + 1) * length);
  m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
  ++m_version;
  return true;
}

void Tag::clear() {
  m_keys.clear();
  m_records.clear();
  ++m_version;
}

void Tag::assign(std::vector<std::pair<std::string, DWORD>> entries) {
  // std::string also compares bytes as unsigned, so for keys of equal length this yields the order
  // the searches expect.
  std::sort(entries.begin(), entries.end());
  const auto length = static_cast<std::size_t>(keyLength());
  m_keys.assign(entries.size() * length, '\0');
  m_records.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(m_keys.data() + i * length, entries[i].first.data(), length);
    m_records[i] = entries[i].second;
  }
  ++m_version;
}

// Nothing is checked or sorted: the caller must supply keys in (key, record) order, with exactly
// keyLength() bytes per record number.
void Tag::assignSorted(std::vector<char> keys, std::vector<DWORD> records) {
  m_keys = std::move(keys);
  m_records = std::move(records);
  ++m_version;
}

}  // namespace vg::platform::xbase

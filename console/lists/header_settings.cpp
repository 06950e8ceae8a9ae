// List-header persistence: parsing and formatting of the order and width values.
#include "console/lists/header_settings.h"

#include <array>
#include <charconv>
#include <string>

#include "console/state/profile.h"

namespace vg::console {
namespace {

// Converts column orders and widths between their profile text and vectors. Loading reads the
// string from the profile and parses it, dropping or replacing what it cannot use; saving formats
// the vector and writes it back. The parsers and formatters do not touch the profile themselves.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// With columnCount 4 and complete, "2x02" gives 2, 0, then the missing 1 and 3.
std::vector<BYTE> parseHeaderDisplay(std::string_view value, int columnCount, bool complete) {
  std::vector<BYTE> order;
  if (columnCount <= 0) return order;
  std::array<bool, 16> taken{};
  for (const char c : value) {
    if (static_cast<int>(order.size()) >= columnCount) break;
    const int index = hexDigit(c);
    if (index < 0 || taken[index]) continue;
    taken[index] = true;
    order.push_back(static_cast<BYTE>(index));
  }
  if (complete) {
    // A single digit reaches only indexes 0 to 15, so higher ones need no look-up in `taken`; 256
    // is where a BYTE ends.
    for (int index = 0; static_cast<int>(order.size()) < columnCount && index < 256; ++index) {
      if (index < 16 && taken[index]) continue;
      order.push_back(static_cast<BYTE>(index));
    }
  }
  return order;
}

// With columnCount 4, pad and defaultWidth 80, "120,,x" gives 120, 80, 80, 80.
std::vector<int> parseHeaderWidthList(std::string_view value, int columnCount, bool pad,
                                      int defaultWidth) {
  std::vector<int> widths;
  if (columnCount <= 0) return widths;
  std::size_t start = 0;
  while (start <= value.size() && static_cast<int>(widths.size()) < columnCount) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = value.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    int width = 0;
    const auto parsed = std::from_chars(piece.data(), piece.data() + piece.size(), width);
    // from_chars stops at the first non-digit, so "90px" counts as 90; a number too large for int
    // fails and takes the default.
    widths.push_back(parsed.ec == std::errc() && width > 0 ? width : defaultWidth);
    if (end == value.size()) break;
    // After a trailing comma `start` equals the size, so the loop runs once more and the empty
    // piece takes the default.
    start = end + 1;
  }
  // An empty value is no list at all.
  if (value.empty()) widths.clear();
  if (pad) {
    while (static_cast<int>(widths.size()) < columnCount) widths.push_back(defaultWidth);
  }
  return widths;
}

std::string formatHeaderDisplay(const std::vector<BYTE>& order) {
  std::string text;
  for (const BYTE index : order) {
    // A BYTE needs at most two hexadecimal digits, so to_chars cannot run out of room.
    char buffer[4];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), index, 16);
    text.append(buffer, written.ptr);
  }
  return text;
}

std::string formatHeaderWidthList(const std::vector<int>& widths) {
  std::string text;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(widths[i]);
  }
  return text;
}

void LoadHeaderDisplay(std::string_view section, std::string_view key, int columnCount,
                       bool complete, std::vector<BYTE>& order) {
  order = parseHeaderDisplay(getProfileString(section, key), columnCount, complete);
}

void LoadHeaderWidthList(std::string_view section, std::string_view key, int columnCount, bool pad,
                         int defaultWidth, std::vector<int>& widths) {
  // Cleared before the count is checked, so the caller's old widths do not survive a count of 0 or
  // less.
  widths.clear();
  if (columnCount <= 0) return;
  widths = parseHeaderWidthList(getProfileString(section, key), columnCount, pad, defaultWidth);
}

Status SaveHeaderDisplay(std::string_view section, std::string_view key,
                         const std::vector<BYTE>& order) {
  return writeProfileString(section, key, formatHeaderDisplay(order));
}

Status SaveHeaderWidthList(std::string_view section, std::string_view key,
                           const std::vector<int>& widths) {
  return writeProfileString(section, key, formatHeaderWidthList(widths));
}

}  // namespace vg::console

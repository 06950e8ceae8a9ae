// Column order and widths of the console's report lists, kept in ADMIN.INI.
#pragma once

#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::console {

// The order value: one hexadecimal digit per visible column (its index in the list's full
// column set) in display order. Loading takes digits 0-9, a-f, A-F in turn, skipping other
// characters and indexes already taken, up to `columnCount`; with `complete` the missing indexes
// follow in ascending order until the list holds `columnCount`.
void LoadHeaderDisplay(std::string_view section, std::string_view key, int columnCount,
                       bool complete, std::vector<BYTE>& order);
// The width value: decimal widths in display order joined by ",". Each piece that is not a
// number above 0 becomes `defaultWidth`; up to `columnCount`; with `pad` the default fills up to
// `columnCount`. Nothing for a count of 0 or less.
void LoadHeaderWidthList(std::string_view section, std::string_view key, int columnCount, bool pad,
                         int defaultWidth, std::vector<int>& widths);
Status SaveHeaderDisplay(std::string_view section, std::string_view key,
                         const std::vector<BYTE>& order);
Status SaveHeaderWidthList(std::string_view section, std::string_view key,
                           const std::vector<int>& widths);

// The text forms, for the lists themselves.
std::vector<BYTE> parseHeaderDisplay(std::string_view value, int columnCount, bool complete);
std::vector<int> parseHeaderWidthList(std::string_view value, int columnCount, bool pad,
                                      int defaultWidth);
std::string formatHeaderDisplay(const std::vector<BYTE>& order);
std::string formatHeaderWidthList(const std::vector<int>& widths);

}  // namespace vg::console

// The page text of a print job: title, column titles, rows laid out in their column widths.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::nvnotify {

struct PrintLayout {
  struct Column {
    DWORD width = 0;  // characters
    std::string title;
  };
  std::vector<Column> columns;
  std::string title;
  DWORD pageRows = 0;      // 530: rows per page (0: no breaks)
  bool wrap = false;       // 560
  bool columnTitles = false;  // 570
  bool titleRule = false;     // 600
  DWORD lineWidth = 0;        // 610: longest line (0: no limit)
};

// The text of the page(s): the title (when not empty) and a blank line, the column titles and
// their rule as asked, then the rows; cells are cut or wrapped at their width (counted in
// characters of UTF-8 text) and one blank separates columns; trailing blanks are dropped; a form
// feed and the heading again after every pageRows rows. Lines end in LF.
std::string layOutPage(const PrintLayout& layout, const std::vector<std::vector<std::string>>& rows);

// The rows of a text for the first column: one per line (CR, LF and CRLF end lines).
std::vector<std::vector<std::string>> textRows(std::string_view text);

}  // namespace vg::nvnotify

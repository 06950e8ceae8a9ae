// The page text of a print job.
#include "platform/nvnotify/print_page.h"

#include <algorithm>

namespace vg::nvnotify {
namespace {

// The byte length of the first `characters` UTF-8 characters of text.
std::size_t prefixBytes(std::string_view text, std::size_t characters) {
  // Each step takes one byte and then its continuation bytes (10xxxxxx), so a cut never splits a
  // character: for "aé", one character is 1 byte and two are 3. A shorter text gives its full
  // size.
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < characters; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The pieces of a cell: one cut to the width, or as many as wrapping takes.
std::vector<std::string> cellLines(std::string_view cell, DWORD width, bool wrap) {
  std::vector<std::string> lines;
  // Without this return, wrapping at width 0 would remove nothing from the cell and never end.
  if (width == 0) return {std::string()};
  // The body runs at least once, so an empty cell still gives one empty piece. "abcdefgh" at width
  // 3 gives "abc", "def", "gh" when wrapped, else just "abc".
  do {
    const std::size_t bytes = prefixBytes(cell, width);
    lines.emplace_back(cell.substr(0, bytes));
    cell.remove_prefix(bytes);
  } while (wrap && !cell.empty());
  return lines;
}

void appendLine(std::string& out, std::string line, DWORD lineWidth) {
  // The cut comes before the trimming, so blanks left at the new end are dropped too.
  if (lineWidth != 0) line.resize(prefixBytes(line, lineWidth));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line;
  out += '\n';
}

// One printed row (several lines when cells wrap).
void appendRow(std::string& out, const PrintLayout& layout, const std::vector<std::string>& cells,
               bool wrap) {
  std::vector<std::vector<std::string>> pieces;
  std::size_t height = 1;
  // The columns set the loop: missing cells print empty and surplus cells are ignored. The tallest
  // cell decides how many lines the row takes.
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    pieces.push_back(cellLines(i < cells.size() ? cells[i] : std::string(),
                               layout.columns[i].width, wrap));
    height = std::max(height, pieces.back().size());
  }
  for (std::size_t line = 0; line < height; ++line) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string piece = line < pieces[i].size() ? pieces[i][line] : std::string();
      text += piece;
      if (i + 1 < pieces.size()) {
        // cellLines kept the piece within the width, so this unsigned subtraction cannot wrap.
        // "ab" in a column of 5 gets 4 blanks, the last being the separator.
        text.append(layout.columns[i].width - characterCount(piece) + 1, ' ');
      }
    }
    appendLine(out, std::move(text), layout.lineWidth);
  }
}

void appendHeading(std::string& out, const PrintLayout& layout) {
  if (!layout.title.empty()) {
    appendLine(out, layout.title, layout.lineWidth);
    out += '\n';
  }
  if (layout.columnTitles) {
    std::vector<std::string> titles;
    for (const auto& column : layout.columns) titles.push_back(column.title);
    // Titles are cut even when the layout wraps cells, which keeps them on one line.
    appendRow(out, layout, titles, false);
  }
  if (layout.titleRule) {
    std::string rule;
    // Widths 3 and 5 give "--- -----", in line with the cells below.
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
      rule.append(layout.columns[i].width, '-');
      if (i + 1 < layout.columns.size()) rule += ' ';
    }
    appendLine(out, rule, layout.lineWidth);
  }
}

}  // namespace

std::string layOutPage(const PrintLayout& layout,
                       const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  appendHeading(out, layout);
  DWORD onPage = 0;
  for (const auto& row : rows) {
    // Testing before the row is added means no form feed follows the last row: 4 rows at 2 per
    // page give one. A wrapped row counts once, however many lines it takes.
    if (layout.pageRows != 0 && onPage == layout.pageRows) {
      out += '\f';
      appendHeading(out, layout);
      onPage = 0;
    }
    appendRow(out, layout, row, layout.wrap);
    ++onPage;
  }
  return out;
}

std::vector<std::vector<std::string>> textRows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      rows.push_back({line});
      line.clear();
      // Skips the LF of a CRLF pair, which would otherwise add an empty row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a line end still counts, and an empty text gives one empty row; "a\n"
  // gives one row, not two.
  if (!line.empty() || rows.empty()) rows.push_back({line});
  return rows;
}

}  // namespace vg::nvnotify

// Report-list cell texts of any UTF-16 content: the markup is at most the two-character prefix,
// and the text shown is the rest of the input unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/lists/cell_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console;
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  const CellMarkup markup = ParseCellMarkup(text);
  if (markup.skip > 2 || markup.skip > text.size()) __builtin_trap();
  if (text.size() < 2 && markup.skip != 0) __builtin_trap();
  // Only an LF or CR is ever dropped, and a style comes only with the whole prefix.
  if (markup.skip >= 1 && text[0] != u'\n' && text[0] != u'\r') __builtin_trap();
  const bool styled = markup.colour != CellColour::Normal || markup.font != CellFont::Normal;
  if (styled != (markup.skip == 2)) __builtin_trap();
  const std::u16string_view shown = cellShownText(text);
  if (shown.size() + markup.skip != text.size()) __builtin_trap();
  if (std::u16string_view(text).substr(markup.skip) != shown) __builtin_trap();
  return 0;
}

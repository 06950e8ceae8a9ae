// The two-character prefix that picks a report-list cell's colour or font. The prefix is never
// shown, exported or printed; a text of one character is never markup.
#pragma once

#include <cstddef>
#include <string_view>

namespace vg::console {

enum class CellColour { Normal, Navy, Green, Maroon };
enum class CellFont { Normal, SemiBold, Italic };

struct CellMarkup {
  CellColour colour = CellColour::Normal;
  CellFont font = CellFont::Normal;
  std::size_t skip = 0;  // leading characters that are markup (0, 1 or 2)
};

// LF then B, G or R: navy, green or maroon text; CR then B or I: semi-bold or italic; the two
// characters are markup. LF or CR then anything else: only the LF or CR is dropped, the rest is
// shown as it stands (a stray control character never hides the text after it).
CellMarkup ParseCellMarkup(std::u16string_view text);

// The text as shown, printed and exported: without its markup.
inline std::u16string_view cellShownText(std::u16string_view text) {
  return text.substr(ParseCellMarkup(text).skip);
}

}  // namespace vg::console

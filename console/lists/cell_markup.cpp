// Reading a report-list cell's markup prefix.
#include "console/lists/cell_markup.h"

namespace vg::console {

// Turns the first two characters of a cell's text into a colour or a font and the number of
// characters to skip: "\nRabc" gives Maroon and skip 2, so "abc" is shown.
CellMarkup ParseCellMarkup(std::u16string_view text) {
  CellMarkup markup;
  if (text.size() < 2) return markup;
  if (text[0] == u'\n') {
    switch (text[1]) {
      case u'B':
        markup.colour = CellColour::Navy;
        break;
      case u'G':
        markup.colour = CellColour::Green;
        break;
      case u'R':
        markup.colour = CellColour::Maroon;
        break;
      default:
        // The second character is ordinary text here: "\nXyz" shows as "Xyz".
        markup.skip = 1;
        return markup;
    }
    markup.skip = 2;
  } else if (text[0] == u'\r') {
    switch (text[1]) {
      case u'B':
        markup.font = CellFont::SemiBold;
        break;
      case u'I':
        markup.font = CellFont::Italic;
        break;
      default:
        markup.skip = 1;
        return markup;
    }
    markup.skip = 2;
  }
  return markup;
}

}  // namespace vg::console

// The list-bar icons.
#include "console/app/list_bar_images.h"

#include "console/app/console_icons.h"
#include "console/resources/resource_strings.h"

namespace vg::console {

// Fills four parallel lists in one pass, so position n in each of them belongs to the same
// command. Caption ids 61597 and 61216 occur twice, so a command is told apart by its index, not
// by its text.
ListBarImages loadListBarImages() {
  static constexpr UINT kCaptions[] = {61604, 61603, 61597, 61216, 61597, 61213,
                                       61615, 61616, 61619, 61216, 61609, 61610,
                                       61612, 61613, 61711, 61620, 61621};
  ListBarImages images;
  int index = 0;
  for (const UINT caption : kCaptions) {
    const QString text = resString(caption);
    images.large.push_back(commandIcon(text, index, 32));
    images.small.push_back(commandIcon(text, index, 16));
    images.captions.append(text);
    images.indexes.push_back(index);
    ++index;
  }
  return images;
}

}  // namespace vg::console

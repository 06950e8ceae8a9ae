// The report list's column drag rules.
#include "console/lists/column_drag.h"

namespace vg::console {

// Finds the drop item under a pointer and tells whether dropping there changes anything; with
// widths 100, 50 and 80, x = 120 gives item 1.
int dropItemAt(const std::vector<int>& widths, int x) {
  if (x <= 0) return 0;
  int left = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    left += widths[i];
    if (x < left) return static_cast<int>(i);
  }
  return static_cast<int>(widths.size());
}

bool dropMovesColumn(int from, int to) {
  return to != from && to != from + 1;
}

}  // namespace vg::console

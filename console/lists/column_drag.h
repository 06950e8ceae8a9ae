// Where a dragged report-list column lands. Plain data: the list computes the new order off the
// UI thread and applies it there.
#pragma once

#include <optional>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

// The drop item under x (header co-ordinates) for items of these widths: the first item whose
// span holds x, 0 at x <= 0, the item count beyond the last item.
int dropItemAt(const std::vector<int>& widths, int x);

// True when dropping item `from` at drop item `to` moves a column: not onto its own place nor
// onto the divider right after it.
bool dropMovesColumn(int from, int to);

// The display order after moving the entry at `from` to drop item `to`: taken out and inserted
// at `to`, or at `to` - 1 when `from` lies before `to`. Nothing when the drop moves nothing or
// either index lies outside the array (`to` may equal its size: the far right).
template <typename T>
std::optional<std::vector<T>> movedColumnOrder(const std::vector<T>& order, int from, int to) {
  const int count = static_cast<int>(order.size());
  if (!dropMovesColumn(from, to) || from < 0 || from >= count || to < 0 || to > count)
    return std::nullopt;
  std::vector<T> moved = order;
  const T entry = moved[static_cast<std::size_t>(from)];
  moved.erase(moved.begin() + from);
  moved.insert(moved.begin() + (from < to ? to - 1 : to), entry);
  return moved;
}

}  // namespace vg::console

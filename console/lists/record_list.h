// A view's record list: a flat QTreeView over a record list model, whole rows selected, sorted
// by a click on a column header.
#pragma once

#include "platform/core/types.h"

class QTreeView;
class QWidget;

namespace vg::console {

class ColumnListModel;

// Where a list keeps its columns in the console's profile, and how many it has.
struct RecordListKeys {
  const char* section;
  const char* headerDisplay;  // the displayed order
  const char* widthList;      // the widths
  int columnCount;
};
// Gives `model` the names of string `namesId` (comma-separated) in the stored order, and `list`
// the stored widths (80 for a column without one).
void loadRecordListColumns(QTreeView* list, ColumnListModel& model, const RecordListKeys& keys,
                           UINT namesId);
void saveRecordListColumns(const QTreeView* list, const ColumnListModel& model,
                           const RecordListKeys& keys);

// The list with control id `id` over `model`. A click on a column header does not sort by
// itself: the view decides (through a ListSort) when it handles the click.
QTreeView* makeRecordList(QWidget* parent, int id, ColumnListModel* model);

// The column a list is sorted by: a click sorts by a column ascending, a second click on the
// same column reverses the order.
class ListSort {
 public:
  // Sorts by the column shown at `position` and shows the direction on the list's header.
  void byClick(QTreeView* list, ColumnListModel& model, int position);
  // Sorts again as the last click asked (nothing before a click), after a read.
  void again(ColumnListModel& model) const;

 private:
  int m_position = -1;
  bool m_ascending = true;
};

}  // namespace vg::console

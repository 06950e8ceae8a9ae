// A view's record list: the console's report list over a record list model, whole rows
// selected, sorted by a click on a column header, columns moved by dragging their captions.
#pragma once

#include "platform/core/types.h"

class QTreeView;
class QWidget;

namespace vg::console {

class CDragHeaderCtrl;
class CListCtrlSL;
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
// itself: the header asks (sortColumn) and the view decides, through a ListSort.
CListCtrlSL* makeRecordList(QWidget* parent, int id, ColumnListModel* model);
// The header of a list made by makeRecordList (nullptr for another list).
CDragHeaderCtrl* recordListHeader(QTreeView* list);

// The column a list is sorted by: a click sorts by a column ascending, a second click on the
// same column reverses the order.
class ListSort {
 public:
  // Sorts by the column shown at `position` and shows the direction on the list's header.
  void byClick(QTreeView* list, ColumnListModel& model, int position);
  // Sorts as the list's header asked: by the column shown at `position`, in its direction.
  void byHeader(QTreeView* list, ColumnListModel& model, int position, bool ascending);
  // Sorts again as the last click asked (nothing before a click), after a read.
  void again(ColumnListModel& model) const;

 private:
  int m_position = -1;
  bool m_ascending = true;
};

}  // namespace vg::console

// Columns and rows of the console's report lists (tree widgets shown as flat lists).
#pragma once

#include <QStringList>

#include <vector>

#include "platform/core/types.h"

class QTreeView;
class QTreeWidget;

namespace vg::console {

// The width of a column without a width of its own.
inline constexpr int kDefaultColumnWidth = 100;

// Loads string `stringId`, a comma-separated list of column names, and adds one left-aligned
// column per name, with the width of the same position in `widths` when given, else 100. The
// last column is widened to fill the control: when its width plus 2 is less than what remains
// of the control's width after the earlier columns (each counted 2 pixels wider), it gets that
// remainder minus 2. With `names` the names are appended to it too. Returns the column count
// (0 without a control or string).
int InsertListColumns(QTreeWidget* list, UINT stringId, QStringList* names = nullptr,
                      const std::vector<int>* widths = nullptr);
// The same with the comma-separated names given as text.
int InsertListColumns(QTreeWidget* list, const QString& columnNames, QStringList* names = nullptr,
                      const std::vector<int>* widths = nullptr);
// The names of string `stringId` into the cleared list; their count (0 for an empty string).
int LoadColumnNames(UINT stringId, QStringList& names);
// Adds, in display order, the column named by each index of `order` that lies inside `names`,
// with the width at the same position of `widths` (100 past its end). 0 without adding anything
// when `order` and `names` differ in length.
int InsertOrderedColumns(QTreeWidget* list, const std::vector<BYTE>& order,
                         const QStringList& names, const std::vector<int>& widths);
// Inserts a row at `index` with texts[0] (and the image when imageIndex >= 0) and the next texts,
// up to `count`, as its other columns.
void InsertListItem(QTreeWidget* list, int index, int count, const QStringList& texts,
                    int imageIndex = -1);

// Selects the row after (or before) the current one alone, wrapping at either end; nothing
// without rows.
void SelectAdjacentItem(QTreeView* list, bool next);

}  // namespace vg::console

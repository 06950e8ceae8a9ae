// The console's report list: every long list (tasks, scan results, logs) shows in one striped,
// owner-drawn list with a header that sorts on a click and moves columns by dragging.
#pragma once

#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "console/lists/cell_markup.h"
#include "platform/core/types.h"

class QLabel;

namespace vg::console {

class ColumnListModel;

// The list's header: the sort arrow on the sorted column, a click asks the owner to sort
// (sortColumn) with the direction flag flipped, a dragged column asks the list to move it.
class CDragHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CDragHeaderCtrl(QWidget* parent = nullptr);
  ~CDragHeaderCtrl() override;

  // The direction flag, flipped by every click whatever the column, and the clicked column.
  bool m_bSortAscending = true;
  int m_nSortColumn = 0;
  // Called on the UI thread when a drag ends on another place: (from, to) display items.
  std::function<void(int from, int to)> m_pfnMoveColumn;

  // Makes the header show a sort the owner did without a click.
  void showSort(int position, bool ascending);

  bool dragging() const { return m_bDragging; }
  int dropItem() const { return m_nDropItem; }
  QRect dropMark() const { return m_rcDropMark; }
  QWidget* dragWindow() const;

 signals:
  // WM_SORT_COLUMN: the clicked display position and the new direction flag.
  void sortColumn(int position, bool ascending);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void onSectionClicked(int position);
  void endDrag();

  bool m_bDragPending = false;
  bool m_bDragging = false;
  std::vector<int> m_pnItemWidths;
  int m_nDragItem = -1;
  int m_nDropItem = -1;
  QRect m_rcDropMark;
  QPoint m_pressOffset;
  QLabel* m_pDragWindow = nullptr;
};

// Draws one cell: its text without the markup prefix, in the markup's colour and font, and the
// cell's grid lines. The row's background is drawn by the list across the whole width.
class ReportListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

class CListCtrlSL : public QTreeView {
  Q_OBJECT

 public:
  explicit CListCtrlSL(QWidget* parent = nullptr);
  ~CListCtrlSL() override;

  CDragHeaderCtrl* dragHeader() const { return m_wndHeader; }
  // The tree view resets its header's clicks with a model: the header stays clickable.
  void setModel(QAbstractItemModel* model) override;

  // Takes (true) or releases (false) the row lock held around every change of the rows or
  // columns. The same thread may take it again.
  void LockRows(bool lock);
  // Moves the single selection to the next (or previous) row, wrapping; the new row or -1 for
  // lists of at most one row.
  int SelectAdjacentItem(bool next);

  // The stripe colours of a row and the colours of the markup (for the delegate and the tests).
  QColor rowColour(int row, bool selected) const;
  static QColor markupColour(CellColour colour);
  // The fonts shared by every list: made by the first list, freed with the last.
  static const QFont& sharedFont(CellFont font);
  static int listInstances();

 signals:
  // A column move has been applied to the model (UI thread).
  void columnMoved(int from, int to);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Starts the worker that computes the new column order; the model changes on the UI thread.
  void MoveColumn(int from, int to);
  void applyColumnMove(int from, int to, const std::vector<BYTE>& before,
                       const std::vector<BYTE>& order, const std::vector<int>& widths);
  void updateRows(const QItemSelection& rows);

  CDragHeaderCtrl* m_wndHeader;
  std::recursive_mutex m_hRowMutex;
  std::thread m_mover;
  int m_nHighlightType = 2;
};

}  // namespace vg::console

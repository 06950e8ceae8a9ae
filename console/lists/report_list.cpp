// The report list, its header and its cell delegate.
#include "console/lists/report_list.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include "console/lists/column_drag.h"
#include "console/lists/record_list_model.h"
#include "console/resources/resource_strings.h"
#include "console/tasks/log_commands.h"
#include "platform/eventlog/message_catalogue.h"

namespace vg::console {
namespace {

// Shows record models as striped report lists whose cells can carry colour and font markup. The
// list fills each row's background and hands the cells to the delegate, which strips the markup
// and draws icon, text and grid. The header follows a drag from press to release and passes both
// positions to MoveColumn; a worker thread computes the new order there and a queued call applies
// it on the UI thread. For sorting, the header only emits a signal. The fonts are shared: made
// with the first list, freed with the last.
constexpr UINT kStrListFont = 3475;
constexpr int kFontHeight = 14;
constexpr int kDropMarkHalf = 2;

// Shared by every list, made and freed on the UI thread.
int g_nListInstances = 0;
// sharedFont and makeSharedFonts both depend on this slot order.
QFont* g_fonts[3] = {};  // normal, italic, semi-bold

QString listFontFace() {
  // The system language matters only when this returns 1; otherwise, and for languages not tested
  // below, the face comes from the resource string.
  if (ReadUpdateLanguage() == 1) {
    const WORD language = platform::systemDefaultLanguage();
    // A Windows language id keeps the primary language in its low 10 bits and the sublanguage
    // above them: 0x0804 gives primary 4 and sub 2.
    const WORD primary = language & 0x3FF;
    const WORD sub = language >> 10;
    // The code page 936 name CB CE CC E5.
    if (primary == 0x04 && (sub == 1 || sub == 2))
      return QString::fromUtf8("\xE5\xAE\x8B\xE4\xBD\x93");
    if (primary == 0x11) return QStringLiteral("MS PGothic");
  }
  return resString(kStrListFont);
}

void makeSharedFonts() {
  const QString face = listFontFace();
  for (int i = 0; i < 3; ++i) {
    auto* font = new QFont(face);
    font->setPixelSize(kFontHeight);
    if (i == 1) font->setItalic(true);
    if (i == 2) font->setWeight(QFont::DemiBold);
    g_fonts[i] = font;
  }
}

void freeSharedFonts() {
  for (QFont*& font : g_fonts) {
    delete font;
    // With the slots null, sharedFont uses its fallback until a new first list fills them again.
    font = nullptr;
  }
}

// Null for a widget that is not a CListCtrlSL; the delegate then draws no grid.
const CListCtrlSL* listOf(const QStyleOptionViewItem& option) {
  return qobject_cast<const CListCtrlSL*>(option.widget);
}

}  // namespace

// ---- Header ------------------------------------------------------------------------------------

CDragHeaderCtrl::CDragHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(false);  // columns move through the list, with their rows
  setSortIndicatorShown(true);
  setSortIndicator(-1, Qt::AscendingOrder);  // no arrow until the rows are sorted
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(this, &QHeaderView::sectionClicked, this, &CDragHeaderCtrl::onSectionClicked);
}

CDragHeaderCtrl::~CDragHeaderCtrl() {
  // The label has no parent, so Qt does not delete it along with the header.
  delete m_pDragWindow;
}

QWidget* CDragHeaderCtrl::dragWindow() const {
  return m_pDragWindow;
}

// Sets the state and the arrow without emitting sortColumn, so a view can show a direction without
// asking for another sort.
void CDragHeaderCtrl::showSort(int position, bool ascending) {
  m_bSortAscending = ascending;
  m_nSortColumn = position;
  setSortIndicator(position, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CDragHeaderCtrl::onSectionClicked(int position) {
  // showSort stores the reversed direction first, so the signal below carries the new one.
  showSort(position, !m_bSortAscending);
  emit sortColumn(position, m_bSortAscending);
}

void CDragHeaderCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int x = event->position().toPoint().x();
    const int item = logicalIndexAt(x);
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int left = item >= 0 ? sectionViewportPosition(item) : 0;
    // Near either edge the press is meant for resizing, so no drag starts. With a grip of 4 and an
    // item from 100 to 200, x = 103 and x = 196 count as divider, x = 150 does not.
    const bool onDivider = item < 0 || x - left < grip || left + sectionSize(item) - x <= grip;
    if (!onDivider) {
      m_nDragItem = item;
      m_bDragPending = true;
      m_pnItemWidths.clear();
      // The widths are taken once, at the press, so the drop positions stay the same during the
      // drag.
      for (int i = 0; i < count(); ++i) m_pnItemWidths.push_back(sectionSize(i));
      // The drag window keeps this distance from the pointer, so the caption seems to be held
      // where it was pressed.
      m_pressOffset = QPoint(x - left, event->position().toPoint().y());
    }
  }
  QHeaderView::mousePressEvent(event);
}

void CDragHeaderCtrl::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) {
    m_bDragPending = false;
    m_bDragging = false;
    QHeaderView::mouseMoveEvent(event);
    return;
  }
  // The first move after the press only switches to dragging; mark and window appear with the next
  // one. The drop item starts as the dragged item, so a release at this point moves nothing.
  if (m_bDragPending) {
    m_bDragPending = false;
    m_bDragging = true;
    m_nDropItem = m_nDragItem;
    m_rcDropMark = QRect();
    return;
  }
  if (!m_bDragging) {
    QHeaderView::mouseMoveEvent(event);
    return;
  }
  const int x = event->position().toPoint().x();
  // The widths count from the start of the header's content, so the scroll offset is added here
  // and taken off again for the edge below.
  const int drop = dropItemAt(m_pnItemWidths, x + offset());
  // The null test gets the mark drawn the first time, when the drop item can still equal the
  // dragged one.
  if (drop != m_nDropItem || m_rcDropMark.isNull()) {
    // The old area is queued for repainting before m_rcDropMark changes, or the previous bar would
    // stay on the screen.
    viewport()->update(m_rcDropMark);
    m_nDropItem = drop;
    // With widths 100, 50 and 80, offset 30 and drop item 2, the edge is -30 + 150 = 120 and the
    // mark covers 4 pixels from 118. A drop past the last item puts it at that item's right end.
    int edge = -offset();
    for (int i = 0; i < drop && i < static_cast<int>(m_pnItemWidths.size()); ++i)
      edge += m_pnItemWidths[static_cast<std::size_t>(i)];
    m_rcDropMark = QRect(edge - kDropMarkHalf, 0, 2 * kDropMarkHalf, height());
    viewport()->update(m_rcDropMark);
  }
  // The drag window is a top-level window, so it is placed in global co-ordinates.
  const QPoint corner =
      event->globalPosition().toPoint() - QPoint(m_pressOffset.x(), m_pressOffset.y());
  if (m_pDragWindow == nullptr) {
    m_pDragWindow = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    m_pDragWindow->setObjectName(QStringLiteral("11186"));
    m_pDragWindow->setFrameShape(QFrame::Box);
    m_pDragWindow->setText(model() ? model()->headerData(m_nDragItem, Qt::Horizontal).toString()
                                   : QString());
    m_pDragWindow->resize(sectionSize(m_nDragItem), height());
    m_pDragWindow->move(corner);
    m_pDragWindow->show();
  } else {
    m_pDragWindow->move(corner);
  }
}

// Also runs for a release without a drag, when deleting the null window does nothing. It leaves
// the drag and drop items alone because mouseReleaseEvent still needs them.
void CDragHeaderCtrl::endDrag() {
  m_pnItemWidths.clear();
  delete m_pDragWindow;
  m_pDragWindow = nullptr;
}

void CDragHeaderCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const bool wasDragging = m_bDragging;
    endDrag();
    m_bDragPending = false;
    if (wasDragging) {
      m_bDragging = false;
      m_rcDropMark = QRect();
      viewport()->update();
      // The drag state is already cleared when the list is called. For dragged item 1, drop items
      // 1 and 2 both mean its own place, so the list is not called for them.
      if (dropMovesColumn(m_nDragItem, m_nDropItem) && m_pfnMoveColumn)
        m_pfnMoveColumn(m_nDragItem, m_nDropItem);
    }
  }
  QHeaderView::mouseReleaseEvent(event);
}

void CDragHeaderCtrl::paintEvent(QPaintEvent* event) {
  // The base class paints first so that the mark lies on top of the captions.
  QHeaderView::paintEvent(event);
  if (m_bDragging && !m_rcDropMark.isNull()) {
    QPainter painter(viewport());
    painter.fillRect(m_rcDropMark, QColor(255, 0, 0));
  }
}

// ---- Cells -------------------------------------------------------------------------------------

void ReportListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const CListCtrlSL* list = listOf(option);
  const bool selected = option.state & QStyle::State_Selected;
  const QString full = index.data(Qt::DisplayRole).toString();
  // The view points into the buffer of `full`, which must stay alive and unchanged while the view
  // is in use.
  const std::u16string_view view(reinterpret_cast<const char16_t*>(full.utf16()),
                                 static_cast<std::size_t>(full.size()));
  const CellMarkup markup = ParseCellMarkup(view);
  const QString text = full.mid(static_cast<qsizetype>(markup.skip));
  const QPalette& palette = option.palette;

  // The same painter goes on to the next cell, so the clip, font and pen set below must be undone
  // by the restore at the end.
  painter->save();
  painter->setClipRect(option.rect);
  const QFont& font = CListCtrlSL::sharedFont(markup.font);
  painter->setFont(font);
  const QFontMetrics metrics(font);
  const int blank = metrics.horizontalAdvance(QLatin1Char(' '));
  QRect label = option.rect;
  if (index.column() == 0) {
    const QVariant decoration = index.data(Qt::DecorationRole);
    int iconWidth = 0;
    // A decoration of another type draws no icon and takes no room.
    if (decoration.canConvert<QIcon>() || decoration.canConvert<QPixmap>()) {
      const QIcon icon = decoration.canConvert<QIcon>() ? decoration.value<QIcon>()
                                                        : QIcon(decoration.value<QPixmap>());
      if (!icon.isNull()) {
        const QSize size = option.decorationSize.isValid() ? option.decorationSize : QSize(16, 16);
        const QRect iconRect(label.left(), label.top() + (label.height() - size.height()) / 2,
                             size.width(), size.height());
        icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        iconWidth = size.width();
      }
    }
    // In a cell 100 wide with a 16 pixel icon and a space of 4, the text starts 20 in and has 100
    // - 20 - 8 = 72 pixels.
    label.adjust(iconWidth + blank, 0, -2 * blank, 0);
  } else {
    label.adjust(2 * blank, 0, -2 * blank, 0);
  }
  if (!text.isEmpty()) {
    QColor colour = selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                             : palette.color(QPalette::Text);
    // In a selected row the highlight's text colour wins over the markup colour, while the markup
    // font still applies.
    if (!selected && markup.colour != CellColour::Normal)
      colour = CListCtrlSL::markupColour(markup.colour);
    painter->setPen(colour);
    Qt::Alignment alignment = Qt::AlignLeft;
    if (index.column() > 0) {
      const QVariant format = index.data(Qt::TextAlignmentRole);
      // Only the horizontal part is used, as the vertical centring is added below. The first
      // column stays left-aligned whatever the model says.
      if (format.isValid()) alignment = Qt::Alignment(format.toInt()) & Qt::AlignHorizontal_Mask;
    }
    painter->drawText(label, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine),
                      metrics.elidedText(text, Qt::ElideRight, label.width()));
  }
  // The grid: the bottom of the cell, then up its right edge, in the other stripe colour.
  if (list != nullptr) {
    // Row 4 is filled with the Base colour, so its lines take the Button colour of row 5; a
    // selected row gets the same lines.
    painter->setPen(list->rowColour(index.row() + 1, false));
    const QRect& cell = option.rect;
    painter->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
    painter->drawLine(cell.right(), cell.bottom(), cell.right(), cell.top() + 1);
  }
  painter->restore();
}

// ---- List --------------------------------------------------------------------------------------

CListCtrlSL::CListCtrlSL(QWidget* parent) : QTreeView(parent) {
  // Must come before setFont below, which reads the shared normal font.
  if (g_nListInstances++ == 0) makeSharedFonts();
  m_wndHeader = new CDragHeaderCtrl(this);
  setHeader(m_wndHeader);
  setItemDelegate(new ReportListDelegate(this));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setFont(sharedFont(CellFont::Normal));
  m_wndHeader->m_pfnMoveColumn = [this](int from, int to) { MoveColumn(from, to); };
}

CListCtrlSL::~CListCtrlSL() {
  // The worker uses this object, and destroying a thread that is still joinable ends the program.
  // A call it has queued by then is dropped by Qt with the object.
  if (m_mover.joinable()) m_mover.join();
  if (--g_nListInstances == 0) freeSharedFonts();
}

void CListCtrlSL::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  m_wndHeader->setSectionsClickable(true);
}

int CListCtrlSL::listInstances() {
  return g_nListInstances;
}

// The reference to a shared font is valid only while a list exists, so callers should not keep it.
// The fallback covers the time when the slots are null.
const QFont& CListCtrlSL::sharedFont(CellFont font) {
  static const QFont fallback;
  const int slot = font == CellFont::Italic ? 1 : font == CellFont::SemiBold ? 2 : 0;
  return g_fonts[slot] != nullptr ? *g_fonts[slot] : fallback;
}

QColor CListCtrlSL::markupColour(CellColour colour) {
  switch (colour) {
    case CellColour::Navy:
      return QColor(0, 0, 128);
    case CellColour::Green:
      return QColor(0, 128, 0);
    case CellColour::Maroon:
      return QColor(128, 0, 0);
    case CellColour::Normal:
      break;
  }
  return QApplication::palette().color(QPalette::Text);
}

// The delegate also calls this with the next row's number to get the other stripe colour for the
// grid.
QColor CListCtrlSL::rowColour(int row, bool selected) const {
  if (selected) return palette().color(QPalette::Active, QPalette::Highlight);
  return row % 2 == 0 ? palette().color(QPalette::Base) : palette().color(QPalette::Button);
}

// The lock is not scoped: each LockRows(true) needs its LockRows(false) on every way out, early
// returns included.
void CListCtrlSL::LockRows(bool lock) {
  if (lock)
    m_hRowMutex.lock();
  else
    m_hRowMutex.unlock();
}

// Steps from the topmost selected row and returns the row it selects, or -1 without a model or
// with fewer than two rows. With 5 rows and rows 2 and 4 selected, next gives 3 and previous 1;
// with no selection it takes row 0.
int CListCtrlSL::SelectAdjacentItem(bool next) {
  QAbstractItemModel* rows = model();
  if (rows == nullptr || rows->rowCount() <= 1 || selectionModel() == nullptr) return -1;
  const int count = rows->rowCount();
  const QModelIndexList selected = selectionModel()->selectedRows();
  int target = 0;
  if (!selected.isEmpty()) {
    int first = selected.front().row();
    // selectedRows promises no order, so the smallest row has to be searched for.
    for (const QModelIndex& index : selected) first = std::min(first, index.row());
    target = next ? (first + 1) % count : (first + count - 1) % count;
  }
  const QModelIndex index = rows->index(target, 0);
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
  viewport()->update();
  return target;
}

void CListCtrlSL::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  // Selection works on whole rows, so the cell in column 0 speaks for the row.
  const bool selected =
      selectionModel() != nullptr && selectionModel()->isSelected(index.siblingAtColumn(0));
  // The whole row, also right of the last column.
  const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
  painter->fillRect(row, rowColour(index.row(), selected));
  QStyleOptionViewItem cell = option;
  // The delegate finds the list through `widget` and needs it for the grid colour. The selected
  // state is set anew so that each cell agrees with the background just filled.
  cell.widget = this;
  cell.state &= ~QStyle::State_Selected;
  if (selected) cell.state |= QStyle::State_Selected;
  const int columns = model() != nullptr ? model()->columnCount(index.parent()) : 0;
  for (int visual = 0; visual < header()->count(); ++visual) {
    const int column = header()->logicalIndex(visual);
    if (column < 0 || column >= columns || header()->isSectionHidden(column)) continue;
    const int left = columnViewportPosition(column);
    const int width = columnWidth(column);
    // Columns scrolled out of view on either side are not painted.
    if (left + width < row.left() || left > row.right()) continue;
    cell.rect = QRect(left, option.rect.top(), width, option.rect.height());
    itemDelegate()->paint(painter, cell, index.siblingAtColumn(column));
  }
}

void CListCtrlSL::updateRows(const QItemSelection& rows) {
  for (const QItemSelectionRange& range : rows) {
    const QRect top = visualRect(range.topLeft());
    const QRect bottom = visualRect(range.bottomRight());
    if (!top.isValid() || !bottom.isValid()) continue;
    // QRect::bottom() is top + height - 1, so the + 1 keeps the last pixel line in the update.
    viewport()->update(QRect(0, top.top(), viewport()->width(), bottom.bottom() - top.top() + 1));
  }
}

void CListCtrlSL::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  // The bar runs across the whole width: redraw whole rows.
  updateRows(selected);
  updateRows(deselected);
}

void CListCtrlSL::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  viewport()->update();
}

void CListCtrlSL::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  viewport()->update();
}

void CListCtrlSL::MoveColumn(int from, int to) {
  // ColumnListModel has no Q_OBJECT of its own, so qobject_cast cannot be used for it.
  auto* columns = dynamic_cast<ColumnListModel*>(model());
  if (columns == nullptr) return;
  // Assigning to a thread that is still joinable would end the program. The earlier move's result
  // may still be waiting in the event queue, a case applyColumnMove handles.
  if (m_mover.joinable()) m_mover.join();
  // Order and widths are copied here on the UI thread, so the worker reads neither the model nor a
  // widget.
  std::vector<BYTE> before = columns->order();
  std::vector<int> widths;
  for (int i = 0; i < header()->count(); ++i) widths.push_back(columnWidth(i));
  // The worker computes the new order only; the model changes on the UI thread, by one message.
  m_mover = std::thread([this, from, to, before = std::move(before), widths = std::move(widths)] {
    auto order = movedColumnOrder(before, from, to);
    auto movedWidths = movedColumnOrder(widths, from, to);
    // If either array cannot be moved nothing is posted, so order and widths change together or
    // not at all.
    if (!order || !movedWidths) return;
    QMetaObject::invokeMethod(
        this,
        [this, from, to, before, order = std::move(*order), movedWidths = std::move(*movedWidths)] {
          applyColumnMove(from, to, before, order, movedWidths);
        },
        Qt::QueuedConnection);
  });
}

// `before` is the order the worker started from, which shows whether its result still fits the
// model. Moving item 0 to drop item 2 turns order 0, 1, 2 into 1, 0, 2 and widths 100, 50, 80 into
// 50, 100, 80.
void CListCtrlSL::applyColumnMove(int from, int to, const std::vector<BYTE>& before,
                                  const std::vector<BYTE>& order, const std::vector<int>& widths) {
  auto* columns = dynamic_cast<ColumnListModel*>(model());
  if (columns == nullptr) return;
  LockRows(true);
  std::vector<BYTE> now = order;
  std::vector<int> nowWidths = widths;
  if (columns->order() != before) {
    // Another move came first: move the column in the order as it stands.
    auto again = movedColumnOrder(columns->order(), from, to);
    std::vector<int> current;
    for (int i = 0; i < header()->count(); ++i) current.push_back(columnWidth(i));
    auto againWidths = movedColumnOrder(current, from, to);
    if (!again || !againWidths) {
      LockRows(false);
      return;
    }
    now = std::move(*again);
    nowWidths = std::move(*againWidths);
  }
  columns->setOrder(now);
  // The sections stay where they are and only show other columns, so each one needs the width of
  // the column it now shows.
  for (std::size_t i = 0; i < nowWidths.size(); ++i)
    setColumnWidth(static_cast<int>(i), nowWidths[i]);
  LockRows(false);
  viewport()->update();
  header()->viewport()->update();
  // Emitted after the unlock, so a directly connected slot can lock the rows itself; moves that
  // were given up do not get here.
  emit columnMoved(from, to);
}

}  // namespace vg::console

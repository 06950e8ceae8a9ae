// The report list: the cell markup, the column drag rules, the striped full-row drawing, the
// header's sort requests and the column move applied on the UI thread.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "console/lists/cell_markup.h"
#include "console/lists/column_drag.h"
#include "console/lists/record_list.h"
#include "console/lists/record_list_model.h"
#include "console/lists/report_list.h"
#include "console/tests/test_support.h"

namespace vg::console {
namespace {

// ---- Markup ------------------------------------------------------------------------------------

TEST(CellMarkupTest, PrefixPicksColourOrFontAndOnlyThePrefixIsConsumed) {
  struct Case {
    std::u16string text;
    CellColour colour;
    CellFont font;
    std::u16string shown;
  };
  // The same letter means different things after LF and CR: B is navy after LF and semi-bold after
  // CR. A case therefore fixes both colour and font, so a prefix of one kind cannot leak into the
  // other.
  const Case cases[] = {
      {u"\nRFailed", CellColour::Maroon, CellFont::Normal, u"Failed"},
      {u"\nBnavy", CellColour::Navy, CellFont::Normal, u"navy"},
      {u"\nGok", CellColour::Green, CellFont::Normal, u"ok"},
      {u"\rBTotal", CellColour::Normal, CellFont::SemiBold, u"Total"},
      {u"\rIslanted", CellColour::Normal, CellFont::Italic, u"slanted"},
      // A stray LF or CR drops only itself: the text after it stays whole.
      {u"\nXabc", CellColour::Normal, CellFont::Normal, u"Xabc"},
      {u"\rRabc", CellColour::Normal, CellFont::Normal, u"Rabc"},
      {u"\n\nRvirus", CellColour::Normal, CellFont::Normal, u"\nRvirus"},
      {u"\r\n", CellColour::Normal, CellFont::Normal, u"\n"},
      // One character is never markup; an empty text is none; the prefix alone shows nothing.
      {u"\n", CellColour::Normal, CellFont::Normal, u"\n"},
      {u"\r", CellColour::Normal, CellFont::Normal, u"\r"},
      {u"", CellColour::Normal, CellFont::Normal, u""},
      {u"\nR", CellColour::Maroon, CellFont::Normal, u""},
      {u"plain", CellColour::Normal, CellFont::Normal, u"plain"},
      {u"R\nB", CellColour::Normal, CellFont::Normal, u"R\nB"},
  };
  for (const Case& c : cases) {
    const CellMarkup markup = ParseCellMarkup(c.text);
    // Each UTF-16 unit is narrowed to a char, which is enough for a trace label because the case
    // texts are plain ASCII.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(markup.colour, c.colour);
    EXPECT_EQ(markup.font, c.font);
    // The shown text is worked out from the raw text again, not from the parsed markup, so both
    // functions must agree on how much the prefix takes: two characters from "\nRFailed", one from
    // "\nXabc".
    EXPECT_EQ(cellShownText(c.text), c.shown);
  }
}

// ---- Drag rules --------------------------------------------------------------------------------

TEST(ColumnDragTest, DropPlacesGiveTheOrderArray) {
  const std::vector<BYTE> order = {0, 1, 2, 3};
  // Here from is a column position, 0 to 3, while to is a drop place, 0 to 4: one more than there
  // are columns, since place 4 lies behind the last one. An empty expected value means there is no
  // new order to apply.
  struct Case {
    int from;
    int to;
    std::optional<std::vector<BYTE>> expected;
  };
  // A place to the right of the column counts the column itself, so it shifts down by one once the
  // entry is taken out. For {0, 2}, removing 0 leaves 1, 2, 3 and the entry goes in at index 1,
  // giving 1, 0, 2, 3. Moves to the left need no such shift.
  const Case cases[] = {
      {2, 2, std::nullopt},                   // onto its own place
      {2, 3, std::nullopt},                   // onto the divider right after it
      {2, 4, std::vector<BYTE>{0, 1, 3, 2}},  // to the far right: the entry moves 2 -> 3
      {0, 2, std::vector<BYTE>{1, 0, 2, 3}},  // column 0 to 2: the old column 1 comes first
      {3, 0, std::vector<BYTE>{3, 0, 1, 2}},
      {1, 0, std::vector<BYTE>{1, 0, 2, 3}},
      {0, 4, std::vector<BYTE>{1, 2, 3, 0}},
      {4, 1, std::nullopt},  // no such column
      {1, 5, std::nullopt},
      {-1, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    EXPECT_EQ(movedColumnOrder(order, c.from, c.to), c.expected);
  }
  // An order that is not the identity moves its entries, not its numbers.
  EXPECT_EQ(movedColumnOrder(std::vector<BYTE>{3, 1, 0, 2}, 0, 4), (std::vector<BYTE>{1, 0, 2, 3}));
}

TEST(ColumnDragTest, DropItemUnderTheCursor) {
  // These widths put the column edges at 50, 130 and 170. An edge belongs to the column that
  // starts there, so 129 is still item 1 and 130 is item 2. Left of the header counts as item 0,
  // and from 170 on the result is 3, the place behind the last column.
  const std::vector<int> widths = {50, 80, 40};
  const std::pair<int, int> cases[] = {{-5, 0},  {0, 0},   {1, 0},   {49, 0},  {50, 1},
                                       {129, 1}, {130, 2}, {169, 2}, {170, 3}, {900, 3}};
  for (const auto& [x, item] : cases) EXPECT_EQ(dropItemAt(widths, x), item) << "x " << x;
}

// ---- The list ----------------------------------------------------------------------------------

using Row = std::array<QString, 4>;

// The smallest concrete model: a record is its four strings, with the markup prefixes left in for
// the drawing code to interpret.
class TextRows final : public RecordListModel<Row> {
 public:
  using RecordListModel::RecordListModel;

 protected:
  // The column indexes the record's own strings, not the place on screen. That is what lets a row
  // stay aligned with its captions after the order changes.
  QString cellText(const Row& row, int column) const override {
    return row[static_cast<std::size_t>(column)];
  }
  QVariant image(const Row&) const override { return {}; }
  // Descending swaps the operands instead of negating the result, so equal texts compare false in
  // both directions, as a strict ordering for sorting requires.
  bool sortsBefore(const Row& a, const Row& b, int column, bool ascending) const override {
    const auto& x = a[static_cast<std::size_t>(column)];
    const auto& y = b[static_cast<std::size_t>(column)];
    return ascending ? x < y : y < x;
  }
};

// Shares one shown list of six rows. Its four columns are 90 wide, so they start at 0, 90, 180 and
// 270 and end at 360; the x values in the drag tests are chosen from these edges.
class ReportListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_model = std::make_unique<TextRows>();
    m_model->setColumns({QStringLiteral("Name"), QStringLiteral("Virus"), QStringLiteral("Path"),
                         QStringLiteral("Result")},
                        {0, 1, 2, 3});
    std::vector<Row> rows;
    // Row 2 is the one with a maroon result; the others have semi-bold ones. The row number in the
    // remaining texts makes sorting and alignment visible.
    for (int i = 0; i < 6; ++i)
      rows.push_back({QStringLiteral("name%1").arg(i), QStringLiteral("virus%1").arg(i),
                      QStringLiteral("/p/%1").arg(i),
                      i == 2 ? QStringLiteral("\nRFailed") : QStringLiteral("\rBTotal")});
    m_model->append(std::move(rows));
    m_list = makeRecordList(nullptr, 1001, m_model.get());
    // At 520 the list is wider than its 360 of columns, which leaves an empty strip on the right
    // for the stripe check and for drops behind the last column.
    m_list->resize(520, 220);
    for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, 90);
    m_list->show();
    // Drawing and header geometry are read right after this, so the window has to be on screen
    // first. A failure here keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_list));
  }
  void TearDown() override {
    // The list has no parent and was handed the model as a raw pointer, so it is deleted by hand,
    // and before the model.
    delete m_list;
    m_model.reset();
  }

  // Grabs the viewport rather than the whole list, so the picture shares its origin with the
  // rectangles from cellRect.
  QImage picture() { return m_list->viewport()->grab().toImage(); }
  QRect cellRect(int row, int position) {
    return m_list->visualRect(m_model->index(row, position));
  }
  // Sends a press, moves with the left button held, and a release to the header.
  void drag(int fromX, std::vector<int> moves, int toX) {
    // A header view is a scroll area, so its mouse events are addressed to the viewport, with x
    // counted from that widget's left edge.
    QWidget* target = m_list->header()->viewport();
    const int y = m_list->header()->height() / 2;
    auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
      const QPointF point(x, y);
      QMouseEvent event(type, point, target->mapToGlobal(point), button, buttons, Qt::NoModifier);
      QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, fromX, Qt::LeftButton, Qt::LeftButton);
    // A move names no button of its own; the held left button is reported in the button set, which
    // is how a drag differs from hovering.
    for (int x : moves) send(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, toX, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, toX, Qt::LeftButton, Qt::NoButton);
  }
  // Every shown cell belongs to the column its caption names.
  void expectAligned() {
    for (int position = 0; position < 4; ++position) {
      const QString caption =
          m_model->headerData(position, Qt::Horizontal, Qt::DisplayRole).toString();
      // Row 3 has a different text in each column, so any mix-up shows. The result is compared
      // with its raw "\rB" prefix because the model returns the text before markup is taken off.
      const QString cell = m_model->index(3, position).data().toString();
      const QString expected = caption == "Name"    ? QStringLiteral("name3")
                               : caption == "Virus" ? QStringLiteral("virus3")
                               : caption == "Path"  ? QStringLiteral("/p/3")
                                                    : QStringLiteral("\rBTotal");
      EXPECT_EQ(cell, expected) << caption.toStdString();
    }
  }

  std::unique_ptr<TextRows> m_model;
  CListCtrlSL* m_list = nullptr;
};

TEST_F(ReportListTest, StripesSelectionAcrossTheWholeWidthAndMarkupColours) {
  // Row 4 is even and would have the plain window stripe, so the highlight found there must come
  // from the selection.
  m_list->selectionModel()->select(m_model->index(4, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QImage image = picture();
  const int right = m_list->viewport()->width() - 3;  // right of the last column
  // Makes sure the sample point really lies beyond the last column; otherwise the check would pass
  // on cell drawing alone.
  ASSERT_LT(4 * 90, right);
  const QColor window = m_list->palette().color(QPalette::Base);
  const QColor face = m_list->palette().color(QPalette::Button);
  const QColor highlight = m_list->palette().color(QPalette::Active, QPalette::Highlight);
  // With equal colours the stripe checks below would hold even if no stripes were drawn.
  ASSERT_NE(window, face);
  const qreal ratio = image.devicePixelRatio();
  // The picture is in device pixels while the rectangles are in logical ones: at a ratio of 2, x
  // 100 is read from pixel 200.
  auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
  for (int row = 0; row < 6; ++row) {
    const QRect cell = cellRect(row, 0);
    const QColor expected = row == 4 ? highlight : row % 2 == 0 ? window : face;
    EXPECT_EQ(at(right, cell.center().y()), expected) << "row " << row;
    // Between two columns' texts too.
    EXPECT_EQ(at(cell.right() - 2, cell.top() + 2), expected) << "row " << row;
  }
  // The maroon "Failed" of row 2 (its prefix not drawn); the semi-bold rows keep the text colour.
  auto countMaroon = [&](const QRect& cell) {
    int count = 0;
    for (int y = cell.top(); y < cell.bottom(); ++y)
      for (int x = cell.left(); x < cell.right(); ++x) {
        const QColor c = at(x, y);
        // Dark red passes, while black text fails on red and a white background fails on green and
        // blue. Smoothed glyph edges blend with the background and may drop out, so the check asks
        // for more than 10 pixels, not an exact number.
        if (c.red() > 80 && c.green() < 60 && c.blue() < 60) ++count;
      }
    return count;
  };
  EXPECT_GT(countMaroon(cellRect(2, 3)), 10);
  // Row 0 shows the semi-bold "Total" in the same column, which proves that ordinary text is not
  // counted as maroon.
  EXPECT_EQ(countMaroon(cellRect(0, 3)), 0);
  (void)testing::saveScreenshot(m_list, "report_list_markup_selection");
}

TEST_F(ReportListTest, HeaderClicksAskToSortWithTheFlagFlipped) {
  CDragHeaderCtrl* header = m_list->dragHeader();
  QSignalSpy asked(header, &CDragHeaderCtrl::sortColumn);
  auto click = [&](int position) {
    // 45 is the middle of a 90 wide section, well away from the dividers, where a press would
    // start a resize.
    const QPointF point(header->sectionViewportPosition(position) + 45, header->height() / 2);
    QWidget* target = header->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, point, target->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, target->mapToGlobal(point),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  };
  click(1);
  click(1);
  click(3);
  // Stops the test on a wrong count, because the lines below index into the recorded requests.
  ASSERT_EQ(asked.size(), 3);
  EXPECT_EQ(asked[0][0].toInt(), 1);
  EXPECT_EQ(asked[0][1].toBool(), false);  // the flag starts set
  EXPECT_EQ(asked[1][1].toBool(), true);   // the same column again: the other direction
  EXPECT_EQ(asked[2][0].toInt(), 3);
  EXPECT_EQ(asked[2][1].toBool(), false);  // another column flips as well
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

  // The views' sort follows the header's request and keeps it for the next click.
  ListSort sort;
  // A header request is applied as given: column 1 descending puts virus5 first.
  sort.byHeader(m_list, *m_model, 1, false);
  EXPECT_EQ(m_model->index(0, 1).data().toString(), "virus5");
  // A click flips the stored flag instead, here from false to true, so column 0 is sorted
  // ascending and name0 comes first. The header's own fields must end up the same, or its next
  // request would go the wrong way.
  sort.byClick(m_list, *m_model, 0);
  EXPECT_EQ(m_model->index(0, 0).data().toString(), "name0");
  EXPECT_TRUE(header->m_bSortAscending);
  EXPECT_EQ(header->m_nSortColumn, 0);
}

TEST_F(ReportListTest, DragOntoItsOwnPlaceOrTheNextDividerMovesNothing) {
  CDragHeaderCtrl* header = m_list->dragHeader();
  std::vector<std::pair<int, int>> moves;
  // Replaces the move handler with a recorder, so no column really moves and the later drags can
  // rely on the same edges.
  header->m_pfnMoveColumn = [&](int from, int to) { moves.emplace_back(from, to); };
  drag(120, {130}, 150);  // column 1 within itself
  drag(120, {130}, 200);  // onto column 2: the divider right after column 1
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(header->dragWindow(), nullptr);
  drag(120, {130}, 10);
  // 500 is past the end of the columns at 360, so the handler gets drop place 4, not the final
  // position 3.
  drag(200, {210}, 500);  // column 2 to the far right
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{1, 0}, {2, 4}}));
}

TEST_F(ReportListTest, DropMarkAndDragWindowFollowTheCursor) {
  CDragHeaderCtrl* header = m_list->dragHeader();
  QWidget* target = header->viewport();
  const QPointF start(200, header->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, start, target->mapToGlobal(start), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  for (int x : {205, 300}) {
    const QPointF point(x, header->height() / 2);
    QMouseEvent move(QEvent::MouseMove, point, target->mapToGlobal(point), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
  }
  EXPECT_TRUE(header->dragging());
  EXPECT_EQ(header->dropItem(), 3);
  // The mark is 4 wide and centred on the left edge of column 3: the cursor at 300 lies between
  // 270 and 360, so it covers 268 to 271.
  EXPECT_EQ(header->dropMark(), QRect(270 - 2, 0, 4, header->height()));
  ASSERT_NE(header->dragWindow(), nullptr);
  EXPECT_EQ(header->dragWindow()->width(), 90);
  const QImage image = target->grab().toImage();
  EXPECT_EQ(image.pixelColor(int(270 * image.devicePixelRatio()), 2), QColor(255, 0, 0));
  // Place 3 is the divider right behind the dragged column 2, so this release ends the drag
  // without a move.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(300, 5),
                      target->mapToGlobal(QPointF(300, 5)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  EXPECT_FALSE(header->dragging());
  EXPECT_EQ(header->dragWindow(), nullptr);
}

TEST_F(ReportListTest, ColumnMovesAreAppliedOnTheUiThreadWithRowsAligned) {
  QSignalSpy moved(m_list, &CListCtrlSL::columnMoved);
  // A width of its own makes column 2 recognisable: the check on position 3 shows that the width
  // travels with the column.
  m_list->setColumnWidth(2, 120);
  drag(200, {210}, 500);  // column 2 of 4 to the far right
  // The worker only computes: nothing changed before the UI thread takes its message.
  ASSERT_TRUE(moved.wait(60000));
  EXPECT_EQ(m_model->order(), (std::vector<BYTE>{0, 1, 3, 2}));
  EXPECT_EQ(m_list->columnWidth(3), 120);
  expectAligned();

  drag(45, {50}, 200);  // column 0 to position 2
  ASSERT_TRUE(moved.wait(60000));
  // After the first move the widths are 90, 90, 90 and 120, so x 200 is in position 2. Entry 0
  // goes in front of the entry there, turning 0, 1, 3, 2 into 1, 0, 3, 2.
  EXPECT_EQ(m_model->order(), (std::vector<BYTE>{1, 0, 3, 2}));
  EXPECT_EQ(m_model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Virus");
  expectAligned();
  (void)testing::saveScreenshot(m_list, "report_list_after_column_drag");
}

TEST_F(ReportListTest, SelectAdjacentItemWraps) {
  m_list->selectionModel()->select(m_model->index(5, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The call selects the row it returns: the next one starts from row 0 and wraps back to 5.
  EXPECT_EQ(m_list->SelectAdjacentItem(true), 0);
  EXPECT_EQ(m_list->SelectAdjacentItem(false), 5);
  m_list->selectionModel()->clearSelection();
  // With nothing selected, going backwards also gives the first row rather than the last.
  EXPECT_EQ(m_list->SelectAdjacentItem(false), 0);
  EXPECT_EQ(m_list->selectionModel()->selectedRows().size(), 1);

  TextRows one;
  one.setColumns({QStringLiteral("Name")}, {0});
  one.append({Row{QStringLiteral("only")}});
  CListCtrlSL single;
  single.setModel(&one);
  single.selectionModel()->select(one.index(0, 0), QItemSelectionModel::Select);
  // A lone row has no neighbour: the result is -1 and the selection stays as it was.
  EXPECT_EQ(single.SelectAdjacentItem(true), -1);
  EXPECT_TRUE(single.selectionModel()->isSelected(one.index(0, 0)));
}

TEST(ReportListFontsTest, MadeByTheFirstListAndFreedWithTheLast) {
  // The count is shared by the whole process, so this needs earlier tests to have deleted their
  // lists.
  ASSERT_EQ(CListCtrlSL::listInstances(), 0);
  {
    CListCtrlSL first;
    CListCtrlSL second;
    EXPECT_EQ(CListCtrlSL::listInstances(), 2);
    // QFont reports the family that was asked for, so this holds on machines without that font
    // installed.
    EXPECT_EQ(CListCtrlSL::sharedFont(CellFont::Normal).family(), "Times New Roman");
    EXPECT_EQ(CListCtrlSL::sharedFont(CellFont::Normal).pixelSize(), 14);
    EXPECT_TRUE(CListCtrlSL::sharedFont(CellFont::Italic).italic());
    EXPECT_EQ(CListCtrlSL::sharedFont(CellFont::SemiBold).weight(), QFont::DemiBold);
  }
  EXPECT_EQ(CListCtrlSL::listInstances(), 0);
  CListCtrlSL again;
  EXPECT_EQ(CListCtrlSL::listInstances(), 1);
  // The count had dropped to zero in between, so this font has to be available again for the new
  // list.
  EXPECT_EQ(CListCtrlSL::sharedFont(CellFont::Normal).pixelSize(), 14);
}

}  // namespace
}  // namespace vg::console

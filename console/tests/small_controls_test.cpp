// The small controls: the gradient bar's bands and faults, the date field's bounds and range
// checks, the link button's cursor and the file-name field's refused characters.
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QImage>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/controls/cal_edit.h"
#include "console/controls/gradient_progress.h"
#include "console/controls/small_controls.h"
#include "console/tests/test_support.h"

namespace vg::console {
namespace {

// Draws the widget off screen and returns it with one image pixel per widget pixel, so the tests
// can use widget coordinates. On a display with ratio 2 a 256 by 20 bar is grabbed as 512 by 40
// and scaled back to 256 by 20.
QImage pictureOf(QWidget* widget) {
  QImage image = widget->grab().toImage();
  image.setDevicePixelRatio(1);
  return image.scaled(widget->size());
}

// The share of the bar's middle row not in the background colour.
double filledShare(CGradientProgressCtrl& bar) {
  const QImage image = pictureOf(&bar);
  int filled = 0;
  for (int x = 0; x < image.width(); ++x)
    if (image.pixelColor(x, 2) != bar.m_clrBkgnd) ++filled;
  // The cast comes before the division: 128 filled pixels of 256 must give 0.5, where integer
  // division would give 0.
  return static_cast<double>(filled) / image.width();
}

// The fill is the position divided by the upper end, so 50 in a range of 50 to 100 fills half the
// bar and not none of it.
TEST(GradientProgressTest, FilledWidthAgainstTheUpperEndAlone) {
  CGradientProgressCtrl bar;
  bar.resize(256, 20);
  bar.m_clrStart = QColor(0, 128, 128);
  bar.m_clrEnd = QColor(128, 0, 128);
  struct Case {
    int lower, upper, pos;
    double share;
  };
  const Case cases[] = {
      {0, 100, 0, 0.0},  {0, 100, 100, 1.0},
      {0, 100, 50, 0.5}, {50, 100, 50, 0.5},  // the lower end is not subtracted
      {0, 0, 0, 0.0},                         // an upper end of 0: an empty bar, no division by it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper) + " at " +
                 std::to_string(c.pos));
    bar.SetRange(c.lower, c.upper);
    // SetRange also moves the position to the lower end. This is checked before SetPos, so a
    // position left by the previous case would show here.
    EXPECT_EQ(bar.value(), c.lower);
    bar.SetPos(c.pos);
    // Rounded up to a whole band (2 pixels here).
    EXPECT_NEAR(filledShare(bar), c.share, 2.5 / 256);
  }
  // Outside the range: the button face only.
  bar.SetRange(50, 100);
  // 49 is one below the lower end, the nearest position that switches the drawing from fill and
  // background to the plain face.
  bar.SetPos(49);
  const QImage outside = pictureOf(&bar);
  const QColor face = bar.palette().color(QPalette::Button);
  for (int x : {0, 100, 255}) EXPECT_EQ(outside.pixelColor(x, 5), face);
  bar.SetStep(30);
  bar.SetPos(50);
  // One step adds the step size to the position: 50 + 30 = 80, still inside 50 to 100.
  bar.StepIt();
  EXPECT_EQ(bar.value(), 80);
}

TEST(GradientProgressTest, DownloadColoursGive128BandsAndThePercentText) {
  CGradientProgressCtrl bar;
  bar.resize(256, 20);
  bar.m_clrStart = QColor(0, 128, 128);
  bar.m_clrEnd = QColor(128, 0, 128);
  // Red rises by 128, green falls by 128 and blue stays, so the largest channel difference sets
  // 128 bands. Over 256 pixels each band is 2 pixels wide.
  EXPECT_EQ(CGradientProgressCtrl::bandCount(bar.m_clrStart, bar.m_clrEnd), 128);
  bar.SetRange(0, 100);
  bar.SetPos(100);
  const QImage image = pictureOf(&bar);
  // At position 100 the fill covers the whole row, so the distinct colours counted here are those
  // of the bands, with no background among them.
  QSet<QRgb> colours;
  for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, 3));
  EXPECT_EQ(colours.size(), 128);
  EXPECT_EQ(image.pixelColor(0, 3), QColor(0, 128, 128));
  EXPECT_EQ(image.pixelColor(255, 3), QColor(127, 1, 128));  // band 127, truncated

  EXPECT_EQ(CGradientProgressCtrl::percentText(33, 100), "33%");
  EXPECT_EQ(CGradientProgressCtrl::percentText(1, 3), "33%");
  // An upper end of 0 has no percentage, so the text is empty.
  EXPECT_EQ(CGradientProgressCtrl::percentText(0, 0), "");
  bar.m_bShowPercent = true;
  bar.SetPos(33);
  const QImage text = pictureOf(&bar);
  // At 33 the fill ends near column 85, so columns 100 to 155 hold the middle of the text over the
  // unfilled part. The lightness limit also lets in slightly blended edge pixels.
  int white = 0;
  for (int y = 0; y < text.height(); ++y)
    for (int x = 100; x < 156; ++x)
      if (text.pixelColor(x, y).lightness() > 200) ++white;
  EXPECT_GT(white, 10);
  (void)testing::saveScreenshot(&bar, "gradient_bar_33_download_colours");

  // Equal colours: no bands; the filled part shows in that colour.
  bar.m_clrEnd = bar.m_clrStart;
  bar.m_bShowPercent = false;
  // Half of 256 columns are filled, so column 10 lies in the fill and column 200 beyond it. The
  // text is switched off first so that it can't cover a sampled pixel.
  bar.SetPos(50);
  const QImage single = pictureOf(&bar);
  EXPECT_EQ(single.pixelColor(10, 3), bar.m_clrStart);
  EXPECT_EQ(single.pixelColor(200, 3), bar.m_clrBkgnd);
}

// Two date fields joined as a From and To pair, each pointing at its own date and at the other's.
// The dates and the bus are declared before the fields, so they outlive the pointers the fields
// hold.
class CalEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserPrompts::setCurrent(&m_prompts);
    m_from.m_pDate = &m_fromDate;
    m_from.m_pOtherDate = &m_toDate;
    m_from.m_bIsFromDate = true;
    m_to.m_pDate = &m_toDate;
    m_to.m_pOtherDate = &m_fromDate;
    m_endpoint = m_bus.registerWindow([this](const Message& message) {
      if (message.id() == WM_DATE_CHANGED) ++m_changes;
      return LRESULT{1};
    });
    // Just the From field is given a bus and an endpoint, so m_changes counts its changes and not
    // those of To.
    m_from.m_pNotifyBus = &m_bus;
    m_from.m_hNotifyWnd = m_endpoint;
  }
  void TearDown() override {
    // The handler captures this fixture, so it is taken off the bus before the fixture goes away.
    // The current prompts are reset for the same reason.
    m_bus.unregisterWindow(m_endpoint);
    UserPrompts::setCurrent(nullptr);
  }
  // Goes through the button first because a pick needs an open calendar. A failed ASSERT here
  // leaves this helper and not the calling test.
  void pick(CCalEdit& field, QDate day) {
    field.OnButtonClicked();
    ASSERT_NE(field.calendar(), nullptr);
    field.OnCalendarPick(day);
  }

  testing::ScriptedPrompts m_prompts;
  MessageBus m_bus;
  Endpoint m_endpoint = kNoEndpoint;
  int m_changes = 0;
  QDateTime m_fromDate{QDate(2024, 3, 1), QTime(0, 0)};
  QDateTime m_toDate{QDate(2024, 3, 10), QTime(0, 0)};
  CCalEdit m_from;
  CCalEdit m_to;
};

TEST_F(CalEditTest, BoundsClampToWhatA32BitTimeHolds) {
  struct Case {
    QDateTime bound;
    QDateTime stored;
  };
  // The lower bound is noon, so midnight on 1 January 1970 is moved forward too. The upper bound
  // lies a day before signed 32-bit time ends on 19 January 2038.
  const QDateTime first(QDate(1970, 1, 1), QTime(12, 0));
  const QDateTime last(QDate(2038, 1, 18), QTime(0, 0));
  const Case cases[] = {
      {QDateTime(QDate(1960, 1, 1), QTime(0, 0)), first},
      {QDateTime(QDate(1970, 1, 1), QTime(0, 0)), first},
      {first, first},
      {QDateTime(QDate(2038, 1, 1), QTime(0, 0)), QDateTime(QDate(2038, 1, 1), QTime(0, 0))},
      {QDateTime(QDate(2039, 6, 1), QTime(0, 0)), last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound.toString(Qt::ISODate).toStdString());
    m_fromDate = c.bound;
    // ShowDate writes the clamped value back through m_pDate, which is why the test reads
    // m_fromDate afterwards.
    m_from.ShowDate();
    EXPECT_EQ(m_fromDate, c.stored);
  }
  m_fromDate = QDateTime(QDate(1960, 1, 1), QTime(0, 0));
  m_from.ShowDate();
  EXPECT_TRUE(m_from.text().contains(QLatin1String("70"))) << m_from.text().toStdString();
  EXPECT_FALSE(m_from.text().contains(QLatin1String("60"))) << m_from.text().toStdString();
  EXPECT_TRUE(testing::handlePostedMessages(m_bus));
  // Five cases and the extra call make six: a date that was already in range is announced as well.
  EXPECT_EQ(m_changes, 6);
}

TEST_F(CalEditTest, FromAfterToIsRefusedAndTheSameDayAccepted) {
  m_from.ShowDate();
  const QString before = m_from.text();
  pick(m_from, QDate(2024, 3, 11));
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_EQ(m_prompts.texts()[0], "\"From\" date must be before \"To\" date.");
  EXPECT_EQ(m_from.text(), before);
  EXPECT_EQ(m_fromDate.date(), QDate(2024, 3, 1));

  pick(m_from, QDate(2024, 3, 10));  // the same day as To
  EXPECT_EQ(m_prompts.texts().size(), 1);
  EXPECT_EQ(m_fromDate, QDateTime(QDate(2024, 3, 10), QTime(0, 0)));
  EXPECT_NE(m_from.text(), before);

  // This relies on the pick above having moved From to 10 March; against the initial 1 March, the
  // 9th would be accepted.
  pick(m_to, QDate(2024, 3, 9));  // To before From
  ASSERT_EQ(m_prompts.texts().size(), 2);
  EXPECT_EQ(m_prompts.texts()[1], "\"To\" date must be after \"From\" date.");
  EXPECT_EQ(m_toDate.date(), QDate(2024, 3, 10));

  // Without an open calendar a pick is ignored.
  m_from.OnCalendarPick(QDate(2024, 3, 2));
  // 2 March is before To and would pass the range check, so the unchanged date shows that the pick
  // itself was ignored.
  EXPECT_EQ(m_fromDate.date(), QDate(2024, 3, 10));
}

TEST_F(CalEditTest, TheCalendarDropsDownRightOfTheField) {
  m_from.resize(120, 24);
  m_from.show();
  // The window must be on screen before its global position is compared with the calendar's.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_from));
  m_from.dropButton()->trigger();
  QCalendarWidget* calendar = m_from.calendar();
  ASSERT_NE(calendar, nullptr);
  EXPECT_TRUE(calendar->isVisible());
  // The field's rectangle moved right by its width (the platform's window frame aside).
  const QPoint corner = m_from.mapToGlobal(QPoint(120, 0));
  EXPECT_LE((calendar->pos() - corner).manhattanLength(), 8);
  EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 1));
  (void)testing::saveScreenshot(calendar, "calendar_field_drop_down");
}

TEST(SmallControlsTest, LinkButtonCursorAndText) {
  HyperButton link;
  link.setText(QStringLiteral("Details"));
  link.resize(100, 24);
  EXPECT_EQ(link.cursor().shape(), Qt::WhatsThisCursor);
  link.SetHandCursor();
  QTest::mouseMove(&link, QPoint(10, 10));
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  const QImage image = pictureOf(&link);
  int blue = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Accepts clearly blue pixels, not one exact colour, because smoothing blends the edges of
      // the letters.
      if (c.blue() > 150 && c.red() < 100 && c.green() < 100) ++blue;
    }
  EXPECT_GT(blue, 10);

  CColorStatic label(QStringLiteral("Coloured"));
  label.resize(100, 24);
  const QImage text = pictureOf(&label);
  EXPECT_EQ(text.pixelColor(98, 1), label.palette().color(QPalette::Button));
}

TEST(SmallControlsTest, FileNameFieldDropsTypedSeparatorsButNotPastedOnes) {
  CFileNameEdit field;
  // Each character arrives as its own key press. The nine refused ones are dropped singly and the
  // ten letters between them stay in order.
  QTest::keyClicks(&field, QStringLiteral("a:b/c*d\\e|f?g\"h<i>j"));
  EXPECT_EQ(field.text(), "abcdefghij");
  field.clear();
  QApplication::clipboard()->setText(QStringLiteral("x:y"));
  field.paste();
  EXPECT_EQ(field.text(), "x:y");
  // Pasted text passes the key filter, so the finished name has to be checked with fileNameAllowed
  // as well.
  EXPECT_FALSE(CFileNameEdit::fileNameAllowed(field.text()));
  EXPECT_TRUE(CFileNameEdit::fileNameAllowed(QStringLiteral("report.txt")));
  // This string has a length of one and holds a null character; it is not the empty string.
  EXPECT_FALSE(CFileNameEdit::fileNameAllowed(QString(QChar(0))));
}

}  // namespace
}  // namespace vg::console

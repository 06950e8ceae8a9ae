// The hyperlink label: a click opens its text with the desktop's handler, blinking, cursors.
#include "uninst/label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QObject>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "uninst/tests/test_support.h"

namespace vg::uninst {
namespace {

// Stands in for the desktop's handler of web addresses.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

// Registers the catcher as handler of https addresses for the length of one test, so a click lands
// in `opened` instead of a browser. TearDown has to take it out again, since QDesktopServices
// would otherwise keep a pointer to a catcher that dies with the fixture.
class LabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
  }
  void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  UrlCatcher m_catcher;
};

TEST_F(LabelTest, AClickOpensTheLabelsTextAsALink) {
  CLabel label;
  label.SetLabelText(QStringLiteral("https://www.example.com/vigilor"))
      .SetLabelTextColour(Qt::blue)
      .SetLabelUnderline(true)
      .SetLabelFace(QStringLiteral("DejaVu Sans"))
      .SetLabelHeight(12)
      .SetLabelLinkCursor(QCursor(Qt::PointingHandCursor));
  label.adjustSize();
  label.show();
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.font().pointSize(), 12);
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  testing::saveScreenshot(&label, "uninst_hyperlink_label");

  // The right button comes first, while the list is still empty, so the one address counted
  // afterwards can only come from the left click.
  QTest::mouseClick(&label, Qt::RightButton);
  EXPECT_TRUE(m_catcher.opened.isEmpty());
  QTest::mouseClick(&label, Qt::LeftButton);
  // An ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(m_catcher.opened.size(), 1);
  EXPECT_EQ(m_catcher.opened.front(), QUrl(QStringLiteral("https://www.example.com/vigilor")));

  label.SetLabelLinkStyle(false);
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_EQ(m_catcher.opened.size(), 1);
}

TEST_F(LabelTest, WithoutALinkCursorTheClassCursorShows) {
  CLabel label;
  EXPECT_TRUE(label.isLink());
  // Qt sets this attribute when a widget gets a cursor of its own, so false shows that the arrow
  // below was not set on the label.
  EXPECT_FALSE(label.testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LabelTest, EndingTextBlinkWhileTheTextIsHiddenRestoresIt) {
  CLabel label;
  label.SetLabelText(QStringLiteral("Removing"));
  // The ticks are made by hand, so the test need not wait for a timer. Three ticks go hidden,
  // shown, hidden, which puts the stop in the hidden phase, where the text must be put back.
  label.StartTextBlink(true);
  EXPECT_TRUE(label.blinking());
  label.OnTimer();  // off → on: hidden
  EXPECT_EQ(label.text(), QString());
  label.OnTimer();
  EXPECT_EQ(label.text(), QStringLiteral("Removing"));
  label.OnTimer();
  EXPECT_EQ(label.text(), QString());
  label.StartTextBlink(false);
  EXPECT_FALSE(label.blinking());
  EXPECT_EQ(label.text(), QStringLiteral("Removing"));

  label.StartBackgroundBlink(true);
  EXPECT_EQ(label.blinkKind(), CLabel::BlinkKind::Background);
  // A background tick leaves the text alone, unlike the first tick of a text blink.
  label.OnTimer();
  EXPECT_EQ(label.text(), QStringLiteral("Removing"));
  label.StartBackgroundBlink(false);
  EXPECT_FALSE(label.blinking());
}

TEST_F(LabelTest, FontSettersRebuildTheFont) {
  CLabel label;
  label.SetLabelWeight(true).SetLabelItalic(true);
  EXPECT_EQ(label.font().weight(), QFont::Bold);
  EXPECT_TRUE(label.font().italic());
  label.SetLabelWeight(false);
  EXPECT_EQ(label.font().weight(), QFont::Normal);
  label.SetLabelTextColour(QColor(Qt::red));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::red));
}

}  // namespace
}  // namespace vg::uninst

#include "label_test.moc"

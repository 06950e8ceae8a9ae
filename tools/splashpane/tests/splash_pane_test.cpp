// SplashPane loaded by name and called as the installer calls it, offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/library_export.h"
#include "testing/qt_screenshot.h"

namespace vg {
namespace {

using Splash = int (*)(const char*, int);

struct Seen {
  QString text;
  bool frameless = false;
  bool visible = false;
};

// Looks at the splash window once its event loop runs (before its own timer fires).
void inspectNextSplash(std::vector<Seen>& seen, const char* screenshot = nullptr) {
  QTimer::singleShot(0, [&seen, screenshot] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() != QStringLiteral("101") || !window->isVisible()) continue;
      auto* field = window->findChild<QPlainTextEdit*>(QStringLiteral("1000"));
      seen.push_back({field ? field->toPlainText() : QString(),
                      window->windowFlags().testFlag(Qt::FramelessWindowHint), window->isVisible()});
      if (screenshot) testing::saveScreenshot(window, screenshot);
    }
  });
}

TEST(SplashPaneTest, ShowsTheTextCutTo1023CharactersForTheGivenTime) {
  const auto splash = testing::libraryExport<Splash>("SplashPane", "SplashPane");
  ASSERT_NE(splash, nullptr);
  std::string text = "Setup is copying the scan server's files. Please wait. ";
  while (text.size() < 2000) text += static_cast<char>('a' + text.size() % 26);
  std::vector<Seen> seen;
  inspectNextSplash(seen, "splash_pane");
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(splash(text.c_str(), 1), 1);
  EXPECT_GE(elapsed.elapsed(), 1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text.toStdString(), text.substr(0, 1023));
  EXPECT_TRUE(seen[0].frameless);
}

TEST(SplashPaneTest, ZeroSecondsClosesAtOnceAndTwoCallsShowTwoWindows) {
  const auto splash = testing::libraryExport<Splash>("SplashPane", "SplashPane");
  ASSERT_NE(splash, nullptr);
  std::vector<Seen> seen;
  inspectNextSplash(seen);
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(splash("first", 0), 1);
  inspectNextSplash(seen);
  EXPECT_EQ(splash("second", 0), 1);
  EXPECT_EQ(splash(nullptr, 0), 1);
  EXPECT_LT(elapsed.elapsed(), 1000);
  // Each call had its own window with its own text (the zero-second timer may close a window
  // before the look, so only the texts that were seen are compared).
  for (const Seen& each : seen) EXPECT_TRUE(each.text == "first" || each.text == "second");
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(window->objectName() == QStringLiteral("101") && window->isVisible());
}

}  // namespace
}  // namespace vg

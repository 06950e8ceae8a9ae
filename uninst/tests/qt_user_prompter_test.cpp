// The loaded libraries' prompter offscreen: the progress window's controls, its text changed in
// place, asked for from a worker thread, and gone once closed.
#include "uninst/qt_user_prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>

#include <gtest/gtest.h>

#include <thread>

namespace vg::uninst {
namespace {

TEST(QtUserPrompterTest, ProgressWindowShowsEachStepAndCloses) {
  QtUserPrompter prompter;
  prompter.showProgress(1235, "Unregistering the Corvex...");
  QDialog* window = prompter.progressWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), QStringLiteral("1235"));
  EXPECT_TRUE(window->isVisible());
  auto* label = window->findChild<QLabel*>(QStringLiteral("1001"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Unregistering the Corvex..."));

  // A worker thread changes the text; the window stays the same one.
  std::thread worker([&] { prompter.showProgress(1235, "Removing the Overseer agent service..."); });
  while (label->text() != QStringLiteral("Removing the Overseer agent service..."))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  worker.join();
  EXPECT_EQ(prompter.progressWindow(), window);

  prompter.closeProgress();
  EXPECT_EQ(prompter.progressWindow(), nullptr);
  // Setup pages are refused.
  struct Page final : platform::SetupPage {
    std::string name() const override { return "AgentPage"; }
    std::string title() const override { return {}; }
    std::vector<platform::PageControl> controls() const override { return {}; }
    void setValue(int, std::string_view) override {}
    std::optional<int> press(int) override { return 1; }
  } page;
  EXPECT_EQ(prompter.runPage(page), -1);
}

}  // namespace
}  // namespace vg::uninst

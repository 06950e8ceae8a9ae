// The progress dialog offscreen: OK only at the end, Esc and the close box ignored, controls
// changed by the worker only through messages, and pictures at the start, mid-way and the end.
#include "uninst/progress_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "testing/host_root.h"
#include "uninst/qt_prompts.h"
#include "uninst/removal_sequence.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/testing/recording_steps.h"
#include "uninst/tests/test_support.h"
#include "uninst/uninstall_mode.h"

namespace vg::uninst {
namespace {

// Holds the sequence before one step until the test lets it go on.
class StepGate {
 public:
  explicit StepGate(std::string step) : m_step(std::move(step)) {}
  // The gate blocks the thread that runs the step. While wait() sleeps it gives up m_lock, so the
  // test's thread can still call arrived() and open(). If open() came first, the predicate is
  // already true and the step passes without a stop.
  void arrive(const std::string& step) {
    if (step != m_step) return;
    std::unique_lock lock(m_lock);
    m_arrived = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  bool arrived() {
    std::lock_guard lock(m_lock);
    return m_arrived;
  }
  // The gate never closes again: m_open is set under the lock, so a step about to wait cannot miss
  // the change.
  void open() {
    std::lock_guard lock(m_lock);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::string m_step;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_arrived = false;
  bool m_open = false;
};

class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is handed over by address, so TearDown() has to withdraw it before m_clock is
    // destroyed with the fixture.
    platform::setClock(&m_clock);
    m_texts = ResourceTexts::load();
    // A fatal failure here keeps the test body from running, so the tests can dereference m_texts
    // unchecked.
    ASSERT_NE(m_texts, nullptr);
    testing::writeInstallFiles(m_root.path() / "bin");
  }
  void TearDown() override { platform::setClock(nullptr); }

  vg::testing::TempHostRoot m_root;
  platform::ScaledClock m_clock{200.0};
  std::unique_ptr<ResourceTexts> m_texts;
  QtPrompts m_prompts;
};

TEST_F(ProgressDialogTest, OkOnlyWhenTheSequenceEndedAndEscIsIgnoredMeanwhile) {
  // Declared before the steps and the dialog, and therefore destroyed after them: beforeStep keeps
  // a reference to it.
  StepGate gate("StopAndRemoveService");
  testing::RecordingConfig config;
  config.versionMajor = 5;
  config.versionMinor = 0;  // no restart notice
  config.beforeStep = [&gate](const std::string& step) { gate.arrive(step); };
  testing::RecordingSteps steps(config);
  // The sequence wants a UI before the dialog exists, because the dialog is built from the
  // sequence. The texts checked below still have to reach the dialog's own label.
  SilentRemovalUi none;
  UninstallState state =
      makeUninstallState(kModeScanServer, false, (m_root.path() / "bin").string());
  RemovalSequence sequence(state, none, steps, *m_texts);
  CQxuninstDlg dialog(sequence, *m_texts, m_prompts);
  // Controls are found by object name, which is the control's number in decimal. findChild() gives
  // null for an unknown name, hence the assertion before the first use.
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  auto* progress = dialog.findChild<QProgressBar*>(QStringLiteral("1000"));
  auto* status = dialog.findChild<QLabel*>(QStringLiteral("1001"));
  ASSERT_TRUE(ok && progress && status && dialog.findChild<QLabel*>(QStringLiteral("1002")));

  dialog.show();
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_EQ(progress->value(), 0);
  testing::saveScreenshot(&dialog, "uninst_progress_start");

  // Both conditions are needed: the gate is reached on the worker's thread, while position 20
  // shows only after the dialog's thread has handled its message. Either can come first.
  ASSERT_TRUE(testing::processUntil([&] { return gate.arrived() && progress->value() == 20; }));
  EXPECT_EQ(status->text().toStdString(), m_texts->text(kStrPreparing));
  // A plain QDialog would be hidden by Esc as well as by close(). With the worker held at the
  // gate, the dialog has to stay visible and OK disabled.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(ok->isEnabled());
  testing::saveScreenshot(&dialog, "uninst_progress_midway");

  gate.open();
  // Waiting for sequenceEnded() too means state.success is read only after the sequence is through
  // with it.
  ASSERT_TRUE(testing::processUntil([&] { return ok->isEnabled() && dialog.sequenceEnded(); }));
  EXPECT_EQ(progress->value(), 100);
  EXPECT_EQ(status->text().toStdString(), m_texts->text(kStrRemovalComplete));
  EXPECT_EQ(state.success, 1);
  testing::saveScreenshot(&dialog, "uninst_progress_end");
  // click() does nothing on a disabled button, so this relies on the wait above. It acts at once,
  // so no event loop is needed before the checks.
  ok->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The dialog is not shown here, and the final values have to be exactly those the worker thread
// below sends.
TEST_F(ProgressDialogTest, AWorkerChangesTheControlsOnlyThroughMessages) {
  testing::RecordingSteps steps({});
  SilentRemovalUi none;
  UninstallState state = makeUninstallState(kModeConsole, false, "");
  RemovalSequence sequence(state, none, steps, *m_texts);
  CQxuninstDlg dialog(sequence, *m_texts, m_prompts);
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  auto* progress = dialog.findChild<QProgressBar*>(QStringLiteral("1000"));
  auto* status = dialog.findChild<QLabel*>(QStringLiteral("1001"));

  std::thread worker([&] {
    dialog.showStatusText("removing");
    dialog.showProgress(42);
    dialog.enableOk();
  });
  // Joining first proves that all three calls have returned. Unchanged controls then mean that the
  // messages are pending, not that the worker was slow.
  worker.join();
  // Nothing changed on the worker's thread: the messages wait for the dialog's thread.
  EXPECT_EQ(status->text(), QString());
  EXPECT_EQ(progress->value(), 0);
  EXPECT_FALSE(ok->isEnabled());
  // enableOk() is called last, and Qt delivers equal-priority events posted to one receiver in
  // order. Once OK is enabled, the text and the position must have arrived as well.
  ASSERT_TRUE(testing::processUntil([&] { return ok->isEnabled(); }));
  EXPECT_EQ(status->text(), QStringLiteral("removing"));
  EXPECT_EQ(progress->value(), 42);
}

TEST_F(ProgressDialogTest, APreparationThatFailsLeavesOkEnabled) {
  testing::RecordingSteps steps({});
  SilentRemovalUi none;
  // A console removal without its option file.
  std::filesystem::remove(m_root.path() / "bin" / "VGUNINST.INI");
  UninstallState state =
      makeUninstallState(kModeConsole, false, (m_root.path() / "bin").string());
  RemovalSequence sequence(state, none, steps, *m_texts);
  CQxuninstDlg dialog(sequence, *m_texts, m_prompts);
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  auto* status = dialog.findChild<QLabel*>(QStringLiteral("1001"));
  dialog.show();
  ASSERT_TRUE(testing::processUntil([&] { return ok->isEnabled() && dialog.sequenceEnded(); }));
  EXPECT_EQ(status->text().toStdString(), m_texts->text(kStrListFileMissing));
  // The missing option file stops the sequence in its preparation, so no step is called and
  // success keeps its initial 0. OK is still enabled, which lets the user leave the dialog.
  EXPECT_TRUE(steps.calls().empty());
  EXPECT_EQ(state.success, 0);
}

}  // namespace
}  // namespace vg::uninst

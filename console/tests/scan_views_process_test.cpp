// The scan views driven by control id against the fake information server started as a process
// of its own.
#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "console/frame/panes.h"
#include "console/settings/realtime_scan_view.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tests/scan_test_support.h"
#include "testing/child_program.h"

namespace vg::console {
namespace {

using testing::processUntil;

class ScanViewsProcessTest : public testing::ScanViewFixture {};

TEST_F(ScanViewsProcessTest, RealtimeApplyAndAScanNowAgainstASeparateInformationServer) {
  const std::string address = testing::privateLoopbackAddress();
  // The fake takes the first free console port on its address (an information server that
  // another test runs may hold some of them on every address) and names it in this file.
  const auto portFile = m_root.path() / "fake-is.port";
  vg::testing::ChildProgram fake(
      "console_fake_is", {"--address", address, "--port-file", portFile.string(), "--server", "S1",
                          "--server", "S2", "--server", "S3", "--fault", "S2:0x2013:1722",
                          "--total", "300", "--files-per-second", "100000000", "--viruses", "1"});
  ASSERT_TRUE(fake.started());
  unsigned port = 0;
  ASSERT_TRUE(fake.waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000));
  ASSERT_TRUE(fake.waitForTcpAddress(address, static_cast<std::uint16_t>(port)));
  connectTo(address, port);
  openTree({"S1", "S2", "S3"});
  select({"S1", "S2", "S3"});

  // Real time: Apply to three servers; the second cannot be read for its paths and is named.
  m_window->ShowListView(9, 4);
  auto* realtime = static_cast<CVGRealtimeScan*>(m_window->rightPane()->view(9));
  ASSERT_TRUE(processUntil([&] { return realtime->isVisible(); }));
  auto* docSentry = testing::control<QCheckBox>(realtime, 1000);
  const bool before = docSentry->isChecked();
  docSentry->click();
  testing::control<QPushButton>(realtime, 1)->click();
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral(
                "Error: Failed to set real-time configuration for the server [S2].")});
  EXPECT_TRUE(testing::control<QPushButton>(realtime, 1)->isEnabled());
  // Read back from the first server.
  realtime->RefreshView();
  EXPECT_NE(testing::control<QCheckBox>(realtime, 1000)->isChecked(), before);

  // Scan now on all three; every scan is complete at its first poll.
  m_window->ShowListView(2, 1);
  auto* scanNow = static_cast<CVGScanNow*>(m_window->rightPane()->view(2));
  ASSERT_TRUE(processUntil([&] { return scanNow->isVisible(); }));
  testing::control<QPushButton>(scanNow, 1)->click();
  ASSERT_EQ(scanNow->monitors().size(), 1u);
  CScanNowMonitorDlg* monitor = scanNow->monitors().front();
  ASSERT_EQ(monitor->model().rows().size(), 3u);
  for (int row = 0; row < 3; ++row) monitor->model().poll(row);
  for (const auto& row : monitor->model().rows()) {
    EXPECT_EQ(row.state, ScanMonitorState::Ended) << row.name;
    EXPECT_EQ(row.viruses, 1u);
    EXPECT_EQ(row.progress, 100);
  }
  auto* close = testing::control<QPushButton>(monitor, IDOK);
  EXPECT_TRUE(close->isEnabled());
  close->click();
  ASSERT_TRUE(processUntil([&] { return scanNow->monitors().empty(); }));
}

}  // namespace
}  // namespace vg::console

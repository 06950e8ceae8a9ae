// The update view against the information server program on one temporary host: the download
// options stored through the option sheet, then Download Now, which makes the information server
// fetch the test update set from python's http.server while its pushed progress takes the
// download dialog's bar along; then Deploy Now to the scan service, whose updater's pushed
// status report ends the deploy status dialog and whose pattern is then the new one; then the
// rollback view brings the kept pattern back. The scripts' console program duplicates and
// deploys the same way. A web server that stops sending makes the download stall and fail.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/frame/panes.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tasks/task_commands.h"
#include "console/tests/scan_test_support.h"
#include "console/update/download_option_sheet.h"
#include "console/update/rollback_view.h"
#include "console/update/update_status_dialogs.h"
#include "console/update/update_view.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/clock.h"
#include "protocol/is_commands.h"
#include "protocol/update_console_records.h"
#include "testing/child_program.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

constexpr int kUpdateView = 6, kRollbackView = 7;

class UpdateViewsOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_state.strProgramFolder = m_root.path();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    openTree({m_host->computer()});
    // Pushed events reach a running console only.
    m_state.bConsoleRunning = 1;
  }
  void TearDown() override {
    if (m_window) {
      auto* view = static_cast<CVGUpdate*>(m_window->rightPane()->view(kUpdateView));
      (void)m_state.events.hDownloadGoEvent.set();
      EXPECT_TRUE(processUntil([&] { return !view->workersRunning(); }));
    }
    ScanViewFixture::TearDown();
    m_host.reset();
  }

  // The scan server's versions (0xE004) or the versions a rollback returns to (0xE00A), as the
  // information server relays them; all empty when it does not answer.
  protocol::STRUCT_ProductInfo productInfo(DWORD code) {
    const auto server = testing::serverRecord(m_host->computer());
    protocol::STRUCT_ProductInfo info{};
    (void)askTaskCommand(code, nullptr, 1, {std::as_bytes(std::span(&server, 1))},
                         std::as_writable_bytes(std::span(&info, 1)), /*retryOnTimeout=*/false);
    info.szPatternVersion[sizeof(info.szPatternVersion) - 1] = 0;
    return info;
  }

  // The test update set served by python's http.server: its address ("" when it did not start).
  std::string serveUpdateSet() {
    const auto set = m_root.path() / "update-set";
    const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string url;
    m_web = vg::testing::serveOverHttp(set, url);
    return made.exitCode == 0 ? url : std::string();
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
  std::unique_ptr<vg::testing::ChildProgram> m_web;
};

TEST_F(UpdateViewsOnInfoHubTest, ADownloadFromAWebServerADeployToTheScanServiceAndARollback) {
  const std::string url = serveUpdateSet();
  ASSERT_FALSE(url.empty());

  {
    CDlg_UpdateOption sheet(m_state, m_window.get());
    sheet.show();
    control<QComboBox>(&sheet, 1007)->setEditText(
        QString::fromStdString(url));
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  }
  {
    // Read back by a new sheet from the information server's store.
    CDlg_UpdateOption sheet(m_state, m_window.get());
    EXPECT_EQ(control<QComboBox>(&sheet, 1007)->currentText(), QString::fromStdString(url));
  }

  m_window->ShowListView(kUpdateView, 1);
  auto& view = *static_cast<CVGUpdate*>(m_window->rightPane()->view(kUpdateView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  control<QPushButton>(&view, 1017)->click();
  CDownloadStatusDlg* dialog = view.downloadDialog();
  ASSERT_NE(dialog, nullptr);
  // The gate held closed keeps the dialog until its bar has been looked at.
  (void)m_state.events.hDownloadGoEvent.reset();
  ASSERT_TRUE(processUntil([&] { return dialog->downloadReturned(); }, 120000))
      << testing::InfoHubScanHost::traceTail();
  // The information server's pushed progress reached the dialog: its start with the total, and
  // its end, which fills the bar.
  EXPECT_TRUE(processUntil(
      [&] {
        return dialog->finished() && dialog->bar()->maximum() > 0 &&
               dialog->bar()->value() == dialog->bar()->maximum();
      },
      10000))
      << "started " << dialog->started() << " position " << dialog->position() << " of "
      << dialog->total();
  EXPECT_GT(dialog->total(), 0);
  testing::saveScreenshot(dialog, "download_dialog_infohub");
  (void)m_state.events.hDownloadGoEvent.set();
  ASSERT_TRUE(processUntil([&] {
    return m_prompts.texts().contains(
        QStringLiteral("Download complete. You can deploy updates to Normal Server now."));
  }))
      << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  ASSERT_TRUE(processUntil([&] { return control<QPushButton>(&view, 1017)->isEnabled(); }));
  // The view reloaded: the information server holds the downloaded pattern.
  EXPECT_EQ(view.list()->item(1, 1)->text(), QStringLiteral("1.124.00"));

  // Deploy it to the scan server: its updater's status report ends the status dialog.
  m_prompts.answer(IDYES);
  testing::whenDialog("102", [](QDialog* dialog) {
    testing::saveScreenshot(dialog, "component_tree_infohub");
    control<QPushButton>(dialog, IDOK)->click();
  });
  auto* deploy = control<QPushButton>(&view, 1016);
  deploy->click();
  CUpdateStatusDlg* status = view.statusDialog();
  ASSERT_NE(status, nullptr) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(status->expected(), 1);
  // The information server's own computer is the target: the dialog ends on its updater's final
  // report, which comes after the update (not on the notice that the update starts).
  int closed = -1, successes = -1;
  std::string patternAtClose;
  QObject::connect(status, &QDialog::finished, status, [&, status](int result) {
    closed = result;
    successes = status->successes();
    patternAtClose = productInfo(protocol::CMD_PTWV_PRODUCT_INFO).szPatternVersion;
  });
  ASSERT_TRUE(processUntil([&] { return closed >= 0; }, 240000))
      << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(closed, QDialog::Accepted);
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(patternAtClose, "1.124.00") << testing::InfoHubScanHost::traceTail();
  ASSERT_TRUE(processUntil([&] { return deploy->isEnabled(); }, 240000));
  for (const QString& text : m_prompts.texts())
    EXPECT_FALSE(text.startsWith(QStringLiteral("Failed to update"))) << text.toStdString();
  // The scan server runs the downloaded pattern and keeps the one it replaced.
  EXPECT_EQ(productInfo(protocol::CMD_PTWV_PRODUCT_INFO).szPatternVersion, std::string("1.124.00"))
      << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(productInfo(protocol::CMD_PTWV_ROLLBACK_INFO).szPatternVersion, std::string("1.123.45"));

  // The rollback view takes it back to the kept pattern.
  m_window->ShowListView(kRollbackView, 1);
  auto& rollback = *static_cast<CVGRollback*>(m_window->rightPane()->view(kRollbackView));
  ASSERT_TRUE(processUntil([&] { return rollback.isVisible(); }));
  const auto shownBefore = m_prompts.texts().size();
  testing::whenDialog("11208", [](QDialog* dialog) {
    testing::saveScreenshot(dialog, "component_tree_rollback_infohub");
    control<QPushButton>(dialog, IDOK)->click();
  });
  control<QPushButton>(&rollback, 1098)->click();
  EXPECT_EQ(m_prompts.texts().size(), shownBefore) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_TRUE(processUntil(
      [&] {
        return productInfo(protocol::CMD_PTWV_PRODUCT_INFO).szPatternVersion ==
               std::string("1.123.45");
      },
      240000))
      << productInfo(protocol::CMD_PTWV_PRODUCT_INFO).szPatternVersion
      << testing::InfoHubScanHost::traceTail();
}

// The scripts' console program does the same without the views: the information server
// duplicates the set from the web server, then updates its computer's scan server.
TEST_F(UpdateViewsOnInfoHubTest, TheScriptsConsoleProgramDuplicatesAndDeploysThePattern) {
  const std::string url = serveUpdateSet();
  ASSERT_FALSE(url.empty());
  const std::string hub = std::to_string(m_host->hubPort());
  const auto duplicated = vg::testing::runBuildProgram(
      "infohub_console_command",
      {hub, "duplicate", url + "/"});
  ASSERT_EQ(duplicated.exitCode, 0) << duplicated.out << duplicated.err;
  const auto deployed = vg::testing::runBuildProgram(
      "infohub_console_command", {hub, "deploy", m_host->computer(), "100"});
  ASSERT_EQ(deployed.exitCode, 0) << deployed.out << deployed.err;
  EXPECT_EQ(deployed.out, "result 00000000 server " + m_host->computer() + " 00000000\n");
  EXPECT_TRUE(processUntil(
      [&] {
        return productInfo(protocol::CMD_PTWV_PRODUCT_INFO).szPatternVersion ==
               std::string("1.124.00");
      },
      240000))
      << testing::InfoHubScanHost::traceTail();
  EXPECT_TRUE(std::filesystem::exists(m_host->home() / "NvuRollback" / "qzx$pat.B23"));
}

// A web server that serves the update set's description and its signature but stops sending a
// pattern file half-way (until it is ended): the download has started and then makes no
// progress.
constexpr char kStallingWebServer[] = R"(
import functools, http.server, os, sys, threading
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if not self.path.rsplit('/', 1)[-1].lower().startswith('qzx'):
            return super().do_GET()
        data = open(self.translate_path(self.path), 'rb').read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])
        self.wfile.flush()
        threading.Event().wait()
    def log_message(self, *args):
        pass
handler = functools.partial(Handler, directory=sys.argv[1])
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[2])), handler).serve_forever()
)";

TEST_F(UpdateViewsOnInfoHubTest, ADownloadWhoseWebServerStopsSendingStallsAndFails) {
  const auto set = m_root.path() / "update-set";
  const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto port = vg::testing::freeTcpPort();
  auto web = std::make_unique<vg::testing::ChildProgram>(
      vg::testing::kPython,
      std::vector<std::string>{"-c", kStallingWebServer, set.string(), std::to_string(port)});
  ASSERT_TRUE(web->waitForTcpPort(port));
  {
    CDlg_UpdateOption sheet(m_state, m_window.get());
    sheet.show();
    control<QComboBox>(&sheet, 1007)->setEditText(
        QString::fromStdString("http://127.0.0.1:" + std::to_string(port)));
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
  }
  m_window->ShowListView(kUpdateView, 1);
  auto& view = *static_cast<CVGUpdate*>(m_window->rightPane()->view(kUpdateView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  platform::ManualClock& clock = useManualClock();
  control<QPushButton>(&view, 1017)->click();
  CDownloadStatusDlg* dialog = view.downloadDialog();
  ASSERT_NE(dialog, nullptr);
  // The information server's pushed start reaches the dialog; then nothing comes.
  ASSERT_TRUE(processUntil([&] { return dialog->started(); }, 120000))
      << testing::InfoHubScanHost::traceTail();
  clock.advance(std::chrono::seconds(121));
  dialog->OnTimer();
  EXPECT_TRUE(dialog->stalled());
  testing::saveScreenshot(dialog, "download_dialog_stalled_infohub");
  // The cancel reached the information server; its download ends once the server's connection
  // does.
  web.reset();
  ASSERT_TRUE(processUntil(
      [&] {
        return m_prompts.texts().contains(
            QStringLiteral("Error: No response from server. Download failed."));
      },
      120000))
      << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  EXPECT_TRUE(processUntil([&] { return control<QPushButton>(&view, 1017)->isEnabled(); }));
}

}  // namespace
}  // namespace vg::console

// The infection detail dialog against the information server program and the scan service on one
// temporary host: a scan now quarantines the test virus, the scan-now result view lists it, and
// the dialog opened on its row restores the file and has the scan server mail a report to an
// SMTP sink.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/app/notice_dialog.h"
#include "console/channel/command_channel.h"
#include "console/files/browse_model.h"
#include "console/files/scan_folders.h"
#include "console/frame/panes.h"
#include "console/settings/scan_commands.h"
#include "console/tasks/infection_detail_dialog.h"
#include "console/tasks/mail_dialogs.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/scan_result_view.h"
#include "console/tests/infohub_view_fixture.h"
#include "console/tests/scan_test_support.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/smtp_sink.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

// These numbers go both to ShowListView and to rightPane()->view(). The view they select is then
// cast with static_cast, so each number must stay paired with its class: 2 with CVGScanNow, 4 with
// CVGServerStatus. A mismatch would compile and fail only at run time.
constexpr int kScanNowView = 2;
constexpr int kScanNowResults = 4;

// Adds two things to the info hub fixture: notices that answer themselves, and a helper that
// drives a real scan through the Scan Now view, so that the test starts with a file already moved
// to quarantine.
class InfectionDetailOnInfoHubTest : public testing::InfoHubViewFixture {
 protected:
  void SetUp() override {
    InfoHubViewFixture::SetUp();
    // Every notice is answered with IDOK at once, since nobody is there to close a dialog box
    // while the test runs.
    setNoticeRunner([](const QString&, bool) { return NoticeAnswer{IDOK, false}; });
  }
  void TearDown() override {
    // The runner is set through a free function and would outlast this fixture, so it is cleared
    // before the base class tears down.
    setNoticeRunner({});
    InfoHubViewFixture::TearDown();
  }

  // A scan now of `folder` on the scan server with every infected file moved to `quarantine`,
  // followed to its end.
  void scanMovingTo(const std::filesystem::path& folder, const std::filesystem::path& quarantine) {
    // The scan settings are read from the server, changed and written back, so the fields not
    // touched here keep the server's values. Both writes must come before the Scan Now click,
    // because the scan runs on the server with what is stored there.
    const auto server = testing::serverRecord(m_computer);
    engine::STRUCT_NewVirusScanDirectorEx record{};
    ASSERT_EQ(getScanNowRecord(server, record), 0u) << TraceTail();
    record.structActionInfo.dwActionForFile = engine::kScanActionMove;
    record.structActionInfo.dwActionForMacro = engine::kScanActionMove;
    const std::u16string moveTo = platform::toUtf16(quarantine.string());
    // The field arrives filled by the server. Zeroing it first keeps the tail of a longer earlier
    // path from staying behind the new one.
    std::memset(record.structGlobalInfo.wszMoveActionFullPath, 0,
                sizeof record.structGlobalInfo.wszMoveActionFullPath);
    // The length is in bytes while size() counts UTF-16 units, hence the factor of two: a path of
    // 20 units copies 40 bytes.
    std::memcpy(record.structGlobalInfo.wszMoveActionFullPath, moveTo.data(), moveTo.size() * 2);
    ASSERT_EQ(setScanNowRecord(server, record), 0u) << TraceTail();
    ASSERT_EQ(
        setScanNowFolders(server, folderRecords({{platform::toUtf16(folder.string()), true}})), 0u);

    m_window->ShowListView(kScanNowView, 1);
    auto& view = *static_cast<CVGScanNow*>(m_window->rightPane()->view(kScanNowView));
    ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
    control<QRadioButton>(&view, 1010)->click();  // the selected folders
    control<QPushButton>(&view, 1)->click();      // Scan Now
    // Checked straight after the click, so the monitor must exist by the time click() returns. If
    // a prompt stopped the scan instead, its text is printed as the reason.
    ASSERT_EQ(view.monitors().size(), 1u) << m_prompts.texts().join(u'\n').toStdString();
    CScanNowMonitorDlg* monitor = view.monitors().front();
    ASSERT_TRUE(processUntil(
        [&] { return monitor->model().rows()[0].state == ScanMonitorState::Ended; }, 120000))
        << TraceTail();
    // The scanned folder holds a single infected file, so any other count means the scan missed it
    // or looked elsewhere.
    ASSERT_EQ(monitor->model().rows()[0].viruses, 1u) << TraceTail();
  }
};

TEST_F(InfectionDetailOnInfoHubTest, AQuarantinedFileIsRestoredAndReportedByMail) {
  // Resolves symbolic links in the temporary path, so that paths built here can be compared with
  // those the server reports, as remotePathAbove does below.
  const auto root = std::filesystem::canonical(m_root.path());
  const auto folder = root / "scan-me";
  const auto quarantine = root / "quarantine";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(quarantine);
  const auto infected = folder / "eicar.com";
  filterdriver::test::writeFile(infected, filterdriver::test::eicarText());
  // A failed ASSERT inside the helper only returns from the helper. This wrapper makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(scanMovingTo(folder, quarantine));
  ASSERT_FALSE(std::filesystem::exists(infected)) << "the scan moved the file";

  m_window->ShowListView(kScanNowResults, 1);
  auto& results = *static_cast<CVGServerStatus*>(m_window->rightPane()->view(kScanNowResults));
  // The rows arrive while events are processed, so the test waits for the one expected row before
  // anything uses row 0.
  ASSERT_TRUE(processUntil([&] { return results.model().rowCount() == 1; }, 30000)) << TraceTail();
  const auto server = results.currentServer();
  ASSERT_TRUE(server.has_value());

  // The last argument is the row to open. Constructing the dialog is enough to mark that row as
  // read, without showing it.
  CVGDetailInfectionDlg dialog(&results, detailRowsOf(results), *server, 0);
  EXPECT_EQ(results.model().imageOf(0), 1) << "the row is shown as read";
  EXPECT_EQ(control<QLineEdit>(&dialog, CVGDetailInfectionDlg::kServer)->text().toStdString(),
            m_computer);
  EXPECT_FALSE(control<QLineEdit>(&dialog, CVGDetailInfectionDlg::kVirus)->text().isEmpty());
  const DetailActionState& state = dialog.state();
  ASSERT_TRUE(state.exists) << dialog.description().toStdString() << TraceTail();
  EXPECT_TRUE(remotePathAbove(platform::toUtf16(quarantine.string()), state.path))
      << "the file is sought where the scan moved it";
  EXPECT_FALSE(control<QPushButton>(&dialog, CVGDetailInfectionDlg::kMove)->isEnabled());
  auto* restore = control<QPushButton>(&dialog, CVGDetailInfectionDlg::kRestore);
  ASSERT_TRUE(restore->isEnabled());
  // Row 0 is the first row, so there is none to go back to.
  EXPECT_FALSE(control<QPushButton>(&dialog, CVGDetailInfectionDlg::kPrevious)->isEnabled());
  testing::saveScreenshot(&dialog, "infection-detail-moved");

  restore->click();
  EXPECT_TRUE(dialog.description().contains(QStringLiteral("has been restored to")))
      << dialog.description().toStdString() << TraceTail();
  EXPECT_TRUE(std::filesystem::exists(infected));
  EXPECT_FALSE(restore->isEnabled());
  EXPECT_TRUE(dialog.actionSucceeded());

  // The report goes out through the scan server's mail.
  vg::testing::SmtpSink sink(m_root.path() / "mail");
  ASSERT_TRUE(sink.started());
  // The handler is registered before the click because the mail dialog opens and closes within it.
  // Pressing IDOK at the end is what lets click() return.
  testing::whenDialog("11153", [&](QDialog* mail) {
    control<QLineEdit>(mail, 1021)->setText(QString::fromStdString(sink.address()));
    control<QLineEdit>(mail, 1036)->setText(QStringLiteral("admin@example.org"));
    control<QLineEdit>(mail, 1040)->setText(QStringLiteral("ops@example.org"));
    control<QLineEdit>(mail, 1025)->setText(QStringLiteral("Infected file"));
    control<QPlainTextEdit>(mail, 1026)->setPlainText(QStringLiteral("See the scan results."));
    testing::saveScreenshot(mail, "infection-detail-mail");
    control<QPushButton>(mail, IDOK)->click();
  });
  control<QPushButton>(&dialog, CVGDetailInfectionDlg::kMail)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  ASSERT_TRUE(sink.waitForMails(1)) << TraceTail();
  const auto mails = sink.mails();
  EXPECT_EQ(mails[0].subject, "Infected file");
  EXPECT_EQ(mails[0].envelopeTo, "ops@example.org");
  EXPECT_NE(mails[0].body.find("See the scan results."), std::string::npos);

  // The scan called the file cleanable, so the dialog offers no submission; the tree's Submit
  // File sends it, attached to the scan server's mail.
  EXPECT_EQ(dialog.detail().cleanFlags == 1,
            !control<QPushButton>(&dialog, CVGDetailInfectionDlg::kSubmit)->isEnabled());
  testing::whenDialog("221", [&](QDialog* form) {
    control<QLineEdit>(form, 1200)->setText(QStringLiteral("Ada"));
    control<QLineEdit>(form, 1008)->setText(QStringLiteral("555"));
    control<QLineEdit>(form, 1003)->setText(QStringLiteral("ada@example.org"));
    control<QPlainTextEdit>(form, 1101)->setPlainText(QStringLiteral("Found by a scan now."));
    control<QLineEdit>(form, 1004)->setText(QString::fromStdString(sink.address()));
    testing::saveScreenshot(form, "submit-file");
    control<QPushButton>(form, IDOK)->click();
  });
  // Called directly instead of through the dialog's button. The path is read from the dialog again
  // here, after the restore, and must name a file that can still be read for the attachment.
  SubmitSuspiciousFile(server->server, dialog.state().path, &dialog);
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // The sink counts all mails since it started, so the submission is the second one, at index 1.
  ASSERT_TRUE(sink.waitForMails(2)) << TraceTail();
  const auto submitted = sink.mails()[1];
  EXPECT_EQ(submitted.subject, "Submit A Suspicious File");
  // None of the values typed into the form is this address, so the recipient does not come from
  // the user's input.
  EXPECT_EQ(submitted.envelopeTo, "specimen-desk@example.invalid");
  EXPECT_NE(submitted.body.find("Name: Ada"), std::string::npos) << submitted.body;
  // Comparing the whole content shows that the file came through quarantine, restore and mailing
  // unchanged.
  EXPECT_EQ(submitted.attachment, filterdriver::test::eicarText());
}

}  // namespace
}  // namespace vg::console

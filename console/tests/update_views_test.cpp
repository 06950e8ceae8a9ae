// The update view, its progress dialogs, the component tree, the rollback view and the download
// option sheet, against the fake information server.
#include <QLineEdit>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

#include <array>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <thread>

#include "common/crypt_text.h"
#include "console/bus/console_messages.h"
#include "console/datetime/date_time.h"
#include "console/frame/panes.h"
#include "console/frame/worker_registry.h"
#include "console/state/profile.h"
#include "console/testing/fake_updates.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/server_tree_view.h"
#include "console/update/download_option_sheet.h"
#include "console/update/rollback_view.h"
#include "console/update/update_status_dialogs.h"
#include "console/update/update_tree_dialog.h"
#include "console/update/update_view.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeProduct;
using testing::processUntil;

// Positions of the two views in the right pane. The casts in view() and rollbackView() are
// unchecked, so these numbers must go on matching the classes they are cast to.
constexpr int kUpdateView = 6, kRollbackView = 7;

// A server with three components only. The four empty fields give it no further rows in the
// component tree, and the last field holds the versions it has kept for a rollback, in the same
// order as the first three: pattern, program, engine.
FakeProduct oldServer() {
  return {"1.100.00", "5.58", "5.600", {}, {}, {}, {}, std::array<std::string, 3>{"1.099.00", "5.57", "5.500"}};
}
// A server with all seven component versions and no kept versions, so it can be deployed to but
// offers nothing for a rollback.
FakeProduct fullServer() {
  return {"2.100.00", "5.80", "8.910", "6.1", "1.6", "1.2", "0.9", std::nullopt};
}

// Builds a raw status report: the name in bytes 0 to 99, the kind at 100 and the result at 108.
// The vector starts zeroed, so a name under 50 characters is terminated by the bytes after it,
// while one of 50 or more is cut and fills its field without a terminator. The extended form only
// adds room; the caller fills in the console's address and port.
std::vector<std::byte> statusRecord(const std::u16string& name, DWORD kind, LONG result,
                                    bool extended) {
  std::vector<std::byte> bytes(extended ? 488 : 448);
  std::memcpy(bytes.data(), name.data(), std::min<std::size_t>(name.size(), 50) * 2);
  std::memcpy(bytes.data() + 100, &kind, 4);
  std::memcpy(bytes.data() + 108, &result, 4);
  return bytes;
}

// Tests set up the server's answers through m_updates, then call openTree() and showView(), and
// only then use the controls.
class UpdateViewTest : public testing::ScanViewFixture {
 protected:
  // The base comes first because m_root and m_fake are used here. The fake's update commands are
  // in place before connect(). CONSOLE-PC differs from the server name IS-FAKE, and the admin
  // share path and the manual-update text depend on that difference.
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_state.strComputerName = "CONSOLE-PC";
    m_state.strProgramFolder = m_root.path();
    m_updates = std::make_unique<testing::FakeUpdates>(*m_fake);
    connect();
  }
  void TearDown() override {
    // Workers end before the fixture's state goes.
    if (m_window) {
      // Processes events while it waits, because a worker's end is reported to the view by a
      // message. A test that never opened the window has nothing to wait for.
      EXPECT_TRUE(processUntil([&] { return !view().workersRunning(); }));
    }
    // The window goes before the fake it talks to, and m_updates before the base tears down the
    // m_fake it was built on.
    m_window.reset();
    m_updates.reset();
    ScanViewFixture::TearDown();
  }
  CVGUpdate& view() { return *static_cast<CVGUpdate*>(m_window->rightPane()->view(kUpdateView)); }
  CVGRollback& rollbackView() {
    return *static_cast<CVGRollback*>(m_window->rightPane()->view(kRollbackView));
  }
  // The assertion inside ends only this helper, not the test that called it, so after a failure
  // here the test still runs on and reports further errors.
  void showView(int index) {
    m_window->ShowListView(index, 1);
    ASSERT_TRUE(processUntil([&] { return m_window->rightPane()->view(index)->isVisible(); }));
  }
  QString cell(int row, int column) { return view().list()->item(row, column)->text(); }
  // Compares whole prompt texts. Tests that know only a part of the text look at texts().back()
  // instead.
  bool shown(const QString& text) { return m_prompts.texts().contains(text); }
  // Looks through every prompt since the test began, so a text that was shown before satisfies it
  // at once. A test that expects the same text twice, or its absence, must count the prompts
  // first.
  bool waitShown(const QString& text) { return processUntil([&] { return shown(text); }); }
  // Opens the tree dialog over the window and returns after `drive` ran on it.
  void withTree(bool rollback, const std::function<void(CUpdateTreeDlg&)>& drive) {
    // The dialog is shown without its own event loop, so accept() returns to the caller and can be
    // called repeatedly on the same tree. The reference passed to drive is dead once this returns.
    CUpdateTreeDlg dialog(m_state, rollback, m_window.get());
    dialog.show();
    drive(dialog);
  }
  // A missing item is reported but still returned as null, and callers use the result without a
  // check. The message printed here then names the text that was not found.
  QTreeWidgetItem* item(CUpdateTreeDlg& tree, const char* text) {
    QTreeWidgetItem* found = tree.findItem(QString::fromLatin1(text));
    EXPECT_NE(found, nullptr) << text;
    return found;
  }

  std::unique_ptr<testing::FakeUpdates> m_updates;
};

// ---- Pure rules -------------------------------------------------------------------------------

TEST(UpdateRules, TimeOutClampsAndConversions) {
  // Zero means no setting and takes the fallback; other values are held between floor and ceiling.
  // So 5 becomes 10, 181 becomes 180 and 0 becomes 60. 0xFFFFFFFF counts as a huge number, not as
  // minus one, and ends at the ceiling.
  struct Case {
    DWORD minutes, floor, ceiling, fallback, expected;
  };
  const Case cases[] = {
      {5, 10, 180, 60, 10},  {0, 10, 180, 60, 60},  {181, 10, 180, 60, 180},
      {500, 3, 120, 10, 120}, {0, 3, 120, 10, 10},  {0xFFFFFFFF, 3, 120, 10, 120},
      {45, 10, 180, 60, 45},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clampTimeOutMinutes(c.minutes, c.floor, c.ceiling, c.fallback), c.expected)
        << c.minutes;

  // Hours 0 and 12 are both shown as 12 and differ only in the AM/PM flag, so these two rows catch
  // a plain modulo 12. Every row is also converted back and must give the same hour.
  struct Hour {
    WORD hour;
    int shown;
    bool pm;
  };
  for (const Hour& h : {Hour{0, 12, false}, Hour{12, 12, true}, Hour{13, 1, true},
                        Hour{11, 11, false}, Hour{23, 11, true}, Hour{1, 1, false}}) {
    int shown = 0;
    bool pm = false;
    toTwelveHour(h.hour, shown, pm);
    EXPECT_EQ(shown, h.shown) << h.hour;
    EXPECT_EQ(pm, h.pm) << h.hour;
    EXPECT_EQ(fromTwelveHour(h.shown, h.pm), h.hour) << h.hour;
  }
  // Retries are shown within 1 to 3. The delay is stored in seconds and shown in minutes from 1 to
  // 999: 30 seconds would round down to 0 and shows 1, 60000 seconds are 1000 minutes and show
  // 999, and 600 give exactly 10.
  EXPECT_EQ(retryTimesShown(5), 3);
  EXPECT_EQ(retryTimesShown(0), 1);
  EXPECT_EQ(delayMinutesShown(30), 1);
  EXPECT_EQ(delayMinutesShown(60000), 999);
  EXPECT_EQ(delayMinutesShown(600), 10);

  // Only a drive path is rewritten, and only when the last argument is false: C: becomes the share
  // C$ on the named computer. Slash paths and paths that already name a share come back unchanged.
  EXPECT_EQ(adminSharePath("C:\\updates\\set", "CONSOLE-PC", false),
            "\\\\CONSOLE-PC\\C$\\updates\\set");
  EXPECT_EQ(adminSharePath("C:\\updates", "CONSOLE-PC", true), "C:\\updates");
  EXPECT_EQ(adminSharePath("/srv/updates", "CONSOLE-PC", false), "/srv/updates");
  EXPECT_EQ(adminSharePath("\\\\share\\set", "CONSOLE-PC", false), "\\\\share\\set");

  // plainPassword takes either form: it decrypts what cryptPassword made and passes other text
  // through. An empty password stays empty instead of becoming an encrypted empty string.
  EXPECT_EQ(plainPassword(cryptPassword("s3cret")), "s3cret");
  EXPECT_EQ(plainPassword("plain"), "plain");
  EXPECT_EQ(cryptPassword(""), "");
}

TEST(UpdateRules, StatusRecordsDecodeBothFormsAndShortOrUnterminatedNames) {
  // The helper cuts the 60 characters to 50, so the name runs straight into the kind field. A
  // decoder looking only for a terminator would take the low half of kind, which is 1, as a 51st
  // character.
  std::vector<std::byte> wide = statusRecord(std::u16string(60, u'x'), 1, 7, true);
  const std::u16string address = u"127.0.0.1";
  std::memcpy(wide.data() + 452, address.data(), address.size() * 2);
  const DWORD port = 5006;
  std::memcpy(wide.data() + 484, &port, 4);
  auto view = protocol::decodePatchWaveStatus(wide, true);
  EXPECT_EQ(view.serverName.size(), 50u);  // stops at the field's end
  EXPECT_EQ(view.kind, 1u);
  EXPECT_EQ(view.result, 7);
  EXPECT_EQ(view.consoleAddress, address);
  EXPECT_EQ(view.consolePort, 5006u);
  // 104 bytes end just behind kind, before the result at 108. Fields that the data does not reach
  // must decode as zero and must not be read from beyond the span.
  const auto shortView =
      protocol::decodePatchWaveStatus(std::span(wide.data(), 104), false);
  EXPECT_EQ(shortView.result, 0);
  EXPECT_EQ(shortView.consolePort, 0u);
}

// ---- Update view ------------------------------------------------------------------------------

TEST_F(UpdateViewTest, RowsShowVersionsDatesAndNotAvailable) {
  // Zeroed first, so each component not filled in below has neither version nor date. The rows
  // cover both values present, a version without a date, and a date without a version.
  protocol::ISComponentInfo info{};
  protocol::setFieldText(info.szProgramVersion, "5.80.1200");
  info.tProgram = 1700000000;
  protocol::setFieldText(info.szPatternVersion, "2.100.00");  // date 0
  info.tSpywarePattern = 1700000000;                          // no version
  protocol::setFieldText(info.szOtherOsEngineVersion, "8.0");
  info.tOtherOsEngine = 1600000000;
  m_updates->setComponents(info);
  openTree({});
  showView(kUpdateView);
  // The expected text comes from the same formatter, since it depends on the zone of the machine
  // running the test. The later comparison with N/A makes sure that the formatter produced a real
  // date.
  std::string date;
  FormatLocalDate(1700000000, date);
  EXPECT_EQ(cell(0, 0), QStringLiteral("Vigilor Program"));
  EXPECT_EQ(cell(0, 1), QStringLiteral("5.80.1200"));
  EXPECT_EQ(cell(0, 2), QString::fromStdString(date));
  EXPECT_NE(cell(0, 2), QStringLiteral("N/A"));
  EXPECT_EQ(cell(1, 1), QStringLiteral("2.100.00"));
  EXPECT_EQ(cell(1, 2), QStringLiteral("N/A"));
  // The spyware pattern has a date but no version. A date alone says nothing, so both cells show
  // N/A.
  EXPECT_EQ(cell(2, 1), QStringLiteral("N/A"));
  EXPECT_EQ(cell(2, 2), QStringLiteral("N/A"));
  EXPECT_EQ(cell(9, 0), QStringLiteral("Virus Scan Engine(NW)"));
  EXPECT_EQ(cell(9, 1), QStringLiteral("8.0"));
  testing::saveScreenshot(m_window.get(), "update_view");

  m_updates->setComponents(std::nullopt);
  // The view keeps the rows it has read, so a change at the server shows only after a refresh.
  // Without component information all ten rows must lose their old values, not keep them.
  view().RefreshView();
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(cell(row, 1), QStringLiteral("N/A")) << row;
    EXPECT_EQ(cell(row, 2), QStringLiteral("N/A")) << row;
  }
  testing::saveScreenshot(m_window.get(), "update_view_not_available");
}

// A component's download time is shown as the console's local date: the zone of TZ, across a
// daylight-saving change and a half-hour offset.
TEST(UpdateDatesTest, DownloadDatesAreTheConsolesLocalDates) {
  // The value is copied because setenv may invalidate the pointer that getenv returned. After the
  // loop the pointer is only compared with null, to tell an unset TZ from an empty one.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  // Each time lies where a wrong offset gives another day. 04:30Z on 1 November is 00:30 with the
  // summer offset of four hours, but 23:30 on 31 October with five. 18:45Z plus 5:30 is 00:15 on
  // the 9th; a whole five hours would stay on the 8th.
  struct Case {
    const char* zone;
    DWORD time;
    WORD year, month, day;
  } cases[] = {
      {"America/New_York", 1772944200, 2026, 3, 7},   // 04:30Z, before the change: 23:30 EST
      {"America/New_York", 1793507400, 2026, 11, 1},  // 04:30Z, before the change back: 00:30 EDT
      {"Asia/Kolkata", 1772995500, 2026, 3, 9},       // 18:45Z: 00:15 IST
      {"UTC", 1773014399, 2026, 3, 8},                // the day's last second
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    // Changing the environment alone is not enough: the C library may go on using the zone it read
    // before, so it has to be refreshed before any date is made.
    RefreshTimeZone();
    protocol::ISComponentInfo info{};
    protocol::setFieldText(info.szPatternVersion, "1.124.00");
    info.tPattern = c.time;
    // The expected text is built from calendar fields, without converting a time stamp, so an
    // error in the zone handling cannot appear on both sides of the comparison.
    const LocalTime day{c.year, c.month, c.day, 0, 0, 0};
    std::string expected;
    FormatDateText(&day, expected);
    EXPECT_EQ(componentRows(&info)[1].date, QString::fromStdString(expected)) << c.zone << " " << c.time;
  }
  // Unset and empty TZ mean different things, the system's default zone and UTC, so an unset
  // variable is removed again instead of being set to an empty string. Later tests in this process
  // depend on it.
  if (saved != nullptr) ::setenv("TZ", previous.c_str(), 1);
  else ::unsetenv("TZ");
  RefreshTimeZone();
}

TEST_F(UpdateViewTest, TimeOutsComeFromAdminIni) {
  const auto ini = m_root.path() / "ADMIN.INI";
  (void)platform::ini::writeString(ini, "ADMINServer", "DownloadTimedOut", "5");
  (void)platform::ini::writeString(ini, "ADMINServer", "DeployTimedOut", "500");
  // The settings are in minutes and the functions return milliseconds. A download setting of 5 is
  // raised to 10 minutes, and a deploy setting of 500 is lowered to 120.
  EXPECT_EQ(readDownloadTimeOutMs(), 10u * 60000);
  EXPECT_EQ(readDeployTimeOutMs(), 120u * 60000);
  (void)platform::ini::writeString(ini, "ADMINServer", "DownloadTimedOut", std::nullopt);
  (void)platform::ini::writeString(ini, "ADMINServer", "DeployTimedOut", "-1");
  // The removed download key gives the fallback of 60 minutes. The deploy setting -1 becomes the
  // largest unsigned value, so it ends at the ceiling of 120 and not at the floor.
  EXPECT_EQ(readDownloadTimeOutMs(), 60u * 60000);
  EXPECT_EQ(readDeployTimeOutMs(), 120u * 60000);
}

TEST_F(UpdateViewTest, DownloadSendsTheRequestFollowsProgressAndReportsCompletion) {
  protocol::VglrSourceInfo source{};
  protocol::setFieldText(source.szSource, "\\\\share\\updates");
  // Both flags are set at the server so that the zeros checked in the request below prove that the
  // view clears them, while it passes the path on unchanged.
  source.bUnc = source.bUnc2 = 1;
  m_updates->setSource(source);
  m_updates->setOption({0, 0, protocol::kSockOptionSocks4, 0});
  openTree({});
  showView(kUpdateView);
  auto* download = control<QPushButton>(&view(), 1017);
  download->click();
  // The button is disabled before click() returns, so a second download cannot be started while
  // the first runs.
  EXPECT_FALSE(download->isEnabled());
  CDownloadStatusDlg* dialog = view().downloadDialog();
  ASSERT_NE(dialog, nullptr);
  // Progress pushed by the server is routed through this shared field. It holds the dialog's
  // endpoint while the dialog lives and must be back at kNoEndpoint once the dialog is gone.
  EXPECT_EQ(m_state.receivers.downloadStatusDialog.load(), dialog->endpoint());
  ASSERT_TRUE(m_updates->waitForDownloadStart());

  // Pushed progress reaches the dialog through the bus while its pointer is set.
  m_bus.send(dialog->endpoint(), Message(WM_DOWNLOAD_STATUS, 4, 1000));
  m_bus.send(dialog->endpoint(), Message(WM_DOWNLOAD_STATUS, 5, 400));
  EXPECT_EQ(dialog->bar()->value(), 400);
  testing::saveScreenshot(dialog, "download_dialog_midway");
  // Status 4 gave the total and 5 the position; 6 ends the transfer and fills the bar from 400 to
  // 1000 without another position report.
  m_bus.send(dialog->endpoint(), Message(WM_DOWNLOAD_STATUS, 6, 0));
  EXPECT_EQ(dialog->bar()->value(), 1000);

  // Lets the server answer the request that the worker is waiting on. This answer, not the
  // progress report, brings the completion text and ends the run.
  m_updates->finishDownload(0);
  ASSERT_TRUE(waitShown(
      QStringLiteral("Download complete. You can deploy updates to Normal Server now.")));
  // The prompt can appear before the view has finished its own cleanup, so the button is waited
  // for separately before the dialog and the endpoint are checked.
  ASSERT_TRUE(processUntil([&] { return download->isEnabled(); }));
  EXPECT_EQ(view().downloadDialog(), nullptr);
  EXPECT_EQ(m_state.receivers.downloadStatusDialog.load(), kNoEndpoint);

  // Pins the request as the server received it, field by field, so a change in what the console
  // sends shows up here.
  const auto request = m_updates->lastDownload();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(protocol::fieldText(request->Source.szSource), "\\\\share\\updates");
  EXPECT_EQ(request->Source.bUnc, 0u);
  EXPECT_EQ(request->Source.bUnc2, 0u);
  EXPECT_EQ(request->dwProduct, 470u);
  EXPECT_EQ(request->dwLanguage, 1u);
  EXPECT_EQ(request->dwVersion, 0x1401u);
  EXPECT_EQ(request->dwItemCount, 1u);
  EXPECT_EQ(request->dwOptions, 0x10002u);
  EXPECT_EQ(request->dwCleanupGroup, 4u);
  EXPECT_EQ(request->dwFurtherGroup, 0x30u);
}

TEST_F(UpdateViewTest, AnUpToDateAnswerIsInformationAndAStallFailsWhateverTheResult) {
  // Installed before the window is opened, so the dialogs made later take their time from it and
  // the stall can be tested without waiting.
  platform::ManualClock& clock = useManualClock();
  openTree({});
  showView(kUpdateView);
  auto* download = control<QPushButton>(&view(), 1017);

  download->click();
  ASSERT_TRUE(m_updates->waitForDownloadStart());
  // Result 6 means that there is nothing newer. It ends the download like a failure would, but
  // must be shown with the information icon and not as an error.
  m_updates->finishDownload(6);
  ASSERT_TRUE(processUntil([&] { return download->isEnabled() && !m_prompts.shown().empty(); }));
  EXPECT_EQ(m_prompts.shown().back().icon, BoxIcon::Information);
  EXPECT_TRUE(m_prompts.texts().back().contains(QStringLiteral("up-to-date")));

  download->click();
  CDownloadStatusDlg* dialog = view().downloadDialog();
  ASSERT_TRUE(m_updates->waitForDownloadStart());
  dialog->OnDownloadStatus(4, 5000);
  // The timer is called by hand. No time has passed since the start report, so this first call
  // must not cancel anything; the one after 121 silent seconds must.
  dialog->OnTimer();
  EXPECT_FALSE(m_updates->cancelled());
  clock.advance(std::chrono::seconds(121));
  dialog->OnTimer();  // the stall cancels the download at the server
  EXPECT_TRUE(dialog->stalled());
  EXPECT_TRUE(dialog->finished());
  testing::saveScreenshot(dialog, "download_dialog_stalled");
  // The server was never told to finish this download. The error text therefore comes from the
  // stall itself, whatever result the cancelled request returns.
  ASSERT_TRUE(waitShown(QStringLiteral("Error: No response from server. Download failed.")));
  EXPECT_TRUE(m_updates->cancelled());
}

TEST_F(UpdateViewTest, CancelAsksHoldsTheGateAndCancelsAtTheServer) {
  openTree({});
  showView(kUpdateView);
  control<QPushButton>(&view(), 1017)->click();
  CDownloadStatusDlg* dialog = view().downloadDialog();
  ASSERT_TRUE(m_updates->waitForDownloadStart());
  // This answer serves one prompt only; the second click finds none waiting and gets the default,
  // Yes. After No the download must run on, both in the dialog and at the server.
  m_prompts.answer(IDNO);
  control<QPushButton>(dialog, 1058)->click();
  EXPECT_FALSE(dialog->cancelled());
  EXPECT_FALSE(m_updates->cancelled());
  control<QPushButton>(dialog, 1058)->click();  // Yes
  EXPECT_TRUE(dialog->cancelled());
  EXPECT_TRUE(m_updates->cancelled());
  EXPECT_TRUE(shown(QStringLiteral(
      "Warning: Quitting a download might cause a deployment failure.\nDo you really want to quit?")));
  // After the cancel no report changes the dialog.
  dialog->OnDownloadStatus(4, 100);
  // The start report came after the cancel, so it must not set the dialog going again.
  EXPECT_FALSE(dialog->started());
  ASSERT_TRUE(processUntil([&] { return control<QPushButton>(&view(), 1017)->isEnabled(); }));
  EXPECT_EQ(view().downloadDialog(), nullptr);
  // An enabled button alone does not show that the first worker has ended, so both are waited for
  // before the next download starts.
  ASSERT_TRUE(processUntil([&] { return !view().workersRunning(); }));

  // The next download's dialog outlives a late end of the first.
  control<QPushButton>(&view(), 1017)->click();
  CDownloadStatusDlg* next = view().downloadDialog();
  ASSERT_NE(next, nullptr);
  // This end belongs to the first run. The view has to match it with the current run instead of
  // closing whichever dialog is open.
  m_bus.post(view().endpoint(), Message(WM_DOWNLOAD_DONE, 0, 1));
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(view().downloadDialog(), next);
  // Ends the second download, so that TearDown does not wait for a worker whose reply never comes.
  m_updates->finishDownload(0);
  ASSERT_TRUE(processUntil([&] { return control<QPushButton>(&view(), 1017)->isEnabled(); }));
}

TEST_F(UpdateViewTest, DownloadProgressRules) {
  platform::ManualClock& clock = useManualClock();
  openTree({});
  // The dialogs get a run of their own and no endpoint, so the progress rules are tested without a
  // view or a worker behind them.
  auto run = std::make_shared<DownloadRun>();
  {
    CDownloadStatusDlg zero(m_state, m_bus, kNoEndpoint, run);
    // A total of zero leaves nothing to divide by. The position stays at 0, and a bar whose range
    // is 0 to 0 is drawn by Qt as busy.
    zero.OnDownloadStatus(4, 0);
    zero.OnDownloadStatus(5, 10);
    EXPECT_EQ(zero.position(), 0);
    EXPECT_EQ(zero.bar()->maximum(), 0);
  }
  CDownloadStatusDlg dialog(m_state, m_bus, kNoEndpoint, run);
  const std::int64_t total = 3'000'000'000;  // the time left passes 32 bits
  dialog.OnDownloadStatus(4, total);
  dialog.OnDownloadStatus(4, 10);  // a second start is ignored
  EXPECT_EQ(dialog.total(), total);
  // One thousand million bytes in 100 seconds are 10000000 per second. The remaining two thousand
  // million then take 200 seconds, shown as 00:03:20.
  clock.advance(std::chrono::seconds(100));
  dialog.OnDownloadStatus(5, 1'000'000'000);
  EXPECT_EQ(dialog.timeLeftText(), QStringLiteral("00:03:20"));
  EXPECT_EQ(dialog.speedText(), QStringLiteral("10000000 bytes per second"));
  // The position never goes back: lower, repeated and negative reports leave it where it was.
  dialog.OnDownloadStatus(5, 500);  // backwards
  dialog.OnDownloadStatus(5, 1'000'000'000);  // repeated
  EXPECT_EQ(dialog.position(), 1'000'000'000);
  dialog.OnDownloadStatus(5, -5);
  EXPECT_EQ(dialog.position(), 1'000'000'000);
  dialog.OnDownloadStatus(5, total + 1);  // beyond the total completes
  EXPECT_EQ(dialog.position(), total);
  EXPECT_TRUE(dialog.finished());
  // The bar's values are ints and cannot hold this total, so the test compares the value with the
  // bar's own maximum and not with the byte count.
  EXPECT_EQ(dialog.bar()->value(), dialog.bar()->maximum());
}

TEST_F(UpdateViewTest, DeployStatusCountsReportsAndClosesAtTheExpectedNumber) {
  platform::ManualClock& clock = useManualClock();
  openTree({});
  // Three reports are expected. S1 and is-fake count as successes and S3 as a failure, which makes
  // three and closes the dialog.
  CUpdateStatusDlg dialog(m_state, m_bus, kNoEndpoint, 1);
  dialog.show();
  dialog.SetTotal(3);
  EXPECT_EQ(control<QLineEdit>(&dialog, 1044)->text(), QStringLiteral("3"));
  // A result of -1 is no final outcome: it counts neither as a success nor as a failure, and the
  // same server reports again below.
  dialog.OnUpdateStatus(statusRecord(u"S1", 0, -1, false), false);
  EXPECT_EQ(dialog.successes() + dialog.failures(), 0);
  dialog.OnUpdateStatus(statusRecord(u"S1", 0, 0, false), false);
  testing::saveScreenshot(&dialog, "deploy_status_dialog");
  // The information server's own update, not the last report: the four-second notice.
  // The step may run once more after the test: it reads only its own flag then.
  auto noticeDone = std::make_shared<bool>(false);
  // The next OnUpdateStatus call returns only when its notice has run out, and the clock is a
  // manual one. This step moves it on a second at a time meanwhile; without it the call would
  // never return.
  testing::repeatUntil([&clock, noticeDone] {
    if (*noticeDone) return true;
    clock.advance(std::chrono::seconds(1));
    return false;
  });
  dialog.OnUpdateStatus(statusRecord(u"is-fake", 1, 1, true), true);
  *noticeDone = true;
  EXPECT_EQ(dialog.noticesShown(), 1);
  dialog.OnUpdateStatus(statusRecord(u"S3", 1, 7, false), false);
  EXPECT_EQ(dialog.successes(), 2);
  EXPECT_EQ(dialog.failures(), 1);
  EXPECT_EQ(control<QLineEdit>(&dialog, 1046)->text(), QStringLiteral("1"));
  // The third counted report accepts and hides the dialog. From then on the counts are fixed, so a
  // surplus report cannot change the outcome.
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  dialog.OnUpdateStatus(statusRecord(u"S4", 0, 0, false), false);  // a fourth is ignored
  EXPECT_EQ(dialog.successes(), 2);
}

TEST_F(UpdateViewTest, DeployNowChecksAsksAndSendsTheChosenTargets) {
  protocol::ISComponentInfo info{};
  protocol::setFieldText(info.szPatternVersion, "2.100.00");
  // IS-FAKE and is-fake are one machine under two spellings, once as the information server and
  // once as a normal server in the tree.
  m_updates->setProduct("IS-FAKE", fullServer());
  m_updates->setProduct("S1", oldServer());
  m_updates->setProduct("S2", fullServer());
  m_updates->setProduct("is-fake", fullServer());
  // Result 4 makes the relay to S2 fail, while the other targets succeed.
  m_updates->setTargetResult("S2", 4);
  openTree({"S1", "S2", "is-fake"});
  showView(kUpdateView);
  auto* deploy = control<QPushButton>(&view(), 1016);

  deploy->click();  // nothing downloaded yet
  EXPECT_EQ(m_prompts.texts().back(),
            QStringLiteral("No update files saved in the Information Server.\nYou need to download "
                           "the newest program/engine/pattern files before deploying them."));
  m_updates->setComponents(info);
  // With files present the view asks first. After No it must stop before asking any server for its
  // versions, and the button must stay usable.
  m_prompts.answer(IDNO);
  deploy->click();
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PTWV_PRODUCT_INFO), 0);
  EXPECT_TRUE(deploy->isEnabled());

  bool drove = false;
  // Registered before the click, because the click opens a modal dialog and returns only when that
  // is closed. The flag shows that the dialog really appeared.
  testing::whenDialog("102", [&](QDialog* dialog) {
    drove = true;
    auto& tree = *static_cast<CUpdateTreeDlg*>(dialog);
    // Normal servers are ticked from the start and the information server is not, so this click
    // brings the targets to four.
    tree.clickItem(tree.findItem(QStringLiteral("IS-FAKE")));
    control<QPushButton>(dialog, IDOK)->click();
  });
  deploy->click();
  ASSERT_TRUE(drove);
  CUpdateStatusDlg* status = view().statusDialog();
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(deploy->isEnabled());
  // The information server's machine chosen twice: one report fewer.
  EXPECT_EQ(status->expected(), 3);
  // The failure list is shown after the last report has come in. The emptiness check comes first
  // because back() must not be called on an empty list.
  ASSERT_TRUE(processUntil([&] {
    return !m_prompts.texts().isEmpty() &&
           m_prompts.texts().back().startsWith(
               QStringLiteral("Failed to update the following server(s):\nS2("));
  }));
  EXPECT_FALSE(m_prompts.texts().back().contains(QStringLiteral("S1")));
  EXPECT_EQ(m_prompts.shown().back().icon, BoxIcon::Error);
  const auto targets = m_updates->lastTargets(protocol::CMD_PTWV_DO_UPDATE);
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(protocol::fieldText(targets[0].Server.szServerName), "IS-FAKE");
  EXPECT_EQ(targets[0].Server.ServerType, 2);
  // Only the information server's first place is fixed. The words of the others are looked up by
  // name, so their order does not matter.
  std::map<std::string, WORD> words;
  for (const auto& target : targets)
    words[protocol::fieldText(target.Server.szServerName)] = target.wOptions;
  EXPECT_EQ(words["S1"], 0x0003);  // three rows: pattern and engine
  EXPECT_EQ(words["S2"], 0x3F00);  // seven rows
  ASSERT_TRUE(processUntil([&] { return deploy->isEnabled(); }));
  EXPECT_EQ(view().statusDialog(), nullptr);
}

TEST_F(UpdateViewTest, ALateEndOfAnEarlierDeployLeavesTheNextAlone) {
  protocol::ISComponentInfo info{};
  protocol::setFieldText(info.szPatternVersion, "2.100.00");
  m_updates->setComponents(info);
  m_updates->setProduct("S1", fullServer());
  // Holds back the reply to each deploy, so the first run's worker is still waiting when the
  // second run starts. release() below lets both go.
  m_fake->hold(protocol::CMD_PTWV_DO_UPDATE, 60000);
  openTree({"S1"});
  showView(kUpdateView);
  auto* deploy = control<QPushButton>(&view(), 1016);
  auto runDeploy = [&] {
    // The handler serves one dialog, so it is registered anew for each run. OK alone is enough
    // because normal servers are already ticked.
    testing::whenDialog("102", [](QDialog* dialog) { control<QPushButton>(dialog, IDOK)->click(); });
    deploy->click();
  };
  runDeploy();
  ASSERT_NE(view().statusDialog(), nullptr);
  // The silence warning ends the first run while its worker still waits for the reply.
  m_bus.post(view().endpoint(), Message(WM_DEPLOY_DONE, 1, 0));
  ASSERT_TRUE(processUntil([&] { return deploy->isEnabled(); }));
  runDeploy();
  CUpdateStatusDlg* second = view().statusDialog();
  ASSERT_NE(second, nullptr);
  // Both requests must have reached the server, which proves that two runs overlap when the late
  // end is posted.
  ASSERT_TRUE(m_fake->waitForRequests(protocol::CMD_PTWV_DO_UPDATE, 2));
  // The first run's end, however late, leaves the second's dialog and button alone.
  m_bus.post(view().endpoint(), Message(WM_DEPLOY_DONE, 1, 0));
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(view().statusDialog(), second);
  EXPECT_FALSE(deploy->isEnabled());
  m_fake->release();
  // Now the second run's own end arrives, and only this one may close its dialog and enable the
  // button.
  ASSERT_TRUE(processUntil([&] { return deploy->isEnabled(); }));
  EXPECT_EQ(view().statusDialog(), nullptr);
}

TEST_F(UpdateViewTest, DeployOptionOpensTheChosenTaskView) {
  openTree({});
  showView(kUpdateView);
  testing::whenDialog("192", [](QDialog* dialog) {
    testing::saveScreenshot(dialog, "deploy_option");
    control<QPushButton>(dialog, 1291)->click();
  });
  control<QPushButton>(&view(), 1020)->click();
  // The option dialog has closed by now, but the change of view is posted as a message, so it has
  // to be handled before the current view is checked.
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(m_window->currentView(), 1);
}

// ---- Component tree ---------------------------------------------------------------------------

TEST_F(UpdateViewTest, TreeTicksPropagateAndOptionWordsFollowTheRows) {
  // The servers differ in which versions are present: OLD has three, NEW four, SIX six and FULL
  // seven. GONE has no product at all and is marked unreachable below, before the tree is built.
  m_updates->setProduct("IS-FAKE", fullServer());
  m_updates->setProduct("OLD", oldServer());
  m_updates->setProduct("NEW", {"2.1", "5.80", "8.9", {}, {}, {}, "0.9", std::nullopt});
  m_updates->setProduct("SIX", {"2.1", "5.80", "8.9", "6.1", {}, "1.2", "0.9", std::nullopt});
  m_updates->setProduct("FULL", fullServer());
  openTree({"OLD", "NEW", "SIX", "FULL", "GONE"});
  m_window->tree()->treeModel().tree().findServer("GONE")->record->bReachable = false;

  withTree(false, [&](CUpdateTreeDlg& tree) {
    // Five servers of the group and the information server; an unreachable one is counted and
    // shown too.
    EXPECT_EQ(tree.serverCount(), 6);
    QTreeWidgetItem* gone = item(tree, "GONE");
    EXPECT_EQ(CUpdateTreeDlg::image(gone), kTreeImageUnreachable);
    EXPECT_EQ(CUpdateTreeDlg::checkState(gone), kNoCheck);
    EXPECT_EQ(item(tree, "FULL")->childCount(), 7);
    EXPECT_EQ(item(tree, "SIX")->childCount(), 6);
    EXPECT_EQ(item(tree, "OLD")->childCount(), 3);
    testing::saveScreenshot(&tree, "component_tree_deploy");
    EXPECT_EQ(item(tree, "Virus Pattern 1.100.00")->parent(), item(tree, "OLD"));
    // An unreachable server has no tick box, and a click must not give it one, or it would become
    // a target.
    tree.clickItem(gone);
    EXPECT_EQ(CUpdateTreeDlg::checkState(gone), kNoCheck);

    QTreeWidgetItem* sales = item(tree, "Sales");
    // NEW starts ticked, so this click clears it and leaves its group partly ticked. Clicking a
    // partly ticked group ticks all of it again, which gives the cases below their full set of
    // targets.
    tree.clickItem(item(tree, "NEW"));
    EXPECT_EQ(CUpdateTreeDlg::checkState(sales), kPartlyChecked);
    tree.clickItem(sales);
    EXPECT_EQ(CUpdateTreeDlg::checkState(item(tree, "NEW")), kChecked);

    struct Case {
      std::vector<int> boxes;
      std::map<std::string, WORD> words;
    };
    // The program is 0x0004 for every server. The other components use the low bits on a server
    // with three rows and the high byte on one with more: box 1235 adds 0x0001 for OLD but 0x0100
    // for NEW. Versions a server lacks are left out, so SIX has 0x1F04 where FULL has 0x3F04.
    const Case cases[] = {
        {{1345}, {{"OLD", 0x0004}, {"NEW", 0x0004}}},
        {{1345, 1235}, {{"OLD", 0x0005}, {"NEW", 0x0104}}},
        {{1345, 1235, 1236, 1237, 1238, 1239, 1240},
         {{"OLD", 0x0007}, {"SIX", 0x1F04}, {"FULL", 0x3F04}}},
    };
    for (const Case& c : cases) {
      // Every box is set, on or off, so that no tick is left over from the case before.
      for (int id : {1345, 1235, 1236, 1237, 1238, 1239, 1240})
        control<QCheckBox>(&tree, id)->setChecked(
            std::find(c.boxes.begin(), c.boxes.end(), id) != c.boxes.end());
      // Each accept() builds the targets afresh from the current ticks, so one dialog can serve
      // all the cases.
      tree.accept();
      std::map<std::string, WORD> got;
      for (const auto& target : tree.targets())
        got[protocol::fieldText(target.Server.szServerName)] = target.wOptions;
      EXPECT_EQ(got.count("GONE"), 0u);
      for (const auto& [name, word] : c.words) EXPECT_EQ(got[name], word) << name;
    }
    // The program for servers that do not include the console's machine: the manual-update text.
    EXPECT_TRUE(m_prompts.texts().back().contains(QStringLiteral("FULL, NEW, OLD, SIX")));
    // Leaves one box ticked and then clears it with click(), because setChecked does not emit the
    // clicked signal. With no component chosen there is nothing to deploy, so OK is disabled.
    for (int id : {1345, 1235, 1236, 1237, 1238, 1239, 1240})
      control<QCheckBox>(&tree, id)->setChecked(id == 1235);
    control<QCheckBox>(&tree, 1235)->click();
    EXPECT_FALSE(control<QPushButton>(&tree, IDOK)->isEnabled());
  });
}

TEST_F(UpdateViewTest, TreeWithOnlyTheInformationServerCannotBeConfirmed) {
  m_updates->setProduct("IS-FAKE", fullServer());
  // The console now runs on the information server itself. The names differ only in case and must
  // still count as the same machine.
  m_state.strComputerName = "is-fake";
  openTree({});
  withTree(false, [&](CUpdateTreeDlg& tree) {
    tree.clickItem(item(tree, "IS-FAKE"));
    EXPECT_EQ(CUpdateTreeDlg::checkState(item(tree, "Information Server")), kChecked);
    // The server is ticked and so is its group, yet the information server alone is not enough to
    // confirm. accept() is therefore called directly below.
    EXPECT_FALSE(control<QPushButton>(&tree, IDOK)->isEnabled());
    const int before = static_cast<int>(m_prompts.texts().size());
    control<QCheckBox>(&tree, 1345)->setChecked(true);
    tree.accept();  // the console's own machine gets the program: no manual-update text
    EXPECT_EQ(static_cast<int>(m_prompts.texts().size()), before);
  });
}

TEST_F(UpdateViewTest, RollbackModeOffersOnlyKeptVersions) {
  FakeProduct engineOnly = oldServer();
  // "0" stands for a version that was not kept, so only the engine can go back. This server's word
  // is then 0x0002, against 0x0007 for A1, which has kept all three.
  engineOnly.rollback = std::array<std::string, 3>{"0", "0", "5.500"};
  FakeProduct none = oldServer();
  none.rollback = std::nullopt;
  m_updates->setProduct("IS-FAKE", fullServer());
  m_updates->setProduct("E1", engineOnly);
  m_updates->setProduct("N1", none);
  m_updates->setProduct("A1", oldServer());
  openTree({"E1", "N1", "A1"});
  withTree(true, [&](CUpdateTreeDlg& tree) {
    EXPECT_EQ(tree.windowTitle(), QStringLiteral("Rollback"));
    EXPECT_EQ(control<QPushButton>(&tree, IDOK)->text(), QStringLiteral("&Rollback"));
    // A server that has kept nothing gets its own image and no tick box, and so never becomes a
    // target.
    EXPECT_EQ(CUpdateTreeDlg::image(item(tree, "N1")), kTreeImageNoRollback);
    EXPECT_EQ(CUpdateTreeDlg::checkState(item(tree, "N1")), kNoCheck);
    EXPECT_NE(item(tree, "Engine Version: 5.600 - 5.500"), nullptr);
    testing::saveScreenshot(&tree, "component_tree_rollback");
    tree.accept();
    std::map<std::string, WORD> got;
    for (const auto& target : tree.targets())
      got[protocol::fieldText(target.Server.szServerName)] = target.wOptions;
    EXPECT_EQ(got["E1"], 0x0002);
    EXPECT_EQ(got["A1"], 0x0007);
    EXPECT_EQ(got.count("N1"), 0u);
  });
}

// ---- Rollback view ----------------------------------------------------------------------------

TEST_F(UpdateViewTest, RollbackNamesTheServerWhoseRelayFailedAndCancelSendsNothing) {
  m_updates->setProduct("IS-FAKE", fullServer());
  for (const char* name : {"R1", "R2", "R3"}) m_updates->setProduct(name, oldServer());
  m_updates->setTargetResult("R2", 4);
  openTree({"R1", "R2", "R3"});
  showView(kRollbackView);
  testing::saveScreenshot(m_window.get(), "rollback_view");
  auto* button = control<QPushButton>(&rollbackView(), 1098);
  // Cancelling the tree must end the action before any rollback request is sent.
  testing::whenDialog("11208", [](QDialog* dialog) { control<QPushButton>(dialog, IDCANCEL)->click(); });
  button->click();
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PTWV_ROLLBACK), 0);

  testing::whenDialog("11208", [](QDialog* dialog) { control<QPushButton>(dialog, IDOK)->click(); });
  button->click();
  // Checked directly after the click: unlike a deploy, the rollback has its answers and has shown
  // its message by the time click() returns.
  EXPECT_EQ(m_updates->lastTargets(protocol::CMD_PTWV_ROLLBACK).size(), 3u);
  ASSERT_FALSE(m_prompts.texts().isEmpty());
  const QString message = m_prompts.texts().back();
  EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to rollback the following server(s):\nR2(")))
      << message.toStdString();
  // One failed relay must not put the servers that succeeded into the error text.
  EXPECT_FALSE(message.contains(QStringLiteral("R1")));
  EXPECT_EQ(m_prompts.shown().back().icon, BoxIcon::Error);
}

// ---- Download option sheet --------------------------------------------------------------------

TEST_F(UpdateViewTest, OptionSheetLoadsAndStoresTheSettings) {
  protocol::VglrSourceInfo source{};
  protocol::setFieldText(source.szSource, "http://updates.example/set");
  source.cSourceKind = 'd';
  protocol::setFieldText(source.szUncUser, "admin");
  protocol::setFieldText(source.szUncPassword, "share-pw");
  protocol::setFieldText(source.szProxyServer, "proxy.local");
  protocol::setFieldText(source.szProxyPassword, "proxy-pw");
  source.bUseProxy = 1;
  source.dwProxyPort = 8080;
  m_updates->setSource(source);
  m_updates->setSchedule({1, 1, 3, 0, 0, 45, 0, 0});  // daily at 12:45 AM
  // Both values are outside what the sheet can show. Five retries appear as 3 and 60000 seconds as
  // 999 minutes, and storing writes back what was shown, so the delay becomes 59940 seconds.
  m_updates->setOption({5, 60000, protocol::kSockOptionSocks4, 0});
  const auto ini = m_root.path() / "VglrPtwv.ini";
  ASSERT_TRUE(platform::ini::writeString(ini, "WEB_SERVER", "WEB#0", "http://first.example"));
  openTree({});

  CDlg_UpdateOption sheet(m_state, m_window.get());
  sheet.show();
  // The list holds the address from the INI file and the server's current source, which was not in
  // it. The address typed below is the third and is therefore stored as WEB#2.
  EXPECT_EQ(control<QComboBox>(&sheet, 1007)->count(), 2);
  EXPECT_EQ(control<QComboBox>(&sheet, 1007)->currentText(), QStringLiteral("http://updates.example/set"));
  // The fields show a placeholder instead of the stored passwords. If it is still there on accept,
  // the stored password is kept, as the proxy password shows below.
  EXPECT_EQ(control<QLineEdit>(&sheet, 1012)->text(), QString::fromUtf16(kPasswordPlaceholder));
  EXPECT_EQ(control<QLineEdit>(&sheet, 1079)->text(), QString::fromUtf16(kPasswordPlaceholder));
  EXPECT_EQ(control<QComboBox>(&sheet, 1302)->currentIndex(), 1);
  EXPECT_EQ(control<QComboBox>(&sheet, 1148)->currentIndex(), 2);
  // Hour 0 is shown as 12 with the AM button. Choosing PM later leaves the 12 in place, and it is
  // stored as hour 12.
  EXPECT_EQ(control<QSpinBox>(&sheet, 1151)->value(), 12);
  EXPECT_TRUE(control<QRadioButton>(&sheet, 1155)->isChecked());
  EXPECT_EQ(control<QSpinBox>(&sheet, 1152)->value(), 3);
  EXPECT_EQ(control<QSpinBox>(&sheet, 1153)->value(), 999);
  EXPECT_FALSE(control<QComboBox>(&sheet, 1060)->isEnabled());
  for (int page = 0; page < 3; ++page) {
    sheet.pages()->setCurrentIndex(page);
    testing::saveScreenshot(&sheet, "download_option_page" + std::to_string(page + 1));
  }

  // A drive path on a console that is not the information server's machine, and PM.
  control<QRadioButton>(&sheet, 1023)->click();
  control<QLineEdit>(&sheet, 1051)->setText(QStringLiteral("D:\\updates"));
  control<QLineEdit>(&sheet, 1012)->setText(QStringLiteral("new-share-pw"));
  control<QComboBox>(&sheet, 1007)->setEditText(QStringLiteral("http://typed.example"));
  control<QRadioButton>(&sheet, 1156)->setChecked(true);
  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  const protocol::VglrSourceInfo stored = m_updates->source();
  EXPECT_EQ(protocol::fieldText(stored.szSource), "\\\\CONSOLE-PC\\D$\\updates");
  EXPECT_EQ(stored.cSourceKind, 'e');
  EXPECT_EQ(stored.bUnc, 1u);
  const std::string sharePassword = protocol::fieldText(stored.szUncPassword);
  // The stored password must be in encrypted form. It is compared only after decryption, so the
  // test does not depend on the encrypted text.
  EXPECT_TRUE(common::IsCryptString(sharePassword.c_str()));
  EXPECT_EQ(plainPassword(sharePassword), "new-share-pw");
  EXPECT_EQ(plainPassword(protocol::fieldText(stored.szProxyPassword)), "proxy-pw");
  EXPECT_EQ(stored.dwProxyPort, 8080u);
  EXPECT_EQ(m_updates->schedule().Hour, 12);
  EXPECT_EQ(m_updates->schedule().Frequency, 1);
  EXPECT_EQ(m_updates->option().Retry, 3u);
  EXPECT_EQ(m_updates->option().Delay, 999u * 60);
  EXPECT_EQ(m_updates->option().SockOption, protocol::kSockOptionSocks4);
  EXPECT_EQ(platform::ini::readString(ini, "WEB_SERVER", "WEB#2", ""), "http://typed.example");
  EXPECT_EQ(platform::ini::readInt(ini, "WEB_SERVER", "LAST_SELECT", -1), 2);
  EXPECT_EQ(platform::ini::readInt(ini, "WEB_SERVER", "SELECT_UNC", -1), 1);
  // Another reader of INI files agrees.
  const auto parsed = vg::testing::runProgram(
      vg::testing::kPython,
      {"-c",
       "import configparser, sys\n"
       "c = configparser.ConfigParser(interpolation=None)\n"
       "c.optionxform = str\n"
       "c.read(sys.argv[1])\n"
       "s = c['WEB_SERVER']\n"
       "print(s['WEB#0'], s['WEB#2'], s['LAST_SELECT'], s['SELECT_UNC'])",
       ini.string()});
  // Python's parser is told to keep the case of the keys, which it would otherwise turn to lower
  // case, and to leave percent signs alone. If it fails, its own error text is printed.
  EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "http://first.example http://typed.example 2 1\n");
}

TEST_F(UpdateViewTest, OptionSheetStoresNoneAndRefusesBlankFields) {
  openTree({});
  CDlg_UpdateOption sheet(m_state, m_window.get());
  // An empty address must stop accept() before anything is sent. The sheet stays usable, and the
  // same one is accepted once the field is filled.
  control<QComboBox>(&sheet, 1007)->setEditText(QString());
  sheet.accept();
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("Fill in all the blank fields before proceeding."));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PTWV_SET_SOURCE_INFO), 0);
  control<QComboBox>(&sheet, 1007)->setEditText(QStringLiteral("http://a.example"));
  sheet.accept();
  // No schedule was chosen: it is stored as disabled, with 0xFFFF as the frequency. Retries are
  // stored as 0, although the sheet would show a stored 0 as 1.
  EXPECT_EQ(m_updates->schedule().Enable, 0u);
  EXPECT_EQ(m_updates->schedule().Frequency, 0xFFFF);
  EXPECT_EQ(m_updates->option().Retry, 0u);
  // A password left at the placeholder keeps the stored (empty) one.
  EXPECT_EQ(protocol::fieldText(m_updates->source().szUncPassword), "");
}

// ---- Against the fake information server as a process ----------------------------------------

TEST_F(UpdateViewTest, DownloadCancelDeployAndRollbackAgainstASeparateInformationServer) {
  // This test talks to its own fake process, not to the fixture's.
  m_channel.reset();
  // The fixture's channel is also registered as the global instance, so that is cleared too before
  // connectTo() makes the connection to the new process.
  CommandChannel::setInstance(nullptr);
  const std::string address = testing::privateLoopbackAddress();
  const auto portFile = m_root.path() / "fake-is.port";
  vg::testing::ChildProgram fake(
      "console_fake_is", {"--address", address, "--port-file", portFile.string(), "--server", "S1",
                          "--server", "S2", "--download-result", "0", "--target-fault", "S2:4"});
  ASSERT_TRUE(fake.started());
  unsigned port = 0;
  // The process chooses its port and writes it to the file. Until the file exists and holds a
  // number the read fails, and the wait tries again.
  ASSERT_TRUE(fake.waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000));
  // A port number in the file does not prove that connections are accepted yet, so the address
  // itself is waited for as well.
  ASSERT_TRUE(fake.waitForTcpAddress(address, static_cast<std::uint16_t>(port)));
  connectTo(address, port);
  openTree({"S1", "S2"});
  showView(kUpdateView);
  EXPECT_EQ(cell(1, 1), QStringLiteral("2.100.00"));
  auto* download = control<QPushButton>(&view(), 1017);

  // A download that the server completes.
  download->click();
  ASSERT_TRUE(waitShown(
      QStringLiteral("Download complete. You can deploy updates to Normal Server now.")));
  ASSERT_TRUE(processUntil([&] { return download->isEnabled(); }));

  // One that the administrator cancels.
  const auto before = m_prompts.texts().size();
  // The completion text of the first download is already among the prompts, so their number is
  // noted first and only later ones are searched for it.
  download->click();
  ASSERT_NE(view().downloadDialog(), nullptr);
  control<QPushButton>(view().downloadDialog(), 1058)->click();
  ASSERT_TRUE(processUntil([&] { return download->isEnabled() && !view().workersRunning(); }));
  const QStringList texts = m_prompts.texts();
  // At least the question about quitting must have been added, otherwise the search below would
  // pass without having looked at anything.
  ASSERT_GT(texts.size(), before);
  EXPECT_FALSE(texts.mid(static_cast<int>(before)).contains(
      QStringLiteral("Download complete. You can deploy updates to Normal Server now.")));

  // A deploy to both servers; the relay to S2 fails.
  testing::whenDialog("102", [](QDialog* dialog) { control<QPushButton>(dialog, IDOK)->click(); });
  auto* deploy = control<QPushButton>(&view(), 1016);
  deploy->click();
  // Waits for the workers too, so the last prompt read below is the final one of this deploy. The
  // whole text is compared: S2 alone is named, with the reason for result 4.
  ASSERT_TRUE(processUntil([&] { return deploy->isEnabled() && !view().workersRunning(); }));
  EXPECT_EQ(m_prompts.texts().back(),
            QStringLiteral("Failed to update the following server(s):\nS2(No new update available "
                           "to update.)"));

  // A rollback whose relay to S2 fails.
  showView(kRollbackView);
  testing::whenDialog("11208", [](QDialog* dialog) { control<QPushButton>(dialog, IDOK)->click(); });
  control<QPushButton>(&rollbackView(), 1098)->click();
  ASSERT_FALSE(m_prompts.texts().isEmpty());
  EXPECT_TRUE(m_prompts.texts().back().startsWith(
      QStringLiteral("Failed to rollback the following server(s):\nS2(")))
      << m_prompts.texts().back().toStdString();
}

}  // namespace
}  // namespace vg::console

// The download dialog and the deploy status dialog.
#include "console/update/update_status_dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <climits>
#include <strings.h>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/messages/user_prompts.h"
#include "console/messages/wait_dialog.h"
#include "console/resources/resource_strings.h"
#include "console/resources/update_view_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/tasks/reader_socket.h"
#include "console/text/console_trace.h"
#include "console/update/update_view.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "protocol/update_console_records.h"

namespace vg::console {
namespace {

// Shows the progress of a download and of a deployment in two modeless dialogs driven by bus
// messages. Each dialog registers an endpoint, publishes it in the console state's receivers and
// starts a ten-second timer; its handle method passes status messages and timer ticks on. Status
// messages move the bar or the counts and renew the time of the last report, which the timer
// compares with a silence limit. The download dialog shares a DownloadRun with the worker and can
// send a cancel request, while the deploy dialog closes itself once the expected reports are in.
constexpr WPARAM kDownloadTimer = 6, kDeployTimer = 7;
// Silence is checked only on these ticks, so a limit is noticed up to about ten seconds after it
// has passed.
constexpr DWORD kTimerPeriodMs = 10000;
constexpr int kTickInit = 1028, kTickDownload = 1029, kBar = 1026, kAnimation = 1031;
constexpr int kTimeLeft = 1055, kSpeed = 1056, kCancel = 1058;
constexpr int kTotal = 1044, kSucceeded = 1045, kFailed = 1046;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kStallSeconds = 120;
constexpr std::int64_t kSilenceSeconds = 300;
constexpr DWORD kCancelTimeOutMs = 20000;
// The wParam of WM_DOWNLOAD_STATUS; the value beside it is the total for a start and the bytes so
// far for progress, and is not read for a finish.
constexpr WPARAM kKindStart = 4, kKindProgress = 5, kKindFinished = 6;
constexpr DWORD kReportKindUpdate = 1;
constexpr DWORD kNoticeMs = 4000;

QString updateCaption() {
  return QCoreApplication::translate("vg::console::CUpdateStatusDlg", "Vigilor Update");
}

// An elapsed span taken within one day, as the dialogs' silence tests read it.
std::int64_t withinDay(std::int64_t seconds) {
  // A negative span, from a clock set back, is kept as it is and so stays below both silence
  // limits. A span of 86450 seconds gives 50.
  return seconds < 0 ? seconds : seconds % kDaySeconds;
}

QLabel* makeTick(QWidget* parent, int id) {
  QLabel* tick = makeLabel(parent, id, QStringLiteral("\u2714"));
  tick->setVisible(false);
  return tick;
}

// The animation of both dialogs: hidden until it plays.
QLabel* makeAnimation(QWidget* parent) {
  QLabel* animation = makeLabel(parent, kAnimation, QStringLiteral("\u21BB"));
  animation->setVisible(false);
  return animation;
}

}  // namespace

// This is calendar time, not monotonic time, so it can jump when the clock is set; callers must
// cope with a difference below zero.
std::int64_t clockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// ---- Download dialog ----------------------------------------------------------------------

CDownloadStatusDlg::CDownloadStatusDlg(ConsoleState& state, MessageBus& bus, Endpoint owner,
                                       std::shared_ptr<DownloadRun> run, QWidget* parent)
    : QDialog(parent), m_state(state), m_bus(bus), m_owner(owner), m_run(std::move(run)) {
  setObjectName(QStringLiteral("137"));
  setWindowTitle(updateCaption());
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* steps = new QGridLayout();
  m_tickInit = makeTick(this, kTickInit);
  m_tickDownload = makeTick(this, kTickDownload);
  steps->addWidget(m_tickInit, 0, 0);
  steps->addWidget(new QLabel(tr("Initializing....."), this), 0, 1);
  steps->addWidget(m_tickDownload, 1, 0);
  steps->addWidget(new QLabel(tr("Downloading files....."), this), 1, 1);
  m_animation = makeAnimation(this);
  steps->addWidget(m_animation, 1, 2);
  layout->addLayout(steps);
  m_bar = new CGradientProgressCtrl(this);
  m_bar->setObjectName(QString::number(kBar));
  // A provisional range; the start report replaces it with one based on the download's total.
  m_bar->SetRange(0, 100);
  m_bar->m_bShowPercent = true;
  m_bar->m_clrStart = QColor(0, 128, 128);
  m_bar->m_clrEnd = QColor(128, 0, 128);
  m_bar->m_clrText = QColor(255, 255, 255);
  layout->addWidget(m_bar);
  auto* texts = new QFormLayout();
  m_timeLeft = makeLabel(this, kTimeLeft, QString());
  m_speed = makeLabel(this, kSpeed, QString());
  texts->addRow(tr("Estimated time left:"), m_timeLeft);
  texts->addRow(tr("Transfer rate:"), m_speed);
  layout->addLayout(texts);
  QPushButton* cancel = makeButton(this, kCancel, tr("&Cancel"));
  layout->addWidget(cancel, 0, Qt::AlignRight);
  connect(cancel, &QPushButton::clicked, this, &CDownloadStatusDlg::OnCancel);

  // Registered after the widgets are built, because the handler writes to them as soon as a
  // message arrives.
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  m_state.receivers.downloadStatusDialog = m_endpoint;
  (void)m_bus.setTimer(m_endpoint, kDownloadTimer, kTimerPeriodMs);
}

// The published endpoint is cleared only if it is still this dialog's, so a newer dialog that has
// taken the slot keeps receiving. The exchange works on a copy because a failed one overwrites its
// expected value, and m_endpoint is still needed to stop the timer and unregister.
CDownloadStatusDlg::~CDownloadStatusDlg() {
  Endpoint mine = m_endpoint;
  m_state.receivers.downloadStatusDialog.compare_exchange_strong(mine, kNoEndpoint);
  m_bus.killTimer(m_endpoint, kDownloadTimer);
  m_bus.unregisterWindow(m_endpoint);
}

// Returns 1 for a message it has handled and 0 for one it does not know.
LRESULT CDownloadStatusDlg::handle(const Message& message) {
  if (message.id() == WM_DOWNLOAD_STATUS) {
    OnDownloadStatus(message.wParam(), static_cast<std::int64_t>(message.lParam()));
    return 1;
  }
  if (message.id() == WM_TIMER && message.wParam() == kDownloadTimer) {
    OnTimer();
    return 1;
  }
  return 0;
}

// The bar takes int positions, so total and position are shifted right alike until the total fits.
// A total of 6,000,000,000 needs a shift of 2 and becomes 1,500,000,000; position 3,000,000,000
// then becomes 750,000,000, still one half.
void CDownloadStatusDlg::setBar(std::int64_t position) {
  int shift = 0;
  while ((m_total >> shift) > INT_MAX) ++shift;
  const int maximum = static_cast<int>(m_total >> shift);
  // The range is set again only when it differs, as this runs for every advance.
  if (m_bar->minimum() != 0 || m_bar->maximum() != maximum) m_bar->SetRange(0, maximum);
  m_bar->SetPos(static_cast<int>(position >> shift));
}

// Expects start, then progress, then finish. Progress before a start finds a total of 0 and moves
// nothing. After a cancel all reports are dropped, including those still on their way.
void CDownloadStatusDlg::OnDownloadStatus(WPARAM kind, std::int64_t value) {
  if (m_cancelled) return;
  const std::int64_t now = clockSeconds();
  if (kind == kKindStart) {
    // A repeated start must not reset the position or the start time of a running download.
    if (m_started) return;
    m_started = true;
    m_tickInit->setVisible(true);
    // With an unknown or negative total the bar stays at 0 and progress reports serve only as
    // signs of life.
    m_total = value > 0 ? value : 0;
    // A known total shows position 1 at once, while m_position itself starts at 0 so that the
    // first real byte count is accepted.
    setBar(m_total > 0 ? 1 : 0);
    m_position = 0;
    m_tickDownload->setVisible(true);
    m_animation->setVisible(true);
    m_start = now;
    m_lastReport = now;
    return;
  }
  if (kind == kKindProgress) {
    // Renewed before the value is examined, so even a repeated or unusable count proves that the
    // download is alive and holds off the stall check.
    m_lastReport = now;
    if (m_finished || m_position >= m_total || value < 0) return;
    if (value < m_total) {
      // The position only grows: late or repeated reports are ignored.
      if (value <= m_position) return;
      m_position = value;
    } else {
      // A count at or past the total is clamped to it and ends the download for this dialog, which
      // also ends the stall check.
      m_position = m_total;
      m_finished = true;
    }
    setBar(m_position);
    m_bar->update();
    // Excludes position 0, which would divide by zero below, and a clock set back to before the
    // start.
    if (m_position > 0 && m_position < m_total && now >= m_start) {
      // 64-bit: (elapsed) x (bytes left) passes 32 bits on any large download.
      const std::int64_t elapsed = now - m_start;
      // Assumes the average rate so far continues. With 10,000,000 of 40,000,000 bytes after 30
      // seconds, 30 x 30,000,000 / 10,000,000 leaves 90 seconds, shown as 00 hours, 01 minutes and
      // 30 seconds.
      const std::int64_t left = elapsed * (m_total - m_position) / m_position;
      // An estimate outside one second to one day leaves both texts as they were, the transfer
      // rate included.
      if (left >= 1 && left <= kDaySeconds) {
        QString text = resString(kStrTimeLeftFormat);
        const std::int64_t hours = (left / 3600) % 24;
        text.replace(QLatin1String("%H"), QStringLiteral("%1").arg(hours, 2, 10, QLatin1Char('0')));
        text.replace(QLatin1String("%M"),
                     QStringLiteral("%1").arg((left / 60) % 60, 2, 10, QLatin1Char('0')));
        text.replace(QLatin1String("%S"),
                     QStringLiteral("%1").arg(left % 60, 2, 10, QLatin1Char('0')));
        m_timeLeft->setText(text);
        const std::int64_t seconds = withinDay(elapsed);
        // Guards the division: the wrapped span is 0 when the elapsed time is a whole number of
        // days.
        if (seconds > 0) {
          QString speed = resString(kStrSpeedFormat);
          // Average bytes per second since the start: 10,000,000 bytes in 30 seconds give 333333.
          speed.replace(QLatin1String("%d"), QString::number(m_position / seconds));
          m_speed->setText(speed);
        }
      }
    }
    return;
  }
  if (kind == kKindFinished) {
    // Fills the bar whatever the last progress said, since the final count may not have been
    // reported. The dialog stays open.
    m_finished = true;
    setBar(m_total);
    m_bar->update();
    m_animation->setVisible(false);
  }
}

// Acts only between start and finish, so a download that has not begun is never taken for stalled.
void CDownloadStatusDlg::OnTimer() {
  if (!m_started || m_finished) return;
  if (withinDay(clockSeconds() - m_lastReport) <= kStallSeconds) return;
  // Set before the cancel is sent, so that a tick arriving while sendCancel waits or shows a
  // message does not send a second one.
  m_finished = true;
  // Recorded in the shared run, where stalled() and other holders of the run can read it.
  if (m_run) m_run->stalled = true;
  sendCancel();
}

// Closes the worker's gate while the question is open and opens it again whatever the answer. Any
// new return path must also set the event, or the worker would stay at the gate. On a confirmed
// cancel the owner gets WM_DOWNLOAD_DONE with this dialog's address and the run number.
void CDownloadStatusDlg::OnCancel() {
  (void)m_state.events.hDownloadGoEvent.reset();
  const int answer = UserPrompts::current().messageBox(
      resString(kStrQuitDownload), QString(), BoxIcon::Question, BoxButtons::YesNo);
  // The worker marks its run finished before it waits at the gate: a download that ended while
  // the question was open is not cancelled.
  if (answer == IDYES && !(m_run && m_run->finished.load())) {
    // Set before the request goes out, so that reports arriving while it runs no longer change the
    // display.
    m_cancelled = true;
    sendCancel();
    (void)m_bus.post(m_owner, Message(WM_DOWNLOAD_DONE, reinterpret_cast<WPARAM>(this),
                                      m_run ? static_cast<LPARAM>(m_run->number) : 0));
  }
  (void)m_state.events.hDownloadGoEvent.set();
}

// Used by both the Cancel button and the stall check, over a connection of its own. Failures are
// shown to the user but not returned, so callers carry on either way: OnCancel posts its message
// even if the request did not get through.
void CDownloadStatusDlg::sendCancel() {
  UserPrompts& prompts = UserPrompts::current();
  const InformationServer server = m_state.server();
  ReaderSocket socket;
  if (socket.Initial(server.strISAddress, static_cast<int>(server.nISPort),
                     static_cast<int>(kCancelTimeOutMs)) != 0) {
    (void)prompts.messageBox(resString(kStrSocketFailed), QString(), BoxIcon::Error,
                             BoxButtons::Ok);
    return;
  }
  DWORD count = 0, result = 0;
  const BOOL ok = IOCommand(protocol::CMD_PTWV_DUPLICATE_CANCEL, &socket, 0, &count, {}, {}, {}, {},
                            {}, &result, 0, 1, 0);
  socket.close();
  if (!ok) {
    (void)prompts.messageBox(resString(kStrCancelFailed), QString(), BoxIcon::None,
                             BoxButtons::Ok);
  }
}

// False when the dialog was created without a run.
bool CDownloadStatusDlg::stalled() const {
  return m_run && m_run->stalled.load();
}

bool CDownloadStatusDlg::downloadReturned() const {
  return m_run && m_run->finished.load();
}

QString CDownloadStatusDlg::timeLeftText() const {
  return m_timeLeft->text();
}

QString CDownloadStatusDlg::speedText() const {
  return m_speed->text();
}

// ---- Deploy status dialog -------------------------------------------------------------------

CUpdateStatusDlg::CUpdateStatusDlg(ConsoleState& state, MessageBus& bus, Endpoint owner,
                                   WPARAM run, QWidget* parent)
    : QDialog(parent), m_state(state), m_bus(bus), m_owner(owner), m_run(run) {
  setObjectName(QStringLiteral("142"));
  setWindowTitle(updateCaption());
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  auto edit = [this](int id) {
    auto* line = new QLineEdit(this);
    line->setObjectName(QString::number(id));
    line->setReadOnly(true);
    return line;
  };
  m_total = edit(kTotal);
  m_succeeded = edit(kSucceeded);
  m_failed = edit(kFailed);
  form->addRow(tr("Servers in total:"), m_total);
  form->addRow(tr("Successful:"), m_succeeded);
  form->addRow(tr("Failed:"), m_failed);
  layout->addLayout(form);
  m_animation = makeAnimation(this);
  layout->addWidget(m_animation);

  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  m_state.receivers.updateStatusDialog = m_endpoint;
  // The silence limit counts from the dialog's creation, so servers that never report at all are
  // noticed too.
  m_lastReport = clockSeconds();
  (void)m_bus.setTimer(m_endpoint, kDeployTimer, kTimerPeriodMs);
}

// Gives up the receiver slot in the same way as the download dialog: only if no newer dialog has
// taken it.
CUpdateStatusDlg::~CUpdateStatusDlg() {
  Endpoint mine = m_endpoint;
  m_state.receivers.updateStatusDialog.compare_exchange_strong(mine, kNoEndpoint);
  m_bus.killTimer(m_endpoint, kDeployTimer);
  m_bus.unregisterWindow(m_endpoint);
}

LRESULT CUpdateStatusDlg::handle(const Message& message) {
  if (message.id() == WM_UPDATE_STATUS) {
    // The lParam tells which of the two record layouts the data has; any value but this one
    // selects the shorter.
    OnUpdateStatus(message.data(), message.lParam() == 0x8017);
    return 1;
  }
  if (message.id() == WM_TIMER && message.wParam() == kDeployTimer) {
    OnTimer();
    return 1;
  }
  return 0;
}

// Must be called before the first report: while the expected number is 0, OnUpdateStatus drops
// everything as surplus.
void CUpdateStatusDlg::SetTotal(int expected) {
  m_expected = expected;
  m_total->setText(QString::number(expected));
  m_succeeded->setText(QStringLiteral("0"));
  m_failed->setText(QStringLiteral("0"));
  m_animation->setVisible(true);
}

void CUpdateStatusDlg::showCounts() {
  m_succeeded->setText(QString::number(m_successes));
  m_failed->setText(QString::number(m_failures));
  m_succeeded->update();
  m_failed->update();
}

// Counts one server for each report, with results 0 and 1 as successes and others as failures.
// Result -1 and reports beyond the expected number are dropped without renewing the silence limit.
// With 3 expected, 2 successes and 1 failure complete the run.
void CUpdateStatusDlg::OnUpdateStatus(std::span<const std::byte> record, bool extended) {
  const protocol::PatchWaveStatusView status = protocol::decodePatchWaveStatus(record, extended);
  if (status.result == -1 || m_successes + m_failures >= m_expected) return;
  if (status.result == 0 || status.result == 1)
    ++m_successes;
  else
    ++m_failures;
  m_lastReport = clockSeconds();
  TracePrintf("CUpdateStatusDlg::OnEventBack(), dwRet %d, Total %d, Succ %d, Fail %d",
              static_cast<int>(status.result), m_expected, m_successes, m_failures);
  showCounts();
  // The last report closes the dialog with Accepted and returns at once, so no notice follows it,
  // even if it concerns the information server.
  if (m_successes + m_failures >= m_expected) {
    hide();
    done(QDialog::Accepted);
    return;
  }
  const std::string name = platform::toUtf8(status.serverName);
  const std::string informationServer = m_state.server().strISName;
  // The name is compared without regard to case. The test for an empty name keeps a report without
  // a server name from matching an information server whose name is not set.
  if (status.kind == kReportKindUpdate && !informationServer.empty() &&
      ::strcasecmp(name.c_str(), informationServer.c_str()) == 0) {
    ++m_notices;
    const QString text = resString(kStrUpdatingInformationServer);
    WaitDialog* notice = ShowWaitDialog(&text);
    if (notice) notice->setWindowFlag(Qt::WindowStaysOnTopHint);
    // The notice holds for four seconds of the console's clock, painting meanwhile.
    const platform::MonoTime deadline = platform::clock().deadlineAfter(kNoticeMs);
    // Short event loops keep the windows painting while user input is held back. The 10 ms timer
    // merely wakes the loop; the console's own clock decides when the notice ends.
    while (platform::clock().monotonic() < deadline) {
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    CloseWaitDialog(notice);
  }
}

// After more than 300 seconds without a counted report it tells the user, then posts
// WM_DEPLOY_DONE with the run tag. It does not close the dialog itself; that is left to the owner.
void CUpdateStatusDlg::OnTimer() {
  if (withinDay(clockSeconds() - m_lastReport) <= kSilenceSeconds) return;
  // Renewed before the message box opens, so that ticks arriving while it is up do not open
  // another at once.
  m_lastReport = clockSeconds();
  (void)UserPrompts::current().messageBox(resString(kStrNoResponseTargets), QString(),
                                          BoxIcon::None, BoxButtons::Ok);
  (void)m_bus.post(m_owner, Message(WM_DEPLOY_DONE, m_run, 0));
}

}  // namespace vg::console

// The scan now monitor window.
#include "console/tasks/scan_monitor_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "console/bus/ui_wait.h"
#include "console/channel/send_socket.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/settings/scan_commands.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "platform/core/clock.h"

namespace vg::console {
namespace {

// Shows the progress of started on-demand scans in a modeless window and lets the user pause,
// continue or stop the selected one. A ScanMonitorModel holds the rows and the rules for what is
// allowed; the dialog only draws them and passes clicks on. A one-second timer and pushed scan
// statuses feed the model, which reports changed rows through rowChanged. The model's commands go
// through a ScanMonitorCommands object, by default a MonitorConnection with its own socket to the
// information server. List row numbers and model row numbers must stay equal, since each is used
// to index the other.
constexpr int kHelpMonitor = 81;

// Draws the state icon of a row. Paused and lost have pictures of their own and return early;
// other values get the magnifier, with a mark added for halted or completed.
QIcon rowImage(int image) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (image == kMonitorImagePaused) {
    painter.fillRect(4, 3, 3, 10, QColor(0, 0, 128));
    painter.fillRect(9, 3, 3, 10, QColor(0, 0, 128));
    return QIcon(pixmap);
  }
  if (image == kMonitorImageLost) {
    painter.setBrush(QColor(200, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 14, 14);
    painter.fillRect(4, 7, 8, 2, Qt::white);
    return QIcon(pixmap);
  }
  // The magnifier, with a red cross (halted) or a green tick (completed).
  painter.setPen(QPen(QColor(60, 60, 60), 2));
  painter.drawEllipse(2, 2, 8, 8);
  painter.drawLine(9, 9, 14, 14);
  if (image == kMonitorImageHalted) {
    painter.setPen(QPen(QColor(220, 0, 0), 2));
    painter.drawLine(8, 8, 15, 15);
    painter.drawLine(15, 8, 8, 15);
  } else if (image == kMonitorImageCompleted) {
    painter.setPen(QPen(QColor(0, 150, 0), 2));
    painter.drawLine(7, 12, 10, 15);
    painter.drawLine(10, 15, 15, 8);
  }
  return QIcon(pixmap);
}

// Codes above 0x80000000 are shown in hexadecimal, as such result values are usually written, and
// smaller ones in decimal: 5 ends in "(5)", 0x80070005 in "(80070005)".
QString failureText(DWORD result) {
  const QString code = result <= 0x80000000u ? QString::number(static_cast<LONG>(result))
                                             : QString::number(result, 16);
  return resString(kStrFailedToComplete) + QStringLiteral(" (%1)").arg(code);
}

}  // namespace

MonitorConnection::MonitorConnection(ConsoleState& state) {
  const InformationServer server = state.server();
  auto socket = std::make_unique<CSendSocket>();
  // Name lookup and connect may take long: the window goes on painting meanwhile.
  const bool connected = callKeepingUiAlive([&] {
    return socket->Initial(server.strISAddress, static_cast<int>(server.nISPort),
                           kMonitorConnectionTimeOutMs) == 0;
  });
  // The socket is kept only after a successful connect. Otherwise m_socket stays null, and the
  // command methods below pass that null pointer on and return whatever result they get.
  if (connected)
    m_socket = std::move(socket);
  else
    TracePrintf("Socket Initial error!!!\n");
}

// Defined here, where CSendSocket is a complete type, as the unique_ptr needs for deleting it.
MonitorConnection::~MonitorConnection() = default;

DWORD MonitorConnection::status(const nodelink::structServerName& server,
                                protocol::ScanHandle handle, engine::structVirusScanStatus& status) {
  return getManualScanStatus(m_socket.get(), server, handle, status);
}
DWORD MonitorConnection::pause(const nodelink::structServerName& server, protocol::ScanHandle handle) {
  return pauseScanNow(m_socket.get(), server, handle);
}
DWORD MonitorConnection::resume(const nodelink::structServerName& server, protocol::ScanHandle handle) {
  return continueScanNow(m_socket.get(), server, handle);
}
DWORD MonitorConnection::stop(const nodelink::structServerName& server, protocol::ScanHandle handle) {
  return terminateScanNow(m_socket.get(), server, handle);
}

// Uses the monotonic clock, so setting the system time does not disturb elapsed times. The value
// has no meaning as a date; only differences between two readings count.
std::uint64_t CScanNowMonitorDlg::clockMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        platform::clock().monotonic().time_since_epoch())
                                        .count());
}

// The window flags name only a title and a minimize button, so the frame is asked for no close
// button. When no commands object is passed in, the real connection is made in the initializer
// list, before the window is built. That order matters because the model is constructed with
// *m_commands.
CScanNowMonitorDlg::CScanNowMonitorDlg(std::span<const protocol::ScanNowStartResult> results,
                                       ConsoleState& state,
                                       std::function<void(CScanNowMonitorDlg*)> onClose,
                                       QWidget* parent, std::unique_ptr<ScanMonitorCommands> commands)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::WindowMinimizeButtonHint),
      m_commands(commands ? std::move(commands) : std::make_unique<MonitorConnection>(state)),
      m_onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("11164"));
  setWindowTitle(tr("On-demand Scanning Monitor"));
  setModal(false);
  m_model = std::make_unique<ScanMonitorModel>(results, *m_commands, clockMs());
  m_model->trace = [](const std::string& line) { TracePrintf("%s", line.c_str()); };

  auto* layout = new QGridLayout(this);
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("1177"));
  m_list->setRootIsDecorated(false);
  // All column titles come from one resource string, separated by commas; their order must match
  // the columns that showRow fills.
  m_list->setHeaderLabels(resString(kStrMonitorColumns).split(QLatin1Char(',')));
  m_list->setColumnWidth(0, 80);
  m_list->setColumnWidth(1, 100);
  m_list->setColumnWidth(2, 100);
  m_list->header()->setStretchLastSection(true);
  layout->addWidget(m_list, 0, 0, 1, 4);
  // Adds a captioned line to the grid. A value alone spans three columns; with an extra widget it
  // takes one, and the extra goes into the column after it.
  auto addRow = [&](int row, const QString& caption, QWidget* value, QWidget* extra = nullptr) {
    layout->addWidget(new QLabel(caption, this), row, 0);
    layout->addWidget(value, row, 1, 1, extra ? 1 : 3);
    if (extra) layout->addWidget(extra, row, 2);
  };
  m_elapsed = makeLabel(this, 1039, QStringLiteral("00:00:00"));
  addRow(1, tr("Elapsed time:"), m_elapsed);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("1042"));
  m_progress->setTextVisible(false);
  m_progressText = makeLabel(this, 1047, QStringLiteral("0%"));
  addRow(2, tr("Progress:"), m_progress, m_progressText);
  m_cpu = new QProgressBar(this);
  m_cpu->setObjectName(QStringLiteral("1043"));
  m_cpu->setTextVisible(false);
  m_cpuText = makeLabel(this, 1048, QString());
  addRow(3, tr("CPU utilization:"), m_cpu, m_cpuText);
  const std::pair<int, QString> counts[5] = {{1030, tr("Total files:")},
                                             {1029, tr("Files scanned:")},
                                             {1035, tr("Virus/Malware detections:")},
                                             {1362, tr("Spyware/Grayware detections:")},
                                             {1041, tr("Files unable to be scanned:")}};
  // The five counters fill grid rows 4 to 8, which is why the buttons sit in row 9. Their order
  // here must match the values array in showSummary.
  for (int i = 0; i < 5; ++i) {
    m_counts[i] = makeLabel(this, counts[i].first, QStringLiteral("0"));
    addRow(4 + i, counts[i].second, m_counts[i]);
  }
  auto* buttons = new QHBoxLayout();
  m_pause = makeButton(this, 1031, tr("Pa&use"));
  m_stop = makeButton(this, 1033, tr("S&top"));
  m_close = makeButton(this, IDOK, tr("&Close"));
  auto* help = makeButton(this, 1053, tr("&Help"));
  buttons->addWidget(m_pause);
  buttons->addWidget(m_stop);
  buttons->addStretch(1);
  buttons->addWidget(m_close);
  buttons->addWidget(help);
  layout->addLayout(buttons, 9, 0, 1, 4);
  connect(m_pause, &QPushButton::clicked, this, &CScanNowMonitorDlg::onPause);
  connect(m_stop, &QPushButton::clicked, this, &CScanNowMonitorDlg::onStop);
  connect(m_close, &QPushButton::clicked, this, &CScanNowMonitorDlg::requestClose);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpMonitor); });
  connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The current item can become null when the list loses its current row; the model then keeps
    // its selection.
    if (!item) return;
    m_model->select(m_list->indexOfTopLevelItem(item));
    showSummary();
  });

  const auto& rows = m_model->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, QString::fromStdString(rows[i].name));
    showRow(static_cast<int>(i));
  }
  // Connected only after the list has a row for each model row, because the callback looks rows up
  // by index.
  m_model->rowChanged = [this](int row) {
    showRow(row);
    showSummary();
  };
  if (!rows.empty()) {
    // Making the first row current fires the handler above, which selects row 0 in the model too.
    m_list->setCurrentItem(m_list->topLevelItem(0));
    m_list->setFocus();
  }
  // Also needed with no rows at all, to set the buttons to the state the model allows.
  showSummary();
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, &CScanNowMonitorDlg::tick);
  m_timer->start(1000);
  resize(460, 420);
}

CScanNowMonitorDlg::~CScanNowMonitorDlg() {
  m_timer->stop();
  // Detaches the model from the window, so a late row change cannot draw into widgets that are
  // being torn down.
  m_model->rowChanged = nullptr;
}

// The summary is redrawn at each tick even if no row was reported as changed, since the elapsed
// time may move on by itself.
void CScanNowMonitorDlg::tick() {
  m_model->onTimer(clockMs());
  showSummary();
}

// Hands a pushed status to the model and draws nothing here; the redraw is left to rowChanged and
// the next tick.
void CScanNowMonitorDlg::onScanStatus(ServerKey key, std::string_view name,
                                      protocol::ScanHandle handle) {
  m_model->onScanStatus(key, name, handle);
}

void CScanNowMonitorDlg::showRow(int index) {
  QTreeWidgetItem* item = m_list->topLevelItem(index);
  if (!item) return;
  const ScanMonitorRow& row = m_model->rows()[static_cast<std::size_t>(index)];
  item->setIcon(0, rowImage(row.image));
  item->setText(1, QString::number(row.viruses));
  item->setText(2, QString::number(row.spyware));
  item->setText(3, QStringLiteral("%1 %").arg(row.progress));
}

void CScanNowMonitorDlg::showSummary() {
  const int selected = m_model->selected();
  // A negative index means no selection: the figures stay as they are, but the buttons below are
  // still updated.
  if (selected >= 0) {
    const ScanMonitorRow& row = m_model->rows()[static_cast<std::size_t>(selected)];
    const std::uint64_t seconds = row.elapsedMs / 1000;
    // For 3,725,000 ms there are 3725 seconds: 3725 / 3600 gives 1 hour, 62 % 60 gives 2 minutes
    // and 3725 % 60 gives 5 seconds, shown as "01:02:05". Hours are not wrapped at 24.
    m_elapsed->setText(QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                                         static_cast<int>(seconds / 60 % 60),
                                         static_cast<int>(seconds % 60)));
    m_progress->setValue(row.progress);
    m_progressText->setText(QStringLiteral("%1%").arg(row.progress));
    // The CPU figure counts only while the scan runs and is below 100 percent; otherwise the bar
    // drops to 0 and its text is emptied, so no old reading stays on show.
    const bool busy = row.state == ScanMonitorState::Scanning && row.progress < 100;
    m_cpu->setEnabled(busy);
    m_cpu->setValue(busy ? row.cpu : 0);
    m_cpuText->setText(busy ? QStringLiteral("%1%").arg(row.cpu) : QString());
    const DWORD values[5] = {row.total, row.scanned, row.viruses, row.spyware, row.unable};
    for (int i = 0; i < 5; ++i) m_counts[i]->setText(QString::number(values[i]));
  }
  m_pause->setEnabled(m_model->pauseEnabled());
  m_stop->setEnabled(m_model->stopEnabled());
  // One button serves both actions, so its caption has to follow the model, which decides in
  // pauseOrContinue() what a click does.
  m_pause->setText(resString(m_model->pauseShowsContinue() ? kStrContinue : kStrPause));
  m_close->setEnabled(m_model->canClose());
}

// A failure shows the general message without a code. The summary is refreshed after success and
// failure alike, as the attempt may have changed the row's state.
void CScanNowMonitorDlg::onPause() {
  const DWORD result = m_model->pauseOrContinue();
  if (result != 0)
    (void)UserPrompts::current().messageBox(resString(kStrFailedToComplete), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
  showSummary();
  raise();
}

void CScanNowMonitorDlg::onStop() {
  const DWORD result = m_model->stop();
  // An unknown scan handle or an unreachable server is passed over without a message box; other
  // failures are shown with their code.
  if (result != 0 && result != protocol::kScanHandleUnknown && !isUnreachableResult(result))
    (void)UserPrompts::current().messageBox(failureText(result), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
  showSummary();
  raise();
}

// Does not close the window itself: once the model allows it, the dialog hands its own pointer to
// the callback given at construction. The callback may dispose of the dialog, so nothing should
// touch members after that call.
void CScanNowMonitorDlg::requestClose() {
  if (!m_model->canClose()) return;
  if (m_onClose) m_onClose(this);
}

void CScanNowMonitorDlg::closeEvent(QCloseEvent* event) {
  // The event is always refused, so a close request from the window system follows the same path
  // as the Close button and cannot bypass canClose().
  event->ignore();
  requestClose();
}

}  // namespace vg::console

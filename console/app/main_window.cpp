// The main window's layout, messages, timers, view switching and close.
#include "console/app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "console/alerts/notification_view.h"
#include "console/alerts/outbreak_alert_view.h"
#include "console/alerts/ov_agent_view.h"
#include "console/app/console_icons.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/datetime/date_time.h"
#include "console/frame/form_view.h"
#include "console/frame/list_bar.h"
#include "console/frame/panes.h"
#include "console/frame/worker_registry.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/settings/deny_write_view.h"
#include "console/settings/exclusion_view.h"
#include "console/settings/realtime_scan_view.h"
#include "console/tasks/existing_task_view.h"
#include "console/tasks/new_task_view.h"
#include "console/tasks/log_view.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/scan_result_reader.h"
#include "console/tasks/scan_result_view.h"
#include "console/state/profile.h"
#include "console/text/console_trace.h"
#include "console/tree/server_tree_view.h"
#include "console/update/rollback_view.h"
#include "console/update/update_view.h"
#include "platform/core/clock.h"

namespace vg::console {
namespace {

// How long the close waits for the commands in flight (100 times 10 ms).
constexpr DWORD kInFlightWaitMs = 1000;
// Together with kMaxCloseRetries this bounds the wait for threads: 20 retries of 100 ms put the
// close off by about 2 seconds in all.
constexpr int kCloseRetryMs = 100;
constexpr int kMaxCloseRetries = 20;
// The date and time labels can lag behind by up to this long, 10 seconds.
constexpr int kClockPeriodMs = 10000;
// The marquee moves one character per step, so 10 characters take 1.5 seconds.
constexpr int kMarqueeStepMs = 150;
constexpr UINT kStrMarquee = 61591;
constexpr UINT kStrLogItems = 3283;
constexpr UINT kStrTooManyLogItems = 3284;
constexpr UINT kStrTaskItems = 3349;
constexpr UINT kStrServers = 3660;

// The right pane's views in order.
struct ViewSpec {
  // Picks the view's class in buildPanes when kind is -1. A new label needs its own branch there,
  // or no view is added for it.
  const char* label;
  int kind;  // scan-result kind for the three scan-result views, -1 otherwise
};
// buildPanes adds the views in this order and the window then speaks of them by number, so moving
// a row changes which view a command opens. The scan-result kinds do not follow the rows: rows 3,
// 4 and 5 carry 0, 2 and 1.
constexpr ViewSpec kViews[kViewCount] = {
    {"VGNewTask", -1},      {"VGExistingTask", -1},  {"VGScanNow", -1},
    {"VGServerStatus", 0},  {"VGScanNowLog", 2},     {"VGTaskScanLog", 1},
    {"VGUpdate", -1},       {"VGRollback", -1},      {"VGViewLog", -1},
    {"VGRealtime", -1},     {"VGExclusion", -1},     {"VGDenyWriteList", -1},
    {"VGNotification", -1}, {"VGOutbreakAlert", -1}, {"VGOVAgentSetting", -1},
};

// Puts the count in place of "%li" in the resource text, so "%li items" with 12 becomes "12
// items". A text without that mark comes back unchanged.
QString countText(UINT id, LPARAM count) {
  QString text = resString(id);
  text.replace(QLatin1String("%li"), QString::number(count));
  return text;
}

}  // namespace

// The order of the steps matters. The endpoint is registered before the panes, since the tree and
// several views are given it. The status bar comes before the first UpdateClock, which writes to
// its labels, and the menus before UpdateConnectingConsoleMenu. The tree's refresh thread starts
// last, when the window it works for is complete, and only if the services ask for it.
MainWindow::MainWindow(ConsoleState& state, MessageBus& bus, const ListBarImages& images,
                       MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), m_state(state), m_bus(bus), m_services(std::move(services)) {
  setObjectName(QStringLiteral("Norvale_VG5_Admin_MainWnd"));
  setWindowTitle(resString(kStrAppTitle));
  setWindowIcon(consoleIcon(32));
  // A failed registration is not fatal: the member keeps its default value and the window opens
  // all the same.
  if (auto registered = platform::RegisteredWindow::add(objectName().toStdString(),
                                                        windowTitle().toStdString()))
    m_registeredWindow = std::move(*registered);
  // Connected after the first title was set, because add was already given that one; later changes
  // are passed on from here.
  connect(this, &QWidget::windowTitleChanged, this, [this](const QString& title) {
    (void)m_registeredWindow.setTitle(title.toStdString());
  });
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  buildPanes(images);
  buildStatusBar();
  buildMenus();
  UpdateConnectingConsoleMenu();
  m_clockTimer = new QTimer(this);
  connect(m_clockTimer, &QTimer::timeout, this, &MainWindow::UpdateClock);
  // Called once by hand, or the labels would stay empty until the timer first fires after 10
  // seconds.
  UpdateClock();
  m_clockTimer->start(kClockPeriodMs);
  m_refreshTimer = new QTimer(this);
  connect(m_refreshTimer, &QTimer::timeout, this, &MainWindow::OnRefresh);
  StartRefreshTimer();
  if (m_services.startTreeRefresh) m_tree->startRefreshThread();
}

// Child widgets are deleted by the base class after this body, so whatever could still reach them
// is cut off here first.
MainWindow::~MainWindow() {
  // The reader ends before the views it fills go.
  if (m_scanResults) m_scanResults->stop();
  // Takes back the pointer handed out in buildPanes before the tree itself is deleted.
  setTreeView(nullptr);
  // The registered handler captures this, so it must not outlive the window.
  m_bus.unregisterWindow(m_endpoint);
}

// Nests three splitters: the list bar stands left of a title strip, and below the title the tree
// stands left of the right pane. Each widget gets its splitter as parent, which places it there
// and makes the splitter its owner, so the order of creation is the order on screen.
void MainWindow::buildPanes(const ListBarImages& images) {
  m_outerSplitter = new QSplitter(Qt::Horizontal, this);
  m_outerSplitter->setObjectName(QStringLiteral("OuterSplitter"));
  m_listBar = new ListBar(images, m_outerSplitter);
  // A click in the list bar skips ShowListView, since the number comes from the bar itself and its
  // open group need not change.
  connect(m_listBar, &ListBar::viewChosen, this, [this](int view) {
    m_nCurrentView = view;
    ActivateView();
  });
  m_titleSplitter = new CFixSplitterWnd(Qt::Vertical, m_outerSplitter);
  m_titleSplitter->setObjectName(QStringLiteral("TitleSplitter"));
  m_titleSplitter->setHandleWidth(1);
  m_title = new CVGTitleView(images.captions, images.small, m_titleSplitter);
  m_paneSplitter = new CHBSptwnd(Qt::Horizontal, m_titleSplitter);
  m_paneSplitter->setObjectName(QStringLiteral("PaneSplitter"));
  // The tree runs and checks commands through these two callbacks, so its commands obey the same
  // rules as the menus.
  m_tree = new ServerTreeView(
      m_state, m_bus, m_endpoint, [this](UINT id) { runCommand(id); },
      [this](UINT id) { return commandEnabledNow(id); }, m_paneSplitter);
  setTreeView(m_tree);
  m_rightPane = new CVGRightPane(m_paneSplitter);
  // One reader for the three scan-result views.
  m_scanResults =
      std::make_shared<ScanResultReader>(m_state, m_bus, m_state.nDisplayLogLimit.load());
  for (int view = 0; view < kViewCount; ++view) {
    const QString label = QString::fromLatin1(kViews[view].label);
    // The kind is tested before the labels: a row with a kind of 0 or more becomes a scan-result
    // view whatever its label says.
    if (kViews[view].kind >= 0)
      m_rightPane->AddView(new CVGServerStatus(m_state, m_bus, m_endpoint,
                                               static_cast<ScanResultMode>(kViews[view].kind),
                                               m_scanResults, m_rightPane));
    else if (label == QLatin1String("VGScanNow"))
      m_rightPane->AddView(new CVGScanNow(m_state, m_bus, m_rightPane));
    else if (label == QLatin1String("VGExistingTask"))
      m_rightPane->AddView(new CVGExistingTask(m_state, m_bus, m_endpoint, m_rightPane));
    else if (label == QLatin1String("VGViewLog"))
      m_rightPane->AddView(new CVGViewLog(m_state, m_bus, m_endpoint, m_rightPane));
    else if (label == QLatin1String("VGRealtime"))
      m_rightPane->AddView(new CVGRealtimeScan(m_rightPane));
    else if (label == QLatin1String("VGExclusion"))
      m_rightPane->AddView(new CVGExclusionList(m_rightPane));
    else if (label == QLatin1String("VGDenyWriteList"))
      m_rightPane->AddView(new CVGDenyWriteList(m_rightPane));
    else if (label == QLatin1String("VGNotification"))
      m_rightPane->AddView(new CVGNotification(m_rightPane));
    else if (label == QLatin1String("VGOutbreakAlert"))
      m_rightPane->AddView(new CVGOutbreakAlert(m_rightPane));
    else if (label == QLatin1String("VGOVAgentSetting"))
      m_rightPane->AddView(new CVGOVAgentSetting(m_rightPane));
    else if (label == QLatin1String("VGUpdate"))
      m_rightPane->AddView(new CVGUpdate(m_state, m_bus, m_endpoint, m_rightPane));
    else if (label == QLatin1String("VGRollback"))
      m_rightPane->AddView(new CVGRollback(m_state, m_rightPane));
    else if (label == QLatin1String("VGNewTask"))
      m_rightPane->AddView(new CVGNewTask(m_state, m_rightPane));
  }
  // Stretch 0 and 1 give the extra room to the second pane when the window grows, so the list bar,
  // the title and the tree keep their size.
  m_titleSplitter->setStretchFactor(0, 0);
  m_titleSplitter->setStretchFactor(1, 1);
  m_paneSplitter->setStretchFactor(0, 0);
  m_paneSplitter->setStretchFactor(1, 1);
  m_outerSplitter->setStretchFactor(0, 0);
  m_outerSplitter->setStretchFactor(1, 1);
  // A saved width below the minimum is raised to it, so a pane cannot come back too narrow to use.
  // The keys are the ones saveOnClose writes.
  const int listWidth =
      std::max(getProfileInt(kUiSection, "VigilorOutlookWidth", 150), kMinimumListBarWidth);
  const int treeWidth =
      std::max(getProfileInt(kUiSection, "VigilorTreeViewWidth", 230), kMinimumTreeWidth);
  // QSplitter fits the sizes to the room it has, so 10000 need not be exact; it just makes the
  // second pane by far the larger.
  m_outerSplitter->setSizes({listWidth, 10000});
  m_paneSplitter->setSizes({treeWidth, 10000});
  m_titleSplitter->setSizes({kTitleHeight, 10000});
  setCentralWidget(m_outerSplitter);
}

// Pane 0 takes the item counts and stretches, pane 1 the marquee, and panes 2 and 3 the date and
// time. The last three are permanent widgets, so a temporary status message does not hide them.
void MainWindow::buildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("59393"));
  // A width of 0 means no minimum; pane 1 gets a fixed width below, and only if the marquee is on.
  const int widths[] = {100, 0, 80, 95};
  for (int pane = 0; pane < 4; ++pane) {
    m_statusPanes[pane] = new QLabel(this);
    m_statusPanes[pane]->setObjectName(QStringLiteral("StatusPane%1").arg(pane));
    if (widths[pane] > 0) m_statusPanes[pane]->setMinimumWidth(widths[pane]);
  }
  statusBar()->addWidget(m_statusPanes[0], 1);
  statusBar()->addPermanentWidget(m_statusPanes[1]);
  statusBar()->addPermanentWidget(m_statusPanes[2]);
  statusBar()->addPermanentWidget(m_statusPanes[3]);
  if (getProfileInt(kUiSection, "ShowMarquee", 1) != 0) {
    QLabel* marquee = m_statusPanes[1];
    marquee->setFixedWidth(260);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    marquee->setFont(font);
    // The scroll position is kept on the label itself, so the timer's lambda needs no member for
    // it.
    marquee->setProperty("offset", 0);
    m_marquee = new QTimer(this);
    connect(m_marquee, &QTimer::timeout, this, [marquee] {
      // The five blanks part the end of the text from its next start, and they keep the size above
      // 0 for the modulo below even if the resource text is empty.
      const QString text = resString(kStrMarquee) + QStringLiteral("     ");
      // For "ABC" the padded text has 8 characters: offset 1 shows "BC", the blanks and then "A",
      // and after offset 7 it wraps to 0.
      const int offset = (marquee->property("offset").toInt() + 1) % text.size();
      marquee->setProperty("offset", offset);
      marquee->setText(text.mid(offset) + text.left(offset));
    });
    marquee->setText(resString(kStrMarquee));
    m_marquee->start(kMarqueeStepMs);
  } else {
    m_statusPanes[1]->clear();
  }
}

// Gives null for an id without an action, so callers have to test the result.
QAction* MainWindow::action(UINT id) const {
  const auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

QLabel* MainWindow::statusPane(int index) const {
  return index >= 0 && index < 4 ? m_statusPanes[index] : nullptr;
}

// Serves what arrives at the window's endpoint. An unknown message returns 0, as most handled ones
// do, so 0 does not tell the sender whether anything was done.
LRESULT MainWindow::handle(const Message& message) {
  switch (message.id()) {
    case WM_SHOW_CONSOLE:
      showConsole();
      return 1;
    case WM_SHOW_LIST_VIEW:
      return ShowListView(static_cast<int>(message.wParam()), static_cast<int>(message.lParam()));
    case WM_REFRESH_VIEW:
      // A wParam of 1 asks for the full refresh with its debounce; other values only show the
      // current view again.
      if (message.wParam() == 1)
        OnRefresh();
      else
        m_rightPane->ShowView(m_nCurrentView);
      return 0;
    case WM_FOCUS_PANE:
      // 0 means the tree, other values the view now shown on the right, if there is one.
      // ActivateView posts this message after each switch.
      if (message.wParam() == 0) {
        m_tree->setFocus();
      } else if (QWidget* view = m_rightPane->currentWidget()) {
        view->setFocus();
      }
      return 0;
    case WM_STATUS_COUNT:
      onStatusCount(message.wParam(), message.lParam());
      return 0;
    case WM_CONSOLE_SHUTDOWN:
      onConsoleShutdown();
      return 0;
    case WM_TREE_QUERY:
      // Sent on rather than posted, because the asker needs the tree's answer as the result.
      return m_bus.send(m_tree->endpoint(), message);
    case WM_CLOSE:
      // The retries that closeEvent posts come back in through here.
      close();
      return 0;
    default:
      return 0;
  }
}

void MainWindow::showConsole() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void MainWindow::UpdateClock() {
  std::string date, time;
  const LocalTime now = localTimeNow();
  FormatDateAndTimeNow(&now, &date, &time, false);
  m_statusPanes[2]->setText(QString::fromStdString(date));
  m_statusPanes[3]->setText(QString::fromStdString(time));
}

// Reads the period from the profile each time, so calling it again puts a changed setting into
// effect and starts the period anew.
void MainWindow::StartRefreshTimer() {
  m_refreshTimer->stop();
  m_refreshTimer->start(static_cast<int>(
      refreshPeriodMs(getProfileInt(kAdminServerSection, "VigilorRefreshPeriod", 5))));
}

// Runs from the timer, the menu and WM_REFRESH_VIEW. For the update, rollback and agent setting
// views it shows the view again and leaves the tree alone. Otherwise it only sets the tree refresh
// event and does not wait for the refresh.
void MainWindow::OnRefresh() {
  if (m_nCurrentView == kViewUpdate || m_nCurrentView == kViewRollback ||
      m_nCurrentView == kViewAgentSetting) {
    m_rightPane->ShowView(m_nCurrentView);
    return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       platform::clock().now().time_since_epoch())
                       .count();
  // The debounce works in whole seconds; a request it turns down is dropped, not kept for later.
  if (!m_refreshDebounce.accept(now)) return;
  ++m_refreshesRequested;
  if (m_state.events.hTreeRefreshEvent.valid()) (void)m_state.events.hTreeRefreshEvent.set();
}

LRESULT MainWindow::ShowListView(int view, int group) {
  // View 16 is kept, while 17 and above fall back to view 0.
  m_nCurrentView = view > 16 ? 0 : view;
  // A group outside 0 to 8 leaves the list bar as it is, so a caller can switch the view alone.
  if (group >= 0 && group <= 8) m_listBar->openGroupAt(group);
  ActivateView();
  return 0;
}

// Makes m_nCurrentView visible, so callers set that member first. The switch event is pulsed
// before the title and the pane change. The focus is posted, not set here, so it moves only after
// the switch is done.
void MainWindow::ActivateView() {
  if (m_state.events.hViewSwitchEvent.valid()) (void)m_state.events.hViewSwitchEvent.pulse();
  m_title->SetTitleView(m_nCurrentView);
  m_rightPane->ShowView(m_nCurrentView);
  if (m_nCurrentView == kViewUpdate || m_nCurrentView == kViewRollback) {
    // Update and rollback run without the tree. The flag reaches the menus through selectionState,
    // and the other views set it again.
    m_paneSplitter->Collapse(1);
    m_bTreeCommandsEnabled = false;
    (void)m_bus.post(m_endpoint, Message(WM_FOCUS_PANE, 1, 0));
  } else {
    m_paneSplitter->Restore();
    m_bTreeCommandsEnabled = true;
    (void)m_bus.post(m_endpoint, Message(WM_FOCUS_PANE, 0, 0));
  }
}

// Writes a count to the first status pane: kind 0 counts log items, 1 task items and other kinds
// servers. Negative counts, and counts that arrive once a stop is requested, are ignored.
void MainWindow::onStatusCount(WPARAM kind, LPARAM count) {
  if (count < 0 || m_state.stopRequested()) return;
  const UINT id = kind == 0 ? kStrLogItems : (kind == 1 ? kStrTaskItems : kStrServers);
  m_statusPanes[0]->setText(countText(id, count));
  // A count equal to the limit suggests that the list was cut there. The depth guard keeps a
  // second box from opening when another such count arrives while the first is still up.
  if (kind == 0 && count == m_state.nDisplayLogLimit.load() && m_nNoticeDepth == 0) {
    ++m_nNoticeDepth;
    (void)UserPrompts::current().messageBox(resString(kStrTooManyLogItems), {},
                                            BoxIcon::Information, BoxButtons::Ok);
    --m_nNoticeDepth;
  }
}

// Ends the console for an update: it raises the stop event, shows a notice and calls endProcess
// after shutdownNoticeMs. The flag lets only the first message through, so there is one notice and
// one timer.
void MainWindow::onConsoleShutdown() {
  if (m_shutdownStarted) return;
  m_shutdownStarted = true;
  if (m_state.events.hStopEvent.valid()) (void)m_state.events.hStopEvent.set();
  auto* notice = new QDialog(this);
  notice->setObjectName(QStringLiteral("11193"));
  notice->setWindowTitle(tr("Program Information"));
  auto* layout = new QVBoxLayout(notice);
  layout->addWidget(new QLabel(tr("Management Console is about to close. It will be "
                                  "automatically launched again after the updating is done."),
                               notice));
  // Not modal, so the window goes on working and the timer below can run its course.
  notice->setModal(false);
  notice->show();
  m_shutdownNotice = notice;
  // With this as context the callback is dropped if the window is destroyed first.
  QTimer::singleShot(m_services.shutdownNoticeMs, this, [this] {
    if (m_shutdownNotice) m_shutdownNotice->deleteLater();
    if (m_services.endProcess) m_services.endProcess();
  });
}

// Stores the window's place, the pane widths, the chosen server and the tree's settings for the
// next start. It needs the panes alive, as it reads their sizes.
void MainWindow::saveOnClose() {
  // A maximized or minimized window saves the geometry it would return to, not the one it has now.
  const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  // A collapsed tree has no useful width of its own, so the minimum is stored in its place.
  const int treeWidth = m_paneSplitter->collapsed() ? kMinimumTreeWidth
                                                    : m_paneSplitter->sizes().value(0);
  // One rewrite of ADMIN.INI per section.
  const std::vector<platform::ini::Entry> ui = {
      {"ADMINInitX", std::to_string(normal.x())},
      {"ADMINInitY", std::to_string(normal.y())},
      {"ADMINInitCX", std::to_string(normal.width())},
      {"ADMINInitCY", std::to_string(normal.height())},
      {"VigilorOutlookWidth", std::to_string(m_outerSplitter->sizes().value(0))},
      {"VigilorTreeViewWidth", std::to_string(treeWidth)}};
  (void)writeProfileKeys(kUiSection, ui);
  // One copy serves all three keys, so name, host name and address belong to the same server even
  // if the state changes meanwhile.
  const InformationServer server = m_state.server();
  const std::vector<platform::ini::Entry> adminServer = {
      {"InformationServerName", server.strISName},
      {"InformationServerHostName", server.strISHostName},
      {"InformationServerIP", server.strISAddress}};
  (void)writeProfileKeys(kAdminServerSection, adminServer);
  m_tree->saveSettings();
}

// May run several times for one close. The first pass winds down the work and saves the settings;
// every pass then checks the registered threads and either puts the close off or accepts it.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (!m_closingStarted) {
    // Set before the wait, because messages are served during it and another close could arrive;
    // that one skips this block.
    m_closingStarted = true;
    // Commands in flight get a moment to finish (sent messages are served meanwhile).
    if (!m_bus.waitPumping([this] { return m_state.nCommandsInFlight.load() == 0; },
                           kInFlightWaitMs) &&
        m_state.events.hStopEvent.valid())
      (void)m_state.events.hStopEvent.set();
    // Set whether or not the commands finished in time. The stop event comes after their grace
    // period, so they are not told to stop too early.
    m_state.bConsoleClosing = 1;
    if (m_state.events.hStopEvent.valid()) (void)m_state.events.hStopEvent.set();
    saveOnClose();
    m_clockTimer->stop();
    m_refreshTimer->stop();
  }
  auto& threads = RegisteredThreads::instance();
  TracePrintf("CMainFrame::OnClose() ==> enter %d", static_cast<int>(threads.size()));
  // Looks only at the first thread: an ended one is removed and the next moves up, while a running
  // one holds up the close even if later ones have ended.
  while (auto first = threads.first()) {
    TracePrintf("CMainFrame::OnClose() ==> start waiting");
    if (!first->ended.load()) {
      // The retries are counted for the close as a whole, not per thread. The 21st pass finds 20
      // used up, leaves the loop and accepts the close with threads still registered.
      if (m_closeRetries >= kMaxCloseRetries) {
        TracePrintf("CMainFrame::OnClose() ==> exceed wait count");
        break;
      }
      TracePrintf("CMainFrame::OnClose() ==> wait failed...");
      ++m_closeRetries;
      // Put the close off without blocking the window: it comes back in 100 ms.
      QTimer::singleShot(kCloseRetryMs, this,
                         [this] { (void)m_bus.post(m_endpoint, Message(WM_CLOSE, 0, 0)); });
      // Ignoring the event keeps the window open, and returning lets it serve messages until the
      // posted WM_CLOSE starts the next pass.
      event->ignore();
      return;
    }
    TracePrintf("CMainFrame::OnClose() ==> wait success");
    threads.removeFirst();
  }
  TracePrintf("CMainFrame::OnClose() ==> finish wait");
  event->accept();
}

}  // namespace vg::console

// The main window's frame, messages and close.
#include "console/app/main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

#include "console/app/console_icons.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"

namespace vg::console {
namespace {

// How long the close waits for the commands in flight (100 times 10 ms).
constexpr DWORD kInFlightWaitMs = 1000;

}  // namespace

MainWindow::MainWindow(ConsoleState& state, MessageBus& bus, QWidget* parent)
    : QMainWindow(parent), m_state(state), m_bus(bus) {
  setObjectName(QStringLiteral("Norvale_VG5_Admin_MainWnd"));
  setWindowTitle(resString(kStrAppTitle));
  setWindowIcon(consoleIcon(32));
  auto* empty = new QWidget(this);
  empty->setObjectName(QStringLiteral("ViewArea"));
  empty->setAutoFillBackground(true);
  setCentralWidget(empty);
  auto* server = new QLabel(QString::fromStdString(state.server().strISName), this);
  server->setObjectName(QStringLiteral("ServerName"));
  statusBar()->addPermanentWidget(server);
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
}

MainWindow::~MainWindow() {
  m_bus.unregisterWindow(m_endpoint);
}

LRESULT MainWindow::handle(const Message& message) {
  switch (message.id()) {
    case WM_SHOW_CONSOLE:
      showConsole();
      return 1;
    case WM_CONSOLE_SHUTDOWN:
      close();
      return 1;
    default:
      return 0;
  }
}

void MainWindow::showConsole() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!m_closed) {
    m_closed = true;
    // Commands in flight get a moment to finish; then everything still waiting stops.
    (void)m_bus.waitPumping([this] { return m_state.nCommandsInFlight.load() == 0; },
                            kInFlightWaitMs);
    m_state.bConsoleClosing = 1;
    if (m_state.events.hStopEvent.valid()) (void)m_state.events.hStopEvent.set();
    const InformationServer server = m_state.server();
    (void)writeProfileString(kAdminServerSection, "InformationServerName", server.strISName);
    (void)writeProfileString(kAdminServerSection, "InformationServerHostName",
                             server.strISHostName);
    (void)writeProfileString(kAdminServerSection, "InformationServerIP", server.strISAddress);
  }
  event->accept();
}

}  // namespace vg::console

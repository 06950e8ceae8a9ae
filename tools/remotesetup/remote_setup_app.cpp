// The remote install tool's start-up and exit.
#include "tools/remotesetup/remote_setup_app.h"

#include <QApplication>
#include <QCursor>
#include <QMetaObject>

#include "console/app/crash_filter.h"
#include "console/app/single_instance.h"
#include "console/bus/ui_wait.h"
#include "console/channel/host_addresses.h"
#include "console/channel/send_socket.h"
#include "console/logon/logon_dialog.h"
#include "console/logon/registration.h"
#include "console/logon/tool_channel_ui.h"
#include "console/messages/user_prompts.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "tools/remotesetup/logon.h"
#include "tools/remotesetup/remote_setup_dialog.h"
#include "tools/remotesetup/smb_network_source.h"
#include "tools/remotesetup/status_router.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {
namespace {

constexpr DWORD kSearchTimeOutMs = 5000;
constexpr char kLoopbackAddress[] = "127.0.0.1";

QString message(int id) { return QString::fromStdString(text(id)); }

}  // namespace

CRemoteSetupApp::CRemoteSetupApp(QApplication& application, Options options)
    : m_application(application), m_options(std::move(options)) {}

CRemoteSetupApp::~CRemoteSetupApp() { (void)ExitInstance(); }

bool CRemoteSetupApp::InitInstance() {
  m_prompts = m_options.prompts;
  if (m_prompts == nullptr) {
    m_ownPrompts = std::make_unique<console::WidgetPrompts>();
    m_prompts = m_ownPrompts.get();
  }
  console::UserPrompts::setCurrent(m_prompts);
  m_application.setApplicationName(message(kTextApplicationTitle));

  // One tool or console per user: a running one is asked to show itself.
  const auto folder = m_options.instanceFolder.empty() ? console::SingleInstance::defaultFolder()
                                                       : m_options.instanceFolder;
  m_singleInstance = std::make_unique<console::SingleInstance>(
      folder, [this](console::InstanceRequest request) {
        if (request != console::InstanceRequest::Show) return false;
        bool shown = false;
        QMetaObject::invokeMethod(
            &m_application,
            [&] {
              if (!m_window) return;
              if (m_window->isMinimized()) m_window->showNormal();
              m_window->raise();
              m_window->activateWindow();
              shown = true;
            },
            Qt::BlockingQueuedConnection);
        return shown;
      });
  if (!m_singleInstance->PreventSecondInstance()) return false;
  console::installCrashFilter();
  if (!m_state.events.create()) return false;

  // The information server: the command line's name or address, else this computer.
  const std::string given = m_options.arguments.join(' ').trimmed().toStdString();
  m_server.strISName = given.empty() ? console::localHostName() : given;
  m_server.strISHostName = m_server.strISName;
  m_server.strISAddress = given.empty() ? kLoopbackAddress : given;
  DWORD port = console::kDefaultServerPort;
  bool found = false;
  for (const std::string& host : {m_server.strISAddress, m_server.strISName}) {
    if (host.empty()) continue;
    found = console::callKeepingUiAlive(
        [&] { return DUDU_SearchForAgentByName(host.c_str(), &port, kSearchTimeOutMs) != 0; });
    if (found) break;
  }
  std::shared_ptr<console::CSendSocket> socket;
  if (found) {
    m_server.nISPort = port;
    socket = std::make_shared<console::CSendSocket>();
    const DWORD connected = console::callKeepingUiAlive([&] {
      return socket->Initial(m_server.strISAddress, static_cast<int>(port),
                             console::kMainSocketTimeOutMs);
    });
    if (connected != err::kSuccess) socket.reset();
  }
  if (!socket) {
    (void)m_prompts->messageBox(
        message(kTextConnectFailed).replace(QStringLiteral("%s"),
                                            QString::fromStdString(m_server.strISName)),
        message(kTextApplicationTitle), console::BoxIcon::Error, console::BoxButtons::Ok);
    return false;
  }
  m_state.switchServer(m_server, socket);
  m_channelUi = std::make_unique<console::ToolChannelUi>([this] { return logOn(); });
  m_channel = std::make_unique<console::CommandChannel>(m_state, m_channelUi.get());
  console::CommandChannel::setInstance(m_channel.get());
  if (m_options.network == nullptr) m_ownNetwork = std::make_unique<SmbNetworkSource>();
  return true;
}

bool CRemoteSetupApp::logOn() {
  if (m_logonOpen) return false;
  m_logonOpen = true;
  // The window shows the server's name in upper case.
  console::InformationServer shown = m_state.server();
  shown.strISName = QString::fromStdString(shown.strISName).toUpper().toStdString();
  RemoteSetupLogonPresenter presenter(m_state, shown, *m_prompts);
  console::LogonDialog dialog(presenter, m_window.get());
  dialog.setWindowTitle(message(kTextApplicationTitle));
  const bool logged = dialog.exec() == QDialog::Accepted;
  m_logonOpen = false;
  if (logged) m_registered = true;
  return logged;
}

void CRemoteSetupApp::Run() {
  NetworkSource& network = m_options.network ? *m_options.network : *m_ownNetwork;
  m_window = std::make_unique<RemoteSetupDialog>(m_state, *m_channel, *m_prompts, network);
  // The listener first, with the status callback: only the server logged on to may push.
  m_router = std::make_unique<InstallStatusRouter>(
      m_server.strISAddress,
      [this](const protocol::EventRemoteInstallStatusPayload& status) {
        if (m_window) m_window->postStatus(status);
      },
      [this] { return m_state.stopRequested(); });
  InstallStatusRouter::setInstance(m_router.get());
  m_listening = DUDU_CreateListenThread(RemoteSetupStatusCallback) != 0;
  if (m_options.windowReady) m_options.windowReady(*m_window);
  m_window->show();
  if (m_listening) (void)m_window->start([this] { return logOn(); });
  m_window->exec();
}

int CRemoteSetupApp::ExitInstance() {
  (void)m_state.events.hStopEvent.set();
  InstallStatusRouter::setInstance(nullptr);
  m_window.reset();
  if (m_listening) {
    (void)DUDU_StopListenThread();
    m_listening = false;
  }
  m_router.reset();
  if (m_registered) {
    const console::InformationServer server = m_state.server();
    (void)DUDU_UnRegisterConsole(server.strISAddress.c_str(), static_cast<int>(server.nISPort),
                                 kUnregisterTimeOutMs);
    m_registered = false;
  }
  if (m_channel && console::CommandChannel::instance() == m_channel.get())
    console::CommandChannel::setInstance(nullptr);
  m_state.switchServer(m_state.server(), nullptr);
  m_singleInstance.reset();
  if (m_prompts != nullptr && &console::UserPrompts::current() == m_prompts)
    console::UserPrompts::setCurrent(nullptr);
  return 0;
}

}  // namespace vg::remotesetup

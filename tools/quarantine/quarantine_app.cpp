// The quarantine tool's start-up and exit.
#include "tools/quarantine/quarantine_app.h"

#include <QApplication>
#include <QMetaObject>

#include "console/app/crash_filter.h"
#include "console/app/single_instance.h"
#include "console/bus/ui_wait.h"
#include "console/channel/host_addresses.h"
#include "console/channel/send_socket.h"
#include "console/logon/logon_dialog.h"
#include "console/logon/tool_channel_ui.h"
#include "console/messages/user_prompts.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "tools/quarantine/logon.h"
#include "tools/quarantine/quarantine_dialog.h"
#include "tools/quarantine/status_push.h"
#include "tools/quarantine/texts.h"

namespace vg::quarantine {
namespace {

constexpr char kLoopbackAddress[] = "127.0.0.1";

QString message(int id) { return QString::fromStdString(text(id)); }

}  // namespace

CQuarantineApp::CQuarantineApp(QApplication& application, Options options)
    : m_application(application), m_options(std::move(options)) {}

CQuarantineApp::~CQuarantineApp() { (void)ExitInstance(); }

bool CQuarantineApp::InitInstance() {
  m_prompts = m_options.prompts;
  if (m_prompts == nullptr) {
    m_ownPrompts = std::make_unique<console::WidgetPrompts>();
    m_prompts = m_ownPrompts.get();
  }
  console::UserPrompts::setCurrent(m_prompts);
  m_application.setApplicationName(message(kTextApplicationTitle));
  // The tool's requests write no trace lines.
  platform::setTraceSettings({});

  // One tool or console per user: a running one is asked to show itself (its logon window
  // while that is up, else its main window).
  const auto folder = m_options.instanceFolder.empty() ? console::SingleInstance::defaultFolder()
                                                       : m_options.instanceFolder;
  m_singleInstance = std::make_unique<console::SingleInstance>(
      folder, [this](console::InstanceRequest request) {
        if (request != console::InstanceRequest::Show) return false;
        bool shown = false;
        QMetaObject::invokeMethod(
            &m_application,
            [&] {
              QWidget* window = m_logonDialog;
              if (window == nullptr) window = m_window.get();
              if (window == nullptr) return;
              if (window->isMinimized()) window->showNormal();
              window->raise();
              window->activateWindow();
              shown = true;
            },
            Qt::BlockingQueuedConnection);
        return shown;
      });
  if (!m_singleInstance->PreventSecondInstance()) return false;
  console::installCrashFilter();
  if (!m_state.events.create()) return false;

  // The information server: the command line's name or address, else this computer.
  const QString given = m_options.arguments.join(' ').trimmed();
  const std::string name = given.toStdString();
  if (name.size() > kServerNameChars) {
    // Longer than the name's field: refused rather than cut to another host's name.
    (void)m_prompts->messageBox(
        message(kTextConnectFailed).replace(QStringLiteral("%s"), given),
        message(kTextApplicationTitle), console::BoxIcon::Error, console::BoxButtons::Ok);
    return false;
  }
  m_server.strISName = name.empty() ? console::localHostName() : name;
  m_server.strISHostName = m_server.strISName;
  m_server.strISAddress = name.empty() ? kLoopbackAddress : name;
  m_server.nISPort = console::kDefaultServerPort;
  m_serverKnown = true;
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
  m_state.switchServer(m_server, socket);
  if (!socket) {
    (void)m_prompts->messageBox(
        message(kTextConnectFailed).replace(QStringLiteral("%s"),
                                            QString::fromStdString(m_server.strISName)),
        message(kTextApplicationTitle), console::BoxIcon::Error, console::BoxButtons::Ok);
    return false;
  }
  m_channelUi = std::make_unique<console::ToolChannelUi>([this] { return logOn(); });
  m_channel = std::make_unique<console::CommandChannel>(m_state, m_channelUi.get());
  console::CommandChannel::setInstance(m_channel.get());
  return true;
}

bool CQuarantineApp::logOn() {
  if (m_logonDialog != nullptr) return false;
  // The window shows the server's name in upper case.
  console::InformationServer shown = m_state.server();
  shown.strISName = QString::fromStdString(shown.strISName).toUpper().toStdString();
  QuarantineLogonPresenter presenter(m_state, shown, *m_prompts);
  console::LogonDialog dialog(presenter, m_window.get());
  dialog.setWindowTitle(message(kTextApplicationTitle));
  m_logonDialog = &dialog;
  const bool logged = dialog.exec() == QDialog::Accepted;
  m_logonDialog = nullptr;
  return logged;
}

void CQuarantineApp::Run() {
  m_window = std::make_unique<QuarantineDialog>(m_state, *m_channel, *m_prompts);
  // The listener first, with the status callback: only the server logged on to may push.
  m_router = std::make_unique<StatusPushRouter>(
      m_server.strISAddress,
      [this](const protocol::EventRemoteInstallStatusPayload& status) {
        if (m_window)
          m_window->postStatus(QString::fromStdU16String(status.Text), status.Percent);
      },
      [this] { return m_state.stopRequested(); });
  StatusPushRouter::setInstance(m_router.get());
  m_listening = DUDU_CreateListenThread(QuarantineEventCallback) != 0;
  if (m_options.windowReady) m_options.windowReady(*m_window);
  m_window->show();
  if (m_listening) (void)m_window->start([this] { return logOn(); });
  m_window->exec();
}

int CQuarantineApp::ExitInstance() {
  if (m_exited) return 0;
  m_exited = true;
  (void)m_state.events.hStopEvent.set();
  StatusPushRouter::setInstance(nullptr);
  m_window.reset();
  if (m_listening) {
    (void)DUDU_StopListenThread();
    m_listening = false;
  }
  m_router.reset();
  if (m_channel && console::CommandChannel::instance() == m_channel.get())
    console::CommandChannel::setInstance(nullptr);
  m_state.switchServer(m_state.server(), nullptr);
  // On every path that got as far as an information server: whether or not the logon took.
  if (m_serverKnown) {
    const console::InformationServer server = m_state.server();
    (void)DUDU_UnRegisterConsole(server.strISAddress.c_str(), static_cast<int>(server.nISPort),
                                 kUnregisterTimeOutMs);
  }
  m_singleInstance.reset();
  if (m_prompts != nullptr && &console::UserPrompts::current() == m_prompts)
    console::UserPrompts::setCurrent(nullptr);
  return 0;
}

}  // namespace vg::quarantine

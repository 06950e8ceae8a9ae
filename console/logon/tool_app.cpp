// The information server's tools' start-up and exit.
#include "console/logon/tool_app.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>

#include "console/app/crash_filter.h"
#include "console/app/single_instance.h"
#include "console/bus/ui_wait.h"
#include "console/channel/host_addresses.h"
#include "console/channel/send_socket.h"
#include "console/events/status_push_router.h"
#include "console/logon/logon_dialog.h"
#include "console/logon/tool_channel_ui.h"
#include "console/messages/user_prompts.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

// Starts a tool, connects it to its information server, runs its logon window and takes it all
// down again. InitInstance() stops at the first step that fails, and the command channel comes
// last, so channel() may be used only after it returned true. m_state holds the server and socket
// that the logon and the exit work with. ExitInstance() tests what was actually reached, so it
// also serves a start that broke off early.
constexpr char kLoopbackAddress[] = "127.0.0.1";

}  // namespace

ToolApp::ToolApp(QApplication& application, ToolAppOptions options, ToolAppRules rules)
    : m_application(application), m_options(std::move(options)), m_rules(std::move(rules)) {}

// Does not run ExitInstance(): that calls closeWindow(), which is pure virtual at this level, so
// the derived destructor has to do it. Defined here, where the types behind the unique_ptr members
// are complete.
ToolApp::~ToolApp() = default;

bool ToolApp::InitInstance() {
  m_prompts = m_options.prompts;
  if (m_prompts == nullptr) {
    m_ownPrompts = std::make_unique<WidgetPrompts>();
    m_prompts = m_ownPrompts.get();
  }
  UserPrompts::setCurrent(m_prompts);
  m_application.setApplicationName(text(m_rules.logon.title));

  // One tool or console per user: a running one is asked to show itself (its logon window
  // while that is up, else its main window).
  const auto folder = m_options.instanceFolder.empty() ? SingleInstance::defaultFolder()
                                                       : m_options.instanceFolder;
  m_singleInstance =
      std::make_unique<SingleInstance>(folder, [this](InstanceRequest request) {
        if (request != InstanceRequest::Show) return false;
        bool shown = false;
        // The window may be touched only on the UI thread, so the request waits there for its
        // answer. The wait is also what keeps the captured `shown` alive; called from the UI
        // thread itself, it would deadlock.
        QMetaObject::invokeMethod(
            &m_application,
            [&] {
              QWidget* window = m_logonDialog;
              if (window == nullptr) window = mainWindow();
              if (window == nullptr) return;
              if (window->isMinimized()) window->showNormal();
              window->raise();
              window->activateWindow();
              shown = true;
            },
            Qt::BlockingQueuedConnection);
        return shown;
      });
  // Comes before any contact with the server: a second start ends here with m_serverKnown still
  // false, so its exit unregisters nothing.
  if (!m_singleInstance->PreventSecondInstance()) return false;
  installCrashFilter();
  if (!m_state.events.create()) return false;
  if (!findAndConnect()) return false;
  m_channelUi = std::make_unique<ToolChannelUi>([this] { return logOn(); });
  m_channel = std::make_unique<CommandChannel>(m_state, m_channelUi.get());
  CommandChannel::setInstance(m_channel.get());
  return true;
}

// The information server: the command line's name or address, else this computer; its console
// port searched by address, then by name.
bool ToolApp::findAndConnect() {
  const QString given = m_options.arguments.join(' ').trimmed();
  const std::string name = given.toStdString();
  const QString title = text(m_rules.logon.title);
  // Counts UTF-8 bytes, not letters: a name of 64 two-byte letters has 128 and is refused.
  if (name.size() > kToolServerNameChars) {
    // Longer than the name's field: refused rather than cut to another host's name.
    (void)m_prompts->messageBox(text(m_rules.connectFailed).replace(QStringLiteral("%s"), given),
                                title, BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  m_server.strISName = name.empty() ? localHostName() : name;
  m_server.strISHostName = m_server.strISName;
  // A given name serves as the address too, so the search below tries the same text twice; without
  // one it tries the loopback address, then this computer's name.
  m_server.strISAddress = name.empty() ? kLoopbackAddress : name;
  m_server.nISPort = kDefaultServerPort;
  // Set before the search, so a tool with WhenServerKnown unregisters at exit even if the
  // connection fails.
  m_serverKnown = true;
  DWORD port = kDefaultServerPort;
  bool found = false;
  for (const std::string& host : {m_server.strISAddress, m_server.strISName}) {
    if (host.empty()) continue;
    found = callKeepingUiAlive(
        [&] { return DUDU_SearchForAgentByName(host.c_str(), &port, kToolSearchTimeOutMs) != 0; });
    if (found) break;
  }
  std::shared_ptr<CSendSocket> socket;
  if (found) {
    m_server.nISPort = port;
    socket = std::make_shared<CSendSocket>();
    const DWORD connected = callKeepingUiAlive([&] {
      return socket->Initial(m_server.strISAddress, static_cast<int>(port), kMainSocketTimeOutMs);
    });
    // A socket that failed to connect is dropped, so from here on a non-null socket means
    // connected.
    if (connected != err::kSuccess) socket.reset();
  }
  // Done without a socket too: ExitInstance() takes the address and port to unregister from
  // m_state.
  m_state.switchServer(m_server, socket);
  if (socket) return true;
  (void)m_prompts->messageBox(
      text(m_rules.connectFailed)
          .replace(QStringLiteral("%s"), QString::fromStdString(m_server.strISName)),
      title, BoxIcon::Error, BoxButtons::Ok);
  return false;
}

bool ToolApp::logOn() {
  // exec() below runs its own event loop, so another logon request can arrive while the window is
  // open.
  if (m_logonDialog != nullptr) return false;
  // The window shows the server's name in upper case.
  InformationServer shown = m_state.server();
  // Changes a copy; m_state keeps the name as it was given.
  shown.strISName = QString::fromStdString(shown.strISName).toUpper().toStdString();
  ToolLogonPresenter presenter(m_rules.logon, m_state, shown, *m_prompts);
  LogonDialog dialog(presenter, mainWindow());
  dialog.setWindowTitle(text(m_rules.logon.title));
  m_logonDialog = &dialog;
  const bool logged = dialog.exec() == QDialog::Accepted;
  // The dialog lives on this stack frame, so the pointer must be cleared before the function
  // returns.
  m_logonDialog = nullptr;
  // Not taken back by a later cancelled logon: the exit still has an earlier registration to undo.
  if (logged) m_loggedOn = true;
  return logged;
}

bool ToolApp::listenForStatus(
    std::function<void(const protocol::EventRemoteInstallStatusPayload&)> post) {
  m_router = std::make_unique<StatusPushRouter>(m_server.strISAddress, std::move(post),
                                                [this] { return m_state.stopRequested(); });
  // The router is installed before the thread starts, since a push may arrive as soon as it
  // listens.
  StatusPushRouter::setInstance(m_router.get());
  m_listening = DUDU_CreateListenThread(StatusPushCallback) != 0;
  return m_listening;
}

int ToolApp::ExitInstance() {
  if (m_exited) return 0;
  m_exited = true;
  (void)m_state.events.hStopEvent.set();
  // New pushes no longer find the router, but the object itself is kept until the listener has
  // been stopped below, as a callback may still be using it.
  StatusPushRouter::setInstance(nullptr);
  closeWindow();
  if (m_listening) {
    (void)DUDU_StopListenThread();
    m_listening = false;
  }
  m_router.reset();
  if (m_channel && CommandChannel::instance() == m_channel.get())
    CommandChannel::setInstance(nullptr);
  // Lets go of the socket but keeps the server's data, which the unregistration below reads.
  m_state.switchServer(m_state.server(), nullptr);
  const bool unregister = m_rules.unregister == ToolUnregister::WhenServerKnown ? m_serverKnown
                                                                                 : m_loggedOn;
  if (unregister) {
    const InformationServer server = m_state.server();
    (void)DUDU_UnRegisterConsole(server.strISAddress.c_str(), static_cast<int>(server.nISPort),
                                 kToolUnregisterTimeOutMs);
  }
  // Given up after the unregistration, which can take up to 60000 ms, so that a new start does not
  // overlap with it.
  m_singleInstance.reset();
  // Removes the global pointer only if it is still this tool's; m_ownPrompts is destroyed with the
  // object and must not stay reachable through it.
  if (m_prompts != nullptr && &UserPrompts::current() == m_prompts)
    UserPrompts::setCurrent(nullptr);
  return 0;
}

}  // namespace vg::console

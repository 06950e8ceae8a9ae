// The remote install tool's start-up and exit.
#include "tools/remotesetup/remote_setup_app.h"

#include "tools/remotesetup/remote_setup_dialog.h"
#include "tools/remotesetup/smb_network_source.h"
#include "tools/remotesetup/logon.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {

// Starts the remote install tool, runs its modal window and shuts it down. InitInstance() must
// succeed before Run(), because Run() dereferences m_network, which InitInstance() points at an
// owned SmbNetworkSource when the options gave none. Run() hands pushed statuses to the window and
// calls its start(), which logs on, only if the listener came up.
CRemoteSetupApp::CRemoteSetupApp(QApplication& application, Options options)
    : ToolApp(application, options,
              {logonTexts(), kTextConnectFailed, console::ToolUnregister::WhenLoggedOn}),
      m_network(options.network),
      m_windowReady(std::move(options.windowReady)) {}

// ExitInstance() is called here because a virtual call from the base destructor could no longer
// reach this class's mainWindow() and closeWindow().
CRemoteSetupApp::~CRemoteSetupApp() { (void)ExitInstance(); }

bool CRemoteSetupApp::InitInstance() {
  if (!ToolApp::InitInstance()) return false;
  if (m_network == nullptr) {
    m_ownNetwork = std::make_unique<SmbNetworkSource>();
    m_network = m_ownNetwork.get();
  }
  return true;
}

void CRemoteSetupApp::Run() {
  m_window = std::make_unique<RemoteSetupDialog>(state(), channel(), prompts(), *m_network);
  const bool listening =
      listenForStatus([this](const protocol::EventRemoteInstallStatusPayload& status) {
        if (m_window) m_window->postStatus(status);
      });
  if (m_windowReady) m_windowReady(*m_window);
  m_window->show();
  if (listening) (void)m_window->start([this] { return logOn(); });
  m_window->exec();
}

QWidget* CRemoteSetupApp::mainWindow() { return m_window.get(); }

void CRemoteSetupApp::closeWindow() { m_window.reset(); }

}  // namespace vg::remotesetup

// The quarantine tool's start-up and exit.
#include "tools/quarantine/quarantine_app.h"

#include "platform/core/trace.h"
#include "tools/quarantine/quarantine_dialog.h"
#include "tools/quarantine/logon.h"
#include "tools/quarantine/texts.h"

namespace vg::quarantine {

// Ties the shared tool start-up to the quarantine window. Once InitInstance has succeeded, Run
// creates the window, passes pushed install status to it and enters its modal loop. The logon and
// the filling of the lists come before that loop and are left out when listening for status did
// not start.
CQuarantineApp::CQuarantineApp(QApplication& application, Options options)
    : ToolApp(application, options,
              {logonTexts(), kTextConnectFailed, console::ToolUnregister::WhenServerKnown}),
      m_windowReady(std::move(options.windowReady)) {}

// Called here because virtual calls made from the base destructor would no longer reach this
// class's overrides.
CQuarantineApp::~CQuarantineApp() { (void)ExitInstance(); }

bool CQuarantineApp::InitInstance() {
  platform::setTraceSettings({});
  return ToolApp::InitInstance();
}

void CQuarantineApp::Run() {
  m_window = std::make_unique<QuarantineDialog>(state(), channel(), prompts());
  const bool listening =
      listenForStatus([this](const protocol::EventRemoteInstallStatusPayload& status) {
        // The handler outlives Run's own scope, and closeWindow may have destroyed the window by
        // then.
        if (m_window)
          m_window->postStatus(QString::fromStdU16String(status.Text), status.Percent);
      });
  if (m_windowReady) m_windowReady(*m_window);
  m_window->show();
  // The result is dropped: after a refused logon or an empty server list the window still runs
  // until Exit.
  if (listening) (void)m_window->start([this] { return logOn(); });
  m_window->exec();
}

QWidget* CQuarantineApp::mainWindow() { return m_window.get(); }

void CQuarantineApp::closeWindow() { m_window.reset(); }

}  // namespace vg::quarantine

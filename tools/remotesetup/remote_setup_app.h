// The remote install tool's application object: the information server's tools' start-up
// (single instance, the server found and connected), the tool's main window run modally with the
// network it browses, and the exit with the unregistration after a logon.
#pragma once

#include <functional>
#include <memory>

#include "console/logon/tool_app.h"

namespace vg::remotesetup {

class NetworkSource;
class RemoteSetupDialog;

inline constexpr DWORD kUnregisterTimeOutMs = console::kToolUnregisterTimeOutMs;

class CRemoteSetupApp : public console::ToolApp {
 public:
  struct Options : console::ToolAppOptions {
    NetworkSource* network = nullptr;  // default: the SMB browse service and host map
    // Called with the main window once it exists, before it runs (tests drive it from here).
    std::function<void(RemoteSetupDialog&)> windowReady;
  };

  CRemoteSetupApp(QApplication& application, Options options);
  ~CRemoteSetupApp() override;

  bool InitInstance() override;
  // The main window, modal: returns when it closed.
  void Run();

 private:
  QWidget* mainWindow() override;
  void closeWindow() override;

  NetworkSource* m_network;
  std::function<void(RemoteSetupDialog&)> m_windowReady;
  std::unique_ptr<NetworkSource> m_ownNetwork;
  std::unique_ptr<RemoteSetupDialog> m_window;
};

}  // namespace vg::remotesetup

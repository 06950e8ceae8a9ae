// The remote install tool's application object: single instance, the information server found
// and connected, the callback listener, the main window run modally, and the exit.
#pragma once

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>

#include "console/channel/command_channel.h"
#include "console/state/console_state.h"
#include "platform/core/types.h"

class QApplication;

namespace vg::console {
class SingleInstance;
class ToolChannelUi;
class StatusPushRouter;
class UserPrompts;
}  // namespace vg::console

namespace vg::remotesetup {

class NetworkSource;
class RemoteSetupDialog;

inline constexpr DWORD kUnregisterTimeOutMs = 60000;

class CRemoteSetupApp {
 public:
  struct Options {
    QStringList arguments;                 // the command line after the program name
    std::filesystem::path instanceFolder;  // default: the console's single-instance folder
    console::UserPrompts* prompts = nullptr;  // default: real boxes
    NetworkSource* network = nullptr;         // default: the SMB browse service and host map
    // Called with the main window once it exists, before it runs (tests drive it from here).
    std::function<void(RemoteSetupDialog&)> windowReady;
  };

  CRemoteSetupApp(QApplication& application, Options options);
  ~CRemoteSetupApp();
  CRemoteSetupApp(const CRemoteSetupApp&) = delete;
  CRemoteSetupApp& operator=(const CRemoteSetupApp&) = delete;

  // The start-up steps up to the information server's connection: false ends the program.
  bool InitInstance();
  // The main window, modal: returns when it closed.
  void Run();
  // Unregisters, stops the listener, closes the connection: the exit code.
  int ExitInstance();

  console::ConsoleState& state() { return m_state; }
  // The information server's name and address as the command line gave them.
  const console::InformationServer& server() const { return m_server; }

  // Shows the logon window for the server: true when logged on. One window at a time: a second
  // request while one is open fails at once.
  bool logOn();

 private:

  QApplication& m_application;
  Options m_options;
  console::ConsoleState m_state;
  console::InformationServer m_server;
  std::unique_ptr<console::UserPrompts> m_ownPrompts;
  console::UserPrompts* m_prompts = nullptr;
  std::unique_ptr<NetworkSource> m_ownNetwork;
  std::unique_ptr<console::SingleInstance> m_singleInstance;
  std::unique_ptr<console::ToolChannelUi> m_channelUi;
  std::unique_ptr<console::CommandChannel> m_channel;
  std::unique_ptr<console::StatusPushRouter> m_router;
  std::unique_ptr<RemoteSetupDialog> m_window;
  bool m_listening = false;
  bool m_registered = false;
  bool m_logonOpen = false;
};

}  // namespace vg::remotesetup

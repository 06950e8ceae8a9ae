// The quarantine tool's application object: single instance (shared with the console), the
// information server found and connected, the crash filter, the callback listener, the main
// window run modally, and the exit with the unregistration.
#pragma once

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>

#include "console/channel/command_channel.h"
#include "console/state/console_state.h"
#include "platform/core/types.h"

class QApplication;
class QDialog;

namespace vg::console {
class SingleInstance;
class ToolChannelUi;
class StatusPushRouter;
class UserPrompts;
}  // namespace vg::console

namespace vg::quarantine {

class QuarantineDialog;

inline constexpr DWORD kUnregisterTimeOutMs = 60000;
inline constexpr DWORD kSearchTimeOutMs = 5000;
// The longest information server name or address the command line may give.
inline constexpr std::size_t kServerNameChars = 127;

class CQuarantineApp {
 public:
  struct Options {
    QStringList arguments;                 // the command line after the program name
    std::filesystem::path instanceFolder;  // default: the console's single-instance folder
    console::UserPrompts* prompts = nullptr;  // default: real boxes
    // Called with the main window once it exists, before it runs (tests drive it from here).
    std::function<void(QuarantineDialog&)> windowReady;
  };

  CQuarantineApp(QApplication& application, Options options);
  ~CQuarantineApp();
  CQuarantineApp(const CQuarantineApp&) = delete;
  CQuarantineApp& operator=(const CQuarantineApp&) = delete;

  // The start-up steps up to the information server's connection: false ends the program.
  bool InitInstance();
  // The main window, modal: returns when it closed.
  void Run();
  // Unregisters, stops the listener, closes the connection: the exit code.
  int ExitInstance();

  console::ConsoleState& state() { return m_state; }
  const console::InformationServer& server() const { return m_server; }

  // The logon window for the server: true when logged on. One window at a time: a request while
  // one is open fails at once.
  bool logOn();

 private:

  QApplication& m_application;
  Options m_options;
  console::ConsoleState m_state;
  console::InformationServer m_server;
  std::unique_ptr<console::UserPrompts> m_ownPrompts;
  console::UserPrompts* m_prompts = nullptr;
  std::unique_ptr<console::SingleInstance> m_singleInstance;
  std::unique_ptr<console::ToolChannelUi> m_channelUi;
  std::unique_ptr<console::CommandChannel> m_channel;
  std::unique_ptr<console::StatusPushRouter> m_router;
  std::unique_ptr<QuarantineDialog> m_window;
  QDialog* m_logonDialog = nullptr;
  bool m_listening = false;
  bool m_serverKnown = false;  // an address and port to unregister from at exit
  bool m_exited = false;
};

}  // namespace vg::quarantine

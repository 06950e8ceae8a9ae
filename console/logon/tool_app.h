// The start-up and exit of the information server's tools that log on to it as a console (the
// quarantine and remote install tools): one tool or console per user, the information server the
// command line names found and connected, the logon window, the status listener, and the exit
// with the unregistration. A tool adds its main window and what it alone needs.
#pragma once

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>

#include "console/channel/command_channel.h"
#include "console/logon/tool_logon_presenter.h"
#include "console/state/console_state.h"
#include "platform/core/types.h"
#include "protocol/console_events.h"

class QApplication;
class QDialog;
class QWidget;

namespace vg::console {

class SingleInstance;
class ToolChannelUi;
class StatusPushRouter;
class UserPrompts;

inline constexpr DWORD kToolUnregisterTimeOutMs = 60000;
inline constexpr DWORD kToolSearchTimeOutMs = 5000;
// The longest information server name or address the command line may give.
inline constexpr std::size_t kToolServerNameChars = 127;

struct ToolAppOptions {
  QStringList arguments;                 // the command line after the program name
  std::filesystem::path instanceFolder;  // default: the console's single-instance folder
  UserPrompts* prompts = nullptr;        // default: real boxes
};

// When the tool unregisters from the information server at its exit.
enum class ToolUnregister {
  WhenServerKnown,  // on every path that got as far as a server, whether or not the logon took
  WhenLoggedOn,     // after a logon only
};

struct ToolAppRules {
  ToolLogonTexts logon;   // also gives the application's title
  int connectFailed = 0;  // "%s": the server's name
  ToolUnregister unregister = ToolUnregister::WhenLoggedOn;
};

class ToolApp {
 public:
  ToolApp(const ToolApp&) = delete;
  ToolApp& operator=(const ToolApp&) = delete;

  // The start-up steps up to the information server's connection: false ends the program.
  virtual bool InitInstance();
  // Unregisters, stops the listener, closes the window and the connection: the exit code. Runs
  // once; a tool's destructor calls it.
  int ExitInstance();

  ConsoleState& state() { return m_state; }
  // The information server's name and address as the command line gave them.
  const InformationServer& server() const { return m_server; }

  // The logon window for the server: true when logged on. One window at a time: a request while
  // one is open fails at once.
  bool logOn();

 protected:
  ToolApp(QApplication& application, ToolAppOptions options, ToolAppRules rules);
  virtual ~ToolApp();

  // The tool's main window while it exists (raised for a second start, the logon's parent).
  virtual QWidget* mainWindow() = 0;
  // Closes the main window: the exit's first step.
  virtual void closeWindow() = 0;

  // Starts the listener for the status pushes: only the server logged on to may push, and
  // `post` runs on the listener's thread (it must not wait for the window). True when listening.
  bool listenForStatus(std::function<void(const protocol::EventRemoteInstallStatusPayload&)> post);

  QApplication& application() { return m_application; }
  CommandChannel& channel() { return *m_channel; }
  UserPrompts& prompts() { return *m_prompts; }
  QString text(int id) const { return m_rules.logon.text(id); }

 private:
  bool findAndConnect();

  QApplication& m_application;
  ToolAppOptions m_options;
  ToolAppRules m_rules;
  ConsoleState m_state;
  InformationServer m_server;
  std::unique_ptr<UserPrompts> m_ownPrompts;
  UserPrompts* m_prompts = nullptr;
  std::unique_ptr<SingleInstance> m_singleInstance;
  std::unique_ptr<ToolChannelUi> m_channelUi;
  std::unique_ptr<CommandChannel> m_channel;
  std::unique_ptr<StatusPushRouter> m_router;
  QDialog* m_logonDialog = nullptr;
  bool m_listening = false;
  bool m_serverKnown = false;  // an address and port to unregister from at exit
  bool m_loggedOn = false;
  bool m_exited = false;
};

}  // namespace vg::console

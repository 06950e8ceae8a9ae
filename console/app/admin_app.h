// The console program: start-up (single instance, resource library, callback listener, finding
// and logging on to an information server, the shared state, the main window) and exit.
#pragma once

#include <QLocale>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

#include "console/app/agent_finder.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/files/console_dialog_hooks.h"
#include "console/state/console_state.h"
#include "platform/core/types.h"

class QApplication;

namespace vg::console {

class CommandChannel;
class EventRouter;
class MessageBus;
class ResourceLibrary;
class SingleInstance;
class UserPrompts;
class WidgetChannelUi;

class AdminApp {
 public:
  struct Options {
    std::filesystem::path programFolder;   // default: the program's folder
    std::filesystem::path profileFile;     // default: <config folder>/ADMIN.INI
    std::filesystem::path instanceFolder;  // default: SingleInstance::defaultFolder()
    QLocale locale = QLocale::system();
    QStringList arguments;    // the command line after the program name
    bool crashFilter = true;  // install it when ADMIN.INI Drwtsn32 is 0
    // Message boxes (default: real ones) and the finder's services (default: the real ones).
    UserPrompts* prompts = nullptr;
    std::optional<AgentFinderServices> finder;
    // The main window's outside actions (default: the real ones).
    std::optional<MainWindowServices> windowServices;
  };

  AdminApp(QApplication& application, Options options);
  ~AdminApp();
  AdminApp(const AdminApp&) = delete;
  AdminApp& operator=(const AdminApp&) = delete;

  // The start-up steps: true to run the event loop, false to end the program.
  bool InitInstance();
  // Unregisters from the server, stops the listener, frees everything; the exit code.
  int ExitInstance(int code = 0);

  // Command 274 "Ti&p of the Day...": the tips file beside the program, topic 0.
  void OnTipOfTheDay();
  // Command 57664: the About box.
  void OnAppAbout();

  ConsoleState& state() { return m_state; }
  MessageBus& bus() { return *m_bus; }
  MainWindow* mainWindow() { return m_mainWindow.get(); }
  const ListBarImages& listBarImages() const { return m_listBarImages; }
  bool splashRequested() const { return m_showSplash; }

 private:
  bool loadResourceLibrary();
  void showSplash();

  QApplication& m_application;
  Options m_options;
  ConsoleState m_state;
  std::unique_ptr<MessageBus> m_bus;
  std::unique_ptr<UserPrompts> m_ownPrompts;
  UserPrompts* m_prompts = nullptr;
  ConsoleDialogHooks m_dialogs;
  ConsoleLogFolderBrowser m_logFolderBrowser;
  bool m_ownTakeAction = false;  // the scan-result views' Take Action is this console's
  bool m_ownBrowseList = false;  // the alert channel dialogs' browse list is this console's
  bool m_ownAccountCheck = false;  // the printer test's logon-account check is this console's
  std::unique_ptr<ResourceLibrary> m_resources;
  std::unique_ptr<SingleInstance> m_singleInstance;
  std::unique_ptr<WidgetChannelUi> m_channelUi;
  std::unique_ptr<CommandChannel> m_channel;
  std::unique_ptr<EventRouter> m_router;
  std::unique_ptr<MainWindow> m_mainWindow;
  ListBarImages m_listBarImages;
  bool m_listening = false;
  bool m_showSplash = true;
  bool m_exited = false;
};

}  // namespace vg::console

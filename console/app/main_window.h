// The console's main window: list bar, title strip, server tree beside the right pane's views,
// status bar and menus; timers, view switching and the orderly close.
#pragma once

#include <QMainWindow>

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/app/list_bar_images.h"
#include "console/bus/message.h"
#include "console/frame/frame_commands.h"
#include "console/state/console_state.h"
#include "platform/os/window_registry.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;

namespace vg::console {

class CHBSptwnd;
class CVGRightPane;
class CVGTitleView;
class ScanResultReader;
class ListBar;
class MessageBus;
class ServerTreeView;

// The window message that closes the main window (reposted while workers still run).
inline constexpr UINT WM_CLOSE = 0x0010;

// What the main window takes from the outside world (tests replace each).
struct MainWindowServices {
  // Feature-request mail: SMTP server, subject, sender, recipient, body; 0 on success.
  std::function<DWORD(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&)>
      sendMail;
  // The feature-request dialog: SMTP server, sender, comment; nothing for Cancel.
  struct MailRequest {
    std::string server, sender, comment;
  };
  std::function<std::optional<MailRequest>()> askFeatureRequest;
  // The information-server picker (dialog of its own); nothing for Cancel.
  std::function<std::optional<InformationServer>()> pickInformationServer;
  // Whether a scan now is running (the scan views tell).
  std::function<bool()> scanNowRunning;
  // Ends the process after the shutdown notice.
  std::function<void()> endProcess;
  // How long the shutdown notice stays.
  int shutdownNoticeMs = 4000;
  // Starts the tree refresh thread when the window opens.
  bool startTreeRefresh = true;

  static MainWindowServices defaults();
};

// The main window (object name "Norvale_VG5_Admin_MainWnd"), a window on the message bus.
// Worker threads reach it only by posting messages.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(ConsoleState& state, MessageBus& bus, const ListBarImages& images,
             MainWindowServices services = MainWindowServices::defaults(),
             QWidget* parent = nullptr);
  ~MainWindow() override;

  Endpoint endpoint() const { return m_endpoint; }

  // ShowListView: view n (0 when above 16) and list-bar group g (0 … 8; others keep the open one).
  LRESULT ShowListView(int view, int group);
  // Shows the current view again, switches the title and collapses the tree for 6 and 7.
  void ActivateView();
  // F5, the refresh timer and WM_REFRESH_VIEW 1.
  void OnRefresh();
  // Runs a menu command (its enabling rule is checked first).
  void runCommand(UINT id);
  // Whether the command is enabled for the tree's selection now (false for an unknown one).
  bool commandEnabledNow(UINT id) const;
  // The selection state the enabling rules read.
  SelectionState selectionState(bool askDeviceList = false) const;
  // Applies the enabling rules to the menus (normally before a menu opens).
  void updateCommandStates();
  void UpdateConnectingConsoleMenu();
  // Virus encyclopedia and feature request.
  void OnVirusEncyclopedia();
  void OnSendFeatureRequest();
  // Select Information Server with a chosen server (steps after the picker).
  bool switchInformationServer(const InformationServer& chosen);

  int currentView() const { return m_nCurrentView; }
  bool treeCommandsEnabled() const { return m_bTreeCommandsEnabled; }
  int closeRetries() const { return m_closeRetries; }
  int refreshesRequested() const { return m_refreshesRequested; }
  ServerTreeView* tree() const { return m_tree; }
  CVGRightPane* rightPane() const { return m_rightPane; }
  CVGTitleView* titleView() const { return m_title; }
  ListBar* listBar() const { return m_listBar; }
  CHBSptwnd* paneSplitter() const { return m_paneSplitter; }
  QSplitter* outerSplitter() const { return m_outerSplitter; }
  QAction* action(UINT id) const;
  QLabel* statusPane(int index) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  LRESULT handle(const Message& message);
  void buildPanes(const ListBarImages& images);
  void buildStatusBar();
  void buildMenus();
  void showConsole();
  void UpdateClock();
  void StartRefreshTimer();
  void onStatusCount(WPARAM kind, LPARAM count);
  void onConsoleShutdown();
  void saveOnClose();
  void postTreeCommand(WPARAM code);
  void onSelectInformationServer();
  void onTreeRefreshFrequency();
  void onViewDeployLog();

  ConsoleState& m_state;
  MessageBus& m_bus;
  MainWindowServices m_services;
  Endpoint m_endpoint = kNoEndpoint;
  ListBar* m_listBar = nullptr;
  CVGTitleView* m_title = nullptr;
  CVGRightPane* m_rightPane = nullptr;
  std::shared_ptr<ScanResultReader> m_scanResults;
  ServerTreeView* m_tree = nullptr;
  QSplitter* m_outerSplitter = nullptr;
  QSplitter* m_titleSplitter = nullptr;
  CHBSptwnd* m_paneSplitter = nullptr;
  QLabel* m_statusPanes[4] = {};
  QTimer* m_marquee = nullptr;
  QTimer* m_clockTimer = nullptr;
  QTimer* m_refreshTimer = nullptr;
  std::map<UINT, QAction*> m_actions;
  QMenu* m_viewMenu = nullptr;
  QAction* m_connectingConsole = nullptr;
  RefreshDebounce m_refreshDebounce;
  int m_nCurrentView = 0;
  bool m_bTreeCommandsEnabled = true;
  int m_nNoticeDepth = 0;
  int m_closeRetries = 0;
  int m_refreshesRequested = 0;
  bool m_closingStarted = false;
  bool m_shutdownStarted = false;
  QPointer<QDialog> m_shutdownNotice;
  // Other programs (the uninstaller) find the window by its class and title.
  platform::RegisteredWindow m_registeredWindow;
};

}  // namespace vg::console

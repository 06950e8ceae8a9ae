// The deploy tool's main window (dialog 102): the server list, the account, the item choices,
// Deploy and Exit, the result list. The run goes on a worker thread; the window only starts it
// and shows what it reports.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/core/types.h"
#include "tools/deployer/deploy_engine.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vg::deployer {

class DeployDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Options {
    std::filesystem::path logFile;  // default: "Deployer.log" beside the program
    // Shows a message (default: a message box); tests record them.
    std::function<void(const QString&)> message;
    std::string localComputerName;  // default: the system's
    // Called on the worker thread as each server's turn begins (tests hold the run here).
    std::function<void(const std::string& server)> workerServerStarting;
  };

  explicit DeployDialog(Options options, QWidget* parent = nullptr);
  ~DeployDialog() override;

  // Fills the server list from the information server's store ("No IS information! …" when it
  // has none).
  void fillServerList();
  // The item mask of the check boxes.
  DWORD itemMask() const;
  bool running() const { return m_running; }

  // Deploy (button 1): the checks, then the run on a worker. Nothing while a run goes on.
  void deploy();
  // Exit (button 2) and closing: at once when idle; during a run the servers not yet begun are
  // cancelled and the window closes when the current server is done (its services restarted).
  void requestExit();

 Q_SIGNALS:
  void runFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void showServer(const QString& server);
  void addResult(const QString& line);
  void finishRun();

  Options m_options;
  DeployLog m_log;
  QListWidget* m_servers = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_program = nullptr;
  std::vector<std::pair<QCheckBox*, DWORD>> m_items;
  QPushButton* m_deploy = nullptr;
  QPushButton* m_exit = nullptr;
  QListWidget* m_results = nullptr;
  QLabel* m_current = nullptr;
  int m_longestResult = 0;
  // Set on the window's thread before the worker starts: a second Deploy finds it at once.
  bool m_running = false;
  bool m_exitRequested = false;
  std::atomic<bool> m_cancel{false};
  std::thread m_worker;
};

}  // namespace vg::deployer

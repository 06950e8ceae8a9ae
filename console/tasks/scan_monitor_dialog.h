// "On-demand Scanning Monitor" (11164): the modeless window that follows the scans of one scan
// now start, one row per server whose scan started.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "console/tasks/scan_monitor_model.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace vg::console {

class ConsoleState;
class CSendSocket;

// The monitor's own connection (20 s receive time-out) or, without one, the shared connection.
class MonitorConnection final : public ScanMonitorCommands {
 public:
  // Connects to the information server of `state`; on failure traces and uses the shared one.
  explicit MonitorConnection(ConsoleState& state);
  ~MonitorConnection() override;
  bool own() const { return m_socket != nullptr; }

  DWORD status(const nodelink::structServerName& server, protocol::ScanHandle handle,
               engine::structVirusScanStatus& status) override;
  DWORD pause(const nodelink::structServerName& server, protocol::ScanHandle handle) override;
  DWORD resume(const nodelink::structServerName& server, protocol::ScanHandle handle) override;
  DWORD stop(const nodelink::structServerName& server, protocol::ScanHandle handle) override;

 private:
  std::unique_ptr<CSendSocket> m_socket;
};

inline constexpr int kMonitorConnectionTimeOutMs = 20000;

class CScanNowMonitorDlg : public QDialog {
  Q_OBJECT

 public:
  // `onClose` is called when the user closes a monitor whose rows have all ended (the owner then
  // destroys it). `commands` may be given by tests; otherwise the monitor connects itself.
  CScanNowMonitorDlg(std::span<const protocol::ScanNowStartResult> results, ConsoleState& state,
                     std::function<void(CScanNowMonitorDlg*)> onClose, QWidget* parent = nullptr,
                     std::unique_ptr<ScanMonitorCommands> commands = nullptr);
  ~CScanNowMonitorDlg() override;

  ScanMonitorModel& model() { return *m_model; }
  // One timer tick now (the window's own timer calls it every second).
  void tick();
  void onScanStatus(ServerKey key, std::string_view name, protocol::ScanHandle handle);
  // The milliseconds of the process clock the timer counts with.
  static std::uint64_t clockMs();

  // Esc does nothing.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void requestClose();
  void showRow(int row);
  void showSummary();
  void onPause();
  void onStop();

  std::unique_ptr<ScanMonitorCommands> m_commands;
  std::unique_ptr<ScanMonitorModel> m_model;
  std::function<void(CScanNowMonitorDlg*)> m_onClose;
  QTreeWidget* m_list;
  QLabel* m_elapsed;
  QProgressBar* m_progress;
  QLabel* m_progressText;
  QProgressBar* m_cpu;
  QLabel* m_cpuText;
  QLabel* m_counts[5];
  QPushButton* m_pause;
  QPushButton* m_stop;
  QPushButton* m_close;
  QTimer* m_timer;
};

}  // namespace vg::console

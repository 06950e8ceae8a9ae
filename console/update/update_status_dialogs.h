// The two modeless progress dialogs of the update view: the download dialog (template 137),
// fed by pushed download progress, and the deploy status dialog (template 142), which counts
// the pushed reports of the target servers.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <span>

#include "console/bus/message.h"
#include "console/controls/gradient_progress.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vg::console {

class ConsoleState;
class MessageBus;
struct DownloadRun;

// Seconds since 1970 on the console's clock.
std::int64_t clockSeconds();

class CDownloadStatusDlg : public QDialog {
  Q_OBJECT

 public:
  // Publishes itself as the receiver of download progress.
  CDownloadStatusDlg(ConsoleState& state, MessageBus& bus, Endpoint owner,
                     std::shared_ptr<DownloadRun> run, QWidget* parent = nullptr);
  ~CDownloadStatusDlg() override;

  Endpoint endpoint() const { return m_endpoint; }
  // WM_DOWNLOAD_STATUS: kinds 4 (start, total), 5 (bytes so far), 6 (finished).
  void OnDownloadStatus(WPARAM kind, std::int64_t value);
  // Timer 6: the stall check.
  void OnTimer();
  // Cancel (1058).
  void OnCancel();

  bool started() const { return m_started; }
  bool finished() const { return m_finished; }
  bool cancelled() const { return m_cancelled; }
  bool stalled() const;
  // True once the download worker's request returned.
  bool downloadReturned() const;
  std::int64_t total() const { return m_total; }
  std::int64_t position() const { return m_position; }
  CGradientProgressCtrl* bar() const { return m_bar; }
  QString timeLeftText() const;
  QString speedText() const;

 private:
  LRESULT handle(const Message& message);
  void setBar(std::int64_t position);
  void sendCancel();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_owner;
  Endpoint m_endpoint = kNoEndpoint;
  std::shared_ptr<DownloadRun> m_run;
  QLabel* m_tickInit = nullptr;
  QLabel* m_tickDownload = nullptr;
  QLabel* m_animation = nullptr;
  CGradientProgressCtrl* m_bar = nullptr;
  QLabel* m_timeLeft = nullptr;
  QLabel* m_speed = nullptr;
  bool m_cancelled = false;
  bool m_started = false;
  bool m_finished = false;
  std::int64_t m_start = 0;
  std::int64_t m_lastReport = 0;
  std::int64_t m_position = 0;
  std::int64_t m_total = 0;
};

class CUpdateStatusDlg : public QDialog {
  Q_OBJECT

 public:
  // Publishes itself as the receiver of deploy status reports; `run` tags its WM_DEPLOY_DONE.
  CUpdateStatusDlg(ConsoleState& state, MessageBus& bus, Endpoint owner, WPARAM run,
                   QWidget* parent = nullptr);
  ~CUpdateStatusDlg() override;

  Endpoint endpoint() const { return m_endpoint; }
  // The expected number of reports.
  void SetTotal(int expected);
  // WM_UPDATE_STATUS: a 448-byte status (extended false) or a 488-byte one.
  void OnUpdateStatus(std::span<const std::byte> record, bool extended);
  // Timer 7: the silence check.
  void OnTimer();

  int expected() const { return m_expected; }
  int successes() const { return m_successes; }
  int failures() const { return m_failures; }
  int noticesShown() const { return m_notices; }

 private:
  LRESULT handle(const Message& message);
  void showCounts();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_owner;
  WPARAM m_run;
  Endpoint m_endpoint = kNoEndpoint;
  QLineEdit* m_total = nullptr;
  QLineEdit* m_succeeded = nullptr;
  QLineEdit* m_failed = nullptr;
  QLabel* m_animation = nullptr;
  std::int64_t m_lastReport = 0;
  int m_expected = 0;
  int m_successes = 0;
  int m_failures = 0;
  int m_notices = 0;
};

}  // namespace vg::console

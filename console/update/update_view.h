// The update view (template 11126, right-pane key "VGUpdate"): the component versions the
// information server holds, Download Now with its worker and progress dialog, Deploy Now with
// the component tree, its worker and status dialog, and the deploy option dialog.
#pragma once

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "console/bus/message.h"
#include "console/frame/form_view.h"
#include "console/frame/worker_registry.h"
#include "console/update/update_status_dialogs.h"
#include "protocol/update_console_records.h"

class QPushButton;
class QTableWidget;

namespace vg::console {

class ConsoleState;
class MessageBus;

// The view's private messages.
inline constexpr UINT WM_DOWNLOAD_DONE = 0x81B;  // wParam: the dialog that sent it, or 0;
                                                 // lParam: the download run it ends
inline constexpr UINT WM_DEPLOY_DONE = 0x81C;    // wParam: the deploy run it ends

// The ADMIN.INI time-outs of the two workers, in minutes, as read: below the floor counts as
// the floor, above the ceiling as the ceiling, 0 (or absent) as the default.
DWORD clampTimeOutMinutes(DWORD minutes, DWORD floor, DWORD ceiling, DWORD fallback);
// "DownloadTimedOut" and "DeployTimedOut" of section "ADMINServer", in milliseconds.
DWORD readDownloadTimeOutMs();
DWORD readDeployTimeOutMs();

// One download: what its worker, its dialog and the view share. Each run owns its own, so a
// late end of an earlier download changes nothing of the next.
struct DownloadRun {
  WPARAM number = 0;
  std::atomic<bool> finished{false};  // the worker's request returned
  std::atomic<bool> stalled{false};   // the dialog saw no progress for 120 s
};

// The ten rows of the component list: name index, version and date from ISComponentInfo.
struct ComponentRow {
  QString version;
  QString date;
};
std::vector<ComponentRow> componentRows(const protocol::ISComponentInfo* info);

// The failed entries of a deploy or rollback reply, in order: "name(error text)" joined by ", ".
QString failedTargetList(const std::vector<protocol::UpdateTargetResult>& replies);

// The UpdateLanguage of a download request: "XwLanguage" under the product's home key, 1 when
// it cannot be read.
DWORD updateLanguage();
// The download request from the source record and options as the information server gave them.
void fillDuplicateRequest(protocol::PtWvDuplicateRequest& request,
                          const protocol::PtWvOption& option);

class CVGUpdate : public CFormViewEx {
  Q_OBJECT

 public:
  // `frame` receives the request to show a task view (Deploy Option).
  CVGUpdate(ConsoleState& state, MessageBus& bus, Endpoint frame, QWidget* parent = nullptr);
  ~CVGUpdate() override;
  void RefreshView() override;

  Endpoint endpoint() const { return m_endpoint; }
  DWORD downloadTimeOutMs() const { return m_downloadTimeOutMs; }
  DWORD deployTimeOutMs() const { return m_deployTimeOutMs; }
  CDownloadStatusDlg* downloadDialog() const { return m_downloadDialog.data(); }
  CUpdateStatusDlg* statusDialog() const { return m_statusDialog.data(); }
  QTableWidget* list() const { return m_list; }
  // True while a download or deploy worker of this view has not ended.
  bool workersRunning() const;

  void onDownloadNow();
  void onDeployNow();
  void onDownloadOptions();
  void onDeployOptions();

 private:
  LRESULT handle(const Message& message);
  void buildControls();
  void showRows(const protocol::ISComponentInfo* info);

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_frame;
  Endpoint m_endpoint = kNoEndpoint;
  DWORD m_downloadTimeOutMs = 0;
  DWORD m_deployTimeOutMs = 0;
  QTableWidget* m_list = nullptr;
  QPushButton* m_downloadNow = nullptr;
  QPushButton* m_deployNow = nullptr;
  QPointer<CDownloadStatusDlg> m_downloadDialog;
  QPointer<CUpdateStatusDlg> m_statusDialog;
  LPARAM m_downloadRun = 0;  // the run whose download dialog is open
  LPARAM m_lastDownloadRun = 0;
  WPARAM m_deployRun = 0;  // the run whose status dialog is open
  WPARAM m_lastDeployRun = 0;
  std::vector<std::shared_ptr<WorkerHandle>> m_workers;
};

// "Deploy Option" (template 192): Existing task (1291), New task (1290), Cancel (2); the result
// is the button's number.
class CDlgDeployConfig : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgDeployConfig(QWidget* parent = nullptr);
};

}  // namespace vg::console

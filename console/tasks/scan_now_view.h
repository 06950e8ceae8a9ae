// The scan now view (template 11124, right-pane key "VGScanNow"): the manual-scan settings of the
// servers selected in the tree, and Scan Now, which opens one monitor per start.
#pragma once

#include <QPointer>

#include <map>
#include <mutex>
#include <vector>

#include "console/bus/message.h"
#include "console/frame/form_view.h"
#include "console/tasks/scan_now_presenter.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace vg::console {

class CScanNowMonitorDlg;
class ConsoleState;
class MessageBus;

// The view's private message: a monitor asks to be closed (wParam: the monitor).
inline constexpr UINT WM_SCAN_MONITOR_CLOSED = 0x81A;

// True while the scan now view has an open monitor.
bool IsScanNowRunning();

class CVGScanNow : public CVGFormViewEx {
  Q_OBJECT

 public:
  // Publishes itself as the receiver of scan progress events of `state` on `bus`.
  CVGScanNow(ConsoleState& state, MessageBus& bus, QWidget* parent = nullptr);
  ~CVGScanNow() override;
  void RefreshView() override;

  ScanNowPresenter& presenter() { return m_presenter; }
  ScanNowControls readControls() const;
  const std::string& extensionText() const { return m_extensions; }
  Endpoint endpoint() const { return m_endpoint; }
  // The open monitors (UI thread).
  std::vector<CScanNowMonitorDlg*> monitors() const;

  void onApply();
  void onScanNow();

 private:
  LRESULT handle(const Message& message);
  void buildControls();
  void showControls(const ScanNowControls& controls);
  void enableAll(bool enable);
  void runDependentEnables();
  // Greys the buttons of the outside dialogs that are not in the console yet.
  void greyMissingDialogs();
  void markChanged();
  void showReadState();
  void onExtensionList();
  void onAdvanced();
  void onSetAction();
  void onProfile();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_endpoint = kNoEndpoint;
  ScanNowPresenter m_presenter;
  std::string m_extensions;
  std::map<int, QCheckBox*> m_checks;
  std::map<int, QPushButton*> m_buttons;
  std::map<int, QAbstractButton*> m_radios;
  QButtonGroup* m_target = nullptr;
  QButtonGroup* m_fileType = nullptr;
  QButtonGroup* m_priority = nullptr;
  QSlider* m_levelSlider = nullptr;
  QSlider* m_oleSlider = nullptr;
  QLabel* m_levelValue = nullptr;
  QLabel* m_levelLabel = nullptr;
  QLabel* m_oleValue = nullptr;
  QLabel* m_readState = nullptr;
  QGroupBox* m_options = nullptr;

  mutable std::mutex m_monitorLock;
  std::vector<QPointer<CScanNowMonitorDlg>> m_monitors;
};

}  // namespace vg::console

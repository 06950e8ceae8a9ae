// The real-time scan view (template 103, right-pane key "VGRealtime"): the real-time scan
// settings of the servers selected in the tree.
#pragma once

#include <map>

#include "console/frame/form_view.h"
#include "console/settings/realtime_presenter.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace vg::console {

class CVGRealtimeScan : public CVGFormViewEx {
  Q_OBJECT

 public:
  explicit CVGRealtimeScan(QWidget* parent = nullptr);
  void RefreshView() override;

  RealtimeScanPresenter& presenter() { return m_presenter; }
  // The control values as shown.
  RealtimeControls readControls() const;
  const std::string& extensionText() const { return m_extensions; }

 private:
  QCheckBox* check(int id) const;
  void buildControls();
  void showControls(const RealtimeControls& controls);
  void runEnableLogic();
  // Any change: Apply becomes available, unless the settings could not be read.
  void markChanged();
  void showReadState();
  void onApply();
  void onExtensionList();
  void onAdvanced();
  void onSetAction();
  void onNetWareOptions();
  void onProfile();

  RealtimeScanPresenter m_presenter;
  std::string m_extensions;
  std::map<int, QCheckBox*> m_checks;
  QButtonGroup* m_fileType = nullptr;
  QButtonGroup* m_direction = nullptr;
  QSlider* m_levelSlider = nullptr;
  QSlider* m_oleSlider = nullptr;
  QLabel* m_levelValue = nullptr;
  QLabel* m_levelLabel = nullptr;
  QLabel* m_oleValue = nullptr;
  QLabel* m_readState = nullptr;
  QGroupBox* m_netWareGroup = nullptr;
  std::map<int, QPushButton*> m_buttons;
  std::map<int, QAbstractButton*> m_radios;
};

}  // namespace vg::console

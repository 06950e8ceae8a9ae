// The alert settings view (template 184, right-pane key "VGNotification"): which events raise
// alerts on the selected servers, their texts, the pattern out-of-date days and the channels.
#pragma once

#include <map>

#include "console/alerts/alert_settings.h"
#include "console/alerts/number_edit.h"
#include "console/frame/form_view.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vg::console {

class CVGNotification : public CVGFormViewEx {
  Q_OBJECT

 public:
  explicit CVGNotification(QWidget* parent = nullptr);
  void RefreshView() override;
  AlertSettingsPresenter& presenter() { return m_presenter; }

 private:
  void buildControls();
  // A pattern days row: label, edit and spin.
  void addDaysRow(class QGridLayout* grid, int row, int labelId, const QString& label, int editId,
                  int spinId);
  void evaluateEnabling();
  void markChanged();
  void showReadState();
  void onApply();
  void onConfigureMessage(DWORD bit);
  void onSetAlertMethod();

  AlertSettingsPresenter m_presenter;
  std::map<int, QCheckBox*> m_checks;
  std::map<int, QPushButton*> m_buttons;
  std::map<int, QWidget*> m_controls;  // labels, edits and spins by id
  std::map<int, NumberEdit> m_days;    // by edit id
  QLabel* m_readState = nullptr;
};

}  // namespace vg::console
